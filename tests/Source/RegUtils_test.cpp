/*
 * Checks reading, writing, listing and searching of registry values against a file-backed registry
 * kept under the fixture's FFolder. Most tests set up keys through one route and check them
 * through another: what WriteUserRegistryValues stores is inspected with a separate TRegistry, and
 * what TRegistry stores is read back with ReadUserRegistryValues. Results come back as variants
 * whose shape carries meaning, an array on success and False or an unchanged variable otherwise,
 * so the checks look at variant types and bounds as well as contents.
 */
#include "RegUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CodePage.h"
#include "TestHelpers.h"

namespace {

using TNames = std::vector<std::string>;

// One byte per letter in code page 1251, not UTF-8. Using it as key name and as value data shows
// that bytes above 0x7F survive both uses.
const std::string Glavnaya = "\xC3\xEB\xE0\xE2\xED\xE0\xFF";  // Главная

using RegUtilsTest = PrivateRegistryTest;

// The cells of column i of a read result: row 0 and row 1.
Variant ValueCell(const Variant& values, int32_t i) { return VarArrayGet(values, {0, i}); }
Variant ReadCell(const Variant& values, int32_t i) { return VarArrayGet(values, {1, i}); }

// Flattens a one-dimensional variant array into strings, checking on the way that each element is
// a wide string. The type check is an EXPECT because ASSERT macros need a function returning void.
TNames WideNames(const Variant& list)
{
    TNames names;
    // The high bound is inclusive, so an array from 0 to -1 gives no iterations.
    for (int32_t i = VarArrayLowBound(list, 1); i <= VarArrayHighBound(list, 1); ++i) {
        const Variant name = VarArrayGet(list, {i});
        EXPECT_EQ(VarType(name), varOleStr);
        names.push_back(name.AsString());
    }
    return names;
}

}  // namespace

TEST_F(RegUtilsTest, WriteCreatesThePathAndTheValues)
{
    WriteUserRegistryValues({"Software", "QORC_Software", "Aliases", Glavnaya}, {"A", "B"}, {Variant(1), Variant("x")});

    TRegistry registry;
    // Opened without permission to create, so success proves that the write made all four levels.
    ASSERT_TRUE(registry.OpenKey("Software\\QORC_Software\\Aliases\\" + Glavnaya, false));
    EXPECT_EQ(registry.GetDataType("A"), rdInteger);
    EXPECT_EQ(registry.ReadInteger("A"), 1);
    EXPECT_EQ(registry.GetDataType("B"), rdString);
    EXPECT_EQ(registry.ReadString("B"), "x");
}

TEST_F(RegUtilsTest, WriteTakesAsManyAsBothListsHold)
{
    // Names and values are paired by position up to the shorter list: here One=1 and Two=2 are
    // stored and Three is dropped. The next call has the surplus on the other side, so Four gets 4
    // and 5 is ignored.
    WriteUserRegistryValues({"Pairs"}, {"One", "Two", "Three"}, {Variant(1), Variant(2)});
    WriteUserRegistryValues({"Pairs"}, {"Four"}, {Variant(4), Variant(5)});
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Pairs", false));
    EXPECT_TRUE(registry.ValueExists("Two"));
    EXPECT_FALSE(registry.ValueExists("Three"));
    EXPECT_EQ(registry.ReadInteger("Four"), 4);
}

TEST_F(RegUtilsTest, WriteStoresEachVariantTypeInItsRegistryForm)
{
    struct Case {
        std::string Name;
        Variant Value;
        TRegDataType Type;  // rdUnknown: not written
    };
    // The fractions 45000.5, 1.5 and 2.25 are exact in binary, which is why the checks below can
    // compare them with plain equality.
    const Case cases[] = {
        {"Boolean", Variant(true), rdInteger},
        {"False", Variant(false), rdInteger},
        {"String", Variant(std::string("text")), rdString},
        {"Date", Variant::FromDate(45000.5), rdBinary},
        {"Smallint", Variant(short{-7}), rdInteger},
        {"Integer", Variant(123456), rdInteger},
        {"Single", Variant(1.5f), rdBinary},
        {"Double", Variant(2.25), rdBinary},
        {"Currency", Variant(Currency::FromScaled(12345)), rdBinary},
        {"Wide", Variant(u"wide"), rdUnknown},
        {"Int64", Variant(int64_t{5}), rdUnknown},
        {"Byte", Variant(static_cast<unsigned char>(5)), rdUnknown},
        {"Null", Null(), rdUnknown},
        {"Empty", Variant(), rdUnknown},
    };
    TNames names;
    std::vector<Variant> values;
    for (const Case& c : cases) {
        names.push_back(c.Name);
        values.push_back(c.Value);
    }
    // All kinds go in one call, so a variant type that cannot be stored must be passed over
    // without an exception.
    WriteUserRegistryValues({"Kinds"}, names, values);

    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Kinds", false));
    // GetDataType answers rdUnknown for a value that does not exist, so this one loop covers both
    // stored and skipped entries.
    for (const Case& c : cases) EXPECT_EQ(registry.GetDataType(c.Name), c.Type) << c.Name;
    // True is stored as 1, not as the -1 that OLE uses for a true boolean.
    EXPECT_EQ(registry.ReadInteger("Boolean"), 1);
    EXPECT_EQ(registry.ReadInteger("False"), 0);
    EXPECT_EQ(registry.ReadInteger("Smallint"), -7);
    EXPECT_EQ(registry.ReadDateTime("Date"), 45000.5);
    EXPECT_EQ(registry.ReadFloat("Single"), 1.5);
    EXPECT_EQ(registry.ReadFloat("Double"), 2.25);
    EXPECT_EQ(registry.ReadCurrency("Currency"), Currency::FromScaled(12345));
}

TEST_F(RegUtilsTest, ReadGivesStringsAndIntegersOnly)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\QORC_Software\\Aliases\\Main", true));
    registry.WriteString("Database Name", "localhost:" + Glavnaya);
    registry.WriteExpandString("Expand", "%x%");
    registry.WriteString("Empty", "");
    registry.WriteInteger("SQL_DIALECT", 3);
    registry.WriteFloat("Float", 1.0);
    registry.CloseKey();

    // The first name differs in case from the "Database Name" written above, so the lookup has to
    // ignore case. The order of this list fixes the column numbers used in the cases below.
    const TNames names = {"database name", "Expand", "Empty", "SQL_DIALECT", "Float", "Missing"};
    Variant values;
    ReadUserRegistryValues({"Software", "QORC_Software", "Aliases", "Main"}, names, values);
    // The first dimension holds two rows, the value and a flag for whether it was read; the second
    // has one column per requested name, here 0 to 5.
    ASSERT_EQ(VarArrayDimCount(values), 2u);
    EXPECT_EQ(VarArrayLowBound(values, 1), 0);
    EXPECT_EQ(VarArrayHighBound(values, 1), 1);
    EXPECT_EQ(VarArrayLowBound(values, 2), 0);
    EXPECT_EQ(VarArrayHighBound(values, 2), static_cast<int32_t>(names.size()) - 1);

    struct Case {
        int32_t Column;
        Variant Value;
        Variant Read;
    };
    const Case cases[] = {
        {0, Variant("localhost:" + Glavnaya), Variant(true)},
        {1, Variant("%x%"), Variant(true)},
        {2, Variant(""), Variant(true)},
        {3, Variant(3), Variant(true)},
        {4, Variant(), Variant()},  // binary: both cells empty
        {5, Variant(), Variant()},  // no such value
    };
    for (const Case& c : cases) {
        const Variant value = ValueCell(values, c.Column);
        const Variant read = ReadCell(values, c.Column);
        EXPECT_EQ(VarType(value), VarType(c.Value)) << c.Column;
        EXPECT_EQ(VarType(read), VarType(c.Read)) << c.Column;
        // Empty cells are compared by type alone. For the others the text form serves strings and
        // integers alike, so 3 is compared as "3".
        if (!VarIsEmpty(c.Value)) {
            EXPECT_EQ(value.AsString(), c.Value.AsString()) << c.Column;
        }
        if (!VarIsEmpty(c.Read)) {
            EXPECT_EQ(read.AsBoolean(), c.Read.AsBoolean()) << c.Column;
        }
    }
}

TEST_F(RegUtilsTest, ReadOfAMissingPathLeavesTheResult)
{
    WriteUserRegistryValues({"Present"}, {"A"}, {Variant(1)});
    // A recognisable starting value tells "left alone" apart from "reset to empty".
    Variant values("untouched");
    // The parent exists and only the last level is missing, which must still count as a missing
    // path.
    ReadUserRegistryValues({"Present", "Absent"}, {"A"}, values);
    EXPECT_EQ(VarType(values), varString);
    EXPECT_EQ(values.AsString(), "untouched");

    ReadRegistryValues(HKEY_LOCAL_MACHINE, {"Present"}, {"A"}, values);  // another root key
    EXPECT_EQ(values.AsString(), "untouched");

    // Unlike the missing paths above, an existing key does replace the result, even when nothing
    // was asked for. Callers can therefore tell the two apart with VarIsArray.
    ReadUserRegistryValues({"Present"}, {}, values);  // no names: an empty second dimension
    ASSERT_TRUE(VarIsArray(values));
    EXPECT_EQ(VarArrayHighBound(values, 2), -1);
}

TEST_F(RegUtilsTest, DamagedRegistryIsReportedAndLeavesTheResult)
{
    WriteUserRegistryValues({"Key"}, {"A"}, {Variant(1)});
    {
        // Opened for appending, so the valid content stays in front and the damage is only the
        // trailing line.
        std::ofstream file(FFolder / "HKEY_CURRENT_USER.reg", std::ios::binary | std::ios::app);
        file << "garbage\n";
    }
    Variant values;
    EXPECT_THROW(ReadUserRegistryValues({"Key"}, {"A"}, values), ERegistryException);
    EXPECT_TRUE(VarIsEmpty(values));
    // A write has to fail on the damaged file too, not just a read.
    EXPECT_THROW(WriteUserRegistryValues({"Key"}, {"B"}, {Variant(2)}), ERegistryException);
}

TEST_F(RegUtilsTest, ListGivesSubKeysAsWideStrings)
{
    // Created in an order that differs from the expected listing, so the check below also proves
    // that the names come back sorted.
    for (const std::string& name : {std::string("beta"), Glavnaya, std::string("Alpha")})
        WriteUserRegistryValues({"Aliases", name}, {"Name"}, {Variant(name)});
    // Empty lists create the key without values. Being a grandchild of Aliases, Deeper must not
    // show up in the listing, which covers direct children only.
    WriteUserRegistryValues({"Aliases", "Alpha", "Deeper"}, {}, {});

    const Variant list = ListUserRegistrySubKeys({"Aliases"});
    ASSERT_EQ(VarArrayDimCount(list), 1u);
    EXPECT_EQ(VarArrayLowBound(list, 1), 0);
    EXPECT_EQ(WideNames(list), (TNames{"Alpha", "beta", Glavnaya}));

    struct Case {
        TNames Path;
    };
    // A key without subkeys and a key that does not exist give the same answer, a boolean False
    // instead of an empty array. Callers must check the variant type before asking for bounds.
    const Case falseCases[] = {{{"Aliases", "beta"}}, {{"Aliases", "Missing"}}, {{"Nowhere"}}};
    for (const Case& c : falseCases) {
        const Variant result = ListUserRegistrySubKeys(c.Path);
        EXPECT_EQ(VarType(result), varBoolean) << c.Path.back();
        EXPECT_FALSE(result.AsBoolean()) << c.Path.back();
    }
    EXPECT_EQ(VarType(ListRegistrySubKeys(HKEY_LOCAL_MACHINE, {"Aliases"})), varBoolean);
}

TEST_F(RegUtilsTest, FindSubKeyByValueComparesExactly)
{
    // The search takes the path as one joined string while the writes take it in parts, so both
    // spellings must name the same key.
    const std::string kinds = "Software\\QORC_Software\\Transation Kinds";
    const TNames path = {"Software", "QORC_Software", "Transation Kinds"};
    WriteUserRegistryValues({path[0], path[1], path[2], "K1"}, {"Name", "Params"}, {Variant("main"), Variant("read")});
    WriteUserRegistryValues({path[0], path[1], path[2], "K2"}, {"Name"}, {Variant(7)});  // not a string
    WriteUserRegistryValues({path[0], path[1], path[2], "K3"}, {"Name", "Params"}, {Variant("Main"), Variant("write")});
    // A second match for "Main"; the search is expected to stop at K3, the earlier one.
    WriteUserRegistryValues({path[0], path[1], path[2], "K4"}, {"Name"}, {Variant("Main")});
    // Holds the text "7" under a different value name. Together with the integer 7 in K2 it shows
    // that a search for "7" under Name finds neither.
    WriteUserRegistryValues({path[0], path[1], path[2], "K5"}, {"Other"}, {Variant("7")});

    struct Case {
        std::string Text;
        std::string Expected;
    };
    // Unlike value names, the data is compared with case: "main" finds K1, "Main" finds K3 and
    // "MAIN" finds nothing.
    const Case cases[] = {{"Main", "K3"}, {"main", "K1"}, {"MAIN", ""}, {"7", ""}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(FindRegistrySubKeyByValue(kinds, "Name", c.Text), c.Expected) << c.Text;
    EXPECT_EQ(FindRegistrySubKeyByValue("Software\\Nowhere", "Name", "Main"), "");

    // The routines leave no key open behind them: a later write goes where it is told.
    WriteUserRegistryValues({"Elsewhere"}, {"Name"}, {Variant("x")});
    TRegistry registry;
    // Looked up from the root. Had a routine kept a key open, the write could have landed below
    // that key and this check would fail.
    EXPECT_TRUE(registry.KeyExists("Elsewhere"));
    ASSERT_TRUE(registry.OpenKey(kinds + "\\K3", false));
    EXPECT_EQ(registry.ReadString("Params"), "write");
}

TEST_F(RegUtilsTest, WriteFailuresReachTheCaller)
{
    { std::ofstream blocker(FFolder / "blocker"); }
    // The new root lies beneath a regular file, so no directory can be made there and creating any
    // key must fail.
    SetRegistryRoot((FFolder / "blocker" / "registry").string());
    try {
        WriteUserRegistryValues({"Software", "Key"}, {"A"}, {Variant(1)});
        // Without this, a write that fails silently would pass the test.
        FAIL() << "no error";
    } catch (const ERegistryException& error) {
        // The message names the first level, showing that the path is built one key at a time and
        // stops at the first that cannot be created.
        EXPECT_EQ(error.Message(), "Failed to create key Software");
    }
    // Nothing was written into another key instead.
    SetRegistryRoot(FFolder.string());
    EXPECT_FALSE(TRegistry().KeyExists("Software"));
}

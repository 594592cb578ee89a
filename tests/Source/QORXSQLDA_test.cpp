// Descriptor areas and typed values: naming and look-up rules without a server, the conversions of
// every getter and setter, and a round trip of every column type through the private server (the
// statement is driven with the raw client API over the areas' descriptor buffers).
#include "QORQuery.h"

#include <ibase.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "CodePage.h"
#include "QORDatabase.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQORProps.h"
#include "qor.h"

#undef XSQLDA_LENGTH

namespace {

// "Привет" in code page 1251.
const std::string Cyrillic = "\xCF\xF0\xE8\xE2\xE5\xF2";

// One column or parameter as Describe writes it into an XSQLVAR. The tests fill it by position, so
// the member order is part of every brace list: {SQL_LONG, 4, 0, 0, true, "NAME"} sets the alias
// and leaves SQLName and Relation empty. A new member belongs at the end.
struct EntrySpec {
    int Type;
    int Length = 0;
    int Scale = 0;
    int Subtype = 0;
    // Becomes the low bit of sqltype, where the client API keeps the nullable mark: SQL_LONG is
    // 496, so a nullable one is stored as 497.
    bool Nullable = true;
    std::string Alias = {};
    std::string SQLName = {};
    std::string Relation = {};
};

// Writes one of the descriptor's 32-byte name fields together with its length. The two must agree,
// because readers take the name by length and not by a terminator. At most 31 bytes are copied: a
// 31-byte name fits whole, a 40-byte one is cut to 31.
void WriteName(ISC_SCHAR* Field, ISC_SHORT& Length, const std::string& Text)
{
    // Clears what an earlier describe left in the same entry, so that a shorter name is not
    // followed by the tail of a longer one.
    std::memset(Field, 0, 32);
    std::memcpy(Field, Text.data(), std::min<size_t>(Text.size(), 31));
    Length = static_cast<ISC_SHORT>(std::min<size_t>(Text.size(), 31));
}

// Fills the area as a describe would and runs Initialize.
void Describe(TQORXSQLDA& Area, const std::vector<EntrySpec>& Specs)
{
    // The count comes first: GetVars refuses an index outside it, and the entries written below
    // live in the buffer that SetCount sizes.
    Area.SetCount(static_cast<int>(Specs.size()));
    for (size_t i = 0; i < Specs.size(); ++i) {
        XSQLVAR* entry = Area.GetVars(static_cast<int>(i))->GetSqlVar();
        const EntrySpec& spec = Specs[i];
        // The null bit is added to the type here, so a type of 1000 is stored as 1001 unless the
        // spec says otherwise.
        entry->sqltype = static_cast<ISC_SHORT>(spec.Type | (spec.Nullable ? 1 : 0));
        entry->sqllen = static_cast<ISC_SHORT>(spec.Length);
        entry->sqlscale = static_cast<ISC_SHORT>(spec.Scale);
        entry->sqlsubtype = static_cast<ISC_SHORT>(spec.Subtype);
        WriteName(entry->aliasname, entry->aliasname_length, spec.Alias);
        WriteName(entry->sqlname, entry->sqlname_length, spec.SQLName);
        WriteName(entry->relname, entry->relname_length, spec.Relation);
    }
    // Runs last because it works on the types, lengths and names just written: it settles the
    // final names and refuses unknown types. The tests write through sqldata and sqlind after this
    // call.
    Area.Initialize();
}

// A statement on a connection that is never attached: enough for the dialect and character-set
// rules, which a connection answers from its parameters until it connects.
struct OfflineStatement {
    // Declared before Query so that it is destroyed after it; the query is given a plain pointer
    // to this database.
    TObjectPtr<TQORDatabase> Database{new TQORDatabase(nullptr)};
    TObjectPtr<TQORQuery> Query{new TQORQuery(nullptr)};

    explicit OfflineStatement(int Dialect = 3, const std::string& CharSet = "WIN1251")
    {
        Database->SetSQLDialect(Dialect);
        Database->ConnectParams()->SetCharSet(CharSet);
        Query->SetDatabase(Database.get());
    }
    // Lets go of the query while its database still exists. The order of the members gives the
    // same result; the explicit reset keeps it if they are ever rearranged.
    ~OfflineStatement() { Query.reset(); }
};

// The entry's bytes as they would travel, with no conversion. This suits SQL_TEXT, where sqldata
// starts with the text and sqllen counts it; a SQL_VARYING entry starts with a two-byte length
// that would end up in the result.
std::string Bytes(TQORXSQLVAR& Var)
{
    XSQLVAR* entry = Var.GetSqlVar();
    return std::string(entry->sqldata, static_cast<size_t>(entry->sqllen));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names, counts and look-ups

TEST(TQORXSQLDA, NamesUnnamedAndRepeatedColumns)
{
    // Throughout these tests an area built with false holds columns and one built with true holds
    // parameters.
    TQORXSQLDA area(false);
    const std::string long31(31, 'L');
    Describe(area, {{SQL_LONG, 4}, {SQL_LONG, 4, 0, 0, true, "NAME"}, {SQL_LONG, 4}, {SQL_LONG, 4, 0, 0, true, "NAME"},
                    {SQL_LONG, 4}, {SQL_LONG, 4, 0, 0, true, long31}, {SQL_LONG, 4, 0, 0, true, long31},
                    {SQL_LONG, 4, 0, 0, true, "F_1"}});
    // Unnamed columns are numbered among themselves and not by position, so entry 2 is F_2 and
    // entry 4 is F_3. A repeated name gets a number appended: the second NAME becomes NAME1. The
    // second 31-letter name gives up its last letter to stay within 31 bytes. The final alias F_1
    // clashes with the name made up for entry 0 and becomes F_11.
    const std::vector<std::string> expected = {"F_1", "NAME", "F_2", "NAME1", "F_3", long31, std::string(30, 'L') + "1",
                                               "F_11"};
    ASSERT_EQ(static_cast<int>(expected.size()), area.Count());
    for (int i = 0; i < area.Count(); ++i) {
        EXPECT_EQ(expected[static_cast<size_t>(i)], area[i]->Name()) << i;
        // The settled name is also written back into the raw descriptor with its new length, so
        // code that reads the XSQLVAR directly sees the same name as Name().
        XSQLVAR* entry = area[i]->GetSqlVar();
        EXPECT_EQ(expected[static_cast<size_t>(i)], std::string(entry->aliasname, static_cast<size_t>(entry->aliasname_length)));
        EXPECT_EQ(area[i], area.ByName(expected[static_cast<size_t>(i)]));
    }
}

TEST(TQORXSQLDA, IndexOutsideCountIsRefused)
{
    // With two entries the valid indexes are 0 and 1. The checks take the first index past the end
    // and a negative one, since the index is signed.
    TQORXSQLDA area(false);
    Describe(area, {{SQL_LONG, 4}, {SQL_LONG, 4}});
    ExpectClientError(23, "XSQLDA index out of range.", [&] { area.GetVars(2); });
    ExpectClientError(23, "XSQLDA index out of range.", [&] { area.GetVars(-1); });
}

TEST(TQORXSQLDA, AreaLayoutAndGrowth)
{
    TQORXSQLDA area(true);
    area.SetCount(3);
    XSQLDA* buffer = area.GetXSQLDA();
    EXPECT_EQ(SQLDA_VERSION1, buffer->version);
    EXPECT_EQ(3, buffer->sqln);
    EXPECT_EQ(3, buffer->sqld);
    // The client library walks the area as one block, so the entries must lie behind the header
    // without gaps. In a 64-bit build the header takes 24 bytes and an entry 160, which puts entry
    // 2 at 24 + 320 = 344.
    EXPECT_EQ(reinterpret_cast<char*>(buffer) + 24 + 2 * 160, reinterpret_cast<char*>(area[2]->GetSqlVar()));
    area.SetCount(1);
    EXPECT_EQ(1, area.GetXSQLDA()->sqld);
    // Growing may move the block, so the buffer is asked for again below instead of reusing the
    // pointer taken above. Entry 39 is then expected at 24 + 39 * 160 = 6264.
    area.SetCount(40);
    EXPECT_EQ(reinterpret_cast<char*>(area.GetXSQLDA()) + 24 + 39 * 160, reinterpret_cast<char*>(area[39]->GetSqlVar()));
}

TEST(TQORXSQLDA, UnknownTypesAreRefused)
{
    TQORXSQLDA area(false);
    // The entry is nullable by default, so sqltype holds 1001 while the message says 1000: the
    // null bit is taken off before the type is judged. In the same way the untyped entry below
    // holds 1 and is reported as 0.
    ExpectClientError(30, "Unknown SQL Data type (1000).", [&] { Describe(area, {{1000, 4}}); });
    // Untyped entries are accepted only in a statement's parameter area.
    ExpectClientError(30, "Unknown SQL Data type (0).", [&] { Describe(area, {{0, 0}}); });
    OfflineStatement statement;
    TQORXSQLDA& params = *statement.Query->Params();
    params.SetCount(1);
    params.AddName("P", 0, false);
    // A statement's parameter has a name before it has a type, so Initialize must let type 0 pass
    // here. Until a value is set, such an entry reads as null.
    EXPECT_NO_THROW(params.Initialize());
    EXPECT_TRUE(params[0]->GetIsNull());
}

TEST(TQORXSQLDA, ByNameFoldsByDialectAndKeepsQuotedCase)
{
    struct Case {
        int Dialect;  // 0: no statement
        bool UpperOldNames;
        std::string Asked;
        std::string Found;  // "" = not found
    };
    // Without a statement, and in dialect 1, an unquoted name is folded to upper case. Dialect 3
    // takes it as written unless UpperOldNames is set, so "Name" finds nothing there but finds
    // NAME with the option. Quotes are stripped and the case inside them is kept in each of the
    // dialects tried.
    const Case cases[] = {
        {0, false, "name", "NAME"},         {0, false, "\"name\"", "name"},  {1, false, "name", "NAME"},
        {3, false, "name", "name"},         {3, false, "NAME", "NAME"},      {3, false, "\"name\"", "name"},
        {3, false, "\"NAME\"", "NAME"},     {3, true, "name", "NAME"},       {3, true, "na me", ""},
        {1, false, "\"name\"", "name"},  {3, false, "Name", ""},    {3, true, "Name", "NAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Asked + " dialect " + std::to_string(c.Dialect));
        // Both possible owners are declared outside the branches, because the area pointer is used
        // until the end of the loop body and owns nothing itself.
        std::optional<OfflineStatement> statement;
        TObjectPtr<TQORXSQLDA> standalone;
        TQORXSQLDA* area;
        if (c.Dialect == 0) {
            standalone.reset(new TQORXSQLDA(false));
            area = standalone.get();
        } else {
            statement.emplace(c.Dialect);
            statement->Database->SetUpperOldNames(c.UpperOldNames);
            area = statement->Query->Current();
        }
        // The two entries differ in case alone, so a wrong fold finds the wrong entry instead of
        // failing quietly. It also shows that names differing in case do not count as repeated:
        // the second keeps "name" and is not numbered.
        Describe(*area, {{SQL_LONG, 4, 0, 0, true, "NAME"}, {SQL_LONG, 4, 0, 0, true, "name"}});
        TQORXSQLVAR* found = area->ByName(c.Asked);
        if (c.Found.empty()) {
            EXPECT_EQ(nullptr, found);
        } else {
            ASSERT_NE(nullptr, found);
            EXPECT_EQ(c.Found, found->Name());
            EXPECT_EQ(found, area->ByName(c.Asked));  // from the cache
        }
    }
}

TEST(TQORXSQLDA, ParamsLookUpFallsBackToTheExecutionArea)
{
    OfflineStatement statement;
    TQORXSQLDA& params = *statement.Query->Params();
    params.SetCount(1);
    params.AddName("A", 0, false);
    TQORXSQLDA& described = *statement.Query->ExecParams();
    described.SetCount(2);
    described.AddName("A", 0, false);
    described.AddName("B", 1, false);
    // A name present in both areas resolves to the entry in Params; ExecParams is asked when
    // Params has no match, as for B. The column area has no such fallback, so Current() does not
    // find B.
    EXPECT_EQ(params[0], params.ByName("A"));
    EXPECT_EQ(described[1], params.ByName("B"));
    EXPECT_EQ(nullptr, params.ByName("C"));
    EXPECT_EQ(nullptr, statement.Query->Current()->ByName("B"));
}

TEST(TQORXSQLDA, ColumnsAreNullBeforeTheFirstRow)
{
    OfflineStatement statement;
    TQORXSQLDA& columns = *statement.Query->Current();
    TQORXSQLDA standalone(false);
    // Both areas get the same value and a zero null indicator. The statement's column area still
    // reads as null, since no row has been fetched and the buffer's contents mean nothing yet. The
    // standalone area has no statement to ask and goes by the indicator, so it returns 5.
    for (TQORXSQLDA* area : {&columns, &standalone}) {
        Describe(*area, {{SQL_LONG, 4}});
        const int32_t value = 5;
        std::memcpy((*area)[0]->GetSqlVar()->sqldata, &value, sizeof value);
        *(*area)[0]->GetSqlVar()->sqlind = 0;
    }
    EXPECT_TRUE(columns[0]->GetIsNull());
    EXPECT_EQ(0, columns[0]->GetAsInteger());
    EXPECT_EQ(5, standalone[0]->GetAsInteger());
}

TEST(TQORXSQLDA, RepeatedParameterNamesAreSetTogether)
{
    TQORXSQLDA area(true);
    area.SetCount(3);
    // "a" and "A" name the same parameter once folded, so entries 0 and 2 form a pair. B sits
    // between them to show that a set reaches entries by name and not by neighbourhood.
    area.AddName("a", 0, false);
    area.AddName("B", 1, false);
    area.AddName("A", 2, false);
    area[0]->SetAsInteger(5);
    EXPECT_EQ(5, area[2]->GetAsInteger());
    EXPECT_TRUE(area[1]->GetIsNull());
    area[2]->SetAsString("x");
    EXPECT_EQ("x", area[0]->GetAsString());
    // Null travels to the other entry like a value does, and the entry counts as modified
    // afterwards: setting null is a change too.
    area[0]->SetIsNull(true);
    EXPECT_TRUE(area[2]->GetIsNull());
    EXPECT_TRUE(area[0]->Modified());
    area.ResetValueFlags();
    EXPECT_FALSE(area[2]->Modified());
    // A text long enough to travel as a blob is the body of both entries.
    const std::string longText(40000, 'y');
    area[2]->SetAsString(longText);
    for (int i : {0, 2}) {
        EXPECT_EQ(SQL_BLOB, area[i]->GetSQLType()) << i;
        EXPECT_EQ(longText, area[i]->GetAsString()) << i;
    }
    EXPECT_EQ(nullptr, area[1]->BlobStream());
}

// ---------------------------------------------------------------------------------------------
// Typed values without a server

TEST(TQORXSQLVAR, ServerDatesAndTimes)
{
    TQORXSQLDA area(false);
    Describe(area, {{SQL_TIMESTAMP, 8}, {SQL_TYPE_TIME, 4}, {SQL_TYPE_DATE, 4}});
    struct Case {
        int Day;
        unsigned Time;
        double Expected;
    };
    // The server counts days so that 15018 is day 0 of TDateTime, and time in ten-thousandths of a
    // second, 864000000 to the day. {15019, 216000000} is therefore 1 + 0.25 = 1.25, and 60369 -
    // 15018 = 45351 is 29 February 2024.
    const Case cases[] = {{15018, 0, 0.0},
                          {15018, 432000000, 0.5},
                          {15019, 216000000, 1.25},
                          {15017, 216000000, -1.25},  // before day 0 the fraction counts away from zero
                          {60369, 0, EncodeDate(2024, 2, 29)}};
    for (const Case& c : cases) {
        // The value is copied in with memcpy because sqldata is a plain byte buffer; writing
        // through a cast pointer would break the aliasing rules.
        ISC_TIMESTAMP stamp{c.Day, c.Time};
        std::memcpy(area[0]->GetSqlVar()->sqldata, &stamp, sizeof stamp);
        *area[0]->GetSqlVar()->sqlind = 0;
        EXPECT_DOUBLE_EQ(c.Expected, area[0]->GetAsDateTime()) << c.Day << " " << c.Time;
    }
    ISC_TIME time = 432000000;
    std::memcpy(area[1]->GetSqlVar()->sqldata, &time, sizeof time);
    *area[1]->GetSqlVar()->sqlind = 0;
    EXPECT_DOUBLE_EQ(0.5, area[1]->GetAsDateTime());
    ISC_DATE date = 15020;
    std::memcpy(area[2]->GetSqlVar()->sqldata, &date, sizeof date);
    *area[2]->GetSqlVar()->sqlind = 0;
    EXPECT_DOUBLE_EQ(2.0, area[2]->GetAsDateTime());

    // Storing goes through the time stamp: day - 678576, milliseconds x 10.
    TQORXSQLDA params(true);
    params.SetCount(1);
    // The entry was never described, so the setter chooses the type itself and makes it
    // SQL_TIMESTAMP. Day 45351 is day 738945 of the time stamp, and 738945 - 678576 gives the
    // 60369 expected below.
    params[0]->SetAsDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 500));
    ISC_TIMESTAMP stored;
    std::memcpy(&stored, params[0]->GetSqlVar()->sqldata, sizeof stored);
    EXPECT_EQ(SQL_TIMESTAMP, params[0]->GetSQLType());
    EXPECT_EQ(60369, stored.timestamp_date);
    // 13:45:30 is 49530 seconds, hence 495300000 units, and the half second adds 5000.
    EXPECT_EQ((13u * 3600 + 45 * 60 + 30) * 10000 + 5000, stored.timestamp_time);
    // The time of day is dropped before storing: 0.75 of a day disappears, and the entry remains a
    // time stamp with a time of zero.
    params[0]->SetAsDate(EncodeDate(2024, 2, 29) + 0.75);
    std::memcpy(&stored, params[0]->GetSqlVar()->sqldata, sizeof stored);
    EXPECT_EQ(0u, stored.timestamp_time);
    EXPECT_DOUBLE_EQ(EncodeDate(2024, 2, 29), params[0]->GetAsDateTime());
}

// Day numbers at the ends of the 32-bit range are read without overflowing; the texts of dates no
// calendar holds are refused as conversions.
TEST(TQORXSQLVAR, DayNumbersAtTheEndsOfTheRange)
{
    TQORXSQLDA area(false);
    Describe(area, {{SQL_TIMESTAMP, 8}, {SQL_TYPE_DATE, 4}});
    // The middle value is the first from which taking 15018 leaves the 32-bit range: the minimum
    // plus 15017 minus 15018 is one below the minimum. The subtraction therefore has to be done in
    // a wider type.
    for (const int day : {std::numeric_limits<int>::min(), std::numeric_limits<int>::min() + 15017,
                          std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(day);
        // Widened before the subtraction, so that the expected value does not itself overflow.
        const double expected = static_cast<double>(int64_t{day} - 15018);
        ISC_TIMESTAMP stamp{day, 0};
        std::memcpy(area[0]->GetSqlVar()->sqldata, &stamp, sizeof stamp);
        *area[0]->GetSqlVar()->sqlind = 0;
        EXPECT_DOUBLE_EQ(expected, area[0]->GetAsDateTime());
        ISC_DATE date = day;
        std::memcpy(area[1]->GetSqlVar()->sqldata, &date, sizeof date);
        *area[1]->GetSqlVar()->sqlind = 0;
        EXPECT_DOUBLE_EQ(expected, area[1]->GetAsDateTime());
        for (int index : {0, 1}) {
            try {
                area[index]->GetAsString();
            } catch (const Exception&) {
                // A refusal is fine; a crash or an overflow is not.
            }
        }
    }
}

TEST(TQORXSQLVAR, ScaledIntegers)
{
    TQORXSQLDA area(true);
    area.SetCount(1);
    TQORXSQLVAR& var = *area[0];
    var.SetAsInt64(12345);
    // The scale is set after the value because SetAsInt64 puts it back to 0, which is why it is
    // repeated after each set below. 12345 with scale -2 means 123.45.
    var.SetSQLScale(-2);
    EXPECT_DOUBLE_EQ(123.45, var.GetAsDouble());
    EXPECT_EQ(123, var.GetAsInteger());
    EXPECT_EQ(123, var.GetAsInt64());
    EXPECT_EQ("123.45", var.GetAsString());
    // Currency counts ten-thousandths, so 123.45 is held as 1234500.
    EXPECT_EQ(1234500, var.GetAsCurrency().Scaled);
    EXPECT_EQ("123.45", BcdToStr(var.GetAsBcd()));
    EXPECT_EQ(123, var.GetAsComp());
    var.SetAsInt64(-12355);
    var.SetSQLScale(-2);
    // GetAsComp rounds to the nearest whole number while GetAsInteger cuts the decimals off:
    // -123.55 becomes -124 in the first and -123 in the second.
    EXPECT_EQ(-124, var.GetAsComp());  // -123.55 rounded
    EXPECT_EQ(-123, var.GetAsInteger());
    var.SetAsInt64(100);
    var.SetSQLScale(-2);
    // 100 with scale -2 is 1.00, and it is the scaled value that counts as true, not the stored
    // integer.
    EXPECT_TRUE(var.GetAsBoolean());
    EXPECT_EQ(Variant(1.0).AsDouble(), var.GetAsVariant().AsDouble());
    // With the scale back at 0 the value stays a 64-bit integer in the Variant; with decimals, as
    // above, it becomes a double.
    var.SetAsInt64(7);
    EXPECT_EQ(varInt64, var.GetAsVariant().Type());
}

TEST(TQORXSQLVAR, NarrowingConversionsRaiseConversionError)
{
    TQORXSQLDA area(true);
    area.SetCount(1);
    // The cases share this entry and run in order. "boolean to extended" sets nothing itself: it
    // relies on the case before it having left the type at SQL_BOOLEAN, so the two must stay
    // together.
    TQORXSQLVAR& var = *area[0];
    // The error may come from either half of a case. Values that no entry could hold, such as
    // 1e30, NaN as a date or a time of 86400000 ms (a day ends at 86399999), are refused by the
    // setter. The others are stored and refused by the getter, such as 3000000000 read as a 32-bit
    // integer.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"int64 to integer", [&] { var.SetAsInt64(3000000000LL); var.GetAsInteger(); }},
        {"double to integer", [&] { var.SetAsDouble(1e10); var.GetAsInteger(); }},
        {"double to int64", [&] { var.SetAsDouble(1e20); var.GetAsInt64(); }},
        {"nan to int64", [&] { var.SetAsDouble(std::nan("")); var.GetAsInt64(); }},
        {"double to currency", [&] { var.SetAsDouble(1e300); var.GetAsCurrency(); }},
        {"double to comp", [&] { var.SetAsDouble(-1e19); var.GetAsComp(); }},
        {"int64 to currency", [&] { var.SetAsInt64(INT64_MAX); var.GetAsCurrency(); }},
        {"huge extended", [&] { var.SetAsExtended(1e30L); }},
        {"infinite extended", [&] { var.SetAsExtended(INFINITY); }},
        {"timestamp to integer", [&] { var.SetAsDateTime(1.5); var.GetAsInteger(); }},
        {"integer to date", [&] { var.SetAsInteger(1); var.GetAsDateTime(); }},
        {"boolean to int64", [&] { var.SetAsDouble(0); var.GetSqlVar()->sqltype = SQL_BOOLEAN; var.GetAsInt64(); }},
        {"boolean to extended", [&] { var.GetAsExtended(); }},
        {"integer to quad", [&] { var.SetAsInteger(1); var.GetAsQuad(); }},
        {"double to boolean", [&] { var.SetAsDouble(1); var.GetAsBoolean(); }},
        {"nan date-time", [&] { var.SetAsDateTime(std::nan("")); }},
        {"date-time out of range", [&] { var.SetAsDateTime(1e12); }},
        {"time stamp of day 0", [&] { var.SetAsTimeStamp(TTimeStamp{0, 0}); }},
        {"time stamp past midnight", [&] { var.SetAsTimeStamp(TTimeStamp{86400000, 700000}); }},
    };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        ExpectClientError(33, "Invalid data conversion.", action);
    }
}

TEST(TQORXSQLVAR, ExtendedAndBcdKeepTheirDigits)
{
    TQORXSQLDA area(true);
    area.SetCount(1);
    TQORXSQLVAR& var = *area[0];
    // An extended is stored as a 64-bit integer whose scale leaves 18 digits in all. 1.5 has one
    // digit before the point, so the scale is -17 and the integer 150000000000000000; 123456.789
    // has six, so the scale is -12.
    var.SetAsExtended(1.5L);
    EXPECT_EQ(SQL_INT64, var.GetSQLType());
    EXPECT_EQ(-17, var.GetSqlVar()->sqlscale);
    EXPECT_DOUBLE_EQ(1.5, var.GetAsDouble());
    var.SetAsExtended(-123456.789L);
    EXPECT_EQ(-12, var.GetSqlVar()->sqlscale);
    EXPECT_NEAR(-123456.789, var.GetAsDouble(), 1e-9);
    // A BCD value brings its own number of decimals: -12345.6789 is stored as -123456789 with
    // scale -4, so no digit is lost on the way back.
    var.SetAsBcd(StrToBcd("-12345.6789"));
    EXPECT_EQ(-4, var.GetSqlVar()->sqlscale);
    EXPECT_EQ("-12345.6789", var.GetAsString());
    EXPECT_EQ("-12345.6789", BcdToStr(var.GetAsBcd()));
    // Currency is stored with its fixed scale of -4. The text drops the trailing zeros, so
    // 12345678900 reads as 1234567.89.
    var.SetAsCurrency(Currency::FromScaled(12345678900));
    EXPECT_EQ(-4, var.GetSqlVar()->sqlscale);
    EXPECT_EQ("1234567.89", var.GetAsString());
}

TEST(TQORXSQLVAR, DialectOneSendsCurrencyAsDouble)
{
    // Dialect 1 has no exact 64-bit numerics, so currency and extended values go out as doubles
    // there. The area must belong to a statement for this, since the dialect is learned from the
    // statement's connection.
    OfflineStatement statement(1);
    TQORXSQLDA& area = *statement.Query->ExecParams();
    area.SetCount(1);
    area[0]->SetAsCurrency(Currency::FromScaled(15000));
    EXPECT_EQ(SQL_DOUBLE, area[0]->GetSQLType());
    EXPECT_DOUBLE_EQ(1.5, area[0]->GetAsDouble());
    area[0]->SetAsExtended(2.5L);
    EXPECT_EQ(SQL_DOUBLE, area[0]->GetSQLType());
}

TEST(TQORXSQLVAR, GuidNeedsSixteenBytes)
{
    TQORXSQLDA area(true);
    area.SetCount(1);
    TQORXSQLVAR& var = *area[0];
    TGUID guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    var.SetAsGuid(guid);
    EXPECT_EQ(SQL_TEXT, var.GetSQLType());
    EXPECT_EQ(16, var.GetSqlVar()->sqllen);
    EXPECT_EQ(guid, var.GetAsGuid());
    // Five bytes cannot be a GUID. The getter answers with the zero GUID instead of an error, and
    // does the same for the integer below, so a caller cannot tell this from a stored zero GUID.
    var.SetAsString("short");
    EXPECT_EQ(TGUID{}, var.GetAsGuid());
    var.SetAsInteger(1);
    EXPECT_EQ(TGUID{}, var.GetAsGuid());

    TQORXSQLDA varying(false);
    Describe(varying, {{SQL_VARYING, 20}});
    XSQLVAR* entry = varying[0]->GetSqlVar();
    // The column is 20 bytes wide, but the length in front of the text says 16, and it is this
    // length that decides. With 15 below, the same buffer no longer counts as a GUID.
    const uint16_t length = 16;
    std::memcpy(entry->sqldata, &length, 2);
    std::memcpy(entry->sqldata + 2, &guid, 16);
    *entry->sqlind = 0;
    EXPECT_EQ(guid, varying[0]->GetAsGuid());
    const uint16_t tooShort = 15;
    std::memcpy(entry->sqldata, &tooShort, 2);
    EXPECT_EQ(TGUID{}, varying[0]->GetAsGuid());
}

TEST(TQORXSQLVAR, DbKeyKeepsItsLength)
{
    TQORXSQLDA area(false);
    Describe(area, {{SQL_TEXT, 8, 0, 1, false, "DB_KEY", "DB_KEY"}});
    // The key is eight bytes long and must stay so. Twelve bytes are cut to the first eight, and
    // four are filled up with zero bytes, while sqllen remains 8 both times.
    area[0]->SetAsString("0123456789AB");
    EXPECT_EQ(8, area[0]->GetSqlVar()->sqllen);
    EXPECT_EQ("01234567", Bytes(*area[0]));
    area[0]->SetAsString("0123");
    // The explicit length keeps the zero bytes in the expected string; built from the literal
    // alone it would end after "0123".
    EXPECT_EQ(std::string("0123\0\0\0\0", 8), Bytes(*area[0]));
}

// A VARCHAR length the client library wrote beyond the column's buffer is reported, not read;
// a length that fills the buffer is read whole.
TEST(TQORXSQLVAR, VaryingLengthBeyondTheBufferIsReported)
{
    TQORXSQLDA area(false);
    Describe(area, {{SQL_VARYING, 4, 0, 0, true, "V", "V", "T"}});
    XSQLVAR* entry = area[0]->GetSqlVar();
    *entry->sqlind = 0;
    // The buffer holds a two-byte length and four bytes of text. A length of 4 uses all of it, and
    // a length of 5 would read one byte past the column's text.
    std::memcpy(entry->sqldata + 2, "abcd", 4);
    for (const uint16_t length : {uint16_t{4}, uint16_t{5}}) {
        std::memcpy(entry->sqldata, &length, sizeof length);
        if (length == 4) {
            EXPECT_EQ("abcd", area[0]->GetAsString());
            continue;
        }
        try {
            area[0]->GetAsString();
            // Reached when nothing was thrown. Without it, a getter that read past the column
            // would pass the test unnoticed.
            ADD_FAILURE() << "the length " << length << " was read";
        } catch (const Exception& e) {
            EXPECT_EQ("Column \"T.V\" holds a text of 5 bytes from the client library, longer than its 4 bytes",
                      e.Message());
        }
    }
}

TEST(TQORXSQLVAR, StringsFollowTheDescribedType)
{
    TQORXSQLDA area(true);
    Describe(area, {{SQL_INT64, 8, -2}, {SQL_TYPE_DATE, 4}, {SQL_VARYING, 10}, {SQL_DOUBLE, 8}, {SQL_BLOB, 8, 0, 1}});
    // A string given to a numeric entry travels as text for the server to convert, so the entry
    // turns into SQL_TEXT. The decimal comma has to become a point on the way: "1,5" is sent as
    // "1.5".
    area[0]->SetAsString("1,5");
    EXPECT_EQ(SQL_TEXT, area[0]->GetSQLType());
    EXPECT_EQ("1.5", Bytes(*area[0]));
    // An empty string has no meaning as a date and becomes null. In the text column below it is a
    // value of its own and stays an empty string.
    area[1]->SetAsString("");
    EXPECT_TRUE(area[1]->GetIsNull());
    area[2]->SetAsString("");
    EXPECT_FALSE(area[2]->GetIsNull());
    EXPECT_EQ("", area[2]->GetAsString());
    // The separator is a global setting. It is put back before the result is checked, so that a
    // failed check does not carry '#' into other tests.
    const char separator = FormatSettings().DecimalSeparator;
    FormatSettings().DecimalSeparator = '#';
    area[3]->SetAsString("2#25");
    FormatSettings().DecimalSeparator = separator;
    EXPECT_EQ("2.25", Bytes(*area[3]));
    // A described blob keeps its type and subtype even for a short text; the text goes into the
    // entry's blob stream and is read back from there.
    area[4]->SetAsString("blob text");
    EXPECT_EQ(SQL_BLOB, area[4]->GetSQLType());
    EXPECT_EQ(1, area[4]->GetSQLSubtype());
    ASSERT_NE(nullptr, area[4]->BlobStream());
    EXPECT_EQ("blob text", area[4]->GetAsString());
    EXPECT_FALSE(area[4]->GetIsNull());
}

TEST(TQORXSQLVAR, LongTextsGoIntoABlob)
{
    OfflineStatement statement;
    TQORXSQLDA& area = *statement.Query->ExecParams();
    area.SetCount(3);
    area.AddName("TXT", 0, false);
    area.AddName("WIDE", 1, false);
    area.AddName("OLE", 2, false);
    const std::string longText(40000, 'x');
    // sqllen is a signed 16-bit number and cannot describe more than 32767 bytes, so a text of
    // 40000 has to travel as a blob.
    area[0]->SetAsString(longText);
    EXPECT_EQ(SQL_BLOB, area[0]->GetSQLType());
    EXPECT_EQ(longText, area[0]->GetAsString());
    EXPECT_TRUE(statement.Query->HasBlobParams());
    statement.Query->SetName("Q1");
    try {
        // A wide string of the same length is refused and not turned into a blob. The message
        // begins with the query's name and gives the parameter's, which is why both are set above.
        area[1]->SetAsWideString(std::u16string(40000, u'x'));
        ADD_FAILURE() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_EQ("Q1. Value for WideString Parameter \"WIDE\" too long", e.Message());
    }
    // An OLE-string Variant is set as an 8-bit string, so a long one also becomes a blob.
    area[2]->SetAsVariant(Variant(std::u16string(40000, u'x')));
    EXPECT_EQ(SQL_BLOB, area[2]->GetSQLType());
    EXPECT_EQ(longText, area[2]->GetAsString());
}

TEST(TQORXSQLVAR, BlobAndArrayValuesNameTheColumn)
{
    TQORXSQLDA area(false);
    Describe(area, {{SQL_BLOB, 8, 0, 1, true, "MEMO", "MEMO", "DOCS"}, {SQL_ARRAY, 8, 0, 0, true, "ARR", "ARR", "DOCS"},
                    {SQL_LONG, 4, 0, 0, true, "N", "N", "DOCS"}});
    *area[0]->GetSqlVar()->sqlind = 0;
    *area[1]->GetSqlVar()->sqlind = 0;
    // A stored blob is read through the statement's connection: without one, that is the error.
    ExpectClientError(21, "Database not assigned for BlobStream.", [&] { area[0]->GetAsString(); });
    // An array has no text form, so a fixed placeholder stands for it. The string getter and the
    // Variant getter spell it differently, and callers that compare it must know which one they
    // used.
    EXPECT_EQ("(ARRAY)", area[1]->GetAsString());
    EXPECT_EQ("(Array)", area[1]->GetAsVariant().AsString());
    EXPECT_THROW(area[1]->CheckArrayField(), EQORClientError);
    ExpectClientError(59, "Column types \"DOCS.N\" is not array field", [&] { area[2]->CheckArrayField(); });

    TQORXSQLDA params(true);
    // Unlike the column above, a blob parameter without a body does not raise an error when read
    // as text: it answers "(BLOB)" until LoadFromStream supplies one.
    Describe(params, {{SQL_BLOB, 8, 0, 1}});
    *params[0]->GetSqlVar()->sqlind = 0;
    EXPECT_EQ("(BLOB)", params[0]->GetAsString());
    TStringStream body("stream body");
    params[0]->LoadFromStream(body);
    EXPECT_EQ("stream body", params[0]->GetAsString());
    EXPECT_FALSE(params[0]->GetIsNull());
}

TEST(TQORXSQLVAR, SetAsVariantByKind)
{
    struct Case {
        std::string Name;
        Variant Value;
        int ServerType;  // described type of the entry
        int StoredType;  // -1: null
        std::string Text;
    };
    // The stored type depends on the Variant's kind and on the described type together. 2.5 stays
    // a double, but 1.5 for a time stamp is taken as a date. Dates are stored as SQL_TIMESTAMP
    // even for TIME and DATE entries, and for DATE the fraction is cut, so 3.75 reads back as 3.0.
    // 4000000000 does not fit 32 signed bits and needs SQL_INT64.
    const Case cases[] = {
        {"smallint", Variant(int16_t{7}), SQL_LONG, SQL_LONG, "7"},
        {"byte", Variant(uint8_t{200}), SQL_LONG, SQL_LONG, "200"},
        {"longword", Variant(uint32_t{4000000000u}), SQL_INT64, SQL_INT64, "4000000000"},
        {"int64", Variant(int64_t{-9000000000}), SQL_INT64, SQL_INT64, "-9000000000"},
        {"double", Variant(2.5), SQL_DOUBLE, SQL_DOUBLE, "2.5"},
        {"double as timestamp", Variant(1.5), SQL_TIMESTAMP, SQL_TIMESTAMP, DateTimeToStr(1.5)},
        {"currency", Variant(Currency::FromScaled(12345)), SQL_INT64, SQL_INT64, "1.2345"},
        {"date for time", Variant::FromDate(0.25), SQL_TYPE_TIME, SQL_TIMESTAMP, DateTimeToStr(0.25)},
        {"date for date", Variant::FromDate(3.75), SQL_TYPE_DATE, SQL_TIMESTAMP, DateTimeToStr(3.0)},
        {"string", Variant("abc"), SQL_VARYING, SQL_TEXT, "abc"},
        {"wide string", Variant(u"wide"), SQL_VARYING, SQL_TEXT, "wide"},
        {"boolean", Variant(true), SQL_LONG, SQL_LONG, "1"},
        {"boolean for boolean", Variant(true), SQL_BOOLEAN, SQL_BOOLEAN, "True"},
        {"null", Null(), SQL_LONG, -1, ""},
        {"empty", Variant(), SQL_LONG, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQORXSQLDA area(true);
        Describe(area, {{c.ServerType, c.ServerType == SQL_VARYING ? 10 : FixedSQLTypeSize(c.ServerType)}});
        area[0]->SetAsVariant(c.Value);
        // Null and empty Variants both end as null, and there is no stored type or text left to
        // compare.
        if (c.StoredType < 0) {
            EXPECT_TRUE(area[0]->GetIsNull());
            continue;
        }
        EXPECT_EQ(c.StoredType, area[0]->GetSQLType());
        EXPECT_EQ(c.Text, area[0]->GetAsString());
    }
    TQORXSQLDA area(true);
    area.SetCount(1);
    // An error value and a reference have no counterpart among the column types, so both are
    // refused instead of being stored in some converted form.
    ExpectClientError(2, "Not permitted.", [&] { area[0]->SetAsVariant(Variant::FromError(1)); });
    int target = 0;
    ExpectClientError(2, "Not permitted.",
                      [&] { area[0]->SetAsVariant(Variant::FromReference(varInteger, &target)); });
}

TEST(TQORXSQLVAR, ANewValueReplacesABlobBody)
{
    TQORXSQLDA area(true);
    Describe(area, {{SQL_BLOB, 8, 0, 1}});
    TQORXSQLVAR& var = *area[0];
    TStringStream body("body");
    var.LoadFromStream(body);
    // Setting null must let go of the body as well. A stream left behind would be taken for the
    // entry's value later, and the integer set below has to clear it for the same reason.
    var.SetIsNull(true);
    EXPECT_TRUE(var.GetIsNull());
    EXPECT_EQ(nullptr, var.BlobStream());
    var.LoadFromStream(body);
    var.SetAsInteger(3);
    EXPECT_EQ(nullptr, var.BlobStream());
    EXPECT_EQ("3", var.GetAsString());
    var.LoadFromStream(body);
    area.ClearValues();
    EXPECT_TRUE(var.GetIsNull());
}

TEST(TQORXSQLVAR, AssignCopiesTypeIndicatorAndValue)
{
    TQORXSQLDA source(false);
    Describe(source, {{SQL_VARYING, 10, 0, 0, true, "V"}, {SQL_LONG, 4, -2, 0, true, "N"}});
    XSQLVAR* entry = source[0]->GetSqlVar();
    const uint16_t length = 3;
    std::memcpy(entry->sqldata, &length, 2);
    std::memcpy(entry->sqldata + 2, "abc", 3);
    *entry->sqlind = 0;
    *source[1]->GetSqlVar()->sqlind = -1;

    TQORXSQLDA target(true);
    target.SetCount(2);
    // Assign takes over the source's type, so the target becomes SQL_VARYING, whereas SetAsString
    // would have made it SQL_TEXT.
    target[0]->Assign(*source[0]);
    EXPECT_EQ(SQL_VARYING, target[0]->GetSQLType());
    EXPECT_EQ("abc", target[0]->GetAsString());
    // The entry gets a value first, so the null seen below must come from Assign and not from an
    // entry that was still unset.
    target[1]->SetAsInteger(4);
    target[1]->Assign(*source[1]);
    EXPECT_TRUE(target[1]->GetIsNull());

    // A blob parameter's body is copied as text; a blob known only by its id needs the blob
    // stream, never its "(BLOB)" placeholder.
    TQORXSQLDA blobs(true);
    Describe(blobs, {{SQL_BLOB, 8, 0, 1, true, "MEMO"}});
    TStringStream body("body");
    blobs[0]->LoadFromStream(body);
    target[0]->Assign(*blobs[0]);
    EXPECT_EQ(SQL_TEXT, target[0]->GetSQLType());
    EXPECT_EQ("body", target[0]->GetAsString());
    blobs[0]->SetAsQuad(ISC_QUAD{1, 2});
    EXPECT_THROW(target[0]->Assign(*blobs[0]), EQORClientError);
    // The refused assignment leaves the target untouched: it still holds the text copied before
    // the error.
    EXPECT_EQ("body", target[0]->GetAsString());
}

TEST(TQORXSQLDA, AssignValuesByNameCopiesEachKind)
{
    TQORXSQLDA source(true);
    source.SetCount(4);
    source.AddName("A", 0, false);
    source.AddName("B", 1, false);
    source.AddName("C", 2, false);
    // This name has no partner in the target and is passed over without an error.
    source.AddName("UNKNOWN", 3, false);
    source[0]->SetAsInt64(12345);
    // The scale has to be copied along with the integer; otherwise the target would read 12345
    // where 123.45 is meant.
    source[0]->SetSQLScale(-2);
    source[1]->SetAsString("text");
    source[2]->SetIsNull(true);
    source[3]->SetAsInteger(1);

    TQORXSQLDA target(true);
    target.SetCount(3);
    target.AddName("A", 0, false);
    target.AddName("B", 1, false);
    target.AddName("C", 2, false);
    // The target starts with a value so that the null from the source is seen to replace it, not
    // to be skipped.
    target[2]->SetAsInteger(9);
    target.AssignValuesByName(source);
    EXPECT_EQ(SQL_INT64, target[0]->GetSQLType());
    EXPECT_EQ("123.45", target[0]->GetAsString());
    EXPECT_EQ("text", target[1]->GetAsString());
    EXPECT_TRUE(target[2]->GetIsNull());
}

// ---------------------------------------------------------------------------------------------
// Character sets

TEST(TQORXSQLVAR, UnicodeConnectionsSendUtf8)
{
    OfflineStatement statement(3, "UTF8");
    TQORXSQLDA& area = *statement.Query->ExecParams();
    Describe(area, {{SQL_VARYING, 40, 0, 4}, {SQL_VARYING, 10, 0, 1}, {SQL_LONG, 4}});
    area[0]->SetAsString(Cyrillic);
    // The getters and setters speak code page 1251 while the buffer holds UTF-8: six letters are 6
    // bytes on the caller's side and 12 in the entry. The subtype changes along with the encoding,
    // and reading back decodes again.
    EXPECT_EQ(AnsiToUtf8(Cyrillic), Bytes(*area[0]));
    EXPECT_EQ(3, area[0]->GetSQLSubtype());
    EXPECT_EQ(Cyrillic, area[0]->GetAsString());
    EXPECT_EQ(Utf8ToWide(AnsiToUtf8(Cyrillic)), area[0]->GetAsWideString());
    EXPECT_EQ(varOleStr, area[0]->GetAsVariant().Type());
    area[1]->SetAsString(Cyrillic);  // OCTETS: bytes as they are
    EXPECT_EQ(Cyrillic, Bytes(*area[1]));
    // A wide string for a numeric entry goes out as its plain digits.
    area[2]->SetAsWideString(u"12");
    EXPECT_EQ("12", Bytes(*area[2]));

    // The same column description on a WIN1251 connection leaves the bytes as they are. It is the
    // connection's character set that decides about encoding, not the column's.
    OfflineStatement win1251(3, "WIN1251");
    TQORXSQLDA& plain = *win1251.Query->ExecParams();
    Describe(plain, {{SQL_VARYING, 40, 0, 4}});
    plain[0]->SetAsString(Cyrillic);
    EXPECT_EQ(Cyrillic, Bytes(*plain[0]));
}

TEST(TQORXSQLVAR, StringsBeforeTheDescribeAreEncodedLater)
{
    OfflineStatement statement(3, "UTF8");
    TQORXSQLDA& params = *statement.Query->Params();
    params.SetCount(2);
    params.AddName("NAME", 0, false);
    params.AddName("CODE", 1, false);
    params[0]->SetAsString(Cyrillic);
    params[1]->SetAsString(Cyrillic);
    // Before the describe it is unknown whether a parameter is text to encode or OCTETS to leave
    // alone. The bytes are kept as given and the area remembers that a decision is still due.
    EXPECT_TRUE(params.HasDeferredStrings());
    EXPECT_EQ(Cyrillic, Bytes(*params[0]));

    TQORXSQLDA& described = *statement.Query->ExecParams();
    described.SetCount(2);
    described.AddName("NAME", 0, false);
    described.AddName("CODE", 1, false);
    XSQLVAR* name = described[0]->GetSqlVar();
    name->sqltype = SQL_VARYING | 1;
    name->sqllen = 40;
    name->sqlsubtype = 4;
    XSQLVAR* code = described[1]->GetSqlVar();
    code->sqltype = SQL_VARYING | 1;
    code->sqllen = 10;
    code->sqlsubtype = 1;
    described.Initialize();

    // Each waiting string is matched by name with its described entry. NAME turns out to be text
    // and is encoded from 6 to 12 bytes; CODE is OCTETS and keeps its bytes.
    params.ApplyDeferredStrings();
    EXPECT_FALSE(params.HasDeferredStrings());
    EXPECT_EQ(AnsiToUtf8(Cyrillic), Bytes(*params[0]));
    EXPECT_EQ(3, params[0]->GetSQLSubtype());
    EXPECT_EQ(Cyrillic, Bytes(*params[1]));
}

TEST(TQORXSQLVAR, ALaterValueIsNotReStoredAsText)
{
    OfflineStatement statement(3, "UTF8");
    TQORXSQLDA& params = *statement.Query->Params();
    params.SetCount(3);
    params.AddName("NUM", 0, false);
    params.AddName("NUL", 1, false);
    params.AddName("MEMO", 2, false);
    // Each entry first gets a string that waits for the describe. Three different later values
    // then replace it: a number, a null and a blob body.
    for (int i = 0; i < 3; ++i)
        params[i]->SetAsString(Cyrillic);
    params[0]->SetAsInteger(7);
    params[1]->SetIsNull(true);
    TStringStream body("\xFF\xFE binary");
    params[2]->LoadFromStream(body);

    // The describe names the entries from their aliases.
    Describe(*statement.Query->ExecParams(), {{SQL_VARYING, 40, 0, 4, true, "NUM"},
                                              {SQL_VARYING, 40, 0, 4, true, "NUL"},
                                              {SQL_VARYING, 40, 0, 4, true, "MEMO"}});
    // The area still reports waiting strings although each has been replaced since.
    // ApplyDeferredStrings therefore has to look at what an entry holds now; going by the mark
    // alone would turn 7, the null and the binary body back into text.
    EXPECT_TRUE(params.HasDeferredStrings());

    params.ApplyDeferredStrings();
    EXPECT_EQ(SQL_LONG, params[0]->GetSQLType());
    EXPECT_EQ(7, params[0]->GetAsInteger());
    EXPECT_TRUE(params[1]->GetIsNull());
    ASSERT_NE(nullptr, params[2]->BlobStream());
    EXPECT_EQ("\xFF\xFE binary", params[2]->GetAsString());
}

// ---------------------------------------------------------------------------------------------
// Round trip through the server

namespace {

// One attachment and transaction over the raw client API.
class RawSession {
public:
    RawSession(const std::string& ConnectString, const std::string& CharSet)
    {
        const TestServerConfig& server = TestServer();
        // The attach parameters form one byte string: a version byte, then for each item its code,
        // a length byte and the value. The single length byte limits a value to 255 bytes.
        std::string dpb(1, static_cast<char>(isc_dpb_version1));
        auto add = [&](char item, const std::string& value) {
            dpb += item;
            dpb += static_cast<char>(value.size());
            dpb += value;
        };
        add(isc_dpb_user_name, server.User);
        add(isc_dpb_password, server.Password);
        add(isc_dpb_lc_ctype, CharSet);
        Check(isc_attach_database(FStatus, 0, ConnectString.c_str(), &FDB, static_cast<short>(dpb.size()), dpb.data()));
        // The null parameter block asks for the server's default kind of transaction.
        Check(isc_start_transaction(FStatus, &FTR, 1, &FDB, 0, nullptr));
    }
    ~RawSession()
    {
        // Errors end up in this local status and are ignored, since a destructor must not throw.
        // The order is statement, transaction, database, each when its handle is set. The
        // transaction is committed, so rows written in one session can be read by the next.
        ISC_STATUS_ARRAY status{};
        if (FStatement) isc_dsql_free_statement(status, &FStatement, DSQL_drop);
        if (FTR) isc_commit_transaction(status, &FTR);
        if (FDB) isc_detach_database(status, &FDB);
    }

    // Prepares and executes SQL with Params (described into it) as input.
    void Execute(const std::string& SQL, TQORXSQLDA& Params, const std::function<void()>& SetValues)
    {
        Prepare(SQL, nullptr);
        // The number of parameters is not known yet, so there is room for 40; the describe reports
        // the real number in sqld and the area is cut to it. InsertAll needs 18. A statement with
        // more than 40 would need a larger start.
        Params.SetCount(40);
        Check(isc_dsql_describe_bind(FStatus, &FStatement, 3, Params.GetXSQLDA()));
        Params.SetCount(Params.GetXSQLDA()->sqld);
        Params.Initialize();
        // Runs after the describe and Initialize, because the setters choose the stored form by
        // the described type. Values set earlier would be overwritten by the describe.
        SetValues();
        Check(isc_dsql_execute(FStatus, &FTR, &FStatement, 3, Params.GetXSQLDA()));
    }

    // Prepares and opens a select with Columns described; false when no row came.
    bool SelectFirst(const std::string& SQL, TQORXSQLDA& Columns)
    {
        // Room for one column is enough to prepare: the server reports the full count in sqld even
        // when the entries do not fit. The area is then sized to that count and described again,
        // this time completely.
        Columns.SetCount(1);
        Prepare(SQL, Columns.GetXSQLDA());
        const int count = Columns.GetXSQLDA()->sqld;
        Columns.SetCount(count);
        Check(isc_dsql_describe(FStatus, &FStatement, 3, Columns.GetXSQLDA()));
        Columns.Initialize();
        Check(isc_dsql_execute(FStatus, &FTR, &FStatement, 3, nullptr));
        const ISC_STATUS result = isc_dsql_fetch(FStatus, &FStatement, 3, Columns.GetXSQLDA());
        // 0 means a row was fetched and 100 that there are no more; both are answers and anything
        // else is an error.
        if (result != 0 && result != 100) Check(result);
        return result == 0;
    }

private:
    void Prepare(const std::string& SQL, XSQLDA* Output)
    {
        // The session holds one statement at a time. Dropping the old one also closes the cursor
        // that SelectFirst leaves open after its single fetch.
        if (FStatement) Check(isc_dsql_free_statement(FStatus, &FStatement, DSQL_drop));
        Check(isc_dsql_allocate_statement(FStatus, &FDB, &FStatement));
        // The length 0 says that the SQL text ends with a zero byte; 3 is the dialect.
        Check(isc_dsql_prepare(FStatus, &FTR, &FStatement, 0, SQL.c_str(), 3, Output));
    }
    // Turns a failed call into an exception. The text is taken from FStatus and not from Result,
    // so each call checked here must have been given FStatus.
    void Check(ISC_STATUS Result)
    {
        if (!Result) return;
        throw std::runtime_error(StatusText(FStatus));
    }

    ISC_STATUS_ARRAY FStatus{};
    isc_db_handle FDB = 0;
    isc_tr_handle FTR = 0;
    isc_stmt_handle FStatement = 0;
};

const char* const InsertAll =
    "insert into TYPES_T (ID, C_SMALLINT, C_INTEGER, C_BIGINT, C_NUM41, C_NUM92, C_NUM152, C_NUM184, C_FLOAT, "
    "C_DOUBLE, C_DATE, C_TIME, C_TIMESTAMP, C_CHAR, C_VARCHAR, C_UTF8, C_BOOLEAN, C_OCTETS) "
    "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const SelectAll =
    "select C_SMALLINT, C_INTEGER, C_BIGINT, C_NUM41, C_NUM92, C_NUM152, C_NUM184, C_FLOAT, C_DOUBLE, C_DATE, "
    "C_TIME, C_TIMESTAMP, C_CHAR, C_VARCHAR, C_UTF8, C_BOOLEAN, C_OCTETS, C_BLOB from TYPES_T where ID = ";

const TGUID SampleGuid{0xA1B2C3D4, 0x1122, 0x3344, {0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}};
const TDateTime SampleDate = EncodeDate(2024, 2, 29);
const TDateTime SampleTime = EncodeTime(13, 45, 30, 0);
const TDateTime SampleStamp = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 500);

// Fills the parameters of InsertAll through one setter per column.
void SetEveryType(TQORXSQLDA& P, int Id)
{
    // The indexes follow the column list of InsertAll, with ID at 0. A column added there shifts
    // the setters behind it, and the order of both must be changed together.
    P[0]->SetAsInteger(Id);
    P[1]->SetAsSmallInt(12);
    P[2]->SetAsInteger(-123456);
    P[3]->SetAsInt64(9000000000LL);
    P[4]->SetAsDouble(123.4);
    P[5]->SetAsCurrency(Currency::FromScaled(12345678900));
    // The decimal comma is deliberate: the text must reach the NUMERIC column as 123.45.
    P[6]->SetAsString("123,45");
    P[7]->SetAsBcd(StrToBcd("-12345.6789"));
    P[8]->SetAsExtended(1.5L);
    P[9]->SetAsVariant(Variant(2.25));
    P[10]->SetAsDate(SampleDate + 0.75);
    P[11]->SetAsTime(SampleTime);
    P[12]->SetAsDateTime(SampleStamp);
    P[13]->SetAsString("abc");
    // Digits, so that this column can also be read through the numeric getters; the other text
    // columns hold letters and show the refusal.
    P[14]->SetAsString("42");
    P[15]->SetAsWideString(u"xyz");
    P[16]->SetAsBoolean(true);
    P[17]->SetAsGuid(SampleGuid);
}

// An expected reading: a value, or a failure of a kind.
struct Fails {
    // Conversion is the client error for a type that cannot be read that way; Text is the
    // EConvertError for a text that does not hold a number or date. Keeping them apart shows which
    // check refused the reading.
    enum Kind { Conversion, Text } What;
    friend bool operator==(const Fails&, const Fails&) = default;
};
using Expected = std::variant<std::monostate, int64_t, double, std::string, bool, Fails>;
constexpr Fails Conv{Fails::Conversion};
constexpr Fails BadText{Fails::Text};

// The order is shared by GetterNames and by the eight readings in each row of the expectation
// table, so a new getter has to be added in all three at the same place, before GetterCount.
enum Getter { gInteger, gInt64, gDouble, gExtended, gDateTime, gString, gCurrency, gBoolean, GetterCount };
const char* const GetterNames[] = {"Integer", "Int64", "Double", "Extended", "DateTime", "String", "Currency", "Boolean"};

void ExpectReading(TQORXSQLVAR& Var, Getter G, const Expected& Want)
{
    SCOPED_TRACE(Var.Name() + " as " + GetterNames[G]);
    auto read = [&]() -> Expected {
        switch (G) {
        // Widened to int64_t so that both integer getters give the same alternative of Expected;
        // variants holding different alternatives are not equal even when the numbers are.
        case gInteger: return int64_t{Var.GetAsInteger()};
        case gInt64: return Var.GetAsInt64();
        case gDouble: return Var.GetAsDouble();
        case gExtended: return static_cast<double>(Var.GetAsExtended());
        case gDateTime: return Var.GetAsDateTime();
        case gString: return Var.GetAsString();
        case gCurrency: return Var.GetAsCurrency().ToDouble();
        case gBoolean: return Var.GetAsBoolean();
        default: return std::monostate{};
        }
    };
    if (const Fails* failure = std::get_if<Fails>(&Want)) {
        if (failure->What == Fails::Conversion)
            ExpectClientError(33, "Invalid data conversion.", read);
        else
            EXPECT_THROW(read(), EConvertError);
        return;
    }
    const Expected got = read();
    if (const double* want = std::get_if<double>(&Want)) {
        // The alternative is checked first because std::get would throw on another one, and the
        // failure would no longer name the getter.
        ASSERT_TRUE(std::holds_alternative<double>(got));
        // The tolerance grows with the value and has a fixed part for values near zero: for 12.0
        // it is about 1.3e-8.
        EXPECT_NEAR(*want, std::get<double>(got), std::fabs(*want) * 1e-9 + 1e-9);
    } else {
        EXPECT_EQ(Want, got);
    }
}

}  // namespace

TEST(TQORXSQLVARServer, EveryTypeThroughEveryGetter)
{
    TestDatabase db("xsqlda_types");
    db.ExecuteFixture("qorquery_types.sql");
    RawSession session(db.ConnectString(), "WIN1251");
    TQORXSQLDA params(true);
    session.Execute(InsertAll, params, [&] { SetEveryType(params, 1); });
    // The second row has an ID and a blob and is null elsewhere. Its values stand in the SQL text,
    // so the parameter area shrinks to no entries and nothing has to be set.
    session.Execute("insert into TYPES_T (ID, C_BLOB) values (2, 'memo')", params, [] {});
    TQORXSQLDA row(false);
    ASSERT_TRUE(session.SelectFirst(std::string(SelectAll) + "1", row));

    using E = Expected;
    // Stands for the client error in the table below. Integer readings there cut decimals off, so
    // 1.5 gives 1. An exact number reads as true when it is 1, so 12 and 123.4 are false, while
    // floating-point and text columns refuse the boolean reading. C_BOOLEAN answers GetAsInteger
    // but not GetAsInt64.
    const E no = Conv;
    // Integer, Int64, Double, Extended, DateTime, String, Currency, Boolean
    const std::vector<std::pair<std::string, std::vector<E>>> table = {
        {"C_SMALLINT", {int64_t{12}, int64_t{12}, 12.0, 12.0, no, std::string("12"), 12.0, false}},
        {"C_INTEGER", {int64_t{-123456}, int64_t{-123456}, -123456.0, -123456.0, no, std::string("-123456"), -123456.0, false}},
        {"C_BIGINT", {no, int64_t{9000000000}, 9e9, 9e9, no, std::string("9000000000"), 9e9, false}},
        {"C_NUM41", {int64_t{123}, int64_t{123}, 123.4, 123.4, no, std::string("123.4"), 123.4, false}},
        {"C_NUM92", {int64_t{1234567}, int64_t{1234567}, 1234567.89, 1234567.89, no, std::string("1234567.89"), 1234567.89, false}},
        {"C_NUM152", {int64_t{123}, int64_t{123}, 123.45, 123.45, no, std::string("123.45"), 123.45, false}},
        {"C_NUM184", {int64_t{-12345}, int64_t{-12345}, -12345.6789, -12345.6789, no, std::string("-12345.6789"), -12345.6789, false}},
        {"C_FLOAT", {int64_t{1}, int64_t{1}, 1.5, 1.5, no, std::string("1.5"), 1.5, no}},
        {"C_DOUBLE", {int64_t{2}, int64_t{2}, 2.25, 2.25, no, std::string("2.25"), 2.25, no}},
        {"C_DATE", {no, no, no, no, SampleDate, DateToStr(SampleDate), no, no}},
        {"C_TIME", {no, no, no, no, SampleTime, TimeToStr(SampleTime), no, no}},
        {"C_TIMESTAMP", {no, no, no, no, SampleStamp, DateTimeToStr(SampleStamp), no, no}},
        {"C_CHAR", {BadText, BadText, BadText, BadText, BadText, std::string("abc       "), BadText, no}},
        {"C_VARCHAR", {int64_t{42}, int64_t{42}, 42.0, 42.0, BadText, std::string("42"), 42.0, no}},
        {"C_UTF8", {BadText, BadText, BadText, BadText, BadText, std::string("xyz"), BadText, no}},
        {"C_BOOLEAN", {int64_t{1}, no, 1.0, no, no, std::string("True"), 1.0, true}},
    };
    for (const auto& [column, readings] : table) {
        TQORXSQLVAR* var = row.ByName(column);
        ASSERT_NE(nullptr, var) << column;
        EXPECT_FALSE(var->GetIsNull()) << column;
        for (int g = 0; g < GetterCount; ++g)
            ExpectReading(*var, static_cast<Getter>(g), readings[static_cast<size_t>(g)]);
    }

    EXPECT_EQ(SampleGuid, row.ByName("C_OCTETS")->GetAsGuid());
    EXPECT_EQ(16u, row.ByName("C_OCTETS")->GetAsString().size());
    EXPECT_EQ("-12345.6789", BcdToStr(row.ByName("C_NUM184")->GetAsBcd()));
    // Rounded from -12345.6789, while the integer getters gave -12345 for the same column in the
    // table above.
    EXPECT_EQ(-12346, row.ByName("C_NUM184")->GetAsComp());
    // Comp rounds (halves to even); BCD keeps an INT64's own decimals, else the currency's.
    struct Rounded {
        std::string Column;
        std::optional<int64_t> Comp;  // none: conversion error
        std::string Bcd;              // "": conversion error
    };
    // 1234567.89 rounds to 1234568 and 1.5 to 2, but 2.25 to 2. Dates have neither a Comp nor a
    // BCD form, and both getters must refuse them.
    const Rounded rounded[] = {
        {"C_SMALLINT", 12, "12"},      {"C_BIGINT", 9000000000, "9000000000"}, {"C_NUM41", 123, "123.4"},
        {"C_NUM92", 1234568, "1234567.89"}, {"C_NUM152", 123, "123.45"},     {"C_FLOAT", 2, "1.5"},
        {"C_DOUBLE", 2, "2.25"},       {"C_VARCHAR", 42, "42"},               {"C_BOOLEAN", 1, "1"},
        {"C_DATE", std::nullopt, ""},  {"C_TIMESTAMP", std::nullopt, ""},
    };
    for (const Rounded& r : rounded) {
        SCOPED_TRACE(r.Column);
        TQORXSQLVAR& var = *row.ByName(r.Column);
        if (r.Comp)
            EXPECT_EQ(*r.Comp, var.GetAsComp());
        else
            ExpectClientError(33, "Invalid data conversion.", [&] { var.GetAsComp(); });
        if (!r.Bcd.empty())
            EXPECT_EQ(r.Bcd, BcdToStr(var.GetAsBcd()));
        else
            ExpectClientError(33, "Invalid data conversion.", [&] { var.GetAsBcd(); });
    }
    EXPECT_EQ(u"abc       ", row.ByName("C_CHAR")->GetAsWideString());
    EXPECT_EQ(SQL_BOOLEAN, row.ByName("C_BOOLEAN")->GetSQLType());
    // A whole 64-bit number stays varInt64, but NUMERIC columns become doubles because of their
    // decimals. C_BLOB is varNull since InsertAll does not fill it.
    const std::vector<std::pair<std::string, TVarType>> variantTypes = {
        {"C_SMALLINT", varInteger}, {"C_BIGINT", varInt64},    {"C_NUM41", varDouble},   {"C_NUM152", varDouble},
        {"C_DOUBLE", varDouble},    {"C_DATE", varDate},       {"C_TIMESTAMP", varDate}, {"C_CHAR", varString},
        {"C_UTF8", varString},      {"C_BOOLEAN", varBoolean}, {"C_BLOB", varNull}};
    for (const auto& [column, type] : variantTypes)
        EXPECT_EQ(type, row.ByName(column)->GetAsVariant().Type()) << column;

    // The second row holds nulls only, and a blob.
    ASSERT_TRUE(session.SelectFirst(std::string(SelectAll) + "2", row));
    // Leaves out the last column of SelectAll, C_BLOB, which holds a value in this row.
    for (int i = 0; i < row.Count() - 1; ++i) {
        TQORXSQLVAR& var = *row[i];
        SCOPED_TRACE(var.Name());
        EXPECT_TRUE(var.GetIsNull());
        // A null answers with zero or an empty value before the type is looked at, so even a date
        // column, refused as an integer in the first row, gives 0 here.
        EXPECT_EQ(0, var.GetAsInteger());
        EXPECT_EQ(0, var.GetAsInt64());
        EXPECT_EQ(0.0, var.GetAsDouble());
        EXPECT_EQ(0.0, var.GetAsDateTime());
        EXPECT_EQ("", var.GetAsString());
        EXPECT_EQ(0, var.GetAsCurrency().Scaled);
        EXPECT_FALSE(var.GetAsBoolean());
        EXPECT_EQ(TGUID{}, var.GetAsGuid());
        EXPECT_TRUE(var.GetAsVariant().IsNull());
    }
    TQORXSQLVAR& blob = *row.ByName("C_BLOB");
    EXPECT_FALSE(blob.GetIsNull());
    // The row holds only the blob's id. Reading the text needs a connection and this area has
    // none, but the id itself can be read and is not zero.
    EXPECT_THROW(blob.GetAsString(), EQORClientError);
    EXPECT_NE(0u, blob.GetAsQuad().gds_quad_high | blob.GetAsQuad().gds_quad_low);
}

TEST(TQORXSQLVARServer, NullParametersStoreNulls)
{
    TestDatabase db("xsqlda_nulls");
    db.ExecuteFixture("qorquery_types.sql");
    RawSession session(db.ConnectString(), "WIN1251");
    TQORXSQLDA params(true);
    session.Execute(InsertAll, params, [&] {
        SetEveryType(params, 3);
        // Each column gets a typed value first and is then set to null, which shows that null wins
        // over a stored value. The count starts at 1 because ID is needed to find the row again.
        for (int i = 1; i < params.Count(); ++i) params[i]->SetIsNull(true);
    });
    TQORXSQLDA row(false);
    ASSERT_TRUE(session.SelectFirst(std::string(SelectAll) + "3", row));
    for (int i = 0; i < row.Count(); ++i) EXPECT_TRUE(row[i]->GetIsNull()) << row[i]->Name();

    // "? IS NULL" describes its parameter as SQL_NULL: a null and any typed value both travel.
    for (bool null : {true, false}) {
        session.Execute("update TYPES_T set C_INTEGER = 7 where ID = 3 and ? is null", params, [&] {
            ASSERT_EQ(SQL_NULL, params[0]->GetSQLType());
            if (null)
                params[0]->SetIsNull(true);
            else
                params[0]->SetAsInteger(5);
        });
        ASSERT_TRUE(session.SelectFirst("select C_INTEGER from TYPES_T where ID = 3", row));
        // With a null parameter the condition holds and C_INTEGER becomes 7. With 5 it does not
        // hold, no row is changed and the column stays null.
        EXPECT_EQ(null, !row[0]->GetIsNull());
        // Puts the column back to null, so that the second round does not find the 7 from the
        // first.
        session.Execute("update TYPES_T set C_INTEGER = null where ID = 3", params, [] {});
    }
}

TEST(TQORXSQLVARServer, CyrillicThroughWin1251AndUtf8Connections)
{
    TestDatabase db("xsqlda_cyrillic");
    db.ExecuteFixture("qorquery_types.sql");
    {
        RawSession session(db.ConnectString(), "WIN1251");
        TQORXSQLDA params(true);
        session.Execute("insert into TYPES_T (ID, C_VARCHAR, C_UTF8) values (1, ?, ?)", params, [&] {
            // The bytes go out in code page 1251 for both columns. The server converts them for
            // the UTF-8 column and back again on reading, so both must return the text unchanged.
            params[0]->SetAsString(Cyrillic);
            params[1]->SetAsString(Cyrillic);
        });
        TQORXSQLDA row(false);
        ASSERT_TRUE(session.SelectFirst("select C_VARCHAR, C_UTF8 from TYPES_T where ID = 1", row));
        EXPECT_EQ(Cyrillic, row[0]->GetAsString());
        EXPECT_EQ(Cyrillic, row[1]->GetAsString());
    }
    {
        // On a UTF8 connection the statement's values travel as UTF-8.
        OfflineStatement statement(3, "UTF8");
        RawSession session(db.ConnectString(), "UTF8");
        // The offline statement lends nothing but its character set to the setters; the traffic
        // runs over the raw session. Both must name UTF8, or the bytes would not match what the
        // server was told to expect.
        TQORXSQLDA& params = *statement.Query->ExecParams();
        session.Execute("insert into TYPES_T (ID, C_VARCHAR, C_UTF8) values (2, ?, ?)", params, [&] {
            params[0]->SetAsString(Cyrillic);
            params[1]->SetAsWideString(Utf8ToWide(AnsiToUtf8(Cyrillic)));
        });
        TQORXSQLDA row(false);  // no statement: the raw bytes
        ASSERT_TRUE(session.SelectFirst("select C_VARCHAR, C_UTF8 from TYPES_T where ID = 2", row));
        EXPECT_EQ(AnsiToUtf8(Cyrillic), row[0]->GetAsString());
        EXPECT_EQ(AnsiToUtf8(Cyrillic), row[1]->GetAsString());
    }
    {
        RawSession session(db.ConnectString(), "WIN1251");
        TQORXSQLDA row(false);
        // Reads the second session's row through the other character set. The server can return
        // the right 1251 bytes only if it had understood the UTF-8 bytes as Cyrillic text, which
        // reading them back raw would not prove. The row is visible because the session above
        // committed when its block ended.
        ASSERT_TRUE(session.SelectFirst("select C_VARCHAR, C_UTF8 from TYPES_T where ID = 2", row));
        EXPECT_EQ(Cyrillic, row[0]->GetAsString());
        EXPECT_EQ(Cyrillic, row[1]->GetAsString());
    }
}

TEST(TQORXSQLVARServer, StatementsOnAUtf8ConnectionSendAndReadCyrillic)
{
    TestDatabase db("xsqlda_utf8_statement");
    db.ExecuteFixture("qorquery_types.sql");
    TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
    database->SetDBName(db.ConnectString());
    database->SetSQLDialect(3);
    database->SetSynchronizeTime(false);
    SetCredentials(*database, "UTF8");
    database->Connect();
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    transaction->TRParams()->Add("write");
    transaction->StartTransaction();
    // Builds a query on the shared connection and transaction. Both are captured by reference and
    // handed on as plain pointers, so they must outlive the queries made here.
    auto newQuery = [&](const std::string& SQL) {
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(database.get());
        query->SetTransaction(transaction.get());
        query->SQL()->SetText(SQL);
        return query;
    };
    const std::string other = "\xC0\xC1\xC2";  // "АБВ"
    {
        // The first values are set before the statement is described, the second after.
        TObjectPtr<TQORQuery> insert =
            newQuery("insert into TYPES_T (ID, C_CHAR, C_VARCHAR, C_UTF8, C_OCTETS) values (:ID, :CH, :VC, :U8, :OCT)");
        // The first pass sets its strings before the describe, so they wait and are encoded when
        // the query runs. The second finds the entries described and encodes at once. The two ways
        // must store the same kind of data.
        for (int id : {1, 2}) {
            const std::string& text = id == 1 ? Cyrillic : other;
            insert->ParamByName("ID")->SetAsInteger(id);
            insert->ParamByName("CH")->SetAsString(text);
            insert->ParamByName("VC")->SetAsString(text);
            insert->ParamByName("U8")->SetAsWideString(Utf8ToWide(AnsiToUtf8(text)));
            // The bytes 0xFF and 0xFE cannot occur in UTF-8, so any encoding of this value would
            // show. The second row's value has 2 + 3 + 8 = 13 bytes, which the 16-byte column
            // fills up with three zeros.
            insert->ParamByName("OCT")->SetAsString("\xFF\xFE" + text + std::string(8, '\x01'));
            insert->ExecQuery();
        }
    }
    TObjectPtr<TQORQuery> select =
        newQuery("select ID, C_CHAR, C_VARCHAR, C_UTF8, C_OCTETS from TYPES_T where C_UTF8 = :U8 order by ID");
    // Set before the describe as well. The comparison with the UTF-8 column finds the second row
    // only if the parameter is encoded on the way out.
    select->ParamByName("U8")->SetAsString(other);
    select->ExecQuery();
    ASSERT_FALSE(select->Eof());
    EXPECT_EQ(2, select->FieldByName("ID")->GetAsInteger());
    // CHAR text arrives padded to its byte length (four bytes a character), blanks past the
    // column's ten characters included.
    EXPECT_EQ(other, TrimRight(select->FieldByName("C_CHAR")->GetAsString()));
    for (const char* column : {"C_VARCHAR", "C_UTF8"}) {
        TQORXSQLVAR& var = *select->FieldByName(column);
        SCOPED_TRACE(column);
        EXPECT_EQ(other, var.GetAsString());
        EXPECT_EQ(Utf8ToWide(AnsiToUtf8(other)), var.GetAsWideString());
        EXPECT_EQ(varOleStr, var.GetAsVariant().Type());
    }
    // OCTETS text is neither encoded nor decoded.
    EXPECT_EQ("\xFF\xFE" + other + std::string(8, '\x01') + std::string(3, '\0'),
              select->FieldByName("C_OCTETS")->GetAsString());
    select->Next();
    EXPECT_TRUE(select->Eof());
    // The cursor is closed before its transaction ends, and the transaction before its connection.
    select->Close();
    transaction->Commit();
    database->Close();
}

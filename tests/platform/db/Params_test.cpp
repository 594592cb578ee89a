// Parameters, the provider-support defaults and the value comparison of the data-access classes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "DB.h"
#include "MemoryDataSet.h"
#include "TestHelpers.h"

namespace {

// Checks parameter lists, provider-support defaults, variant comparison and field definitions in
// four tests that share no state. The provider and field definition tests build a TMemoryDataSet,
// add definitions and open it, because its fields are created from those definitions on opening.
// Error cases compare the exact message text, which includes the dataset's name where the dataset
// raises the error.
TEST(Params, CreateFindAndValues)
{
    TParams params;
    TParam* id = params.CreateParam(ftInteger, "ID", ptInput);
    TParam* name = params.CreateParam(ftUnknown, "Name", ptInputOutput);
    EXPECT_TRUE(id->IsNull());
    EXPECT_FALSE(id->Bound());
    id->SetAsInteger(7);
    name->SetValue("x");
    EXPECT_EQ(ftString, name->DataType()) << "an unknown type takes the value's kind";
    // Lookup ignores case; FindParam answers null for an unknown name where ParamByName throws.
    EXPECT_EQ(name, params.FindParam("NAME"));
    EXPECT_EQ(nullptr, params.FindParam("OTHER"));
    EXPECT_EQ("Parameter 'OTHER' not found", MessageOf<EDatabaseError>([&] { params.ParamByName("OTHER"); }));
    // A list of names gives a variant array in the order of the list.
    const Variant both = params.ParamValues("ID;NAME");
    EXPECT_EQ(7, VarArrayGet(both, {0}).AsInteger());
    EXPECT_EQ("x", VarArrayGet(both, {1}).AsString());
    params.SetParamValues("ID;NAME", VarArrayOf({8, Null()}));
    EXPECT_EQ(8, id->AsInteger());
    EXPECT_TRUE(name->IsNull());
    EXPECT_EQ("", name->AsString());

    TParams copy;
    copy.Assign(&params);
    EXPECT_EQ(2, copy.Count());
    EXPECT_EQ(8, copy.ParamByName("ID")->AsInteger());
    TParams target;
    target.CreateParam(ftInteger, "id", ptInput);
    // Values are matched by name without regard to case, and missing parameters are not added, so
    // "id" receives 8 and index 1 stays out of range.
    target.AssignValues(params);
    EXPECT_EQ(8, target.Items(0)->AsInteger());
    EXPECT_THROW(target.Items(1), EListError);
}

TEST(ProviderSupport, NeutralDefaultsKeyFieldsAndUpdateErrors)
{
    TObjectPtr<TMemoryDataSet> ds(new TMemoryDataSet(nullptr));
    ds->SetName("mem");
    ds->FieldDefs()->Add("A", ftInteger);
    ds->FieldDefs()->Add("B", ftInteger);
    ds->FieldDefs()->Add("C", ftInteger);
    ds->Open();
    EXPECT_EQ("", ds->PSGetKeyFields());
    ds->FieldByName("A")->SetProviderFlags({pfInUpdate, pfInKey});
    ds->FieldByName("C")->SetProviderFlags({pfInKey});
    // Key fields are joined in field order; B lacks pfInKey and is left out.
    EXPECT_EQ("A;C", ds->PSGetKeyFields());
    EXPECT_FALSE(ds->PSIsSQLBased());
    EXPECT_FALSE(ds->PSUpdateRecord(ukModify, ds.get()));
    EXPECT_EQ(nullptr, ds->PSGetParams());
    // Starts non-null, so the later check proves that the failing call cleared it.
    TDataSet* result = ds.get();
    EXPECT_EQ("mem: Executing SQL statements is not supported",
              MessageOf<EDatabaseError>([&] { ds->PSExecuteStatement("delete from T", nullptr, &result); }));
    EXPECT_EQ(nullptr, result);

    const EUpdateError first =
        ds->PSGetUpdateException(std::make_exception_ptr(std::runtime_error("disk full")), nullptr);
    EXPECT_EQ("disk full", first.Message());
    EXPECT_EQ(0, first.PreviousError());
    EXPECT_THROW(std::rethrow_exception(first.OriginalException()), std::runtime_error);
    // Passing the first error links the two: its code becomes the previous error, while the
    // original exception keeps its own code 7.
    const EUpdateError chained = ds->PSGetUpdateException(
        std::make_exception_ptr(EUpdateError("inner", "", 7, 0, nullptr)), &first);
    EXPECT_EQ("inner", chained.Message());
    EXPECT_EQ(first.ErrorCode(), chained.PreviousError());
    try {
        std::rethrow_exception(chained.OriginalException());
    } catch (const EUpdateError& original) {
        EXPECT_EQ(7, original.ErrorCode());
    }

    ds->AddRow("A", {1});
    ds->AddRow("A", {2});
    ds->PSReset();
    // Adding rows left the cursor on the second one, so reading 1 shows that PSReset went back to
    // the first.
    EXPECT_EQ(1, ds->FieldByName("A")->AsInteger());
}

TEST(ValueComparison, EqualityAndOrder)
{
    struct Case {
        Variant A, B;
        bool CaseInsensitive;
        bool Equal;
        // The expected sign of A compared with B; not used when A is an array.
        int Order;
    };
    // Types decide the comparison: the numbers 2 and 10 give -1, but the strings "2" and "10"
    // compare as text and give 1. Null and an unassigned Variant are different values.
    const Case cases[] = {
        {1, 1.0, false, true, 0},
        {Variant(static_cast<long long>(5)), Currency::FromInt64(5), false, true, 0},
        {"1", 1, false, true, 0},
        {"x", 1, false, false, 1},
        {2, 10, false, false, -1},
        {"2", "10", false, false, 1},
        {"abc", "ABC", false, false, 1},
        {"abc", "ABC", true, true, 0},
        {"\xE0\xE1", "\xC0\xC1", true, true, 0},
        {Null(), Null(), false, true, 0},
        {Null(), Variant(), false, false, 1},
        {Null(), 0, false, false, -1},
        {"", Null(), false, false, 1},
        {true, -1, false, true, 0},
        {VarArrayOf({1, "a"}), VarArrayOf({1.0, "a"}), false, true, 0},
        {VarArrayOf({1, "a"}), VarArrayOf({1, "b"}), false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(c.Equal, DBVarEquals(c.A, c.B, c.CaseInsensitive));
        // Equality must hold in both directions, and swapping the operands must negate the order.
        EXPECT_EQ(c.Equal, DBVarEquals(c.B, c.A, c.CaseInsensitive));
        if (!c.A.IsArray()) {
            EXPECT_EQ(c.Order, DBVarCompare(c.A, c.B, c.CaseInsensitive));
            EXPECT_EQ(-c.Order, DBVarCompare(c.B, c.A, c.CaseInsensitive));
        }
    }
}

TEST(FieldDefinitions, AddFindAndCreateFields)
{
    TObjectPtr<TMemoryDataSet> ds(new TMemoryDataSet(nullptr));
    ds->SetName("mem");
    TFieldDefs* defs = ds->FieldDefs();
    defs->Add("ID", ftInteger, 0, true);
    TFieldDef* memo = defs->Add("NOTE", ftFmtMemo);
    // ftCursor has no field class, so three definitions lead to two fields.
    defs->Add("ODD", ftCursor);
    // Field numbers start at 1 and follow the order of definition.
    EXPECT_EQ(2, memo->FieldNo());
    EXPECT_EQ(memo, defs->Find("note"));
    EXPECT_EQ("mem: Duplicate field definition 'id'", MessageOf<EDatabaseError>([&] { defs->Add("id", ftString); }));
    EXPECT_EQ("mem: Field definition 'X' not found", MessageOf<EDatabaseError>([&] { defs->Find("X"); }));
    ds->Open();
    EXPECT_EQ(2, ds->FieldCount()) << "a type without a field class gets no field";
    EXPECT_TRUE(ds->FieldByName("ID")->Required());
    EXPECT_EQ(ftFmtMemo, ds->FieldByName("NOTE")->DataType());
    // Opening skips this definition silently, whereas creating its field directly raises the
    // error.
    EXPECT_EQ("Unknown field type: Cursor", MessageOf<EDatabaseError>([&] { defs->Items(2)->CreateField(nullptr); }));
}

}  // namespace

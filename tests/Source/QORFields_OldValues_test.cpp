// Old and current values of the library's fields while a record of an open dataset is being
// edited (nothing is posted): the values read through the old-value state are the record as the
// cache holds it, the current ones the edit, and the dataset's state comes back after each read.
#include "QORFields.h"

#include <string>

#include "QORDataSetFixture.h"
#include "StdFuncs.h"

namespace {

const char* const Schema = R"(
CREATE TABLE OV (ID INTEGER NOT NULL, BIG BIGINT, AMOUNT NUMERIC(18,2), NAME VARCHAR(10));
INSERT INTO OV VALUES (1, 5000000000, 12.34, 'old');
)";

class FieldOldValuesTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("fieldold", Schema); }

    void SetUp() override
    {
        DataSetFixture::SetUp();
        DataSet.reset(NewDataSet("select ID, BIG, AMOUNT, NAME from OV"));
        DataSet->SetPrepareOptions({psUseLargeIntField});
        // Editing needs a modify statement; nothing is posted.
        DataSet->UpdateSQL()->SetText("update OV set NAME = :NAME where ID = :OLD_ID");
        DataSet->Open();
        DataSet->Edit();
    }
    void TearDown() override
    {
        DataSet->Cancel();
        DataSetFixture::TearDown();
    }
    TField* F(const char* Name) { return DataSet->FieldByName(Name); }
};

TEST_F(FieldOldValuesTest, ReadFieldValueReadsOldAndCurrentValues)
{
    F("ID")->SetAsInteger(9);
    int32_t value = 0;
    EXPECT_TRUE(ReadFieldValue(F("ID"), false, &value));
    EXPECT_EQ(9, value);
    EXPECT_TRUE(ReadFieldValue(F("ID"), true, &value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(dsEdit, DataSet->State());
    EXPECT_EQ("old", F("NAME")->OldValue().AsString());
}

TEST_F(FieldOldValuesTest, LargeIntAndBcdOldValues)
{
    F("BIG")->SetAsLargeInt(7);
    EXPECT_EQ(5000000000, LargeIntOldValue(F("BIG")));
    EXPECT_EQ(7, F("BIG")->AsLargeInt());

    auto* amount = dynamic_cast<TQORBCDField*>(F("AMOUNT"));
    ASSERT_NE(nullptr, amount);
    amount->SetAsString("1.5");
    bool isNull = true;
    EXPECT_EQ(1234, amount->OldInt64(isNull));
    EXPECT_FALSE(isNull);
    EXPECT_EQ(150, amount->GetInt64(isNull));
    EXPECT_EQ(1234, amount->ValueForSQL(true).AsInt64());
    EXPECT_EQ(150, amount->ValueForSQL(false).AsInt64());
    Variant v;
    BcdFieldValueToVariant(amount, true, true, v);
    EXPECT_EQ("12.34", v.AsString());
    amount->Clear();
    EXPECT_TRUE(amount->ValueForSQL(false).IsNull());
    EXPECT_EQ(dsEdit, DataSet->State());
}

TEST_F(FieldOldValuesTest, TextReadWhileValidatingIsTheValueBeingSet)
{
    std::string seen;
    F("NAME")->OnValidate = [&](TField* Sender) { seen = Sender->AsString(); };
    F("NAME")->SetAsString("new");
    EXPECT_EQ("new", seen);
    EXPECT_EQ("new", F("NAME")->AsString());
    EXPECT_EQ("old", F("NAME")->OldValue().AsString());
}

}  // namespace

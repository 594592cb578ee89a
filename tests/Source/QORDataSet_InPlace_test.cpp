// The fields' reads straight from the active record and the short step forward, against the
// private test server: each must answer exactly what the general way answers, in every state and
// after every change of the record, and a step with a watcher must still tell it.
#include "QORDataSet.h"

#include <cstdio>
#include <string>
#include <vector>

#include "DataSource.h"
#include "QORDataSetFixture.h"
#include "CodePage.h"
#include "QORFields.h"
#include "SysUtils.h"
#include "Variants.h"

namespace {

const char* const Schema = R"(
CREATE TABLE V (ID INTEGER NOT NULL, S SMALLINT, B BIGINT, N NUMERIC(15,2), D DATE, TM TIME, TS TIMESTAMP,
  NAME VARCHAR(20), C CHAR(5), F DOUBLE PRECISION, N4 NUMERIC(18,4));
INSERT INTO V VALUES (1, -7, 9000000000, 12.34, '2024-02-29', '13:14:15.678', '2024-02-29 13:14:15.678', 'first  ', 'ab', 1.5,
  123.4567);
INSERT INTO V (ID) VALUES (2);
INSERT INTO V VALUES (3, 32767, -1, -0.05, '1899-12-30', '00:00:00', '0001-01-01 00:00:00', '', 'abcde', -2.25, -0.0001);
CREATE TABLE E (ID INTEGER NOT NULL, N NUMERIC(18,2));
INSERT INTO E VALUES (1, 922337203685477.58);
INSERT INTO E VALUES (2, 922337203685477.59);
INSERT INTO E VALUES (3, -922337203685477.58);
INSERT INTO E VALUES (4, -922337203685477.59);
)";

const char* const Columns[] = {"ID", "S", "B", "N", "D", "TM", "TS", "NAME", "C", "F", "N4"};

// Texts of a UTF-8 column (table U, ID 1, 2, ... in this order): lengths around the eight-byte
// words a text is checked in for letters beyond ASCII, with a letter at the start, across a word's
// end, in the last word and in the bytes after the last whole word.
const std::u16string UnicodeTexts[] = {
    u"Ж", u"abcdefЖ", u"abcdefgЖ", u"abcdefghЖ", u"abcdefghijklmnoЖ", u"abcdefghijklmnopЖ", u"Жabcdefghijklmnop",
    u"", u"abcdefg", u"abcdefgh", u"abcdefghi", u"abcdefghijklmnopq",
};

// Texts holding a zero byte (table Z, ID 1, 2, ... in this order): the text before the zero and
// the text after it. The zero lies in the first, the overlapping last or a middle block of the
// ones a text is checked in (sixteen bytes, eight, or single bytes for the shortest), with a
// letter beyond ASCII before it or only after it.
const struct {
    std::u16string Before;
    std::u16string After;
} ZeroByteTexts[] = {
    {u"abc", u"defghijklmnopqrstuvwxyz"}, {u"abcdefghijklmnopqrs", u"\u0416z"}, {u"\u0416bcdefghijklmnopqr", u"xyz"},
    {u"abcdefghijklmnopqrstuvwxyz012", u"\u0416"}, {u"abcdefghijklmnop", u""}, {u"abcdefgh", u"\u0416"},
    {u"\u0416bc", u"defgh"}, {u"ab", u"\u0416"}, {u"", u"abcdefghijklmnopq"}, {u"ab\u0416c", u"defghijklmnopqrst"},
    {u"abcde\u0416", u"fgh"},
};

std::string UnicodeSchema()
{
    std::string schema = "CREATE TABLE U (ID INTEGER NOT NULL, TXT VARCHAR(20) CHARACTER SET UTF8);\n";
    int id = 0;
    for (const std::u16string& text : UnicodeTexts)
        schema += "INSERT INTO U VALUES (" + std::to_string(++id) + ", _UTF8 '" + WideToUtf8(text) + "');\n";
    schema += "CREATE TABLE Z (ID INTEGER NOT NULL, TXT VARCHAR(40) CHARACTER SET UTF8);\n";
    id = 0;
    for (const auto& text : ZeroByteTexts)
        schema += "INSERT INTO Z VALUES (" + std::to_string(++id) + ", _UTF8 '" + WideToUtf8(text.Before) +
                  "' || ASCII_CHAR(0) || _UTF8 '" + WideToUtf8(text.After) + "');\n";
    return schema;
}

std::string Exact(double Value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", Value);
    return text;
}

// The field's value through the reader of its type (the one a walk over the rows calls).
std::string TypedValue(TField* Field)
{
    switch (Field->DataType()) {
    case ftSmallint:
    case ftInteger:
        return std::to_string(Field->AsInteger());
    case ftLargeint:
        return std::to_string(Field->AsLargeInt());
    case ftBCD:
        return std::to_string(Field->AsCurrency().Scaled);
    case ftDate:
    case ftTime:
    case ftDateTime:
        return Exact(Field->AsDateTime());
    case ftFloat:
        return Exact(Field->AsFloat());
    default:
        return Field->AsString();
    }
}

class DataSetInPlaceTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsinplace", Schema + UnicodeSchema()); }

    void SetUp() override
    {
        DataSetFixture::SetUp();
        DataSet.reset(NewDataSet("select * from V order by ID"));
        DataSet->UpdateSQL()->SetText("update V set NAME = :NAME where ID = :OLD_ID");
        DataSet->InsertSQL()->SetText("insert into V (ID) values (:ID)");
        DataSet->RefreshSQL()->SetText("select * from V where ID = :ID");
    }

    TField* F(const char* Name) { return DataSet->FieldByName(Name); }

    // A calculated integer field beside fields made for every column; the dataset is closed.
    TField* AddCalculatedField(const char* Name)
    {
        DataSet->Close();
        return AddCalculated<TIntegerField>(Name);
    }

    // Every column's value and text, as the fields answer them now.
    std::vector<std::string> Row()
    {
        std::vector<std::string> row;
        for (const char* name : Columns) {
            TField* field = F(name);
            row.push_back(std::string(name) + "=" + (field->IsNull() ? "<null>" : field->AsString()) + "|" +
                          VarToStr(field->Value()) + "|" + field->DisplayText() + "|" + TypedValue(field));
        }
        return row;
    }

    // The same, read by record index: the general way through GetFieldData.
    std::vector<std::string> RowByIndex()
    {
        DataSet->BeginRecordIndexMode(DataSet->CurrentIndex());
        std::vector<std::string> row = Row();
        DataSet->EndRecordIndexMode();
        return row;
    }

    void ExecuteOnServer(const std::string& SQL)
    {
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(Transaction.get());
        query->SQL()->SetText(SQL);
        query->ExecQuery();
    }
};

TEST_F(DataSetInPlaceTest, EveryColumnReadsAsTheGeneralWayReadsIt)
{
    DataSet->Open();
    int rows = 0;
    for (; !DataSet->Eof(); DataSet->Next(), ++rows) {
        SCOPED_TRACE(rows);
        EXPECT_EQ(RowByIndex(), Row());
    }
    EXPECT_EQ(3, rows);
    DataSet->First();
    EXPECT_EQ(1, F("ID")->AsInteger());
    EXPECT_EQ(-7, F("S")->AsInteger());
    EXPECT_EQ(9000000000LL, F("B")->AsLargeInt());
    EXPECT_EQ(123400, F("N")->AsCurrency().Scaled);
    EXPECT_EQ(1234567, F("N4")->AsCurrency().Scaled);
    EXPECT_EQ("first", F("NAME")->AsString());
    EXPECT_EQ("ab", F("C")->AsString());
    EXPECT_EQ("2024-02-29 13:14:15.678", FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", F("TS")->AsDateTime()));
    EXPECT_EQ("13:14:15.678", FormatDateTime("hh:nn:ss.zzz", F("TM")->AsDateTime()));
    EXPECT_EQ("2024-02-29", FormatDateTime("yyyy-mm-dd", F("D")->AsDateTime()));
}

TEST_F(DataSetInPlaceTest, TextBeyondAsciiReadsAsTheGeneralWayReadsIt)
{
    // The connection's 8-bit character set: the letters come as single bytes above 0x7F.
    DataSet.reset(NewDataSet("select * from U order by ID"));
    DataSet->Open();
    for (const std::u16string& text : UnicodeTexts) {
        SCOPED_TRACE(WideToUtf8(text));
        ASSERT_FALSE(DataSet->Eof());
        const std::string inPlace = F("TXT")->AsString();
        EXPECT_EQ(WideToAnsi(text), inPlace);
        DataSet->BeginRecordIndexMode(DataSet->CurrentIndex());
        EXPECT_EQ(inPlace, F("TXT")->AsString());
        DataSet->EndRecordIndexMode();
        DataSet->Next();
    }
    EXPECT_TRUE(DataSet->Eof());
}

TEST_F(DataSetInPlaceTest, TextsWithAZeroByteEndThereAsTheGeneralWayEndsThem)
{
    DataSet.reset(NewDataSet("select TXT from Z order by ID"));
    DataSet->Open();
    for (const auto& text : ZeroByteTexts) {
        SCOPED_TRACE(WideToUtf8(text.Before));
        ASSERT_FALSE(DataSet->Eof());
        const std::string inPlace = F("TXT")->AsString();
        EXPECT_EQ(WideToAnsi(text.Before), inPlace);
        DataSet->BeginRecordIndexMode(DataSet->CurrentIndex());
        EXPECT_EQ(inPlace, F("TXT")->AsString());
        DataSet->EndRecordIndexMode();
        DataSet->Next();
    }
    EXPECT_TRUE(DataSet->Eof());
}

TEST_F(DataSetInPlaceTest, CurrencyOfTwoPlacesOverflowsAsTheGeneralWayLetsIt)
{
    // Four places leave room for 922337203685477.58 on either side; one cent more overflows.
    DataSet.reset(NewDataSet("select N from E order by ID"));
    DataSet->Open();
    const struct {
        int64_t Scaled;
        bool Fits;
    } cases[] = {{9223372036854775800LL, true}, {0, false}, {-9223372036854775800LL, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scaled);
        ASSERT_FALSE(DataSet->Eof());
        for (const bool byIndex : {false, true}) {
            if (byIndex)
                DataSet->BeginRecordIndexMode(DataSet->CurrentIndex());
            if (c.Fits)
                EXPECT_EQ(c.Scaled, F("N")->AsCurrency().Scaled) << byIndex;
            else
                EXPECT_THROW(F("N")->AsCurrency(), EOverflow) << byIndex;
            if (byIndex)
                DataSet->EndRecordIndexMode();
        }
        DataSet->Next();
    }
}

TEST_F(DataSetInPlaceTest, NullValuesReadAsNullThroughEveryReader)
{
    DataSet->Open();
    DataSet->Next();
    ASSERT_EQ(2, F("ID")->AsInteger());
    for (const char* name : Columns) {
        if (std::string(name) == "ID")
            continue;
        SCOPED_TRACE(name);
        TField* field = F(name);
        EXPECT_TRUE(field->IsNull());
        EXPECT_TRUE(VarIsNull(field->Value()));
        EXPECT_EQ("", field->AsString());
    }
    EXPECT_EQ(0, F("S")->AsInteger());
    EXPECT_EQ(0, F("B")->AsLargeInt());
    EXPECT_EQ(0, F("N")->AsCurrency().Scaled);
    EXPECT_EQ(0.0, F("TS")->AsDateTime());
    EXPECT_EQ(0.0, F("D")->AsDateTime());
}

TEST_F(DataSetInPlaceTest, EditCancelAndInsertReadTheRecordOfTheirState)
{
    DataSet->Open();
    const std::vector<std::string> first = Row();
    DataSet->Edit();
    F("NAME")->SetAsString("changed");
    F("S")->SetAsInteger(5);
    EXPECT_EQ("changed", F("NAME")->AsString());
    EXPECT_EQ(5, F("S")->AsInteger());
    DataSet->Cancel();
    EXPECT_EQ(dsBrowse, DataSet->State());
    EXPECT_EQ(first, Row());

    DataSet->Insert();
    EXPECT_TRUE(F("ID")->IsNull());
    EXPECT_EQ(0, F("ID")->AsInteger());
    F("ID")->SetAsInteger(99);
    F("TS")->SetAsDateTime(2.5);
    EXPECT_EQ(99, F("ID")->AsInteger());
    EXPECT_EQ(2.5, F("TS")->AsDateTime());
    DataSet->Cancel();
    EXPECT_EQ(first, Row());
}

TEST_F(DataSetInPlaceTest, ARefreshedRowReadsItsNewValues)
{
    DataSet->Open();
    DataSet->Next();
    DataSet->Next();
    ASSERT_EQ(3, F("ID")->AsInteger());
    ExecuteOnServer("update V set S = 12, N = 7.25, NAME = 'renamed', TS = '2000-01-02 03:04:05' where ID = 3");
    DataSet->RefreshCurrentRecord(DataSet->RefreshQuery(), DataSet->ActiveBuffer(), false);
    EXPECT_EQ(12, F("S")->AsInteger());
    EXPECT_EQ(72500, F("N")->AsCurrency().Scaled);
    EXPECT_EQ("renamed", F("NAME")->AsString());
    EXPECT_EQ("2000-01-02 03:04:05", FormatDateTime("yyyy-mm-dd hh:nn:ss", F("TS")->AsDateTime()));
    EXPECT_EQ(RowByIndex(), Row());
    // Fetched again from the start, the rows read as the server holds them now.
    DataSet->Close();
    DataSet->Open();
    DataSet->Last();
    EXPECT_EQ("renamed", F("NAME")->AsString());
}

TEST_F(DataSetInPlaceTest, CalculatedFieldsAndValidationReadTheirOwnValues)
{
    TField* twice = AddCalculatedField("TWICE");
    DataSet->OnCalcFields = [&](TDataSet*) { twice->SetAsInteger(F("ID")->AsInteger() * 2); };
    DataSet->Open();
    std::vector<int> doubled;
    for (; !DataSet->Eof(); DataSet->Next())
        doubled.push_back(twice->AsInteger());
    EXPECT_EQ((std::vector<int>{2, 4, 6}), doubled);

    // While a value is validated the field answers the value being written.
    DataSet->First();
    int seen = 0;
    F("S")->OnValidate = [&](TField* Sender) { seen = Sender->AsInteger(); };
    DataSet->Edit();
    F("S")->SetAsInteger(44);
    EXPECT_EQ(44, seen);
    DataSet->Cancel();
    EXPECT_EQ(-7, F("S")->AsInteger());
}

// Counts what a grid of one row would be told.
class TCountingLink : public TDataLink {
public:
    int Changes = 0;

protected:
    void RecordChanged(TField*) override { ++Changes; }
};

TEST_F(DataSetInPlaceTest, AStepForwardTellsWhoeverWatches)
{
    DataSet->Open();
    int before = 0;
    int after = 0;
    DataSet->BeforeScroll = [&](TDataSet*) { ++before; };
    DataSet->AfterScroll = [&](TDataSet*) { ++after; };
    DataSet->Next();
    EXPECT_EQ(1, before);
    EXPECT_EQ(1, after);
    DataSet->BeforeScroll = nullptr;
    DataSet->AfterScroll = nullptr;

    // A handler set while the step reads its record is called at the step's end.
    AddCalculatedField("CALC");
    DataSet->Open();
    after = 0;
    DataSet->OnCalcFields = [&](TDataSet*) {
        if (!DataSet->AfterScroll)
            DataSet->AfterScroll = [&](TDataSet*) { ++after; };
    };
    DataSet->Next();
    EXPECT_EQ(1, after);
    DataSet->OnCalcFields = nullptr;
    DataSet->AfterScroll = nullptr;

    // A link sees every step; disabled controls hear nothing until they are enabled again.
    auto* source = new TDataSource(DataSet.get());
    source->SetDataSet(DataSet.get());
    TCountingLink link;
    link.SetDataSource(source);
    DataSet->First();
    link.Changes = 0;
    DataSet->Next();
    EXPECT_EQ(1, link.Changes);
    int disabledReports = 0;
    DataSet->OnDisableControls = [&](TObject*) { ++disabledReports; };
    DataSet->DisableControls();
    DataSet->Next();
    EXPECT_EQ(1, link.Changes);
    EXPECT_EQ(1, disabledReports);
    DataSet->EnableControls();
    EXPECT_EQ(2, link.Changes);
    link.SetDataSource(nullptr);
}

TEST_F(DataSetInPlaceTest, AQuietWalkKeepsPositionAndEnds)
{
    DataSet->Open();
    std::vector<int> numbers;
    for (; !DataSet->Eof(); DataSet->Next()) {
        EXPECT_FALSE(DataSet->Bof() && numbers.size() > 0);
        numbers.push_back(DataSet->RecNo());
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), numbers);
    EXPECT_TRUE(DataSet->Eof());
    EXPECT_EQ(3, F("ID")->AsInteger());
    EXPECT_EQ(0, DataSet->MoveBy(1));
    EXPECT_EQ(dsBrowse, DataSet->State());
    DataSet->Prior();
    EXPECT_FALSE(DataSet->Eof());
    EXPECT_EQ(2, F("ID")->AsInteger());
}

}  // namespace

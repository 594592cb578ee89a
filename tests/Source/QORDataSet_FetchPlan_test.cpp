// How a fetched row is stored in the records cache, column by column as the layout planned it,
// against the private test server: a walk forward (each row read into the platform's buffer as it
// is stored) and a walk back (each row read again from the cache) must both show every column of
// every type as the server holds it, nulls and texts of every length included, and a reopen with
// another select must store that select's columns.
#include "QORDataSet.h"

#include <cstdio>
#include <string>
#include <vector>

#include "CodePage.h"
#include "QORDataSetFixture.h"
#include "SysUtils.h"

namespace {

// Compares what the dataset's fields show after a row went through the records cache with fixed
// texts, and takes the server's own cast as the reference for refreshed values. Rows 1 to 4 of W
// hold ordinary values, nulls, zeros with empty texts, and extremes. RowText turns the current
// record into one line, and the two walks collect those lines in the select's order. The refresh
// tests use the same table and compare single values through FieldText. The tests only read from
// the server, so a row changed here needs the same change in ExpectedRows.
const char* const Schema = R"(
CREATE TABLE W (ID INTEGER NOT NULL, SI SMALLINT, BI BIGINT, N152 NUMERIC(15,2), N186 NUMERIC(18,6),
  D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, V8 VARCHAR(8), V40 VARCHAR(40), C4 CHAR(4), C30 CHAR(30),
  BL BLOB SUB_TYPE TEXT, B BOOLEAN);
INSERT INTO W VALUES (1, -7, 9000000000000000001, -1234567890123.45, 123.456789, 2.25, '2024-02-29',
  '13:14:15.678', '2024-02-29 23:59:59.999', 'abcdefgh', 'Customer number 1', 'ab', 'a longer char value', 'text', TRUE);
INSERT INTO W (ID) VALUES (2);
INSERT INTO W VALUES (3, 0, 0, 0, 0, 0, '0001-01-01', '00:00:00', '0001-01-01 00:00:00', '', '', '', '', '', FALSE);
INSERT INTO W VALUES (4, 32767, -1, 0.01, -0.000001, -1.5, '9999-12-31', '23:59:59.999', '9999-12-31 23:59:59.999',
  'x', '1234567890123456789012345678901234567890', 'abcd', '123456789012345678901234567890', NULL, NULL);
CREATE TABLE X (ID INTEGER NOT NULL, T VARCHAR(20) CHARACTER SET UTF8);
INSERT INTO X VALUES (1, _UTF8 'abcdefghЖ');
INSERT INTO X VALUES (2, _UTF8 'Жabcdefgh');
INSERT INTO X VALUES (3, 'abcdefghijklmnop');
INSERT INTO X VALUES (4, _UTF8 'Ж');
)";

// Every column as its field reads it, through the getter a program would use.
std::string RowText(TDataSet& DataSet)
{
    // The line follows the table's column order with a blank after each column, so ExpectedRows
    // must keep both, the last blank included.
    std::string text;
    const auto add = [&](const char* Name, const std::string& Value) {
        TField* field = DataSet.FieldByName(Name);
        // Value is computed by the caller before this null check, so each getter also runs on null
        // columns and must return without raising; its result is then dropped for "<null>".
        text += std::string(Name) + "=" + (field->IsNull() ? "<null>" : Value) + " ";
    };
    const auto field = [&](const char* Name) { return DataSet.FieldByName(Name); };
    const auto fixed = [](double Value, int Places) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", Places, Value);
        return std::string(buffer);
    };
    // In these patterns nn stands for minutes, because mm is the month.
    const char* const stamp = "yyyy-mm-dd hh:nn:ss.zzz";
    add("ID", std::to_string(field("ID")->AsInteger()));
    add("SI", std::to_string(field("SI")->AsInteger()));
    add("BI", std::to_string(field("BI")->AsLargeInt()));
    // Currency is compared as its integer scaled to four places, free of any formatting: 0.01
    // gives 100, and -1234567890123.45 gives -12345678901234500.
    add("N152", std::to_string(field("N152")->AsCurrency().Scaled));
    // Read as a floating point number because the column's six places exceed the four of currency:
    // 123.456789 must keep its last two digits.
    add("N186", fixed(field("N186")->AsFloat(), 6));
    add("D", fixed(field("D")->AsFloat(), 3));
    add("DT", FormatDateTime("yyyy-mm-dd", field("DT")->AsDateTime()));
    add("TM", FormatDateTime("hh:nn:ss.zzz", field("TM")->AsDateTime()));
    add("TS", FormatDateTime(stamp, field("TS")->AsDateTime()));
    // The brackets make the ends of a text visible, so leftover padding or characters show up as a
    // difference.
    for (const char* name : {"V8", "V40", "C4", "C30", "BL"})
        add(name, "[" + field(name)->AsString() + "]");
    add("B", field("B")->AsBoolean() ? "true" : "false");
    return text;
}

// C4 is CHAR(4), yet 'ab' is expected without its two padding blanks. Row 2 sets ID alone, so its
// other columns must be null, while the zeros and empty texts of row 3 must not be.
const std::vector<std::string> ExpectedRows = {
    "ID=1 SI=-7 BI=9000000000000000001 N152=-12345678901234500 N186=123.456789 D=2.250 DT=2024-02-29 "
    "TM=13:14:15.678 TS=2024-02-29 23:59:59.999 V8=[abcdefgh] V40=[Customer number 1] C4=[ab] "
    "C30=[a longer char value] BL=[text] B=true ",
    "ID=2 SI=<null> BI=<null> N152=<null> N186=<null> D=<null> DT=<null> TM=<null> TS=<null> V8=<null> "
    "V40=<null> C4=<null> C30=<null> BL=<null> B=<null> ",
    "ID=3 SI=0 BI=0 N152=0 N186=0.000000 D=0.000 DT=0001-01-01 TM=00:00:00.000 TS=0001-01-01 00:00:00.000 "
    "V8=[] V40=[] C4=[] C30=[] BL=[] B=false ",
    "ID=4 SI=32767 BI=-1 N152=100 N186=-0.000001 D=-1.500 DT=9999-12-31 TM=23:59:59.999 "
    "TS=9999-12-31 23:59:59.999 V8=[x] V40=[1234567890123456789012345678901234567890] C4=[abcd] "
    "C30=[123456789012345678901234567890] BL=<null> B=<null> ",
};

// The server is made once for the suite. A fixture derived from this one inherits SetUpTestSuite,
// so its own suite calls CreateServer again with the same name and schema.
class DataSetFetchPlanTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsfetchplan", Schema); }

    std::vector<std::string> WalkForward()
    {
        std::vector<std::string> rows;
        // First returns to the start, so the walk covers the whole result wherever the dataset
        // stood before.
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            rows.push_back(RowText(*DataSet));
        return rows;
    }
    std::vector<std::string> WalkBack()
    {
        std::vector<std::string> rows;
        // Each row goes in front of the ones read before it, so the list comes out in the select's
        // order and can be compared with the same expected rows as the forward walk. The loop ends
        // when Prior finds no earlier row and Bof turns true.
        for (DataSet->Last(); !DataSet->Bof(); DataSet->Prior())
            rows.insert(rows.begin(), RowText(*DataSet));
        return rows;
    }
};

TEST_F(DataSetFetchPlanTest, EveryColumnTypeReadsAsStoredWhenFetchedAndWhenReadAgain)
{
    DataSet->SelectSQL()->SetText("select * from W order by ID");
    DataSet->Open();
    // The forward walk has to come first: it reads the rows as they are fetched, and the walk back
    // then finds them already stored.
    EXPECT_EQ(ExpectedRows, WalkForward());
    EXPECT_EQ(ExpectedRows, WalkBack());
}

TEST_F(DataSetFetchPlanTest, ARowFetchedAfterALongerTextKeepsOnlyItsOwnCharacters)
{
    // Row 4's texts fill their columns; rows 1 and 3 after it are shorter or empty.
    DataSet->SelectSQL()->SetText("select * from W order by ID desc");
    DataSet->Open();
    // The same rows from 4 down to 1, as the select delivers them. The empty V40 of row 3 follows
    // the forty characters of row 4, so anything left from the longer text would show between its
    // brackets.
    const std::vector<std::string> expected(ExpectedRows.rbegin(), ExpectedRows.rend());
    EXPECT_EQ(expected, WalkForward());
    EXPECT_EQ(expected, WalkBack());
}

TEST_F(DataSetFetchPlanTest, AReopenWithAnotherSelectStoresThatSelectsColumns)
{
    DataSet->SelectSQL()->SetText("select ID, V40, TS from W order by ID");
    DataSet->Open();
    // Going to the end takes all four rows through this select's columns before the dataset is
    // closed, and leaves row 4 as the current one.
    DataSet->Last();
    EXPECT_EQ("1234567890123456789012345678901234567890", DataSet->FieldByName("V40")->AsString());
    DataSet->Close();

    // Other types at the same column positions, and the texts first.
    DataSet->SelectSQL()->SetText("select C30, V8, N152, ID, DT from W order by ID");
    DataSet->Open();
    std::vector<std::string> rows;
    for (; !DataSet->Eof(); DataSet->Next()) {
        std::string row;
        for (const char* name : {"C30", "V8", "N152", "ID"}) {
            TField* field = DataSet->FieldByName(name);
            row += field->IsNull() ? "<null>," : field->AsString() + ",";
        }
        // DT gets a fixed pattern and no comma after it. Row 3 thus gives ",,0,3,0001-01-01",
        // where the two leading commas end two empty texts.
        TField* date = DataSet->FieldByName("DT");
        row += date->IsNull() ? "<null>" : FormatDateTime("yyyy-mm-dd", date->AsDateTime());
        rows.push_back(row);
    }
    const std::vector<std::string> expected = {
        "a longer char value,abcdefgh,-1234567890123.45,1,2024-02-29",
        "<null>,<null>,<null>,2,<null>",
        ",,0,3,0001-01-01",
        "123456789012345678901234567890,x,0.01,4,9999-12-31",
    };
    EXPECT_EQ(expected, rows);
}

// The text a field shows, date-times to the millisecond.
std::string FieldText(TField& Field)
{
    // Null is answered before the type is looked at; the brackets below keep an empty text, "[]",
    // apart from it.
    if (Field.IsNull())
        return "<null>";
    switch (Field.DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
        // Dates and times are shown with both parts as well, so a part the conversion has to drop,
        // such as the time of TS refreshed into a DATE column, would show as a difference.
        return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Field.AsDateTime());
    default:
        return "[" + Field.AsString() + "]";
    }
}

// A refresh statement whose column has another type, scale or length than the select's column of
// its name: the refreshed record must read as the select itself reads the refresh's value.
struct RefreshCase {
    const char* SelectType;  // the select column's type
    const char* Refreshed;   // the refresh statement's column (of row 1 of W)
};

// The two methods are public because the tests, which are derived classes, take their addresses
// through this class's name, and C++ does not allow that for protected members.
class DataSetRefreshFormTest : public DataSetFetchPlanTest {
public:
    // Row 1 with column V null, then refreshed through Refreshed as V; V's text afterwards.
    std::string RefreshedText(const std::string& SelectType, const std::string& Refreshed)
    {
        // Called once for each case on the same DataSet, so the result of the case before is
        // closed before the statements are replaced.
        DataSet->Close();
        // The typed null fixes V's type and length while holding no value, so whatever V shows
        // later came from the refresh.
        DataSet->SelectSQL()->SetText("select ID, cast(null as " + SelectType + ") as V from W order by ID");
        DataSet->RefreshSQL()->SetText("select ID, " + Refreshed + " as V from W where ID = :ID");
        DataSet->Open();
        // After Open the dataset stands on row 1, the lowest ID, and it is that record's buffer
        // that is refreshed. A conversion that fails leaves this method as an exception.
        DataSet->RefreshCurrentRecord(DataSet->RefreshQuery(), DataSet->ActiveRecordBuffer(), false);
        return FieldText(*DataSet->FieldByName("V"));
    }
    // V as a select of the value in the select column's type reads it.
    std::string SelectedText(const std::string& SelectType, const std::string& Refreshed)
    {
        // The cast runs on the server, so its rounding is the standard to match. A dataset of its
        // own keeps the current record of DataSet out of it.
        TObjectPtr<TpQORDataSet> dataSet(
            NewDataSet("select cast(" + Refreshed + " as " + SelectType + ") as V from W where ID = 1"));
        dataSet->Open();
        return FieldText(*dataSet->FieldByName("V"));
    }
};

TEST_F(DataSetRefreshFormTest, ARefreshedColumnOfAnotherFormReadsAsTheSelectReadsItsValue)
{
    // Besides plain type changes, the cases move the decimal point both ways. N152 into
    // numeric(18,6) turns -1234567890123.45 into the integer -1234567890123450000, which still
    // fits 64 bits; 123.456 into two places has to give up a digit; and -0.125 into two places is
    // a tie below zero. ' 12.5 ' has blanks on both sides of the number.
    const RefreshCase cases[] = {
        {"timestamp", "cast(TS as date)"},
        {"date", "TS"},
        {"time", "TS"},
        {"bigint", "SI"},
        {"bigint", "ID"},
        {"integer", "SI"},
        {"smallint", "ID"},
        {"numeric(18,2)", "ID"},
        {"numeric(18,2)", "cast(N152 as numeric(18,4))"},
        {"numeric(18,4)", "N152"},
        {"numeric(18,6)", "N152"},
        {"numeric(9,2)", "cast(123.456 as numeric(9,3))"},
        {"numeric(18,2)", "cast(-0.125 as numeric(18,3))"},
        {"numeric(18,2)", "D"},
        {"integer", "D"},
        {"double precision", "ID"},
        {"double precision", "N186"},
        {"float", "D"},
        {"varchar(40)", "C4"},
        {"varchar(40)", "V8"},
        {"char(10)", "V8"},
        {"char(40)", "V40"},
        {"char(30)", "C4"},
        {"varchar(20)", "ID"},
        {"varchar(20)", "BI"},
        {"integer", "cast('42' as varchar(10))"},
        {"numeric(18,2)", "cast(' 12.5 ' as char(8))"},
        {"timestamp", "DT"},
    };
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(std::string(c.SelectType) + " <- " + c.Refreshed);
        // Read is a pointer to one of the two reading methods, so both sides of the comparison go
        // through the same handling of exceptions.
        const auto textOf = [&](std::string (DataSetRefreshFormTest::*Read)(const std::string&, const std::string&)) {
            try {
                return (this->*Read)(c.SelectType, c.Refreshed);
            } catch (const Exception& e) {
                // An exception becomes a text too, so a raise on one side only appears as a
                // difference and the remaining cases still run.
                return "raised " + e.Message();
            }
        };
        // The two calls may run in either order: SelectedText opens its own dataset, and
        // RefreshedText closes DataSet and sets its statements anew.
        EXPECT_EQ(textOf(&DataSetRefreshFormTest::SelectedText), textOf(&DataSetRefreshFormTest::RefreshedText));
    }
}

TEST_F(DataSetRefreshFormTest, AValueWithoutTheSelectColumnsFormRaisesAndLeavesTheRecordAsItWas)
{
    struct ErrorCase {
        const char* SelectType;
        const char* Refreshed;
        const char* Message;
    };
    // The values do not fit the select's column in length, range or kind: V40 holds 17 characters
    // for a VARCHAR(8), and BI's 9000000000000000001 is beyond an INTEGER. In the last case the
    // types can be converted, as '42' is in the test above, but the text is no number, so the
    // message is that of the number parser.
    const ErrorCase cases[] = {
        {"varchar(8)", "V40", "Invalid data conversion."},
        {"char(4)", "C30", "Invalid data conversion."},
        {"smallint", "BI", "Invalid data conversion."},
        {"integer", "BI", "Invalid data conversion."},
        {"bigint", "BL", "Invalid data conversion."},
        {"varchar(20)", "BL", "Invalid data conversion."},
        {"timestamp", "TM", "Invalid data conversion."},
        {"date", "N152", "Invalid data conversion."},
        {"integer", "DT", "Invalid data conversion."},
        {"integer", "B", "Invalid data conversion."},
        {"integer", "V8", "'abcdefgh' is not a valid floating point value"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(std::string(c.SelectType) + " <- " + c.Refreshed);
        // Stays in place if nothing is raised, so a missing exception fails the comparison with a
        // readable text.
        std::string message = "<none>";
        try {
            // Only the exception matters here; the text returned on success is not used.
            RefreshedText(c.SelectType, c.Refreshed);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(c.Message, message);
        // V was selected as null, so anything else would be a partly converted value left in the
        // record.
        EXPECT_EQ("<null>", FieldText(*DataSet->FieldByName("V")));
        // ID stands before V in the refresh statement, so this also checks that the record still
        // reads as row 1 after a failure at the later column.
        EXPECT_EQ(1, DataSet->FieldByName("ID")->AsInteger());
    }
}

TEST_F(DataSetFetchPlanTest, Utf8TextReadsInTheCodePageWhereverItsFirstLetterBeyondASCIIStands)
{
    // A connection of its own, because the character set is chosen with the credentials and must
    // be set before Connect; here the texts arrive as UTF-8.
    TObjectPtr<TQORDatabase> database = NewConnection(Server->ConnectString());
    SetCredentials(*database, "UTF8");
    database->SetSQLDialect(3);
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    database->Connect();
    transaction->StartTransaction();
    // Declared after the database and the transaction, so it is destroyed before both of them.
    TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
    dataSet->SetDatabase(database.get());
    dataSet->SetTransaction(transaction.get());
    dataSet->SelectSQL()->SetText("select T from X order by ID");
    dataSet->Open();
    std::vector<std::string> texts;
    for (; !dataSet->Eof(); dataSet->Next())
        texts.push_back(dataSet->FieldByName("T")->AsString());
    // Ж takes two bytes in UTF-8, so the first text is ten bytes long with its first byte beyond
    // ASCII in ninth place, while the second text starts with one. WideToAnsi gives the code page
    // form the field must return; the pure ASCII text of sixteen letters is the same in both.
    const std::vector<std::string> expected = {WideToAnsi(u"abcdefghЖ"), WideToAnsi(u"Жabcdefgh"), "abcdefghijklmnop",
                                               WideToAnsi(u"Ж")};
    EXPECT_EQ(expected, texts);
}

}  // namespace

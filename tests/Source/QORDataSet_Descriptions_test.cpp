// Columns the buffered dataset must not trust blindly: zero-length text columns that every server
// gives, and descriptions and rows that only a damaged or hostile client library would give
// (shown through a stand-in client library).
#include "QORDataSet.h"

#include <string>
#include <vector>

#include "FakeClientLibrary.h"
#include "TestHelpers.h"
#include "QORDataSetFixture.h"
#include "qor.h"

namespace {

// Puts columns at the edge of what a description allows through a dataset, which must either give
// the plain value or raise EQORClientError naming the column. One group of tests runs selects on a
// real server with an empty schema; the other fills Library->Columns and Library->Rows by hand.
// Those two must be set before ReadAll, which opens a new dataset on them and returns the values
// as one flat list. Refusals are recognised by a part of their message.
class DataSetZeroLengthTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dszerolength", ""); }
};

TEST_F(DataSetZeroLengthTest, ZeroLengthTextColumnsReadAsEmpty)
{
    // A column of size 0 may end the record buffer: nothing of it may be read.
    const std::vector<std::string> selects = {
        "select '' as E from rdb$database",
        "select 1 as N, '' as E from rdb$database",
        "select trim('') as E from rdb$database",
        "select cast(null as char(1)) as X, '' as E from rdb$database",
    };
    for (const std::string& select : selects) {
        SCOPED_TRACE(select);
        TObjectPtr<TpQORDataSet> dataSet(NewDataSet(select));
        dataSet->Open();
        // Leaves the test if no row came, since the checks below need a current record.
        ASSERT_FALSE(dataSet->Eof());
        EXPECT_EQ("", dataSet->FieldByName("E")->AsString());
        // A null also reads as "", so the check above cannot tell the two apart; an empty text
        // must stay not null.
        EXPECT_FALSE(dataSet->FieldByName("E")->IsNull());
    }
}

// ---------------------------------------------------------------------------------------------
// Through a stand-in client library

using TColumn = TFakeClientLibrary::TColumn;
using TCell = TFakeClientLibrary::TCell;

const char* const FakeSelect = "select * from FAKE";

// Copies the eight bytes in the machine's own byte order, the form in which the tests give a
// SQL_INT64 cell.
std::string Int64Bytes(int64_t Value) { return std::string(reinterpret_cast<const char*>(&Value), sizeof Value); }

// A VARCHAR value as the library writes it: the length word, then the text.
std::string Varying(int16_t Length, const std::string& Text)
{
    // Length is written as given and not compared with Text, so a cell can claim more than it
    // carries: Varying(300, "abcde") is seven bytes, two for the 300 and five of text.
    return std::string(reinterpret_cast<const char*>(&Length), sizeof Length) + Text;
}

class FakeClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library is registered first because the connection at the end is made through its
        // name.
        Library = TFakeClientLibrary::Register("fake-descriptions");
        Library->Select = FakeSelect;
        Database.reset(new TQORDatabase(nullptr));
        Database->SetName("DB");
        Transaction.reset(new TQORTransaction(nullptr));
        ConnectThroughLibrary(*Database, *Transaction, Library->LibraryName());
    }

    // Opens a dataset on the library's columns and rows and reads every value of every row.
    std::vector<std::string> ReadAll()
    {
        TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
        dataSet->SetName("DS");
        dataSet->SetDatabase(Database.get());
        dataSet->SetTransaction(Transaction.get());
        dataSet->SelectSQL()->SetText(FakeSelect);
        dataSet->Open();
        std::vector<std::string> values;
        // Values are appended row by row, then field by field: two rows of two columns give four
        // texts, the first two from the first row.
        for (; !dataSet->Eof(); dataSet->Next())
            for (int i = 0; i < dataSet->FieldCount(); ++i) values.push_back(dataSet->Fields()->Fields(i)->AsString());
        return values;
    }

    // Declared first, so released last: members are destroyed in reverse order, the transaction
    // before the database, and both while the fixture still holds the library.
    std::shared_ptr<TFakeClientLibrary> Library;
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
};

TEST_F(FakeClientTest, SoundDescriptionsAndRowsReadAsGiven)
{
    Library->Columns = {{SQL_INT64, 8, 0, 0, true, "BIG", ""}, {SQL_VARYING, 5, 0, 0, true, "V", ""}};
    // The second row has a null, given as a flag without bytes, and a VARCHAR whose length word is
    // 0; both read as an empty text.
    Library->Rows = {{{false, Int64Bytes(-7)}, {false, Varying(3, "abc")}}, {{true, ""}, {false, Varying(0, "")}}};
    EXPECT_EQ((std::vector<std::string>{"-7", "abc", "", ""}), ReadAll());
}

TEST_F(FakeClientTest, DescriptionsNoColumnCanHaveAreRefusedNamingTheColumn)
{
    struct TCase {
        const char* What;
        TColumn Column;
    };
    // Types of fixed size get a length other than their own (BIGINT and TIMESTAMP take 8 bytes,
    // INTEGER 4). For texts, where 0 is a legal length, a negative one is used.
    const std::vector<TCase> cases = {
        {"BIGINT of length 0", {SQL_INT64, 0, 0, 0, true, "BIG", ""}},
        {"INTEGER of length 2", {SQL_LONG, 2, 0, 0, true, "BIG", ""}},
        {"TIMESTAMP of length 4", {SQL_TIMESTAMP, 4, 0, 0, true, "BIG", ""}},
        {"CHAR of negative length", {SQL_TEXT, -5, 0, 0, true, "BIG", ""}},
        {"VARCHAR of negative length", {SQL_VARYING, -1, 0, 0, true, "BIG", ""}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        // A sound column stands in front, so a message naming "BIG" shows that the length was
        // matched to its own column and not simply to the first.
        Library->Columns = {{SQL_LONG, 4, 0, 0, true, "ID", ""}, test.Column};
        Library->Rows = {{{false, std::string(4, '\0')}, {false, std::string(16, 'x')}}};
        const std::string message = MessageOf<EQORClientError>([&] { ReadAll(); });
        EXPECT_NE(std::string::npos, message.find("Column \"BIG\" is described by the client library with a length"))
            << message;
    }
}

TEST_F(FakeClientTest, VarcharLongerThanItsColumnIsRefusedOnRead)
{
    // One past the column's 5, far past it, and negative; the two bytes of -1 would mean 65535 if
    // the length word were taken as unsigned.
    const std::vector<int16_t> lengths = {6, 300, -1};
    for (const int16_t length : lengths) {
        SCOPED_TRACE(length);
        Library->Columns = {{SQL_VARYING, 5, 0, 0, true, "V", ""}};
        Library->Rows = {{{false, Varying(length, "abcde")}}};
        const std::string message = MessageOf<EQORClientError>([&] { ReadAll(); });
        EXPECT_NE(std::string::npos, message.find("Column \"V\" holds a text of")) << message;

        // The statement's own reading of the value.
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(Transaction.get());
        query->SQL()->SetText(FakeSelect);
        // Runs outside MessageOf, so executing must pass without an exception; the refusal belongs
        // to the reading of the value below.
        query->ExecQuery();
        const std::string direct = MessageOf<EQORClientError>([&] { query->FieldByName("V")->GetAsString(); });
        EXPECT_NE(std::string::npos, direct.find("Column \"V\" holds a text of")) << direct;
    }
}

}  // namespace

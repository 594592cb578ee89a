// Statements against the private test server: prepare, execute and fetch with parameters of every
// type, row counts, procedures, COMMIT and ROLLBACK as statements, refused statement kinds, server
// errors, plans, table aliases, the null-comparison rewriting and macros, the options, the logger
// texts and Cyrillic text through a WIN1251 connection.
#include "QORQuery.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "Filer.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "qor.h"

namespace {

// Later counts rest on these rows: Ann and Bob are in department 1, Cid is in 2, and person 4 has
// neither name nor department, so it is the row that IS NULL finds. The procedure bodies hold
// semicolons, so SET TERM makes ^ the terminator around them and then puts the semicolon back.
const char* const Schema = R"(
CREATE TABLE DEPTS (ID INTEGER NOT NULL PRIMARY KEY, TITLE VARCHAR(30));
CREATE TABLE PEOPLE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), DEPT_ID INTEGER);
INSERT INTO DEPTS VALUES (1, 'Sales');
INSERT INTO DEPTS VALUES (2, 'Stock');
INSERT INTO PEOPLE VALUES (1, 'Ann', 1);
INSERT INTO PEOPLE VALUES (2, 'Bob', 1);
INSERT INTO PEOPLE VALUES (3, 'Cid', 2);
INSERT INTO PEOPLE VALUES (4, NULL, NULL);
SET TERM ^;
CREATE PROCEDURE ADD_ONE (X INTEGER) RETURNS (Y INTEGER, Z VARCHAR(10)) AS
BEGIN
  Y = X + 1;
  Z = 'ok';
END^
CREATE PROCEDURE RENAME_PERSON (PID INTEGER, NEW_NAME VARCHAR(30)) AS
BEGIN
  UPDATE PEOPLE SET NAME = :NEW_NAME WHERE ID = :PID;
END^
SET TERM ;^
)";

// "Привет" in code page 1251.
const std::string Cyrillic = "\xCF\xF0\xE8\xE2\xE5\xF2";

// Texts a monitored statement sends to the trace hook, with their data types.
std::vector<std::pair<std::string, int>> TraceTexts;

// Gives each test a filled database, a connected Database and a started Transaction. The
// components have Form as their owner, and the texts that tests compare begin with its name, as in
// "Form.Q1". GoogleTest builds a new fixture object for each test, so the counters and the names
// made from them start afresh.
class QueryTest : public ::testing::Test {
protected:
    // The tables must exist before a statement can be prepared against them, and the logger is
    // attached before the connect. The transaction is started here because ExecQuery on an
    // inactive one raises client error 15, unless the statement has qoStartTransaction.
    void SetUp() override
    {
        Server.reset(new TestDatabase("query"));
        Server->Execute(Schema);
        Server->ExecuteFixture("qorquery_types.sql");
        Form->SetName("Form");
        Database = NewConnection();
        Transaction = NewTransaction(Database, "TR");
        Database->SetSQLLogger(Logger.get());
        Database->Connect();
        Transaction->StartTransaction();
    }

    // Returns the connection configured but not connected, so the caller still has to call
    // Connect. Count gives each one its own name: the connection that SetUp makes is DB1, and the
    // next one a test asks for is DB2.
    TQORDatabase* NewConnection(const std::string& CharSet = "WIN1251")
    {
        auto* database = new TQORDatabase(Form.get());
        database->SetName("DB" + std::to_string(++Count));
        database->SetDBName(Server->ConnectString());
        database->SetSQLDialect(3);
        database->SetSynchronizeTime(false);
        SetCredentials(*database, CharSet);
        return database;
    }

    // Returns the transaction not yet started. Its name is the caller's choice and should differ
    // from those already on the form.
    TQORTransaction* NewTransaction(TQORDatabase* Connection, const std::string& Name)
    {
        auto* transaction = new TQORTransaction(Form.get());
        transaction->SetName(Name);
        transaction->SetDefaultDatabase(Connection);
        // With read_committed and rec_version a running transaction sees what others have
        // committed meanwhile, and reads the last committed version of a row that someone is
        // changing. With nowait a lock conflict raises an error at once instead of leaving the
        // test hanging.
        for (const char* line : {"write", "nowait", "rec_version", "read_committed"})
            transaction->TRParams()->Add(line);
        return transaction;
    }

    // A statement of the form, named Q1, Q2, ..., by default on the test's connection and
    // transaction.
    TQORQuery* NewQuery(const std::string& SQL, TQORDatabase* OnDatabase = nullptr,
                        TQORTransaction* InTransaction = nullptr)
    {
        // The number follows the order of creation within the test, and several tests compare
        // names such as "Form.Q4". A NewQuery added ahead of those shifts the numbers and breaks
        // their expectations.
        auto* query = new TQORQuery(Form.get());
        query->SetName("Q" + std::to_string(++QueryCount));
        // Connection and transaction fall back to the test's own separately, so a caller working
        // on another connection has to pass both.
        query->SetDatabase(OnDatabase ? OnDatabase : Database);
        query->SetTransaction(InTransaction ? InTransaction : Transaction);
        query->SQL()->SetText(SQL);
        return query;
    }

    // The integers of column 0 of every row of an executed select.
    static std::vector<int> Column0(TQORQuery& Query)
    {
        // Starts at the row where the cursor stands and reads on to the end, so the cursor is used
        // up afterwards. ExecQuery has normally fetched the first row already, which is why the
        // value is taken before Next. An empty result gives an empty vector.
        std::vector<int> values;
        while (!Query.Eof()) {
            values.push_back(Query.Fields(0)->GetAsInteger());
            Query.Next();
        }
        return values;
    }

    // One integer from a select run in a transaction of its own on a connection of its own.
    int CountFromOutside(const std::string& SQL)
    {
        // A second connection sees just what has been committed, so the count tells whether a
        // change really left the test's transaction. Uncommitted rows would give 0 here while the
        // test's own connection already finds them.
        TQORDatabase* other = NewConnection();
        other->Connect();
        // NewConnection has just raised Count, so the name is new on the form: the first call in a
        // test makes DB2 and OUTSIDE2.
        TQORTransaction* transaction = NewTransaction(other, "OUTSIDE" + std::to_string(Count));
        transaction->StartTransaction();
        TQORQuery* query = NewQuery(SQL, other, transaction);
        query->ExecQuery();
        // The value is copied out before the query that holds the row is freed.
        const int value = query->Fields(0)->GetAsInteger();
        query->Free();
        transaction->Commit();
        other->Close();
        return value;
    }

    // A database of its own for each test, since tests change the rows.
    std::unique_ptr<TestDatabase> Server;
    TObjectPtr<TRecordingLogger> Logger{new TRecordingLogger()};
    // Declared after Server and Logger and therefore destroyed before them: the connections and
    // statements it owns go while the logger they write to and the database they use still exist.
    // Moving it above those two would turn that order round.
    TObjectPtr<TComponent> Form{new TComponent(nullptr)};
    // Plain pointers to components that Form owns; a test does not delete them.
    TQORDatabase* Database = nullptr;
    TQORTransaction* Transaction = nullptr;
    int Count = 0;
    int QueryCount = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Select, fetch and end of data

TEST_F(QueryTest, SelectShowsTheFirstRowAtOnceAndEndsWithEof)
{
    TQORQuery* query = NewQuery("select ID, NAME from PEOPLE where DEPT_ID = :D order by ID");
    query->ParamByName("D")->SetAsInteger(1);
    // ExecQuery fetches the first row itself, so the fields can be read without a Next.
    query->ExecQuery();
    EXPECT_EQ(SQLSelect, query->SQLType());
    EXPECT_TRUE(query->Open());
    EXPECT_FALSE(query->Eof());
    EXPECT_EQ(1, query->FieldByName("ID")->GetAsInteger());
    EXPECT_EQ("Ann", query->FieldByName("NAME")->GetAsString());
    EXPECT_EQ(query->Current(), query->Next());
    EXPECT_EQ("Bob", query->FieldByName("NAME")->GetAsString());
    // Past the last row Next returns null and sets Eof. The fetch that finds the end is not
    // counted as a row, so RecordCount stays at 2, and a further Next gives null again without an
    // error.
    EXPECT_EQ(nullptr, query->Next());
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(2, query->RecordCount());
    EXPECT_EQ(2, query->GetRowsAffected());
    EXPECT_EQ(nullptr, query->Next());

    // The same statement again, with a value that matches nothing.
    query->ParamByName("D")->SetAsInteger(99);
    // The cursor is at its end but was not closed; ExecQuery can run the statement again as it
    // stands.
    query->ExecQuery();
    // Open speaks of the cursor and Eof of the rows, so an empty result is open and at its end at
    // once.
    EXPECT_TRUE(query->Open());
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(0, query->RecordCount());

    // Close ends the cursor but keeps the prepared statement. Next now raises an error, unlike
    // Next past the last row of an open cursor, which returns null.
    query->Close();
    EXPECT_FALSE(query->Open());
    EXPECT_TRUE(query->Prepared());
    ExpectClientError(29, "Can't fetch next record because Form.Q1 dataset closed.", [&] { query->Next(); });
}

// Records the events in the order they fire. The text given in NewQuery was set before the
// handlers were attached, so the first run shows "before" and "after" with no "changing".
TEST_F(QueryTest, ExecuteEventsAndTheTextOfAnOpenStatement)
{
    TQORQuery* query = NewQuery("select ID from PEOPLE where ID = :ID");
    std::vector<std::string> calls;
    query->BeforeExecute = TNotifyEvent([&](TObject*) { calls.push_back("before"); });
    query->AfterExecute = TNotifyEvent([&](TObject*) { calls.push_back("after"); });
    query->OnSQLChanging = TNotifyEvent([&](TObject*) { calls.push_back("changing"); });
    query->ParamByName("ID")->SetAsInteger(1);
    query->ExecQuery();
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), calls);

    // The text cannot change under an open cursor; after Close the same assignment is accepted,
    // drops the prepared statement and builds the parameter list anew from the names in the text,
    // here ID and ID2.
    ExpectClientError(28, "Can't change sql text because Form.Q1 dataset open.",
                      [&] { query->SQL()->SetText("select ID from DEPTS"); });
    query->Close();
    query->SQL()->SetText("select ID from DEPTS where ID = :ID and ID = :ID2");
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ("changing", calls.back());
    ASSERT_EQ(2, query->Params()->Count());

    // A failed execute fires no after-execute.
    calls.clear();
    // DEPTS already has a row with ID 1, so the insert prepares well and fails on the primary key
    // while executing. The before event has fired by then.
    query->SQL()->SetText("insert into DEPTS (ID) values (:ID)");
    query->ParamByName("ID")->SetAsInteger(1);
    EXPECT_THROW(query->ExecQuery(), EQORInterBaseError);
    EXPECT_EQ((std::vector<std::string>{"changing", "before"}), calls);
}

// The event receives the number of rows fetched so far: 0 inside ExecQuery, 1 at the first Next
// and 2 at the second. There StopFetching is set, Next raises EAbort instead of fetching, and the
// fields still show row 2.
TEST_F(QueryTest, BeforeFetchCanStopTheFetch)
{
    TQORQuery* query = NewQuery("select ID from PEOPLE order by ID");
    std::vector<int> seen;
    query->SetBeforeFetch(TBeforeFetchEvent([&](TQORQuery*, int RecordNumber, bool& StopFetching) {
        seen.push_back(RecordNumber);
        StopFetching = RecordNumber == 2;
    }));
    query->ExecQuery();
    query->Next();
    EXPECT_THROW(query->Next(), EAbort);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), seen);
    EXPECT_EQ(2, query->Fields(0)->GetAsInteger());
}

// Without the automatic first fetch the cursor is open with no row under it, and its fields read
// as null. One Next is needed before Column0, which takes the current row first; skipping it would
// read a value before there is a row.
TEST_F(QueryTest, WithoutGoToFirstRecordTheCursorStartsBeforeTheFirstRow)
{
    TQORQuery* query = NewQuery("select ID from PEOPLE order by ID");
    query->SetGoToFirstRecordOnExecute(false);
    query->ExecQuery();
    EXPECT_TRUE(query->Bof());
    EXPECT_TRUE(query->Fields(0)->GetIsNull());
    query->Next();
    EXPECT_FALSE(query->Bof());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Column0(*query));
}

// One row is written with a setter that suits each column. Each column is then compared twice
// through a parameter, once with a value that must find the row and once with a near miss that
// must not.
TEST_F(QueryTest, SelectWithParametersOfEachType)
{
    const TDateTime date = EncodeDate(2024, 2, 29);
    const TDateTime time = EncodeTime(13, 45, 30, 0);
    // A TDateTime counts days, with the time as the fraction, so date and time are simply added.
    // The half second checks that fractions of a second survive the way to the server and back.
    const TDateTime stamp = date + EncodeTime(13, 45, 30, 500);
    const TGUID guid{0xA1B2C3D4, 0x1122, 0x3344, {0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}};
    TQORQuery* insert = NewQuery(
        "insert into TYPES_T (ID, C_SMALLINT, C_INTEGER, C_BIGINT, C_NUM92, C_NUM184, C_FLOAT, C_DOUBLE, C_DATE, "
        "C_TIME, C_TIMESTAMP, C_CHAR, C_VARCHAR, C_UTF8, C_BOOLEAN, C_OCTETS) values (:ID, :SMALL, :INT, :BIG, "
        ":NUM92, :NUM184, :FLT, :DBL, :DT, :TM, :TS, :CH, :VC, :U8, :B, :OCT)");
    insert->ParamByName("ID")->SetAsInteger(1);
    insert->ParamByName("SMALL")->SetAsSmallInt(-12);
    insert->ParamByName("INT")->SetAsInteger(123456);
    insert->ParamByName("BIG")->SetAsInt64(9000000000LL);
    // Currency holds ten-thousandths: 12345678900 stands for 1234567.89, the number that the
    // C_NUM92 case below sets as text.
    insert->ParamByName("NUM92")->SetAsCurrency(Currency::FromScaled(12345678900));
    insert->ParamByName("NUM184")->SetAsBcd(StrToBcd("-12345.6789"));
    // 1.5 and 2.25 have exact binary forms, so the equality tests on the floating-point columns
    // below are not upset by rounding.
    insert->ParamByName("FLT")->SetAsDouble(1.5);
    insert->ParamByName("DBL")->SetAsExtended(2.25L);
    insert->ParamByName("DT")->SetAsDate(date);
    insert->ParamByName("TM")->SetAsTime(time);
    insert->ParamByName("TS")->SetAsDateTime(stamp);
    insert->ParamByName("CH")->SetAsString("abc");
    insert->ParamByName("VC")->SetAsWideString(u"wide");
    insert->ParamByName("U8")->SetAsString(Cyrillic);
    insert->ParamByName("B")->SetAsBoolean(true);
    insert->ParamByName("OCT")->SetAsGuid(guid);
    insert->ExecQuery();
    EXPECT_EQ(1, insert->GetRowsAffected());

    // Condition completes a where clause with one parameter V. Match sets V to a value that finds
    // the row, Miss to one that does not.
    struct Case {
        std::string Condition;
        std::function<void(TQORXSQLVAR&)> Match;
        std::function<void(TQORXSQLVAR&)> Miss;
    };
    // Several cases use a setter whose type differs from the column's, such as text for C_NUM92 or
    // an integer for C_DOUBLE, so the value has to be converted. The date set as noon must still
    // match, since a DATE has no time part. The C_NUM184 miss is -12345.6788, one unit off in the
    // last decimal.
    const Case cases[] = {
        {"C_SMALLINT = :V", [](auto& v) { v.SetAsSmallInt(-12); }, [](auto& v) { v.SetAsSmallInt(12); }},
        {"C_INTEGER = :V", [](auto& v) { v.SetAsInteger(123456); }, [](auto& v) { v.SetAsInteger(1); }},
        {"C_BIGINT = :V", [](auto& v) { v.SetAsInt64(9000000000LL); }, [](auto& v) { v.SetAsInt64(9); }},
        {"C_NUM92 = :V", [](auto& v) { v.SetAsString("1234567.89"); }, [](auto& v) { v.SetAsDouble(1234567.8); }},
        {"C_NUM184 = :V", [](auto& v) { v.SetAsBcd(StrToBcd("-12345.6789")); },
         [](auto& v) { v.SetAsCurrency(Currency::FromScaled(-123456788)); }},
        {"C_FLOAT = :V", [](auto& v) { v.SetAsDouble(1.5); }, [](auto& v) { v.SetAsDouble(1.25); }},
        {"C_DOUBLE = :V", [](auto& v) { v.SetAsVariant(Variant(2.25)); }, [](auto& v) { v.SetAsInteger(2); }},
        {"C_DATE = :V", [&](auto& v) { v.SetAsDate(date + 0.5); }, [&](auto& v) { v.SetAsDate(date + 1); }},
        {"C_TIME = :V", [&](auto& v) { v.SetAsTime(time); }, [&](auto& v) { v.SetAsTime(time + 1.0 / 24); }},
        {"C_TIMESTAMP = :V", [&](auto& v) { v.SetAsDateTime(stamp); }, [&](auto& v) { v.SetAsDateTime(date); }},
        {"C_CHAR = :V", [](auto& v) { v.SetAsString("abc"); }, [](auto& v) { v.SetAsString("abd"); }},
        {"C_VARCHAR = :V", [](auto& v) { v.SetAsString("wide"); }, [](auto& v) { v.SetAsString("WIDE"); }},
        {"C_UTF8 = :V", [](auto& v) { v.SetAsString(Cyrillic); }, [](auto& v) { v.SetAsString("x"); }},
        {"C_BOOLEAN = :V", [](auto& v) { v.SetAsBoolean(true); }, [](auto& v) { v.SetAsBoolean(false); }},
        {"C_OCTETS = :V", [&](auto& v) { v.SetAsGuid(guid); }, [](auto& v) { v.SetAsGuid(TGUID{}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Condition);
        TQORQuery* select = NewQuery("select ID from TYPES_T where " + c.Condition);
        c.Match(*select->ParamByName("V"));
        select->ExecQuery();
        EXPECT_EQ(std::vector<int>{1}, Column0(*select));
        // The same prepared statement runs again with another value, so a value left over from the
        // first run would show up as a row found.
        c.Miss(*select->ParamByName("V"));
        select->ExecQuery();
        EXPECT_EQ(std::vector<int>{}, Column0(*select));
    }
}

// Values set before the first describe reach the server in the form the described type needs,
// whether Params itself is sent or its values are copied into the execution area (a macro or a
// null comparison rewritten to IS NULL).
TEST_F(QueryTest, BooleansSetBeforeTheDescribeReachABooleanColumn)
{
    // The rows are written with literals, so a fault in passing Boolean parameters cannot spoil
    // the data that the selects depend on.
    NewQuery("insert into TYPES_T (ID, C_BOOLEAN) values (1, true)")->ExecQuery();
    NewQuery("insert into TYPES_T (ID, C_BOOLEAN) values (2, false)")->ExecQuery();
    struct Case {
        std::string SQL;
        std::function<void(TQORXSQLVAR&)> SetTrue;
    };
    // N is left without a value, so its comparison becomes IS NULL, which both rows pass because
    // they were inserted without C_INTEGER; B alone then decides. In the last two cases T is a
    // macro with TYPES_T as its default text.
    const Case cases[] = {
        {"select ID from TYPES_T where C_BOOLEAN = :B", [](auto& v) { v.SetAsBoolean(true); }},
        {"select ID from TYPES_T where C_INTEGER = :N and C_BOOLEAN = :B", [](auto& v) { v.SetAsBoolean(true); }},
        {"select ID from TYPES_T where C_INTEGER = :N and C_BOOLEAN = :B", [](auto& v) { v.SetAsVariant(Variant(true)); }},
        {"select ID from @T%TYPES_T where C_BOOLEAN = :B", [](auto& v) { v.SetAsBoolean(true); }},
        {"select ID from @T%TYPES_T where C_BOOLEAN = :B", [](auto& v) { v.SetAsVariant(Variant(true)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.SQL);
        TQORQuery* query = NewQuery(c.SQL);
        c.SetTrue(*query->ParamByName("B"));
        query->ExecQuery();
        EXPECT_EQ(std::vector<int>{1}, Column0(*query));
        // By now the parameter has been described, so this run covers a value set after the
        // describe, where the first covered one set before it.
        query->ParamByName("B")->SetAsBoolean(false);
        query->ExecQuery();
        EXPECT_EQ(std::vector<int>{2}, Column0(*query));
    }
}

// A decimal comma in the text is taken as the decimal separator, and an empty text becomes null in
// number, date and timestamp columns. The rules must hold on the very first execute, when the
// parameter's column type is not yet known at the time the text is set.
TEST_F(QueryTest, StringRulesApplyOnTheFirstRunOnEveryConnection)
{
    struct Case {
        std::string Column;
        std::string Before;  // the column's value before, as an SQL literal
        std::string Text;
        std::string Read;  // the column as text afterwards; "<null>" for null
    };
    const Case cases[] = {
        {"C_NUM92", "1", "1,5", "1.5"},
        {"C_NUM92", "1", "", "<null>"},
        {"C_DOUBLE", "1", "2,25", "2.25"},
        {"C_INTEGER", "1", "", "<null>"},
        {"C_DATE", "'2024-01-01'", "", "<null>"},
        {"C_TIMESTAMP", "'2024-01-01 10:00'", "", "<null>"},
    };
    // The format settings are shared by the whole program and decide how numbers read as text.
    // They are replaced so that 1.5 comes back with a point, and put back at the end for the tests
    // that follow.
    const TFormatSettings saved = FormatSettings();
    FormatSettings() = PointSettings();
    Transaction->Commit();
    for (const char* charSet : {"WIN1251", "UTF8"}) {
        TQORDatabase* connection = NewConnection(charSet);
        connection->Connect();
        TQORTransaction* transaction = NewTransaction(connection, std::string("T_") + charSet);
        transaction->StartTransaction();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(charSet) + " " + c.Column + " '" + c.Text + "'");
            // Each case starts from a single row holding its Before value, so the update needs no
            // where clause and nothing is left over from the previous case. A value that was not
            // written would read as Before, not as Read.
            NewQuery("delete from TYPES_T", connection, transaction)->ExecQuery();
            NewQuery("insert into TYPES_T (ID, " + c.Column + ") values (1, " + c.Before + ")", connection, transaction)
                ->ExecQuery();
            // Each in a fresh statement: set, then execute, without a Prepare before.
            TQORQuery* update = NewQuery("update TYPES_T set " + c.Column + " = :V", connection, transaction);
            update->ParamByName("V")->SetAsString(c.Text);
            update->ExecQuery();
            TQORQuery* select = NewQuery("select " + c.Column + " from TYPES_T", connection, transaction);
            select->ExecQuery();
            // A null is spelled out because GetAsString gives an empty text for it, which could
            // not be told from a stored empty string.
            EXPECT_EQ(c.Read, select->Fields(0)->GetIsNull() ? "<null>" : select->Fields(0)->GetAsString());
        }
        // Ends this connection's work on the table before the next connection deletes the rows it
        // left.
        transaction->Commit();
    }
    FormatSettings() = saved;
}

// A UTF8 character can take up to four bytes, so CHAR(4) may occupy 16 bytes. What is read must
// still be four characters: "ab" with two spaces, and three Cyrillic letters with one.
TEST_F(QueryTest, UnicodeCharColumnsReadAsTheirDeclaredLength)
{
    Server->Execute("CREATE TABLE CHARS_T (ID INTEGER, C CHAR(4) CHARACTER SET UTF8);"
                    "INSERT INTO CHARS_T VALUES (1, 'ab');");
    Transaction->Commit();
    TQORDatabase* unicode = NewConnection("UTF8");
    unicode->Connect();
    TQORTransaction* transaction = NewTransaction(unicode, "UNICODE");
    transaction->StartTransaction();
    // In code page 1251 a letter is one byte, so substr(0, 3) cuts three whole letters; on this
    // connection the same letters take six bytes as UTF-8.
    for (const auto& [text, read] : std::vector<std::pair<std::string, std::string>>{
             {"ab", "ab  "}, {Cyrillic.substr(0, 3), Cyrillic.substr(0, 3) + " "}}) {
        SCOPED_TRACE(read);
        TQORQuery* update = NewQuery("update CHARS_T set C = :C", unicode, transaction);
        update->ParamByName("C")->SetAsString(text);
        update->ExecQuery();
        TQORQuery* select = NewQuery("select C from CHARS_T", unicode, transaction);
        select->ExecQuery();
        EXPECT_EQ(read, select->Fields(0)->GetAsString());
        EXPECT_EQ(AnsiToWide(read), select->Fields(0)->GetAsWideString());
    }
}

// A text longer than its CHAR or VARCHAR column is refused with the server's error, not stored
// cut, whether set before or after the prepare, as text or as a variant, on either connection.
TEST_F(QueryTest, TextLongerThanItsColumnIsRefused)
{
    Server->Execute("CREATE TABLE SHORT_T (ID INTEGER, C CHAR(5), V VARCHAR(5));");
    // Ends the transaction that SetUp started, since the loop below starts it again like the
    // second one.
    Transaction->Commit();
    TQORDatabase* unicode = NewConnection("UTF8");
    unicode->Connect();
    TQORTransaction* overUtf8 = NewTransaction(unicode, "UNICODE");
    struct TCase {
        const char* Column;
        std::string Text;
        bool Refused;
    };
    // Cyrillic has six letters, one more than the column holds. "ABC" with five spaces has eight
    // characters but is accepted, because nothing except trailing spaces lies beyond the fifth.
    // "ABCDE" fits exactly.
    const std::vector<TCase> cases = {
        {"C", "ABCDEFGH", true}, {"V", "ABCDEFGH", true}, {"C", Cyrillic, true},
        {"C", "ABC     ", false}, {"C", "ABCDE", false},
    };
    int id = 0;
    for (TQORTransaction* transaction : {Transaction, overUtf8}) {
        transaction->StartTransaction();
        for (const TCase& c : cases) {
            // Unprepared, the text is set before the column's length is known; prepared, it is set
            // on a parameter already described. The variant goes with the second way, the plain
            // string with the first.
            for (bool prepared : {false, true}) {
                SCOPED_TRACE(std::string(c.Column) + " " + c.Text + (prepared ? " prepared" : ""));
                TQORQuery* insert = NewQuery("insert into SHORT_T (ID, " + std::string(c.Column) + ") values (:ID, :P)",
                                             transaction->DefaultDatabase(), transaction);
                if (prepared)
                    insert->Prepare();
                insert->ParamByName("ID")->SetAsInteger(++id);
                if (prepared)
                    insert->ParamByName("P")->SetAsVariant(Variant(c.Text));
                else
                    insert->ParamByName("P")->SetAsString(c.Text);
                if (c.Refused) {
                    const std::string message = MessageOf<EQORError>([&] { insert->ExecQuery(); });
                    EXPECT_NE(std::string::npos, message.find("String right truncation")) << message;
                } else {
                    EXPECT_NO_THROW(insert->ExecQuery());
                }
            }
        }
        TQORQuery* count = NewQuery("select count(*) from SHORT_T", transaction->DefaultDatabase(), transaction);
        count->ExecQuery();
        // Two of the five cases are accepted and each runs unprepared and prepared, which makes
        // four rows. A refused text that was stored cut would raise the count.
        EXPECT_EQ(4, count->Fields(0)->GetAsInteger());
        // Takes the rows back, so the second connection also starts from an empty table and the
        // same count holds for both.
        transaction->RollBack();
    }
}

// Sends the same six bytes as a parameter and as part of the statement text. They must match the
// stored name and come back unchanged.
TEST_F(QueryTest, CyrillicTextThroughAWin1251Connection)
{
    TQORQuery* insert = NewQuery("insert into PEOPLE (ID, NAME) values (10, :NAME)");
    insert->ParamByName("NAME")->SetAsString(Cyrillic);
    insert->ExecQuery();

    TQORQuery* byParameter = NewQuery("select NAME from PEOPLE where NAME = :NAME");
    byParameter->ParamByName("NAME")->SetAsString(Cyrillic);
    byParameter->ExecQuery();
    // Stops the test here if the row was not found; reading a field would otherwise say little
    // about the cause.
    ASSERT_FALSE(byParameter->Eof());
    EXPECT_EQ(Cyrillic, byParameter->Fields(0)->GetAsString());

    // Cyrillic in the statement text itself, next to a parameter.
    TQORQuery* byLiteral = NewQuery("select ID, '" + Cyrillic + "' as T from PEOPLE where NAME = '" + Cyrillic +
                                    "' and ID = :ID");
    byLiteral->ParamByName("ID")->SetAsInteger(10);
    byLiteral->ExecQuery();
    ASSERT_FALSE(byLiteral->Eof());
    EXPECT_EQ(10, byLiteral->Fields(0)->GetAsInteger());
    EXPECT_EQ(Cyrillic, byLiteral->FieldByName("T")->GetAsString());

    // On a UTF8 connection the same 8-bit text is sent as UTF-8.
    Transaction->Commit();
    // The commit just before makes row 10 visible here, since another connection cannot see it
    // until then.
    TQORDatabase* unicode = NewConnection("UTF8");
    unicode->Connect();
    TQORTransaction* transaction = NewTransaction(unicode, "UNICODE");
    transaction->StartTransaction();
    // The text is given in code page 1251 with six bytes for the word and has to become twelve
    // bytes of UTF-8 within the statement. Sent as it stands it would not match the stored name.
    TQORQuery* overUtf8 =
        NewQuery("select ID from PEOPLE where NAME = '" + Cyrillic + "' and ID = :ID", unicode, transaction);
    overUtf8->ParamByName("ID")->SetAsInteger(10);
    overUtf8->ExecQuery();
    EXPECT_EQ(std::vector<int>{10}, Column0(*overUtf8));
}

// ---------------------------------------------------------------------------------------------
// Rows affected, procedures, transactions

TEST_F(QueryTest, InsertUpdateAndDeleteReportTheRowsTheyAffected)
{
    TQORQuery* insert = NewQuery("insert into PEOPLE (ID, NAME, DEPT_ID) values (:ID, :NAME, 2)");
    insert->ParamByName("ID")->SetAsInteger(20);
    insert->ParamByName("NAME")->SetAsString("Dan");
    insert->ExecQuery();
    EXPECT_EQ(SQLInsert, insert->SQLType());
    EXPECT_EQ(1, insert->GetRowsAffected());

    // An update reads its rows too: only the update count is its rows affected.
    TQORQuery* update = NewQuery("update PEOPLE set NAME = NAME || '!' where DEPT_ID = :D");
    // Department 2 now holds Cid and the newly inserted Dan, so two rows change.
    update->ParamByName("D")->SetAsInteger(2);
    update->ExecQuery();
    EXPECT_EQ(SQLUpdate, update->SQLType());
    EXPECT_EQ(2, update->GetRowsAffected());
    int selected, inserted, updated, deleted;
    update->GetRecordCounts(selected, inserted, updated, deleted);
    EXPECT_EQ(0, inserted);
    EXPECT_EQ(2, updated);
    EXPECT_EQ(0, deleted);

    // Dan is the one person in department 2 other than 3, so one row goes and Cid stays for the
    // last check.
    TQORQuery* remove = NewQuery("delete from PEOPLE where DEPT_ID = 2 and ID <> :KEEP");
    remove->ParamByName("KEEP")->SetAsInteger(3);
    remove->ExecQuery();
    EXPECT_EQ(SQLDelete, remove->SQLType());
    EXPECT_EQ(1, remove->GetRowsAffected());

    TQORQuery* none = NewQuery("update PEOPLE set NAME = 'x' where ID = -1");
    // A statement that matches nothing succeeds and reports 0; it is not an error.
    none->ExecQuery();
    EXPECT_EQ(0, none->GetRowsAffected());

    TQORQuery* select = NewQuery("select NAME from PEOPLE where DEPT_ID = 2");
    select->ExecQuery();
    EXPECT_EQ("Cid!", select->Fields(0)->GetAsString());
}

// The outputs of a procedure arrive with the execute itself, so no cursor opens: Open is false,
// yet the fields can be read at once. A procedure without outputs leaves the field count at 0.
TEST_F(QueryTest, ExecutableProcedureWithAndWithoutOutputs)
{
    TQORQuery* withOutputs = NewQuery("execute procedure ADD_ONE :X");
    withOutputs->ParamByName("X")->SetAsInteger(41);
    withOutputs->ExecQuery();
    EXPECT_EQ(SQLExecProcedure, withOutputs->SQLType());
    EXPECT_FALSE(withOutputs->Open());
    ASSERT_EQ(2, withOutputs->GetFieldCount());
    EXPECT_EQ(42, withOutputs->FieldByName("Y")->GetAsInteger());
    // The outputs of an executable procedure are found as its parameters too.
    EXPECT_EQ(withOutputs->FieldByName("Y"), withOutputs->ParamByName("Y"));
    EXPECT_EQ("ok", withOutputs->ParamByName("Z")->GetAsString());
    // On a procedure the name is looked for among the outputs too, and a name missing from both
    // raises the field error. For a select the same call raises the "Parameter ... does not exist"
    // text.
    ExpectClientError(41, "Field \"NOPE\" not found.", [&] { withOutputs->ParamByName("NOPE"); });

    TQORQuery* withoutOutputs = NewQuery("execute procedure RENAME_PERSON :PID, :NEW_NAME");
    withoutOutputs->ParamByName("PID")->SetAsInteger(2);
    withoutOutputs->ParamByName("NEW_NAME")->SetAsString("Bert");
    withoutOutputs->ExecQuery();
    EXPECT_EQ(0, withoutOutputs->GetFieldCount());
    TQORQuery* check = NewQuery("select NAME from PEOPLE where ID = 2");
    check->ExecQuery();
    EXPECT_EQ("Bert", check->Fields(0)->GetAsString());

    // A failing procedure call raises the server error with the statement as sender.
    TQORQuery* failing = NewQuery("execute procedure ADD_ONE :X");
    // X is the largest INTEGER, so X + 1 does not fit into Y and the procedure fails on the
    // server.
    failing->ParamByName("X")->SetAsInteger(2147483647);
    try {
        failing->ExecQuery();
        ADD_FAILURE() << "the overflow was not reported";
    } catch (const EQORInterBaseError& e) {
        // The fourth statement made in this test, after the two procedure calls and the select
        // that checks the new name.
        EXPECT_EQ("Form.Q4", e.SenderFullName());
    }
}

// A COMMIT or ROLLBACK run through a query ends the Transaction component's transaction too, so
// Active turns false and StartTransaction is needed before the next statement. The count from
// another connection shows that the commit kept department 10 and the rollback dropped 11.
TEST_F(QueryTest, CommitAndRollbackStatementsEndTheirTransaction)
{
    // Left open on purpose, to show what the commit does to a cursor of the same transaction.
    TQORQuery* open = NewQuery("select ID from PEOPLE");
    open->ExecQuery();
    ASSERT_TRUE(open->Open());

    TQORQuery* insert = NewQuery("insert into DEPTS (ID, TITLE) values (:ID, 'New')");
    insert->ParamByName("ID")->SetAsInteger(10);
    insert->ExecQuery();
    TQORQuery* commit = NewQuery("COMMIT");
    commit->ExecQuery();
    EXPECT_EQ(SQLCommit, commit->SQLType());
    EXPECT_FALSE(Transaction->Active());
    // The hard commit closes the cursors of its statements.
    EXPECT_FALSE(open->Open());
    EXPECT_EQ(1, CountFromOutside("select count(*) from DEPTS where ID = 10"));

    Transaction->StartTransaction();
    // The insert prepared in the ended transaction is used again in the new one.
    insert->ParamByName("ID")->SetAsInteger(11);
    insert->ExecQuery();
    TQORQuery* rollback = NewQuery("ROLLBACK");
    rollback->ExecQuery();
    EXPECT_EQ(SQLRollback, rollback->SQLType());
    EXPECT_FALSE(Transaction->Active());
    EXPECT_EQ(0, CountFromOutside("select count(*) from DEPTS where ID = 11"));
}

// A retaining commit keeps the transaction's context alive and its cursors with it. The cursor
// still stands on row 1, so Column0 gives all four rows.
TEST_F(QueryTest, RetainingCommitKeepsCursorsOpen)
{
    TQORQuery* open = NewQuery("select ID from PEOPLE order by ID");
    open->ExecQuery();
    Transaction->CommitRetaining();
    EXPECT_TRUE(open->Open());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Column0(*open));
}

// With qoAutoCommit a successful execute is followed by a commit, and the timeout action chooses
// its kind: TACommitRetaining commits and leaves the transaction active, TACommit ends it. The
// count from outside proves that the row was committed in both cases.
TEST_F(QueryTest, AutoCommitFollowsTheTransactionsTimeoutAction)
{
    TQORQuery* insert = NewQuery("insert into DEPTS (ID, TITLE) values (:ID, 'Auto')");
    insert->SetOptions({qoAutoCommit});

    Transaction->SetTimeoutAction(TACommitRetaining);
    insert->ParamByName("ID")->SetAsInteger(30);
    insert->ExecQuery();
    EXPECT_TRUE(Transaction->Active());
    EXPECT_EQ(1, CountFromOutside("select count(*) from DEPTS where ID = 30"));

    Transaction->SetTimeoutAction(TACommit);
    insert->ParamByName("ID")->SetAsInteger(31);
    insert->ExecQuery();
    EXPECT_FALSE(Transaction->Active());
    EXPECT_EQ(1, CountFromOutside("select count(*) from DEPTS where ID = 31"));

    // A failed execute commits nothing and leaves the transaction as it was.
    Transaction->StartTransaction();
    // Department 31 was committed above, so this insert breaks the primary key.
    insert->ParamByName("ID")->SetAsInteger(31);
    EXPECT_THROW(insert->ExecQuery(), EQORInterBaseError);
    EXPECT_TRUE(Transaction->Active());
    EXPECT_TRUE(insert->Prepared());

    // A COMMIT statement has ended the transaction already: nothing is left to commit.
    TQORQuery* commit = NewQuery("COMMIT");
    commit->SetOptions({qoAutoCommit});
    commit->ExecQuery();
    EXPECT_FALSE(Transaction->Active());
}

TEST_F(QueryTest, StartTransactionOptionStartsAnInactiveTransaction)
{
    // Leaves the transaction inactive. The first execute is then refused by the client with error
    // 15, and with the option set the same query starts the transaction itself.
    Transaction->Commit();
    TQORQuery* query = NewQuery("select count(*) from PEOPLE");
    try {
        query->ExecQuery();
        ADD_FAILURE() << "executed without an active transaction";
    } catch (const EQORClientError& e) {
        EXPECT_EQ(15, e.ErrorCode());
    }
    query->SetOptions({qoStartTransaction});
    query->ExecQuery();
    EXPECT_TRUE(Transaction->Active());
    EXPECT_EQ(4, query->Fields(0)->GetAsInteger());
}

// With this option the server statement is released after each execute: Prepared turns false and
// the handle returns to 0. The query itself stays usable and prepares again by itself next time.
TEST_F(QueryTest, FreeHandleAfterExecuteReleasesTheServerStatement)
{
    TQORQuery* insert = NewQuery("insert into DEPTS (ID, TITLE) values (:ID, 'Free')");
    insert->SetOptions({qoFreeHandleAfterExecute});
    for (int id : {40, 41}) {
        insert->ParamByName("ID")->SetAsInteger(id);
        insert->ExecQuery();
        EXPECT_FALSE(insert->Prepared());
        EXPECT_EQ(0u, *insert->Handle());
    }
    // One prepare for each of the two inserts, since the statement does not outlive its execute.
    EXPECT_EQ(2, Logger->Count("Prepare:"));

    // A select keeps its statement while its cursor is open and releases it at the end of data.
    TQORQuery* select = NewQuery("select ID from DEPTS where ID >= 40");
    select->SetOptions({qoFreeHandleAfterExecute});
    select->ExecQuery();
    EXPECT_TRUE(select->Prepared());
    // Two departments match. ExecQuery fetched 40, this Next fetches 41, and the one after it
    // finds the end, where the statement is released.
    select->Next();
    select->Next();
    EXPECT_TRUE(select->Eof());
    EXPECT_FALSE(select->Prepared());
    EXPECT_EQ(0u, *select->Handle());
}

// Closing the connection closes the cursor and drops the statement on the server, so the handle is
// 0. The query keeps its text: after a new connect and a new transaction, ExecQuery prepares and
// runs it again.
TEST_F(QueryTest, DisconnectFreesTheStatement)
{
    TQORQuery* query = NewQuery("select ID from PEOPLE");
    query->ExecQuery();
    Database->Close();
    EXPECT_FALSE(query->Open());
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(0u, *query->Handle());

    Database->Connect();
    Transaction->StartTransaction();
    query->ExecQuery();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), Column0(*query));
}

// ---------------------------------------------------------------------------------------------
// Refused statements and errors

TEST_F(QueryTest, RefusedAndEmptyStatements)
{
    TQORQuery* setTransaction = NewQuery("SET TRANSACTION");
    // The statement kind is refused during Prepare, and the handle must be back at 0 so that no
    // half-prepared statement is left behind.
    ExpectClientError(2, "Not permitted.", [&] { setTransaction->Prepare(); });
    EXPECT_FALSE(setTransaction->Prepared());
    EXPECT_EQ(0u, *setTransaction->Handle());

    // A text of spaces and line breaks counts as empty, just like no text at all, and both Prepare
    // and ExecQuery report it in the same way.
    TQORQuery* empty = NewQuery(" \r\n ");
    ExpectClientError(37, "Can't Prepare , because  query is empty", [&] { empty->ExecQuery(); });
    TQORQuery* none = NewQuery("");
    ExpectClientError(37, "Can't Prepare , because  query is empty", [&] { none->Prepare(); });
}

TEST_F(QueryTest, BlobParametersAreWrittenAsNewBlobsAtExecute)
{
    TQORQuery* insert = NewQuery("insert into TYPES_T (ID, C_BLOB) values (1, :MEMO)");
    // Prepared first, so that MEMO is known to be a blob before its text is set.
    insert->Prepare();
    insert->ParamByName("MEMO")->SetAsString("memo");
    insert->ExecQuery();
    // The parameter now holds the new blob's id, and its body is gone.
    EXPECT_EQ(SQL_BLOB, insert->ParamByName("MEMO")->GetSQLType());
    EXPECT_EQ(nullptr, insert->ParamByName("MEMO")->BlobStream());
    EXPECT_FALSE(insert->ParamByName("MEMO")->GetIsNull());
    TQORQuery* read = NewQuery("select C_BLOB from TYPES_T where ID = 1");
    read->ExecQuery();
    EXPECT_EQ("memo", read->Fields(0)->GetAsString());
}

// A failed prepare raises one message that starts with the sender's full name, followed by the
// server's lines, each ended by CRLF. The error code is -104. The column 10 in the text is where
// "fromm" begins, after "select * ".
TEST_F(QueryTest, SyntaxErrorCarriesTheFullMessageWithTheSendersName)
{
    TQORQuery* query = NewQuery("select * fromm PEOPLE");
    try {
        query->Prepare();
        ADD_FAILURE() << "the syntax error was not reported";
    } catch (const EQORInterBaseError& e) {
        EXPECT_EQ(-104, e.ErrorCode());
        EXPECT_EQ("Form.Q1", e.SenderFullName());
        EXPECT_EQ(query, e.Sender());
        EXPECT_EQ("Form.Q1:\r\n"
                  "Invalid token.\r\n"
                  "Dynamic SQL Error.\r\n"
                  "SQL error code = -104.\r\n"
                  "Token unknown - line 1, column 10.\r\n"
                  "Fromm.\r\n",
                  e.Message());
    }
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(0u, *query->Handle());
    // The failure also reaches the logger, with the statement's text and under a caption of its
    // own rather than "Prepare:".
    const TRecordingLogger::TEntry* entry = Logger->Last("Error on Prepare:");
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ("Form.Q1", entry->Sender);
    EXPECT_EQ("select * fromm PEOPLE\r\n", entry->Text);
    EXPECT_EQ(0, entry->Kind);
}

// Installs a monitor and provokes one failing prepare and one failing execute. Each must arrive as
// the sender's name, the stage in brackets and the message that was raised, with data type 0 for
// the prepare and 1 for the execute.
TEST_F(QueryTest, FailuresReachTheTraceHook)
{
    QuerySQLMonitorCalls.IsMonitoring = [] { return true; };
    QuerySQLMonitorCalls.SendTraceText = [](const std::string& Text, int DataType) {
        TraceTexts.emplace_back(Text, DataType);
    };
    TQORQuery* bad = NewQuery("select * fromm PEOPLE");
    std::string prepareMessage;
    try {
        bad->Prepare();
    } catch (const EQORError& e) {
        prepareMessage = e.Message();
    }
    TQORQuery* duplicate = NewQuery("insert into DEPTS (ID) values (1)");
    std::string executeMessage;
    try {
        duplicate->ExecQuery();
    } catch (const EQORError& e) {
        executeMessage = e.Message();
    }
    // The hooks belong to the whole program, so they are emptied before the checks; a failed check
    // then cannot leave them set for later tests.
    QuerySQLMonitorCalls = TQuerySQLMonitorCalls{};
    // The second statement prepared successfully before it failed, and that left no text here: the
    // two entries are the two failures.
    ASSERT_EQ(2u, TraceTexts.size());
    EXPECT_EQ("Form.Q1: [Prepare] " + prepareMessage, TraceTexts[0].first);
    EXPECT_EQ(0, TraceTexts[0].second);
    EXPECT_EQ("Form.Q2: [Execute] " + executeMessage, TraceTexts[1].first);
    EXPECT_EQ(1, TraceTexts[1].second);
}

// A column is found by the name it has in the result, so NAME is unknown once it is called WHO.
// FieldIndex answers -1 for an unknown name, while FieldByName and an index outside the columns
// raise an error.
TEST_F(QueryTest, ColumnsByNameIndexAndOrigin)
{
    TQORQuery* query = NewQuery("select p.ID, p.NAME as WHO, d.TITLE from PEOPLE p join DEPTS d on d.ID = p.DEPT_ID");
    query->ExecQuery();
    EXPECT_EQ(1, query->FieldIndex("WHO"));
    EXPECT_EQ(-1, query->FieldIndex("NAME"));
    ExpectClientError(41, "Field \"NAME\" not found.", [&] { query->FieldByName("NAME"); });
    ExpectClientError(41, "Field \"Field No: 3\" not found.", [&] { query->Fields(3); });
    ExpectClientError(41, "Field \"Field No: -1\" not found.", [&] { query->Fields(-1); });
    // The origin is the table and column that a field was read from, so the alias WHO does not
    // matter here.
    EXPECT_EQ(query->Fields(1), query->FieldByOrigin("PEOPLE", "NAME"));
    EXPECT_EQ(query->Fields(2), query->FieldByOrigin("DEPTS", "TITLE"));
    // Origin names are compared with their case. With SetUpperOldNames on the connection the
    // lower-case names are raised to upper case first, and the same call then finds the column.
    EXPECT_EQ(nullptr, query->FieldByOrigin("people", "name"));
    Database->SetUpperOldNames(true);
    EXPECT_EQ(query->Fields(1), query->FieldByOrigin("people", "name"));

    try {
        query->ParamByName("X");
        ADD_FAILURE() << "a missing parameter was found";
    } catch (const Exception& e) {
        EXPECT_EQ("Parameter \"X\" does not exist in Form.Q1", e.Message());
    }
}

// ---------------------------------------------------------------------------------------------
// Statement information

TEST_F(QueryTest, PlanOfPreparedStatements)
{
    TQORQuery* natural = NewQuery("select * from PEOPLE where NAME = :NAME");
    // GetPlan does not prepare the statement by itself but gives an empty text, unlike the table
    // alias calls in the next test.
    EXPECT_EQ("", natural->GetPlan());  // not prepared yet
    natural->Prepare();
    EXPECT_EQ("PLAN (PEOPLE NATURAL)", natural->GetPlan());

    TQORQuery* byKey = NewQuery("update PEOPLE set NAME = 'x' where ID = :ID");
    byKey->Prepare();
    const std::string plan = byKey->GetPlan();
    // The server makes up the rest of the primary key's index name, so just the beginning of the
    // plan is compared.
    EXPECT_EQ(0u, plan.find("PLAN (PEOPLE INDEX (RDB$PRIMARY")) << plan;

    // An insert of plain values reads no table, so a prepared one has an empty plan too.
    TQORQuery* insert = NewQuery("insert into DEPTS (ID) values (:ID)");
    insert->Prepare();
    EXPECT_EQ("", insert->GetPlan());
}

TEST_F(QueryTest, TableAliasesOfAJoin)
{
    // The columns are numbered 0 to 4 as written. PEOPLE is joined twice, so the relation name
    // alone could not tell column 0 (P) from column 4 (PEOPLE2).
    TQORQuery* query = NewQuery(
        "select p.ID, \"dd\".TITLE, p.NAME, 1 + 1 as TWO, PEOPLE2.ID from PEOPLE p "
        "join DEPTS \"dd\" on \"dd\".ID = p.DEPT_ID join PEOPLE PEOPLE2 on PEOPLE2.ID = p.ID");
    // Asking prepares the statement.
    EXPECT_EQ("P", query->GetFieldTableAliasByIndex(0));
    EXPECT_TRUE(query->Prepared());
    // An unquoted alias comes back in upper case, a quoted one as written and with its quotes.
    EXPECT_EQ("\"dd\"", query->GetFieldTableAliasByIndex(1));
    EXPECT_EQ("P", query->GetFieldTableAlias("NAME"));
    // An expression belongs to no table and gives an empty text. An index past the last column or
    // an unknown name does the same instead of raising an error.
    EXPECT_EQ("", query->GetFieldTableAlias("TWO"));
    EXPECT_EQ("PEOPLE2", query->GetFieldTableAliasByIndex(4));
    EXPECT_EQ("", query->GetFieldTableAliasByIndex(5));
    EXPECT_EQ("", query->GetFieldTableAlias("NOPE"));

    // Without an alias the relation name stands.
    TQORQuery* plain = NewQuery("select ID from DEPTS");
    EXPECT_EQ("DEPTS", plain->GetFieldTableAliasByIndex(0));
}

TEST_F(QueryTest, SelectForUpdateGetsARandomCursorName)
{
    TQORQuery* select = NewQuery("select ID, NAME from PEOPLE where ID = 1 for update");
    // The cursor has to stand on a row for the positioned update below, and ExecQuery has already
    // fetched it.
    select->ExecQuery();
    EXPECT_EQ(SQLSelectForUpdate, select->SQLType());
    const std::string cursor = select->CursorName();
    ASSERT_EQ(10u, cursor.size());
    EXPECT_EQ(std::string::npos, cursor.find_first_not_of("0123456789"));

    // The server knows the cursor by that name.
    TQORQuery* positioned = NewQuery("update PEOPLE set NAME = 'Anna' where current of \"" + cursor + "\"");
    // The name consists of digits, which is no ordinary identifier, so it has to be quoted. The
    // update changes the one row under the open cursor.
    positioned->ExecQuery();
    EXPECT_EQ(1, positioned->GetRowsAffected());
}

// ---------------------------------------------------------------------------------------------
// Null comparisons and macros on the server

TEST_F(QueryTest, ComparisonWithANullParameterBecomesIsNull)
{
    // NAME has no value, and a plain comparison with null would match nothing. Rewritten to IS
    // NULL it finds person 4, whose name is null.
    TQORQuery* query = NewQuery("select ID from PEOPLE where NAME = :NAME order by ID");
    query->ExecQuery();
    EXPECT_EQ(std::vector<int>{4}, Column0(*query));
    EXPECT_NE(std::string::npos, query->ProcessedSQL().find("NAME  IS NULL  order")) << query->ProcessedSQL();
    EXPECT_EQ(1, Logger->Count("Prepare:"));

    // A value takes the marker back: prepared again, and once only while values keep coming.
    query->ParamByName("NAME")->SetAsString("Ann");
    query->ExecQuery();
    EXPECT_EQ(std::vector<int>{1}, Column0(*query));
    query->ParamByName("NAME")->SetAsString("Bob");
    query->ExecQuery();
    EXPECT_EQ(std::vector<int>{2}, Column0(*query));
    // Going from null to "Ann" changes the text sent to the server and costs one prepare; "Bob"
    // fits the same text. Clearing the parameter changes it once more, which makes three.
    EXPECT_EQ(2, Logger->Count("Prepare:"));
    query->ParamByName("NAME")->Clear();
    query->ExecQuery();
    EXPECT_EQ(std::vector<int>{4}, Column0(*query));
    EXPECT_EQ(3, Logger->Count("Prepare:"));

    // A plain <> with null would be true for no row. The rewritten comparison asks for names that
    // are not null, and TOP limits the result to persons 1 and 2.
    TQORQuery* notEqual = NewQuery("select ID from PEOPLE where NAME <> :NAME and ID < :TOP order by ID");
    notEqual->ParamByName("TOP")->SetAsInteger(3);
    notEqual->ExecQuery();
    EXPECT_EQ((std::vector<int>{1, 2}), Column0(*notEqual));

    // One name twice: both markers take the value, or both comparisons become IS NULL.
    TQORQuery* twice = NewQuery("select ID from PEOPLE where ID = :P or DEPT_ID = :P order by ID");
    // With 2 for both markers the statement finds person 2 by ID and person 3 by department. Once
    // cleared it asks for a null ID or a null department, which is person 4.
    twice->ParamByName("P")->SetAsInteger(2);
    twice->ExecQuery();
    EXPECT_EQ((std::vector<int>{2, 3}), Column0(*twice));
    twice->ParamByName("P")->Clear();
    twice->ExecQuery();
    EXPECT_EQ(std::vector<int>{4}, Column0(*twice));

    TQORQuery* asWritten = NewQuery("select ID from PEOPLE where NAME = :NAME");
    // Here the comparison goes to the server as written, and NAME = null holds for no row.
    asWritten->SetOptions({qoNoForceIsNull});
    asWritten->ExecQuery();
    EXPECT_TRUE(asWritten->Eof());
}

TEST_F(QueryTest, MacrosArePutIntoTheTextBeforePrepare)
{
    // TABLE is a macro and PEOPLE, after the percent sign, the text used until a value is set. It
    // counts four people, then two departments. MIN keeps its value when the changed macro makes a
    // new prepare necessary.
    TQORQuery* count = NewQuery("select count(*) from @TABLE%PEOPLE where ID > :MIN");
    count->ParamByName("MIN")->SetAsInteger(0);
    count->ExecQuery();
    EXPECT_EQ(4, count->Fields(0)->GetAsInteger());
    count->ParamByName("@TABLE")->SetAsString("DEPTS");
    count->ExecQuery();
    EXPECT_EQ(2, count->Fields(0)->GetAsInteger());
    EXPECT_EQ(2, Logger->Count("Prepare:"));
    // Neither macro nor text has changed, so the prepared statement is used as it is.
    count->ExecQuery();
    EXPECT_EQ(2, Logger->Count("Prepare:"));

    // A quoted macro's value stays one string literal, whatever quotes it holds.
    NewQuery("insert into PEOPLE (ID, NAME) values (50, 'O''Hara')")->ExecQuery();
    // The # before the default asks for the value to be put in as a quoted literal, so Ann becomes
    // 'Ann'.
    TQORQuery* byName = NewQuery("select ID from PEOPLE where NAME = @NAME%#Ann");
    byName->ExecQuery();
    EXPECT_EQ(std::vector<int>{1}, Column0(*byName));
    byName->ParamByName("@NAME")->SetAsString("O'Hara");
    byName->ExecQuery();
    EXPECT_EQ(std::vector<int>{50}, Column0(*byName));
    // Put in with its quotes left as they are, this value would turn the condition into one that
    // is true for every row. As one literal it is just a name that nobody has.
    byName->ParamByName("@NAME")->SetAsString("x' or '1'='1");
    byName->ExecQuery();
    EXPECT_EQ(std::vector<int>{}, Column0(*byName));
}

// ---------------------------------------------------------------------------------------------
// Logger, options and the statement as an SQL object

TEST_F(QueryTest, LoggerReceivesPrepareExecuteAndFetchTexts)
{
    // Prepares are written without a flag; executes and fetches have to be switched on.
    Logger->Flags = slfLogExecute | slfLogFetch;
    TQORQuery* query = NewQuery("select ID, NAME from PEOPLE where ID = :ID");
    query->ParamByName("ID")->SetAsInteger(1);
    query->ExecQuery();
    query->Next();

    const TRecordingLogger::TEntry* prepare = Logger->Last("Prepare:");
    ASSERT_NE(nullptr, prepare);
    EXPECT_EQ("Form.Q1", prepare->Sender);
    EXPECT_EQ("select ID, NAME from PEOPLE where ID = ?  \r\n", prepare->Text);
    EXPECT_EQ(0, prepare->Kind);
    const TRecordingLogger::TEntry* execute = Logger->Last("Execute query:");
    ASSERT_NE(nullptr, execute);
    EXPECT_EQ("select ID, NAME from PEOPLE where ID = ?  \r\n\r\nParams[0]='1'", execute->Text);
    EXPECT_EQ(1, execute->Kind);
    // Two fetches are logged: the row that ExecQuery fetched and the Next that found the end. The
    // last entry is the end, so the row's entry is the one before it.
    ASSERT_EQ(2, Logger->Count("Fetch:"));
    const TRecordingLogger::TEntry& firstRow = Logger->Entries[Logger->Entries.size() - 2];
    EXPECT_EQ("Fetch:", firstRow.Caption);
    EXPECT_EQ("\r\nID = 1\r\nNAME = Ann\r\n", firstRow.Text);
    EXPECT_EQ(0, firstRow.Kind);
    EXPECT_EQ("\r\n\r\n  End of file reached", Logger->Last("Fetch:")->Text);

    // A failed execute is written with the message in its caption.
    TQORQuery* duplicate = NewQuery("insert into DEPTS (ID) values (:ID)");
    // ID 1 is taken, so the execute fails on the primary key. The caption contains the error's
    // message, which is why the message is caught first and the entry looked up with it.
    duplicate->ParamByName("ID")->SetAsInteger(1);
    std::string message;
    try {
        duplicate->ExecQuery();
    } catch (const EQORInterBaseError& e) {
        message = e.Message();
    }
    ASSERT_FALSE(message.empty());
    const TRecordingLogger::TEntry* failure = Logger->Last("Error on execute query. Error message: \"" + message + "\"");
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ("insert into DEPTS (ID) values (?  )\r\n\r\nParams[0]='1'", failure->Text);
    EXPECT_EQ(1, failure->Kind);

    // Without the flags only prepares are written.
    Logger->Flags = 0;
    // Starts the list afresh, so the size below counts what this one statement writes.
    Logger->Entries.clear();
    TQORQuery* quiet = NewQuery("select ID from DEPTS");
    quiet->ExecQuery();
    quiet->Next();
    ASSERT_EQ(1u, Logger->Entries.size());
    EXPECT_EQ("Prepare:", Logger->Entries[0].Caption);
}

// A CHAR(5) value arrives filled up with spaces to five characters, and by default it is read that
// way. With the option set the trailing spaces are removed, without a change to the statement's
// text.
TEST_F(QueryTest, TrimCharFieldsOption)
{
    TQORQuery* query = NewQuery("select cast('ab' as char(5)) from RDB$DATABASE");
    query->ExecQuery();
    EXPECT_EQ("ab   ", query->Fields(0)->GetAsString());
    query->SetOptions({qoTrimCharFields});
    query->ExecQuery();
    EXPECT_EQ("ab", query->Fields(0)->GetAsString());
}

// VARCHAR values read as strings as they stand, null as empty, trimmed only when asked, and
// a Unicode column's text converted to the connection's code page.
TEST_F(QueryTest, VarcharValuesAsStrings)
{
    TQORQuery* query = NewQuery("select cast('ab  ' as varchar(10)), cast(null as varchar(10)), "
                                "cast('" + Cyrillic + " ' as varchar(10) character set utf8), "
                                "cast('' as varchar(10)) from RDB$DATABASE");
    // The four texts belong to a value with trailing spaces, a null, Cyrillic text with a trailing
    // space, and an empty string. The second and fourth read alike, so GetIsNull is what tells a
    // null from an empty value.
    const struct {
        TpQORQueryOptions Options;
        std::vector<std::string> Texts;
    } cases[] = {{{}, {"ab  ", "", Cyrillic + " ", ""}}, {{qoTrimCharFields}, {"ab", "", Cyrillic, ""}}};
    for (const auto& c : cases) {
        query->SetOptions(c.Options);
        query->ExecQuery();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.Texts[static_cast<size_t>(i)], query->Fields(i)->GetAsString()) << i;
        EXPECT_TRUE(query->Fields(1)->GetIsNull());
    }
}

// A fetch the server fails raises its error, and the cursor has not reached its end.
TEST_F(QueryTest, FailedFetchRaisesTheServerError)
{
    // ID - 3 is zero for person 3. ExecQuery fetches the first row itself, so both it and the loop
    // stand inside the try, and the error may come from either.
    TQORQuery* query = NewQuery("select 1 / (ID - 3) from PEOPLE order by ID");
    try {
        query->ExecQuery();
        while (!query->Eof())
            query->Next();
        ADD_FAILURE() << "the division by zero was not reported";
    } catch (const EQORInterBaseError& e) {
        EXPECT_EQ("Form.Q1", e.SenderFullName());
        EXPECT_NE(std::string::npos, e.Message().find("divide by zero")) << e.Message();
    }
    // A caller that looped until the end must not take the failure for the end of the data.
    EXPECT_FALSE(query->EofReached());
}

// The interface is a view of the same query and not a copy: a parameter set through it is used by
// ExecQuery, and its Next moves the query's own cursor. ParamExist and FieldExist return whether
// the name is known and hand back the position through the second argument.
TEST_F(QueryTest, StatementAsAnSQLObject)
{
    TQORQuery* query = NewQuery("select ID, NAME from PEOPLE where DEPT_ID = :D order by ID");
    ISQLObject& object = query->AsSQLObject();
    ASSERT_EQ(1, object.ParamCount());
    EXPECT_EQ("D", object.ParamName(0));
    int index = -1;
    EXPECT_TRUE(object.ParamExist("D", index));
    EXPECT_EQ(0, index);
    EXPECT_FALSE(object.ParamExist("E", index));
    object.SetParamValue(0, Variant(1));
    EXPECT_EQ(1, object.ParamValue("D").AsInteger());
    EXPECT_EQ(1, object.ParamValueByIndex(0).AsInteger());

    query->ExecQuery();
    EXPECT_EQ(2, object.FieldsCount());
    EXPECT_EQ("NAME", object.FieldName(1));
    EXPECT_TRUE(object.FieldExist("NAME", index));
    EXPECT_EQ(1, index);
    EXPECT_EQ("Ann", object.FieldValue("NAME", false).AsString());
    object.Next();
    EXPECT_EQ("Bob", object.FieldValueByIndex(1, true).AsString());
    object.Next();
    EXPECT_TRUE(object.Eof());
}

// A stored statement text the preprocessor refuses is an ordinary reading error naming the
// statement; what the reading created is freed and the process goes on.
TEST(QueryForms, UnterminatedTextInAStoredStatementIsAReadingError)
{
    // As the form stores them: quotes doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"select * from T where ID = :ID and N = ''open", "EOF in string detected"},
        {"select :ID from T /* open", "EOF in comment detected"},
    };
    for (const auto& [line, error] : cases) {
        SCOPED_TRACE(line);
        // Within the form's text a doubled quote stands for one quote, so the first statement ends
        // in an SQL string that opens and is not closed.
        const std::string text = std::string("object Form: TComponent\n"
                                             "  object Q: TQORQuery\n"
                                             "    SQL.Strings = (\n"
                                             "      '") +
                                 line + "')\n"
                                 "  end\n"
                                 "end\n";
        TObjectPtr<TComponent> form(new TComponent(nullptr));
        form->SetName("Form");
        const std::string message = MessageOf<Exception>([&] { ReadComponentText(text, form.get()); });
        // The message has to name both the property that failed, Q.SQL, and the preprocessor's
        // reason.
        EXPECT_NE(std::string::npos, message.find("Q.SQL")) << message;
        EXPECT_NE(std::string::npos, message.find(error)) << message;
        // The reader had already created Q when its text failed; the form must not be left holding
        // it.
        EXPECT_EQ(0, form->ComponentCount());
    }
}

// Each option stored as a Boolean property of its own goes into the Options set when it is True
// and stays out of it when it is False.
TEST(QueryForms, LegacyBooleanOptionsAreReadIntoOptions)
{
    const std::string text =
        "object Form: TComponent\n"
        "  object Q: TQORQuery\n"
        "    qoAutoCommit = True\n"
        "    qoNoForceIsNull = True\n"
        "    qoTrimCharFields = False\n"
        "  end\n"
        "end\n";
    TObjectPtr<TComponent> form(ReadComponentText(text, nullptr));
    auto* query = dynamic_cast<TQORQuery*>(form->FindComponent("Q"));
    ASSERT_NE(nullptr, query);
    EXPECT_EQ((TpQORQueryOptions{qoAutoCommit, qoNoForceIsNull}), query->Options());

    // Written back only where set.
    query->SetOptions({qoStartTransaction});
    // An option outside the set is left out of the written text rather than stored as False.
    // Reading that text again must give the same set.
    const std::string written = WriteComponentText(form.get());
    EXPECT_NE(std::string::npos, written.find("qoStartTransaction = True")) << written;
    EXPECT_EQ(std::string::npos, written.find("qoAutoCommit =")) << written;
    TObjectPtr<TComponent> copy(ReadComponentText(written, nullptr));
    EXPECT_EQ(TpQORQueryOptions{qoStartTransaction}, dynamic_cast<TQORQuery*>(copy->FindComponent("Q"))->Options());
}

// Runs without a connection: the clause methods work on the SQL text alone and rewrite it in
// place.
TEST(QueryClauses, ClauseSettersRewriteTheSQLText)
{
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SQL()->SetText("select * from PEOPLE p where p.ID = 1 order by p.NAME");
    EXPECT_EQ("PEOPLE", query->GetMainTableName());
    EXPECT_EQ(1, query->MainWhereIndex());
    EXPECT_EQ("p.ID = 1", query->GetMainWhereClause());
    // The clause is returned as it stands in the text, with the space after "by" and the line end
    // that the list of lines adds.
    EXPECT_EQ(" p.NAME\r\n", query->GetOrderClause());

    // Each setter changes the text left by the one before it. The plan is set last but still ends
    // up between WHERE and ORDER BY, where the syntax wants it. The parameter list follows the new
    // text, so DEPT appears in it.
    query->SetMainWhereClause("p.DEPT_ID = :DEPT");
    query->SetOrderClause("p.ID desc");
    query->SetPlanClause("(p NATURAL)");
    EXPECT_EQ("select * from PEOPLE p \r\nWHERE p.DEPT_ID = :DEPT\r\n \r\nPLAN (p NATURAL)\r\nORDER BY p.ID desc\r\n",
              query->SQL()->Text());
    ASSERT_EQ(1, query->Params()->Count());
    EXPECT_EQ("DEPT", query->Params()->GetVars(0)->Name());

    query->SQL()->SetText("update DEPTS set TITLE = 'x'");
    EXPECT_EQ("DEPTS", query->GetMainTableName());
}

// The extended dataset as a provider's source, on the private server: a client dataset reading
// through it, the statements a client's changes become, the update transaction, the dataset's own
// statements and update objects, parameters, table name and quote character.
#include <gtest/gtest.h>

#include <climits>

#include "ClientDataSet.h"
#include "PrepareCounter.h"
#include "Provider.h"
#include "QORDataSetFixture.h"
#include "pQORCacheQueries.h"

namespace {

// Turns a literal into a std::string first, so that Variant is never built from a bare char
// pointer.
Variant Text(const std::string& Value) { return Variant(Value); }

// T (ID 1..10, NAME "N1".."N10") and the tables the writing tests change.
class ProviderFixture : public DataSetFixture {
protected:
    static void SetUpTestSuite()
    {
        // P has a primary key and a named check, and the refusal test looks for that name in the
        // error. K has neither, so it can hold twin rows. R holds several B values under one ID
        // and A, and a null A, for the range test. G_P starts at 100 and is not set back between
        // tests, so tests read it rather than assume its value.
        CreateServer("pqords_provider",
                     "CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), NOTE VARCHAR(20),"
                     " AMOUNT NUMERIC(15,2), BIG BIGINT, STARTS TIME, STAMP TIMESTAMP,"
                     " CONSTRAINT P_NAME CHECK (NAME IS NULL OR NAME <> 'bad'));\n"
                     "CREATE TABLE K (ID INTEGER, NAME VARCHAR(20));\n"
                     "CREATE TABLE PB (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), PHOTO BLOB SUB_TYPE 0);\n"
                     "CREATE TABLE R (ID INTEGER, A INTEGER, B INTEGER, AT_TIME TIME);\n"
                     "INSERT INTO R VALUES (1, 0, 0, '08:00');\n"
                     "INSERT INTO R VALUES (1, 0, 1, '09:00');\n"
                     "INSERT INTO R VALUES (1, 1, -5, '10:00');\n"
                     "INSERT INTO R VALUES (1, 1, 7, '11:00');\n"
                     "INSERT INTO R VALUES (1, 2, 0, '12:00');\n"
                     "INSERT INTO R VALUES (2, 0, 1, '13:00');\n"
                     "INSERT INTO R VALUES (1, NULL, 3, NULL);\n"
                     "CREATE GENERATOR G_P;\n"
                     "SET GENERATOR G_P TO 100;\n"
                     "CREATE TABLE \"Mixed\" (ID INTEGER NOT NULL, \"Na\"\"me\" VARCHAR(10));\n"
                     "CREATE TABLE OCT (ID INTEGER NOT NULL, CODE CHAR(4) CHARACTER SET OCTETS, NAME VARCHAR(10));\n"
                     "CREATE TABLE BIGN (ID INTEGER NOT NULL, AMOUNT NUMERIC(18,2), NAME VARCHAR(10));\n"
                     "CREATE DOMAIN D_GUID AS CHAR(16) CHARACTER SET OCTETS;\n"
                     "CREATE TABLE GU (ID D_GUID NOT NULL, NAME VARCHAR(10));\n"
                     "CREATE TABLE CMP (ID INTEGER NOT NULL, A INTEGER, TWICE COMPUTED BY (A * 2));\n");
    }

    void SetUp() override
    {
        // The base has to go first, because the transaction, the cleaning statements and the
        // datasets below all use Database.
        DataSetFixture::SetUp();
        UpdateTransaction.reset(new TQORTransaction(nullptr));
        UpdateTransaction->SetDefaultDatabase(Database.get());
        // With these settings the update transaction sees what others have committed, reads the
        // latest committed version of a row even while another writes it, and reports a lock
        // conflict at once instead of waiting.
        UpdateTransaction->TRParams()->Add("read_committed");
        UpdateTransaction->TRParams()->Add("rec_version");
        UpdateTransaction->TRParams()->Add("nowait");
        // The server is created once for the whole suite, so rows left by an earlier test are
        // removed here.
        Run("delete from P");
        Run("delete from K");
        Run("delete from PB");
        // Source, Provider and Client share the owner Form. The client is tied to its provider by
        // name only, so the two "PProv" texts have to agree.
        Source = NewDataSet("select * from T order by ID", Form.get());
        Source->SetName("PSource");
        Source->SetUpdateTransaction(UpdateTransaction.get());
        Provider = new TDataSetProvider(Form.get());
        Provider->SetName("PProv");
        Provider->SetDataSet(Source);
        // Without this option a provider refuses a command text coming from a client, and nearly
        // each test here sends one.
        Provider->SetOptions({poAllowCommandText});
        Client = new TClientDataSet(Form.get());
        Client->SetName("PCDS");
        Client->SetProviderName("PProv");
    }

    void TearDown() override
    {
        // The components go before the transaction and the database they refer to. A transaction
        // that a test left active is then rolled back, which also discards the uncommitted rows of
        // the tests calling PSExecuteStatement directly. The base is torn down last.
        Form.reset();
        if (UpdateTransaction->Active()) UpdateTransaction->RollBack();
        UpdateTransaction.reset();
        DataSetFixture::TearDown();
    }

    // Runs SQL in a transaction of its own, committed.
    void Run(const std::string& SQL)
    {
        // Being separate from Transaction and UpdateTransaction, this one can change rows behind
        // the client's back while those two are in use, as another user would.
        TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
        transaction->SetDefaultDatabase(Database.get());
        transaction->StartTransaction();
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(transaction.get());
        query->SQL()->SetText(SQL);
        query->ExecQuery();
        transaction->Commit();
    }

    // The rows of SQL as seen by a new transaction, one text per row, columns joined by "|".
    std::vector<std::string> Committed(const std::string& SQL) { return Rows(SQL, nullptr); }

    // The rows of SQL through Transaction (a new committed-read transaction when null).
    std::vector<std::string> Rows(const std::string& SQL, TQORTransaction* Through)
    {
        // Declared before the query, so the query is destroyed while its transaction still exists.
        // A transaction passed in by the caller must already be active, since only the own one is
        // started here.
        TObjectPtr<TQORTransaction> own;
        if (!Through) {
            own.reset(new TQORTransaction(nullptr));
            own->SetDefaultDatabase(Database.get());
            own->StartTransaction();
            Through = own.get();
        }
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(Through);
        query->SQL()->SetText(SQL);
        query->ExecQuery();
        std::vector<std::string> rows;
        // The execute brings the first row already.
        for (; !query->Eof(); query->Next()) {
            std::string row;
            for (int i = 0; i < query->GetFieldCount(); ++i) {
                if (i > 0) row += "|";
                // Null is spelled out to keep it apart from an empty text: a row of 1, null and x
                // reads "1|<null>|x", with an empty text "1||x".
                row += query->Fields(i)->GetIsNull() ? "<null>" : query->Fields(i)->GetAsString();
            }
            rows.push_back(row);
        }
        query->Close();
        return rows;
    }

    // Walks the rows in the order of the current index and inside the current range, and leaves
    // the client at the end. A test that goes on to edit has to position the client again.
    std::vector<std::string> ClientColumn(const std::string& Name)
    {
        std::vector<std::string> values;
        for (Client->First(); !Client->Eof(); Client->Next()) {
            TField* field = Client->FieldByName(Name);
            values.push_back(field->IsNull() ? "<null>" : field->AsString());
        }
        return values;
    }

    // Owns Source, Provider, Client and the update objects the tests create. The raw pointers
    // below are valid until TearDown resets this member.
    TObjectPtr<TComponent> Form{new TComponent(nullptr)};
    TObjectPtr<TQORTransaction> UpdateTransaction;
    TpQORDataSet* Source = nullptr;
    TDataSetProvider* Provider = nullptr;
    TClientDataSet* Client = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Reading through the dataset

TEST_F(ProviderFixture, ClientOpensOverTheDatasetWithACommandText)
{
    Client->SetCommandText("select ID, NAME from T where ID <= 3 order by ID desc");
    Client->Open();
    EXPECT_EQ(3, Client->RecordCount());
    EXPECT_EQ(3, Client->FieldByName("ID")->AsInteger());
    EXPECT_EQ((std::vector<std::string>{"N3", "N2", "N1"}), ClientColumn("NAME"));
    // The client has taken over the rows while opening, so the source is already closed again.
    EXPECT_FALSE(Source->Active());
    // The text replaced the dataset's select as a whole.
    EXPECT_EQ("select ID, NAME from T where ID <= 3 order by ID desc", Trim(Source->SelectSQL()->Text()));
}

TEST_F(ProviderFixture, ClientParamsExistBeforeOpenAndReachTheSelect)
{
    Client->SetCommandText("select ID, NAME from T where ID > :LO and ID < :HI order by ID");
    // The parameters come from parsing the text, before anything is opened. They stand in the
    // order of their first use, so position 0 is LO and the bounds 7 and 10, both exclusive, give
    // 8 and 9.
    ASSERT_EQ(2, Client->Params()->Count());
    EXPECT_EQ("LO", Client->Params()->Items(0)->Name());
    EXPECT_EQ("HI", Client->Params()->Items(1)->Name());
    Client->Params()->Items(0)->SetAsInteger(7);
    Client->Params()->Items(1)->SetAsInteger(10);
    Client->Open();
    EXPECT_EQ((std::vector<std::string>{"8", "9"}), ClientColumn("ID"));
    Client->Close();
    Client->Params()->ParamByName("LO")->SetAsInteger(0);
    Client->Params()->ParamByName("HI")->SetAsInteger(3);
    Client->Open();
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), ClientColumn("ID"));
}

// A client reopened for each new parameter value, as the photograph step does, prepares its select
// once; a new text is prepared again.
TEST_F(ProviderFixture, ReopeningWithTheSameTextKeepsThePreparedSelect)
{
    TObjectPtr<TPrepareCounter> counter(new TPrepareCounter());
    Database->SetSQLLogger(counter.get());
    const std::string text = "select ID, NAME from T where ID = :ID";
    Client->SetCommandText(text);
    // T ends at 10, so 11 gives an empty result between two hits; that must not cost a second
    // prepare either. Four openings, one prepare.
    for (int id : {2, 5, 11, 7}) {
        Client->Params()->Items(0)->SetAsInteger(id);
        Client->Open();
        EXPECT_EQ(id == 11 ? std::vector<std::string>{} : std::vector<std::string>{"N" + std::to_string(id)},
                  ClientColumn("NAME"));
        Client->Close();
    }
    // The text counted stops short of the parameter, so the check does not depend on how its
    // marker is written in the statement sent.
    EXPECT_EQ(1, counter->PrepareCount("select ID, NAME from T where ID ="));
    Client->SetCommandText("select ID from T where ID < :ID");
    Client->Params()->Items(0)->SetAsInteger(3);
    Client->Open();
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), ClientColumn("ID"));
    Client->Close();
    EXPECT_EQ(1, counter->PrepareCount("select ID from T where ID <"));
    // The counter dies at the end of this test while the database lives on until TearDown, so the
    // database must not keep pointing to it.
    Database->SetSQLLogger(nullptr);
}

TEST_F(ProviderFixture, EmptyResultIsEofAtOnceAndANewTextBringsItsOwnFields)
{
    Client->SetCommandText("select ID from T where ID > 100");
    Client->Open();
    EXPECT_TRUE(Client->Eof());
    EXPECT_EQ(0, Client->RecordCount());
    Client->Close();
    // The second text selects two columns where the first had one, so fields kept from the first
    // opening would show up in the count. An unknown name gives null from FindField, whereas
    // FieldByName raises.
    Client->SetCommandText("select NAME, ID from T where ID = 5");
    Client->Open();
    EXPECT_EQ(2, Client->FieldCount());
    EXPECT_EQ("N5", Client->FieldByName("NAME")->AsString());
    EXPECT_EQ(nullptr, Client->FindField("NOTHING"));
}

// ---------------------------------------------------------------------------------------------
// A client's changes applied through the dataset

class ApplyFixture : public ProviderFixture {
protected:
    // STARTS and STAMP are read although few tests set them: having them in the select is what
    // lets a test show that they stay out of the where clause.
    void OpenPeople()
    {
        Client->SetCommandText("select ID, NAME, NOTE, AMOUNT, BIG, STARTS, STAMP from P order by ID");
        Client->Open();
    }
    // Only ID, NAME and NOTE are assigned; the other columns are left untouched and arrive on the
    // server as null.
    void AppendPerson(int Id, const Variant& Name, const Variant& Note)
    {
        Client->Append();
        Client->FieldByName("ID")->SetAsInteger(Id);
        Client->FieldByName("NAME")->SetValue(Name);
        Client->FieldByName("NOTE")->SetValue(Note);
        Client->Post();
    }
    void EditName(int Id, const std::string& Name)
    {
        // A failed assertion here leaves this helper only, not the calling test, but it does keep
        // the wrong row from being edited.
        ASSERT_TRUE(Client->Locate("ID", Id, {}));
        Client->Edit();
        Client->FieldByName("NAME")->SetAsString(Name);
        Client->Post();
    }
};

TEST_F(ApplyFixture, InsertsWithNullsAndUpdatesOnlyChangedColumns)
{
    OpenPeople();
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(1);
    Client->FieldByName("NAME")->SetAsString("Anna");
    Client->FieldByName("AMOUNT")->SetAsFloat(12.34);
    // Beyond the 32-bit range, so a conversion through int on the way to the server would show in
    // the row read back.
    Client->FieldByName("BIG")->SetValue(Variant(123456789012LL));
    Client->FieldByName("STARTS")->SetAsDateTime(EncodeTime(8, 30, 0, 0));
    Client->Post();
    AppendPerson(2, Text("Boris"), Text("x"));
    // The argument is the number of errors tolerated, -1 meaning no limit; the result is the
    // number of rows refused. Accepted rows leave the change log, hence the count of 0 that
    // follows.
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ(0, Client->ChangeCount());
    EXPECT_EQ((std::vector<std::string>{"1|Anna|<null>|12.34|123456789012|08:30:00", "2|Boris|x|<null>|<null>|<null>"}),
              Committed("select ID, NAME, NOTE, AMOUNT, BIG, STARTS from P order by ID"));

    // Somebody else changes NOTE of Boris meanwhile: an update that sent NOTE would overwrite it.
    // Anna's NOTE is null, so her where clause must say "is null" to find her.
    Run("update P set NOTE = 'y' where ID = 2");
    EditName(1, "Anya");
    ASSERT_TRUE(Client->Locate("ID", 2, {}));
    Client->Edit();
    Client->FieldByName("AMOUNT")->SetAsFloat(1.5);
    Client->Post();
    EXPECT_EQ(1, Client->ApplyUpdates(-1));  // Boris's old NOTE no longer matches
    EXPECT_EQ(std::vector<std::string>{ProviderText::RecordChanged}, Client->UpdateErrors());
    EXPECT_EQ((std::vector<std::string>{"1|Anya|<null>", "2|Boris|y"}), Committed("select ID, NAME, NOTE from P order by ID"));
}

TEST_F(ApplyFixture, TimesAreLeftOutOfTheWhereClauseAndAnUnchangedEditSendsNothing)
{
    // Stored finer than the millisecond the client keeps.
    Run("insert into P (ID, NAME, STARTS, STAMP) values (3, 'C', '08:30:00.1234', '2020-01-02 10:00:00.1234')");
    // The stored fraction .1234 reaches the client as .123. A where clause comparing STARTS or
    // STAMP would find no row, so an accepted update shows that neither is compared.
    OpenPeople();
    EditName(3, "Cyril");
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"3|Cyril"}), Committed("select ID, NAME from P"));

    // The client still holds Cyril while the server now has another name. Posting the value
    // already held logs no change, so nothing is sent and the server's name survives.
    Run("update P set NAME = 'server' where ID = 3");
    EditName(3, "Cyril");  // the value it had
    EXPECT_EQ(0, Client->ChangeCount());
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"3|server"}), Committed("select ID, NAME from P"));
}

TEST_F(ApplyFixture, ACheckRefusesOneOfThreeRowsAndTheOthersAreApplied)
{
    OpenPeople();
    AppendPerson(1, Text("a"), Null());
    AppendPerson(2, Text("bad"), Null());
    AppendPerson(3, Text("c"), Null());
    // With no limit on errors the refusal of row 2 does not stop row 3. Rows 1 and 3 leave the log
    // and row 2 alone stays in it.
    EXPECT_EQ(1, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"1|a", "3|c"}), Committed("select ID, NAME from P order by ID"));
    EXPECT_EQ(1, Client->ChangeCount());
    const std::vector<std::string> errors = Client->UpdateErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("P_NAME")) << errors[0];
    // The refused row stays as it was, logged, and goes through once it is mended.
    ASSERT_TRUE(Client->Locate("ID", 2, {}));
    EXPECT_EQ(usInserted, Client->UpdateStatus());
    EditName(2, "b");
    // Only the mended row is sent this time. Sending rows 1 and 3 again would break the primary
    // key and be counted as refusals.
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"1|a", "2|b", "3|c"}), Committed("select ID, NAME from P order by ID"));
}

TEST_F(ApplyFixture, NoRowAndTwoRowsGiveTheirTexts)
{
    Run("insert into K (ID, NAME) values (1, 'twin')");
    Run("insert into K (ID, NAME) values (1, 'twin')");
    Run("insert into K (ID, NAME) values (2, 'gone')");
    Client->SetCommandText("select ID, NAME from K order by ID");
    Client->Open();
    ASSERT_EQ(3, Client->RecordCount());
    // Deleted behind the client's back, so the client's copy of row 2 matches nothing any more.
    // The two rows with ID 1 are equal in each column, so an update of one matches both.
    Run("delete from K where ID = 2");
    Client->First();
    Client->Edit();
    Client->FieldByName("NAME")->SetAsString("one");
    Client->Post();
    Client->Last();
    Client->Edit();
    Client->FieldByName("NAME")->SetAsString("back");
    Client->Post();
    EXPECT_EQ(2, Client->ApplyUpdates(-1));
    // The texts come in the order of the changes: first the twin that matched two rows, then the
    // row that is gone.
    EXPECT_EQ((std::vector<std::string>{ProviderText::TooManyRecords, ProviderText::RecordChanged}), Client->UpdateErrors());
}

TEST_F(ApplyFixture, AnActiveUpdateTransactionIsNeitherStartedNorEnded)
{
    OpenPeople();
    UpdateTransaction->StartTransaction();
    // The number identifies the transaction. Finding it unchanged after the apply rules out a
    // commit followed by a fresh start, which the Active check alone would miss.
    const int64_t id = UpdateTransaction->GetTransactionID();
    AppendPerson(1, Text("a"), Null());
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_TRUE(UpdateTransaction->Active());
    EXPECT_EQ(id, UpdateTransaction->GetTransactionID());
    // The read transaction does not see the write until the update transaction commits it.
    EXPECT_TRUE(Rows("select ID from P", Transaction.get()).empty());
    EXPECT_EQ((std::vector<std::string>{"1"}), Rows("select ID from P", UpdateTransaction.get()));
    // The commit is left to whoever started the transaction. After it the read transaction sees
    // the row without being restarted.
    UpdateTransaction->CommitRetaining();
    EXPECT_EQ((std::vector<std::string>{"1"}), Rows("select ID from P", Transaction.get()));
}

TEST_F(ApplyFixture, AnInactiveUpdateTransactionIsStartedAndCommitted)
{
    OpenPeople();
    // Here the provider has to start the transaction itself, and then also ends it: it is inactive
    // afterwards and the row is visible to a new transaction.
    AppendPerson(1, Text("a"), Null());
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_FALSE(UpdateTransaction->Active());
    EXPECT_EQ((std::vector<std::string>{"1"}), Committed("select ID from P"));
}

TEST_F(ApplyFixture, KeyMapColumnIsNeverSent)
{
    Client->SetCommandText("select ID, NAME from K");
    // Reads the column definitions without opening, so that fields can be created by hand. They
    // are needed before Open because a field unknown to the server is added beside them.
    Client->FieldDefs()->Update();
    for (int i = 0; i < Client->FieldDefs()->Count(); ++i) Client->FieldDefs()->Items(i)->CreateField(Client);
    auto* map = new TIntegerField(Client);
    map->SetFieldName("ID_Vorn");
    // The kind marks a value which lives in the client only. K has no column ID_Vorn, so an insert
    // naming it would be refused by the server.
    map->SetFieldKind(fkInternalCalc);
    map->SetDataSet(Client);
    Client->FieldDefs()->Add("ID_Vorn", ftInteger, 0, false);
    Client->Open();
    Client->Edit();  // on an empty dataset: an insert
    EXPECT_EQ(dsInsert, Client->State());
    EXPECT_EQ(0, map->AsInteger());
    Client->FieldByName("ID")->SetAsInteger(5);
    map->SetAsInteger(77);
    Client->Post();
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"5|<null>"}), Committed("select ID, NAME from K"));
    // The value is kept in the client's row after the apply, though it was never sent.
    EXPECT_EQ(77, map->AsInteger());
}

// Tables whose columns the generated statements must treat with care: each edit, insert and
// delete below is applied and read back.
class ApplyKindsOfColumnsFixture : public ApplyFixture {
protected:
    void SetUp() override
    {
        ApplyFixture::SetUp();
        // These tables are not among those the base clears. "Mixed" carries its quotes because its
        // name is case-sensitive.
        for (const char* table : {"\"Mixed\"", "OCT", "BIGN", "GU", "CMP"}) Run(std::string("delete from ") + table);
    }
    // Applies the logged changes, none refused, and answers the committed rows of SQL then.
    std::vector<std::string> ApplyAndRead(const std::string& SQL)
    {
        // The apply has to come before the read, which uses a new transaction and so sees only
        // what was committed. The second check prints the server's messages if a row was refused.
        EXPECT_EQ(0, Client->ApplyUpdates(-1));
        EXPECT_EQ(std::vector<std::string>{}, Client->UpdateErrors());
        return Committed(SQL);
    }
    // Works on the current row, so the caller positions the client first.
    void EditField(const char* Field, const std::string& Value)
    {
        Client->Edit();
        Client->FieldByName(Field)->SetAsString(Value);
        Client->Post();
    }
};

TEST_F(ApplyKindsOfColumnsFixture, QuotedNamesAreQuotedOnce)
{
    Client->SetCommandText("select * from \"Mixed\"");
    Client->Open();
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(1);
    // The field carries the bare name with one quote in it, while SQL text needs that quote
    // doubled and the whole name quoted. A name quoted twice or not escaped would not be found by
    // the server.
    Client->FieldByName("Na\"me")->SetAsString("a");
    Client->Post();
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(2);
    Client->Post();
    EXPECT_EQ((std::vector<std::string>{"1|a", "2|<null>"}),
              ApplyAndRead("select ID, \"Na\"\"me\" from \"Mixed\" order by ID"));
    Client->First();
    EditField("Na\"me", "b");
    Client->Last();
    // The deleted row has a null name, so it is found only if its null is not compared with an
    // equals sign.
    Client->Delete();
    EXPECT_EQ(std::vector<std::string>{"1|b"}, ApplyAndRead("select ID, \"Na\"\"me\" from \"Mixed\""));
}

TEST_F(ApplyKindsOfColumnsFixture, ByteStringWithAZeroByteIsLeftOutOfTheWhereClause)
{
    // The first code is the letter A, a zero byte, B and C; the second has no zero byte. The edit
    // goes to the first row and the delete to the second, so both sorts of value are covered.
    Run("insert into OCT (ID, CODE, NAME) values (1, x'41004243', 'a')");
    Run("insert into OCT (ID, CODE, NAME) values (2, x'41424344', 'b')");
    Client->SetCommandText("select ID, CODE, NAME from OCT order by ID");
    Client->Open();
    EditField("NAME", "a2");
    Client->Next();
    Client->Delete();
    // The server compares the bytes itself, so the result does not depend on how a zero byte
    // travels back in a text. The 1 shows that the code was left unchanged by the update of NAME.
    EXPECT_EQ(std::vector<std::string>{"1|1|a2"},
              ApplyAndRead("select ID, case when CODE = x'41004243' then 1 else 0 end, NAME from OCT"));
}

TEST_F(ApplyKindsOfColumnsFixture, EighteenDigitDecimalsAreHeldWhole)
{
    // A currency value ends at 922337203685477.5807, so this amount lies just outside it. A double
    // has too few digits for the 18-digit amounts below, which is why a rounded value would show
    // in the last places.
    Run("insert into BIGN (ID, AMOUNT, NAME) values (1, 922337203685477.59, 'a')");
    Run("insert into BIGN (ID, AMOUNT, NAME) values (2, -9999999999999999.99, 'b')");
    Run("insert into BIGN (ID, AMOUNT, NAME) values (3, 12.34, 'c')");
    Client->SetCommandText("select ID, AMOUNT, NAME from BIGN order by ID");
    Client->Open();
    EXPECT_EQ((std::vector<std::string>{"922337203685477.59", "-9999999999999999.99", "12.34"}), ClientColumn("AMOUNT"));
    Client->First();
    // Beyond the currency's range the value is its exact text.
    const Variant big = Client->FieldByName("AMOUNT")->Value();
    EXPECT_EQ(varString, big.Type());
    EXPECT_EQ("922337203685477.59", big.AsString());
    // The edit touches NAME alone, yet the amount of this row is checked afterwards to its last
    // digit. Row 2 then gets a new large amount, and row 4 is inserted with one given as a text.
    EditField("NAME", "a2");
    Client->Next();
    EditField("AMOUNT", "9999999999999999.98");
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(4);
    Client->FieldByName("AMOUNT")->SetValue(Variant(std::string("1234567890123456.78")));
    Client->Post();
    EXPECT_EQ((std::vector<std::string>{"1|922337203685477.59|a2", "2|9999999999999999.98|b", "3|12.34|c",
                                        "4|1234567890123456.78|<null>"}),
              ApplyAndRead("select ID, AMOUNT, NAME from BIGN order by ID"));
}

TEST_F(ApplyKindsOfColumnsFixture, GuidColumnsOpenAndAreWrittenAsTheirBytes)
{
    // Has to be set before the client opens, since the source's fields are created then. The other
    // options of the source are kept.
    Source->SetPrepareOptions(Source->PrepareOptions() + TpPrepareOptions{psUseGuidField});
    Run("insert into GU (ID, NAME) values (x'00112233445566778899AABBCCDDEEFF', 'a')");
    Run("insert into GU (ID, NAME) values (x'FF112233445566778899AABBCCDDEE00', 'b')");
    Client->SetCommandText("select ID, NAME from GU order by NAME");
    Client->Open();
    TField* id = Client->FieldByName("ID");
    EXPECT_EQ(ftGuid, id->DataType());
    // The first three groups are numbers with their low byte first, so the bytes 00 11 22 33 read
    // 33221100. The last eight bytes are shown in the order they are stored.
    EXPECT_EQ("{33221100-5544-7766-8899-AABBCCDDEEFF}", id->AsString());
    EditField("NAME", "a2");
    Client->Next();
    Client->Delete();
    Client->Append();
    // The same rule backwards: group 00000001 is stored as 01 00 00 00, which uuid_to_char,
    // printing the bytes in their stored order, shows as 01000000.
    id->SetAsString("{00000001-0002-0003-0405-060708090A0B}");
    Client->FieldByName("NAME")->SetAsString("c");
    Client->Post();
    EXPECT_EQ((std::vector<std::string>{"00112233-4455-6677-8899-AABBCCDDEEFF|a2", "01000000-0200-0300-0405-060708090A0B|c"}),
              ApplyAndRead("select uuid_to_char(ID), NAME from GU order by NAME"));
}

TEST_F(ApplyKindsOfColumnsFixture, ComputedColumnsAreNeitherInsertedNorUpdated)
{
    Client->SetCommandText("select * from CMP");
    Client->Open();
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(1);
    Client->FieldByName("A")->SetAsInteger(5);
    Client->Post();
    EXPECT_EQ(std::vector<std::string>{"1|5|10"}, ApplyAndRead("select ID, A, TWICE from CMP"));
    // Read again: the row held knows the computed value now.
    Client->Close();
    Client->Open();
    Client->Edit();
    Client->FieldByName("A")->SetAsInteger(6);
    // A value set for the computed column stays on the client's side. The server would refuse an
    // assignment to TWICE, and the row read back has its own result, 6 * 2 = 12, not 0.
    Client->FieldByName("TWICE")->SetAsInteger(0);
    Client->Post();
    EXPECT_EQ(std::vector<std::string>{"1|6|12"}, ApplyAndRead("select ID, A, TWICE from CMP"));
}

// ---------------------------------------------------------------------------------------------
// Navigation, indexes, ranges and searches over rows read from the server

TEST_F(ProviderFixture, NavigationEdgesOnServerRows)
{
    Client->SetCommandText("select ID, NAME from T order by ID");
    Client->Open();
    // MoveBy answers the rows really passed: from row 1 to row 10 it is 9, not the 100 asked for.
    // The client then stays on the last row, and a further Next does not leave it.
    EXPECT_EQ(9, Client->MoveBy(100));
    EXPECT_TRUE(Client->Eof());
    EXPECT_EQ(10, Client->FieldByName("ID")->AsInteger());
    Client->Next();
    EXPECT_EQ(10, Client->FieldByName("ID")->AsInteger());
    Client->First();
    EXPECT_EQ(1, Client->FieldByName("ID")->AsInteger());
}

TEST_F(ProviderFixture, IndexRangeLocateAndFindKeyOnServerRows)
{
    Client->SetCommandText("select ID, NAME from T order by ID desc");
    Client->Open();
    Client->AddIndex("ByName", "NAME");
    Client->SetIndexName("ByName");
    // The index compares texts, so N10 sorts between N1 and N2.
    EXPECT_EQ((std::vector<std::string>{"N1", "N10", "N2", "N3", "N4", "N5", "N6", "N7", "N8", "N9"}), ClientColumn("NAME"));
    // Both bounds belong to the range, so N3, N4 and N5 remain. Locate looks only inside it: ID 6
    // exists but is not found, and the failed search leaves the client on ID 4.
    Client->SetRange({Text("N3")}, {Text("N5")});
    EXPECT_EQ(3, Client->RecordCount());
    EXPECT_TRUE(Client->Locate("ID", 4, {}));
    EXPECT_FALSE(Client->Locate("ID", 6, {}));
    EXPECT_EQ(4, Client->FieldByName("ID")->AsInteger());
    Client->CancelRange();
    // FindKey searches by the current index, so its value is a NAME and not an ID.
    EXPECT_TRUE(Client->FindKey({Text("N10")}));
    EXPECT_EQ(10, Client->FieldByName("ID")->AsInteger());
    // A row not yet applied is found too.
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(11);
    Client->FieldByName("NAME")->SetAsString("M");
    Client->Post();
    EXPECT_TRUE(Client->Locate("NAME", Text("M"), {}));
    // Reopened, no index is current and the rows come in the source's order.
    Client->Close();
    Client->Open();
    EXPECT_EQ("", Client->IndexName());
    // The select orders by ID descending, so 10 is first again. The row M was never applied and
    // does not come back.
    EXPECT_EQ(10, Client->FieldByName("ID")->AsInteger());
}

// ---------------------------------------------------------------------------------------------
// The operations one by one

TParams* ParamsOf(TParams& Params, std::initializer_list<Variant> Values)
{
    // The parameters have no names, as values are matched to the question marks by position.
    // Values are appended to the list, so a list already filled is passed on directly rather than
    // through this function again.
    for (const Variant& value : Values) Params.CreateParam(ftUnknown, "", ptInput)->SetValue(value);
    return &Params;
}

TEST_F(ProviderFixture, StatementMarkersAreNumberedOutsideLiteralsAndComments)
{
    // Started by the test, so the statements do not commit: the rows are read back through this
    // same transaction and vanish when TearDown rolls it back.
    UpdateTransaction->StartTransaction();
    // A question mark inside a literal or a comment is plain text. In the second case a single
    // value meets two question marks, so counting the quoted one would leave a marker without a
    // value or put the 2 in the wrong place.
    const struct {
        std::string SQL;
        std::vector<Variant> Values;
        std::string Row;
    } cases[] = {
        {"insert into K (ID, NAME) values (?, ?)", {1, Text("a")}, "1|a"},
        {"insert into K (ID, NAME) values (?, '?x')", {2}, "2|?x"},
        {"insert into K (ID, NAME) /* ? */ values (?, 'y') -- ?", {3}, "3|y"},
        {"insert into K (\"ID\", NAME) values (?, '\"?\"')", {4}, "4|\"?\""},
        {"insert into K (ID, NAME) values (?, ?)", {5, Null()}, "5|<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SQL);
        TParams params;
        for (const Variant& value : c.Values) params.CreateParam(ftUnknown, "", ptInput)->SetValue(value);
        EXPECT_EQ(1, Source->PSExecuteStatement(c.SQL, &params, nullptr));
        EXPECT_EQ(std::vector<std::string>{c.Row},
                  Rows("select ID, NAME from K where ID = " + std::to_string(c.Values[0].AsInteger()), UpdateTransaction.get()));
    }
    TParams none;
    // No matching row is not an error here, just a count of 0. The next statement touches the five
    // rows the cases inserted, and shows that the parameter list may be null.
    EXPECT_EQ(0, Source->PSExecuteStatement("update K set NAME = 'z' where ID = 99", &none, nullptr));
    EXPECT_EQ(5, Source->PSExecuteStatement("update K set NAME = NAME", nullptr, nullptr));
    // Nothing of it reached the read transaction.
    EXPECT_TRUE(Rows("select ID from K", Transaction.get()).empty());
}

TEST_F(ProviderFixture, MoreValuesThanMarkersIsAnIndexErrorAndTheStatementGoesBack)
{
    UpdateTransaction->StartTransaction();
    TParams params;
    ExpectClientError(23, "XSQLDA index out of range.", [&] {
        Source->PSExecuteStatement("insert into K (ID, NAME) values (?, ?)", ParamsOf(params, {1, Text("a"), 3}), nullptr);
    });
    // The count of queries in use is back to 0 although the call raised, so the cached query was
    // returned on the way out. The second failure, a duplicate key, comes from the server instead
    // of the binding and must return its query too.
    EXPECT_EQ(0, CacheList()->GetCacheQueries(Database.get())->InUseCount());
    TParams duplicate;
    Run("insert into P (ID) values (1)");
    EXPECT_THROW(Source->PSExecuteStatement("insert into P (ID) values (?)", ParamsOf(duplicate, {1}), nullptr), EQORError);
    EXPECT_EQ(0, CacheList()->GetCacheQueries(Database.get())->InUseCount());
}

TEST_F(ProviderFixture, SelectStatementsCountTheirRows)
{
    UpdateTransaction->StartTransaction();
    TParams params;
    // Without a result asked for, the rows 8, 9 and 10 are only counted. The second call gets the
    // same count and an open dataset, which then belongs to the caller.
    EXPECT_EQ(3, Source->PSExecuteStatement("select ID from T where ID > ?", ParamsOf(params, {7}), nullptr));
    TDataSet* result = nullptr;
    EXPECT_EQ(3, Source->PSExecuteStatement("select ID from T where ID > ? order by ID", &params, &result));
    ASSERT_NE(nullptr, result);
    TObjectPtr<TDataSet> owned(result);
    EXPECT_TRUE(result->Active());
    // Counting may have moved the cursor, so the first row is sought explicitly.
    result->First();
    EXPECT_EQ(8, result->FieldByName("ID")->AsInteger());
}

TEST_F(ProviderFixture, QuoteCharFollowsTheDialect)
{
    EXPECT_EQ("\"", Source->PSGetQuoteChar());
    TObjectPtr<TQORDatabase> dialect1(new TQORDatabase(nullptr));
    // In dialect 1 double quotes enclose texts, not names, so there is no quote character to
    // offer. A dataset with no database answers the same.
    dialect1->SetSQLDialect(1);
    TObjectPtr<TpQORDataSet> other(new TpQORDataSet(nullptr));
    EXPECT_EQ("", other->PSGetQuoteChar());
    other->SetDatabase(dialect1.get());
    EXPECT_EQ("", other->PSGetQuoteChar());
}

TEST_F(ProviderFixture, TableNameFromTheSelectAndUpdateTableName)
{
    const struct {
        std::string SQL;
        std::string UpdateTable;
        std::string Macro;  // the value of @TBL when not empty
        std::string Expected;
    } cases[] = {
        {"select * from T", "", "", "T"},
        {"select a.ID from T a join P b on a.ID = b.ID", "", "", "T"},
        {"select a.ID from T a join P b on a.ID = b.ID", "p", "", "p"},
        {"select a.ID from T a join P b on a.ID = b.ID", "K", "", "T"},
        {"select * from @TBL%P where ID = :ID", "", "", "P"},
        {"select * from @TBL%P where ID = :ID", "", "K", "K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SQL + " / " + c.UpdateTable + " / " + c.Macro);
        TObjectPtr<TpQORDataSet> dataSet(NewDataSet(c.SQL));
        dataSet->AutoUpdateOptions()->SetUpdateTableName(c.UpdateTable);
        // A macro is reached like a parameter, by its name with the leading @. It is left
        // untouched in the other cases so that its default applies.
        if (!c.Macro.empty()) dataSet->SelectQuery()->ParamByName("@TBL")->SetAsString(c.Macro);
        EXPECT_EQ(c.Expected, dataSet->PSGetTableName());
    }
}

TEST_F(ProviderFixture, TransactionsOfTheProvider)
{
    // Without an update transaction: not in one, and starting names the dataset.
    TObjectPtr<TpQORDataSet> lone(new TpQORDataSet(nullptr));
    lone->SetName("Lone");
    EXPECT_FALSE(lone->PSInTransaction());
    // The database is checked before the transaction, so with both lacking the first message
    // appears. Each message carries the dataset's name.
    ExpectClientError(21, "Database not assigned for Lone.", [&] { lone->PSStartTransaction(); });
    lone->SetDatabase(Database.get());
    lone->SetUpdateTransaction(nullptr);
    ExpectClientError(22, "Transaction not assigned for Lone.", [&] { lone->PSStartTransaction(); });

    EXPECT_FALSE(Source->PSInTransaction());
    Source->PSStartTransaction();
    EXPECT_TRUE(UpdateTransaction->Active());
    EXPECT_TRUE(Source->PSInTransaction());
    const int64_t id = UpdateTransaction->GetTransactionID();
    // Starting again while active does nothing: the number stays the same, so work already done in
    // the transaction is kept.
    Source->PSStartTransaction();
    EXPECT_EQ(id, UpdateTransaction->GetTransactionID());
    TParams params;
    Source->PSExecuteStatement("insert into K (ID) values (?)", ParamsOf(params, {1}), nullptr);
    // False rolls back and true commits, as the empty table here and the row after the second
    // round show. The list params keeps its value 1 and is passed again as it is.
    Source->PSEndTransaction(false);
    EXPECT_FALSE(UpdateTransaction->Active());
    EXPECT_TRUE(Committed("select ID from K").empty());
    Source->PSEndTransaction(true);  // nothing active: nothing to do
    Source->PSStartTransaction();
    Source->PSExecuteStatement("insert into K (ID) values (?)", &params, nullptr);
    Source->PSEndTransaction(true);
    EXPECT_EQ(std::vector<std::string>{"1"}, Committed("select ID from K"));
}

TEST_F(ProviderFixture, UpdateExceptionsCarryTheCodes)
{
    UpdateTransaction->StartTransaction();
    // Committed in advance, so that the first case's insert of the same key fails on the server.
    Run("insert into P (ID) values (1)");
    // Its code 7 is what each converted error must report as the previous one; with no previous
    // error the answer is 0.
    const EUpdateError previous("before", "", 7, 0, nullptr);
    TParams params;
    const struct {
        std::string Name;
        std::function<void()> Action;
        int Code;
    } cases[] = {
        {"server", [&] { Source->PSExecuteStatement("insert into P (ID) values (?)", ParamsOf(params, {1}), nullptr); }, -803},
        {"client", [&] { RaiseClientError(23); }, 23},
        {"other", [&] { DatabaseError("plain"); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::exception_ptr error;
        std::string message;
        try {
            c.Action();
        } catch (const Exception& e) {
            // The pointer must be taken inside the handler, where the exception is still the
            // current one. The later comparison with OriginalException holds only for the very
            // same exception object.
            error = std::current_exception();
            message = e.Message();
        }
        // Fails the case if its action did not raise at all, before an empty pointer is passed on.
        ASSERT_TRUE(error);
        const EUpdateError update = Source->PSGetUpdateException(error, &previous);
        EXPECT_EQ(message, update.Message());
        EXPECT_EQ("", update.Context());
        EXPECT_EQ(c.Code, update.ErrorCode());
        EXPECT_EQ(7, update.PreviousError());
        EXPECT_EQ(error, update.OriginalException());
        EXPECT_EQ(0, Source->PSGetUpdateException(error, nullptr).PreviousError());
    }
}

TEST_F(ProviderFixture, ResetReopensKeepingTheFieldsOnTheFirstRecord)
{
    Source->PSReset();  // closed: stays closed
    EXPECT_FALSE(Source->Active());
    Source->Open();
    // Moves to ID 5, so that the return to the first record is a visible effect of the reset.
    Source->MoveBy(4);
    TField* id = Source->FieldByName("ID");
    Run("update T set NAME = 'changed' where ID = 1");
    Source->PSReset();
    EXPECT_TRUE(Source->Active());
    // The same field object as before: code holding a field may go on using it across a reset. An
    // ordinary Close drops the automatically created fields, as the count of 0 below shows.
    EXPECT_EQ(id, Source->FieldByName("ID"));
    EXPECT_EQ(1, id->AsInteger());
    EXPECT_EQ("changed", Source->FieldByName("NAME")->AsString());
    EXPECT_TRUE(Source->DefaultFields());
    Source->Close();
    EXPECT_EQ(0, Source->FieldCount());
    // T is shared by the tests and not refilled in SetUp, so the name is put back here.
    Run("update T set NAME = 'N1' where ID = 1");
}

TEST_F(ProviderFixture, ParamsFollowANewCommandText)
{
    Source->PSSetCommandText("select * from T where ID = :A");
    TParams* params = Source->PSGetParams();
    ASSERT_EQ(1, params->Count());
    EXPECT_EQ("A", params->Items(0)->Name());
    EXPECT_EQ(ptInputOutput, params->Items(0)->ParamType());
    Source->PSSetCommandText("");  // changes nothing
    Source->PSSetCommandText("select * from T where ID = :B");
    // Asked for again after the new text, since the list now describes other parameters. The empty
    // text in between left the statement alone.
    params = Source->PSGetParams();
    ASSERT_EQ(1, params->Count());
    EXPECT_EQ("B", params->Items(0)->Name());
    params->Items(0)->SetAsInteger(3);
    TParams given;
    // A name the select does not have is passed over, while B is matched by its name and not by
    // its position in the list.
    given.CreateParam(ftInteger, "NOPE", ptInput)->SetAsInteger(1);
    given.CreateParam(ftInteger, "B", ptInput)->SetAsInteger(3);
    Source->PSSetParams(&given);
    Source->Open();
    EXPECT_EQ(3, Source->FieldByName("ID")->AsInteger());
    EXPECT_EQ(1, Source->RecordCount());
}

TEST_F(ProviderFixture, A64BitParameterKeepsItsValue)
{
    TObjectPtr<TpQORDataSet> dataSet(NewDataSet("select * from P where BIG = :BIG"));
    // This is 2 to the power 53 plus 1, which a double cannot hold: it would turn into
    // 9007199254740992. The parameter calls itself a float, yet the 64-bit value has to come
    // through exactly.
    dataSet->FindParam("BIG")->SetAsInt64(9007199254740993LL);
    TParams* params = dataSet->PSGetParams();
    ASSERT_EQ(1, params->Count());
    EXPECT_EQ(ftFloat, params->Items(0)->DataType());
    EXPECT_EQ(9007199254740993LL, params->Items(0)->AsLargeInt());
    // The same names: the list and its values are kept.
    dataSet->FindParam("BIG")->SetAsInt64(1);
    EXPECT_EQ(9007199254740993LL, dataSet->PSGetParams()->Items(0)->AsLargeInt());
}

TEST_F(ProviderFixture, KeyFieldsFromTheFieldsElseFromTheOptions)
{
    Source->AutoUpdateOptions()->SetKeyFields("ID");
    // Closed, the dataset has no fields to ask, so the option is the answer. Once a field carries
    // pfInKey the fields decide, and the option's ID no longer counts.
    EXPECT_EQ("ID", Source->PSGetKeyFields());
    Source->Open();
    Source->FieldByName("NAME")->SetProviderFlags({pfInKey});
    EXPECT_EQ("NAME", Source->PSGetKeyFields());
    EXPECT_TRUE(Source->PSIsSQLBased());
    EXPECT_TRUE(Source->PSIsSQLSupported());
}

// ---------------------------------------------------------------------------------------------
// Records the dataset applies itself

class OwnStatementFixture : public ApplyFixture {
protected:
    // Inserts (1, 'a', note 'n') through the client and applies it; answers the refused count.
    int InsertOne()
    {
        OpenPeople();
        AppendPerson(1, Text("a"), Text("n"));
        return Client->ApplyUpdates(-1);
    }
    TpQORUpdateObject* NewObject(const std::string& SQL, TUpdateKind Kind, TQOROrderExecUO Order)
    {
        auto* object = new TpQORUpdateObject(Form.get());
        object->SetDatabase(Database.get());
        object->SetTransaction(UpdateTransaction.get());
        object->SQL()->SetText(SQL);
        object->SetKindUpdate(Kind);
        object->SetExecuteOrder(Order);
        // Far beyond the end of the list, so each new object lands last. Joining the dataset comes
        // after the other settings because kind and order decide the list and the place it gets
        // there.
        object->SetOrderInList(99);
        object->SetDataSet(Source);
        return object;
    }
    // K's rows in generator order.
    std::vector<std::string> Journal() { return Committed("select NAME from K order by ID"); }
};

TEST_F(OwnStatementFixture, HandlerDecidesAlone)
{
    const struct {
        TQORUpdateAction Action;
        std::vector<std::string> Rows;
    } cases[] = {
        {uaApplied, {}},        // the handler applied it: nothing else is sent
        {uaApply, {"1|a"}},     // any other answer leaves it to the provider
        {uaFail, {"1|a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Action));
        Run("delete from P");
        Client->Close();
        int calls = 0;
        // Would write the name 'own'. None of the expected rows contains it, which shows that with
        // a handler assigned the dataset's own statement is not run, whatever the answer.
        Source->InsertSQL()->SetText("insert into P (ID, NAME) values (:ID, 'own')");
        Source->OnUpdateRecord = [&](TDataSet* Delta, TUpdateKind Kind, TQORUpdateAction& Action) {
            ++calls;
            EXPECT_EQ(Client, Delta);
            EXPECT_EQ(ukInsert, Kind);
            // The action arrives as uaFail, so a handler that sets nothing gives the same answer
            // as the third case: the provider sends its own insert.
            EXPECT_EQ(uaFail, Action);
            Action = c.Action;
        };
        EXPECT_EQ(0, InsertOne());
        EXPECT_EQ(1, calls);
        EXPECT_EQ(c.Rows, Committed("select ID, NAME from P"));
    }
}

TEST_F(OwnStatementFixture, OwnStatementsAndUpdateObjects)
{
    // The plain name and the NEW_ name both give the value being inserted. Each run draws a fresh
    // number from G_P, which keeps the journal in order of execution.
    const std::string before = "insert into K (ID, NAME) values (gen_id(G_P, 1), 'before ' || :NAME)";
    const std::string after = "insert into K (ID, NAME) values (gen_id(G_P, 1), 'after ' || :NEW_NAME)";
    // Rows of P show whose insert ran: "a!" comes from the own statement, the note n from the
    // provider's. In the case with two objects the later one is listed first, so the expected
    // journal follows from their execute order and not from their places in the list. OLD_NOTE is
    // null, as an insert has no old values.
    const struct {
        std::string Name;
        std::vector<std::string> InsertSQL;
        std::vector<std::pair<std::string, TQOROrderExecUO>> Objects;  // active ones; "-" + SQL: inactive
        std::vector<std::string> P;
        std::vector<std::string> K;
    } cases[] = {
        {"own statement", {"insert into P (ID, NAME, NOTE) values (:ID, :NAME || '!', :OLD_NOTE)"}, {}, {"1|a!|<null>"}, {}},
        {"blank lines: the provider's statement", {"", "   "}, {}, {"1|a|n"}, {}},
        {"No Action: nothing is sent", {"No Action", "insert into P (ID) values (:ID)"}, {}, {}, {}},
        {"objects around the own statement",
         {"insert into P (ID, NAME) values (:ID, :NAME)"},
         {{after, oeAfterDefault}, {before, oeBeforeDefault}},
         {"1|a|<null>"},
         {"before a", "after a"}},
        {"objects alone: the provider sends nothing", {}, {{before, oeBeforeDefault}}, {}, {"before a"}},
        {"an inactive object does not count", {}, {{"-" + before, oeBeforeDefault}}, {"1|a|n"}, {}},
        {"an object saying No Action counts", {}, {{"No Action\n" + before, oeBeforeDefault}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Run("delete from P");
        Run("delete from K");
        Client->Close();
        Source->InsertSQL()->Clear();
        for (const std::string& line : c.InsertSQL) Source->InsertSQL()->Add(line);
        std::vector<TpQORUpdateObject*> objects;
        for (const auto& [sql, order] : c.Objects) {
            // The leading minus is a mark of this table alone and is cut off before the text
            // becomes a statement.
            const bool inactive = sql[0] == '-';
            objects.push_back(NewObject(inactive ? sql.substr(1) : sql, ukInsert, order));
            objects.back()->SetActive(!inactive);
        }
        EXPECT_EQ(0, InsertOne());
        // A change for which nothing was sent to P is still settled: it counts neither as refused
        // nor as pending.
        EXPECT_EQ(0, Client->ChangeCount());
        EXPECT_EQ(c.P, Committed("select ID, NAME, NOTE from P"));
        EXPECT_EQ(c.K, Journal());
        // The objects would otherwise stay in the source's list and run again in the next case.
        for (TpQORUpdateObject* object : objects) object->Free();
    }
}

TEST_F(OwnStatementFixture, ModifyStatementTakesPlainNewAndOldValues)
{
    Run("insert into P (ID, NAME, NOTE, AMOUNT) values (1, 'a', 'n', 5)");
    Source->UpdateSQL()->SetText(
        "update P set NAME = :NAME, NOTE = :NEW_NOTE || '-' || :OLD_NAME, AMOUNT = :AMOUNT where ID = :OLD_ID");
    OpenPeople();
    Client->Edit();
    Client->FieldByName("NAME")->SetAsString("b");
    Client->FieldByName("AMOUNT")->SetAsCurrency(Currency::FromDouble(12.34));
    Client->Post();
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    // NOTE is put together from the new note n and the old name a, giving n-a.
    EXPECT_EQ(std::vector<std::string>{"1|b|n-a|12.34"}, Committed("select ID, NAME, NOTE, AMOUNT from P"));
    Client->Edit();
    Client->FieldByName("AMOUNT")->Clear();
    Client->Post();
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    // Only AMOUNT was edited, so the plain and NEW_ names fall back to the values the client
    // holds. It still has the note n, not the n-a written by the statement, and its old name is b
    // by now; the result is n-b, and the cleared amount is sent as null.
    EXPECT_EQ(std::vector<std::string>{"1|b|n-b|<null>"}, Committed("select ID, NAME, NOTE, AMOUNT from P"));
}

TEST_F(OwnStatementFixture, GeneratedKeyReplacesTheClientsValue)
{
    // A key is generated only if three things hold: the client's field is flagged as a key,
    // KeyFields is exactly that one field's name, and the option is not wgNever.
    const struct {
        bool InKey;
        std::string KeyFields;
        TWhenGetGenID When;
        bool Generated;
    } cases[] = {
        {true, "ID", wgBeforePost, true},
        {true, "ID", wgOnNewRecord, true},
        {false, "ID", wgBeforePost, false},  // not a key for the provider
        {true, "id", wgBeforePost, false},   // the name compares exactly
        {true, "ID;NAME", wgBeforePost, false},
        {true, "ID", wgNever, false},
    };
    // NOTE takes NEW_ID, so the row shows that the generated number replaces the value under both
    // names.
    Source->InsertSQL()->SetText("insert into P (ID, NAME, NOTE) values (:ID, :NAME, :NEW_ID)");
    Source->AutoUpdateOptions()->SetGeneratorName("G_P");
    Source->AutoUpdateOptions()->SetGeneratorStep(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.KeyFields + " " + std::to_string(c.InKey) + " " + std::to_string(c.When));
        Run("delete from P");
        Client->Close();
        Source->AutoUpdateOptions()->SetKeyFields(c.KeyFields);
        Source->AutoUpdateOptions()->SetWhenGetGenID(c.When);
        // A step of 0 reads the generator without moving it. If it stands at 100, next is 101 and
        // the expected row is "101|a|101"; where nothing is generated it is "1|a|1".
        const int64_t next = std::stoll(Committed("select gen_id(G_P, 0) from RDB$DATABASE")[0]) + 1;
        OpenPeople();
        // Set after opening and in each round, because closing the client drops its automatic
        // fields together with their flags.
        if (c.InKey) Client->FieldByName("ID")->SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
        AppendPerson(1, Text("a"), Null());
        EXPECT_EQ(0, Client->ApplyUpdates(-1));
        const std::string id = c.Generated ? std::to_string(next) : "1";
        EXPECT_EQ(std::vector<std::string>{id + "|a|" + id}, Committed("select ID, NAME, NOTE from P"));
    }
}

// ---------------------------------------------------------------------------------------------
// The update-object lists

TEST_F(ProviderFixture, UpdateObjectsArePlacedAndRenumbered)
{
    const auto place = [&](int Order, TUpdateKind Kind) {
        auto* object = new TpQORUpdateObject(Form.get());
        object->SetKindUpdate(Kind);
        object->SetOrderInList(Order);
        object->SetDataSet(Source);
        return object;
    };
    // A place beyond the end means the end, so a is first alone at 0. Then b goes in before it,
    // and c at 1 between the two: b, c, a, numbered 0, 1, 2.
    TpQORUpdateObject* a = place(5, ukModify);
    TpQORUpdateObject* b = place(0, ukModify);
    TpQORUpdateObject* c = place(1, ukModify);
    EXPECT_EQ((TpQORDataSet::TUpdateObjectList{b, c, a}), *Source->UpdateObjectList(ukModify));
    EXPECT_EQ(2, a->OrderInList());
    EXPECT_EQ(0, b->OrderInList());
    EXPECT_EQ(1, c->OrderInList());
    TpQORUpdateObject* d = place(0, ukDelete);
    // Changing the kind moves the object to the other list at its own number. As b has 0 it goes
    // before d, and both lists are numbered afresh.
    b->SetKindUpdate(ukDelete);
    EXPECT_EQ((TpQORDataSet::TUpdateObjectList{c, a}), *Source->UpdateObjectList(ukModify));
    EXPECT_EQ((TpQORDataSet::TUpdateObjectList{b, d}), *Source->UpdateObjectList(ukDelete));
    EXPECT_EQ(0, c->OrderInList());
    EXPECT_EQ(1, a->OrderInList());
    EXPECT_EQ(0, b->OrderInList());
    EXPECT_EQ(1, d->OrderInList());
    EXPECT_TRUE(Source->HasActiveUpdateObjects(ukDelete));
    EXPECT_FALSE(Source->HasActiveUpdateObjects(ukInsert));
    // A place below 0 is refused; the object stays where it was.
    EXPECT_THROW(a->SetOrderInList(-1), EListError);
    EXPECT_EQ((TpQORDataSet::TUpdateObjectList{c, a}), *Source->UpdateObjectList(ukModify));
    EXPECT_EQ(1, a->OrderInList());
    auto* e = new TpQORUpdateObject(Form.get());
    // A negative place is accepted while the object belongs to no dataset and refused on joining
    // one. The object then remains outside, without a dataset.
    e->SetOrderInList(-2);
    EXPECT_THROW(e->SetDataSet(Source), EListError);
    EXPECT_EQ(nullptr, e->DataSet());
    d->Free();
    EXPECT_EQ((TpQORDataSet::TUpdateObjectList{b}), *Source->UpdateObjectList(ukDelete));
}

// ---------------------------------------------------------------------------------------------
// More of the client over server rows

TEST_F(ProviderFixture, RangesOverLeadingKeysAndTimesOfDay)
{
    Client->SetCommandText("select ID, A, B, AT_TIME from R");
    Client->Open();
    Client->AddIndex("ByKey", "ID;A;B");
    Client->AddIndex("ByTime", "AT_TIME");
    Client->SetIndexName("ByKey");
    EXPECT_EQ((std::vector<std::string>{"3", "0", "1", "-5", "7", "0", "1"}), ClientColumn("B"));  // null A first
    // The three keys are compared as one, from left to right. The row 1, 1, -5 is inside although
    // -5 is below the lower bound's 1, because its A already decides; 1, 0, 0 is just below the
    // lower bound. INT_MAX stands for any B under 1, 1.
    Client->SetRange({1, 0, 1}, {1, 1, INT_MAX});
    EXPECT_EQ((std::vector<std::string>{"1", "-5", "7"}), ClientColumn("B"));
    EXPECT_EQ(3, Client->RecordCount());
    EXPECT_TRUE(Client->Locate("B", 7, {}));
    EXPECT_FALSE(Client->Locate("B", 0, {}));
    Client->CancelRange();
    Client->SetIndexName("ByTime");
    // Bounds on another day: only the time of day counts.
    Client->SetRange({Variant::FromDate(45000 + 9.0 / 24)}, {Variant::FromDate(45100 + 11.0 / 24)});
    EXPECT_EQ((std::vector<std::string>{"1", "-5", "7"}), ClientColumn("B"));
}

TEST_F(ProviderFixture, BadFieldNamesAndConversionsRaise)
{
    Client->SetCommandText("select ID, NAME from T order by ID");
    Client->Open();
    EXPECT_NE(std::string::npos, MessageOf<EDatabaseError>([&] { Client->FieldByName("NOPE"); }).find("Field 'NOPE' not found"));
    Client->Edit();
    Client->FieldByName("NAME")->SetAsString("abc");
    // The text is stored without complaint and only reading it as a number raises. Cancel then
    // ends the edit, so the change is not logged.
    EXPECT_THROW(Client->FieldByName("NAME")->AsInteger(), Exception);
    Client->Cancel();
}

TEST_F(ApplyFixture, TheDeltaShowsOldAndNewValues)
{
    Run("insert into P (ID, NAME, NOTE) values (1, 'a', 'n')");
    OpenPeople();
    EditName(1, "b");
    AppendPerson(2, Text("c"), Null());
    std::vector<std::string> seen;
    const auto shown = [](const Variant& Value) {
        // Unassigned has to be told apart from null: the first means that no value was given, the
        // second that null is the value.
        return Value.IsEmpty() ? std::string("unassigned") : (Value.IsNull() ? std::string("null") : Value.AsString());
    };
    Source->OnUpdateRecord = [&](TDataSet* Delta, TUpdateKind Kind, TQORUpdateAction& Action) {
        for (const char* name : {"NAME", "NOTE"}) {
            TField* field = Delta->FieldByName(name);
            seen.push_back(std::to_string(Kind) + " " + name + " " + shown(field->OldValue()) + " -> " + shown(field->NewValue()));
        }
        Action = uaApplied;
    };
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    // The leading digit is the update kind. In the modified row the untouched NOTE has an old
    // value but no new one. An inserted row has no old values, and its NOTE was set to null on
    // purpose, so null is shown as its new value.
    EXPECT_EQ((std::vector<std::string>{"0 NAME a -> b", "0 NOTE n -> unassigned", "1 NAME unassigned -> c",
                                        "1 NOTE unassigned -> null"}),
              seen);
    // Applied by the handler: nothing reached the server, nothing stays logged.
    EXPECT_EQ((std::vector<std::string>{"1|a"}), Committed("select ID, NAME from P"));
    EXPECT_EQ(0, Client->ChangeCount());
}

TEST_F(ProviderFixture, StatementsRunThroughANewDatasetWhenAResultIsAsked)
{
    TParams params;
    TDataSet* result = nullptr;
    // K is empty here, so the update reaches no row and counts 0, yet a dataset is handed back,
    // which the caller then owns.
    EXPECT_EQ(0, Source->PSExecuteStatement("update K set NAME = ? where ID = 1", ParamsOf(params, {Text("x")}), &result));
    TObjectPtr<TDataSet> owned(result);
    ASSERT_NE(nullptr, dynamic_cast<TpQORDataSet*>(result));
    // The new dataset works in the read transaction, not in UpdateTransaction, unlike the calls
    // that ask for no result.
    EXPECT_EQ(Transaction.get(), static_cast<TpQORDataSet*>(result)->Transaction());
}

TEST_F(ApplyFixture, BlobsAreInsertedAndLeftOutOfTheWhereClause)
{
    Client->SetCommandText("select ID, NAME, PHOTO from PB order by ID");
    Client->Open();
    // The length is given because the picture contains a zero byte; without it the text would end
    // after the four letters. The server's octet_length must answer the full 7.
    const std::string picture("JPEG\0\x01\xff", 7);
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(1);
    Client->FieldByName("NAME")->SetAsString("a");
    Client->FieldByName("PHOTO")->SetAsString(picture);
    Client->Post();
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(2);
    Client->FieldByName("NAME")->SetAsString("b");
    Client->Post();
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"1|a|7", "2|b|<null>"}), Committed("select ID, NAME, octet_length(PHOTO) from PB order by ID"));
    // The row with a picture is changed by its name alone. It is found with the blob left out of
    // the comparison, and the 7 bytes stay in place.
    EditName(1, "a2");
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"1|a2|7"}), Committed("select ID, NAME, octet_length(PHOTO) from PB where ID = 1"));
}

TEST_F(ProviderFixture, BlobsAreReadWithEveryRowAndSavedBack)
{
    Run("insert into PB (ID, NAME, PHOTO) values (1, 'a', x'4A50454700FF')");
    Run("insert into PB (ID, NAME) values (2, 'b')");
    Client->SetCommandText("select ID, NAME, PHOTO from PB order by ID");
    Client->Open();
    // The source is closed again: the bodies are the client's own now.
    EXPECT_FALSE(Source->Active());
    // The field object stays the same while the client moves, and answers for the row it stands
    // on: six bytes on the first, null on the second.
    auto* photo = dynamic_cast<TBlobField*>(Client->FieldByName("PHOTO"));
    ASSERT_NE(nullptr, photo);
    EXPECT_EQ(std::string("JPEG\0\xff", 6), photo->AsString());
    TMemoryStream saved;
    photo->SaveToStream(saved);
    EXPECT_EQ(6, saved.Size());
    Client->Next();
    EXPECT_TRUE(photo->IsNull());
    // A picture copied into the second row goes to the server; the first row's stays.
    Client->Edit();
    // Saving left the stream at its end, so it is set back to the first byte before being loaded
    // into the second row.
    saved.SetPosition(0);
    photo->LoadFromStream(saved);
    Client->Post();
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"1|6", "2|6"}), Committed("select ID, octet_length(PHOTO) from PB order by ID"));
}

}  // namespace

// The statement with an execute-error handler against the private test server (repeating,
// abandoning and failing an execution), and the update object's properties.
#include "pQORQuery.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Filer.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQORDatabase.h"
#include "qor.h"

namespace {

// SQL code of a unique-key violation.
constexpr int UniqueViolation = -803;

// A form with one connection, its transaction and a statement on them.
struct TStatementForm {
    // Form owns the three components, so destroying it frees them, and the raw pointers must not
    // be deleted elsewhere. Members initialise in declaration order, so Form has to stay declared
    // ahead of the components that take it as owner.
    explicit TStatementForm(const std::string& DBName)
        : Form(new TComponent(nullptr)),
          Database(new TpQORDatabase(Form.get())),
          Transaction(new TpQORTransaction(Form.get())),
          Query(new TpQORQuery(Form.get()))
    {
        Database->SetName("DB");
        Transaction->SetName("TR");
        Query->SetName("Q");
        Database->SetDBName(DBName);
        Database->SetSynchronizeTime(false);
        SetCredentials(*Database);
        Transaction->SetDefaultDatabase(Database);
        Database->SetDefaultTransaction(Transaction);
        Query->SetDatabase(Database);
        Query->SetTransaction(Transaction);
        // Counts attempts, not calls of ExecQuery: two retries after a first failure leave 3 here.
        // A test that assigns its own BeforeExecute switches this counter off.
        Query->BeforeExecute = [this](TObject*) { ++Executions; };
        // Connecting comes after the name, credentials and links are set. The constructor ends
        // with an active transaction, so a test can execute at once.
        Database->SetConnected(true);
        Transaction->StartTransaction();
    }

    void SetSQL(const std::string& Text) { Query->SQL()->SetText(Text); }

    // The handler answers the given actions in turn, then fail.
    void AnswerInTurn(std::vector<TDataAction> Answers)
    {
        // The answers are captured by value because the handler outlives the argument. It also
        // captures this, so the form must stay in place while the handler is set.
        Query->OnExecuteError = [this, Answers](TpQORQuery* Sender, EQORError& E, TDataAction& Action) {
            EXPECT_EQ(Query, Sender);
            EXPECT_EQ(daFail, Action);
            HandledCodes.push_back(E.ErrorCode());
            // The code was pushed first, so size minus one is the zero-based number of this call.
            // With answers {daRetry, daAbort}, the first call reads index 0 and the second index
            // 1; a third would leave Action at the daFail it arrived with.
            const size_t call = HandledCodes.size() - 1;
            if (call < Answers.size()) Action = Answers[call];
        };
    }

    // The number of rows of a table, read in the form's transaction.
    int RowCount(const std::string& Table)
    {
        // A separate statement keeps the count out of Executions and HandledCodes and leaves the
        // text of Query alone. Sharing the transaction lets it see rows that are not yet
        // committed.
        TObjectPtr<TpQORQuery> count(new TpQORQuery(nullptr));
        count->SetDatabase(Database);
        count->SetTransaction(Transaction);
        count->SQL()->SetText("SELECT COUNT(*) FROM " + Table);
        count->ExecQuery();
        return count->Fields(0)->GetAsInteger();
    }

    TObjectPtr<TComponent> Form;
    TpQORDatabase* Database;
    TpQORTransaction* Transaction;
    TpQORQuery* Query;
    int Executions = 0;
    std::vector<int> HandledCodes;
};

// The tests share one database, so a test that changes KEYED rolls back before it ends; the others
// count on finding exactly the row with ID 1.
class ExecuteRetryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Server = new TestDatabase("pqorquery");
        // The row with ID 1 is the key that the later inserts collide with, and the one that the
        // lock test updates from two transactions.
        Server->Execute(
            "CREATE TABLE KEYED (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20));"
            "INSERT INTO KEYED (ID, NOTE) VALUES (1, 'first');");
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    static TestDatabase* Server;
};

TestDatabase* ExecuteRetryTest::Server = nullptr;

// ---------------------------------------------------------------------------------------------
// The retry loop

TEST_F(ExecuteRetryTest, TheHandlerDecidesHowOftenAFailedExecutionRuns)
{
    enum class TOutcome { ServerError, SilentAbort };
    struct TCase {
        const char* Name;
        std::vector<TDataAction> Answers;
        // Expected attempts: the first one plus one for each daRetry answered before the closing
        // daFail or daAbort.
        int Executions;
        TOutcome Outcome;
    };
    // For {daRetry, daRetry, daFail}, attempts 1 and 2 fail and are repeated, attempt 3 fails and
    // its error goes to the caller, which makes 3 executions. A closing daAbort ends the loop in
    // the same way but raises EAbort in place of the server error.
    const TCase cases[] = {
        {"fail at once", {daFail}, 1, TOutcome::ServerError},
        {"retry twice, then fail", {daRetry, daRetry, daFail}, 3, TOutcome::ServerError},
        {"abort at once", {daAbort}, 1, TOutcome::SilentAbort},
        {"retry once, then abort", {daRetry, daAbort}, 2, TOutcome::SilentAbort},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new form for each case starts with zero executions, an empty code list and its own
        // transaction.
        TStatementForm form(Server->ConnectString());
        form.SetSQL("INSERT INTO KEYED (ID) VALUES (1)");
        form.AnswerInTurn(c.Answers);

        if (c.Outcome == TOutcome::ServerError) {
            try {
                form.Query->ExecQuery();
                // ADD_FAILURE does not leave the test, so the count checks below still run and
                // show how far the loop went.
                ADD_FAILURE() << "no exception";
            } catch (const EQORError& e) {
                EXPECT_EQ(UniqueViolation, e.ErrorCode());
            }
        } else {
            EXPECT_THROW(form.Query->ExecQuery(), EAbort);
        }
        EXPECT_EQ(c.Executions, form.Executions);
        // The handler must see every failed attempt exactly once, including the last: three
        // executions give {-803, -803, -803}.
        EXPECT_EQ(std::vector<int>(c.Executions, UniqueViolation), form.HandledCodes);
        // Shows that the failed inserts added nothing and that the transaction is still usable
        // after the error or abort.
        EXPECT_EQ(1, form.RowCount("KEYED"));
    }
}

TEST_F(ExecuteRetryTest, WithoutHandlerTheServerErrorIsRaisedAfterOneExecution)
{
    TStatementForm form(Server->ConnectString());
    form.SetSQL("INSERT INTO KEYED (ID) VALUES (1)");
    try {
        form.Query->ExecQuery();
        ADD_FAILURE() << "no exception";
    } catch (const EQORError& e) {
        EXPECT_EQ(UniqueViolation, e.ErrorCode());
        // The error names the statement that failed, so a caller can find it without a handler.
        EXPECT_EQ(form.Query, e.Sender());
    }
    EXPECT_EQ(1, form.Executions);
}

TEST_F(ExecuteRetryTest, ARetryAfterTheHandlerMendedTheCauseSucceeds)
{
    TStatementForm form(Server->ConnectString());
    form.SetSQL("INSERT INTO KEYED (ID, NOTE) VALUES (:ID, 'mended')");
    form.Query->ParamByName("ID")->SetAsInteger(1);
    // The handler changes the parameter between two attempts. The retry has to send the current
    // value: attempt 1 uses ID 1 and hits the key, attempt 2 uses ID 2 and goes in. Reusing the
    // first values would repeat the violation without end, as this handler answers daRetry
    // unconditionally.
    form.Query->OnExecuteError = [&](TpQORQuery* Sender, EQORError&, TDataAction& Action) {
        Sender->ParamByName("ID")->SetAsInteger(2);
        Action = daRetry;
    };

    form.Query->ExecQuery();

    EXPECT_EQ(2, form.Executions);
    EXPECT_EQ(2, form.RowCount("KEYED"));
    // Removes the row with ID 2 again, since the other tests expect one row in KEYED.
    form.Transaction->RollBack();
}

TEST_F(ExecuteRetryTest, ALockConflictIsRetriedOnceTheOtherTransactionHasEnded)
{
    TStatementForm form(Server->ConnectString());
    // A second transaction on the same connection is enough for a conflict. Holder and holding are
    // declared after form, so they are destroyed before the database they point to.
    TObjectPtr<TpQORTransaction> holder(new TpQORTransaction(nullptr));
    holder->SetDefaultDatabase(form.Database);
    TObjectPtr<TpQORQuery> holding(new TpQORQuery(nullptr));
    holding->SetDatabase(form.Database);
    holding->SetTransaction(holder.get());
    holding->SQL()->SetText("UPDATE KEYED SET NOTE = 'held' WHERE ID = 1");
    holder->StartTransaction();
    // This update has to run first and stay uncommitted; it is what makes the form's update of the
    // same row fail.
    holding->ExecQuery();

    form.SetSQL("UPDATE KEYED SET NOTE = 'after wait' WHERE ID = 1");
    int conflicts = 0;
    form.Query->OnExecuteError = [&](TpQORQuery*, EQORError& E, TDataAction& Action) {
        ++conflicts;
        EXPECT_TRUE(E.ServerErrorCode() == isc_lock_conflict || E.ServerErrorCode() == isc_deadlock)
            << E.Message();
        // The first conflict: let the other transaction finish, then try again.
        if (holder->Active()) {
            // Rolling back frees the row and leaves no newer committed version to collide with. On
            // a further conflict holder is no longer active, Action is left as it came in, and the
            // test does not loop.
            holder->RollBack();
            Action = daRetry;
        }
    };

    form.Query->ExecQuery();

    EXPECT_EQ(1, conflicts);
    EXPECT_EQ(2, form.Executions);
    // The count belongs to the attempt that succeeded: one row, the one with ID 1.
    EXPECT_EQ(1, form.Query->GetRowsAffected());
    form.Transaction->RollBack();
}

TEST_F(ExecuteRetryTest, ErrorsOfOtherKindsPassWithoutTheHandler)
{
    TStatementForm form(Server->ConnectString());
    form.SetSQL("INSERT INTO KEYED (ID) VALUES (1)");
    form.AnswerInTurn({daRetry, daRetry});
    // Throws before the statement reaches the server, and a foreign exception type must go
    // straight to the caller. The prepared daRetry answers would show up as entries in
    // HandledCodes if the handler were asked.
    form.Query->BeforeExecute = [](TObject*) { throw std::runtime_error("not the library's"); };

    EXPECT_THROW(form.Query->ExecQuery(), std::runtime_error);
    EXPECT_TRUE(form.HandledCodes.empty());
}

// ---------------------------------------------------------------------------------------------
// Properties

TEST(UpdateObjectTest, StartsAsAnActiveModifyObjectRunBeforeTheDatasetsOwnStatement)
{
    TObjectPtr<TpQORUpdateObject> object(new TpQORUpdateObject(nullptr));
    EXPECT_TRUE(object->ParamCheck());
    // The stored-form test relies on these defaults, because values equal to them are left out of
    // the text.
    EXPECT_EQ(ukModify, object->KindUpdate());
    EXPECT_EQ(0, object->OrderInList());
    EXPECT_EQ(oeBeforeDefault, object->ExecuteOrder());
    EXPECT_TRUE(object->Active());
    EXPECT_EQ(nullptr, object->DataSet());
    EXPECT_EQ("6.45.0 Release", object->About());
}

TEST(UpdateObjectTest, RefusesAComponentThatIsNoDatasetAndChangesNothing)
{
    TObjectPtr<TComponent> form(new TComponent(nullptr));
    auto* database = new TpQORDatabase(form.get());
    auto* other = new TpQORQuery(form.get());
    other->SetName("OtherQuery");
    auto* object = new TpQORUpdateObject(form.get());
    // The database is assigned first so that the checks after the refused call can tell an
    // untouched object from one that was reset.
    object->SetDatabase(database);

    try {
        object->SetDataSet(other);
        ADD_FAILURE() << "no exception";
    } catch (const EQORError&) {
        // The more specific type is caught ahead of Exception, which would otherwise hide that the
        // wrong class was raised.
        ADD_FAILURE() << "a library error instead of the platform's";
    } catch (const Exception& e) {
        EXPECT_EQ("OtherQuery is not TpQORDataSet", e.Message());
    }
    EXPECT_EQ(nullptr, object->DataSet());
    EXPECT_EQ(database, object->Database());
    EXPECT_EQ(nullptr, object->Transaction());

    // Null is a valid value that clears the link, not a component of the wrong type.
    object->SetDataSet(nullptr);
    EXPECT_EQ(nullptr, object->DataSet());
}

TEST(UpdateObjectTest, KindAndPlaceAreKeptWithoutADataset)
{
    TObjectPtr<TpQORUpdateObject> object(new TpQORUpdateObject(nullptr));
    object->SetOrderInList(3);
    object->SetKindUpdate(ukDelete);
    EXPECT_EQ(ukDelete, object->KindUpdate());
    EXPECT_EQ(3, object->OrderInList());
    // A place below 0 is refused only when a dataset places the object.
    object->SetOrderInList(-1);
    EXPECT_EQ(-1, object->OrderInList());
}

TEST(UpdateObjectTest, StoredFormsKeepWhatDiffersFromTheDefaults)
{
    TObjectPtr<TComponent> form(new TComponent(nullptr));
    form->SetName("Form");
    auto* object = new TpQORUpdateObject(form.get());
    object->SetName("UO");
    std::string text = WriteComponentText(form.get());
    // The search runs over the whole text, so a component name containing one of these words would
    // make the check fail.
    for (const char* name : {"KindUpdate", "OrderInList", "ExecuteOrder", "Active", "DataSet", "About", "Description"})
        EXPECT_EQ(std::string::npos, text.find(name)) << name << "\n" << text;

    // Each value set here differs from its default (ukModify, 0, oeBeforeDefault, true, no
    // description), so each has to be written and read back.
    object->SetKindUpdate(ukInsert);
    object->SetOrderInList(2);
    object->SetExecuteOrder(oeAfterDefault);
    object->SetActive(false);
    object->SetDescription("audit row");
    text = WriteComponentText(form.get());

    TObjectPtr<TComponent> copy(ReadComponentText(text, nullptr));
    auto* read = dynamic_cast<TpQORUpdateObject*>(copy->FindComponent("UO"));
    ASSERT_NE(nullptr, read) << text;
    EXPECT_EQ(ukInsert, read->KindUpdate());
    EXPECT_EQ(2, read->OrderInList());
    EXPECT_EQ(oeAfterDefault, read->ExecuteOrder());
    EXPECT_FALSE(read->Active());
    EXPECT_EQ("audit row", read->Description());
    // ParamCheck was never changed, so reading the form must leave it at its default.
    EXPECT_TRUE(read->ParamCheck());
}

TEST(UpdateObjectTest, AStoredFormNamingAComponentThatIsNoDatasetIsRefused)
{
    // Other exists and has a valid class, so the name can be resolved; the refusal comes from its
    // type. The same check as in SetDataSet thus holds for stored forms.
    const std::string text =
        "object Form: TComponent\n"
        "  object Other: TpQORQuery\n"
        "  end\n"
        "  object UO: TpQORUpdateObject\n"
        "    DataSet = Other\n"
        "  end\n"
        "end\n";
    try {
        TObjectPtr<TComponent> form(ReadComponentText(text, nullptr));
        ADD_FAILURE() << "the form was read";
    } catch (const Exception& e) {
        // Searching for the text instead of comparing it whole leaves room for context that the
        // reader may put around it.
        EXPECT_NE(std::string::npos, e.Message().find("Other is not TpQORDataSet")) << e.Message();
    }
}

}  // namespace

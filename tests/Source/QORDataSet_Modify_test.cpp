// Editing through the buffered dataset against the private test server: posts, inserts and
// deletes reaching the server, cached updates and their undo, applying them with the update
// events, update objects around the dataset's statements, "No Action" statements, refreshing,
// automatic commits and blobs.
#include "QORDataSet.h"

#include <string>
#include <vector>

#include "Exceptions.h"
#include "QORDataSetFixture.h"
#include "pQORProps.h"

namespace {

// Starting rows shared by the suite. E_LOG fires on updates of E, not on inserts or deletes, and
// takes its SEQ from G_LOG; the update objects in the tests draw from the same generator, so
// ordering by SEQ gives the order of execution. AC stands apart for the test that commits its
// change. SET TERM moves the terminator to ^ so that the semicolon inside the trigger body does
// not end the statement.
constexpr const char* Schema = R"(
CREATE TABLE E (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), AMOUNT NUMERIC(9,2), MEMO BLOB SUB_TYPE 1);
INSERT INTO E VALUES (1, 'one', 1.50, 'memo one');
INSERT INTO E VALUES (2, 'two', 2.50, NULL);
INSERT INTO E VALUES (3, 'three', 3.50, NULL);
INSERT INTO E VALUES (4, 'four', 4.50, NULL);
INSERT INTO E VALUES (5, 'five', 5.50, NULL);
CREATE TABLE LOG_T (SEQ INTEGER, WHAT VARCHAR(20));
CREATE GENERATOR G_LOG;
CREATE TABLE AC (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30));
INSERT INTO AC VALUES (1, 'one');
SET TERM ^ ;
CREATE TRIGGER E_LOG FOR E AFTER UPDATE AS BEGIN INSERT INTO LOG_T VALUES (GEN_ID(G_LOG, 1), 'main'); END^
SET TERM ; ^
)";

// :ID carries the edited key and :OLD_ID the key the server still has. Changing key 2 to 20
// therefore runs as "set ID = 20 ... where ID = 2"; with :ID in the where clause it would match no
// row.
constexpr const char* UpdateSQL = "update E set ID = :ID, NAME = :NAME, AMOUNT = :AMOUNT, MEMO = :MEMO where ID = :OLD_ID";
constexpr const char* InsertSQL = "insert into E (ID, NAME, AMOUNT, MEMO) values (:ID, :NAME, :AMOUNT, :MEMO)";
constexpr const char* DeleteSQL = "delete from E where ID = :OLD_ID";
// Looks the row up by its present key, not by OLD_ID, because after a post the server row already
// has the new one.
constexpr const char* RefreshSQL = "select * from E where ID = :ID";

// Reaches the active record buffer for a refresh of the current record.
class TRefreshingDataSet : public TpQORDataSet {
public:
    using TpQORDataSet::TpQORDataSet;
    void RefreshActive() { RefreshCurrentRecord(RefreshQuery(), ActiveBuffer(), false); }
};

// The server and its tables are made once for the suite, while each test gets a new dataset. A
// change that a test commits stays for the tests after it, so such a test has to put the row back
// itself.
class DataSetModifyTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsmodify", Schema); }

    void SetUp() override
    {
        // The base set-up comes first because EditorOver hands Database and Transaction to the new
        // dataset.
        DataSetFixture::SetUp();
        DataSet.reset(EditorOver(new TpQORDataSet(nullptr)));
    }

    // Dataset over E with its modify statements, ordered by ID.
    template <class T>
    T* EditorOver(T* Editor)
    {
        // Client errors quote this name, as in "Can't insert into dataset. (DS)".
        Editor->SetName("DS");
        Editor->SetDatabase(Database.get());
        Editor->SetTransaction(Transaction.get());
        Editor->SelectSQL()->SetText("select * from E order by ID");
        Editor->UpdateSQL()->SetText(UpdateSQL);
        Editor->InsertSQL()->SetText(InsertSQL);
        Editor->DeleteSQL()->SetText(DeleteSQL);
        // Returns the pointer with its own type, so one set-up serves TpQORDataSet, TQORDataSet
        // and derived classes, and the caller can put the result straight into an owning pointer.
        return Editor;
    }

    std::string ServerName(int ID) { return ServerText("select NAME from E where ID = " + std::to_string(ID)); }
    std::string LogText()
    {
        // The inner select sorts by SEQ before LIST joins the words; without it the order of the
        // joined text would be left to the server.
        return ServerText("select list(WHAT, ',') from (select WHAT from LOG_T order by SEQ)");
    }

    // Leaves the edited record current, so a test can read UpdateStatus and fields right after it.
    // A failed ASSERT_TRUE returns from this helper alone: the calling test goes on with the row
    // unedited.
    void EditName(int ID, const std::string& Name)
    {
        ASSERT_TRUE(DataSet->Locate("ID", Variant(ID), {}));
        DataSet->Edit();
        DataSet->FieldByName("NAME")->SetAsString(Name);
        DataSet->Post();
    }
    // AMOUNT and MEMO get no value, and the new record is current afterwards.
    void AppendRow(int ID, const std::string& Name)
    {
        DataSet->Append();
        DataSet->FieldByName("ID")->SetAsInteger(ID);
        DataSet->FieldByName("NAME")->SetAsString(Name);
        DataSet->Post();
    }
    // Walks the whole dataset and leaves the cursor at its end, so a test that needs a certain
    // record afterwards has to locate it again.
    std::vector<int> VisibleIDs()
    {
        std::vector<int> ids;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            ids.push_back(CurrentID());
        return ids;
    }
};

// Before, neither dataset class sent a post anywhere and both showed success.
TEST_F(DataSetModifyTest, EditInsertAndDeleteReachTheServer)
{
    for (const bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "TpQORDataSet" : "TQORDataSet");
        // The cast gives both branches of the conditional the same base pointer type.
        TObjectPtr<TQORCustomDataSet> editor(extended ? static_cast<TQORCustomDataSet*>(EditorOver(new TpQORDataSet(nullptr)))
                                                      : EditorOver(new TQORDataSet(nullptr)));
        editor->Open();
        ASSERT_TRUE(editor->Locate("ID", Variant(2), {}));
        editor->Edit();
        editor->FieldByName("NAME")->SetAsString("changed");
        // 12.25 is exact both in binary and in NUMERIC(9,2), so the server's text can be compared
        // without rounding.
        editor->FieldByName("AMOUNT")->SetAsFloat(12.25);
        editor->Post();
        EXPECT_EQ("changed", ServerName(2));
        EXPECT_EQ("12.25", ServerText("select AMOUNT from E where ID = 2"));
        EXPECT_EQ(usUnmodified, editor->UpdateStatus());

        editor->Append();
        editor->FieldByName("ID")->SetAsInteger(60);
        editor->FieldByName("NAME")->SetAsString("sixty");
        editor->Post();
        EXPECT_EQ("sixty", ServerName(60));
        EXPECT_EQ(6, editor->RecordCount());

        ASSERT_TRUE(editor->Locate("ID", Variant(3), {}));
        editor->Delete();
        EXPECT_EQ("<none>", ServerName(3));
        EXPECT_EQ(5, editor->RecordCount());
        EXPECT_FALSE(editor->Locate("ID", Variant(3), {}));
        // The dataset goes before its transaction is rolled back. The roll back then restores rows
        // 2 and 3 and drops row 60, so the second class starts from the same five rows.
        editor.reset();
        Transaction->RollBack();
        Transaction->StartTransaction();
    }
}

// Before, the second edit's log entry overwrote the first: the cancel left the first edit's value
// and the record modified.
TEST_F(DataSetModifyTest, CancelUpdatesUndoesEveryEditOfARecord)
{
    DataSet->SetCachedUpdates(true);
    DataSet->Open();
    EditName(2, "first");
    EditName(2, "second");
    EXPECT_TRUE(DataSet->CachedUpdatesPending());
    EXPECT_EQ("two", ServerName(2));
    // The value went "two", "first", "second" in the cache while the server kept "two". The undo
    // has to go back through both edits to "two"; stopping at "first" would leave the record
    // modified.
    DataSet->CancelUpdates();
    ASSERT_TRUE(DataSet->Locate("ID", Variant(2), {}));
    EXPECT_EQ("two", DataSet->FieldByName("NAME")->AsString());
    EXPECT_EQ(usUnmodified, DataSet->UpdateStatus());
    EXPECT_FALSE(DataSet->CachedUpdatesPending());
    EXPECT_EQ(0, DataSet->ChangedCount());
}

// Before, the apply's OLD_ID held the key after the first edit: the update found no row.
TEST_F(DataSetModifyTest, ApplyAfterAKeyChangeAndAnotherEditUpdatesTheRightRow)
{
    DataSet->SetCachedUpdates(true);
    DataSet->Open();
    ASSERT_TRUE(DataSet->Locate("ID", Variant(2), {}));
    DataSet->Edit();
    DataSet->FieldByName("ID")->SetAsInteger(20);
    DataSet->Post();
    EditName(20, "twenty");
    // The record was posted twice, first with key 2 turned into 20, then with a new name. One
    // update has to carry both, with OLD_ID still 2; taking it from the second edit would give 20,
    // a key the server does not have yet.
    DataSet->ApplyCachedUpdates();
    EXPECT_EQ("twenty", ServerName(20));
    EXPECT_EQ("<none>", ServerName(2));
    EXPECT_EQ("three", ServerName(3));
    // A step apart from applying: the pending state and the record's status are checked as cleared
    // once this has run.
    DataSet->MarkUpdatesApplied();
    EXPECT_FALSE(DataSet->CachedUpdatesPending());
    EXPECT_EQ(usUnmodified, DataSet->UpdateStatus());
}

TEST_F(DataSetModifyTest, CachedInsertThenDeleteStaysUninserted)
{
    DataSet->SetCachedUpdates(true);
    DataSet->Open();
    AppendRow(50, "fifty");
    // Taken before the delete, while the new record is still current. RecNo counts from 1 and the
    // cache index from 0, so the sixth record has index 5.
    const int index = DataSet->RecNo() - 1;
    DataSet->Delete();
    EXPECT_EQ(5, DataSet->RecordCount());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), VisibleIDs());
    DataSet->CancelUpdates();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), VisibleIDs());
    // A deleted cached insert stays in the cache with the status uninserted. It is hidden under
    // the usual statuses, and showing that status alone brings record 50 back into view.
    DataSet->SetUpdateRecordTypes({cusUninserted});
    DataSet->First();
    EXPECT_EQ(50, CurrentID());
    DataSet->SetUpdateRecordTypes({cusUnmodified, cusModified, cusInserted});
    // The record was inserted and deleted without the server hearing of either, so applying must
    // not create row 50.
    DataSet->ApplyCachedUpdates();
    EXPECT_EQ("<none>", ServerName(50));

    // Reinserting is the exact undo of the delete: counted once as a change again.
    DataSet->RevertCachedUpdate(index, true);
    EXPECT_EQ(1, DataSet->ChangedCount());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 50}), VisibleIDs());
    EXPECT_EQ(6, DataSet->RecordCount());
}

// Cache order, not the records' places: the deleted key 5 is free when the insert that reuses it
// (placed first) runs.
TEST_F(DataSetModifyTest, ApplyRunsInTheOrderRecordsCameIntoTheCache)
{
    DataSet->SetCachedUpdates(true);
    DataSet->Open();
    ASSERT_TRUE(DataSet->Locate("ID", Variant(5), {}));
    DataSet->Delete();
    DataSet->First();
    DataSet->Insert();
    DataSet->FieldByName("ID")->SetAsInteger(5);
    DataSet->FieldByName("NAME")->SetAsString("new five");
    DataSet->Post();
    EXPECT_EQ(5, VisibleIDs().front());
    // Taken by place, the insert would run first, while row 5 still exists, and break the primary
    // key. Taken by cache order, the delete of 5 runs before it.
    DataSet->ApplyCachedUpdates();
    EXPECT_EQ("new five", ServerName(5));
}

TEST_F(DataSetModifyTest, FailedInsertGivesItsPlaceBackAndStaysInInsertState)
{
    DataSet->Open();
    // Going to the last record fetches every row first. From here on a change in the physical
    // count can come from the insert alone, not from a fetch.
    DataSet->Last();
    const int physicalRecords = DataSet->RecordsCache()->RecordCount();
    DataSet->First();
    DataSet->Insert();
    // Key 1 belongs to an existing row, so the server refuses the insert with a primary key error.
    DataSet->FieldByName("ID")->SetAsInteger(1);
    const std::string message = MessageOf<EQORError>([&] { DataSet->Post(); });
    EXPECT_NE(std::string::npos, message.find("PRIMARY")) << message;
    // The state stays dsInsert, so the values can still be corrected or cancelled, while the place
    // taken in the cache has already been given back.
    EXPECT_EQ(dsInsert, DataSet->State());
    EXPECT_EQ(physicalRecords, DataSet->RecordsCache()->RecordCount());
    DataSet->Cancel();
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), VisibleIDs());
    EXPECT_EQ(5, DataSet->RecordCount());
}

// Before, a delete that left the record in view still took one off the record count.
TEST_F(DataSetModifyTest, ADeleteThatLeavesTheRecordKeepsTheCount)
{
    struct Case {
        const char* Name;
        const char* DeleteSQL;
        bool RefreshAfterDelete;
    };
    // Two ways for row 3 to outlive its delete. In the first the statement is marked "No Action"
    // and is not sent; in the second it is sent but matches no row, and the refresh then finds row
    // 3 still there.
    for (const Case& c : {Case{"No Action", "No Action\ndelete from E where ID = :OLD_ID", false},
                          Case{"row survives the refresh", "delete from E where ID = -1", true}}) {
        SCOPED_TRACE(c.Name);
        DataSet->Close();
        DataSet->DeleteSQL()->SetText(c.DeleteSQL);
        DataSet->RefreshSQL()->SetText(RefreshSQL);
        // The loop adds the flag but does not remove it, and both cases share one dataset, so the
        // case without the flag has to come first.
        TpQORDsOptions options = DataSet->Options();
        if (c.RefreshAfterDelete)
            options.Include(poRefreshAfterDelete);
        DataSet->SetOptions(options);
        DataSet->Open();
        ASSERT_TRUE(DataSet->Locate("ID", Variant(3), {}));
        DataSet->Delete();
        EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), VisibleIDs());
        EXPECT_EQ(5, DataSet->RecordCount());
        EXPECT_EQ("three", ServerName(3));
    }
}

// The counterpart of the surviving row: here the delete works, the reread by key 3 finds nothing,
// and the count goes from 5 to 4.
TEST_F(DataSetModifyTest, RefreshAfterDeleteTakesAGoneRecordOutOfView)
{
    DataSet->RefreshSQL()->SetText(RefreshSQL);
    TpQORDsOptions options = DataSet->Options();
    DataSet->SetOptions(options.Include(poRefreshAfterDelete));
    DataSet->Open();
    ASSERT_TRUE(DataSet->Locate("ID", Variant(3), {}));
    DataSet->Delete();
    EXPECT_EQ((std::vector<int>{1, 2, 4, 5}), VisibleIDs());
    EXPECT_EQ(4, DataSet->RecordCount());
}

TEST_F(DataSetModifyTest, UpdateObjectsRunAroundTheStatementInOrder)
{
    // Each object writes its own name to LOG_T through the trigger's generator, so the log shows
    // where it ran relative to the main statement.
    const auto addObject = [&](const std::string& What, TQOROrderExecUO Order, int Place, bool Active) {
        auto* object = new TpQORUpdateObject(DataSet.get());
        object->SQL()->SetText("insert into LOG_T values (gen_id(G_LOG, 1), '" + What + "')");
        object->SetExecuteOrder(Order);
        object->SetActive(Active);
        object->SetOrderInList(Place);
        object->SetDataSet(DataSet.get());
    };
    // Place 5 is added before place 0, so the expected order can come only from the place, not
    // from the order of adding. The inactive object at place 1 would show up between the two if it
    // ran.
    addObject("before2", oeBeforeDefault, 5, true);
    addObject("before1", oeBeforeDefault, 0, true);
    addObject("inactive", oeBeforeDefault, 1, false);
    addObject("after", oeAfterDefault, 9, true);
    DataSet->Open();
    EditName(2, "logged");
    // "main" is written by the trigger E_LOG, which makes it proof that the update statement
    // itself reached the server.
    EXPECT_EQ("before1,before2,main,after", LogText());

    // A "No Action" update statement is not sent; the objects still run and the record is posted.
    DataSet->UpdateSQL()->SetText("No Action");
    EditName(3, "cached only");
    // The second post adds three entries and no "main", since the update was not sent.
    EXPECT_EQ("before1,before2,main,after,before1,before2,after", LogText());
    EXPECT_EQ("three", ServerName(3));
    EXPECT_EQ(usUnmodified, DataSet->UpdateStatus());
    EXPECT_EQ("cached only", DataSet->FieldByName("NAME")->AsString());
}

// Before, a parameter without a column kept the value of the statement's previous execution.
TEST_F(DataSetModifyTest, AParameterWithoutAColumnIsNull)
{
    DataSet->UpdateSQL()->SetText("update E set NAME = :NAME where ID = :OLD_ID or ID = :NO_COLUMN");
    // Stands for a value left from an earlier execution. If it were kept, "ID = 4" would rename
    // row 4 as well; set to null, the comparison is not true for any row, and only row 2 changes.
    DataSet->UpdateQuery()->Params()->ByName("NO_COLUMN")->SetAsInteger(4);
    DataSet->Open();
    EditName(2, "only two");
    EXPECT_EQ("only two", ServerName(2));
    EXPECT_EQ("four", ServerName(4));
}

TEST_F(DataSetModifyTest, UpdateErrorActions)
{
    // Record 2 takes key 1, which the server refuses; the handler's answer decides.
    struct Case {
        const char* Name;
        TQORUpdateAction Answer;
        bool Raises;
        bool Aborts;
    };
    for (const Case& c : {Case{"fail", uaFail, true, false}, Case{"abort", uaAbort, false, true},
                          Case{"retry", uaRetry, false, false}, Case{"apply next", uaApplyNext, false, false}}) {
        SCOPED_TRACE(c.Name);
        // Takes back the "retried" name a case may have written, so that each answer meets the
        // original rows.
        Transaction->RollBack();
        Transaction->StartTransaction();
        DataSet->Close();
        DataSet->SetCachedUpdates(true);
        DataSet->Open();
        ASSERT_TRUE(DataSet->Locate("ID", Variant(2), {}));
        DataSet->Edit();
        DataSet->FieldByName("ID")->SetAsInteger(1);
        DataSet->Post();
        int errors = 0;
        // The action arrives as uaFail, so a handler that leaves it alone lets the error through.
        // For the two answers that go on, the handler swaps in a statement that leaves the key as
        // it is, since the first one would fail again.
        DataSet->OnUpdateError = [&](TDataSet*, EQORError&, TUpdateKind Kind, TQORUpdateAction& Action) {
            EXPECT_EQ(ukModify, Kind);
            EXPECT_EQ(uaFail, Action);
            ++errors;
            Action = c.Answer;
            // Trying again works once the key is free.
            if (c.Answer == uaRetry || c.Answer == uaApplyNext)
                DataSet->UpdateSQL()->SetText("update E set NAME = 'retried' where ID = :OLD_ID");
        };
        bool raised = false;
        bool aborted = false;
        try {
            DataSet->ApplyCachedUpdates();
        } catch (const EQORError&) {
            raised = true;
        } catch (const EAbort& e) {
            aborted = true;
            EXPECT_NE(std::string::npos, e.Message().find("PRIMARY")) << e.Message();
        }
        EXPECT_EQ(c.Raises, raised);
        EXPECT_EQ(c.Aborts, aborted);
        // One error in every case: fail and abort stop the apply, and after retry or apply next
        // the swapped statement succeeds.
        EXPECT_EQ(1, errors);
        // uaApplyNext ends like uaRetry here: the record is sent again with the new statement and
        // is not skipped.
        EXPECT_EQ(c.Raises || c.Aborts ? "two" : "retried", ServerName(2));
        // The handler holds references to errors and c, which end with this pass of the loop, so
        // it must not stay attached.
        DataSet->OnUpdateError = nullptr;
        DataSet->UpdateSQL()->SetText(UpdateSQL);
    }
}

TEST_F(DataSetModifyTest, OnUpdateRecordDecidesPerRecord)
{
    DataSet->SetCachedUpdates(true);
    DataSet->Open();
    EditName(2, "handled");
    EditName(3, "sent");
    std::vector<TUpdateKind> after;
    // uaApplied tells the apply that the handler has dealt with the record, so nothing is sent and
    // the server keeps "two". uaApplyNext lets the dataset's own statement run, as for record 3.
    DataSet->OnUpdateRecord = [&](TDataSet* Source, TUpdateKind, TQORUpdateAction& Action) {
        EXPECT_EQ(uaFail, Action);
        // The record being applied reads through the fields.
        Action = Source->FieldByName("ID")->AsInteger() == 2 ? uaApplied : uaApplyNext;
    };
    DataSet->AfterUpdateRecord = [&](TDataSet*, TUpdateKind Kind, bool&) { after.push_back(Kind); };
    DataSet->ApplyCachedUpdates();
    EXPECT_EQ("two", ServerName(2));
    EXPECT_EQ("sent", ServerName(3));
    // Two records were gone through but one call arrived, so a record answered with uaApplied and
    // one that is sent do not both reach AfterUpdateRecord.
    EXPECT_EQ(1u, after.size());
}

TEST_F(DataSetModifyTest, AutoCommitEndsASeparateUpdateTransaction)
{
    // The modify statements run in this transaction while the select stays in the fixture's, so a
    // commit after the post does not end the one the open dataset reads in.
    TObjectPtr<TQORTransaction> updates(new TQORTransaction(nullptr));
    updates->SetDefaultDatabase(Database.get());
    updates->SetTimeoutAction(TACommit);
    DataSet->SetUpdateTransaction(updates.get());
    DataSet->SelectSQL()->SetText("select * from AC order by ID");
    DataSet->UpdateSQL()->SetText("update AC set NAME = :NAME where ID = :OLD_ID");
    DataSet->SetAutoCommit(true);
    DataSet->Open();
    EditName(1, "committed");
    EXPECT_FALSE(updates->Active());
    // Another connection sees the change.
    TObjectPtr<TQORDatabase> other = NewConnection(Server->ConnectString());
    other->Connect();
    TObjectPtr<TQORTransaction> reader(new TQORTransaction(nullptr));
    reader->SetDefaultDatabase(other.get());
    // Started after the post, so its view includes what was committed by then. Seeing "committed"
    // from a second connection rules out that the update transaction ended by a roll back.
    reader->StartTransaction();
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetDatabase(other.get());
    query->SetTransaction(reader.get());
    query->SQL()->SetText("select NAME from AC where ID = 1");
    query->ExecQuery();
    EXPECT_EQ("committed", query->Fields(0)->GetAsString());
    query->Close();
    reader->Commit();
    DataSet->Close();
    // The next test finds the row as it was.
    updates->StartTransaction();
    TObjectPtr<TQORQuery> reset(new TQORQuery(nullptr));
    reset->SetDatabase(Database.get());
    reset->SetTransaction(updates.get());
    reset->SQL()->SetText("update AC set NAME = 'one' where ID = 1");
    reset->ExecQuery();
    // Has to be a commit: the name was changed in a transaction that has already ended, so no roll
    // back could restore it.
    updates->Commit();
}

TEST_F(DataSetModifyTest, BlobIsPostedWithAndWithoutRefreshAfterPost)
{
    for (const bool refresh : {true, false}) {
        SCOPED_TRACE(refresh ? "poRefreshAfterPost" : "no refresh");
        DataSet->Close();
        // The flag is set or cleared explicitly because the dataset, with its options, is carried
        // over from the pass before.
        TpQORDsOptions options = DataSet->Options();
        if (refresh)
            options.Include(poRefreshAfterPost);
        else
            options.Exclude(poRefreshAfterPost);
        DataSet->SetOptions(options);
        DataSet->RefreshSQL()->SetText(RefreshSQL);
        DataSet->Open();
        // The text differs between the passes, so the blob left by the first cannot satisfy the
        // checks of the second.
        const std::string text = refresh ? "memo refreshed" : "memo plain";
        ASSERT_TRUE(DataSet->Locate("ID", Variant(2), {}));
        DataSet->Edit();
        DataSet->FieldByName("MEMO")->SetAsString(text);
        DataSet->Post();
        EXPECT_EQ(text, ServerText("select MEMO from E where ID = 2"));
        EXPECT_EQ(text, DataSet->FieldByName("MEMO")->AsString());
        EXPECT_EQ("memo one", ServerText("select MEMO from E where ID = 1"));
    }
}

TEST_F(DataSetModifyTest, AStatementOnAnotherDatabaseIsPreparedInItsOwnTransaction)
{
    TObjectPtr<TQORDatabase> other = NewConnection(Server->ConnectString());
    other->Connect();
    TObjectPtr<TQORTransaction> own(new TQORTransaction(nullptr));
    own->SetDefaultDatabase(other.get());
    DataSet->UpdateQuery()->SetDatabase(other.get());
    DataSet->UpdateQuery()->SetTransaction(own.get());
    // The number picks the statement: 0 is the update and 2, used below, the delete.
    DataSet->PrepareModifyQuery(0);
    EXPECT_TRUE(DataSet->UpdateQuery()->Prepared());
    // Preparing leaves the query's own transaction as it found it, not started.
    EXPECT_FALSE(own->Active());
    // own and other are locals and go before the fixture's dataset does, so its query must let go
    // of the transaction and of the statement handle on that connection first.
    DataSet->UpdateQuery()->SetTransaction(nullptr);
    DataSet->UpdateQuery()->FreeHandle();
    // With no transaction set on the delete query, preparing it is refused with client error 22.
    ExpectClientError(22, "", [&] {
        DataSet->DeleteQuery()->SetTransaction(nullptr);
        DataSet->PrepareModifyQuery(2);
    });
}

// With poFetchAll the open reads all five rows at once, so the record numbers are complete from
// the start, and the cursor still ends up on the first row.
TEST_F(DataSetModifyTest, FetchAllAfterOpen)
{
    TpQORDsOptions options = DataSet->Options();
    DataSet->SetOptions(options.Include(poFetchAll));
    DataSet->Open();
    EXPECT_TRUE(DataSet->IsSequenced());
    EXPECT_EQ(5, DataSet->CachedRows());
    EXPECT_EQ(1, CurrentID());
}

TEST_F(DataSetModifyTest, EditingGuards)
{
    // Only inserts allowed: an edit and a delete end silently.
    DataSet->UpdateSQL()->Clear();
    DataSet->DeleteSQL()->Clear();
    DataSet->Open();
    // EAbort is the exception that by convention is not shown to the user, which is what makes the
    // refusal silent. The dataset stays in browse state.
    EXPECT_THROW(DataSet->Edit(), EAbort);
    EXPECT_THROW(DataSet->Delete(), EAbort);
    EXPECT_EQ(dsBrowse, DataSet->State());
    // The insert statement is still set here; leaving ukInsert out of the allowed kinds is enough
    // to rule out inserting.
    DataSet->SetAllowedUpdateKinds({ukModify, ukDelete});
    EXPECT_FALSE(DataSet->CanInsert());

    DataSet->UpdateSQL()->SetText(UpdateSQL);
    // The handler closes the dataset in the middle of Edit, which then has to raise client error
    // 29 and not go on to edit a closed dataset.
    DataSet->BeforeEdit = [](TDataSet* Source) { Source->Close(); };
    ExpectClientError(29, "", [&] { DataSet->Edit(); });
}

TEST_F(DataSetModifyTest, ARefreshFindingNoRowTakesTheRecordOutOnlyWhenAsked)
{
    for (const bool refreshDeleted : {false, true}) {
        SCOPED_TRACE(refreshDeleted ? "poRefreshDeletedRecord" : "kept");
        Transaction->RollBack();
        Transaction->StartTransaction();
        // A new dataset for each pass, so the option included in the second cannot affect the
        // first.
        TObjectPtr<TRefreshingDataSet> editor(EditorOver(new TRefreshingDataSet(nullptr)));
        editor->RefreshSQL()->SetText(RefreshSQL);
        TpQORDsOptions options = editor->Options();
        if (refreshDeleted)
            options.Include(poRefreshDeletedRecord);
        editor->SetOptions(options);
        editor->Open();
        ASSERT_TRUE(editor->Locate("ID", Variant(3), {}));
        ServerText("select count(*) from E");  // the same transaction takes the delete below
        // Deletes the row behind the dataset's back: its cache still holds record 3 until the
        // refresh asks the server.
        TObjectPtr<TQORQuery> remove(new TQORQuery(nullptr));
        remove->SetDatabase(Database.get());
        remove->SetTransaction(Transaction.get());
        remove->SQL()->SetText("delete from E where ID = 3");
        remove->ExecQuery();
        editor->RefreshActive();
        EXPECT_EQ(refreshDeleted, !editor->Locate("ID", Variant(3), {}));
        // Fetches the remaining rows so that the count is the full one: 4 with record 3 taken out,
        // 5 when its cached copy is kept.
        editor->Last();
        EXPECT_EQ(refreshDeleted ? 4 : 5, editor->RecordCount());
    }
}

TEST_F(DataSetModifyTest, MoveRecordAndClearUpdateMarks)
{
    DataSet->SetCachedUpdates(true);
    DataSet->Open();
    // Places count from 1: the record at place 1 goes to place 3, and those in between move up by
    // one.
    DataSet->MoveRecord(1, 3);
    EXPECT_EQ((std::vector<int>{2, 3, 1, 4, 5}), VisibleIDs());
    EditName(4, "marked");
    EXPECT_EQ(usModified, DataSet->UpdateStatus());
    // Unlike CancelUpdates, this drops the marks and keeps the edited value, so "marked" stays in
    // the cache as an unmodified record.
    DataSet->ClearUpdateMarks();
    DataSet->First();
    ASSERT_TRUE(DataSet->Locate("ID", Variant(4), {}));
    EXPECT_EQ(usUnmodified, DataSet->UpdateStatus());
    EXPECT_FALSE(DataSet->CachedUpdatesPending());
    EXPECT_EQ("marked", DataSet->FieldByName("NAME")->AsString());
}

TEST_F(DataSetModifyTest, RepositoryIdAsksForTheRepository)
{
    DataSet->SetDataSet_ID(7);
    // Setting a repository id switches the prepare option on by itself, which is why the next open
    // looks for the repository's table.
    EXPECT_TRUE(DataSet->PrepareOptions().Contains(psApplyRepositary));
    // The test database has no repository table: the repository's refusal reaches the caller.
    EXPECT_NE(std::string::npos, MessageOf<Exception>([&] { DataSet->Open(); }).find("QOR$DATASETS_INFO"));
    // With the id at 0 and the option taken out, the open does without the repository.
    DataSet->SetDataSet_ID(0);
    TpPrepareOptions options = DataSet->PrepareOptions();
    DataSet->SetPrepareOptions(options.Exclude(psApplyRepositary));
    DataSet->Open();
    // The id cannot be changed while the dataset is open; the attempt raises client error 28.
    ExpectClientError(28, "", [&] { DataSet->SetDataSet_ID(8); });
}

}  // namespace

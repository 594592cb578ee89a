// The dataset's state machine, buffer ring, bookmarks, field binding, edit hooks, error handlers and
// native date-time conversion, over the in-memory test dataset.
#include <cmath>

#include <gtest/gtest.h>

#include "DB.h"
#include "SysUtils.h"
#include "MemoryDataSet.h"
#include "TestHelpers.h"

namespace {

// A data link that asks for a number of buffers and records what it hears.
class TRecordingLink : public TDataLink {
public:
    // Callbacks are kept as short texts in call order, so a test can compare the whole sequence at
    // once.
    std::vector<std::string> Heard;

protected:
    void ActiveChanged() override { Heard.push_back(Active() ? "active" : "inactive"); }
    // A null field means that the record as a whole may have changed, and a field names the single
    // value that did.
    void RecordChanged(TField* Field) override { Heard.push_back(Field ? "record " + Field->FieldName() : "record"); }
    void DataSetScrolled(int Distance) override { Heard.push_back("scrolled " + std::to_string(Distance)); }
    void EditingChanged() override { Heard.push_back(Editing() ? "editing" : "not editing"); }
};

// A dataset of Rows rows (ID 1..Rows, NAME "row <ID>") shown through a link of five buffers.
struct TRingFixture {
    // Declared before DataSet, which writes to it through a pointer. Members are destroyed in
    // reverse order, so the log is still there for the hooks that run while the dataset goes.
    std::vector<std::string> Log;
    TObjectPtr<TMemoryDataSet> DataSet{new TMemoryDataSet(nullptr, &Log)};
    TObjectPtr<TDataSource> Source{new TDataSource(nullptr)};
    TRecordingLink Link;

    // Rows are added through the open dataset and the link is attached afterwards, so the five
    // buffers come from the link. First then puts the dataset on ID 1 with the ring filled from
    // the top.
    explicit TRingFixture(int Rows, int Buffers = 5)
    {
        // The name turns up as the prefix "mem: " in the error texts the tests expect.
        DataSet->SetName("mem");
        DataSet->FieldDefs()->Add("ID", ftInteger, 0, true);
        DataSet->FieldDefs()->Add("NAME", ftString, 10);
        DataSet->Open();
        for (int id = 1; id <= Rows; ++id) DataSet->AddRow("ID;NAME", {id, "row " + std::to_string(id)});
        Source->SetDataSet(DataSet.get());
        // The count is set before the link joins the source, so the dataset sees the full demand
        // when the link arrives.
        Link.SetBufferCount(Buffers);
        Link.SetDataSource(Source.get());
        DataSet->First();
        // Both records are emptied last. Setup runs hooks and link events of its own, and a test
        // should see just what it causes itself.
        Log.clear();
        Link.Heard.clear();
    }
    // The body of a destructor runs before any member is destroyed, so the link leaves while
    // source, dataset and Heard are all still alive.
    ~TRingFixture() { Link.SetDataSource(nullptr); }

    int Id() const { return DataSet->FieldByName("ID")->AsInteger(); }
    // The IDs held by the filled ring buffers, in ring order.
    std::vector<int> RingIds() const
    {
        // The buffers are read by ring index without moving the active record, so a check does not
        // disturb the position under test. Link.RecordCount() bounds the loop to filled buffers,
        // and ID is the first field definition, hence the 1.
        std::vector<int> ids;
        for (int i = 0; i < Link.RecordCount(); ++i) ids.push_back(DataSet->BufferInt(i, 1));
        return ids;
    }
};

TEST(DataSetStates, OpenCloseAndFieldsFollowTheStates)
{
    TRingFixture f(3);
    EXPECT_EQ(dsBrowse, f.DataSet->State());
    EXPECT_EQ(5, f.DataSet->BufferCount());
    EXPECT_EQ(2, f.DataSet->FieldCount());
    EXPECT_TRUE(f.DataSet->DefaultFields());
    f.DataSet->Close();
    EXPECT_EQ(dsInactive, f.DataSet->State());
    // Default fields exist only while the dataset is open. Persistent ones stay, as
    // BindingNumbersAndOffsets checks.
    EXPECT_EQ(0, f.DataSet->FieldCount());
    // Equal counts mean that closing gave back every record buffer it had obtained.
    EXPECT_EQ(f.DataSet->Allocated, f.DataSet->Freed);
    EXPECT_EQ(std::vector<std::string>({"inactive"}), f.Link.Heard);
}

TEST(DataSetRing, MovesThroughFiveBuffersBothWays)
{
    TRingFixture f(12);
    // Moved is the result of MoveBy, the signed number of records really passed. It stays 0 for
    // the first and last steps, which return no distance.
    struct Step {
        const char* Action;
        int Distance;
        int Moved;
        int Id;
        int ActiveRecord;
        std::vector<int> Ring;
        bool Bof, Eof;
    };
    // Each step starts where the one before ended, so the order matters. From ID 4 at index 3 a
    // move by 3 would need index 6. The ring ends at index 4, so it slides by two to {3..7}. From
    // ID 12 at index 4 a move by -6 lands two above the top, so the ring slides back by two to
    // {6..10}. Bof and Eof turn true on First, on Last or when a move runs out of rows, and a move
    // that completes clears them.
    const Step steps[] = {
        {"first", 0, 0, 1, 0, {1, 2, 3, 4, 5}, true, false},
        {"moveby", 3, 3, 4, 3, {1, 2, 3, 4, 5}, false, false},
        {"moveby", 3, 3, 7, 4, {3, 4, 5, 6, 7}, false, false},
        {"moveby", 100, 5, 12, 4, {8, 9, 10, 11, 12}, false, true},
        {"moveby", 1, 0, 12, 4, {8, 9, 10, 11, 12}, false, true},
        {"moveby", -6, -6, 6, 0, {6, 7, 8, 9, 10}, false, false},
        {"moveby", -100, -5, 1, 0, {1, 2, 3, 4, 5}, true, false},
        {"last", 0, 0, 12, 4, {8, 9, 10, 11, 12}, false, true},
        {"moveby", -2, -2, 10, 2, {8, 9, 10, 11, 12}, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.Action) + " " + std::to_string(step.Distance));
        int moved = 0;
        if (std::string(step.Action) == "first")
            f.DataSet->First();
        else if (std::string(step.Action) == "last")
            f.DataSet->Last();
        else
            moved = f.DataSet->MoveBy(step.Distance);
        EXPECT_EQ(step.Moved, moved);
        EXPECT_EQ(step.Id, f.Id());
        EXPECT_EQ(step.ActiveRecord, f.DataSet->ActiveRecord());
        EXPECT_EQ(step.Ring, f.RingIds());
        EXPECT_EQ(step.Bof, f.DataSet->Bof());
        EXPECT_EQ(step.Eof, f.DataSet->Eof());
    }
}

TEST(DataSetRing, EmptyDatasetAndFewerRowsThanBuffers)
{
    // With no rows the dataset is at both ends at once, moves pass 0 records, and a field reads as
    // null instead of raising an error.
    TRingFixture empty(0);
    EXPECT_TRUE(empty.DataSet->IsEmpty());
    EXPECT_TRUE(empty.DataSet->Bof() && empty.DataSet->Eof());
    EXPECT_EQ(0, empty.DataSet->MoveBy(3));
    EXPECT_TRUE(empty.DataSet->FieldByName("ID")->IsNull());

    TRingFixture few(2);
    // Only one row follows ID 1, so a move by 5 reports 1 and sets Eof. The ring then holds two
    // records although five buffers exist.
    EXPECT_EQ(1, few.DataSet->MoveBy(5));
    EXPECT_EQ(std::vector<int>({1, 2}), few.RingIds());
    EXPECT_TRUE(few.DataSet->Eof());
}

TEST(DataSetRing, ResyncKeepsOrCentresTheActiveRow)
{
    TRingFixture f(12);
    f.DataSet->MoveBy(3);
    ASSERT_EQ(3, f.DataSet->ActiveRecord());
    // Without options the active record keeps its place in the ring, so index 3 and the IDs around
    // it stay as they were.
    f.DataSet->ResyncAtActive({});
    EXPECT_EQ(3, f.DataSet->ActiveRecord());
    EXPECT_EQ(4, f.Id());
    EXPECT_EQ(std::vector<int>({1, 2, 3, 4, 5}), f.RingIds());

    f.DataSet->MoveBy(3);  // ID 7 on the last row
    // Centring puts the active record in the middle of five buffers, index 2. ID 7 therefore gets
    // two neighbours on each side, {5..9}.
    f.DataSet->ResyncAtActive({rmCenter});
    EXPECT_EQ(2, f.DataSet->ActiveRecord());
    EXPECT_EQ(std::vector<int>({5, 6, 7, 8, 9}), f.RingIds());

    // The record a bookmark names is gone: the exact resync after going there says so.
    const TBookmark mark = f.DataSet->Bookmark();
    // Index 6 is the row with ID 7, the one the bookmark was taken on. Erasing from there to the
    // end leaves IDs 1 to 6.
    f.DataSet->Rows.erase(f.DataSet->Rows.begin() + 6, f.DataSet->Rows.end());
    EXPECT_EQ("mem: Record not found", MessageOf<EDatabaseError>([&] { f.DataSet->GotoBookmark(mark); }));
}

TEST(DataSetBookmarks, GotoBookmarkCentresAndRunsTheScrollHooks)
{
    TRingFixture f(12);
    f.DataSet->MoveBy(6);
    const TBookmark mark = f.DataSet->Bookmark();
    // A bookmark of this dataset is four bytes long. The ASSERT stops the test here if that
    // changes, before the bookmark is used.
    ASSERT_EQ(4u, mark.size());
    EXPECT_TRUE(f.DataSet->BookmarkValid(mark));
    // Moving away first gives the jump back something to do, and clearing the log drops the hooks
    // of that move.
    f.DataSet->First();
    f.Log.clear();
    f.DataSet->GotoBookmark(mark);
    EXPECT_EQ(7, f.Id());
    // The jump centres the record. ID 7 was at index 4 when the bookmark was taken and is at index
    // 2 now.
    EXPECT_EQ(2, f.DataSet->ActiveRecord());
    EXPECT_EQ(std::vector<std::string>({"DoBeforeScroll", "DoAfterScroll"}), f.Log);

    f.DataSet->GotoBookmark(TBookmark());  // nothing happens
    EXPECT_EQ(7, f.Id());
    f.DataSet->Close();
    // The same bookmark was valid while the dataset was open, and closing alone makes it invalid.
    EXPECT_FALSE(f.DataSet->BookmarkValid(mark));
}

TEST(DataSetBookmarks, NoBookmarkWithoutARecord)
{
    TRingFixture f(0);
    EXPECT_TRUE(f.DataSet->Bookmark().empty());
    // An appended record has no place among the stored rows until it is posted, so it has no
    // bookmark either.
    f.DataSet->Append();
    EXPECT_TRUE(f.DataSet->Bookmark().empty());
    f.DataSet->Cancel();
}

TEST(DataSetFields, BindingNumbersAndOffsets)
{
    // Declared before ds and so destroyed after it. The lookup field of ds points here and must
    // not outlive its target.
    TObjectPtr<TMemoryDataSet> lookupSource(new TMemoryDataSet(nullptr));
    TObjectPtr<TMemoryDataSet> ds(new TMemoryDataSet(nullptr));
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("PHOTO", ftBlob);
    ds->FieldDefs()->Add("NOTE", ftMemo);
    // The dataset is the owner of these fields and frees them with itself, so the plain pointers
    // need no delete. Name, kind and size are set before SetDataSet, because joining a dataset
    // already checks the name.
    auto* id = new TIntegerField(ds.get());
    id->SetFieldName("ID");
    id->SetDataSet(ds.get());
    auto* photo = new TBlobField(ds.get());
    photo->SetFieldName("PHOTO");
    photo->SetDataSet(ds.get());
    auto* note = new TMemoField(ds.get());
    note->SetFieldName("NOTE");
    note->SetDataSet(ds.get());
    auto* total = new TIntegerField(ds.get());
    total->SetFieldName("TOTAL");
    total->SetFieldKind(fkCalculated);
    total->SetDataSet(ds.get());
    auto* title = new TStringField(ds.get());
    title->SetFieldName("TITLE");
    title->SetSize(8);
    title->SetFieldKind(fkLookup);
    title->SetKeyFields("ID");
    title->SetLookupDataSet(lookupSource.get());
    title->SetLookupKeyFields("ID");
    title->SetLookupResultField("NAME");
    title->SetDataSet(ds.get());
    ds->Open();

    // Data fields are numbered from 1 by definition, while calculated and lookup fields count down
    // from -1. For blobs the offset is a running index (0, 1), and for calculated and lookup
    // fields it is a byte position in their shared buffer.
    struct Expect {
        TField* Field;
        int FieldNo;
        int Offset;
    };
    for (const Expect& e : {Expect{id, 1, 0}, Expect{photo, 2, 0}, Expect{note, 3, 1}, Expect{total, -1, 0},
                            Expect{title, -2, 5}}) {
        SCOPED_TRACE(e.Field->FieldName());
        EXPECT_EQ(e.FieldNo, e.Field->FieldNo());
        EXPECT_EQ(e.Offset, e.Field->Offset());
    }
    // Each field here takes its data size plus one byte. The integer needs 4 + 1 = 5. The string
    // of 8 needs 9 with its terminator, plus 1, which makes 10. That is also why TITLE starts at
    // offset 5.
    EXPECT_EQ(5 + 10, ds->CalcFieldsSize());
    EXPECT_EQ(2, ds->BlobFieldCount());
    EXPECT_FALSE(ds->DefaultFields());
    ds->Close();
    EXPECT_EQ(5, ds->FieldCount()) << "persistent fields stay";
    // The field object survives the close but its binding does not. Number 0 marks an unbound
    // field until the next Open.
    EXPECT_EQ(0, id->FieldNo());
}

TEST(DataSetFields, BindingErrorsNameTheDataSet)
{
    struct Case {
        TFieldType DefType;
        const char* Expected;
    };
    for (const Case& c : {Case{ftString, "mem: Type mismatch for field 'ID', expecting: Integer actual: String"},
                          Case{ftUnknown, "mem: Field 'ID' not found"}}) {
        TObjectPtr<TMemoryDataSet> ds(new TMemoryDataSet(nullptr));
        ds->SetName("mem");
        // ftUnknown stands for leaving the definition of ID out, which gives the "not found" case.
        // OTHER is added either way, so the dataset is never without definitions.
        if (c.DefType != ftUnknown) ds->FieldDefs()->Add("ID", c.DefType, 5);
        ds->FieldDefs()->Add("OTHER", ftInteger);
        auto* id = new TIntegerField(ds.get());
        id->SetFieldName("ID");
        id->SetDataSet(ds.get());
        EXPECT_EQ(c.Expected, MessageOf<EDatabaseError>([&] { ds->Open(); }));
        // An Open that fails while binding must undo itself, with the state back to inactive and
        // every buffer returned.
        EXPECT_EQ(dsInactive, ds->State());
        EXPECT_EQ(ds->Allocated, ds->Freed);
    }
}

TEST(DataSetFields, FieldByNameFieldValuesAndLists)
{
    TRingFixture f(3);
    EXPECT_EQ("mem: Field 'NOPE' not found", MessageOf<EDatabaseError>([&] { f.DataSet->FieldByName("NOPE"); }));
    // FindField answers null for an unknown name where FieldByName throws. Names are matched
    // without regard to case, so "id" finds ID.
    EXPECT_EQ(nullptr, f.DataSet->FindField("NOPE"));
    EXPECT_EQ(f.DataSet->FieldByName("ID"), f.DataSet->FindField("id"));
    // Several names give an array in the order of the list, and the blank after the semicolon is
    // ignored. A single name gives the plain value, as checked below.
    const Variant values = f.DataSet->FieldValues("ID; NAME");
    ASSERT_TRUE(values.IsArray());
    EXPECT_EQ(1, VarArrayGet(values, {0}).AsInteger());
    EXPECT_EQ("row 1", VarArrayGet(values, {1}).AsString());
    EXPECT_EQ(1, f.DataSet->FieldValues("ID").AsInteger());
    EXPECT_EQ(2u, f.DataSet->GetFieldList("NAME;ID").size());
    EXPECT_EQ("mem: Field 'X' not found", MessageOf<EDatabaseError>([&] { f.DataSet->GetFieldList("ID;X"); }));
    // Two fields have the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_THROW(f.DataSet->Fields()->Fields(2), EDatabaseError);
}

TEST(DataSetFields, FieldsAddedAfterACloseSurviveLaterCloses)
{
    // The fixture's first Open made default fields, which the Close removes. The field added next
    // is persistent and must not be treated as one of those.
    TRingFixture f(1);
    f.DataSet->Close();
    auto* id = new TIntegerField(f.DataSet.get());
    id->SetFieldName("ID");
    id->SetDataSet(f.DataSet.get());
    // Updating the definitions of a closed dataset must leave its persistent field alone, so the
    // count is still 1 afterwards.
    f.DataSet->FieldDefs()->Update();
    EXPECT_EQ(1, f.DataSet->FieldCount());
    f.DataSet->Open();
    EXPECT_FALSE(f.DataSet->DefaultFields());
    EXPECT_EQ(1, id->AsInteger());
    f.DataSet->Close();
    EXPECT_EQ(id, f.DataSet->FindField("ID"));
}

TEST(DataSetFields, AddingFieldsToAnOpenDataSetIsRefused)
{
    TRingFixture f(1);
    // The attempt to join fails, so no dataset takes this field over and the smart pointer has to
    // free it.
    TObjectPtr<TIntegerField> extra(new TIntegerField(nullptr));
    extra->SetFieldName("EXTRA");
    EXPECT_EQ("mem: Cannot perform this operation on an open dataset",
              MessageOf<EDatabaseError>([&] { extra->SetDataSet(f.DataSet.get()); }));
    // Has no owner and is refused by the dataset below, so the test itself must call Free at the
    // end.
    auto* duplicate = new TIntegerField(nullptr);
    duplicate->SetFieldName("ID");
    // Closing removes the default fields, ID among them. The persistent ID added next is then the
    // only holder of the name, and the duplicate collides with that one.
    f.DataSet->Close();
    f.DataSet->FieldDefs()->Clear();
    EXPECT_EQ(0, f.DataSet->FieldCount());
    auto* id = new TIntegerField(f.DataSet.get());
    id->SetFieldName("ID");
    id->SetDataSet(f.DataSet.get());
    EXPECT_EQ("mem: Duplicate field name 'ID'", MessageOf<EDatabaseError>([&] { duplicate->SetDataSet(f.DataSet.get()); }));
    duplicate->Free();
}

// --- Editing

TEST(DataSetEditing, HooksRunInTheirOrder)
{
    // All cases run on this one fixture in table order. The delete case takes one of the three
    // rows, and the two left still give the later Next a row to move to.
    TRingFixture f(3);
    struct Case {
        const char* Name;
        std::function<void(TMemoryDataSet&)> Action;
        std::vector<std::string> Hooks;
    };
    const std::vector<Case> cases = {
        {"edit and post",
         [](TMemoryDataSet& ds) {
             ds.Edit();
             ds.FieldByName("NAME")->SetAsString("changed");
             ds.Post();
         },
         {"DoBeforeEdit", "DoAfterEdit", "DoBeforePost", "DoAfterPost"}},
        {"insert and cancel",
         [](TMemoryDataSet& ds) {
             ds.Insert();
             ds.Cancel();
         },
         {"DoBeforeInsert", "DoBeforeScroll", "DoOnNewRecord", "DoAfterInsert", "DoAfterScroll", "DoBeforeCancel",
          "DoAfterCancel"}},
        {"delete", [](TMemoryDataSet& ds) { ds.Delete(); },
         {"DoBeforeDelete", "DoBeforeScroll", "DoAfterDelete", "DoAfterScroll"}},
        {"refresh", [](TMemoryDataSet& ds) { ds.Refresh(); }, {"DoBeforeRefresh", "DoAfterRefresh"}},
        {"unmodified edit left by scrolling",
         [](TMemoryDataSet& ds) {
             ds.Edit();
             // Nothing was changed, so leaving the record cancels the edit instead of posting it.
             // The cancel hooks run before the scroll hooks.
             ds.Next();
         },
         {"DoBeforeEdit", "DoAfterEdit", "DoBeforeCancel", "DoAfterCancel", "DoBeforeScroll", "DoAfterScroll"}},
        {"close and open",
         [](TMemoryDataSet& ds) {
             ds.Close();
             ds.Open();
         },
         {"DoBeforeClose", "InternalClose", "DoAfterClose", "DoBeforeOpen", "DoAfterOpen", "DoAfterScroll"}},
    };
    // The log is emptied before each case and the state is checked after it. A case that stayed in
    // edit mode would falsify the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        f.Log.clear();
        c.Action(*f.DataSet);
        EXPECT_EQ(c.Hooks, f.Log);
        EXPECT_EQ(dsBrowse, f.DataSet->State());
    }
}

TEST(DataSetEditing, InsertAppendPostAndDeleteKeepTheRows)
{
    TRingFixture f(3);
    f.DataSet->Next();  // on ID 2
    // Insert places the new record before the active one, so 10 goes in front of 2. All its fields
    // start as null.
    f.DataSet->Insert();
    EXPECT_EQ(dsInsert, f.DataSet->State());
    EXPECT_TRUE(f.DataSet->FieldByName("ID")->IsNull());
    f.DataSet->FieldByName("ID")->SetAsInteger(10);
    EXPECT_TRUE(f.DataSet->Modified());
    f.DataSet->Post();
    EXPECT_EQ(10, f.Id());
    EXPECT_EQ(std::vector<int>({1, 10, 2, 3}), f.RingIds());

    // Append goes to the end wherever the dataset stands, here from ID 10 to behind ID 3.
    f.DataSet->Append();
    f.DataSet->FieldByName("ID")->SetAsInteger(20);
    f.DataSet->Post();
    EXPECT_EQ(20, f.Id());
    // Standing on the last record does not set Eof. The flag needs a move past the end or a call
    // of Last.
    EXPECT_TRUE(f.DataSet->Eof() == false);
    EXPECT_EQ(std::vector<int>({1, 10, 2, 3, 20}), f.RingIds());

    f.DataSet->First();
    f.DataSet->Delete();
    // After a delete the following record becomes active, so 10 takes the place of 1.
    EXPECT_EQ(10, f.Id());
    EXPECT_EQ(4, f.DataSet->RecordCount());
    f.DataSet->Last();
    f.DataSet->Delete();
    EXPECT_EQ(3, f.Id()) << "deleting the last record lands on the one before";
}

TEST(DataSetEditing, InsertIntoAFullRingKeepsTheNeighbours)
{
    TRingFixture f(12);
    f.DataSet->MoveBy(6);  // ID 7 on the last row of {3..7}
    // The new record takes index 4 and pushes ID 7 out of the ring below. The four records above
    // it stay, which gives {3, 4, 5, 6, 70} after the post.
    f.DataSet->Insert();
    EXPECT_EQ(4, f.DataSet->ActiveRecord());
    f.DataSet->FieldByName("ID")->SetAsInteger(70);
    f.DataSet->Post();
    EXPECT_EQ(70, f.Id());
    EXPECT_EQ(std::vector<int>({3, 4, 5, 6, 70}), f.RingIds());
    // ID 7 comes back from the stored rows right after 70, which shows where the record went. The
    // ring slides by one to make room.
    f.DataSet->Next();
    EXPECT_EQ(7, f.Id());
    EXPECT_EQ(std::vector<int>({4, 5, 6, 70, 7}), f.RingIds());
    f.DataSet->MoveBy(-2);
    EXPECT_EQ(6, f.Id());
    f.DataSet->Last();
    EXPECT_EQ(13, f.DataSet->RecordCount());
    EXPECT_EQ(std::vector<int>({8, 9, 10, 11, 12}), f.RingIds());
}

TEST(DataSetEditing, EditOfEmptyDataSetInsertsAndPostNeedsEditMode)
{
    TRingFixture f(0);
    EXPECT_EQ("mem: Dataset not in edit or insert mode", MessageOf<EDatabaseError>([&] { f.DataSet->Post(); }));
    EXPECT_EQ("mem: Cannot perform this operation on an empty dataset",
              MessageOf<EDatabaseError>([&] { f.DataSet->Delete(); }));
    // There is no record to edit, so Edit starts an insert instead.
    f.DataSet->Edit();
    EXPECT_EQ(dsInsert, f.DataSet->State());
    // Closing works straight out of insert mode, without a Cancel or Post first.
    f.DataSet->Close();
    EXPECT_EQ("mem: Cannot perform this operation on a closed dataset",
              MessageOf<EDatabaseError>([&] { f.DataSet->Next(); }));
}

TEST(DataSetEditing, RequiredFieldIsCheckedBeforeTheRecordIsStored)
{
    TRingFixture f(1);
    f.DataSet->FieldByName("ID")->SetRequired(true);
    f.DataSet->Append();
    f.DataSet->FieldByName("NAME")->SetAsString("no id");
    EXPECT_EQ("Field 'ID' must have a value", MessageOf<EDatabaseError>([&] { f.DataSet->Post(); }));
    // The refused post leaves the record in insert mode and stores nothing. The missing value can
    // be filled in and the same record posted again.
    EXPECT_EQ(dsInsert, f.DataSet->State());
    EXPECT_EQ(1, f.DataSet->RowCount());
    f.DataSet->FieldByName("ID")->SetAsInteger(2);
    f.DataSet->Post();
    EXPECT_EQ(2, f.DataSet->RowCount());
}

TEST(DataSetEditing, ErrorHandlersRetryAbortOrFail)
{
    enum TOperation { opEdit, opPost, opDelete };
    // Failures is how often the operation fails before it works. Calls is how often the handler
    // should run, and State is what the dataset is left in.
    struct Case {
        TOperation Operation;
        TDataAction Action;
        int Failures;
        const char* Outcome;
        int Calls;
        TDataSetState State;
    };
    // With daRetry the handler runs once for each failure and the next attempt succeeds, so 2
    // failures mean 2 calls and then "done". daAbort and daFail end after the first call. A post
    // that fails stays in insert mode, while a failed edit or delete stays in browse.
    const Case cases[] = {
        {opPost, daRetry, 2, "done", 2, dsBrowse},   {opPost, daAbort, 1, "abort", 1, dsInsert},
        {opPost, daFail, 1, "post refused", 1, dsInsert},
        {opEdit, daRetry, 1, "done", 1, dsEdit},     {opEdit, daAbort, 1, "abort", 1, dsBrowse},
        {opEdit, daFail, 1, "edit refused", 1, dsBrowse},
        {opDelete, daRetry, 3, "done", 3, dsBrowse}, {opDelete, daAbort, 1, "abort", 1, dsBrowse},
        {opDelete, daFail, 1, "delete refused", 1, dsBrowse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << c.Operation << " action " << c.Action);
        // A new dataset for each case keeps failure counters, rows and state of one case out of
        // the next.
        TRingFixture f(2);
        int calls = 0;
        const TDataSetErrorEvent handler = [&](TDataSet*, EDatabaseError&, TDataAction& Action) {
            // The action arrives as daFail, so a handler that leaves it alone lets the original
            // error through.
            EXPECT_EQ(daFail, Action);
            ++calls;
            Action = c.Action;
        };
        // All three events share one handler. A call for the wrong operation would therefore show
        // up in the count.
        f.DataSet->OnEditError = handler;
        f.DataSet->OnPostError = handler;
        f.DataSet->OnDeleteError = handler;
        f.DataSet->FailEdits = c.Operation == opEdit ? c.Failures : 0;
        f.DataSet->FailPosts = c.Operation == opPost ? c.Failures : 0;
        f.DataSet->FailDeletes = c.Operation == opDelete ? c.Failures : 0;
        if (c.Operation == opPost) {
            f.DataSet->Append();
            f.DataSet->FieldByName("ID")->SetAsInteger(5);
        }
        std::string outcome = "done";
        try {
            if (c.Operation == opEdit) f.DataSet->Edit();
            if (c.Operation == opPost) f.DataSet->Post();
            if (c.Operation == opDelete) f.DataSet->Delete();
        } catch (const EAbort&) {
            outcome = "abort";
        } catch (const EDatabaseError& e) {
            outcome = e.Message();
        }
        EXPECT_EQ(c.Outcome, outcome);
        EXPECT_EQ(c.Calls, calls);
        EXPECT_EQ(c.State, f.DataSet->State());
        // The fixture has two rows. Only a completed post makes them 3 and only a completed delete
        // makes them 1. Edits and failed operations leave 2.
        const int expectedRows = c.Operation == opPost ? (outcome == "done" ? 3 : 2) : (c.Operation == opDelete && outcome == "done" ? 1 : 2);
        EXPECT_EQ(expectedRows, f.DataSet->RowCount());
    }
}

TEST(DataSetEditing, InternalHandleExceptionGoesToTheEventLoop)
{
    TRingFixture f(0);
    std::string handled;
    TEventLoop::Current().SetExceptionHandler([&](std::exception_ptr error) {
        try {
            // An exception_ptr cannot be read directly, so it is thrown again to get at the
            // message.
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            handled = e.Message();
        }
    });
    try {
        DatabaseError("lost", f.DataSet.get());
    } catch (...) {
        // Has to be called inside the catch block, since it works on the exception being handled
        // at that moment.
        f.DataSet->HandleCurrentException();
    }
    // The handler refers to a local variable of this test, so it must be removed before the test
    // returns.
    TEventLoop::Current().SetExceptionHandler(nullptr);
    EXPECT_EQ("mem: lost", handled);
}

TEST(DataSetEditing, OldNewAndCurrentValuesDuringAnEdit)
{
    TRingFixture f(2);
    TField* name = f.DataSet->FieldByName("NAME");
    f.DataSet->Edit();
    name->SetAsString("changed");
    // The old value comes from the record as it was before the edit. Reading it switches the
    // dataset's state for a moment, which is why the state and Modified are checked afterwards.
    EXPECT_EQ("row 1", name->OldValue().AsString());
    EXPECT_EQ("changed", name->NewValue().AsString());
    EXPECT_EQ("changed", name->Value().AsString());
    EXPECT_EQ(dsEdit, f.DataSet->State()) << "the temporary state is left again";
    EXPECT_TRUE(f.DataSet->Modified());
    f.DataSet->Cancel();
    EXPECT_EQ("row 1", name->AsString());
    f.DataSet->Append();
    // An appended record has no earlier version, so its old value is null.
    EXPECT_TRUE(name->OldValue().IsNull());
    f.DataSet->Cancel();
}

TEST(DataSetEditing, ReadOnlyFieldAndValidationRefuseTheValue)
{
    TRingFixture f(1);
    TField* id = f.DataSet->FieldByName("ID");
    TField* name = f.DataSet->FieldByName("NAME");
    id->SetReadOnly(true);
    name->OnValidate = [](TField* Sender) {
        // While the event runs, the sender already reads as the new value although it is not
        // stored yet. Throwing here refuses it.
        if (Sender->AsString() == "bad") DatabaseError("no bad names");
    };
    int changes = 0;
    name->OnChange = [&](TField*) { ++changes; };
    f.DataSet->Edit();
    EXPECT_EQ("Field 'ID' cannot be modified", MessageOf<EDatabaseError>([&] { id->SetAsInteger(3); }));
    EXPECT_EQ("no bad names", MessageOf<EDatabaseError>([&] { name->SetAsString("bad"); }));
    EXPECT_EQ("row 1", name->AsString());
    name->SetAsString("good");
    // OnChange runs for the accepted value alone. Neither the refused "bad" nor the attempt on the
    // read-only field counts.
    EXPECT_EQ(1, changes);
    f.DataSet->Post();
    EXPECT_EQ("good", name->AsString());
    EXPECT_EQ("mem: Dataset not in edit or insert mode", MessageOf<EDatabaseError>([&] { name->SetAsString("x"); }));
}

// --- Lifetime

TEST(DataSetLifetime, FreeRunsTheDerivedCloseAndFreesEveryBuffer)
{
    std::vector<std::string> log;
    auto* ds = new TMemoryDataSet(nullptr, &log);
    // Kept outside the dataset, so the numbers can still be read after Free has destroyed it.
    TMemoryDataSet::TBufferCounts counts;
    ds->Counts = &counts;
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->Open();
    ds->AddRow("ID", {1});
    bool eventCalled = false;
    ds->AfterClose = [&](TDataSet*) { eventCalled = true; };
    log.clear();
    ds->Free();
    EXPECT_EQ(std::vector<std::string>({"DoBeforeClose", "InternalClose", "DoAfterClose"}), log);
    EXPECT_FALSE(eventCalled) << "the event properties stay silent while the dataset is destroyed";
    // Without this check the comparison below would also pass if no buffer had ever been counted.
    EXPECT_GT(counts.Freed, 0);
    EXPECT_EQ(counts.Allocated, counts.Freed);
}

TEST(DataSetLifetime, DataSourceAndFieldsForgetAFreedDataSet)
{
    TObjectPtr<TDataSource> source(new TDataSource(nullptr));
    // Has no owner, so freeing the dataset must only detach it. The test goes on to use it
    // afterwards.
    TObjectPtr<TIntegerField> outside(new TIntegerField(nullptr));
    outside->SetFieldName("ID");
    auto* ds = new TMemoryDataSet(nullptr);
    ds->FieldDefs()->Add("ID", ftInteger);
    outside->SetDataSet(ds);
    source->SetDataSet(ds);
    ds->Open();
    EXPECT_EQ(dsBrowse, source->State());
    ds->Free();
    EXPECT_EQ(nullptr, source->DataSet());
    EXPECT_EQ(dsInactive, source->State());
    EXPECT_EQ(nullptr, outside->DataSet());
}

}  // namespace

TEST(DataSetConversions, NativeDateTimeConvertsAsTheTimeStampDoes)
{
    // Whole milliseconds from day 1 on take a short way; each must answer what the time stamp of
    // the rounded value answers, on both sides of 1899-12-30 and at the ends of a day.
    const double day = MSecsPerDay;
    // The native value counts milliseconds, with day 1 starting at one full day. This is the start
    // of 1899-12-30, where a TDateTime is 0.
    const double zero = static_cast<double>(DateDelta) * day;
    // Covers the first valid instant, the last millisecond of day 1, noon on either side of day
    // zero, values too large for a double to hold single milliseconds, and fractions that need
    // rounding.
    const double natives[] = {day,       day + 1,      zero,          zero - 1,     zero - day / 2,     zero + day / 2,
                              zero - day, zero + 1234.0, 2 * day - 1,  zero * 5,     99999999999999999.0, 1e17 - 64,
                              day + 0.5, zero - 0.25,  zero + 1e-3};
    for (const double native : natives) {
        SCOPED_TRACE(native);
        // llround rounds halves away from zero, so day + 0.5 counts as 86400001. The results are
        // compared exactly, with no tolerance, because the short way may not differ even in the
        // last bit.
        EXPECT_EQ(TimeStampToDateTime(MSecsToTimeStamp(std::llround(native))), TDataSet::NativeDateTime(native));
    }
    // Before day 1 there is no valid time stamp.
    for (const double native : {0.0, 1.0, day - 1, -1.0})
        EXPECT_THROW(TDataSet::NativeDateTime(native), EConvertError) << native;
}

// The buffered dataset's navigation against the private test server: rows fetched on demand,
// record numbers, bookmarks with several buffers, reading a record at, after or before the
// cursor, and errors while fetching.
#include "QORDataSet.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DataSource.h"
#include "Exceptions.h"
#include "QORDataSetFixture.h"

namespace {

class DataSetNavigationTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsnavigation", "CREATE TABLE EMPTY_T (ID INTEGER);"); }

    // The dataset shown through a link of five buffers, as a grid of five rows would show it.
    void ShowFiveRows()
    {
        auto* source = new TDataSource(DataSet.get());
        source->SetDataSet(DataSet.get());
        Link.reset(new TDataLink());
        Link->SetBufferCount(5);
        Link->SetDataSource(source);
    }
    void TearDown() override
    {
        Link.reset();
        DataSetFixture::TearDown();
    }

    TObjectPtr<TDataLink> Link;
};

// Reaches the record reading the platform asks of the dataset.
class TProbeDataSet : public TpQORDataSet {
public:
    using TpQORDataSet::TpQORDataSet;
    TGetResult Read(TGetMode Mode, int& RecordNumber)
    {
        TRecordBuffer buffer = AllocRecordBuffer();
        const TGetResult result = GetRecord(buffer, Mode, false);
        std::memcpy(&RecordNumber, buffer, sizeof RecordNumber);
        FreeRecordBuffer(buffer);
        return result;
    }
    void SetIndex(int Value) { FCurrentIndex = Value; }
    void AddRecord() { InternalAddRecord(nullptr, true); }
};

TEST_F(DataSetNavigationTest, RowsAreFetchedAsTheyAreRead)
{
    DataSet->Open();
    EXPECT_LT(DataSet->RecordCount(), RowCount);
    EXPECT_FALSE(DataSet->IsSequenced());
    std::vector<int> ids;
    for (; !DataSet->Eof(); DataSet->Next())
        ids.push_back(CurrentID());
    ASSERT_EQ(static_cast<size_t>(RowCount), ids.size());
    for (int i = 0; i < RowCount; ++i)
        EXPECT_EQ(i + 1, ids[static_cast<size_t>(i)]);
    EXPECT_EQ(RowCount, DataSet->RecordCount());
    EXPECT_TRUE(DataSet->IsSequenced());
    DataSet->Prior();
    EXPECT_EQ(RowCount - 1, CurrentID());
    DataSet->First();
    EXPECT_EQ(1, DataSet->RecNo());
    DataSet->Close();

    DataSet->SetUniDirectional(true);
    DataSet->Open();
    DataSet->Last();
    EXPECT_EQ(RowCount, CurrentID());
    EXPECT_FALSE(DataSet->IsSequenced());
}

TEST_F(DataSetNavigationTest, EmptyResultAndLast)
{
    TObjectPtr<TpQORDataSet> empty(NewDataSet("select ID from EMPTY_T"));
    empty->Open();
    EXPECT_TRUE(empty->Eof());
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_EQ(0, empty->RecordCount());
    EXPECT_EQ(0, empty->RecNo());

    DataSet->Open();
    DataSet->Last();
    EXPECT_EQ(RowCount, DataSet->RecordCount());
    EXPECT_EQ(RowCount, DataSet->RecNo());
    EXPECT_EQ(RowCount, CurrentID());
}

// Each case on a freshly opened dataset, where only the first row has been fetched.
TEST_F(DataSetNavigationTest, RecNoMovesToTheRecordAsked)
{
    struct TCase {
        int N;
        int ID;
        bool Bof, Eof;
    };
    const std::vector<TCase> cases = {
        {0, 1, true, false}, {1, 1, false, false}, {2, 2, false, false},
        {7, 7, false, false}, {RowCount, RowCount, false, false}, {99, RowCount, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.N);
        DataSet->Open();
        DataSet->SetRecNo(c.N);
        EXPECT_EQ(c.ID, CurrentID());
        EXPECT_EQ(c.ID, DataSet->RecNo());
        EXPECT_EQ(c.Bof, DataSet->Bof());
        EXPECT_EQ(c.Eof, DataSet->Eof());
        DataSet->Close();
    }
}

// With five buffers shown, a record number among them becomes the active buffer in its own row;
// one outside them (or a centred move) keeps the active row.
TEST_F(DataSetNavigationTest, RecNoAmongTheBuffersShownKeepsTheRows)
{
    ShowFiveRows();
    struct TCase {
        int From;  // record shown in row 1 (records From - 1 .. From + 3 shown)
        int N;
        bool Centre;
        int Row;  // the target's row afterwards
    };
    const std::vector<TCase> cases = {
        {2, 4, false, 3}, {2, 5, false, 4}, {3, 2, false, 0}, {2, 7, false, 1}, {2, 4, true, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.From) + " -> " + std::to_string(c.N) + (c.Centre ? " centred" : ""));
        DataSet->Open();
        DataSet->MoveBy(c.From + 2);
        DataSet->MoveBy(-3);
        ASSERT_EQ(1, DataSet->ActiveRecord());
        ASSERT_EQ(c.From, CurrentID());
        DataSet->MoveToRecNo(c.N, c.Centre);
        EXPECT_EQ(c.N, CurrentID());
        EXPECT_EQ(c.Row, DataSet->ActiveRecord());
        // Every row still holds consecutive records.
        DataSet->MoveBy(-DataSet->ActiveRecord());
        EXPECT_EQ(c.N - c.Row, CurrentID());
        DataSet->Close();
    }
}

TEST_F(DataSetNavigationTest, BookmarkKeepsItsRecordAndBufferRow)
{
    ShowFiveRows();
    DataSet->Open();
    EXPECT_EQ(5, DataSet->BufferCount());
    DataSet->MoveBy(3);
    const TBookmark fourth = DataSet->Bookmark();
    const int row = DataSet->ActiveRecord();
    EXPECT_EQ(3, row);
    DataSet->Next();
    const TBookmark fifth = DataSet->Bookmark();
    DataSet->Last();
    EXPECT_EQ(4, DataSet->ActiveRecord());

    EXPECT_TRUE(DataSet->BookmarkValid(fourth));
    EXPECT_EQ(-1, DataSet->CompareBookmarks(fourth, fifth));
    EXPECT_EQ(1, DataSet->CompareBookmarks(fifth, fourth));
    EXPECT_EQ(0, DataSet->CompareBookmarks(fourth, fourth));
    EXPECT_EQ(-1, DataSet->CompareBookmarks(fourth, {}));
    EXPECT_FALSE(DataSet->BookmarkValid({}));

    DataSet->GotoBookmark(fourth);
    EXPECT_EQ(4, CurrentID());
    EXPECT_EQ(4, DataSet->RecNo());
    EXPECT_EQ(row, DataSet->ActiveRecord());

    // A bookmark of no record leaves the cursor where it is and the controls enabled.
    TBookmark stale = fourth;
    stale[0] = 99;
    EXPECT_FALSE(DataSet->BookmarkValid(stale));
    DataSet->GotoBookmark(stale);
    EXPECT_EQ(4, CurrentID());
    EXPECT_FALSE(DataSet->ControlsDisabled());
    DataSet->Next();
    EXPECT_EQ(5, CurrentID());

    // A bookmark cut short names a record by its first word but is none: nothing past its end
    // is read and the cursor stays.
    const TBookmark cut(fourth.begin(), fourth.begin() + 4);
    EXPECT_FALSE(DataSet->BookmarkValid(cut));
    DataSet->GotoBookmark(cut);
    EXPECT_EQ(5, CurrentID());
    EXPECT_FALSE(DataSet->ControlsDisabled());
    DataSet->Prior();
    EXPECT_EQ(4, CurrentID());
}

TEST_F(DataSetNavigationTest, RecordReadingAtTheEdgesOfTheCache)
{
    TObjectPtr<TProbeDataSet> dataSet(new TProbeDataSet(nullptr));
    dataSet->SetDatabase(Database.get());
    dataSet->SetTransaction(Transaction.get());
    dataSet->SelectSQL()->SetText("select * from T order by ID");
    dataSet->Open();
    ASSERT_EQ(1, dataSet->CachedRows());
    int number = -1;

    // The row at the index comes with the fetch and is the one read.
    dataSet->SetIndex(3);
    EXPECT_EQ(grOK, dataSet->Read(gmCurrent, number));
    EXPECT_EQ(3, number);
    EXPECT_EQ(3, dataSet->CurrentIndex());
    EXPECT_EQ(4, dataSet->CachedRows());

    // Past every row: the last one.
    dataSet->SetIndex(50);
    EXPECT_EQ(grOK, dataSet->Read(gmCurrent, number));
    EXPECT_EQ(RowCount - 1, number);

    // Beyond the cached rows next finds nothing.
    dataSet->SetIndex(RowCount + 3);
    EXPECT_EQ(grEOF, dataSet->Read(gmNext, number));
    dataSet->SetIndex(0);
    EXPECT_EQ(grBOF, dataSet->Read(gmPrior, number));
    EXPECT_EQ(-1, dataSet->CurrentIndex());
    dataSet->Close();

    // Nothing to read: BOF, not an unread OK.
    dataSet->SelectSQL()->SetText("select ID from EMPTY_T");
    dataSet->Open();
    dataSet->SetIndex(0);
    EXPECT_EQ(grBOF, dataSet->Read(gmCurrent, number));
}

// Row 3 fails on the server while it is fetched.
TEST_F(DataSetNavigationTest, FetchErrorsFollowOnGetRecordError)
{
    struct TCase {
        TDataAction Action;
        const char* Outcome;
    };
    for (const TCase& c : std::vector<TCase>{{daFail, "raised"}, {daAbort, "aborted"}, {daRetry, "ends"}}) {
        SCOPED_TRACE(c.Outcome);
        TObjectPtr<TpQORDataSet> dataSet(NewDataSet("select ID, 1 / (ID - 3) Q from T order by ID"));
        int calls = 0;
        const TDataAction action = c.Action;
        dataSet->OnGetRecordError = [&](TDataSet*, EDatabaseError&, TDataAction& Action) {
            ++calls;
            EXPECT_EQ(daFail, Action);
            Action = action;
        };
        dataSet->Open();
        dataSet->Next();
        std::string outcome = "ends";
        try {
            dataSet->Next();
        } catch (const EAbort&) {
            outcome = "aborted";
        } catch (const EDatabaseError&) {
            outcome = "raised";
        }
        EXPECT_EQ(c.Outcome, outcome);
        EXPECT_EQ(1, calls);
        // No record is answered twice: the cursor stays on the second row.
        EXPECT_EQ(2, dataSet->FieldByName("ID")->AsInteger());
        EXPECT_EQ(2, dataSet->RecordCount());
        EXPECT_EQ(c.Action == daRetry, dataSet->Eof());
    }
}

TEST_F(DataSetNavigationTest, UpdateStatusAndSuppressedEvents)
{
    EXPECT_EQ(usUnmodified, DataSet->UpdateStatus());
    int scrolls = 0;
    DataSet->AfterScroll = [&](TDataSet*) { ++scrolls; };
    DataSet->Open();
    EXPECT_EQ(usUnmodified, DataSet->UpdateStatus());
    scrolls = 0;
    DataSet->DisableScrollEvents();
    DataSet->Next();
    DataSet->EnableScrollEvents();
    DataSet->EnableScrollEvents();
    EXPECT_EQ(0, scrolls);
    DataSet->Next();
    EXPECT_EQ(1, scrolls);

    DataSet->DisableCalcFields();
    DataSet->EnableCalcFields();
    EXPECT_EQ(3, CurrentID());
    DataSet->RestorePosition(true);
    EXPECT_EQ(3, CurrentID());
    DataSet->Last();
    DataSet->Next();
    DataSet->RestorePosition(false);
    EXPECT_TRUE(DataSet->Eof());
    EXPECT_EQ(RowCount, CurrentID());
}

TEST_F(DataSetNavigationTest, ChangingTheShownStatusesShowsTheRecordsAtOnce)
{
    DataSet->Open();
    DataSet->Next();
    ASSERT_EQ(2, CurrentID());
    // Every fetched record is unmodified: none is shown now, and no field reads a value.
    DataSet->SetUpdateRecordTypes({cusModified});
    EXPECT_TRUE(DataSet->IsEmpty());
    EXPECT_TRUE(DataSet->FieldByName("ID")->IsNull());
    DataSet->SetUpdateRecordTypes({cusUnmodified, cusModified, cusInserted});
    EXPECT_FALSE(DataSet->IsEmpty());
    EXPECT_EQ(1, CurrentID());
    DataSet->Next();
    EXPECT_EQ(2, CurrentID());
}

TEST_F(DataSetNavigationTest, AddingARecordNeedsAnInsertStatement)
{
    TObjectPtr<TProbeDataSet> dataSet(new TProbeDataSet(nullptr));
    dataSet->SetName("DS");
    dataSet->SetDatabase(Database.get());
    dataSet->SetTransaction(Transaction.get());
    dataSet->SelectSQL()->SetText("select * from T order by ID");
    dataSet->Open();
    ExpectClientError(44, "Can't insert into dataset. (DS)", [&] { dataSet->AddRecord(); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The walk forward with nothing watching takes a short way; it must step exactly as the watched
// walk does and let a watcher that turns up during the walk hear every step from then on.

namespace {

// One step of a walk: what MoveBy(1) answered and where the dataset stood after it.
struct TWalkStep {
    int Moved;
    int RecNo;
    int Active;
    bool Bof;
    bool Eof;
    int ID;
    bool operator==(const TWalkStep&) const = default;
};

class TCountingLink : public TDataLink {
public:
    int Events = 0;

protected:
    void DataSetChanged() override { ++Events; }
    void DataSetScrolled(int /*Distance*/) override { ++Events; }
};

class DataSetWalkTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dswalk", ""); }

    // Walks from the first record to past the last, calling BetweenSteps after each step.
    std::vector<TWalkStep> Walk(const std::function<void()>& BetweenSteps = [] {})
    {
        std::vector<TWalkStep> steps;
        while (!DataSet->Eof()) {
            const int moved = DataSet->MoveBy(1);
            steps.push_back({moved, DataSet->RecNo(), DataSet->ActiveRecord(), DataSet->Bof(), DataSet->Eof(),
                             DataSet->Eof() ? 0 : CurrentID()});
            BetweenSteps();
        }
        return steps;
    }
    // Shows the dataset through a link of Buffers rows (none for 0).
    TCountingLink* Show(int Buffers)
    {
        if (Buffers == 0)
            return nullptr;
        auto* source = new TDataSource(DataSet.get());
        source->SetDataSet(DataSet.get());
        auto* link = new TCountingLink();
        Links.emplace_back(link);
        link->SetBufferCount(Buffers);
        link->SetDataSource(source);
        return link;
    }
    void TearDown() override
    {
        Links.clear();
        DataSetFixture::TearDown();
    }

    std::vector<TObjectPtr<TCountingLink>> Links;
};

TEST_F(DataSetWalkTest, AWalkNothingWatchesStepsAsAWatchedOne)
{
    // Buffers: the link's rows (none, a ring that wraps, more rows than records).
    for (const int buffers : {0, 1, 3, 20}) {
        SCOPED_TRACE(buffers);
        DataSet->Close();
        Links.clear();
        TCountingLink* link = Show(buffers);
        DataSet->Open();
        if (link)
            DataSet->DisableControls();
        const std::vector<TWalkStep> unwatched = Walk();
        if (link)
            DataSet->EnableControls();

        DataSet->First();
        int scrolls = 0;
        DataSet->AfterScroll = [&](TDataSet*) { ++scrolls; };
        const int linkEvents = link ? link->Events : 0;
        const std::vector<TWalkStep> watched = Walk();
        DataSet->AfterScroll = nullptr;

        EXPECT_EQ(watched, unwatched);
        ASSERT_EQ(static_cast<size_t>(RowCount), unwatched.size());
        EXPECT_EQ(TWalkStep({0, RowCount, unwatched.back().Active, false, true, 0}), unwatched.back());
        EXPECT_EQ(RowCount, scrolls);
        if (link) {
            EXPECT_EQ(RowCount, link->Events - linkEvents);
        }
    }
}

TEST_F(DataSetWalkTest, AWatcherThatTurnsUpDuringTheWalkHearsItsSteps)
{
    // Attach: the watcher that turns up, reading record Reading (OnFilterRecord) or after the
    // step to record Between. Heard: the record numbers it sees, one per step it hears.
    enum TWatcher { AfterScrollHandler, BeforeScrollHandler, DataLink };
    struct TCase {
        const char* Name;
        TWatcher Watcher;
        int Reading;
        int Between;
        std::vector<int> Heard;
    };
    const std::vector<TCase> cases = {
        {"AfterScroll set while record 4 is read", AfterScrollHandler, 4, 0, {4, 5, 6, 7, 8, 9, 10, 10}},
        {"BeforeScroll set while record 4 is read", BeforeScrollHandler, 4, 0, {4, 5, 6, 7, 8, 9, 10}},
        {"AfterScroll set while the last record is read", AfterScrollHandler, 10, 0, {10, 10}},
        {"AfterScroll set at record 4", AfterScrollHandler, 0, 4, {5, 6, 7, 8, 9, 10, 10}},
        {"data link attached at record 4", DataLink, 0, 4, {5, 6, 7, 8, 9, 10, 10}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DataSet->Close();
        DataSet->AfterScroll = nullptr;
        DataSet->BeforeScroll = nullptr;
        DataSet->OnFilterRecord = nullptr;
        Links.clear();
        std::vector<int> heard;
        TCountingLink* link = nullptr;
        const auto attach = [&] {
            if (c.Watcher == AfterScrollHandler)
                DataSet->AfterScroll = [&](TDataSet* Sender) { heard.push_back(Sender->RecNo()); };
            else if (c.Watcher == BeforeScrollHandler)
                DataSet->BeforeScroll = [&](TDataSet* Sender) { heard.push_back(Sender->RecNo()); };
            else
                link = Show(1);
        };
        DataSet->SetFiltered(c.Reading > 0);
        bool attached = false;
        if (c.Reading > 0)
            DataSet->OnFilterRecord = [&](TDataSet* Sender, bool& Accept) {
                Accept = true;
                if (!attached && Sender->FieldByName("ID")->AsInteger() == c.Reading) {
                    attached = true;
                    attach();
                }
            };
        DataSet->Open();
        const std::vector<TWalkStep> steps = Walk([&] {
            if (c.Between > 0 && !attached && DataSet->RecNo() == c.Between) {
                attached = true;
                attach();
                if (link)
                    link->Events = 0;
            }
        });
        ASSERT_TRUE(attached);
        ASSERT_EQ(static_cast<size_t>(RowCount), steps.size());
        EXPECT_EQ(RowCount, steps.back().RecNo);
        if (link) {
            EXPECT_EQ(static_cast<int>(c.Heard.size()), link->Events);
        } else {
            EXPECT_EQ(c.Heard, heard);
        }
    }
}

// A dataset of a derived class that hides the records of even record number itself.
class TOddRecordsDataSet : public TpQORDataSet {
public:
    using TpQORDataSet::TpQORDataSet;

protected:
    bool IsVisible(TRecordBuffer Buffer) const override
    {
        return RecordIndexOf(Buffer) % 2 == 0 && TpQORDataSet::IsVisible(Buffer);
    }
};

TEST_F(DataSetWalkTest, ADerivedClassDecidesWhichRecordsAWalkShows)
{
    TObjectPtr<TOddRecordsDataSet> dataSet(new TOddRecordsDataSet(nullptr));
    dataSet->SetDatabase(Database.get());
    dataSet->SetTransaction(Transaction.get());
    dataSet->SelectSQL()->SetText("select * from T order by ID");
    dataSet->Open();
    std::vector<int> ids;
    for (; !dataSet->Eof(); dataSet->Next())
        ids.push_back(dataSet->FieldByName("ID")->AsInteger());
    EXPECT_EQ(std::vector<int>({1, 3, 5, 7, 9}), ids);
}

}  // namespace

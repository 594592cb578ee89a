// Data sources and data links: what a link hears, buffer counts, held-back events and circles.
#include <gtest/gtest.h>

#include "DB.h"
#include "MemoryDataSet.h"
#include "TestHelpers.h"

namespace {

// Also records UpdateData, the request to hand over pending input, so a test can see that it comes
// before the record is stored.
class TRecordingLink : public TDataLink {
public:
    std::vector<std::string> Heard;

protected:
    void ActiveChanged() override { Heard.push_back(Active() ? "active" : "inactive"); }
    void RecordChanged(TField* Field) override { Heard.push_back(Field ? "record " + Field->FieldName() : "record"); }
    void DataSetScrolled(int Distance) override { Heard.push_back("scrolled " + std::to_string(Distance)); }
    void EditingChanged() override { Heard.push_back(Editing() ? "editing" : "not editing"); }
    void UpdateData() override { Heard.push_back("update data"); }
};

struct TLinkFixture {
    TObjectPtr<TMemoryDataSet> DataSet{new TMemoryDataSet(nullptr)};
    TObjectPtr<TDataSource> Source{new TDataSource(nullptr)};
    TRecordingLink Link;

    explicit TLinkFixture(int Rows)
    {
        DataSet->SetName("mem");
        DataSet->FieldDefs()->Add("ID", ftInteger);
        DataSet->Open();
        for (int id = 1; id <= Rows; ++id) DataSet->AddRow("ID", {id});
        // The rows outlive the close. Starting closed lets a test hear the opening itself, because
        // the link joins before it.
        DataSet->Close();
        Source->SetDataSet(DataSet.get());
        Link.SetDataSource(Source.get());
    }
    // Takes the link off while the source and the dataset still exist.
    ~TLinkFixture() { Link.SetDataSource(nullptr); }
};

TEST(DataLinks, HearTheDataSetInOrder)
{
    TLinkFixture f(12);
    struct Step {
        const char* Name;
        std::function<void(TDataSet&)> Action;
        std::vector<std::string> Heard;
    };
    // The steps build on each other, so their order is fixed. Next is heard as a scroll, while the
    // jump made by Last is heard as a change of the whole record. Post first asks the links for
    // their data, and only then leaves edit mode and reports the record.
    const std::vector<Step> steps = {
        {"open", [](TDataSet& ds) { ds.Open(); }, {"active"}},
        {"next", [](TDataSet& ds) { ds.Next(); }, {"scrolled 0"}},
        {"last", [](TDataSet& ds) { ds.Last(); }, {"record"}},
        {"edit", [](TDataSet& ds) { ds.Edit(); }, {"editing", "record"}},
        {"field", [](TDataSet& ds) { ds.FieldByName("ID")->SetAsInteger(99); }, {"record ID"}},
        {"post", [](TDataSet& ds) { ds.Post(); }, {"update data", "not editing", "record"}},
        {"close", [](TDataSet& ds) { ds.Close(); }, {"inactive"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        // Emptied before each step, so a step answers only for its own events.
        f.Link.Heard.clear();
        step.Action(*f.DataSet);
        EXPECT_EQ(step.Heard, f.Link.Heard);
    }
}

TEST(DataLinks, NestedDisableControlsHoldEventsBackUntilTheLastEnable)
{
    TLinkFixture f(5);
    f.DataSet->Open();
    f.Link.Heard.clear();
    f.DataSet->DisableControls();
    f.DataSet->DisableControls();
    f.DataSet->Next();
    f.DataSet->Last();
    // Calls are counted, so after two disables one enable still holds everything back.
    f.DataSet->EnableControls();
    EXPECT_TRUE(f.DataSet->ControlsDisabled());
    EXPECT_TRUE(f.Link.Heard.empty());
    f.DataSet->EnableControls();
    EXPECT_FALSE(f.DataSet->ControlsDisabled());
    // Two moves were made, but the links get a single record change that covers both.
    EXPECT_EQ(std::vector<std::string>({"record"}), f.Link.Heard);
    f.DataSet->EnableControls();  // one too many changes nothing
    EXPECT_FALSE(f.DataSet->ControlsDisabled());
}

TEST(DataLinks, BufferCountFollowsTheLargestLink)
{
    TLinkFixture f(20);
    f.Link.SetBufferCount(3);
    f.DataSet->Open();
    EXPECT_EQ(3, f.DataSet->BufferCount());
    // Declared after the fixture and so destroyed before it. It is also detached by hand below, to
    // watch the ring shrink.
    TRecordingLink wide;
    wide.SetBufferCount(7);
    wide.SetDataSource(f.Source.get());
    // A link that joins an open dataset enlarges the ring at once, from 3 to 7.
    EXPECT_EQ(7, f.DataSet->BufferCount());
    f.DataSet->MoveBy(6);
    EXPECT_EQ(7, f.DataSet->FieldByName("ID")->AsInteger());
    // Six steps from ID 1 lead to index 6, which the wide link shows as it is. The narrow link has
    // three rows, so its window follows to IDs 5 to 7 and the same record has index 2 there.
    EXPECT_EQ(6, wide.ActiveRecord());
    EXPECT_EQ(2, f.Link.ActiveRecord()) << "the narrow link shows the active record in its last row";
    wide.SetDataSource(nullptr);
    EXPECT_EQ(3, f.DataSet->BufferCount());
    EXPECT_EQ(7, f.DataSet->FieldByName("ID")->AsInteger()) << "shrinking keeps the active record";
    EXPECT_EQ(3, f.Link.RecordCount());
    f.Link.SetDataSource(nullptr);
    // Without any link one buffer remains, enough to hold the active record and keep moving.
    EXPECT_EQ(1, f.DataSet->BufferCount());
    EXPECT_EQ(7, f.DataSet->FieldByName("ID")->AsInteger());
    f.DataSet->Next();
    EXPECT_EQ(8, f.DataSet->FieldByName("ID")->AsInteger());
}

TEST(DataSources, StateChangeDataChangeAndAutoEdit)
{
    TLinkFixture f(2);
    std::vector<std::string> heard;
    f.Source->OnStateChange = [&](TObject*) { heard.push_back("state " + std::to_string(f.Source->State())); };
    f.Source->OnDataChange = [&](TObject*, TField* Field) { heard.push_back(Field ? "data " + Field->FieldName() : "data"); };
    f.DataSet->Open();
    f.Source->Edit();
    f.DataSet->FieldByName("ID")->SetAsInteger(5);
    f.Source->SetAutoEdit(false);
    f.DataSet->Cancel();
    // With AutoEdit off, the source's Edit does nothing. The dataset stays in browse and no
    // further event is added.
    f.Source->Edit();
    EXPECT_EQ(dsBrowse, f.DataSet->State());
    // State 1 is dsBrowse and 2 is dsEdit. Open gives the first entry, Edit the next two, the
    // assignment "data ID" and Cancel the last two.
    EXPECT_EQ(std::vector<std::string>({"state 1", "state 2", "data", "data ID", "state 1", "data"}), heard);
    f.Source->SetEnabled(false);
    // A disabled source reports inactive whatever its dataset does, and its links follow.
    EXPECT_EQ(dsInactive, f.Source->State());
    EXPECT_FALSE(f.Link.Active());
}

TEST(DataSources, CircularChainsAreRefused)
{
    TObjectPtr<TMemoryDataSet> master(new TMemoryDataSet(nullptr));
    TObjectPtr<TMemoryDataSet> detail(new TMemoryDataSet(nullptr));
    TObjectPtr<TDataSource> masterSource(new TDataSource(nullptr));
    TObjectPtr<TDataSource> detailSource(new TDataSource(nullptr));
    masterSource->SetName("masterSource");
    masterSource->SetDataSet(master.get());
    // Builds the chain from detailSource over detail and masterSource to master. Links are
    // followed in that direction only, which is why the reverse question below is false.
    detail->MasterSource = masterSource.get();
    detailSource->SetDataSet(detail.get());

    EXPECT_TRUE(master->IsLinkedTo(detailSource.get()));
    EXPECT_TRUE(masterSource->IsLinkedTo(detail.get()));
    EXPECT_FALSE(detailSource->IsLinkedTo(master.get()));
    // Pointing masterSource at detail would close a loop, because detail already takes its master
    // from masterSource. The refusal must leave the old dataset in place.
    EXPECT_EQ("masterSource: Circular datalinks are not allowed",
              MessageOf<EDatabaseError>([&] { masterSource->SetDataSet(detail.get()); }));
    EXPECT_EQ(master.get(), masterSource->DataSet());
    // masterSource is declared after detail and so is destroyed first. Clearing the pointer keeps
    // detail from naming a source that is gone.
    detail->MasterSource = nullptr;
}

}  // namespace

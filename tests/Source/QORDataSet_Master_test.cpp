// Master-detail links against the private test server: which parameters take the master's
// values, when the detail is opened again, the delayed refresh on the event loop with a chain of
// details, the reactions to the master's closing and the checks of the link.
#include "QORDataSet.h"

#include <string>
#include <vector>

#include "DataSource.h"
#include "Exceptions.h"
#include "QORDataSetFixture.h"

namespace {

// D has two rows per row of T (IDs 10t+1 and 10t+2), DD one row per row of D (ID 10 x D.ID).
std::string Schema()
{
    std::string schema = "CREATE TABLE D (ID INTEGER NOT NULL, T_ID INTEGER, NAME VARCHAR(20));\n"
                         "CREATE TABLE DD (ID INTEGER NOT NULL, D_ID INTEGER);\n";
    for (int t = 1; t <= 10; ++t) {
        for (int k = 1; k <= 2; ++k) {
            // For t = 3 the rows of D are 31 and 32 with T_ID 3, and DD gets 310 and 320, pointing
            // at 31 and 32. Tests can thus read the master's key from the leading digits of an ID.
            const std::string id = std::to_string(10 * t + k);
            schema += "INSERT INTO D VALUES (" + id + ", " + std::to_string(t) + ", 'D" + id + "');\n";
            schema += "INSERT INTO DD VALUES (" + id + "0, " + id + ");\n";
        }
    }
    return schema;
}

// The fixture's DataSet is the master, and Source publishes it. Details and further sources are
// owned by the vectors below, so the pointers returned by NewDetail and SourceOf stay valid until
// TearDown, even when a vector grows.
class MasterDetailTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsmaster", Schema()); }

    void SetUp() override
    {
        DataSetFixture::SetUp();
        Source.reset(new TDataSource(nullptr));
        Source->SetDataSet(DataSet.get());
    }

    void TearDown() override
    {
        // The details go first, while the sources they are attached to still exist, and the
        // fixture's dataset, the master, goes last.
        Details.clear();
        Sources.clear();
        Source.reset();
        DataSetFixture::TearDown();
    }

    // A detail of Master's data source (the fixture's dataset by default) that counts its opens.
    TpQORDataSet* NewDetail(const std::string& SQL, TDataSource* Master = nullptr)
    {
        Details.emplace_back(NewDataSet(SQL));
        TpQORDataSet* detail = Details.back().get();
        detail->SetName("Detail" + std::to_string(Details.size()));
        detail->SetDataSource(Master ? Master : Source.get());
        Opens.push_back(0);
        // The handler keeps the index, not a reference to the counter: the next detail makes Opens
        // grow, which may move its elements.
        const size_t index = Opens.size() - 1;
        detail->AfterOpen = TDataSetNotifyEvent([this, index](TDataSet*) { ++Opens[index]; });
        return detail;
    }

    TDataSource* SourceOf(TDataSet* Master)
    {
        Sources.emplace_back(new TDataSource(nullptr));
        Sources.back()->SetDataSet(Master);
        return Sources.back().get();
    }

    static int IntOf(TDataSet* From, const char* Field) { return From->FieldByName(Field)->AsInteger(); }

    // The IDs of From's records, from the first; From stays on its last record.
    static std::vector<int> Ids(TDataSet* From)
    {
        std::vector<int> ids;
        for (From->First(); !From->Eof(); From->Next())
            ids.push_back(IntOf(From, "ID"));
        return ids;
    }

    TObjectPtr<TDataSource> Source;
    std::vector<TObjectPtr<TDataSource>> Sources;
    std::vector<TObjectPtr<TpQORDataSet>> Details;
    // One counter per detail, in the order of creation. A test may zero them or assign a new list,
    // but the list must keep a place for each detail already created, because the handlers index
    // into it.
    std::vector<int> Opens;
};

TEST_F(MasterDetailTest, MasterParameterAndSameNamedParameterBothTakeTheMastersValue)
{
    for (const char* sql : {"select * from D where T_ID = :MAS_ID order by ID", "select * from D where T_ID = :ID order by ID"}) {
        SCOPED_TRACE(sql);
        // The detail of the first round stays attached until TearDown. Closing the master closes
        // it too, so the second round starts with both closed.
        DataSet->Close();
        TpQORDataSet* detail = NewDetail(sql);
        DataSet->Open();
        detail->Open();
        EXPECT_EQ((std::vector<int>{11, 12}), Ids(detail));
        DataSet->Next();
        EXPECT_EQ((std::vector<int>{21, 22}), Ids(detail));
        // The master stood on 2, so five more rows lead to 7 and the detail shows 71 and 72.
        DataSet->MoveBy(5);
        EXPECT_EQ((std::vector<int>{71, 72}), Ids(detail));
    }
}

TEST_F(MasterDetailTest, ParameterNamedMasPrefixAloneMatchesMasterFieldOfThatName)
{
    DataSet->SelectSQL()->SetText("select ID as \"MAS_\", NAME from T order by 1");
    // Taking MAS_ as a prefix here would leave an empty field name, so the parameter has to be
    // matched by its full name with the column "MAS_".
    TpQORDataSet* detail = NewDetail("select * from D where T_ID = :MAS_ order by ID");
    DataSet->Open();
    detail->Open();
    EXPECT_EQ(1, IntOf(detail, "T_ID"));
    DataSet->Last();
    EXPECT_EQ(10, IntOf(detail, "T_ID"));
}

TEST_F(MasterDetailTest, MovingToARecordWithTheSameKeyDoesNotReopen)
{
    // The master holds each key twice.
    DataSet->SelectSQL()->SetText("select T_ID as ID, ID as D_ID from D order by 2");
    // The master's keys run 1, 1, 2, 2 and so on. The division is between integers, so D_ID 11 and
    // 12 both belong to key 1.
    TpQORDataSet* detail = NewDetail("select * from DD where D_ID / 10 = :ID order by ID");
    DataSet->Open();
    detail->Open();
    // The first opening has been counted too; from here on the counter shows reopenings.
    Opens[0] = 0;
    DataSet->Next();  // key 1 again
    EXPECT_EQ(0, Opens[0]);
    DataSet->Next();  // key 2
    EXPECT_EQ(1, Opens[0]);
    EXPECT_EQ(21, IntOf(detail, "D_ID"));
}

TEST_F(MasterDetailTest, ReopenKeepsFieldObjectsAndStandsOnTheFirstRecord)
{
    TpQORDataSet* detail = NewDetail("select * from D where T_ID = :MAS_ID order by ID");
    DataSet->Open();
    detail->Open();
    TField* idField = detail->FieldByName("ID");
    TField* nameField = detail->FieldByName("NAME");
    // The detail leaves its first record, so that RecNo 1 after the master's move shows a real
    // return to the start.
    detail->Next();
    EXPECT_EQ(12, idField->AsInteger());
    DataSet->Next();
    // The same objects must survive the reopening, because callers keep field pointers such as
    // idField, which is read again below without a new lookup.
    EXPECT_EQ(idField, detail->FieldByName("ID"));
    EXPECT_EQ(nameField, detail->FieldByName("NAME"));
    EXPECT_EQ(1, detail->RecNo());
    EXPECT_EQ(21, idField->AsInteger());
}

TEST_F(MasterDetailTest, ClosedDetailFollowsTheMasterOnlyWithForceOpen)
{
    struct TCase {
        TDetailConditions Conditions;
        bool OpenAfterMove;
    };
    for (const TCase& c : {TCase{{}, false}, TCase{{dcForceOpen}, true}}) {
        SCOPED_TRACE(c.OpenAfterMove);
        DataSet->Close();
        TpQORDataSet* detail = NewDetail("select * from D where T_ID = :MAS_ID order by ID");
        detail->SetDetailConditions(c.Conditions);
        DataSet->Open();
        // With dcForceOpen the opening of the master may already have opened the detail, so it is
        // closed explicitly and both cases start from a closed one.
        detail->Close();
        DataSet->Next();
        ASSERT_EQ(c.OpenAfterMove, detail->Active());
        if (c.OpenAfterMove) {
            EXPECT_EQ(2, IntOf(detail, "T_ID"));
        }
    }
}

TEST_F(MasterDetailTest, ClosingTheMasterClosesTheDetailUnlessIgnored)
{
    struct TCase {
        TDetailConditions Conditions;
        bool OpenAfterClose;
    };
    for (const TCase& c : {TCase{{}, false}, TCase{{dcIgnoreMasterClose}, true}}) {
        SCOPED_TRACE(c.OpenAfterClose);
        TpQORDataSet* detail = NewDetail("select * from D where T_ID = :MAS_ID order by ID");
        detail->SetDetailConditions(c.Conditions);
        DataSet->Open();
        detail->Open();
        DataSet->Close();
        EXPECT_EQ(c.OpenAfterClose, detail->Active());
        // With dcIgnoreMasterClose the detail is still open here, and it remains linked to the
        // master used by the next round.
        detail->Close();
    }
}

TEST_F(MasterDetailTest, MemoMasterFieldIsUnsupported)
{
    DataSet->SelectSQL()->SetText("select ID, cast(NAME as blob sub_type text) as MEMO from T order by ID");
    TpQORDataSet* detail = NewDetail("select * from D where NAME = :MAS_MEMO");
    DataSet->Open();
    ExpectClientError(1, "", [&] { detail->Open(); });
    // Each helper runs the opening itself, so this is a second attempt: the first failure has left
    // the detail closed, and it fails in the same way again.
    EXPECT_NE(std::string::npos, MessageOf<Exception>([&] { detail->Open(); }).find("Unsupported feature."));
    EXPECT_FALSE(detail->Active());
}

// A binary blob of the master is carried over by stream; a move to another value must re-open
// the detail (it used to stay on the first master record's rows).
TEST_F(MasterDetailTest, BlobMasterFieldChangesReopenTheDetail)
{
    DataSet->SelectSQL()->SetText(
        "select ID, cast(cast(ID as varchar(10)) as blob sub_type 0) as B from T order by ID");
    TpQORDataSet* detail =
        NewDetail("select * from D where cast(cast(T_ID as varchar(10)) as blob sub_type 0) = :MAS_B order by ID");
    DataSet->Open();
    detail->Open();
    EXPECT_EQ(1, IntOf(detail, "T_ID"));
    // The blob changes from the text 1 to the text 2. Both have the same length, so the change can
    // be seen only from the content.
    DataSet->Next();
    EXPECT_EQ(2, IntOf(detail, "T_ID"));
}

TEST_F(MasterDetailTest, CircularDataSourceIsRefused)
{
    TpQORDataSet* detail = NewDetail("select * from D where T_ID = :MAS_ID order by ID");
    TDataSource* detailSource = SourceOf(detail);
    const std::string text = "Circular references not permitted.(DS)";
    // This circle passes through the detail: DataSet would follow the detail, which follows
    // Source, which shows DataSet. The next call tries the direct circle, a dataset following its
    // own source.
    ExpectClientError(50, text, [&] { DataSet->SetDataSource(detailSource); });
    ExpectClientError(50, text, [&] { DataSet->SetDataSource(Source.get()); });
    // A refused link changes nothing: the master still has no data source and the detail keeps the
    // one it had.
    EXPECT_EQ(nullptr, DataSet->DataSource());
    EXPECT_EQ(Source.get(), detail->DataSource());
}

TEST_F(MasterDetailTest, WaitingDetailsReopenOnceAfterTheMasterStoodStill)
{
    // Time passes only through Tick, so the wait can be checked to the millisecond without
    // sleeping.
    TManualLoopClock clock;
    TpQORDataSet* detail = NewDetail("select * from D where T_ID = :MAS_ID order by ID");
    TpQORDataSet* grandDetail = NewDetail("select * from DD where D_ID = :MAS_ID order by ID", SourceOf(detail));
    for (TpQORDataSet* waiting : {detail, grandDetail}) {
        waiting->SetDetailConditions({dcWaitEndMasterScroll});
        EXPECT_TRUE(waiting->DetailConditions().Contains(dcWaitEndMasterScroll));
    }
    DataSet->Open();
    detail->Open();
    grandDetail->Open();
    // Lets waits begun by the openings run out before the counters are set to zero.
    clock.Tick(1000);
    Opens = {0, 0};

    // Ten moves, 30 ms apart: each one restarts the wait.
    for (int move = 0; move < 10; ++move) {
        // Nine moves forward take the master from 1 to 10, its last row. The tenth goes back to 9,
        // as another Next would find no record to move to.
        if (move == 9)
            DataSet->Prior();
        else
            DataSet->Next();
        clock.Tick(30);
    }
    EXPECT_EQ(9, IntOf(DataSet.get(), "ID"));
    EXPECT_EQ((std::vector<int>{0, 0}), Opens);
    // 30 ms have passed since the last move, so 269 more make 299, and the next tick completes the
    // 300 ms of the wait.
    clock.Tick(269);  // 299 ms after the last move
    EXPECT_EQ((std::vector<int>{0, 0}), Opens);
    clock.Tick(1);
    // One opening each, although the link is a chain: the second detail must not open first for
    // the old row of its master and then again for row 91.
    EXPECT_EQ((std::vector<int>{1, 1}), Opens);
    EXPECT_EQ(91, IntOf(detail, "ID"));
    EXPECT_EQ(91, IntOf(grandDetail, "D_ID"));
    clock.Tick(1000);
    EXPECT_EQ((std::vector<int>{1, 1}), Opens);

    // A waiting refresh is carried out at once when asked, the masters' first.
    DataSet->Prior();
    // The call goes to the end of the chain. Its parameter comes from the first detail, so that
    // one has to be refreshed first: master 8 gives 81, and only then can D_ID 81 be read.
    grandDetail->FinishMasterScroll();
    EXPECT_EQ((std::vector<int>{2, 2}), Opens);
    EXPECT_EQ(81, IntOf(grandDetail, "D_ID"));
    clock.Tick(1000);
    // The refresh done by hand has used up the pending waits, so no second opening follows.
    EXPECT_EQ((std::vector<int>{2, 2}), Opens);

    detail->SetDetailConditions({});
    EXPECT_FALSE(detail->DetailTimerActive());
    DataSet->Prior();
    // Without the condition the detail follows within the move itself; no tick is needed to reach
    // 71.
    EXPECT_EQ(71, IntOf(detail, "ID"));
}

TEST_F(MasterDetailTest, PostOfADetailRefreshesTheMasterWithForceMasterRefresh)
{
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        DataSet->Close();
        // The option is added so that the check after Post can show that refreshing the master
        // leaves its options as they were.
        DataSet->SetOptions(DataSet->Options() + TpQORDsOptions{poVisibleRecno});
        TpQORDataSet* detail = NewDetail("select * from D where T_ID = :MAS_ID order by ID");
        detail->UpdateSQL()->SetText("update D set NAME = :NAME where ID = :OLD_ID");
        detail->SetDetailConditions(force ? TDetailConditions{dcForceMasterRefresh} : TDetailConditions{});
        int refreshes = 0;
        DataSet->AfterRefresh = TDataSetNotifyEvent([&refreshes](TDataSet*) { ++refreshes; });
        DataSet->Open();
        detail->Open();
        detail->Edit();
        detail->FieldByName("NAME")->SetAsString(force ? "forced" : "plain");
        detail->Post();
        EXPECT_EQ(force ? 1 : 0, refreshes);
        EXPECT_TRUE(DataSet->Options().Contains(poVisibleRecno));
        // The handler refers to the local counter of this round, so it is removed before the
        // counter goes out of scope.
        DataSet->AfterRefresh = nullptr;
        detail->Close();
    }
}

}  // namespace

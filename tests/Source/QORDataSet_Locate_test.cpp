// Searching the buffered dataset's records cache against the private test server (the data comes
// from the server, the searches are local): Locate with its options and key conversions, the
// sorted search with its first match, nearest place and direction over hidden records, fetched
// rows only, and Lookup leaving the cursor where it was.
#include "QORDataSet.h"

#include <string>
#include <vector>

#include "DataSource.h"
#include "Exceptions.h"
#include "QORDataSetFixture.h"

namespace {

constexpr const char* Schema = R"(
CREATE TABLE L (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), NUM INTEGER);
INSERT INTO L VALUES (1, 'ABC', 10);
INSERT INTO L VALUES (2, 'abd', 12);
INSERT INTO L VALUES (3, NULL, 12);
INSERT INTO L VALUES (4, 'B', 20);
INSERT INTO L VALUES (5, 'ABC', 30);
INSERT INTO L VALUES (6, 'b', 40);
)";

class DataSetLocateTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dslocate", Schema); }

    void SetUp() override
    {
        DataSetFixture::SetUp();
        DataSet.reset(NewDataSet("select ID, NAME, NUM from L order by ID"));
        DataSet->DeleteSQL()->SetText("delete from L where ID = :OLD_ID");
    }

    // The ID found, or 0 when the search fails; the cursor must not move on a failure.
    int Found(const std::string& Fields, const Variant& Keys, TLocateOptions Options = {})
    {
        const int before = CurrentID();
        if (DataSet->Locate(Fields, Keys, Options))
            return CurrentID();
        EXPECT_EQ(before, CurrentID());
        return 0;
    }
    int FoundInCache(const std::string& Fields, std::vector<Variant> Keys, TCacheLocateOptions Options,
                     TCacheLocateDirection Direction = cldFromFirst, bool FromBegin = true)
    {
        return DataSet->LocateInCache(Fields, Keys, Options, FromBegin, Direction, false) ? CurrentID() : 0;
    }
};

TEST_F(DataSetLocateTest, KeysOptionsAndConversions)
{
    DataSet->Open();
    const struct {
        const char* Fields;
        Variant Keys;
        TLocateOptions Options;
        int ID;
    } cases[] = {
        {"ID", Variant(4), {}, 4},
        {"NAME", Null(), {}, 3},
        {"NAME", Variant("AB"), {loPartialKey}, 1},
        {"NAME", Variant("abc"), {loCaseInsensitive}, 1},
        {"NAME", Variant("ABD"), {loCaseInsensitive, loPartialKey}, 2},
        {"NAME", Variant(""), {loPartialKey}, 1},
        {"NAME", Variant("abc"), {}, 0},
        {"NUM", Variant("12"), {}, 2},
        {"NUM", Variant("x"), {}, 0},
        {"NUM", Variant(12.0), {}, 2},
        {"NAME;NUM", VarArrayOf({Variant("ABC"), Variant(30)}), {}, 5},
        {"NUM;NAME", VarArrayOf({Variant(12), Null()}), {}, 3},
        {"ID", Variant(99), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Fields) + " " + VarToStr(c.Keys.IsArray() ? VarArrayGet(c.Keys, {0}) : c.Keys));
        DataSet->Last();
        EXPECT_EQ(c.ID, Found(c.Fields, c.Keys, c.Options));
    }
    EXPECT_THROW(DataSet->Locate("NOPE", Variant(1), {}), EDatabaseError);
}

TEST_F(DataSetLocateTest, AnEmptyDatasetFindsNothing)
{
    DataSet.reset(NewDataSet("select ID, NAME from L where ID < 0"));
    DataSet->Open();
    EXPECT_FALSE(DataSet->Locate("ID", Variant(1), {}));
    EXPECT_TRUE(DataSet->Lookup("ID", Variant(1), "NAME").IsNull());
}

TEST_F(DataSetLocateTest, SortedSearchAnswersTheFirstMatchOrTheNearestPlace)
{
    DataSet->Open();
    DataSet->DoSort({"NAME", "NUM"}, {true, true});
    // NULL, ABC(1, 10), ABC(5, 30), B, abd, b
    EXPECT_EQ(1, FoundInCache("NAME", {Variant("ABC")}, {lcoSortedSearch}));
    EXPECT_EQ(5, FoundInCache("NUM;NAME", {Variant(30), Variant("ABC")}, {lcoSortedSearch}));
    EXPECT_EQ(3, FoundInCache("NAME", {Null()}, {lcoSortedSearch}));
    // Not found: the cursor stands where the key would.
    DataSet->First();
    EXPECT_EQ(0, FoundInCache("NAME", {Variant("AC")}, {lcoSortedSearch, lcoNearest}));
    EXPECT_EQ(4, CurrentID());
    EXPECT_EQ(0, FoundInCache("NAME", {Variant("c")}, {lcoSortedSearch, lcoNearest}));
    EXPECT_TRUE(DataSet->Eof());
    // Case-insensitively the order does not help: the linear search finds it.
    EXPECT_EQ(2, FoundInCache("NAME", {Variant("ABD")}, {lcoSortedSearch, lcoCaseInsensitive}));
    // Onwards from the current record.
    DataSet->First();
    EXPECT_EQ(1, FoundInCache("NAME", {Variant("ABC")}, {lcoSortedSearch}, cldNext, false));
    EXPECT_EQ(5, FoundInCache("NAME", {Variant("ABC")}, {lcoSortedSearch}, cldNext, false));
    EXPECT_EQ(0, FoundInCache("NAME", {Variant("ABC")}, {lcoSortedSearch}, cldNext, false));
    EXPECT_EQ(1, FoundInCache("NAME", {Variant("ABC")}, {lcoSortedSearch}, cldPrior, false));
}

// Before, a key that did not convert still gave a direction, and the nearest place moved the cursor.
TEST_F(DataSetLocateTest, AKeyThatDoesNotConvertFindsNothingAndMovesNothing)
{
    DataSet->Open();
    DataSet->DoSort({"NUM"}, {true});
    ASSERT_TRUE(DataSet->Locate("ID", Variant(4), {}));
    EXPECT_EQ(0, FoundInCache("NUM", {Variant("x")}, {lcoSortedSearch, lcoNearest}));
    EXPECT_EQ(4, CurrentID());
    EXPECT_EQ(4, DataSet->RecNo());
    EXPECT_EQ(4, FoundInCache("NUM", {Variant("20")}, {lcoSortedSearch}));
}

// Before, a sorted hit searched onwards or backwards stood even on a record the dataset hides.
TEST_F(DataSetLocateTest, ASortedSearchOnwardsSkipsHiddenRecords)
{
    DataSet->SetCachedUpdates(true);
    DataSet->Open();
    DataSet->DoSort({"NAME"}, {true});
    ASSERT_TRUE(DataSet->Locate("ID", Variant(4), {}));
    DataSet->Delete();  // "B", hidden now
    ASSERT_TRUE(DataSet->Locate("ID", Variant(1), {}));
    DataSet->Delete();  // the first "ABC"
    DataSet->First();
    ASSERT_EQ(3, CurrentID());
    EXPECT_EQ(0, FoundInCache("NAME", {Variant("B")}, {lcoSortedSearch}, cldNext, false));
    EXPECT_EQ(3, CurrentID());
    EXPECT_EQ(5, FoundInCache("NAME", {Variant("ABC")}, {lcoSortedSearch}, cldNext, false));
    DataSet->Last();
    EXPECT_EQ(0, FoundInCache("NAME", {Variant("B")}, {lcoSortedSearch}, cldPrior, false));
    EXPECT_EQ(6, CurrentID());
    EXPECT_EQ(5, FoundInCache("NAME", {Variant("ABC")}, {lcoSortedSearch}));
    EXPECT_EQ(0, FoundInCache("NAME", {Variant("B")}, {lcoSortedSearch}));
}

TEST_F(DataSetLocateTest, FetchedOnlySearchesFetchNothing)
{
    DataSet->Open();
    const int cached = DataSet->CachedRows();
    ASSERT_LT(cached, 6);
    EXPECT_EQ(0, FoundInCache("ID", {Variant(6)}, {lcoFetchedOnly}));
    EXPECT_EQ(cached, DataSet->CachedRows());
    EXPECT_EQ(6, FoundInCache("ID", {Variant(6)}, {}));
}

TEST_F(DataSetLocateTest, LookupLeavesTheCursorAndFiresNoScrollEvents)
{
    DataSet->Open();
    ASSERT_TRUE(DataSet->Locate("ID", Variant(2), {}));
    auto* source = new TDataSource(DataSet.get());
    source->SetDataSet(DataSet.get());
    int changes = 0;
    source->OnDataChange = [&](TObject*, TField*) { ++changes; };
    int scrolls = 0;
    DataSet->AfterScroll = [&](TDataSet*) { ++scrolls; };
    // At most one change reaches the controls per lookup (the cursor's move there and back would
    // bring two or more).
    const auto lookup = [&](const char* Keys, const Variant& Values, const char* Results) {
        const int before = changes;
        const Variant result = DataSet->Lookup(Keys, Values, Results);
        EXPECT_LE(changes - before, 1) << Keys << " -> " << Results;
        return result;
    };
    EXPECT_EQ("B", VarToStr(lookup("NUM", Variant(20), "NAME")));
    const Variant both = lookup("ID", Variant(5), "NAME;NUM");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(30, VarArrayGet(both, {1}).AsInteger());
    EXPECT_TRUE(lookup("ID", Variant(99), "NAME").IsNull());
    EXPECT_TRUE(lookup("ID", Variant(5), " ").IsNull());
    EXPECT_EQ(2, CurrentID());
    EXPECT_EQ(0, scrolls);
    DataSet->AfterScroll = nullptr;
}

}  // namespace

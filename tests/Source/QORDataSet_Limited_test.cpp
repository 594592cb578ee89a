// The limited-buffer cache model against the private test server: the option class, who may
// choose the model, the window while scrolling both ways, Last, bookmarks of rows that left the
// window, the derived statements, and what the model refuses at open.
#include "QORDataSet.h"

#include <set>
#include <string>
#include <vector>

#include "DataSource.h"
#include "Exceptions.h"
#include "QORDataSetFixture.h"

namespace {

// L: 250 rows; ID the primary key, A = ID div 10 (ten rows share each value), B = ID mod 7,
// X nullable. K: keys 1, 2 .. 150 and 16777217, which differs from 1 only in its last byte.
std::string LimitedSchema()
{
    std::string schema =
        "CREATE TABLE L (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER NOT NULL, B INTEGER NOT NULL, "
        "N VARCHAR(20) NOT NULL, X INTEGER);\n"
        "CREATE TABLE K (ID INTEGER NOT NULL PRIMARY KEY);\n"
        "CREATE TABLE BL (ID INTEGER NOT NULL, M BLOB SUB_TYPE 1 NOT NULL);\n"
        "CREATE TABLE TY (I INTEGER NOT NULL PRIMARY KEY, BI BIGINT NOT NULL, NU NUMERIC(18,4) NOT NULL, "
        "S VARCHAR(30) NOT NULL, D DATE NOT NULL, TS TIMESTAMP NOT NULL, TM TIME NOT NULL, "
        "SM SMALLINT NOT NULL, DB DOUBLE PRECISION NOT NULL);\n";
    // One pass fills L, TY and the small keys of K. For i = 12, L gets (12, 1, 5, 'N12', NULL): 12
    // / 10 is 1, 12 % 7 is 5, and X is NULL because 12 divides by three. The tests compute their
    // expected IDs from these formulas, so changing one here changes the results there.
    for (int i = 1; i <= 250; ++i) {
        const std::string id = std::to_string(i);
        schema += "INSERT INTO L VALUES (" + id + ", " + std::to_string(i / 10) + ", " + std::to_string(i % 7) +
                  ", 'N" + id + "', " + (i % 3 == 0 ? std::string("NULL") : id) + ");\n";
        // Each column of TY rises strictly with I, so ordering by any of them gives the order of
        // I, and one value names one row. For i = 7 the row holds 5000000021, 7.1234, 'key 007',
        // 2020-01-08, 10:00:07.007, 00:07:00, -118 and 7.5. The zero padding is what keeps the
        // strings in numeric order, and BI starts beyond the range of 32 bits.
        schema += "INSERT INTO TY VALUES (" + id + ", " + std::to_string(5000000000LL + i * 3) + ", " +
                  std::to_string(i) + ".1234, 'key " + std::string(3 - id.size(), '0') + id + "', DATE '2020-01-01' + " +
                  id + ", DATEADD(MILLISECOND, " + id + " * 1001, TIMESTAMP '2020-01-01 10:00:00'), TIME '00:00:00' + " + id +
                  " * 60, " + std::to_string(i - 125) + ", " + id + ".5);\n";
        if (i <= 150)
            schema += "INSERT INTO K VALUES (" + id + ");\n";
    }
    // It is the greatest key, so it comes last in the order of ID, far from key 1 with 149 rows
    // between them.
    schema += "INSERT INTO K VALUES (16777217);\n";
    // BL has no primary key and its M is a blob, which gives the open checks a table without
    // natural key fields.
    schema += "INSERT INTO BL VALUES (1, 'x');\n";
    // No value of W is stored in upper case throughout, so an upper-case search can match only
    // when the case is ignored.
    schema += "CREATE TABLE W (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(20) NOT NULL);\n"
              "INSERT INTO W VALUES (1, 'xyz');\nINSERT INTO W VALUES (2, 'abc');\nINSERT INTO W VALUES (3, 'Abd');\n";
    return schema;
}

// The server is created once for the suite and its data is shared, so tests that change rows end
// with a rollback. Each test replaces the fixture's DataSet, usually through UseLimited, and reads
// the state of the model through the helpers below.
class DataSetLimitedTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dslimited", LimitedSchema()); }

    // DataSet over SQL in the limited model with a window of 100 rows.
    void UseLimited(const std::string& SQL)
    {
        // The new dataset is left closed, because the model and the window size cannot be changed
        // once it is open. Tests set key fields, options or a data source between this call and
        // Open.
        DataSet.reset(NewDataSet(SQL));
        DataSet->SetAutoCommit(true);
        DataSet->CacheModelOptions()->SetCacheModelKind(cmkLimitedBufferSize);
        DataSet->CacheModelOptions()->SetBufferChunks(100);
    }
    int WindowRows() const
    {
        // First and Last are both inclusive, so positions 150 to 249 make 100 rows. A negative
        // First means an empty window and has to be tested apart, since First and Last both at -1
        // would otherwise count as one row.
        const auto& window = DataSet->LimitedWindow();
        return window.First < 0 ? 0 : window.Last - window.First + 1;
    }
    std::string CurrentName() const
    {
        // The name tells which of the derived statements feeds the window at the moment. Without a
        // current query the result is an empty string, so a comparison fails with a message
        // instead of a null access.
        TQORQuery* current = DataSet->LimitedCurrentQuery();
        return current ? current->Name() : std::string();
    }
    // The IDs met walking from the current record in one direction to the end.
    std::vector<int> Walk(bool Forward)
    {
        // The current record is taken before the move, so it belongs to the result, and the cursor
        // ends on the last or first record with Eof or Bof set. A walk begun with that flag
        // already set returns an empty list.
        std::vector<int> ids;
        while (Forward ? !DataSet->Eof() : !DataSet->Bof()) {
            ids.push_back(CurrentID());
            // Checked at each step, because a window that grew for a while and shrank again would
            // pass a check made at the end.
            EXPECT_LE(WindowRows(), 100);
            if (Forward)
                DataSet->Next();
            else
                DataSet->Prior();
        }
        return ids;
    }
};

TEST_F(DataSetLimitedTest, OptionValuesFollowTheModel)
{
    DataSet.reset(NewDataSet("select * from L order by ID"));
    TCacheModelOptions* options = DataSet->CacheModelOptions();
    // In the standard model zero stands for the default of 32, while another value such as 50 is
    // kept as given.
    options->SetBufferChunks(0);
    EXPECT_EQ(32, options->BufferChunks());
    options->SetBufferChunks(50);
    EXPECT_EQ(50, options->BufferChunks());
    DataSet->SetAutoCommit(true);
    // Switching the model lifts the 50 set before to 100, and the later attempt to set 50 is held
    // at 100 too: the limited model has a lower bound for the window.
    options->SetCacheModelKind(cmkLimitedBufferSize);
    EXPECT_EQ(100, options->BufferChunks());
    options->SetBufferChunks(50);
    EXPECT_EQ(100, options->BufferChunks());
    options->SetPlanForDescSQLs("PLAN (L ORDER RDB$PRIMARY1)");

    TCacheModelOptions copy(nullptr);
    // Assign carries the model, the buffer size and the plan over to an object built without an
    // owner. A source of another class is refused with EConvertError.
    copy.Assign(options);
    EXPECT_EQ(cmkLimitedBufferSize, copy.CacheModelKind());
    EXPECT_EQ(100, copy.BufferChunks());
    EXPECT_EQ("PLAN (L ORDER RDB$PRIMARY1)", copy.PlanForDescSQLs());
    TStringList other;
    EXPECT_THROW(copy.Assign(&other), EConvertError);

    DataSet->Open();
    // 200 lies above the lower bound, so it is the open dataset that makes this throw, not the
    // value.
    EXPECT_THROW(options->SetBufferChunks(200), EDatabaseError);
    EXPECT_THROW(options->SetCacheModelKind(cmkStandard), EDatabaseError);
}

TEST_F(DataSetLimitedTest, DatasetsThatCannotUseTheModelAreRefused)
{
    const std::string text = "DS. Can't use limited cache. \r\nCachedUpdates must be False,";
    DataSet->SetAutoCommit(true);
    DataSet->SetCachedUpdates(true);
    ExpectClientError(75, "", [&] { DataSet->CacheModelOptions()->SetCacheModelKind(cmkLimitedBufferSize); });
    // Position zero means that the message starts with this text; what follows it is left open.
    EXPECT_EQ(0u, MessageOf<EQORError>([&] {
                      DataSet->CacheModelOptions()->SetCacheModelKind(cmkLimitedBufferSize);
                  }).find(text));
    EXPECT_EQ(cmkStandard, DataSet->CacheModelOptions()->CacheModelKind());

    // The derived statements bind their boundary values to parameters named NEW_ plus the field,
    // as in ?NEW_A, so a select that brings a parameter with that prefix is refused, in lower case
    // as well.
    DataSet.reset(NewDataSet("select * from L where ID > :new_id order by ID"));
    DataSet->SetAutoCommit(true);
    ExpectClientError(75, "", [&] { DataSet->CacheModelOptions()->SetCacheModelKind(cmkLimitedBufferSize); });

    // Under the limited model cached updates cannot be switched on either.
    UseLimited("select * from L order by ID");
    ExpectClientError(75, "", [&] { DataSet->SetCachedUpdates(true); });
    EXPECT_FALSE(DataSet->CachedUpdates());
}

TEST_F(DataSetLimitedTest, ScrollingForwardKeepsOneWindowAndBackwardContinuesBeforeIt)
{
    UseLimited("select * from L order by ID");
    DataSet->Open();
    const std::vector<int> forward = Walk(true);
    ASSERT_EQ(250u, forward.size());
    for (int i = 0; i < 250; ++i)
        EXPECT_EQ(i + 1, forward[static_cast<size_t>(i)]);
    // After 250 rows the window holds 151 to 250. The record count of the cache is compared too,
    // since a window with the right bounds could still leave the dropped rows in memory.
    EXPECT_EQ(100, WindowRows());
    EXPECT_EQ(100, DataSet->RecordsCache()->RecordCount());
    EXPECT_EQ("SelectQuery", CurrentName());

    // Back through the window, then past its first row: the rows before it come from the
    // backward continuation.
    DataSet->Last();
    // The end was already reached by the walk, so Last stays inside the window and SelectQuery
    // remains current. Called straight after Open it would switch to SelectDescQuery, as the next
    // test shows.
    EXPECT_EQ(250, CurrentID());
    // 99 steps back from 250 lead to 151, the first row of the window, and need no fetch. The step
    // after that is the one that changes the current query to SelectPartDescQuery.
    for (int i = 0; i < 99; ++i)
        DataSet->Prior();
    EXPECT_EQ(151, CurrentID());
    EXPECT_EQ("SelectQuery", CurrentName());
    DataSet->Prior();
    EXPECT_EQ(150, CurrentID());
    EXPECT_EQ("SelectPartDescQuery", CurrentName());
    // Row 150 is the current one and is met again, which gives 150 IDs, from 150 down to 1.
    const std::vector<int> backward = Walk(false);
    ASSERT_EQ(150u, backward.size());
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(150 - i, backward[static_cast<size_t>(i)]);
    // And forward again from the start of the result.
    DataSet->Next();
    EXPECT_EQ(2, CurrentID());
    // The walk back stopped on row 1, so Next gave 2, and the 249 rows from 2 to 250 remain.
    EXPECT_EQ(249u, Walk(true).size());
}

TEST_F(DataSetLimitedTest, LastFetchesOneWindowFromTheEnd)
{
    UseLimited("select * from L order by ID");
    DataSet->Open();
    DataSet->Last();
    EXPECT_EQ(250, CurrentID());
    EXPECT_TRUE(DataSet->Eof() || CurrentID() == 250);
    // The rows come from the statement in reverse order, so the end is reached without reading the
    // rows in between. The window then covers 151 to 250.
    EXPECT_EQ("SelectDescQuery", CurrentName());
    EXPECT_EQ(100, WindowRows());
    // RecordCount reports the rows held, not the 250 of the whole result.
    EXPECT_EQ(100, DataSet->RecordCount());
    const std::vector<int> backward = Walk(false);
    ASSERT_EQ(250u, backward.size());
    EXPECT_EQ(1, backward.back());
    // The walk back has ended in rows fetched backwards; First makes SelectQuery current again.
    DataSet->First();
    EXPECT_EQ(1, CurrentID());
    EXPECT_EQ("SelectQuery", CurrentName());
}

TEST_F(DataSetLimitedTest, BookmarkOfARowThatLeftTheWindowBringsItBack)
{
    UseLimited("select * from L order by ID");
    DataSet->Open();
    DataSet->MoveBy(4);
    ASSERT_EQ(5, CurrentID());
    const TBookmark bookmark = DataSet->Bookmark();
    // The window moves to rows 151 to 250, so row 5 is no longer held and GotoBookmark has to
    // fetch it by its key.
    DataSet->Last();
    DataSet->GotoBookmark(bookmark);
    EXPECT_EQ(5, CurrentID());
    EXPECT_LE(WindowRows(), 100);
    // The window rebuilt around row 5 must continue both ways: Next gives 6, then three steps back
    // give 5, 4 and 3.
    DataSet->Next();
    EXPECT_EQ(6, CurrentID());
    for (int i = 0; i < 3; ++i)
        DataSet->Prior();
    EXPECT_EQ(3, CurrentID());
    // And one inside the window goes straight to its row.
    const TBookmark near = DataSet->Bookmark();
    // Row 13 is still in the same window as row 3, so this bookmark can be resolved without the
    // server.
    DataSet->MoveBy(10);
    DataSet->GotoBookmark(near);
    EXPECT_EQ(3, CurrentID());
}

TEST_F(DataSetLimitedTest, KeysDifferingInTheirLastByteAreDifferentRows)
{
    // Fails when the key comparison leaves the bookmark's last byte out: 16777217 and 1 differ
    // only there, and the window search stops at 1.
    UseLimited("select * from K order by ID");
    DataSet->Open();
    DataSet->Last();
    ASSERT_EQ(16777217, CurrentID());
    const TBookmark bookmark = DataSet->Bookmark();
    // First brings back the window that starts at key 1. The bookmarked row is outside it, and a
    // false match on key 1 would leave the cursor there instead of sending the search to the
    // server.
    DataSet->First();
    ASSERT_EQ(1, CurrentID());
    DataSet->GotoBookmark(bookmark);
    EXPECT_EQ(16777217, CurrentID());
}

TEST_F(DataSetLimitedTest, BookmarksFindRowsByKeysOfEveryCarriedType)
{
    // Fails when the LOCATE_ parameter of a key type is left unset: the row is not found again.
    struct Case {
        std::string KeyField;
        TpPrepareOptions Extra;
    };
    // BI appears twice because psUseLargeIntField is a prepare option that concerns the field of a
    // BIGINT column; the bookmark has to work with and without it.
    const std::vector<Case> cases = {{"BI", {}}, {"BI", {psUseLargeIntField}}, {"NU", {}},         {"S", {}},
                                     {"D", {}},  {"TS", {}},                    {"TM", {}},         {"SM", {}},
                                     {"DB", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.KeyField);
        UseLimited("select * from TY order by " + c.KeyField);
        DataSet->AutoUpdateOptions()->SetKeyFields(c.KeyField);
        TpPrepareOptions options = DataSet->PrepareOptions();
        // Options are copied from the case one by one, so a new option used in Extra has to be
        // listed in this loop as well, or it is silently left out.
        for (TpPrepareOption option : {psUseLargeIntField})
            if (c.Extra.Contains(option))
                options.Include(option);
        DataSet->SetPrepareOptions(options);
        DataSet->Open();
        DataSet->MoveBy(6);
        const int wanted = DataSet->FieldByName("I")->AsInteger();
        const TBookmark bookmark = DataSet->Bookmark();
        DataSet->Last();
        DataSet->GotoBookmark(bookmark);
        EXPECT_EQ(wanted, DataSet->FieldByName("I")->AsInteger());
        DataSet->Close();
    }
}

TEST_F(DataSetLimitedTest, DerivedStatementsContinueInTheOrderOfTheSelect)
{
    UseLimited("select * from L order by A, B desc");
    // With A and B named as keys, ID stays out of the conditions, and the texts below can be
    // compared exactly. The pair is not unique (rows 10 and 17 are both A = 1, B = 3), so this
    // test compares statements and does not scroll.
    DataSet->AutoUpdateOptions()->SetKeyFields("A;B");
    DataSet->Open();
    const std::string part = DataSet->LimitedQuery("SelectPartQuery")->SQL()->Text();
    // With the boundary at A = 3, B = 5, the rows that follow are those with A = 3 and B below 5,
    // as B runs downwards, and those with A above 3. The backward statement turns both comparisons
    // round.
    EXPECT_NE(std::string::npos, part.find("(((L.B<?NEW_B) and (L.A=?NEW_A)) or (L.A>?NEW_A))")) << part;
    const std::string partDesc = DataSet->LimitedQuery("SelectPartDescQuery")->SQL()->Text();
    EXPECT_NE(std::string::npos, partDesc.find("(((L.B>?NEW_B) and (L.A=?NEW_A)) or (L.A<?NEW_A))")) << partDesc;
    const std::string locate = DataSet->LimitedQuery("SelectLocate")->SQL()->Text();
    // Finding a row again needs equality on the key fields alone; the sort direction plays no
    // part.
    EXPECT_NE(std::string::npos, locate.find("(L.A=?LOCATE_A) and (L.B=?LOCATE_B)")) << locate;
}

TEST_F(DataSetLimitedTest, RowsSharingTheirSortValuesAreNeitherLostNorRepeated)
{
    // Fails when the continuation conditions use only the ORDER BY column: ten rows share each
    // value of A, and every row after the boundary row's value is skipped.
    UseLimited("select * from L order by A");
    DataSet->Open();
    DataSet->MoveBy(149);
    // From the 150th row 120 steps back lead to the 30th, beyond the start of a window of 100, so
    // the backward continuation must have run, with its boundary among rows that share a value of
    // A.
    for (int i = 0; i < 120; ++i)
        DataSet->Prior();
    ASSERT_EQ("SelectPartDescQuery", CurrentName());
    std::vector<int> ids = Walk(false);
    DataSet->First();
    std::vector<int> again = Walk(true);
    EXPECT_EQ(250u, again.size());
    // Both checks are needed: one row lost and another repeated would still count 250, but the set
    // would then hold 249.
    EXPECT_EQ(250u, std::set<int>(again.begin(), again.end()).size());

    DataSet->Last();
    std::vector<int> fromEnd = Walk(false);
    EXPECT_EQ(250u, fromEnd.size());
    EXPECT_EQ(250u, std::set<int>(fromEnd.begin(), fromEnd.end()).size());
    (void)ids;
}

TEST_F(DataSetLimitedTest, OpenRefusesWhatCannotBePagedThrough)
{
    struct Case {
        std::string SQL;
        std::string KeyFields;
        std::string Message;
    };
    // The cases are no ORDER BY, a sort expression that is not a selected field, a nullable sort
    // column, a table without a key, and a blob as key. NULL matters because a comparison with it
    // is never true in SQL, so a condition such as X > ?NEW_X would drop those rows.
    const std::vector<Case> cases = {
        {"select * from L", "", "DS:Can't find or parse ORDER BY statement."},
        {"select * from L order by A + 0", "", "DS.\r\nField A + 0 use in order, but not presented in fields section of SelectSQL"},
        {"select * from L order by X", "", "may hold NULL"},
        {"select * from BL order by ID", "", "needs key fields"},
        {"select * from BL order by ID", "M", "cannot be a key field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.SQL);
        UseLimited(c.SQL);
        DataSet->AutoUpdateOptions()->SetKeyFields(c.KeyFields);
        EXPECT_NE(std::string::npos, MessageOf<EQORError>([&] { DataSet->Open(); }).find(c.Message));
        EXPECT_FALSE(DataSet->Active());
    }
}

TEST_F(DataSetLimitedTest, WhatNeedsEveryRowIsRefused)
{
    UseLimited("select * from L order by ID");
    TpQORDsOptions options = DataSet->Options();
    options.Include(poFetchAll);
    DataSet->SetOptions(options);
    EXPECT_NE(std::string::npos, MessageOf<EQORError>([&] { DataSet->Open(); }).find("poFetchAll"));
    // The option has to go again before the later opens, which would otherwise stop at poFetchAll
    // and hide the refusal they are meant to show.
    options.Exclude(poFetchAll);
    DataSet->SetOptions(options);
    // The filter is refused when it is switched on, and at open when the model came after it.
    EXPECT_NE(std::string::npos,
              MessageOf<Exception>([&] { DataSet->SetFiltered(true); }).find("limited-buffer cache model"));
    // In the standard model the filter is accepted, and switching back with the filter on raises
    // nothing. The conflict therefore has to be caught by Open.
    DataSet->CacheModelOptions()->SetCacheModelKind(cmkStandard);
    DataSet->SetFiltered(true);
    DataSet->CacheModelOptions()->SetCacheModelKind(cmkLimitedBufferSize);
    EXPECT_NE(std::string::npos, MessageOf<EQORError>([&] { DataSet->Open(); }).find("filtered"));
    DataSet->SetFiltered(false);
    DataSet->Open();
    EXPECT_NE(std::string::npos, MessageOf<EQORError>([&] { DataSet->FetchAll(); }).find("limited-buffer"));
    EXPECT_NE(std::string::npos,
              MessageOf<EQORError>([&] { DataSet->DoSort({"N"}, {true}); }).find("cannot be sorted locally"));
    // The refused FetchAll and DoSort have left the cursor on the first row.
    EXPECT_EQ(1, CurrentID());
    // Locate and Lookup of the model ask the server.
    EXPECT_TRUE(DataSet->Locate("ID", Variant(220), {}));
    EXPECT_EQ(220, CurrentID());
    // A window of at most 100 rows that holds row 220 cannot reach row 5, so the answer comes from
    // the server, and the cursor stays on 220.
    EXPECT_EQ("N5", VarToStr(DataSet->Lookup("ID", Variant(5), "N")));
    EXPECT_EQ(220, CurrentID());
}

TEST_F(DataSetLimitedTest, EditingRereadsTheWindowAroundTheRow)
{
    UseLimited("select * from L order by ID");
    DataSet->UpdateSQL()->SetText("update L set N = :N where ID = :OLD_ID");
    DataSet->Open();
    DataSet->MoveBy(2);
    DataSet->Edit();
    DataSet->FieldByName("N")->SetAsString("changed");
    DataSet->Post();
    // The cursor must stand on the edited row with its new value after the window is read again,
    // and Next must lead to its neighbour, row 4.
    EXPECT_EQ(3, CurrentID());
    EXPECT_EQ("changed", DataSet->FieldByName("N")->AsString());
    DataSet->Next();
    EXPECT_EQ(4, CurrentID());
    Transaction->RollBack();
}

TEST_F(DataSetLimitedTest, ServerLocateFindsRowsOutsideTheWindow)
{
    UseLimited("select * from L order by ID");
    DataSet->Open();
    EXPECT_TRUE(DataSet->ServerLocate("ID", Variant(200), {}));
    EXPECT_EQ(200, CurrentID());
    EXPECT_LE(WindowRows(), 100);
    // The located row is the centre of a working window: the row before it can be reached at once.
    DataSet->Prior();
    EXPECT_EQ(199, CurrentID());
    // Among the rows with A = 3, both 31 and 38 have B = 3. The search returns the first in the
    // order of the select, 31.
    EXPECT_TRUE(DataSet->ServerLocate("A;B", VarArrayOf({Variant(3), Variant(31 % 7)}), {}));
    EXPECT_EQ(31, CurrentID());
    // A failed search leaves the cursor where it was.
    EXPECT_FALSE(DataSet->ServerLocate("ID", Variant(9999), {}));
    EXPECT_EQ(31, CurrentID());
    ExpectClientError(76, "Error in DS.LocateForPartialCache. FieldList is empty.",
                      [&] { DataSet->ServerLocate("", Variant(1), {}); });
}

TEST_F(DataSetLimitedTest, CaseInsensitiveServerLocateUpperCasesTheColumnToo)
{
    // Fails when only the key is upper-cased: "ABC" never equals the stored "abc".
    UseLimited("select * from W order by ID");
    DataSet->Open();
    EXPECT_TRUE(DataSet->ServerLocate("S", Variant("ABC"), {loCaseInsensitive}));
    EXPECT_EQ(2, CurrentID());
    // The key is in mixed case here and the stored value is 'Abd', so the match needs both sides
    // converted.
    EXPECT_TRUE(DataSet->ServerLocate("S", Variant("aBd"), {loCaseInsensitive}));
    EXPECT_EQ(3, CurrentID());
    // With both options the prefix is compared in upper case, so "XY" finds 'xyz'.
    EXPECT_TRUE(DataSet->ServerLocate("S", Variant("XY"), {loCaseInsensitive, loPartialKey}));
    EXPECT_EQ(1, CurrentID());
    // Without options the comparison is exact, and no row holds "ABC" in that spelling.
    EXPECT_FALSE(DataSet->ServerLocate("S", Variant("ABC"), {}));
}

TEST_F(DataSetLimitedTest, LookupSearchesTheWindowThenTheServer)
{
    UseLimited("select * from L order by ID");
    DataSet->Open();
    DataSet->MoveBy(2);
    // Row 5 lies in the first window; row 200 does not and is asked from the server. A key that is
    // nowhere, or a blank list of result fields, gives NULL, and the cursor stays on row 3
    // throughout.
    EXPECT_EQ("N5", VarToStr(DataSet->LimitedLookup("ID", Variant(5), "N")));
    EXPECT_EQ("N200", VarToStr(DataSet->LimitedLookup("ID", Variant(200), "N")));
    EXPECT_TRUE(DataSet->LimitedLookup("ID", Variant(9999), "N").IsNull());
    EXPECT_TRUE(DataSet->LimitedLookup("ID", Variant(5), " ").IsNull());
    EXPECT_EQ(3, CurrentID());
    // The row is outside the window on purpose: on the way to the server a list of two result
    // fields raises client error 41.
    ExpectClientError(41, "", [&] { DataSet->LimitedLookup("ID", Variant(200), "N;A"); });
}

TEST_F(DataSetLimitedTest, FullRefreshShowsTheRowsReadAgainWhenAsked)
{
    UseLimited("select * from L order by ID");
    TObjectPtr<TDataSource> source(new TDataSource(nullptr));
    source->SetDataSet(DataSet.get());
    int changes = 0;
    source->OnDataChange = TDataChangeEvent([&](TObject*, TField*) { ++changes; });
    DataSet->Open();
    DataSet->MoveBy(2);
    // The change is made by a query of its own, past the dataset, so the window shows it only
    // after the rows are read again.
    TObjectPtr<TQORQuery> update(new TQORQuery(nullptr));
    update->SetDatabase(Database.get());
    update->SetTransaction(Transaction.get());
    update->SQL()->SetText("update L set N = 'again' where ID = 3");
    update->ExecQuery();
    // Opening and moving have already raised data changes, so the count starts again just before
    // the call under test.
    changes = 0;
    // With an empty set of options the rows are read again without a notice to the controls; the
    // Resync that follows makes them visible. Called without an argument, FullRefresh gives the
    // notice itself.
    DataSet->FullRefresh({});
    EXPECT_EQ(0, changes);
    DataSet->Resync({});
    EXPECT_EQ(3, CurrentID());
    EXPECT_EQ("again", DataSet->FieldByName("N")->AsString());
    update->SQL()->SetText("update L set N = 'once more' where ID = 3");
    update->ExecQuery();
    changes = 0;
    DataSet->FullRefresh();
    EXPECT_LT(0, changes);
    EXPECT_EQ(3, CurrentID());
    EXPECT_EQ("once more", DataSet->FieldByName("N")->AsString());
    Transaction->RollBack();
}

TEST_F(DataSetLimitedTest, FullRefreshOfADetailTakesTheMastersValuesAgain)
{
    // The detail waits for the master's scroll to end, so the master's move alone does not reach it.
    TObjectPtr<TpQORDataSet> master(NewDataSet("select ID from K where ID between 1 and 2 order by ID"));
    master->SetName("Master");
    TObjectPtr<TDataSource> source(new TDataSource(nullptr));
    source->SetDataSet(master.get());
    UseLimited("select * from L where A = :MAS_ID order by ID");
    DataSet->SetDataSource(source.get());
    DataSet->SetDetailConditions({dcWaitEndMasterScroll});
    master->Open();
    DataSet->Open();
    // The rows with A = k are the ten IDs from 10k to 10k + 9, so ids(10) stands for master key 1
    // and ids(20) for key 2.
    const auto ids = [](int From) {
        std::vector<int> result;
        for (int id = From; id < From + 10; ++id)
            result.push_back(id);
        return result;
    };
    EXPECT_EQ(ids(10), Walk(true));
    master->Next();
    DataSet->First();
    // The master is on key 2 by now, but the detail still shows the rows of key 1, since its
    // refresh is waiting.
    EXPECT_EQ(10, CurrentID());
    DataSet->FullRefresh();
    DataSet->First();
    EXPECT_EQ(ids(20), Walk(true));
    // The source and the master are locals and go before the fixture's DataSet does, so the link
    // is cut while they still exist.
    DataSet->SetDataSource(nullptr);
}

TEST_F(DataSetLimitedTest, LookupAnswersFromAWindowFarFromTheStart)
{
    UseLimited("select * from L order by ID");
    DataSet->Open();
    DataSet->Last();
    // The window keeps its positions within the whole result, so the local search has to start at
    // First and not at zero.
    ASSERT_GT(DataSet->LimitedWindow().First, 100);
    // The window's row, not the server's, answers: the change is not in the window.
    TObjectPtr<TQORQuery> update(new TQORQuery(nullptr));
    update->SetDatabase(Database.get());
    update->SetTransaction(Transaction.get());
    update->SQL()->SetText("update L set N = 'server' where ID = 240");
    update->ExecQuery();
    // The old value proves that the window answered, because the server already holds 'server' for
    // this row. Row 100 is outside the window and can only come from the server.
    EXPECT_EQ("N240", VarToStr(DataSet->Lookup("ID", Variant(240), "N")));
    EXPECT_EQ("N100", VarToStr(DataSet->Lookup("ID", Variant(100), "N")));
    EXPECT_EQ(250, CurrentID());
    Transaction->RollBack();
}

}  // namespace

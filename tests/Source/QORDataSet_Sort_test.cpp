// The buffered dataset's sort description and local sort against the private test server: the
// ORDER BY information read at open, where the server puts nulls, the local sort's order and its
// failures, keeping a sorted dataset sorted after an edit, a persistent sort after a reopen, and
// reading any field of a cached record.
#include "QORDataSet.h"

#include <string>
#include <vector>

#include "Exceptions.h"
#include "QORDataSetFixture.h"
#include "VariantRtn.h"

namespace {

// Table S carries the awkward sort values: a null name (ID 3), names differing only by case, and
// 'a' twice (IDs 4 and 6). KINDS holds close pairs, such as 10.25 beside 10.24 and two timestamps
// a millisecond apart, so a sort that rounds would misplace them. The expected orders in the tests
// are worked out from these rows; changing one means recomputing them.
constexpr const char* Schema = R"(
CREATE TABLE S (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), GRP INTEGER);
INSERT INTO S VALUES (1, 'b', 1);
INSERT INTO S VALUES (2, 'B', 2);
INSERT INTO S VALUES (3, NULL, 1);
INSERT INTO S VALUES (4, 'a', 2);
INSERT INTO S VALUES (5, 'C', 1);
INSERT INTO S VALUES (6, 'a', 3);
CREATE TABLE NOKEY (ID INTEGER);
CREATE TABLE KINDS (ID INTEGER NOT NULL, SM SMALLINT, N1 NUMERIC(4,1), N2 NUMERIC(15,2), N4 NUMERIC(18,4),
  N6 NUMERIC(18,6), D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, VC VARCHAR(10), BO BOOLEAN);
INSERT INTO KINDS VALUES (1, 3, 0.5, 10.25, -1.5, 0.000002, 2.5, '2020-01-02', '10:00:00', '2020-01-02 10:00:00', 'b', TRUE);
INSERT INTO KINDS VALUES (2, -4, -2.5, 10.24, 7.0001, 0.000001, -1.0, '2019-12-31', '23:59:59', '2020-01-02 09:59:59.999', 'B', FALSE);
INSERT INTO KINDS VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO KINDS VALUES (4, 2, 100.0, -3.00, 7.0, 0.000003, 1e10, '2021-06-30', '00:00:01', '2021-01-01 00:00:00', 'a', TRUE);
CREATE TABLE TY (SM SMALLINT, I INTEGER, BI BIGINT, N2 NUMERIC(9,2), N4 NUMERIC(18,4), N6 NUMERIC(18,6),
  D DOUBLE PRECISION, F FLOAT, DT DATE, TM TIME, TS TIMESTAMP, CH CHAR(5), VC VARCHAR(40), BO BOOLEAN,
  BL BLOB SUB_TYPE 1, NU INTEGER);
INSERT INTO TY VALUES (-7, 123456, 9876543210, 12.34, 5.6789, 1.234567, 2.5, 0.25, '2021-03-04', '12:34:56.789',
  '2021-03-04 05:06:07.890', 'ab', 'a longer text than twelve bytes  ', TRUE, 'memo', NULL);
)";

class DataSetSortTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dssort", Schema); }

    // The dataset is left closed so that a test can set options or replace the SQL before opening
    // it. UpdateSQL writes NAME alone, which is the field EditName changes; a test that edits GRP
    // would need it added there.
    void SetUp() override
    {
        DataSetFixture::SetUp();
        DataSet.reset(NewDataSet("select ID, NAME, GRP from S order by ID"));
        DataSet->UpdateSQL()->SetText("update S set NAME = :NAME where ID = :OLD_ID");
        DataSet->InsertSQL()->SetText("insert into S (ID, NAME, GRP) values (:ID, :NAME, :GRP)");
    }

    // The walk starts at First and stops at Eof, so it moves the cursor. Check CurrentID or RecNo
    // before calling this or Names.
    std::vector<int> IDs()
    {
        std::vector<int> ids;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            ids.push_back(CurrentID());
        return ids;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
            TField* name = DataSet->FieldByName("NAME");
            // A null is spelled out so that it cannot be mistaken for an empty string in the
            // expected lists.
            names.push_back(name->IsNull() ? "<null>" : name->AsString());
        }
        return names;
    }
    // Turns one row of the two-dimensional SortInfo array into text: column 0 is the field name,
    // column 1 the ascending flag, column 2 the nulls-first flag. For example {"NICK", false,
    // true} reads "NICK desc nulls first". A false third flag adds nothing, so "nulls last" and no
    // nulls clause look alike here.
    std::string SortRow(int Row)
    {
        const Variant& info = DataSet->SortInfo();
        return VarArrayGet(info, {Row, 0}).AsString() + (VarArrayGet(info, {Row, 1}).AsBoolean() ? " asc" : " desc") +
               (VarArrayGet(info, {Row, 2}).AsBoolean() ? " nulls first" : "");
    }
    void EditName(int ID, const Variant& Name)
    {
        // A failed ASSERT returns from this helper, not from the calling test, so the edit is
        // skipped but the test's later checks still run.
        ASSERT_TRUE(DataSet->Locate("ID", Variant(ID), {}));
        DataSet->Edit();
        DataSet->FieldByName("NAME")->SetValue(Name);
        DataSet->Post();
    }
};

TEST_F(DataSetSortTest, LocalSortOrdersByCharacterCodeWithNullsFirstAscending)
{
    DataSet->Open();
    DataSet->DoSort({"NAME"}, {true});
    EXPECT_TRUE(DataSet->SortedLocally());
    EXPECT_EQ("NAME", DataSet->SortFieldNames());
    // "B" before "C" before "a" before "b": character codes, case-sensitive.
    EXPECT_EQ((std::vector<std::string>{"<null>", "B", "C", "a", "a", "b"}), Names());
    DataSet->DoSort({"NAME"}, {false});
    EXPECT_EQ((std::vector<std::string>{"b", "a", "a", "C", "B", "<null>"}), Names());
    // A field index, then a name: the third field ascending, NAME descending.
    DataSet->DoSort({2, "NAME"}, {true, false});
    // Group 1 gives 'b', 'C', null in descending name order, which is IDs 1, 5, 3; group 2 gives
    // 'a', 'B', which is 4, 2; group 3 has just ID 6.
    EXPECT_EQ((std::vector<int>{1, 5, 3, 4, 2, 6}), IDs());
    EXPECT_EQ("GRP asc", SortRow(0));
    EXPECT_EQ("NAME desc", SortRow(1));
    // Missing ordering entries are ascending.
    DataSet->DoSort({"GRP", DataSet->FieldByName("ID")}, {false});
    // Descending GRP puts ID 6 first, then 2 and 4, then 1, 3 and 5. The IDs rise inside a group
    // because the second field has no ordering entry.
    EXPECT_EQ((std::vector<int>{6, 2, 4, 1, 3, 5}), IDs());
}

TEST_F(DataSetSortTest, TheCurrentRecordAndBookmarksSurviveASort)
{
    DataSet->Open();
    ASSERT_TRUE(DataSet->Locate("ID", Variant(5), {}));
    const TBookmark five = DataSet->Bookmark();
    DataSet->Last();
    const TBookmark six = DataSet->Bookmark();
    ASSERT_TRUE(DataSet->Locate("ID", Variant(5), {}));
    DataSet->DoSort({"NAME"}, {false});
    EXPECT_EQ(5, CurrentID());
    // Names descending are b, a, a, C, B, null, so the 'C' of ID 5 moves from place 5 to place 4
    // while it stays the current record.
    EXPECT_EQ(4, DataSet->RecNo());
    DataSet->GotoBookmark(six);
    EXPECT_EQ(6, CurrentID());
    DataSet->GotoBookmark(five);
    EXPECT_EQ(5, CurrentID());
    // In the order at open ID 5 came before ID 6. After the sort 'C' follows 'a', so a positive
    // result shows that bookmarks compare by the sorted position and not by the order of fetching.
    EXPECT_GT(DataSet->CompareBookmarks(five, six), 0);
}

TEST_F(DataSetSortTest, ZeroAndOneRowKeepTheirOrderAndScrollEventsWorkAfterwards)
{
    for (const char* sql : {"select ID, NAME from S where ID < 0", "select ID, NAME from S where ID = 2"}) {
        SCOPED_TRACE(sql);
        DataSet->Close();
        DataSet->SelectSQL()->SetText(sql);
        DataSet->Open();
        DataSet->DoSort({"NAME"}, {true});
        EXPECT_TRUE(DataSet->Sorted());
        EXPECT_TRUE(DataSet->SortedLocally());
        // With fewer than two rows there is nothing to rearrange: the dataset reports itself
        // sorted, yet its cache holds no order map. Code that reads the map cannot take its
        // presence for granted from Sorted.
        EXPECT_FALSE(DataSet->RecordsCache()->HasOrderMap());
        int scrolls = 0;
        DataSet->AfterScroll = [&](TDataSet*) { ++scrolls; };
        DataSet->Last();
        DataSet->First();
        // Last and First raise one event apiece even when the set is empty or the cursor has
        // nowhere to go, so a count of 2 also shows that the sort did not leave events switched
        // off.
        EXPECT_EQ(2, scrolls);
        // The handler refers to a counter local to this loop pass, so it has to be removed before
        // the counter goes out of scope.
        DataSet->AfterScroll = nullptr;
    }
}

TEST_F(DataSetSortTest, BadDesignatorsNameTheirPlace)
{
    // A second dataset supplies a field that is valid in itself but belongs elsewhere; DoSort must
    // refuse it even though both datasets have an ID column.
    TObjectPtr<TpQORDataSet> other(NewDataSet("select ID from S"));
    other->Open();
    DataSet->Open();
    // A successful sort comes first, so the checks after a failure show what becomes of an
    // existing local sort.
    DataSet->DoSort({"NAME"}, {true});
    // The number in the message is the zero-based place of the first bad entry: "NOPE" is second
    // and gives Fields[1], while 1.5 is neither a name nor a whole index and gives Fields[2].
    const struct {
        std::vector<TSortFieldParam> Fields;
        const char* Message;
    } cases[] = {
        {{"ID", "NOPE"}, "Can't sort. Invalid parameter: Fields[1]"},
        {{other->FieldByName("ID")}, "Can't sort. Invalid parameter: Fields[0]"},
        {{"ID", "GRP", Variant(1.5)}, "Can't sort. Invalid parameter: Fields[2]"},
    };
    for (const auto& c : cases) {
        try {
            DataSet->DoSort(c.Fields, {true, true, true});
            ADD_FAILURE() << "no error for " << c.Message;
        } catch (const Exception& e) {
            EXPECT_EQ(c.Message, e.Message());
        }
        // A failed sort clears Sorted, but SortedLocally stays true from the sort before the loop.
        // The two flags therefore have to be tested separately.
        EXPECT_FALSE(DataSet->Sorted());
        EXPECT_TRUE(DataSet->SortedLocally());
    }
    // Scroll events and controls work again.
    int scrolls = 0;
    DataSet->AfterScroll = [&](TDataSet*) { ++scrolls; };
    DataSet->Next();
    EXPECT_EQ(1, scrolls);
    DataSet->AfterScroll = nullptr;

    DataSet->Close();
    // A closed dataset is refused with the client error class, even for a field name that its
    // select text contains.
    EXPECT_THROW(DataSet->DoSort({"ID"}, {true}), EQORClientError);
}

TEST_F(DataSetSortTest, OrderByEntriesMapToFields)
{
    // An entry may be a column position, a qualified column or a plain name, and is reported under
    // the dataset's field name: x.NAME comes back as its alias NICK. An expression such as
    // UPPER(NAME) matches no field and leaves the description empty.
    const struct {
        const char* SQL;
        std::vector<std::string> Rows;
    } cases[] = {
        {"select ID, NAME, GRP from S order by 2", {"NAME asc"}},
        {"select x.ID, x.NAME as NICK from S x order by x.NAME desc nulls first", {"NICK desc nulls first"}},
        {"select ID, NAME, GRP from S order by S.GRP, NAME desc", {"GRP asc", "NAME desc"}},
        {"select ID, NAME from S order by UPPER(NAME)", {}},
        {"select ID, NAME from S", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SQL);
        DataSet->Close();
        DataSet->SelectSQL()->SetText(c.SQL);
        DataSet->Open();
        EXPECT_FALSE(DataSet->SortedLocally());
        // This has to be an ASSERT, because the loop below reads as many rows of SortInfo as are
        // expected and must not run past a shorter array.
        ASSERT_EQ(static_cast<int>(c.Rows.size()), DataSet->SortedFieldsCount());
        for (size_t i = 0; i < c.Rows.size(); ++i)
            EXPECT_EQ(c.Rows[i], SortRow(static_cast<int>(i)));
        EXPECT_EQ(1, DataSet->SourceTables()->Count());
    }
    // A position whose column has no field (persistent fields without it).
    DataSet.reset(NewDataSet("select ID, NAME, GRP from S order by 3 desc, ID"));
    // The field is created before Open, so the dataset opens with ID as its one field and column 3
    // of the select, GRP, has none.
    auto* idField = new TIntegerField(DataSet.get());
    idField->SetFieldName("ID");
    idField->SetDataSet(DataSet.get());
    DataSet->Open();
    ASSERT_EQ(2, DataSet->SortedFieldsCount());
    // The entry keeps its place and direction under a placeholder name, so the ID entry after it
    // is still row 1.
    EXPECT_EQ("NotPresented desc", SortRow(0));
    EXPECT_EQ("ID asc", SortRow(1));

    TSortFieldInfo info;
    // Set to true beforehand and expected to be true afterwards, so the call must not reset it for
    // an entry that has no field.
    info.NullsFirst = true;
    DataSet->GetSortFieldInfo(0, info);
    EXPECT_EQ("Unknown", info.FieldName);
    EXPECT_EQ(-1, info.FieldIndex);
    EXPECT_EQ(-1, info.InOrderIndex);
    // For an entry without a field the direction is given as ascending although the ORDER BY says
    // desc; SortInfo, as row 0 above shows, has the real one.
    EXPECT_TRUE(info.Asc);
    EXPECT_TRUE(info.NullsFirst);
}

// Firebird puts nulls first ascending and last descending unless NULLS FIRST or NULLS LAST says
// otherwise; a sorted search for a null key looks where the server put them.
TEST_F(DataSetSortTest, SortedSearchFindsNullsWhereTheServerPutThem)
{
    const struct {
        const char* Order;
        int NullRecNo;
    } cases[] = {
        {"NAME", 1}, {"NAME desc", 6}, {"NAME nulls last", 6}, {"NAME desc nulls first", 1}, {"NAME asc nulls first", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Order);
        DataSet->Close();
        DataSet->SelectSQL()->SetText(std::string("select ID, NAME from S order by ") + c.Order);
        DataSet->Open();
        // Going to the end and back makes the dataset read the whole result before the search in
        // the cache.
        DataSet->Last();
        DataSet->First();
        ASSERT_TRUE(DataSet->Locate("ID", Variant(3), {}));
        EXPECT_EQ(c.NullRecNo, DataSet->RecNo());
        // The Locate above already stands on the null record. Returning to the first row makes the
        // next search find its own way there when the null is at place 6.
        DataSet->First();
        // A binary search that expected nulls at the wrong end would turn away from row 1 or row 6
        // and report no match.
        EXPECT_TRUE(DataSet->LocateInCache("NAME", {Null()}, {lcoSortedSearch}, true, cldFromFirst, false));
        EXPECT_EQ(3, CurrentID());
        // A name: found by the same binary search.
        EXPECT_TRUE(DataSet->LocateInCache("NAME", {Variant("C")}, {lcoSortedSearch}, true, cldFromFirst, false));
        EXPECT_EQ(5, CurrentID());
    }
}

TEST_F(DataSetSortTest, AnEditedSortFieldMovesTheRecordWithKeepSorting)
{
    DataSet->SetOptions(DataSet->Options() + TpQORDsOptions{poKeepSorting});
    DataSet->Open();
    DataSet->DoSort({"NAME"}, {true});
    // The edits build on one another, so their order matters. The third makes a second null, which
    // lands ahead of the one already there, at place 1; the fourth then turns the older null into
    // 'bb', which goes between 'a' and 'c'.
    const struct {
        int ID;
        Variant Name;
        int RecNo;
        std::vector<std::string> Names;
    } cases[] = {
        {5, Variant("0"), 2, {"<null>", "0", "B", "a", "a", "b"}},
        {2, Variant("c"), 6, {"<null>", "0", "a", "a", "b", "c"}},
        {1, Null(), 1, {"<null>", "<null>", "0", "a", "a", "c"}},
        {3, Variant("bb"), 5, {"<null>", "0", "a", "a", "bb", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ID);
        EditName(c.ID, c.Name);
        EXPECT_EQ(c.ID, CurrentID());
        // The place is read before Names is called, since that walk would leave the cursor at the
        // end.
        EXPECT_EQ(c.RecNo, DataSet->RecNo());
        EXPECT_TRUE(DataSet->Sorted());
        EXPECT_EQ(c.Names, Names());
    }
    // An appended record goes to its place too.
    DataSet->Append();
    DataSet->FieldByName("ID")->SetAsInteger(7);
    DataSet->FieldByName("NAME")->SetAsString("Ab");
    DataSet->Post();
    EXPECT_EQ(7, CurrentID());
    // 'A' has a higher code than '0' and a lower one than 'a', so "Ab" belongs third, not at the
    // end where Append began.
    EXPECT_EQ((std::vector<std::string>{"<null>", "0", "Ab", "a", "a", "bb", "c"}), Names());
}

TEST_F(DataSetSortTest, AnEditWithoutKeepSortingDropsTheOrder)
{
    DataSet->Open();
    DataSet->DoSort({"NAME"}, {true});
    EditName(5, Variant("0"));
    // The new value may no longer fit its place, so the dataset stops claiming to be sorted, while
    // the cursor stays on the edited record.
    EXPECT_FALSE(DataSet->Sorted());
    EXPECT_EQ(5, CurrentID());
}

TEST_F(DataSetSortTest, APersistentSortIsMadeAgainAfterAReopen)
{
    DataSet->SetOptions(DataSet->Options() + TpQORDsOptions{poPersistentSorting});
    DataSet->Open();
    DataSet->DoSort({"NAME"}, {false});
    DataSet->Close();
    DataSet->Open();
    EXPECT_TRUE(DataSet->SortedLocally());
    // The sort is made again as part of Open, and the cursor then stands on the first record of
    // the sorted order.
    EXPECT_EQ(1, DataSet->RecNo());
    EXPECT_EQ((std::vector<std::string>{"b", "a", "a", "C", "B", "<null>"}), Names());

    // A changed select text without the field ends it.
    DataSet->Close();
    // The remembered sort needs NAME, which this select lacks, so the open succeeds without a
    // local sort instead of failing.
    DataSet->SelectSQL()->SetText("select ID, GRP from S order by ID");
    DataSet->Open();
    EXPECT_FALSE(DataSet->SortedLocally());
    EXPECT_FALSE(DataSet->Sorted());
}

// Before, the local description outlived the reopen though the rows came in the server's order.
TEST_F(DataSetSortTest, AReopenWithoutPersistentSortingTakesTheServerOrder)
{
    DataSet->Open();
    DataSet->DoSort({"NAME"}, {false});
    DataSet->Close();
    DataSet->Open();
    EXPECT_FALSE(DataSet->SortedLocally());
    EXPECT_EQ("ID", DataSet->SortFieldNames());
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), IDs());
    // A sorted search relies on the description matching the real row order. It finds ID 4 here
    // because both now follow the server's ORDER BY.
    EXPECT_TRUE(DataSet->LocateInCache("ID", {Variant(4)}, {lcoSortedSearch}, true, cldFromFirst, false));
    EXPECT_EQ(4, CurrentID());
}

TEST_F(DataSetSortTest, CachedValuesReadAsTheFieldsReadThem)
{
    DataSet.reset(NewDataSet("select * from TY"));
    DataSet->Open();
    for (int i = 0; i < DataSet->FieldCount(); ++i) {
        TField* field = DataSet->Fields()->Fields(i);
        SCOPED_TRACE(field->FieldName());
        // Record numbers start at 1. TY has a single row, so record 1 is also the current one and
        // the two ways of reading can be compared directly.
        const Variant cached = DataSet->GetCachedFieldValue(field, 1);
        if (field->IsBlob()) {
            // A blob gives Empty, not Null, so a caller can tell "not held as a cached value" from
            // a real null such as column NU.
            EXPECT_TRUE(cached.IsEmpty());
            continue;
        }
        EXPECT_TRUE(DBVarEquals(field->Value(), cached)) << VarToStr(field->Value()) << " / " << VarToStr(cached);
    }
    EXPECT_TRUE(DataSet->GetCachedFieldValue(DataSet->FieldByName("NU"), 1).IsNull());
    // Currency keeps four decimals exactly, so a NUMERIC(18,4) value fits without passing through
    // a double.
    EXPECT_EQ(varCurrency, DataSet->GetCachedFieldValue(DataSet->FieldByName("N4"), 1).Type());
    try {
        DataSet->GetCachedFieldValue(DataSet->FieldByName("I"), 2);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ("DS.Can't read record 2", e.Message());
    }
}

TEST_F(DataSetSortTest, EveryKindOfColumnAndACalculatedFieldSortsByItsValues)
{
    DataSet.reset(NewDataSet("select * from KINDS"));
    auto* negated = AddCalculated<TIntegerField>("NEG");
    // NEG is the negated ID, so ascending NEG lists the IDs downwards; the order 4, 3, 2, 1 can
    // come only from calculated values, as no table column holds them.
    DataSet->OnCalcFields = [&](TDataSet*) { negated->SetAsInteger(-DataSet->FieldByName("ID")->AsInteger()); };
    DataSet->Open();
    struct Case {
        std::vector<TSortFieldParam> Fields;
        bool Asc;
        std::vector<int> IDs;
    };
    // ID 3 is null in the table's columns other than ID, so it leads when ascending and trails
    // when descending. In the BO and NEG case false (ID 2) comes before true, and the tie between
    // IDs 1 and 4 is settled by NEG, -4 before -1.
    const Case cases[] = {
        {{"SM"}, true, {3, 2, 4, 1}},
        {{"N1"}, false, {4, 1, 2, 3}},
        {{"N2"}, true, {3, 4, 2, 1}},
        {{"N4"}, true, {3, 1, 4, 2}},
        {{"N6"}, false, {4, 1, 2, 3}},
        {{"D"}, true, {3, 2, 1, 4}},
        {{"DT"}, true, {3, 2, 1, 4}},
        {{"TM"}, false, {2, 1, 4, 3}},
        {{"TS"}, true, {3, 2, 1, 4}},
        {{"VC"}, true, {3, 2, 4, 1}},
        {{"NEG"}, true, {4, 3, 2, 1}},
        {{"BO", "NEG"}, true, {3, 2, 4, 1}},
        {{"NEG", "ID"}, false, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(VarToStr(c.Fields.front().Value()) + (c.Asc ? " asc" : " desc"));
        DataSet->DoSort(c.Fields, std::vector<bool>(c.Fields.size(), c.Asc));
        EXPECT_EQ(c.IDs, IDs());
    }
}

TEST_F(DataSetSortTest, PrimaryKeyAsFieldNames)
{
    DataSet->Close();
    DataSet->SelectSQL()->SetText("select s.NAME, s.ID as KEY_ID from S s");
    DataSet->Open();
    // The answer is the dataset's field name, not the column name, so the key column ID appears
    // under its alias.
    EXPECT_EQ("KEY_ID", DataSet->TableKeyFieldNames("S"));
    EXPECT_EQ("", DataSet->TableKeyFieldNames("NOKEY"));
    DataSet->Close();
    DataSet->SelectSQL()->SetText("select NAME from S");
    DataSet->Open();
    // The table still has its primary key, but no field of this select carries it, so the answer
    // is empty, just as for a table without a key.
    EXPECT_EQ("", DataSet->TableKeyFieldNames("S"));
}

}  // namespace

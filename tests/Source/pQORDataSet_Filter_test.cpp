// The extended dataset's local filter against the private test server: which records a filter text
// lets through, numbers and counts among the shown records (poVisibleRecno), how they follow
// changes of the records, and the filter's errors.
#include "pQORDataSet.h"

#include <string>
#include <vector>

#include "Exceptions.h"
#include "Fields.h"
#include "QORDataSetFixture.h"

namespace {

using TIds = std::vector<int>;

// A filter text with its options, and the IDs it lets through.
struct TFilterCase {
    std::string Filter;
    TFilterOptions Options;
    TIds Ids;
};

// F: six people; CODE and OTHER are both null in row 3, one of them in row 2; BORN is null in row 4.
constexpr const char* PeopleSchema =
    "CREATE TABLE F (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), CODE VARCHAR(10), OTHER VARCHAR(10), BORN DATE);\n"
    "INSERT INTO F VALUES (1, 'abc', 'x', 'x', '1990-05-01');\n"
    "INSERT INTO F VALUES (2, 'Bob', 'y', NULL, '1985-12-31');\n"
    "INSERT INTO F VALUES (3, 'Carol', NULL, NULL, '2001-01-01');\n"
    "INSERT INTO F VALUES (4, 'dave', 'z', 'z', NULL);\n"
    "INSERT INTO F VALUES (5, 'Eve', 'q', 'w', '1990-07-07');\n"
    "INSERT INTO F VALUES (6, 'Frank', 'q', 'q', '2020-02-02');\n"
    // N: numbers and texts of every kind the filter reads without Variants, around 5000 and 0.
    "CREATE TABLE N (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, B BIGINT, D DOUBLE PRECISION, M2 NUMERIC(15,2), "
    "M4 NUMERIC(18,4), M3 NUMERIC(18,3), C VARCHAR(6), V VARCHAR(12));\n"
    "INSERT INTO N VALUES (1, 5000, 5000, 5000, 5000.00, 5000.0000, 5000.000, 'abc', 'Abc');\n"
    "INSERT INTO N VALUES (2, 4999, 5001, 4999.995, 4999.99, 5000.0001, 4999.999, 'ab', 'abc%');\n"
    "INSERT INTO N VALUES (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);\n"
    "INSERT INTO N VALUES (4, -1, -5000, 0.1, -0.01, -0.0001, 0.001, 'ABC', '');\n"
    "INSERT INTO N VALUES (5, 0, 9000000000000000, 1e300, 9999999999999.99, 922337203685477.5807, "
    "9000000000000.001, 'xabcx', 'x_abc');\n";

class DataSetFilterTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsfilter", PeopleSchema); }

    void SetUp() override
    {
        DataSetFixture::SetUp();
        DataSet.reset(NewDataSet("select * from F order by ID"));
        DataSet->UpdateSQL()->SetText("update F set CODE = :CODE where ID = :OLD_ID");
        DataSet->InsertSQL()->SetText("insert into F (ID, CODE) values (:ID, :CODE)");
        DataSet->DeleteSQL()->SetText("delete from F where ID = :OLD_ID");
    }

    // The IDs the dataset shows, walked from the first record.
    TIds ShownIds()
    {
        TIds ids;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            ids.push_back(CurrentID());
        return ids;
    }

    // The IDs shown under Filter with Options.
    TIds IdsUnder(const std::string& Filter, TFilterOptions Options = {})
    {
        DataSet->SetFilterOptions(Options);
        DataSet->SetFilter(Filter);
        DataSet->SetFiltered(true);
        return ShownIds();
    }

    void GoToId(int Id)
    {
        for (DataSet->First(); !DataSet->Eof() && CurrentID() != Id; DataSet->Next()) {
        }
        ASSERT_EQ(Id, CurrentID());
    }

    void ShowVisibleNumbers()
    {
        DataSet->SetOptions(DataSet->Options() + TpQORDsOptions{poVisibleRecno});
    }

    static std::string InList(int Count)
    {
        // The value that matches stands last.
        std::string list;
        for (int i = 0; i < Count - 1; ++i)
            list += std::to_string(100 + i) + ", ";
        return "ID in (" + list + "5)";
    }
};

TEST_F(DataSetFilterTest, ABlankFilterShowsEveryRecordTheStatusesAllow)
{
    DataSet->Open();
    DataSet->SetFilter("  \t ");
    DataSet->SetFiltered(true);
    EXPECT_EQ(nullptr, DataSet->FilterParser());
    EXPECT_EQ((TIds{1, 2, 3, 4, 5, 6}), ShownIds());
    GoToId(2);
    DataSet->DeleteFromCache();
    EXPECT_EQ((TIds{1, 3, 4, 5, 6}), ShownIds());
}

TEST_F(DataSetFilterTest, FilterTextsLetThroughTheRightRecords)
{
    DataSet->Open();
    const TFilterCase cases[] = {
        // One null side: only "<>" holds; two null sides are equal.
        {"CODE = OTHER", {}, {1, 3, 4, 6}},
        {"CODE <> OTHER", {}, {2, 5}},
        {"NAME = 'ABC'", {}, {}},
        {"NAME = 'ABC'", {foCaseInsensitive}, {1}},
        {"SUBSTRING(NAME, 2, 3) = 'aro'", {}, {3}},
        {"SUBSTRING(NAME, '2,3') = 'aro'", {}, {3}},
        {"YEAR(BORN) = 1990", {}, {1, 5}},
        {"BORN < GETDATE()", {}, {1, 2, 3, 5, 6}},
        {InList(51), {}, {5}},
        {InList(60), {}, {5}},
        {"ID > 3 and NAME like '%a%'", {}, {4, 6}},
        {"CODE is null", {}, {3}},
        // A null result hides the record, as an unknown condition does in SQL.
        {"OTHER > 'a'", {}, {1, 4, 5, 6}},
        {"not (OTHER > 'a')", {}, {}},
    };
    for (const TFilterCase& c : cases) {
        SCOPED_TRACE(c.Filter);
        EXPECT_EQ(c.Ids, IdsUnder(c.Filter, c.Options));
    }
    DataSet->SetFiltered(false);
    EXPECT_EQ((TIds{1, 2, 3, 4, 5, 6}), ShownIds());
}

// The conditions answered without Variants give what the general evaluation of the same
// expression gives, record by record.
TEST_F(DataSetFilterTest, QuickConditionsAnswerAsTheGeneralEvaluation)
{
    DataSet.reset(NewDataSet("select * from N order by ID"));
    DataSet->Open();
    const TFilterCase cases[] = {
        {"S = 5000 or S < 0", {}, {1, 4}},
        {"B > 5000", {}, {2, 5}},
        {"D >= 5000", {}, {1, 5}},
        {"D < 4999.995", {}, {4}},
        {"M2 > 5000", {}, {5}},
        {"M2 = 5000", {}, {1}},
        {"M2 > 4999.98 and M2 < 5000", {}, {2}},
        {"5000 > M2", {}, {2, 4}},
        {"M2 <> 5000", {}, {2, 3, 4, 5}},
        {"M2 < 0", {}, {4}},
        {"M4 > 5000", {}, {2, 5}},
        {"M4 = 5000", {}, {1}},
        {"M3 > 4999", {}, {1, 2, 5}},
        {"M3 = 5000", {}, {1}},
        {"M3 > M2", {}, {2, 4}},
        {"-1 < M2", {}, {1, 2, 4, 5}},
        {"M2 > 9999999999999", {}, {5}},
        {"M2 < 10000000000000", {}, {1, 2, 4, 5}},
        {"M3 < 9000000000001", {}, {1, 2, 4, 5}},  // beyond the exact range of the quick order
        {"M3 >= 9000000000000 or M3 <= -5000", {}, {5}},
        {"M2 = S", {}, {1, 3}},  // two null sides are equal
        {"C = 'abc'", {}, {1}},
        {"C = 'ABC'", {foCaseInsensitive}, {1, 4}},
        {"C = 'ab*'", {}, {1, 2}},
        {"C <> 'ab*'", {}, {3, 4, 5}},
        {"C = 'a*'", {foNoPartialCompare}, {}},
        {"C > 'ab'", {}, {1, 5}},
        {"V like 'abc%'", {}, {2}},
        {"V like 'abc'", {}, {}},
        {"V like '%abc'", {}, {5}},
        {"V like '%abc%'", {foCaseInsensitive}, {1, 2, 5}},
        {"V like 'x_abc'", {}, {5}},
        {"V like '%'", {}, {1, 2, 4, 5}},
        {"V like ''", {}, {4}},
        {"V = C", {foCaseInsensitive}, {1, 3}},
        {"V is null", {}, {3}},
        {"not (M2 > 0)", {}, {4}},
        {"not (C = 'abc')", {}, {2, 3, 4, 5}},
        {"S = '5000'", {}, {1}},
        {"C = 5000 or C IS NOT NULL and B < 0", {}, {4}},
    };
    TExpressionParser* parser = nullptr;
    for (const TFilterCase& c : cases) {
        SCOPED_TRACE(c.Filter);
        DataSet->SetFilterOptions(c.Options);
        DataSet->SetFilter(c.Filter);
        parser = DataSet->FilterParser();
        ASSERT_NE(nullptr, parser);
        TIds quick, general;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
            if (parser->IsTrue())
                quick.push_back(CurrentID());
            const Variant value = parser->Evaluate(0);
            if (!value.IsNull() && !value.IsEmpty() && value.AsBoolean())
                general.push_back(CurrentID());
        }
        EXPECT_EQ(c.Ids, quick);
        EXPECT_EQ(general, quick);
    }
}

TEST_F(DataSetFilterTest, OnFilterRecordAndTheFilterTextMustBothAccept)
{
    DataSet->Open();
    DataSet->OnFilterRecord = [&](TDataSet* Sender, bool& Accept) {
        Accept = Sender->FieldByName("ID")->AsInteger() % 2 == 0;
    };
    EXPECT_EQ((TIds{2, 6}), IdsUnder("ID <> 4"));
    EXPECT_EQ((TIds{2, 4, 6}), IdsUnder(""));
}

TEST_F(DataSetFilterTest, ACalculatedFieldCanBeFiltered)
{
    auto* id = new TIntegerField(DataSet.get());
    id->SetFieldName("ID");
    id->SetDataSet(DataSet.get());
    auto* twice = new TIntegerField(DataSet.get());
    twice->SetFieldName("TWICE");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(DataSet.get());
    DataSet->OnCalcFields = [&](TDataSet*) { twice->SetAsInteger(id->AsInteger() * 2); };
    DataSet->SetFilter("TWICE > 6");
    DataSet->SetFiltered(true);
    DataSet->Open();
    EXPECT_EQ((TIds{4, 5, 6}), ShownIds());
    // On the open dataset the parser is built again, the calculated field counting as an internal
    // one meanwhile; any other change of the open dataset's fields is still refused.
    DataSet->SetFilter("TWICE > 10");
    EXPECT_EQ(fkCalculated, twice->FieldKind());
    EXPECT_EQ((TIds{6}), ShownIds());
    EXPECT_THROW(twice->SetFieldKind(fkInternalCalc), EDatabaseError);
    auto* late = new TIntegerField(DataSet.get());
    late->SetFieldName("LATE");
    EXPECT_THROW(late->SetDataSet(DataSet.get()), EDatabaseError);
}

TEST_F(DataSetFilterTest, RecordNumbersAndCountCoverTheShownRecordsOnly)
{
    ShowVisibleNumbers();
    DataSet->Open();
    EXPECT_EQ((TIds{1, 2, 5, 6}), IdsUnder("ID <> 3 and ID <> 4"));
    GoToId(5);
    EXPECT_EQ(3, DataSet->RecNo());
    EXPECT_EQ(4, DataSet->RecordCount());
    DataSet->First();
    DataSet->SetRecNo(3);
    EXPECT_EQ(5, CurrentID());
    DataSet->SetRecNo(4);
    EXPECT_EQ(6, CurrentID());
    DataSet->SetRecNo(2);
    EXPECT_EQ(2, CurrentID());
    // Without the option the numbers are the records' places among all of them.
    DataSet->SetOptions(DataSet->Options() - TpQORDsOptions{poVisibleRecno});
    GoToId(5);
    EXPECT_EQ(5, DataSet->RecNo());
}

TEST_F(DataSetFilterTest, ANumberAfterAJumpCountsTheRecordsNeverShown)
{
    ShowVisibleNumbers();
    DataSet->SetFilter("ID = 1 or ID = 6");
    DataSet->SetFiltered(true);
    DataSet->Open();
    // Last passes the hidden records 2 to 5 without reading them into the dataset's window.
    DataSet->Last();
    EXPECT_EQ(6, CurrentID());
    EXPECT_EQ(2, DataSet->RecNo());
    DataSet->SetRecNo(1);
    EXPECT_EQ(1, CurrentID());
    DataSet->SetRecNo(2);
    EXPECT_EQ(6, CurrentID());
}

TEST_F(DataSetFilterTest, TheCountFollowsChangesThatShowOrHideRecords)
{
    ShowVisibleNumbers();
    DataSet->SetCachedUpdates(true);
    DataSet->SetFilter("CODE = 'q'");
    DataSet->SetFiltered(true);
    DataSet->Open();
    DataSet->Last();
    ASSERT_EQ(2, DataSet->RecordCount());

    // A post that hides a record.
    GoToId(5);
    DataSet->Edit();
    DataSet->FieldByName("CODE")->SetAsString("r");
    DataSet->Post();
    EXPECT_EQ(1, DataSet->RecordCount());
    EXPECT_EQ((TIds{6}), ShownIds());

    // Cancelling the cached changes shows it again.
    DataSet->CancelUpdates();
    EXPECT_EQ(2, DataSet->RecordCount());

    // A delete.
    GoToId(6);
    DataSet->Delete();
    EXPECT_EQ(1, DataSet->RecordCount());

    // Deleted records shown through UpdateRecordTypes.
    DataSet->SetUpdateRecordTypes({cusUnmodified, cusModified, cusInserted, cusDeleted});
    EXPECT_EQ(2, DataSet->RecordCount());
    DataSet->SetUpdateRecordTypes({cusUnmodified, cusModified, cusInserted});
    EXPECT_EQ(1, DataSet->RecordCount());
}

TEST_F(DataSetFilterTest, TheCountFollowsARefreshedRecord)
{
    ShowVisibleNumbers();
    DataSet->RefreshSQL()->SetText("select * from F where ID = :ID");
    DataSet->SetFilter("CODE = 'q'");
    DataSet->SetFiltered(true);
    DataSet->Open();
    DataSet->Last();
    ASSERT_EQ(2, DataSet->RecordCount());
    GoToId(6);
    Server->Execute("UPDATE F SET CODE = 'r' WHERE ID = 6;\n");
    try {
        DataSet->RefreshCurrentRecord(DataSet->RefreshQuery(), DataSet->ActiveRecordBuffer(), false);
        EXPECT_EQ(1, DataSet->RecordCount());
    } catch (...) {
        Server->Execute("UPDATE F SET CODE = 'q' WHERE ID = 6;\n");
        throw;
    }
    Server->Execute("UPDATE F SET CODE = 'q' WHERE ID = 6;\n");
}

TEST_F(DataSetFilterTest, ALocalSortNumbersTheShownRecordsInItsOrder)
{
    ShowVisibleNumbers();
    DataSet->SetFilter("CODE = 'q' or ID = 1");
    DataSet->SetFiltered(true);
    DataSet->Open();
    DataSet->Last();
    ASSERT_EQ(3, DataSet->RecordCount());
    GoToId(5);
    ASSERT_EQ(2, DataSet->RecNo());
    // By character code, descending: dave (hidden), abc, Frank, Eve, Carol (hidden), Bob (hidden).
    DataSet->DoSort({"NAME"}, {false});
    ASSERT_EQ(5, CurrentID());
    EXPECT_EQ(3, DataSet->RecNo());
    EXPECT_EQ((TIds{1, 6, 5}), ShownIds());
    GoToId(5);
    EXPECT_EQ(3, DataSet->RecNo());
    EXPECT_EQ(3, DataSet->RecordCount());
    DataSet->SetRecNo(1);
    EXPECT_EQ(1, CurrentID());
}

TEST_F(DataSetFilterTest, AnInsertedRecordMovesTheHiddenNumbersAfterIt)
{
    ShowVisibleNumbers();
    DataSet->SetCachedUpdates(true);
    DataSet->SetFilter("ID <> 2");
    DataSet->SetFiltered(true);
    DataSet->Open();
    DataSet->FetchAll();
    ASSERT_EQ(5, DataSet->RecordCount());
    DataSet->First();
    DataSet->Insert();
    DataSet->FieldByName("ID")->SetAsInteger(100);
    DataSet->Post();
    EXPECT_EQ(6, DataSet->RecordCount());
    // 100, 1, (2 hidden), 3: the hidden number moved from 2 to 3.
    ASSERT_EQ(1, DataSet->HiddenRecords()->Count());
    EXPECT_EQ(3, DataSet->HiddenRecords()->GetValue(0));
    GoToId(3);
    EXPECT_EQ(3, DataSet->RecNo());
    EXPECT_EQ((TIds{100, 1, 3, 4, 5, 6}), ShownIds());
}

TEST_F(DataSetFilterTest, ChangingTheFilterOfAnOpenDatasetGoesToItsFirstRecord)
{
    DataSet->Open();
    DataSet->SetFiltered(true);
    GoToId(4);
    DataSet->SetFilter("ID > 2");
    EXPECT_EQ(3, CurrentID());
    // Unfiltering keeps the record.
    GoToId(5);
    DataSet->SetFiltered(false);
    EXPECT_EQ(5, CurrentID());
    // Filtering again goes to the first record when the current one is hidden now.
    GoToId(1);
    DataSet->SetFiltered(true);
    EXPECT_EQ(3, CurrentID());
}

TEST_F(DataSetFilterTest, TheFilterSurvivesAReopen)
{
    DataSet->SetFilter("ID >= 5");
    DataSet->SetFiltered(true);
    DataSet->Open();
    EXPECT_EQ((TIds{5, 6}), ShownIds());
    DataSet->Close();
    EXPECT_EQ(nullptr, DataSet->FilterParser());
    DataSet->Open();
    EXPECT_EQ((TIds{5, 6}), ShownIds());
}

TEST_F(DataSetFilterTest, AFilterKeptAcrossReopensReadsTheFieldsOfEachOpening)
{
    DataSet->SetFilter("CODE = '3' or NAME like 'B%'");
    DataSet->SetFiltered(true);
    struct Case {
        const char* Select;
        TIds Ids;
    };
    const Case cases[] = {
        {"select ID, CODE, NAME from F order by ID", {2}},
        // Other order, CODE an integer (compared with the text as a number), NAME a number's text.
        {"select cast(ID * 10 as varchar(5)) as NAME, ID as CODE, ID from F order by ID", {3}},
        {"select NAME, ID, CODE from F order by ID", {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Select);
        DataSet->Close();
        DataSet->SelectSQL()->SetText(c.Select);
        DataSet->Open();
        EXPECT_EQ(c.Ids, ShownIds());
    }
}

TEST_F(DataSetFilterTest, ErrorsOfTheFilterText)
{
    DataSet->Open();
    DataSet->SetFilter("ID > 4");
    DataSet->SetFiltered(true);
    EXPECT_EQ("Can't parse Filter for: \r\nExpression expected but end of expression found",
              MessageOf<Exception>([&] { DataSet->SetFilter("ID ="); }));
    // A refused text changes nothing.
    EXPECT_EQ("ID > 4", DataSet->Filter());
    EXPECT_EQ((TIds{5, 6}), ShownIds());
    EXPECT_EQ("Expression expected but SUM found", MessageOf<Exception>([&] { DataSet->SetFilter("SUM(ID) = 1"); }));
    EXPECT_EQ(dsBrowse, DataSet->State());
    EXPECT_EQ("DS: Field 'NOSUCH' not found", MessageOf<Exception>([&] { DataSet->SetFilter("NOSUCH = 1"); }));
    EXPECT_EQ(dsBrowse, DataSet->State());
}

TEST_F(DataSetFilterTest, TheLimitedBufferModelRefusesFiltering)
{
    try {
        DataSet->CacheModelOptions()->SetCacheModelKind(cmkLimitedBufferSize);
    } catch (const Exception& E) {
        GTEST_SKIP() << "the limited-buffer model cannot be chosen yet: " << E.Message();
    }
    EXPECT_EQ("DS: Filtering is not available in the limited-buffer cache model",
              MessageOf<Exception>([&] { DataSet->SetFiltered(true); }));
    EXPECT_FALSE(DataSet->Filtered());
}

}  // namespace

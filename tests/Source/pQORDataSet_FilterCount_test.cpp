// Counting the records a filter shows (poVisibleRecno) against the private test server: what the
// filter text and OnFilterRecord see of each record during the count, and the dataset as the count
// leaves it, also after an error.
#include "pQORDataSet.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Fields.h"
#include "QORDataSetFixture.h"
#include "Variants.h"

namespace {

// Every kind of column, with a row of nulls (2) and a row of edge values (3); L names the IDs.
const char* const Schema = R"(
CREATE TABLE W (ID INTEGER NOT NULL, S SMALLINT, B BIGINT, N NUMERIC(15,2), D DATE, TM TIME, TS TIMESTAMP,
  NAME VARCHAR(20), C CHAR(5), F DOUBLE PRECISION, M BLOB SUB_TYPE TEXT);
INSERT INTO W VALUES (1, -7, 9000000000, 12.34, '2024-02-29', '13:14:15.678', '2024-02-29 13:14:15.678', 'first  ', 'ab', 1.5, 'memo one');
INSERT INTO W (ID) VALUES (2);
INSERT INTO W VALUES (3, 32767, -1, -0.05, '1899-12-30', '00:00:00', '0001-01-01 00:00:00', '', 'abcde', -2.25, '');
INSERT INTO W VALUES (4, 0, 0, 5000.01, '2000-01-01', '23:59:59.999', '2000-01-01 00:00:00', 'fourth', 'x', 0, 'memo four');
INSERT INTO W VALUES (5, 1, 5, 5000, '2000-01-02', '12:00:00', '2000-01-02 12:00:00', 'fifth', 'y', 5, NULL);
CREATE TABLE L (ID INTEGER NOT NULL, LABEL VARCHAR(10));
INSERT INTO L VALUES (1, 'odd'); INSERT INTO L VALUES (2, 'even'); INSERT INTO L VALUES (3, 'odd');
INSERT INTO L VALUES (4, 'even'); INSERT INTO L VALUES (5, 'odd');
)";

const char* const Columns[] = {"ID", "S", "B", "N", "D", "TM", "TS", "NAME", "C", "F", "M", "TWICE", "LABEL"};

class DataSetFilterCountTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsfiltercount", Schema); }

    void SetUp() override
    {
        DataSetFixture::SetUp();
        Labels.reset(NewDataSet("select * from L order by ID"));
        Labels->Open();
        DataSet.reset(NewDataSet("select * from W order by ID"));
        auto* twice = AddCalculated<TIntegerField>("TWICE");
        auto* label = new TStringField(DataSet.get());
        label->SetFieldName("LABEL");
        label->SetSize(10);
        label->SetFieldKind(fkLookup);
        label->SetKeyFields("ID");
        label->SetLookupDataSet(Labels.get());
        label->SetLookupKeyFields("ID");
        label->SetLookupResultField("LABEL");
        label->SetDataSet(DataSet.get());
        DataSet->OnCalcFields = [this, twice](TDataSet*) {
            ++Calculations;
            twice->SetAsInteger(DataSet->FieldByName("ID")->AsInteger() * 2);
        };
        DataSet->SetOptions(DataSet->Options() + TpQORDsOptions{poVisibleRecno});
    }

    void TearDown() override
    {
        DataSet.reset();
        Labels.reset();
        DataSetFixture::TearDown();
    }

    // Every field's value and text, as the fields answer them now.
    std::string Row()
    {
        std::string row;
        for (const char* name : Columns) {
            TField* field = DataSet->FieldByName(name);
            row += std::string(name) + "=" + (field->IsNull() ? "<null>" : field->AsString()) + "|" +
                   VarToStr(field->Value()) + "|" + field->DisplayText() + ";";
        }
        return row;
    }

    // Record Index's row read by record index, the general way through GetFieldData.
    std::string RowByIndex(int Index)
    {
        DataSet->BeginRecordIndexMode(Index);
        std::string row = Row();
        DataSet->EndRecordIndexMode();
        return row;
    }

    // The count asked again, every record tested anew (the dataset goes to its first record).
    int FreshCount()
    {
        DataSet->SetUpdateRecordTypes(DataSet->UpdateRecordTypes());
        return DataSet->RecordCount();
    }

    // Opens the dataset under Filter, every row fetched, and stands on the record of ID 4; no
    // count has been made yet.
    void OpenOnFourth(const std::string& Filter)
    {
        DataSet->SetFilter(Filter);
        DataSet->SetFiltered(true);
        DataSet->Open();
        DataSet->FetchAll();
        DataSet->First();
        while (!DataSet->Eof() && DataSet->FieldByName("ID")->AsInteger() != 4)
            DataSet->Next();
        ASSERT_FALSE(DataSet->Eof());
    }

    TObjectPtr<TpQORDataSet> Labels;
    int Calculations = 0;
};

TEST_F(DataSetFilterCountTest, AHandlerSeesEveryFieldOfEachRecordAsTheGeneralReadDuringTheCount)
{
    std::map<int, std::string> seen;
    std::vector<TDataSetState> states;
    DataSet->OnFilterRecord = [&](TDataSet* Sender, bool& Accept) {
        states.push_back(Sender->State());
        seen[Sender->FieldByName("ID")->AsInteger()] = Row();
        Accept = Sender->FieldByName("ID")->AsInteger() != 3;
    };
    OpenOnFourth("");
    seen.clear();
    states.clear();
    EXPECT_EQ(4, DataSet->RecordCount());
    ASSERT_EQ(5u, seen.size());
    EXPECT_EQ(std::vector<TDataSetState>(5, dsFilter), states);
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(RowByIndex(index), seen[index + 1]);
    }
    // Spot checks that the rows hold what the table holds, nulls included.
    EXPECT_NE(std::string::npos, seen[1].find("N=12.34|12.34|12.34;"));
    EXPECT_NE(std::string::npos, seen[1].find("M=memo one|"));
    EXPECT_NE(std::string::npos, seen[2].find("S=<null>|"));
    EXPECT_NE(std::string::npos, seen[2].find("M=<null>|"));
    EXPECT_NE(std::string::npos, seen[4].find("TWICE=8|"));
    EXPECT_NE(std::string::npos, seen[4].find("LABEL=even|"));
}

// The filter texts read calculated and lookup fields, numbers of every form, texts and nulls.
TEST_F(DataSetFilterCountTest, FilterTextsCountAsTheWalkShows)
{
    struct TCase {
        std::string Filter;
        int Count;
    };
    const TCase cases[] = {
        {"TWICE > 4", 3},
        {"LABEL = 'odd'", 3},
        {"N > 5000", 1},
        {"N >= 5000 and S < 10", 2},
        {"B > 0 or NAME like 'f%'", 3},
        {"S is null", 1},
        {"C = 'abcde' and F < 0", 1},
        {"F <> 1.5 and TWICE <> 10 and LABEL <> 'odd'", 2},
    };
    DataSet->Open();
    DataSet->FetchAll();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Filter);
        DataSet->SetFilter(c.Filter);
        DataSet->SetFiltered(true);
        EXPECT_EQ(c.Count, FreshCount());
        int walked = 0;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            ++walked;
        EXPECT_EQ(c.Count, walked);
    }
}

TEST_F(DataSetFilterCountTest, TheCountLeavesTheStateAndTheActiveRecordAsTheyWere)
{
    OpenOnFourth("ID <> 2");
    const std::string before = Row();
    const int calculationsBefore = Calculations;
    EXPECT_EQ(4, DataSet->RecordCount());
    EXPECT_GE(Calculations, calculationsBefore + 4) << "the calculated field is computed for each record tested";
    EXPECT_EQ(dsBrowse, DataSet->State());
    EXPECT_EQ(before, Row());
    EXPECT_EQ(3, DataSet->RecNo());
    DataSet->Next();
    EXPECT_EQ(5, DataSet->FieldByName("ID")->AsInteger());
    EXPECT_EQ(4, DataSet->RecNo());
}

TEST_F(DataSetFilterCountTest, AnErrorDuringTheCountLeavesTheDatasetAsItWasAndCountsLaterAgain)
{
    bool failing = false;
    DataSet->OnFilterRecord = [&](TDataSet* Sender, bool& Accept) {
        if (failing && Sender->FieldByName("ID")->AsInteger() == 3)
            throw std::runtime_error("the handler fails");
        Accept = Sender->FieldByName("ID")->AsInteger() != 5;
    };
    OpenOnFourth("");
    const std::string before = Row();
    failing = true;
    EXPECT_THROW(DataSet->RecordCount(), std::runtime_error);
    EXPECT_EQ(dsBrowse, DataSet->State());
    EXPECT_EQ(before, Row());
    failing = false;
    EXPECT_EQ(4, DataSet->RecordCount());
    EXPECT_EQ(4, DataSet->RecNo());
}

// Cached changes (an edited null, a longer and a shorter text, a value made null, an inserted
// record) are what the count's filter text and handler read, as the walk reads them.
TEST_F(DataSetFilterCountTest, CachedChangesCountAsTheWalkShows)
{
    DataSet->SetCachedUpdates(true);
    DataSet->UpdateSQL()->SetText("update W set N = :N, NAME = :NAME where ID = :OLD_ID");
    DataSet->InsertSQL()->SetText("insert into W (ID, N, NAME) values (:ID, :N, :NAME)");
    DataSet->Open();
    DataSet->FetchAll();
    const auto change = [&](int Id, const char* Amount, const char* Name) {
        DataSet->First();
        while (DataSet->FieldByName("ID")->AsInteger() != Id)
            DataSet->Next();
        DataSet->Edit();
        if (Amount)
            DataSet->FieldByName("N")->SetAsString(Amount);
        else
            DataSet->FieldByName("N")->Clear();
        DataSet->FieldByName("NAME")->SetAsString(Name);
        DataSet->Post();
    };
    change(1, nullptr, "first");
    change(2, "7000.5", "f");
    change(3, "6000", "twenty characters ok");
    DataSet->Append();
    DataSet->FieldByName("ID")->SetAsInteger(6);
    DataSet->FieldByName("N")->SetAsString("5000.02");
    DataSet->FieldByName("NAME")->SetAsString("fx");
    DataSet->Post();

    // What the handler sees of each record the filter text lets through.
    std::map<int, std::string> seen;
    DataSet->OnFilterRecord = [&](TDataSet* Sender, bool&) {
        TField* amount = Sender->FieldByName("N");
        seen[Sender->FieldByName("ID")->AsInteger()] =
            (amount->IsNull() ? "<null>" : amount->AsString()) + "|" + Sender->FieldByName("NAME")->AsString();
    };
    struct TCase {
        std::string Filter;
        int Count;
    };
    const TCase cases[] = {
        {"N > 5000", 4},
        {"N is null", 1},
        {"N > 5000 and NAME like 'f%'", 3},
        {"NAME = 'twenty characters ok'", 1},
        {"NAME like '%ch%' or N < 5000.01", 2},
        {"TWICE > 4 and N >= 5000", 4},
        {"N = 7000.5", 1},
        {"N <> 5000 and NAME <> 'f'", 4},  // a null against a value differs
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Filter);
        DataSet->SetFilter(c.Filter);
        DataSet->SetFiltered(true);
        seen.clear();
        EXPECT_EQ(c.Count, FreshCount());
        const std::map<int, std::string> seenByCount = seen;
        seen.clear();
        int walked = 0;
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            ++walked;
        EXPECT_EQ(c.Count, walked);
        EXPECT_EQ(seen, seenByCount);
    }
    DataSet->SetFilter("ID > 0");
    seen.clear();
    EXPECT_EQ(6, FreshCount());
    EXPECT_EQ("<null>|first", seen[1]);
    EXPECT_EQ("7000.5|f", seen[2]);
    EXPECT_EQ("6000|twenty characters ok", seen[3]);
    EXPECT_EQ("5000.02|fx", seen[6]);
}

// Without calculated fields and handlers the count reads each record's columns straight from the
// buffer it reads the records into, finding the columns once: nulls, in-line and out-of-line
// texts, cached edits, a deleted record shown or hidden by its status, and a reopen that moves the
// columns must all read as the walk reads them.
TEST_F(DataSetFilterCountTest, WithoutCalculatedFieldsOrHandlersTheCountReadsAsTheWalk)
{
    struct TCase {
        std::string Filter;
        int Count;
    };
    const auto countAndWalk = [](TpQORDataSet* Plain, const TCase& Case) {
        SCOPED_TRACE(Case.Filter);
        Plain->SetFilter(Case.Filter);
        Plain->SetFiltered(true);
        Plain->SetUpdateRecordTypes(Plain->UpdateRecordTypes());
        EXPECT_EQ(Case.Count, Plain->RecordCount());
        int walked = 0;
        for (Plain->First(); !Plain->Eof(); Plain->Next())
            ++walked;
        EXPECT_EQ(Case.Count, walked);
    };
    TObjectPtr<TpQORDataSet> plain(NewDataSet("select * from W order by ID"));
    plain->SetOptions(plain->Options() + TpQORDsOptions{poVisibleRecno});
    plain->SetCachedUpdates(true);
    plain->UpdateSQL()->SetText("update W set N = :N, NAME = :NAME, C = :C where ID = :OLD_ID");
    plain->InsertSQL()->SetText("insert into W (ID, N, NAME) values (:ID, :N, :NAME)");
    plain->DeleteSQL()->SetText("delete from W where ID = :OLD_ID");
    plain->Open();
    plain->FetchAll();
    const auto moveTo = [&](int Id) {
        plain->First();
        while (plain->FieldByName("ID")->AsInteger() != Id)
            plain->Next();
    };
    const auto change = [&](int Id, const char* Amount, const char* Name, const char* Chars) {
        moveTo(Id);
        plain->Edit();
        for (const auto& [field, value] : {std::pair{"N", Amount}, {"NAME", Name}, {"C", Chars}}) {
            if (value)
                plain->FieldByName(field)->SetAsString(value);
            else
                plain->FieldByName(field)->Clear();
        }
        plain->Post();
    };
    // Shown: 1: 12.34, 'first', 'ab'; 2: 7000.5, NAME null, 'q'; 3: N null, 'twenty characters ok',
    // 'abcde'; 5: 5000, 'fifth', 'y'; 6: 5000.02, 'fx', C null. Deleted: 4: 5000.01, 'fourth', 'x'.
    // Nulls follow records the filter turns down, whose reads found the columns.
    change(1, "12.34", "first", "ab");
    change(2, "7000.5", nullptr, "q");
    change(3, nullptr, "twenty characters ok", "abcde");
    moveTo(4);
    plain->Delete();
    plain->Append();
    plain->FieldByName("ID")->SetAsInteger(6);
    plain->FieldByName("N")->SetAsString("5000.02");
    plain->FieldByName("NAME")->SetAsString("fx");
    plain->Post();
    const TCase cases[] = {
        {"N > 5000", 2},
        {"N is null", 1},
        {"N is not null and N < 7000", 3},
        {"N > 5000 and NAME like 'f%'", 1},
        {"NAME = 'twenty characters ok'", 1},
        {"NAME like '%ch%' or N < 5000.01", 3},
        {"NAME is null or NAME like '%ch%'", 2},
        {"N = 7000.5", 1},
        {"N <> 5000 and NAME <> 'f'", 4},  // a null against a value differs
        {"C = 'abcde'", 1},
        {"C is null or C like 'a%'", 3},
        {"S < 10 and C like 'a%'", 1},
        {"ID <> 1 and NAME like 'fi%'", 1},
    };
    for (const TCase& c : cases)
        countAndWalk(plain.get(), c);
    // A handler that reads the record between the filter's reads turns some records down.
    std::map<int, std::string> seen;
    plain->OnFilterRecord = [&](TDataSet* Sender, bool& Accept) {
        const int id = Sender->FieldByName("ID")->AsInteger();
        seen[id] = Sender->FieldByName("NAME")->AsString() + "|" + Sender->FieldByName("N")->AsString();
        Accept = id != 5;
    };
    countAndWalk(plain.get(), {"N is null or NAME like 'f%'", 3});
    countAndWalk(plain.get(), {"C is null or C like 'a%' or N < 5000.01", 3});
    EXPECT_EQ((std::map<int, std::string>{{1, "first|12.34"}, {3, "twenty characters ok|"}, {5, "fifth|5000"},
                                          {6, "fx|5000.02"}}),
              seen);
    plain->OnFilterRecord = nullptr;
    // The deleted record shown by its status is read like the others.
    plain->SetUpdateRecordTypes({cusUnmodified, cusModified, cusInserted, cusDeleted});
    countAndWalk(plain.get(), {"N > 5000 and NAME like 'f%'", 2});
    countAndWalk(plain.get(), {"C = 'x' or N is null", 2});
    plain->SetUpdateRecordTypes({cusUnmodified, cusModified, cusInserted});
    // Reopened with its columns in another order: the same filter finds the columns anew.
    plain->SetFilter("N > 5000 and NAME like 'f%'");
    EXPECT_EQ(1, plain->RecordCount());
    plain->CancelUpdates();
    plain->Close();
    plain->SelectSQL()->SetText("select NAME, C, N, ID from W order by ID");
    plain->Open();
    plain->FetchAll();
    countAndWalk(plain.get(), {"N > 5000 and NAME like 'f%'", 1});
    countAndWalk(plain.get(), {"N >= 5000 and NAME like 'f%'", 2});
    countAndWalk(plain.get(), {"NAME like 'f%'", 3});
}

}  // namespace

// The chain of source dataset, provider and client dataset: opening, navigation, the change log and
// the statements it becomes, refused rows, transactions, indexes, ranges, key searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "ClientDataSet.h"
#include "Provider.h"
#include "RecordingDataSet.h"
#include "TestHelpers.h"

namespace {

using TColumns = std::vector<std::pair<std::string, std::pair<TFieldType, int>>>;

// One chain as the conversion builds it: dataset, provider and client dataset owned by a form.
struct TChain {
    // Members are initialised in the order they are declared, so Form has to come first: the three
    // lines below pass Form.get() as owner. The owner frees them, which is why plain pointers
    // suffice here.
    TObjectPtr<TComponent> Form{new TComponent(nullptr)};
    TRecordingDataSet* Data = new TRecordingDataSet(Form.get());
    TDataSetProvider* Prov = new TDataSetProvider(Form.get());
    TClientDataSet* CDS = new TClientDataSet(Form.get());

    TChain()
    {
        Data->SetName("PeopleData");
        Prov->SetName("PeopleProv");
        CDS->SetName("PeopleCDS");
        Prov->SetDataSet(Data);
        // The link goes by name, not by pointer, so it works only if the provider carries exactly
        // this name. A name without a match is not noticed here but at Open.
        CDS->SetProviderName("PeopleProv");
        // Without this option SetCommandText raises "Dynamic SQL is not allowed", so the chain
        // could not be given a select at all.
        Prov->SetOptions({poAllowCommandText});
    }
    TField* F(const std::string& Name) const { return CDS->FieldByName(Name); }
    // The values of column Name over the rows shown, from the first.
    std::vector<std::string> Column(const std::string& Name) const
    {
        // Walking the rows moves the cursor although the method is const: afterwards the dataset
        // is at Eof. A test that needs a certain row must go there again. Null becomes "<null>",
        // which keeps it apart from an empty string.
        std::vector<std::string> values;
        for (CDS->First(); !CDS->Eof(); CDS->Next()) values.push_back(F(Name)->IsNull() ? "<null>" : F(Name)->AsString());
        return values;
    }
    std::vector<std::string> SQL() const
    {
        // Texts come in the order the statements reached the source. Bound values are not part of
        // them and have to be read from Statements.
        std::vector<std::string> texts;
        for (const auto& statement : Data->Statements) texts.push_back(statement.SQL);
        return texts;
    }
};

std::string Shown(const Variant& Value)
{
    // Null and unassigned give the same text as a null field in Column, so expected lists can use
    // one spelling for both.
    return Value.IsNull() || Value.IsEmpty() ? "<null>" : Value.AsString();
}

std::vector<std::string> Shown(const std::vector<Variant>& Values)
{
    std::vector<std::string> texts;
    for (const Variant& value : Values) texts.push_back(Shown(value));
    return texts;
}

// The order of the columns matters: generated inserts list them in this order, and so do the where
// clauses for the columns they use.
const TColumns PeopleColumns = {{"ID", {ftInteger, 0}},   {"NAME", {ftString, 20}}, {"NOTE", {ftString, 20}},
                                {"PHOTO", {ftBlob, 0}},   {"STARTS", {ftTime, 0}},  {"STAMP", {ftDateTime, 0}}};

// Two people: 1 Anna (no note, a photo, times set) and 2 Boris (note "x", no photo).
void FillPeople(TChain& Chain)
{
    // The photo is six bytes, four letters and two control characters, so a blob cut or converted
    // as text would show. Times are days with a fraction: 0.5 is noon, 45000.25 is six in the
    // morning of day 45000.
    Chain.Data->Fill(PeopleColumns, {{1, Text("Anna"), Null(), Text("JPEG\x01\x02"), Variant::FromDate(0.5), Variant::FromDate(45000.25)},
                                     {2, Text("Boris"), Text("x"), Null(), Null(), Null()}});
    Chain.CDS->SetCommandText("select * from PEOPLE");
}

TEST(ClientDataSetOpen, ReadsEveryRowWithBlobsAndStandsOnTheFirst)
{
    TChain c;
    FillPeople(c);
    c.CDS->Open();
    EXPECT_EQ(2, c.CDS->RecordCount());
    EXPECT_EQ(1, c.F("ID")->AsInteger());
    EXPECT_FALSE(c.CDS->Eof());
    EXPECT_EQ("JPEG\x01\x02", c.F("PHOTO")->AsString());
    EXPECT_TRUE(c.F("NOTE")->IsNull());
    // A null field is null as a variant too, and only its text form turns into an empty string.
    // Code that must tell null from "" has to ask IsNull.
    EXPECT_TRUE(c.F("NOTE")->Value().IsNull());
    EXPECT_EQ("", c.F("NOTE")->AsString());
    // The source gets the text twice: setting the command text already reaches it, which is also
    // when parameters are fetched, and Open sends it again.
    EXPECT_EQ(std::vector<std::string>({"text select * from PEOPLE", "text select * from PEOPLE"}), c.Data->Calls);
    // The rows were read into the client dataset, so the source is closed again while the client
    // stays open.
    EXPECT_FALSE(c.Data->Active());

    TMemoryStream saved;
    dynamic_cast<TBlobField*>(c.F("PHOTO"))->SaveToStream(saved);
    // 4 letters + 2 control bytes = 6: the stream gets the raw bytes, with no length prefix or
    // terminator.
    EXPECT_EQ(6, saved.Size());
}

TEST(ClientDataSetOpen, EmptySourceIsAtItsEndAndFieldsReadNull)
{
    TChain c;
    // The source has a column but no row, so the field exists and can be read without raising.
    c.Data->Fill({{"F_MAX", {ftInteger, 0}}}, {});
    c.CDS->SetCommandText("select Max (ID) as F_MAX from T");
    c.CDS->Open();
    EXPECT_TRUE(c.CDS->Eof());
    EXPECT_EQ(0, c.CDS->RecordCount());
    EXPECT_TRUE(c.F("F_MAX")->IsNull());
    // Null reads as 0, the same as a stored zero; IsNull is what separates the two.
    EXPECT_EQ(0, c.F("F_MAX")->AsInteger());
}

TEST(ClientDataSetOpen, BadNamesAndValuesRaise)
{
    TChain c;
    c.Data->Fill({{"CODE", {ftString, 10}}}, {{Text("abc")}});
    c.CDS->SetCommandText("select CODE from T");
    c.CDS->Open();
    EXPECT_EQ("PeopleCDS: Field 'MISSING' not found", MessageOf<EDatabaseError>([&] { c.CDS->FieldByName("MISSING"); }));
    // The kind of the exception is what counts here, so the wording of the conversion message is
    // left open.
    EXPECT_NE("<no exception>", MessageOf<EConvertError>([&] { c.F("CODE")->AsInteger(); }));

    TChain unwired;
    // This replaces the valid name given by the constructor. The call itself does not raise; the
    // lookup fails in Open, and the dataset must then stay inactive.
    unwired.CDS->SetProviderName("NoSuchProv");
    EXPECT_EQ("PeopleCDS: Missing data provider or data packet", MessageOf<EDatabaseError>([&] { unwired.CDS->Open(); }));
    EXPECT_FALSE(unwired.CDS->Active());

    TChain noText;
    // Clearing the options after construction takes the permission away again. The error comes
    // from SetCommandText itself, before any Open, and carries the provider's name instead of the
    // client dataset's.
    noText.Prov->SetOptions({});
    EXPECT_EQ("PeopleProv: Dynamic SQL is not allowed",
              MessageOf<EDatabaseError>([&] { noText.CDS->SetCommandText("select 1 from T"); }));
}

TEST(ClientDataSetOpen, CommandTextFetchesParamsThatGoWithTheOpen)
{
    TChain c;
    // The parameter must be on the source before the command text is set, because that call is
    // what copies the list to the client dataset.
    c.Data->SelectParams.CreateParam(ftInteger, "ID_STAFF", ptInputOutput);
    c.Data->Fill({{"ID_STAFF", {ftInteger, 0}}}, {{7}});
    c.CDS->SetCommandText("select ID_STAFF from STAFF where ID_STAFF = :ID_STAFF");
    ASSERT_EQ(1, c.CDS->Params()->Count());
    EXPECT_EQ("ID_STAFF", c.CDS->Params()->Items(0)->Name());
    // The value is set on the client's own parameter; the source sees it when Open sends the
    // parameters along.
    c.CDS->Params()->Items(0)->SetAsInteger(7);
    c.CDS->Open();
    // The parameters are the last call recorded, so they arrive after the text they belong to.
    EXPECT_EQ("params ID_STAFF=7", c.Data->Calls.back());
    EXPECT_EQ(7, c.Data->SelectParams.Items(0)->AsInteger());
}

TEST(ClientDataSetOpen, EachOpenWithoutPersistentFieldsBringsItsOwnColumns)
{
    TChain c;
    c.Data->Fill({{"A", {ftInteger, 0}}}, {{1}});
    c.CDS->SetCommandText("select A from T");
    c.CDS->Open();
    EXPECT_EQ(1, c.CDS->FieldCount());
    c.CDS->Close();
    // The new columns share no name with the old one, so a field left over from the first open
    // would show both in the count and in the search for "A".
    c.Data->Fill({{"B", {ftString, 5}}, {"C", {ftInteger, 0}}}, {{Text("b"), 2}});
    c.CDS->SetCommandText("select B, C from T");
    c.CDS->Open();
    EXPECT_EQ(2, c.CDS->FieldCount());
    // FindField answers a missing name with a null pointer, where FieldByName raises.
    EXPECT_EQ(nullptr, c.CDS->FindField("A"));
    EXPECT_EQ("b", c.F("B")->AsString());
}

TEST(ClientDataSetNavigation, MovingPastTheEndKeepsTheLastRow)
{
    TChain c;
    c.Data->Fill({{"ID", {ftInteger, 0}}}, {{1}, {2}, {3}});
    c.CDS->SetCommandText("select ID from T");
    c.CDS->Open();
    struct Step {
        int Distance;
        int Moved;
        int Id;
        bool Eof;
    };
    // The steps run on one dataset, each starting where the last one ended. Eof is not set by
    // reaching row 3 but by trying to go beyond it: the second step stands on 3 with Eof false,
    // the third moves 0 rows and sets it. Going back clears it, and 10 from row 1 moves just 2.
    const std::vector<Step> steps = {{1, 1, 2, false}, {1, 1, 3, false}, {1, 0, 3, true}, {-2, -2, 1, false}, {10, 2, 3, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Distance);
        EXPECT_EQ(step.Moved, c.CDS->MoveBy(step.Distance));
        EXPECT_EQ(step.Id, c.F("ID")->AsInteger());
        EXPECT_EQ(step.Eof, c.CDS->Eof());
    }
}

TEST(ClientDataSetEditing, EditOfAnEmptyDataSetInsertsARow)
{
    TChain c;
    c.Data->Fill({{"ID", {ftInteger, 0}}, {"NAME", {ftString, 10}}}, {});
    c.CDS->SetCommandText("select ID, NAME from PEOPLE");
    c.CDS->Open();
    c.CDS->Edit();
    // There is no row to edit, so Edit turns into an insert; the later apply must therefore send
    // an insert, not an update.
    EXPECT_EQ(dsInsert, c.CDS->State());
    c.F("ID")->SetAsInteger(1);
    c.CDS->Post();
    EXPECT_EQ(1, c.CDS->RecordCount());
    EXPECT_EQ(0, c.CDS->ApplyUpdates(-1));
    // NAME was never set. Nulls are written into the text as the word null and take no "?", so
    // this statement has a single bound value.
    EXPECT_EQ(std::vector<std::string>({"insert into \"PEOPLE\" (\"ID\", \"NAME\") values (?, null)"}), c.SQL());
}

// The statements the change log becomes, with their "?" values in order.
TEST(ClientDataSetApply, StatementsOfTheChangeLog)
{
    // Anna's note is null, and in SQL "= null" matches no row, hence "is null". That part binds no
    // value, so the clause takes two: 1 and Anna.
    const std::string whereAnna = " where \"PEOPLE\".\"ID\" = ? and \"PEOPLE\".\"NAME\" = ? and \"PEOPLE\".\"NOTE\" is null";
    struct Case {
        const char* Name;
        // Runs on an open chain standing on Anna, the first row, and leaves its changes in the log
        // for the common part of the test to apply.
        std::function<void(TChain&)> Change;
        std::vector<std::string> SQL;
        std::vector<std::string> Values;  // of every statement, one after another
        // Cases that leave this out get double quotes; the last case passes an empty string to
        // have names written bare.
        std::string Quote = "\"";
    };
    const std::vector<Case> cases = {
        {"insert with nulls and a blob",
         [](TChain& c) {
             c.CDS->Append();
             c.F("ID")->SetAsInteger(3);
             c.F("NAME")->SetAsString("Vera");
             TMemoryStream photo;
             photo.WriteBuffer("PIC", 3);
             // After the write the stream stands at its end, yet "PIC" arrives in the statement:
             // loading takes the whole stream, not the rest from its current position.
             dynamic_cast<TBlobField*>(c.F("PHOTO"))->LoadFromStream(photo);
             c.CDS->Post();
         },
         {"insert into \"PEOPLE\" (\"ID\", \"NAME\", \"NOTE\", \"PHOTO\", \"STARTS\", \"STAMP\") values (?, ?, null, ?, null, null)"},
         {"3", "Vera", "PIC"}},
        {"update of the changed column; blob and times stay out of the where clause",
         [](TChain& c) {
             c.CDS->Edit();
             // Values are bound in the order of their "?" in the text: first the new name for the
             // set part, then 1 and Anna for the where clause.
             c.F("NAME")->SetAsString("Anya");
             c.CDS->Post();
         },
         {"update \"PEOPLE\" \"PEOPLE\" set \"NAME\" = ?" + whereAnna},
         {"Anya", "1", "Anna"}},
        {"repeated edits make one update over the original values",
         [](TChain& c) {
             c.CDS->Edit();
             c.F("NAME")->SetAsString("Anya");
             c.CDS->Post();
             // The second edit starts from Anya, but the database still holds Anna. The where
             // clause must use the values as they were read, or the update would find no row.
             c.CDS->Edit();
             c.F("NAME")->SetAsString("Annet");
             c.F("NOTE")->SetAsString("n");
             c.CDS->Post();
         },
         {"update \"PEOPLE\" \"PEOPLE\" set \"NAME\" = ?, \"NOTE\" = ?" + whereAnna},
         {"Annet", "n", "1", "Anna"}},
        {"a value set to null is written as null",
         [](TChain& c) {
             c.CDS->Next();
             c.CDS->Edit();
             // The new null goes into the text, while the where clause binds the old note "x",
             // giving the values 2, Boris, x and nothing for the set part.
             c.F("NOTE")->Clear();
             c.CDS->Post();
         },
         {"update \"PEOPLE\" \"PEOPLE\" set \"NOTE\" = null where \"PEOPLE\".\"ID\" = ? and \"PEOPLE\".\"NAME\" = ? and "
          "\"PEOPLE\".\"NOTE\" = ?"},
         {"2", "Boris", "x"}},
        {"an edit that changes nothing sends nothing",
         [](TChain& c) {
             c.CDS->Edit();
             // Two ways to end with no change: Anna is overwritten with the same value, and Boris
             // goes to B and back over two posts. The second works only because the log compares
             // with the values first read, not with those of the last post.
             c.F("NAME")->SetAsString("Anna");
             c.CDS->Post();
             c.CDS->Next();
             c.CDS->Edit();
             c.F("NAME")->SetAsString("B");
             c.CDS->Post();
             c.CDS->Edit();
             c.F("NAME")->SetAsString("Boris");
             c.CDS->Post();
         },
         {},
         {}},
        {"an inserted row edited again stays one insert, in log order",
         [](TChain& c) {
             // The cursor is on Anna, so the new row goes in before her and Last still finds
             // Boris.
             c.CDS->Insert();
             c.F("ID")->SetAsInteger(5);
             c.CDS->Post();
             c.CDS->Last();
             c.CDS->Edit();
             c.F("NAME")->SetAsString("Bob");
             c.CDS->Post();
             // A failed ASSERT leaves just this lambda; the apply and the comparisons of the outer
             // test would still run.
             ASSERT_TRUE(c.CDS->Locate("ID", 5, {}));
             c.CDS->Edit();
             // The row is already logged as an insert, so the new name is merged into it. It keeps
             // its first place in the log, ahead of the update of Boris: 5, Eva come before Bob,
             // 2, Boris, x.
             c.F("NAME")->SetAsString("Eva");
             c.CDS->Post();
         },
         {"insert into \"PEOPLE\" (\"ID\", \"NAME\", \"NOTE\", \"PHOTO\", \"STARTS\", \"STAMP\") values (?, ?, null, null, null, null)",
          "update \"PEOPLE\" \"PEOPLE\" set \"NAME\" = ? where \"PEOPLE\".\"ID\" = ? and \"PEOPLE\".\"NAME\" = ? and "
          "\"PEOPLE\".\"NOTE\" = ?"},
         {"5", "Eva", "Bob", "2", "Boris", "x"}},
        {"a deleted row: a where clause over its values",
         [](TChain& c) {
             c.CDS->Next();
             c.CDS->Delete();
             // The row leaves the view at once, but its old values stay in the log, because the
             // delete needs them for its where clause.
             EXPECT_EQ(1, c.CDS->RecordCount());
         },
         {"delete from \"PEOPLE\" where \"PEOPLE\".\"ID\" = ? and \"PEOPLE\".\"NAME\" = ? and \"PEOPLE\".\"NOTE\" = ?"},
         {"2", "Boris", "x"}},
        {"dialect 1: names unquoted",
         [](TChain& c) {
             c.CDS->Edit();
             c.F("NAME")->SetAsString("Anya");
             c.CDS->Post();
         },
         {"update PEOPLE PEOPLE set NAME = ? where PEOPLE.ID = ? and PEOPLE.NAME = ? and PEOPLE.NOTE is null"},
         {"Anya", "1", "Anna"},
         ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each case gets its own chain, so no log, statement or quote setting carries over to the
        // next.
        TChain c;
        FillPeople(c);
        c.Data->QuoteChar = test.Quote;
        c.CDS->Open();
        test.Change(c);
        EXPECT_EQ(0, c.CDS->ApplyUpdates(-1));
        EXPECT_EQ(test.SQL, c.SQL());
        std::vector<std::string> values;
        for (const auto& statement : c.Data->Statements)
            for (const std::string& value : Shown(statement.Values)) values.push_back(value);
        EXPECT_EQ(test.Values, values);
        EXPECT_EQ(0, c.CDS->ChangeCount());
        // Applied rows stay, unchanged: a second apply sends nothing.
        c.Data->Statements.clear();
        EXPECT_EQ(0, c.CDS->ApplyUpdates(-1));
        EXPECT_TRUE(c.SQL().empty());
    }
}

TEST(ClientDataSetApply, RefusedRowsAreCountedAndStayLoggedWithTheirMessage)
{
    struct Case {
        const char* Name;
        // Stands in for the server: the result is the number of rows affected, and a throw is a
        // refusal by the database. Exactly 1 counts as success; 0 and 2 are turned into errors by
        // the caller.
        std::function<int(const TRecordingDataSet::TStatement&)> Outcome;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {"the server refuses the row",
         [](const TRecordingDataSet::TStatement& s) -> int {
             // ID is the sole column, so Values[0] is the ID and the condition picks the middle
             // one of the three inserts.
             if (Shown(s.Values[0]) == "2") throw EDatabaseError("CHECK constraint POSITIVE_ID violated");
             return 1;
         },
         "CHECK constraint POSITIVE_ID violated"},
        {"no row affected", [](const TRecordingDataSet::TStatement& s) { return Shown(s.Values[0]) == "2" ? 0 : 1; },
         "Record not found or changed by another user"},
        {"two rows affected", [](const TRecordingDataSet::TStatement& s) { return Shown(s.Values[0]) == "2" ? 2 : 1; },
         "Update affected more than 1 record."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        TChain c;
        c.Data->Fill({{"ID", {ftInteger, 0}}}, {});
        c.CDS->SetCommandText("select ID from PEOPLE");
        c.CDS->Open();
        for (int id = 1; id <= 3; ++id) {
            c.CDS->Append();
            c.F("ID")->SetAsInteger(id);
            c.CDS->Post();
        }
        c.Data->Outcome = test.Outcome;
        // With -1 there is no limit on errors, so the failure of row 2 does not keep row 3 from
        // being sent. The result is the number of refused rows, not of applied ones.
        EXPECT_EQ(1, c.CDS->ApplyUpdates(-1));
        EXPECT_EQ(3u, c.Data->Statements.size());
        // Rows 1 and 3 have left the log, and row 2 waits for the next apply. All three are still
        // shown in the dataset.
        EXPECT_EQ(1, c.CDS->ChangeCount());
        EXPECT_EQ(std::vector<std::string>({test.Message}), c.CDS->UpdateErrors());
        EXPECT_EQ(3, c.CDS->RecordCount());
        // Only the refused row is sent again.
        c.Data->Statements.clear();
        // With no outcome function the recording source accepts each statement, so the row refused
        // before now goes through.
        c.Data->Outcome = nullptr;
        EXPECT_EQ(0, c.CDS->ApplyUpdates(-1));
        ASSERT_EQ(1u, c.Data->Statements.size());
        EXPECT_EQ("2", Shown(c.Data->Statements[0].Values[0]));
        // The messages belong to the latest apply; a successful one leaves none of the earlier
        // behind.
        EXPECT_TRUE(c.CDS->UpdateErrors().empty());
    }
}

TEST(ClientDataSetApply, TheSourceMayApplyARowItselfSeeingItsOldAndNewValues)
{
    TChain c;
    FillPeople(c);
    c.CDS->Open();
    c.CDS->Edit();
    c.F("NAME")->SetAsString("Anya");
    c.CDS->Post();
    c.CDS->Append();
    c.F("ID")->SetAsInteger(3);
    c.CDS->Post();
    std::vector<std::string> seen;
    // Called for each logged row before a statement is made for it. Returning true means the
    // source has dealt with the row, so no SQL follows; false leaves it to the generated
    // statement.
    c.Data->UpdateRecord = [&](TUpdateKind Kind, TDataSet* Delta) {
        TField* name = Delta->FieldByName("NAME");
        // The kind is written as its number, so "0 1 Anna->Anya" is an update of ID 1 and "1 3
        // <null>-><null>" an insert of ID 3. The inserted row has no old value and its name was
        // never set.
        seen.push_back(std::to_string(Kind) + " " + Delta->FieldByName("ID")->AsString() + " " + Shown(name->OldValue()) + "->" +
                       Shown(name->Value()));
        return Kind == ukModify;
    };
    EXPECT_EQ(0, c.CDS->ApplyUpdates(-1));
    EXPECT_EQ(std::vector<std::string>({"0 1 Anna->Anya", "1 3 <null>-><null>"}), seen);
    EXPECT_EQ(std::vector<std::string>({"insert into \"PEOPLE\" (\"ID\", \"NAME\", \"NOTE\", \"PHOTO\", \"STARTS\", \"STAMP\") "
                                        "values (?, null, null, null, null, null)"}),
              c.SQL());
    c.CDS->First();
    EXPECT_EQ("Anya", c.F("NAME")->AsString());
    // A row the source applied itself counts as done, just like one sent as SQL: it keeps its new
    // value and leaves the log.
    EXPECT_EQ(0, c.CDS->ChangeCount());
}

TEST(ClientDataSetApply, StartsAndEndsATransactionOnlyWhenNoneIsActive)
{
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active);
        TChain c;
        c.Data->Fill({{"ID", {ftInteger, 0}}}, {});
        c.CDS->SetCommandText("select ID from PEOPLE");
        c.CDS->Open();
        c.CDS->Append();
        c.F("ID")->SetAsInteger(1);
        c.CDS->Post();
        // Opening has recorded calls of its own; they are dropped so that the list holds nothing
        // but what the apply does.
        c.Data->Calls.clear();
        c.Data->InTransaction = active;
        c.CDS->ApplyUpdates(-1);
        // With a transaction already running, neither start nor commit is called, so ending it
        // stays with whoever began it.
        EXPECT_EQ(active ? std::vector<std::string>{} : std::vector<std::string>({"start", "commit"}), c.Data->Calls);
    }
}

TEST(ClientDataSetApply, EmptyDataSetAndCloseDropRowsAndLog)
{
    TChain c;
    FillPeople(c);
    c.CDS->Open();
    c.CDS->Edit();
    c.F("NAME")->SetAsString("Anya");
    c.CDS->Post();
    // This clears the client's copy and its log; the rows are not deleted in the source, so the
    // following apply has no delete to send, and the edit of Anna is lost as well.
    c.CDS->EmptyDataSet();
    EXPECT_TRUE(c.CDS->Eof());
    EXPECT_EQ(0, c.CDS->RecordCount());
    EXPECT_EQ(0, c.CDS->ApplyUpdates(-1));
    EXPECT_TRUE(c.SQL().empty());

    // The dataset is still open after EmptyDataSet, so a row can be added without another Open.
    c.CDS->Append();
    c.F("ID")->SetAsInteger(9);
    c.CDS->Post();
    c.CDS->Close();
    c.CDS->Open();
    // The two rows are read afresh from the source. The posted but unapplied row 9 is gone with
    // the close; a count of 3 would mean it had survived.
    EXPECT_EQ(2, c.CDS->RecordCount());
    EXPECT_EQ(0, c.CDS->ChangeCount());
    EXPECT_EQ(0, c.CDS->ApplyUpdates(-1));
    EXPECT_TRUE(c.SQL().empty());
}

// The key-map column: persistent fields from FieldDefs.Update plus an internally calculated integer.
TEST(ClientDataSetKeyMap, ColumnHeldOnlyInMemory)
{
    TChain c;
    c.Data->Fill({{"ID_REF", {ftInteger, 0}}, {"NAME", {ftString, 10}}}, {{10, Text("a")}, {20, Text("b")}});
    c.CDS->SetCommandText("select * from REFERENCE");
    // Update fetches the column definitions without opening the dataset, which lets the fields be
    // created before the first Open.
    c.CDS->FieldDefs()->Update();
    ASSERT_EQ(2, c.CDS->FieldDefs()->Count());
    EXPECT_FALSE(c.CDS->Active());
    for (int i = 0; i < c.CDS->FieldDefs()->Count(); ++i) c.CDS->FieldDefs()->Items(i)->CreateField(c.CDS);
    // The dataset is the owner, so no delete is needed. The field must be attached before Open for
    // the rows to have room for its value.
    auto* map = new TIntegerField(c.CDS);
    map->SetFieldName("ID_Vorn");
    map->SetFieldKind(fkInternalCalc);
    map->SetDataSet(c.CDS);
    map->SetName("PeopleCDSID_Vorn");
    // Added after the loop above on purpose: the loop makes a field for each definition, and would
    // otherwise create a second ID_Vorn beside this one.
    c.CDS->FieldDefs()->Add("ID_Vorn", ftInteger, 0, false);
    c.CDS->Open();

    EXPECT_TRUE(map->IsNull());
    EXPECT_EQ(0, map->AsInteger());
    c.CDS->Edit();
    map->SetAsInteger(7);
    c.CDS->Post();
    // Although the row was edited and posted, the sole value changed is one the source does not
    // know, so there is nothing to log.
    EXPECT_EQ(0, c.CDS->ChangeCount());
    c.CDS->Next();
    // The value is kept per row: the second row still reads 0 from null, and going back to the
    // first finds the 7 again.
    EXPECT_EQ(0, map->AsInteger());
    c.CDS->First();
    EXPECT_EQ(7, map->AsInteger());
    c.CDS->Append();
    c.F("ID_REF")->SetAsInteger(30);
    map->SetAsInteger(3);
    c.CDS->Post();
    c.CDS->ApplyUpdates(-1);
    // The 3 given to the in-memory column does not appear. The table is PEOPLE though the select
    // reads REFERENCE, so the name in the statement is not taken from the command text.
    EXPECT_EQ(std::vector<std::string>({"insert into \"PEOPLE\" (\"ID_REF\", \"NAME\") values (?, null)"}), c.SQL());

    // Closed and cleared, the chain takes other columns.
    c.CDS->Close();
    // Fields created by hand outlive Close, unlike those an Open makes for itself, so both the
    // fields and their definitions have to be emptied before other columns can be opened.
    c.CDS->Fields()->Clear();
    c.CDS->FieldDefs()->Clear();
    c.Data->Fill({{"OTHER", {ftInteger, 0}}}, {{1}});
    c.CDS->SetCommandText("select OTHER from T");
    c.CDS->Open();
    EXPECT_EQ(1, c.CDS->FieldCount());
}

// Rows of a staff-reference kind: (STAFF_ID, VISIBLE, ID_REF, NAME).
struct TIndexedChain : TChain {
    TIndexedChain()
    {
        // The held order by ID_REF is 7, 5, 3, -5, 1, 9. STAFF_ID 2 occurs four times and VISIBLE
        // and NAME each have a null, which gives the index tests ties, nulls and mixed case to
        // sort.
        Data->Fill({{"STAFF_ID", {ftInteger, 0}}, {"VISIBLE", {ftInteger, 0}}, {"ID_REF", {ftInteger, 0}}, {"NAME", {ftString, 10}}},
                   {{2, 1, 7, Text("b")},
                    {1, 1, 5, Text("a")},
                    {2, 0, 3, Text("B")},
                    {2, 1, -5, Null()},
                    {3, 0, 1, Text("c")},
                    {2, Null(), 9, Text("n")}});
        CDS->SetCommandText("select * from STAFF_REF");
        CDS->Open();
    }
};

TEST(ClientDataSetIndex, AscendingByCharacterCodeNullsFirstAndStable)
{
    TIndexedChain c;
    c.CDS->AddIndex("BY_NAME", "NAME");
    c.CDS->AddIndex("BY_STAFF", "STAFF_ID");
    c.CDS->SetIndexName("BY_NAME");
    // "B" has code 66 and "a" 97, so capitals come before small letters; a comparison by language
    // or without case would put a before B.
    EXPECT_EQ(std::vector<std::string>({"<null>", "B", "a", "b", "c", "n"}), c.Column("NAME"));
    c.CDS->SetIndexName("BY_STAFF");
    // Staff 1 gives 5, the four rows of staff 2 keep their held order 7, 3, -5, 9, and staff 3
    // gives 1.
    EXPECT_EQ(std::vector<std::string>({"5", "7", "3", "-5", "9", "1"}), c.Column("ID_REF"));
    c.CDS->SetIndexName("");
    EXPECT_EQ(std::vector<std::string>({"7", "5", "3", "-5", "1", "9"}), c.Column("ID_REF"));
}

TEST(ClientDataSetIndex, SwitchingKeepsTheRowAndCloseEndsTheIndexes)
{
    TIndexedChain c;
    c.CDS->AddIndex("IND", "ID_REF");
    ASSERT_TRUE(c.CDS->Locate("ID_REF", 3, {}));
    c.CDS->SetIndexName("IND");
    EXPECT_EQ(3, c.F("ID_REF")->AsInteger());
    // By ID_REF the row after 3 is 5; in held order it would be -5. The step thus shows that the
    // index, and not just the row, took effect.
    c.CDS->Next();
    EXPECT_EQ(5, c.F("ID_REF")->AsInteger());

    c.CDS->Close();
    EXPECT_EQ("", c.CDS->IndexName());
    c.CDS->Open();
    EXPECT_EQ("PeopleCDS: Index 'IND' not found", MessageOf<EDatabaseError>([&] { c.CDS->SetIndexName("IND"); }));
    // The name is free again after the close and may be used for another column.
    c.CDS->AddIndex("IND", "NAME");
    c.CDS->SetIndexName("IND");
    EXPECT_EQ("<null>", c.Column("NAME").front());
}

TEST(ClientDataSetIndex, RangesKeepNavigationAndLocateInside)
{
    TIndexedChain c;
    c.CDS->AddIndex("STAFF_REF_IND", "STAFF_ID;VISIBLE;ID_REF");
    c.CDS->SetIndexName("STAFF_REF_IND");
    EXPECT_EQ("PeopleCDS: No index currently active",
              MessageOf<EDatabaseError>([&] {
                  // A second chain, opened without an index: a range is defined on the current
                  // index, so SetRange has nothing to compare with and raises.
                  TChain plain;
                  plain.Data->Fill({{"A", {ftInteger, 0}}}, {});
                  plain.CDS->SetCommandText("select A from T");
                  plain.CDS->Open();
                  plain.CDS->SetRange({1}, {1});
              }));
    // Keys are compared column by column until one differs, so ID_REF decides only between rows
    // equal in the first two. The largest int as last value puts no upper limit on ID_REF for
    // visible rows.
    c.CDS->SetRange({2, 0, 1}, {2, 1, 2147483647});
    // (2, 1, -5) lies above the start (2, 0, 1); (2, null, 9) below it.
    EXPECT_EQ(std::vector<std::string>({"3", "-5", "7"}), c.Column("ID_REF"));
    EXPECT_EQ(3, c.CDS->RecordCount());
    // Row 5 exists but belongs to staff 1, so the search stops at the range and does not find it.
    EXPECT_FALSE(c.CDS->Locate("ID_REF", 5, {}));
    EXPECT_TRUE(c.CDS->Locate("ID_REF", 7, {}));
    // A bound with fewer values than the index has columns compares just those given, so all four
    // rows of staff 2 fall inside, whatever their other columns hold.
    c.CDS->SetRange({2}, {2});
    EXPECT_EQ(4, c.CDS->RecordCount());
    EXPECT_EQ(9, c.F("ID_REF")->AsInteger());  // the null VISIBLE sorts first
    c.CDS->SetRange({4}, {4});
    EXPECT_TRUE(c.CDS->Eof());
    EXPECT_TRUE(c.F("ID_REF")->IsNull());
}

TEST(ClientDataSetIndex, TimeFieldRangeComparesTheTimeOfDay)
{
    TChain c;
    c.Data->Fill({{"REFERENCE_ID", {ftInteger, 0}}, {"TIME_BEGIN", {ftTime, 0}}},
                 {{1, Variant::FromDate(0.75)}, {1, Variant::FromDate(0.25)}, {2, Variant::FromDate(0.5)}});
    c.CDS->SetCommandText("select * from GROUP_WT_TIME_ZONE");
    c.CDS->Open();
    c.CDS->AddIndex("WT_TIME_INT_IND", "REFERENCE_ID;TIME_BEGIN");
    c.CDS->SetIndexName("WT_TIME_INT_IND");
    const double today = 46000.0;
    // The bounds carry a full date, the stored times none: compared whole, 0.25 would lie far
    // below 46000 and the range would be empty. Taken as times of day they are 0:00 and the last
    // millisecond, 86399999 of 86400000, so both rows of reference 1 match.
    c.CDS->SetRange({1, Variant::FromDate(today)}, {1, Variant::FromDate(today + 86399999.0 / 86400000.0)});
    ASSERT_EQ(2, c.CDS->RecordCount());
    EXPECT_DOUBLE_EQ(0.25, c.F("TIME_BEGIN")->AsDateTime());
}

TEST(ClientDataSetSearch, LocateIsExactCaseSensitiveAndSeesUnappliedRows)
{
    TIndexedChain c;
    struct Case {
        const char* Fields;
        Variant Values;
        bool Found;
        int IdRef;
    };
    // Posted but never applied, this row exists in the client dataset alone, and the last case
    // must still find it.
    c.CDS->Append();
    c.F("STAFF_ID")->SetAsInteger(8);
    c.F("ID_REF")->SetAsInteger(80);
    c.F("NAME")->SetAsString("new");
    c.CDS->Post();
    // "A" and "ne" would match a search that ignores case or accepts a beginning. For (2, 1) both
    // 7 and -5 fit, and the first in held order wins. Several fields take an array of values, one
    // field a plain value.
    const std::vector<Case> cases = {
        {"NAME", Text("B"), true, 3},
        {"NAME", Text("a"), true, 5},
        {"NAME", Text("A"), false, 0},
        {"NAME", Text("ne"), false, 0},
        {"STAFF_ID;VISIBLE", VarArrayOf({2, 1}), true, 7},
        {"STAFF_ID;NAME", VarArrayOf({2, Text("b")}), true, 7},
        {"NAME", Text("new"), true, 80},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Fields);
        // Start from a known row: a search that fails must leave the cursor where it was, which is
        // ID_REF 7, the first row.
        c.CDS->First();
        EXPECT_EQ(test.Found, c.CDS->Locate(test.Fields, test.Values, {}));
        EXPECT_EQ(test.Found ? test.IdRef : 7, c.F("ID_REF")->AsInteger());
    }
}

TEST(ClientDataSetSearch, FindKeyOnTheCurrentIndex)
{
    TIndexedChain c;
    EXPECT_EQ("PeopleCDS: No index currently active", MessageOf<EDatabaseError>([&] { c.CDS->FindKey({5}); }));
    c.CDS->AddIndex("SDIV_IND", "ID_REF");
    c.CDS->SetIndexName("SDIV_IND");
    // The key is looked up in ID_REF, the column of the index, and the cursor moves to the row
    // found.
    EXPECT_TRUE(c.CDS->FindKey({9}));
    EXPECT_EQ("n", c.F("NAME")->AsString());
    EXPECT_FALSE(c.CDS->FindKey({4}));
    // There is no row with 4, and the cursor neither moves to the nearest key nor to the end.
    EXPECT_EQ("n", c.F("NAME")->AsString());
}

// The index kept in order through appends, inserts, edits and deletes, checked against a plain
// model: the rows in their held order, stable-sorted by (K1, K2) with nulls first and texts by
// character code; ranges over one or both key fields and FindKey over a partial key.
class ClientDataSetIndexModel : public ::testing::TestWithParam<unsigned> {
protected:
    struct TModelRow {
        int Id;
        // An empty optional stands for a null in the column, here and in K2.
        std::optional<int> K1;
        std::optional<std::string> K2;
    };
    using TKey = std::vector<Variant>;

    static int CompareValue(const Variant& A, const Variant& B)
    {
        const bool nullA = A.IsNull(), nullB = B.IsNull();
        // Null sorts before each value, and two nulls are equal, so rows with null keys are ties
        // and keep their held order.
        if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
        if (VarIsStr(A)) {
            const std::string a = A.AsString(), b = B.AsString();
            return a < b ? -1 : (a == b ? 0 : 1);  // char-by-char as unsigned bytes for ASCII texts
        }
        return A.AsInteger() < B.AsInteger() ? -1 : (A.AsInteger() == B.AsInteger() ? 0 : 1);
    }
    static TKey KeyOf(const TModelRow& Row)
    {
        // Both parts are present even when null, so a row's key has length 2 and a bound may be
        // shorter but not longer.
        return {Row.K1 ? Variant(*Row.K1) : Variant(Null()), Row.K2 ? Text(*Row.K2) : Variant(Null())};
    }
    // Lexicographic over the values both keys have.
    static int ComparePrefix(const TKey& Key, const TKey& Bound)
    {
        // Stopping at the shorter key makes a partial bound equal to each row that begins with it:
        // (3, "b") against (3) gives 0, so a range from (3) to (3) takes in all rows with K1 = 3.
        for (size_t i = 0; i < std::min(Key.size(), Bound.size()); ++i)
            if (const int order = CompareValue(Key[i], Bound[i]); order != 0) return order;
        return 0;
    }
    std::vector<TModelRow> Sorted() const
    {
        std::vector<TModelRow> rows = Held;
        // The sort works on a copy, as Held must keep the order of the unindexed dataset. It has
        // to be stable because the index leaves rows with equal keys in held order.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const TModelRow& A, const TModelRow& B) { return ComparePrefix(KeyOf(A), KeyOf(B)) < 0; });
        return rows;
    }
    static std::vector<std::string> Ids(const std::vector<TModelRow>& Rows)
    {
        std::vector<std::string> ids;
        for (const TModelRow& row : Rows) ids.push_back(std::to_string(row.Id));
        return ids;
    }

    int RandomInt(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); }
    std::optional<int> RandomK1()
    {
        // Six outcomes, -1 for null and 0 to 4 as values. So few on 40 or more rows make equal
        // keys common, which is where the order of ties is tested.
        const int value = RandomInt(-1, 4);
        return value < 0 ? std::nullopt : std::optional<int>(value);
    }
    std::optional<std::string> RandomK2()
    {
        // "B" sorts before "a" by code, and "ab" falls between "a" and "b", so case and length
        // both matter to the order.
        static const char* const texts[] = {"a", "b", "B", "c", "ab"};
        const int value = RandomInt(-1, 4);
        return value < 0 ? std::nullopt : std::optional<std::string>(texts[value]);
    }
    Variant RandomKeyValue(size_t Field)
    {
        if (Field == 0) {
            const std::optional<int> k1 = RandomK1();
            return k1 ? Variant(*k1) : Variant(Null());
        }
        const std::optional<std::string> k2 = RandomK2();
        return k2 ? Text(*k2) : Variant(Null());
    }
    TKey RandomBound(size_t Length)
    {
        TKey bound;
        for (size_t i = 0; i < Length; ++i) bound.push_back(RandomKeyValue(i));
        return bound;
    }
    void SetKeys(const TModelRow& Row)
    {
        // A null must be cleared explicitly: on an edit the field still holds the row's former
        // value.
        if (Row.K1) c.F("K1")->SetAsInteger(*Row.K1); else c.F("K1")->Clear();
        if (Row.K2) c.F("K2")->SetAsString(*Row.K2); else c.F("K2")->Clear();
    }
    TModelRow NewRow()
    {
        // Values in braces are evaluated from left to right, so a given seed yields the same rows.
        // Ids start at 1 and are not reused, even after a delete.
        return {NextId++, RandomK1(), RandomK2()};
    }
    // Held must not be empty, or the range would run from 0 to -1. The test sees to this by
    // forcing an append when no rows are left.
    size_t RandomHeld() { return static_cast<size_t>(RandomInt(0, static_cast<int>(Held.size()) - 1)); }

    TChain c;
    // The model's rows in the order the client dataset would show them without an index; each
    // change below is made to both.
    std::vector<TModelRow> Held;
    int NextId = 1;
    // Seeded from the test parameter, so a failing run can be repeated with the same steps.
    std::mt19937 Random{GetParam()};
};

TEST_P(ClientDataSetIndexModel, OrderRangesAndKeysFollowEveryChange)
{
    std::vector<std::vector<Variant>> source;
    for (int i = 0; i < 40; ++i) {
        Held.push_back(NewRow());
        source.push_back(KeyOf(Held.back()));
        // The key holds K1 and K2; putting the Id in front gives the row in the column order ID,
        // K1, K2 of the Fill below.
        source.back().insert(source.back().begin(), Variant(Held.back().Id));
    }
    c.Data->Fill({{"ID", {ftInteger, 0}}, {"K1", {ftInteger, 0}}, {"K2", {ftString, 4}}}, source);
    c.CDS->SetCommandText("select * from T");
    c.CDS->Open();
    c.CDS->AddIndex("BY_KEYS", "K1;K2");
    c.CDS->SetIndexName("BY_KEYS");

    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Of ten outcomes, four append, one inserts, three edit and two delete, so the set grows
        // by about 0.3 rows a step and seldom runs empty.
        const int action = Held.empty() ? 0 : RandomInt(0, 9);
        if (action <= 3) {
            Held.push_back(NewRow());
            c.CDS->Append();
            c.F("ID")->SetAsInteger(Held.back().Id);
            SetKeys(Held.back());
            c.CDS->Post();
            // The row goes to the end of the held order but may appear anywhere in the index;
            // after Post the cursor must have followed it there.
            EXPECT_EQ(Held.back().Id, c.F("ID")->AsInteger());
        } else if (action == 4) {
            const size_t before = RandomHeld();
            ASSERT_TRUE(c.CDS->Locate("ID", Held[before].Id, {}));
            const TModelRow row = NewRow();
            // Insert places the row before the current one in held order, whatever its key. The
            // position shows up again among rows with equal keys and once the index is switched
            // off.
            Held.insert(Held.begin() + static_cast<std::ptrdiff_t>(before), row);
            c.CDS->Insert();
            c.F("ID")->SetAsInteger(row.Id);
            SetKeys(row);
            c.CDS->Post();
            EXPECT_EQ(row.Id, c.F("ID")->AsInteger());
        } else if (action <= 7) {
            // A reference, so the changes below alter the model itself and the row keeps its place
            // in Held.
            TModelRow& row = Held[RandomHeld()];
            ASSERT_TRUE(c.CDS->Locate("ID", row.Id, {}));
            // Each key column is redrawn half of the time, so some edits move the row in the index
            // and others leave it where it is.
            if (RandomInt(0, 1) == 0) row.K1 = RandomK1();
            if (RandomInt(0, 1) == 0) row.K2 = RandomK2();
            c.CDS->Edit();
            SetKeys(row);
            c.CDS->Post();
            EXPECT_EQ(row.Id, c.F("ID")->AsInteger());
        } else {
            const size_t gone = RandomHeld();
            ASSERT_TRUE(c.CDS->Locate("ID", Held[gone].Id, {}));
            Held.erase(Held.begin() + static_cast<std::ptrdiff_t>(gone));
            c.CDS->Delete();
        }
        const std::vector<TModelRow> sorted = Sorted();
        // ASSERT ends the test at the first difference, since later steps would build on a state
        // that no longer matches. Reading the column leaves the cursor at the end, so actions on
        // an existing row locate it first.
        ASSERT_EQ(Ids(sorted), c.Column("ID"));

        if (step % 5 != 0) continue;
        // Start and end are drawn independently, may differ in length, and may be the wrong way
        // round; in that case the model's range is empty and the dataset's must be too.
        const TKey start = RandomBound(static_cast<size_t>(RandomInt(1, 2)));
        const TKey end = RandomBound(static_cast<size_t>(RandomInt(1, 2)));
        std::vector<TModelRow> inside;
        for (const TModelRow& row : sorted)
            if (ComparePrefix(KeyOf(row), start) >= 0 && ComparePrefix(KeyOf(row), end) <= 0) inside.push_back(row);
        c.CDS->SetRange(start, end);
        EXPECT_EQ(Ids(inside), c.Column("ID"));
        EXPECT_EQ(static_cast<int>(inside.size()), c.CDS->RecordCount());

        const TKey sought = RandomBound(static_cast<size_t>(RandomInt(1, 2)));
        const auto match = std::find_if(inside.begin(), inside.end(),
                                        [&](const TModelRow& Row) { return ComparePrefix(KeyOf(Row), sought) == 0; });
        // Going to the last row fixes where the cursor stands before the search, so a failed
        // FindKey can be shown to have left it there.
        c.CDS->Last();
        // 0 stands for an empty range; it cannot be mistaken for a row, because Ids begin at 1.
        const int standing = c.CDS->IsEmpty() ? 0 : c.F("ID")->AsInteger();
        EXPECT_EQ(match != inside.end(), c.CDS->FindKey(sought));
        // With a partial or repeated key several rows match, and the first of them in index order
        // within the range is the one expected.
        EXPECT_EQ(match != inside.end() ? match->Id : standing, c.CDS->IsEmpty() ? 0 : c.F("ID")->AsInteger());
        if (!inside.empty()) {
            const TModelRow& some = inside[static_cast<size_t>(RandomInt(0, static_cast<int>(inside.size()) - 1))];
            EXPECT_TRUE(c.CDS->Locate("ID", some.Id, {}));
            EXPECT_EQ(some.Id, c.F("ID")->AsInteger());
        }
        // With fewer rows inside than in total, at least one lies outside, so the search below
        // finds a row and outside can be dereferenced.
        if (inside.size() < sorted.size()) {
            const auto outside = std::find_if(sorted.begin(), sorted.end(), [&](const TModelRow& Row) {
                return std::none_of(inside.begin(), inside.end(), [&](const TModelRow& In) { return In.Id == Row.Id; });
            });
            EXPECT_FALSE(c.CDS->Locate("ID", outside->Id, {}));
        }
        // The range has to go before the next step, whose Locate and column check expect to reach
        // all rows.
        c.CDS->CancelRange();
    }
    // Without an index the rows come in their held order.
    c.CDS->SetIndexName("");
    EXPECT_EQ(Ids(Held), c.Column("ID"));
}

// Each seed runs as a test of its own, with its own chain and its own sequence of changes.
INSTANTIATE_TEST_SUITE_P(Seeds, ClientDataSetIndexModel, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace

// Variants in packet bytes: every value kind comes back with its kind, arrays with their bounds,
// element kind and elements; damaged bytes and kinds that hold no value raise.
TEST(ClientDataSetVariantColumns, PacketBytesKeepKindsAndArrays)
{
    // Bounds come in pairs, -1 to 0 and 2 to 4, so the array has 2 x 3 = 6 elements and neither
    // dimension starts at 0. Its elements are variants, which lets them differ in kind.
    Variant grid = VarArrayCreate({-1, 0, 2, 4}, varVariant);
    int n = 0;
    for (int32_t i = -1; i <= 0; ++i) {
        for (int32_t j = 2; j <= 4; ++j) {
            ++n;
            // Odd counts give numbers and even ones texts: 1, "t2", 3 in row -1 and "t4", 5, "t6"
            // in row 0.
            VarArrayPut(grid, n % 2 ? Variant(n) : Variant("t" + std::to_string(n)), {i, j});
        }
    }
    // Index 2 is left unset, so an element never assigned has to make the trip as well.
    Variant words = VarArrayCreate({1, 2}, varOleStr);
    VarArrayPut(words, Variant(u"\u0416x"), {1});
    // Includes the limits of 64 bits, the lowest written as -max - 1 because its digits alone do
    // not fit the signed type, texts outside ASCII, and an array from 0 to -1, which has no
    // elements.
    const Variant values[] = {
        Variant(), Null(), Variant(true), Variant(static_cast<short>(-7)), Variant(123456789),
        Variant(-9223372036854775807LL - 1), Variant(18446744073709551615ULL), Variant(1.5f), Variant(0.1),
        Variant::FromDate(45000.25), Variant(Currency::FromScaled(-12345)), Variant("\xC0 b"), Variant(u"\u0416"),
        grid, words, VarArrayCreate({0, -1}, varInteger),
    };
    for (const Variant& value : values) {
        SCOPED_TRACE(VarTypeAsText(value.Type()));
        const std::string bytes = VariantToPacketBytes(value);
        const Variant back = VariantFromPacketBytes(bytes);
        EXPECT_EQ(value.Type(), back.Type());
        // Writing the result again and comparing bytes covers arrays and nulls too, which the
        // comparison by value below leaves out.
        EXPECT_EQ(bytes, VariantToPacketBytes(back));
        if (!value.IsArray() && !value.IsEmpty() && !value.IsNull()) {
            EXPECT_TRUE(DBVarEquals(value, back));
        }
    }
    const Variant back = VariantFromPacketBytes(VariantToPacketBytes(grid));
    // Dimensions are counted from 1: the first runs from -1 to 0 and so has two entries.
    EXPECT_EQ(2, VarArrayHighBound(back, 1) - VarArrayLowBound(back, 1) + 1);
    EXPECT_EQ(4, VarArrayHighBound(back, 2));
    EXPECT_EQ("t6", VarArrayGet(back, {0, 4}).AsString());
    EXPECT_EQ(3, VarArrayGet(back, {-1, 4}).AsInteger());

    const std::string whole = VariantToPacketBytes(grid);
    // One byte short, one byte too many, and two bytes that are no packet: the reader must use up
    // the input exactly, neither stopping early nor ignoring a rest. The length is given so that
    // the string takes exactly two bytes.
    for (const std::string& damaged : {whole.substr(0, whole.size() - 1), whole + "x", std::string("\xFF\x7F", 2)})
        EXPECT_THROW(VariantFromPacketBytes(damaged), EDatabaseError);
    int target = 0;
    // A variant by reference holds an address in this process instead of a value, so it cannot be
    // written as bytes and is refused.
    EXPECT_THROW(VariantToPacketBytes(Variant::FromReference(varInteger, &target)), EDatabaseError);
}

// Calculated and lookup fields, locating and looking up records, and filtering in dsFilter.
#include <gtest/gtest.h>

#include "DB.h"
#include "MemoryDataSet.h"
#include "TestHelpers.h"

namespace {

// People (ID, NAME, CITY_ID) with a calculated DOUBLED and a lookup CITY over a city dataset.
struct TPeople {
    // Declared before People, which is given its address, so the log is constructed first and
    // destroyed last.
    std::vector<std::string> Log;
    TObjectPtr<TMemoryDataSet> Cities{new TMemoryDataSet(nullptr)};
    TObjectPtr<TMemoryDataSet> People{new TMemoryDataSet(nullptr, &Log)};
    // Plain pointers to fields constructed with People as their owner, kept so that tests can
    // reach them without a name search.
    TField* Doubled = nullptr;
    TField* City = nullptr;
    int Calculations = 0;

    // Leaves People open on record 1 with an empty log, the starting point each test counts from.
    TPeople()
    {
        Cities->FieldDefs()->Add("ID", ftInteger);
        Cities->FieldDefs()->Add("NAME", ftString, 12);
        Cities->Open();
        Cities->AddRow("ID;NAME", {1, "Omsk"});
        Cities->AddRow("ID;NAME", {2, "Tomsk"});

        People->SetName("people");
        People->FieldDefs()->Add("ID", ftInteger);
        People->FieldDefs()->Add("NAME", ftString, 12);
        People->FieldDefs()->Add("CITY_ID", ftInteger);
        for (int i = 0; i < People->FieldDefs()->Count(); ++i) People->FieldDefs()->Items(i)->CreateField(People.get());
        Doubled = new TIntegerField(People.get());
        Doubled->SetFieldName("DOUBLED");
        Doubled->SetFieldKind(fkCalculated);
        Doubled->SetDataSet(People.get());
        City = new TStringField(People.get());
        City->SetFieldName("CITY");
        City->SetSize(12);
        City->SetFieldKind(fkLookup);
        // CITY_ID is matched against ID in Cities and the NAME found there becomes the value:
        // person 1 has CITY_ID 2, so CITY reads Tomsk.
        City->SetKeyFields("CITY_ID");
        City->SetLookupDataSet(Cities.get());
        City->SetLookupKeyFields("ID");
        City->SetLookupResultField("NAME");
        City->SetDataSet(People.get());
        // Captures this, so a copied or moved TPeople would leave the handler pointing at the old
        // object. It is set before Open so that the rows are calculated from the start.
        People->OnCalcFields = [this](TDataSet* DataSet) {
            ++Calculations;
            EXPECT_EQ(dsCalcFields, DataSet->State());
            // While calculating, the active buffer has to be the calc buffer, so that reading ID
            // and writing DOUBLED concern the same record.
            EXPECT_EQ(static_cast<TMemoryDataSet*>(DataSet)->CalcBuffer(),
                      static_cast<TMemoryDataSet*>(DataSet)->CurrentActiveBuffer());
            Doubled->SetAsInteger(DataSet->FieldByName("ID")->AsInteger() * 2);
        };
        People->Open();
        const char* names[] = {"Anna", "boris", "Boris", "Vera", "Anton"};
        // IDs run from 1 to 5 in row order, and id % 2 + 1 gives odd IDs city 2 and even IDs city
        // 1.
        for (int id = 1; id <= 5; ++id) People->AddRow("ID;NAME;CITY_ID", {id, names[id - 1], id % 2 + 1});
        People->First();
        Log.clear();
    }
    int Id() const { return People->FieldByName("ID")->AsInteger(); }
};

TEST(CalculatedFields, ComputedOnEveryRecordAndAfterAnEdit)
{
    TPeople p;
    EXPECT_EQ(2, p.Doubled->AsInteger());
    EXPECT_EQ("Tomsk", p.City->AsString());
    p.People->Next();
    EXPECT_EQ(4, p.Doubled->AsInteger());
    EXPECT_EQ("Omsk", p.City->AsString());
    p.People->Edit();
    p.People->FieldByName("ID")->SetAsInteger(10);
    p.People->FieldByName("CITY_ID")->SetAsInteger(7);
    // No Post is needed: 10 * 2 is visible while the edit is still open.
    EXPECT_EQ(20, p.Doubled->AsInteger()) << "a data field's change recomputes";
    EXPECT_TRUE(p.City->IsNull()) << "no city 7";
    p.People->Cancel();
    EXPECT_EQ(4, p.Doubled->AsInteger());
    EXPECT_THROW(p.Doubled->SetAsInteger(1), EDatabaseError) << "calculated fields are written only while calculating";
}

TEST(CalculatedFields, IncompleteLookupIsRefusedAtOpen)
{
    TPeople p;
    p.People->Close();
    p.City->SetLookupResultField("");
    EXPECT_EQ("people: Lookup information for field 'CITY' is incomplete",
              MessageOf<EDatabaseError>([&] { p.People->Open(); }));
}

TEST(Locating, FindsByKeysAndOptions)
{
    struct Case {
        const char* Fields;
        Variant Keys;
        TLocateOptions Options;
        // The ID expected after Locate, which is also the row's position.
        int Found;  // 0: not found
    };
    // Several rows can match, and the first in row order wins: BORIS without case finds 2 (boris),
    // not 3. The string "3" matches an integer key, and a null key finds nothing as every row has
    // a city.
    const Case cases[] = {
        {"NAME", "Boris", {}, 3},
        {"NAME", "BORIS", {loCaseInsensitive}, 2},
        {"NAME", "BORIS", {}, 0},
        {"NAME", "An", {loPartialKey}, 1},
        {"NAME", "an", {loPartialKey, loCaseInsensitive}, 1},
        {"NAME", "Ant", {loPartialKey}, 5},
        {"NAME", "Ant", {}, 0},
        {"ID;CITY_ID", VarArrayOf({4, 1}), {}, 4},
        {"ID;CITY_ID", VarArrayOf({4, 2}), {}, 0},
        {"ID", "3", {}, 3},
        {"CITY_ID", Null(), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Fields) + " " + (c.Keys.IsArray() ? "(array)" : VarToStrDef(c.Keys, "(null)")));
        TPeople p;
        // Starting on record 2 shows that the search covers earlier rows too, since "An" must find
        // record 1.
        p.People->MoveBy(1);
        p.Log.clear();
        const bool found = p.People->Locate(c.Fields, c.Keys, c.Options);
        EXPECT_EQ(c.Found != 0, found);
        EXPECT_EQ(c.Found != 0 ? c.Found : 2, p.Id()) << "not found keeps the record";
        // A hit fires both scroll events even when it lands on record 2, already current; a miss
        // fires neither.
        EXPECT_EQ(c.Found != 0 ? std::vector<std::string>({"DoBeforeScroll", "DoAfterScroll"}) : std::vector<std::string>(),
                  p.Log);
        // The cursor follows the buffers afterwards.
        p.People->Next();
        // After a hit on 5 this is 6, past the last row, so Eof is expected instead of an ID.
        const int next = (c.Found != 0 ? c.Found : 2) + 1;
        if (next <= 5)
            EXPECT_EQ(next, p.Id());
        else
            EXPECT_TRUE(p.People->Eof());
    }
}

TEST(Locating, LookupAnswersValuesWithoutMoving)
{
    TPeople p;
    p.People->MoveBy(2);
    p.Log.clear();
    EXPECT_EQ("Vera", p.People->Lookup("ID", 4, "NAME").AsString());
    // Several result fields come back as an array in the order they were listed.
    const Variant both = p.People->Lookup("NAME", "Anton", "ID;CITY_ID");
    ASSERT_TRUE(both.IsArray());
    EXPECT_EQ(5, VarArrayGet(both, {0}).AsInteger());
    EXPECT_EQ(2, VarArrayGet(both, {1}).AsInteger());
    EXPECT_TRUE(p.People->Lookup("ID", 42, "NAME").IsNull());
    // Record 1 exists, but a blank result field list still gives null.
    EXPECT_TRUE(p.People->Lookup("ID", 1, " ").IsNull());
    EXPECT_EQ(3, p.Id());
    EXPECT_TRUE(p.Log.empty());
    // Moving on to 4 proves that the lookups of records 4 and 5 left the underlying cursor on 3.
    p.People->Next();
    EXPECT_EQ(4, p.Id());
    EXPECT_EQ("people: Field 'NOPE' not found", MessageOf<EDatabaseError>([&] { p.People->Lookup("NOPE", 1, "ID"); }));
    EXPECT_EQ("2 key values given for 1 key fields",
              MessageOf<EDatabaseError>([&] { p.People->Locate("ID", VarArrayOf({1, 2}), {}); }));
}

TEST(Filtering, OnFilterRecordSeesTheRecordBeingFiltered)
{
    TPeople p;
    std::vector<int> seen;
    p.People->OnFilterRecord = [&](TDataSet* DataSet, bool& Accept) {
        EXPECT_EQ(dsFilter, DataSet->State());
        // Field reads in dsFilter come from the candidate record, not the current one.
        const int id = DataSet->FieldByName("ID")->AsInteger();
        seen.push_back(id);
        Accept = id % 2 == 0;
    };
    p.People->SetFiltered(true);
    p.People->First();
    std::vector<int> shown;
    for (; !p.People->Eof(); p.People->Next()) shown.push_back(p.Id());
    EXPECT_EQ(std::vector<int>({2, 4}), shown);
    // Only checked for being non-empty, so the test doesn't depend on how often the filter runs.
    EXPECT_FALSE(seen.empty());
    p.People->SetFiltered(false);
    // Record 1, refused by the filter, is reachable again.
    p.People->First();
    EXPECT_EQ(1, p.Id());
}

}  // namespace

// The field repository's display settings given to an extended dataset's fields after opening,
// against the private test server: what each field type takes from its row, the "ALIAS" rows of
// fields without a table column, the containers and the dataset's event hearing of each entry,
// and the option switched on later.
#include "pQORDataSet.h"

#include <string>
#include <vector>

#include "DSContainer.h"
#include "QORDataSetFixture.h"
#include "QORFields.h"
#include "pQORDataInfo.h"

namespace {

// Repository columns: TABLE_NAME, FIELD_NAME, DISPLAY_LABEL, VISIBLE, TRIGGERED, EDIT_FORMAT,
// DISPLAY_FORMAT, DISPLAY_WIDTH, QOR$VERSION. QTY has no row.
const char* const Schema = R"(
CREATE TABLE QOR$FIELDS_INFO (
  TABLE_NAME VARCHAR(68) NOT NULL, FIELD_NAME VARCHAR(68) NOT NULL,
  DISPLAY_LABEL VARCHAR(68), VISIBLE SMALLINT, TRIGGERED SMALLINT,
  EDIT_FORMAT VARCHAR(30), DISPLAY_FORMAT VARCHAR(30), DISPLAY_WIDTH INTEGER DEFAULT 0, QOR$VERSION INTEGER);
CREATE TABLE GOODS (
  ID INTEGER NOT NULL, NAME VARCHAR(20), PRICE NUMERIC(9,2), SOLD DATE, AT_TIME TIME,
  QTY INTEGER NOT NULL, TOTAL COMPUTED BY (QTY * PRICE));
INSERT INTO GOODS VALUES (1, 'pen', 2.5, '2020-01-15', '10:00', 4);
INSERT INTO QOR$FIELDS_INFO VALUES ('GOODS', 'ID', 'Number', 0, 0, '0', '000', 0, 1);
INSERT INTO QOR$FIELDS_INFO VALUES ('GOODS', 'NAME', 'Title', 1, 0, 'x', '@@', 30, 2);
INSERT INTO QOR$FIELDS_INFO VALUES ('GOODS', 'PRICE', '', 1, 0, '', '', 12, 3);
INSERT INTO QOR$FIELDS_INFO VALUES ('GOODS', 'SOLD', 'Sold on', 1, 0, 'yy', 'dd.mm.yyyy', 0, 4);
INSERT INTO QOR$FIELDS_INFO VALUES ('GOODS', 'AT_TIME', NULL, 1, 0, NULL, 'hh:nn', 0, 5);
INSERT INTO QOR$FIELDS_INFO VALUES ('GOODS', 'TOTAL', 'Sum', 1, 0, '0.00', '0.000', 0, 6);
INSERT INTO QOR$FIELDS_INFO VALUES ('ALIAS', 'TOTAL', 'Grand total', 1, 0, NULL, '#0.0', 9, 7);
INSERT INTO QOR$FIELDS_INFO VALUES ('ALIAS', 'DOUBLED', 'Twice', 1, 0, '0', '0.0', 7, 8);
INSERT INTO QOR$FIELDS_INFO VALUES ('ALIAS', 'CALC', 'Calculated', 1, 0, '#', '#.#', 5, 9);
)";

const char* const AllColumns = "select ID, NAME, PRICE, SOLD, AT_TIME, QTY, TOTAL, QTY * 2 as DOUBLED from GOODS";

const TpPrepareOptions WithRepository{pfImportDefaultValues, psUseBooleanField, psApplyRepositary};

// What a field shows of itself.
struct TDisplay {
    std::string Label;
    int Width = 0;
    bool Visible = true;
    std::string DisplayFormat;
    std::string EditFormat;
};

TDisplay DisplayOf(TField* Field)
{
    return {Field->DisplayLabel(), Field->DisplayWidth(), Field->Visible(), Field->DisplayFormat(),
            Field->EditFormat()};
}

class FieldRepositoryTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsfieldrepo", Schema); }

    void SetUp() override
    {
        // Entries are kept per process: each test reads the rows afresh.
        TableInfoCollect()->Clear();
        DataSetFixture::SetUp();
    }

    void OpenWith(const std::string& SQL, TpPrepareOptions Options)
    {
        DataSet.reset(NewDataSet(SQL));
        DataSet->SetPrepareOptions(Options);
        DataSet->Open();
    }

    // Each field's display as it is without the repository.
    std::vector<TDisplay> OwnDisplays(const std::string& SQL)
    {
        OpenWith(SQL, {pfImportDefaultValues, psUseBooleanField});
        std::vector<TDisplay> displays;
        for (int i = 0; i < DataSet->Fields()->Count(); ++i) displays.push_back(DisplayOf(DataSet->Fields()->Fields(i)));
        return displays;
    }

    TField* F(const char* Name) { return DataSet->FieldByName(Name); }
};

TEST_F(FieldRepositoryTest, EachFieldTypeTakesWhatItsRowGives)
{
    const std::vector<TDisplay> own = OwnDisplays(AllColumns);
    OpenWith(AllColumns, WithRepository);
    // A null member takes the field's own value.
    struct TCase {
        const char* Field;
        const char* Label;
        int Width;
        bool Visible;
        const char* DisplayFormat;
        const char* EditFormat;
    };
    const std::vector<TCase> cases = {
        {"ID", "Number", 0, false, "000", "0"},           // a zero width leaves the field's own
        {"NAME", "Title", 30, true, nullptr, nullptr},    // a text field takes no format
        {"PRICE", nullptr, 12, true, nullptr, nullptr},   // empty texts leave the field's own
        {"SOLD", "Sold on", 0, true, "dd.mm.yyyy", nullptr},  // a date is shown, not edited, by format
        {"AT_TIME", nullptr, 0, true, "hh:nn", nullptr},
        {"QTY", nullptr, 0, true, nullptr, nullptr},      // no row: nothing changes
        {"TOTAL", "Grand total", 9, true, "#0.0", nullptr},  // the "ALIAS" row before the column's own
        {"DOUBLED", "Twice", 7, true, "0.0", "0"},        // an expression: its "ALIAS" row
    };
    ASSERT_EQ(cases.size(), own.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Field);
        const TDisplay shown = DisplayOf(F(c.Field));
        EXPECT_EQ(c.Label ? c.Label : own[i].Label, shown.Label);
        EXPECT_EQ(c.Width ? c.Width : own[i].Width, shown.Width);
        EXPECT_EQ(c.Visible, shown.Visible);
        EXPECT_EQ(c.DisplayFormat ? c.DisplayFormat : own[i].DisplayFormat, shown.DisplayFormat);
        EXPECT_EQ(c.EditFormat ? c.EditFormat : own[i].EditFormat, shown.EditFormat);
    }
    // The own formats kept are the automatic ones of a numeric column with decimals.
    EXPECT_FALSE(own[2].DisplayFormat.empty());
}

TEST_F(FieldRepositoryTest, NothingIsAppliedWithoutTheOptionOrTheConnectionsRepository)
{
    const std::vector<TDisplay> own = OwnDisplays(AllColumns);
    int heard = 0;
    const auto expectOwn = [&] {
        for (int i = 0; i < DataSet->Fields()->Count(); ++i) {
            TField* field = DataSet->Fields()->Fields(i);
            SCOPED_TRACE(field->FieldName());
            const TDisplay shown = DisplayOf(field);
            EXPECT_EQ(field->FieldName(), shown.Label);
            EXPECT_TRUE(shown.Visible);
            EXPECT_EQ(own[static_cast<size_t>(i)].Width, shown.Width);
            EXPECT_EQ(own[static_cast<size_t>(i)].DisplayFormat, shown.DisplayFormat);
            EXPECT_EQ(own[static_cast<size_t>(i)].EditFormat, shown.EditFormat);
        }
    };
    {
        SCOPED_TRACE("option off");
        DataSet.reset(NewDataSet(AllColumns));
        DataSet->OnApplyFieldRepository = [&](TDataSet*, TField*, TpQORFieldInfo*) { ++heard; };
        DataSet->Open();
        expectOwn();
        EXPECT_EQ(0, heard);
    }
    {
        SCOPED_TRACE("connection without the field repository");
        Database->SetUseRepositories({urDataSetInfo, urErrorMessagesInfo});
        OpenWith(AllColumns, WithRepository);
        expectOwn();
        EXPECT_EQ("222", RepositoryPresenceState(Database.get()));
    }
}

TEST_F(FieldRepositoryTest, ContainersAndTheDatasetsEventHearOfEachEntryInOrder)
{
    TObjectPtr<TDataSetsContainer> global(new TDataSetsContainer(nullptr));
    TObjectPtr<TDataSetsContainer> own(new TDataSetsContainer(nullptr));
    global->SetIsGlobalContainer(true);
    std::vector<std::string> log;
    std::vector<TpQORFieldInfo*> entries;
    const auto listen = [&](const std::string& Who) {
        return [&log, &entries, Who](TDataSet* Sender, TField* Field, TpQORFieldInfo* Entry) {
            EXPECT_EQ("DS", Sender->Name());
            log.push_back(Who + ":" + Field->FieldName() + ":" + Field->DisplayLabel());
            entries.push_back(Entry);
        };
    };
    global->OnApplyFieldRepository = listen("G");
    own->OnApplyFieldRepository = listen("C");
    DataSet.reset(NewDataSet("select NAME, QTY, QTY * 2 as DOUBLED, 1 as PLAIN from GOODS"));
    DataSet->SetContainer(own.get());
    DataSet->OnApplyFieldRepository = listen("DS");
    DataSet->SetPrepareOptions(WithRepository);
    DataSet->Open();
    // Each hears the field with its row's settings already given; a field without a row
    // (QTY) is told of its column's entry; a field with neither (PLAIN) is not told.
    EXPECT_EQ((std::vector<std::string>{"G:NAME:Title", "C:NAME:Title", "DS:NAME:Title", "G:QTY:QTY", "C:QTY:QTY",
                                        "DS:QTY:QTY", "G:DOUBLED:Twice", "C:DOUBLED:Twice", "DS:DOUBLED:Twice"}),
              log);
    ASSERT_EQ(9u, entries.size());
    EXPECT_EQ(GetFieldInfo(Database.get(), "GOODS", true, "NAME"), entries[0]);
    EXPECT_EQ(GetFieldInfo(Database.get(), "GOODS", true, "QTY"), entries[3]);
    EXPECT_EQ(GetFieldInfo(Database.get(), "ALIAS", true, "DOUBLED"), entries[6]);
    EXPECT_EQ(entries[6], entries[8]);
    DataSet->Close();
    DataSet->SetContainer(nullptr);
    global->SetIsGlobalContainer(false);
}

TEST_F(FieldRepositoryTest, CalculatedFieldTakesItsAliasRow)
{
    DataSet.reset(NewDataSet("select ID from GOODS"));
    auto* id = new TIntegerField(DataSet.get());
    id->SetFieldName("ID");
    id->SetDataSet(DataSet.get());
    auto* calc = new TIntegerField(DataSet.get());
    calc->SetFieldName("CALC");
    calc->SetFieldKind(fkCalculated);
    calc->SetDataSet(DataSet.get());
    DataSet->SetPrepareOptions(WithRepository);
    DataSet->Open();
    EXPECT_EQ("Calculated", calc->DisplayLabel());
    EXPECT_EQ(5, calc->DisplayWidth());
    EXPECT_EQ("#.#", calc->DisplayFormat());
    EXPECT_EQ("#", calc->EditFormat());
    EXPECT_EQ("Number", id->DisplayLabel());
}

// An "ALIAS" row of a column's name gives the field its display only: what the server does with
// the column (computed, NOT NULL without default) still comes from the column's own metadata.
TEST_F(FieldRepositoryTest, AliasRowLeavesTheColumnsServerFactsAlone)
{
    for (const TpPrepareOptions& options : {TpPrepareOptions{pfSetReadOnlyFields, pfSetRequiredFields},
                                            TpPrepareOptions{pfSetReadOnlyFields, pfSetRequiredFields,
                                                             psApplyRepositary}}) {
        SCOPED_TRACE(options.Contains(psApplyRepositary));
        DataSet.reset(NewDataSet("select ID, QTY, TOTAL from GOODS"));
        DataSet->UpdateSQL()->SetText("update GOODS set QTY = :QTY where ID = :OLD_ID");
        DataSet->SetPrepareOptions(options);
        DataSet->Open();
        EXPECT_TRUE(F("TOTAL")->ReadOnly());
        EXPECT_FALSE(F("TOTAL")->ProviderFlags().Contains(pfInUpdate));
        EXPECT_FALSE(F("QTY")->ReadOnly());
        EXPECT_TRUE(F("QTY")->Required());
        EXPECT_FALSE(F("TOTAL")->Required());
    }
    EXPECT_EQ("Grand total", F("TOTAL")->DisplayLabel());
}

TEST_F(FieldRepositoryTest, OptionSwitchedOnLater)
{
    // An open dataset gives its fields the settings at once.
    OpenWith(AllColumns, {pfImportDefaultValues});
    EXPECT_EQ("NAME", F("NAME")->DisplayLabel());
    DataSet->SetPrepareOptions(DataSet->PrepareOptions() + TpPrepareOptions{psApplyRepositary});
    EXPECT_EQ("Title", F("NAME")->DisplayLabel());
    EXPECT_FALSE(F("ID")->Visible());

    // A closed dataset with fields of its own and no connection yet used to be made to prepare
    // itself and failed; it takes the settings when it opens.
    DataSet.reset(new TpQORDataSet(nullptr));
    DataSet->SetName("DS");
    DataSet->SelectSQL()->SetText("select NAME, QTY from GOODS");
    auto* name = new TQORStringField(DataSet.get());
    name->SetFieldName("NAME");
    name->SetSize(20);
    name->SetDataSet(DataSet.get());
    auto* qty = new TQORIntegerField(DataSet.get());
    qty->SetFieldName("QTY");
    qty->SetDataSet(DataSet.get());
    DataSet->SetPrepareOptions(TpPrepareOptions{pfImportDefaultValues, psApplyRepositary});
    EXPECT_EQ("NAME", name->DisplayLabel());
    DataSet->SetDatabase(Database.get());
    DataSet->SetTransaction(Transaction.get());
    DataSet->Open();
    EXPECT_EQ("Title", name->DisplayLabel());
    EXPECT_EQ(30, name->DisplayWidth());
}

}  // namespace

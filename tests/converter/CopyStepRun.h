// Copy steps of the conversion run, called one by one on a test database pair: the main window's
// connections on the pair, the run's objects made by its object step, the Vorn update transaction
// started, and the commit points counted. Vorn rows are read back through a
// connection of the test's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CodePage.h"
#include "ConversionFixtures.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "cnvMainVorn_FM.h"

// The rows Select finds in the Vorn database (committed work only): each row its columns'
// texts joined by "|", null as "null", texts in UTF-8.
inline std::vector<std::string> ReadVornRows(TConversionDatabases& Pair, const std::string& Select)
{
    TObjectPtr<TQORDatabase> database = NewConnection(Pair.Vorn().ConnectString());
    database->SetSQLDialect(3);
    auto* transaction = new TQORTransaction(database.get());
    transaction->SetDefaultDatabase(database.get());
    database->Connect();
    transaction->StartTransaction();
    auto* query = new TQORQuery(database.get());
    query->SetDatabase(database.get());
    query->SetTransaction(transaction);
    query->SQL()->Add(Utf8ToAnsi(Select));
    query->ExecQuery();
    std::vector<std::string> rows;
    for (; !query->Eof(); query->Next()) {
        std::string row;
        for (int i = 0; i < query->GetFieldCount(); ++i) {
            if (i > 0) row += "|";
            TQORXSQLVAR* column = query->Fields(i);
            row += column->GetIsNull() ? "null" : AnsiToUtf8(column->GetAsString());
        }
        rows.push_back(row);
    }
    query->Close();
    transaction->Commit();
    database->SetConnected(false);
    return rows;
}

class TStepRun {
public:
    // Connects the form's DBTamsk and DBVorn to Pair and starts pTranUpdateVorn. Pair must
    // outlive the run.
    explicit TStepRun(TConversionDatabases& Pair) : FPair(Pair), FForm(TConvMainFM::Create(nullptr))
    {
        TConvMainFM& form = *FForm;
        form.SetServerPart(TestServer().Server);
        form.DBTamsk->SetDBName(form.ConnectString(Pair.Tamsk().FilePath()));
        form.DBVorn->SetDBName(form.ConnectString(Pair.Vorn().FilePath()));
        for (TpQORDatabase* database : {form.DBTamsk, form.DBVorn}) {
            database->ConnectParams()->SetPassword(TestServer().Password);
            database->SetConnected(true);
        }
        form.CreateRunObjects();
        form.pTranUpdateVorn->AfterEnd = TEndTrEvent([this](TQORTransaction*, TTransactionAction Action, bool) {
            if (Action == TACommitRetaining) ++FCommitPoints;
        });
        form.pTranUpdateVorn->StartTransaction();
    }

    ~TStepRun()
    {
        TConvMainFM& form = *FForm;
        if (form.pTranUpdateVorn->Active()) form.pTranUpdateVorn->RollBack();
        form.pTranUpdateVorn->AfterEnd = nullptr;
        form.FreeRunObjects();
        form.DBTamsk->SetConnected(false);
        form.DBVorn->SetConnected(false);
    }

    TStepRun(const TStepRun&) = delete;
    TStepRun& operator=(const TStepRun&) = delete;

    TConvMainFM& Form() { return *FForm; }
    int CommitPoints() const { return FCommitPoints; }

    // Ends the run's transaction as the generator step does, or as the failure path does (back
    // to the last commit point).
    void Commit() { FForm->pTranUpdateVorn->Commit(); }
    void Rollback() { FForm->pTranUpdateVorn->RollBack(); }

    std::vector<std::string> VornRows(const std::string& Select) { return ReadVornRows(FPair, Select); }

    // The first column of the first row Select finds, as text ("" without a row).
    std::string VornValue(const std::string& Select)
    {
        const std::vector<std::string> rows = VornRows(Select);
        return rows.empty() ? "" : rows.front();
    }

private:
    TConversionDatabases& FPair;
    TObjectPtr<TConvMainFM> FForm;
    int FCommitPoints = 0;
};

// A main window for whole runs: paths and password of a test pair, no card boxes ticked, and the
// texts of the message boxes shown (in UTF-8).
class TRunWindow : public IConvMainWindow {
public:
    explicit TRunWindow(TConversionDatabases& Pair)
        : FTamsk(Pair.Tamsk().FilePath()), FVorn(Pair.Vorn().FilePath()), FPassword(TestServer().Password)
    {
    }

    std::vector<std::string> Boxes;

    std::string PathDBTamsk() const override { return FTamsk; }
    void SetPathDBTamsk(const std::string& Value) override { FTamsk = Value; }
    std::string PathDBVorn() const override { return FVorn; }
    void SetPathDBVorn(const std::string& Value) override { FVorn = Value; }
    std::string AdminPasswVorn() const override { return FPassword; }
    bool CopyStaffCards() const override { return false; }
    bool CopyGuestCards() const override { return false; }
    bool Enabled() const override { return FEnabled; }
    void SetEnabled(bool Value) override { FEnabled = Value; }
    int Height() const override { return FHeight; }
    void SetHeight(int Value) override { FHeight = Value; }
    void Close() override {}
    TCursor Cursor() const override { return FCursor; }
    void SetCursor(TCursor Value) override { FCursor = Value; }
    void MessageBox(const std::string& Text, const std::string&, unsigned, TMessageBoxOwner) override
    {
        Boxes.push_back(AnsiToUtf8(Text));
    }
    std::string FamilyCaption() const override { return FFamily; }
    void SetFamilyCaption(const std::string& Value) override { FFamily = Value; }
    bool FamilyVisible() const override { return FFamilyVisible; }
    void SetFamilyVisible(bool Value) override { FFamilyVisible = Value; }
    int ProgressPosition() const override { return FProgress; }
    void SetProgressPosition(int Value) override { FProgress = Value; }
    int ProgressMax() const override { return FProgressMax; }
    void SetProgressMax(int Value) override { FProgressMax = Value; }
    bool ProgressVisible() const override { return FProgressVisible; }
    void SetProgressVisible(bool Value) override { FProgressVisible = Value; }
    int ProgressBarHeight() const override { return 20; }
    bool ConvertEnabled() const override { return FConvert; }
    void SetConvertEnabled(bool Value) override { FConvert = Value; }
    bool EndEnabled() const override { return FEnd; }
    void SetEndEnabled(bool Value) override { FEnd = Value; }
    bool ExecuteOpenDialog(TOpenDialogSettings&) override { return false; }
    void ProcessMessages() override {}

private:
    std::string FTamsk, FVorn, FPassword, FFamily;
    bool FEnabled = true, FFamilyVisible = false, FProgressVisible = false, FConvert = true, FEnd = true;
    int FHeight = 300, FProgress = 0, FProgressMax = 100;
    TCursor FCursor = crDefault;
};

// Runs the whole conversion on Pair through Form, with today's date from Clock; answers the texts
// of the boxes shown.
inline std::vector<std::string> RunConversion(TConversionDatabases& Pair, std::function<TDateTime()> Clock)
{
    TRunWindow window(Pair);
    TObjectPtr<TConvMainFM> form(TConvMainFM::Create(nullptr));
    form->SetWindow(&window);
    form->SetServerPart(TestServer().Server);
    form->Clock = std::move(Clock);
    form->ExecuteConvert(nullptr);
    form->SetWindow(nullptr);
    return window.Boxes;
}

// The conversion run's objects on a main window connected to a Tamsk/Vorn test pair, made by the
// run's object step, so that a test can call copy steps one by one inside the run's
// update transaction and read the Vorn rows back afterwards. Header only: the converter's tests
// link the converter, the shared test support does not.
#pragma once

#include <ibase.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CodePage.h"
#include "ConversionFixtures.h"
#include "QORQuery.h"
#include "Streams.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "cnvMainVorn_FM.h"

// A main window with the 29 chains and Q, both connections open and pTranUpdateVorn started.
// Counts the commit points (CommitRetaining of pTranUpdateVorn). Ending it rolls back what is
// still uncommitted, frees the run's objects and disconnects.
class TConversionStepRun {
public:
    explicit TConversionStepRun(TConversionDatabases& Files) : FFiles(Files), FForm(TConvMainFM::Create(nullptr))
    {
        TConvMainFM& form = *FForm;
        form.SetServerPart(TestServer().Server);
        form.DBTamsk->SetDBName(form.ConnectString(Files.Tamsk().FilePath()));
        form.DBVorn->SetDBName(form.ConnectString(Files.Vorn().FilePath()));
        for (TpQORDatabase* database : {form.DBTamsk, form.DBVorn})
            database->ConnectParams()->SetPassword(TestServer().Password);

        form.CreateRunObjects();

        form.pTranUpdateVorn->AddEndEvent(
            3, TEndTrEvent([this](TQORTransaction*, TTransactionAction Action, bool) {
                if (Action == TACommitRetaining) ++FCommitPoints;
            }));
        form.DBTamsk->SetConnected(true);
        form.DBVorn->SetConnected(true);
        form.pTranUpdateVorn->StartTransaction();
    }

    ~TConversionStepRun()
    {
        if (FForm->pTranUpdateVorn->Active()) FForm->pTranUpdateVorn->RollBack();
        FForm->FreeRunObjects();
        FForm->DBTamsk->SetConnected(false);
        FForm->DBVorn->SetConnected(false);
    }

    TConversionStepRun(const TConversionStepRun&) = delete;
    TConversionStepRun& operator=(const TConversionStepRun&) = delete;

    TConvMainFM& Form() { return *FForm; }
    TConvMainFM* operator->() { return FForm.get(); }
    int CommitPoints() const { return FCommitPoints; }

    // The run's final commit; what a test reads back afterwards is what the run left.
    void Commit() { FForm->pTranUpdateVorn->Commit(); }
    // The failure path's rollback: undoes what followed the last commit point.
    void Rollback() { FForm->pTranUpdateVorn->RollBack(); }

    // What the Vorn database holds (committed work only), as ReadRows and ReadValue give it.
    std::vector<std::string> VornRows(const std::string& Select);
    std::string VornValue(const std::string& Select);

private:
    TConversionDatabases& FFiles;
    TObjectPtr<TConvMainFM> FForm;
    int FCommitPoints = 0;
};

// How ReadRows writes a row's values: the text standing for null, and whether texts and blobs come
// as the stored bytes (else texts from code page 1251 into UTF-8, blobs as x'hex').
struct TRowsFormat {
    std::string Null = "null";
    bool StoredBytes = false;
};

// The rows of Select on Database, read in a connection of their own: each row its columns joined
// by "|", written as Format says. Select is UTF-8.
inline std::vector<std::string> ReadRows(TestDatabase& Database, const std::string& Select,
                                         const TRowsFormat& Format = {})
{
    TObjectPtr<TQORDatabase> connection = NewConnection(Database.ConnectString());
    connection->SetSQLDialect(Database.Dialect());
    auto* transaction = new TQORTransaction(connection.get());
    transaction->SetDefaultDatabase(connection.get());
    connection->Connect();
    transaction->StartTransaction();
    auto* query = new TQORQuery(connection.get());
    query->SetDatabase(connection.get());
    query->SetTransaction(transaction);
    query->SQL()->Add(Utf8ToAnsi(Select));
    query->ExecQuery();

    std::vector<std::string> rows;
    for (; !query->Eof(); query->Next()) {
        std::string row;
        for (int i = 0; i < query->GetFieldCount(); ++i) {
            TQORXSQLVAR* column = query->Fields(i);
            if (i > 0) row += "|";
            if (column->GetIsNull()) {
                row += Format.Null;
            } else if (Format.StoredBytes) {
                row += column->GetAsString();
            } else if (column->GetSQLType() == SQL_BLOB) {
                row += "x'";
                for (const unsigned char byte : column->GetAsString()) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02X", byte);
                    row += hex;
                }
                row += "'";
            } else {
                row += AnsiToUtf8(column->GetAsString());
            }
        }
        rows.push_back(row);
    }
    query->Close();
    transaction->Commit();
    connection->Disconnect(false);
    return rows;
}

// Stores Bytes as the blob Column of the Tamsk STAFF row Id (committed).
inline void SetTamskPhoto(TConversionDatabases& Files, int Id, const std::string& Column, const std::string& Bytes)
{
    TObjectPtr<TQORDatabase> database = NewConnection(Files.Tamsk().ConnectString());
    database->SetSQLDialect(3);
    database->Connect();
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    transaction->StartTransaction();
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetDatabase(database.get());
    query->SetTransaction(transaction.get());
    query->SQL()->Add("update STAFF set " + Column + " = :PHOTO where ID_STAFF = :ID");
    TObjectPtr<TMemoryStream> stream(new TMemoryStream);
    stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    stream->SetPosition(0);
    query->Params()->GetVars(0)->LoadFromStream(*stream);
    query->Params()->GetVars(1)->SetAsInteger(Id);
    query->ExecQuery();
    transaction->Commit();
    database->Disconnect(false);
}

// The one value of a one-row, one-column Select, as ReadRows gives it; "<no row>" without a row.
// The four choices of the staff and guest card boxes on the sample pair: the cards Vorn then holds
// and the rows of its stop list.
struct TCardChoice {
    bool StaffCards;
    bool GuestCards;
    std::vector<std::string> Cards;
    size_t StopRows;
};
inline const std::vector<TCardChoice>& SampleCardChoices()
{
    static const std::vector<TCardChoice> choices = {
        {true, true, {"1", "2", "3", "5001", "5002", "5004", "5006", "5007"}, 3},
        {true, false, {"1", "3", "5001", "5007"}, 3},
        {false, true, {"2", "5002", "5004"}, 3},  // the whole stop list with guest cards only
        {false, false, {}, 0},
    };
    return choices;
}

inline std::string ReadValue(TestDatabase& Database, const std::string& Select)
{
    const std::vector<std::string> rows = ReadRows(Database, Select);
    return rows.empty() ? "<no row>" : rows.front();
}

inline std::vector<std::string> TConversionStepRun::VornRows(const std::string& Select)
{
    return ReadRows(FFiles.Vorn(), Select);
}

inline std::string TConversionStepRun::VornValue(const std::string& Select) { return ReadValue(FFiles.Vorn(), Select); }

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

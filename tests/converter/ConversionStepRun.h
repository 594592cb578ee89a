// Copy steps of the conversion run, called one by one on a test database pair: the main window's
// connections on the pair, the 29 chains and Q made as the run's object step makes them, the Vorn
// update transaction started, and the commit points counted. Vorn rows are read back through a
// connection of the test's own.
#pragma once

#include <string>
#include <vector>

#include "CodePage.h"
#include "ConversionFixtures.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "cnvMainVorn_FM.h"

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
        MakeChains();
        form.Q = new TpQORQuery(nullptr);
        form.Q->SetDatabase(form.DBVorn);
        form.Q->SetTransaction(form.pTranUpdateVorn);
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
        form.Q->Free();
        form.Q = nullptr;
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

    // The rows Select finds in the Vorn database (committed work only): each row its columns'
    // texts joined by "|", null as "null", texts in UTF-8.
    std::vector<std::string> VornRows(const std::string& Select)
    {
        TObjectPtr<TQORDatabase> database = NewConnection(FPair.Vorn().ConnectString());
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

    // The first column of the first row Select finds, as text ("" without a row).
    std::string VornValue(const std::string& Select)
    {
        const std::vector<std::string> rows = VornRows(Select);
        return rows.empty() ? "" : rows.front();
    }

private:
    struct TChainSpec {
        const char* Stem;
        bool OnVorn;
        TClientDataSet* TConvMainFM::*Chain;
    };

    // The chains in the order of the run's object step.
    void MakeChains()
    {
        static const TChainSpec chains[] = {
            {"Areas", false, &TConvMainFM::AreasCDS},
            {"Temp", false, &TConvMainFM::TempCDS},
            {"TempVorn", true, &TConvMainFM::TempVornCDS},
            {"Temp2", false, &TConvMainFM::Temp2CDS},
            {"TempVorn2", true, &TConvMainFM::TempVorn2CDS},
            {"Temp3", false, &TConvMainFM::Temp3CDS},
            {"TempVorn3", true, &TConvMainFM::TempVorn3CDS},
            {"WTIntervals", false, &TConvMainFM::WTIntervalsCDS},
            {"Subdiv", false, &TConvMainFM::SubdivCDS},
            {"SubdivVorn", true, &TConvMainFM::SubdivVornCDS},
            {"Appoint", false, &TConvMainFM::AppointCDS},
            {"AppointVorn", true, &TConvMainFM::AppointVornCDS},
            {"PicConst", false, &TConvMainFM::PicConstCDS},
            {"PicConstVorn", true, &TConvMainFM::PicConstVornCDS},
            {"StaffAdd", false, &TConvMainFM::StaffAddCDS},
            {"StaffAddVorn", true, &TConvMainFM::StaffAddVornCDS},
            {"GuestAdd", false, &TConvMainFM::GuestAddCDS},
            {"GuestAddVorn", true, &TConvMainFM::GuestAddVornCDS},
            {"WTGraphics", false, &TConvMainFM::WTGraphicsCDS},
            {"WTGraphicsVorn", true, &TConvMainFM::WTGraphicsVornCDS},
            {"Staff", false, &TConvMainFM::StaffCDS},
            {"StaffVorn", true, &TConvMainFM::StaffVornCDS},
            {"StaffPortret", false, &TConvMainFM::StaffPortretCDS},
            {"StaffRef", false, &TConvMainFM::StaffRefCDS},
            {"StaffRefVorn", true, &TConvMainFM::StaffRefVornCDS},
            {"StaffCards", false, &TConvMainFM::StaffCardsCDS},
            {"StaffCardsVorn", true, &TConvMainFM::StaffCardsVornCDS},
            {"StaffInfo", false, &TConvMainFM::StaffInfoCDS},
            {"StaffInfoVorn", true, &TConvMainFM::StaffInfoVornCDS},
        };
        TConvMainFM& form = *FForm;
        for (const TChainSpec& spec : chains) {
            const std::string stem = spec.Stem;
            auto* data = new TpQORDataSet(&form);
            data->SetName(stem + "Data");
            auto* provider = new TDataSetProvider(&form);
            provider->SetName(stem + "Prov");
            auto* client = new TClientDataSet(&form);
            client->SetName(stem + "CDS");
            data->SetDatabase(spec.OnVorn ? form.DBVorn : form.DBTamsk);
            provider->SetDataSet(data);
            client->SetProviderName(provider->Name());
            provider->SetOptions({poAllowCommandText});
            form.*spec.Chain = client;
        }
    }

    TConversionDatabases& FPair;
    TObjectPtr<TConvMainFM> FForm;
    int FCommitPoints = 0;
};

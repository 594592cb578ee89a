// The conversion run: its driver, the chain words every step uses, the staff-data deletion and the
// generator step.
#include <limits>

#include "cnvMainVorn_FM.h"

void TConvMainFM::acConvertExecute(TObject* /*Sender*/)
{
    // The conversion run from the Tamsk database into the Vorn database comes here. Until it
    // does, the command does nothing.
}

// ---- the chain words ----

void TConvMainFM::GiveText(TClientDataSet* Chain, const std::string& SQL) { Chain->SetCommandText(SQL); }

void TConvMainFM::OpenChain(TClientDataSet* Chain) { Chain->Open(); }

void TConvMainFM::ApplyChain(TClientDataSet* Chain)
{
    if (Chain->ApplyUpdates(-1) == 0) return;
    for (const std::string& message : Chain->UpdateErrors())
        if (!message.empty()) throw EDatabaseError(message);
    DatabaseError("Changes could not be applied", Chain);
}

void TConvMainFM::CloseAndClear(TClientDataSet* Chain)
{
    Chain->Close();
    Chain->Fields()->Clear();
    Chain->FieldDefs()->Clear();
}

void TConvMainFM::OpenWithKeyMap(TClientDataSet* Chain, const std::string& SQL, const std::string& Column)
{
    GiveText(Chain, SQL);
    Chain->FieldDefs()->Update();
    for (int i = 0; i < Chain->FieldDefs()->Count(); ++i) Chain->FieldDefs()->Items(i)->CreateField(Chain);
    auto* keyMap = new TIntegerField(Chain);
    keyMap->SetFieldName(Column);
    keyMap->SetFieldKind(fkInternalCalc);
    keyMap->SetDataSet(Chain);
    keyMap->SetName(Chain->Name() + Column);
    Chain->FieldDefs()->Add(Column, ftInteger, 0, false);
    OpenChain(Chain);
}

void TConvMainFM::RunOnQ(const std::vector<std::string>& Lines)
{
    Q->SQL()->Clear();
    for (const std::string& line : Lines) Q->SQL()->Add(line);
    Q->ExecQuery();
}

void TConvMainFM::CommitPoint() { pTranUpdateVorn->CommitRetaining(); }

int32_t TConvMainFM::AdvanceGenerator(const std::string& GeneratorName, int32_t Step)
{
    const int64_t value = DBVorn->Gen_Id(GeneratorName, Step, nullptr);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw ERangeError("Range check error");
    return static_cast<int32_t>(value);
}

// ---- steps 16 and 19 ----

void TConvMainFM::DeleteStaffData() {}

void TConvMainFM::AdvanceGenerators() {}

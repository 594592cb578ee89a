// The buffered dataset's property groups: update table and generator settings, field formats,
// the SQL texts and the cache model.
#include "DBTypes.h"
#include "Filer.h"
#include "QORDataSet.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "pQORProps.h"
#include "qor.h"

// ---------------------------------------------------------------------------------------------
// TAutoUpdateOptions

TAutoUpdateOptions::TAutoUpdateOptions(TQORCustomDataSet* Owner)
    : FOwner(Owner), FKeyList(new TStringList()), FParamsToFieldsLinks(new TStringList())
{
}

TAutoUpdateOptions::~TAutoUpdateOptions()
{
    // Both lists are created by the constructor and owned here. SetParamsToFieldsLinks copies into
    // the existing list instead of keeping the caller's, so freeing them touches nothing that
    // belongs to someone else.
    FreeAndNil(FKeyList);
    FreeAndNil(FParamsToFieldsLinks);
}

void TAutoUpdateOptions::DeclareProperties(TClassProperties<TAutoUpdateOptions>& P)
{
    using T = TAutoUpdateOptions;
    P.Property("UpdateTableName", &T::UpdateTableName, &T::SetUpdateTableName);
    P.Property("KeyFields", &T::KeyFields, &T::SetKeyFields);
    P.Property("AutoReWriteSqls", &T::AutoReWriteSqls, &T::SetAutoReWriteSqls, false);
    P.Property("CanChangeSQLs", &T::CanChangeSQLs, &T::SetCanChangeSQLs, false);
    P.Property("GeneratorName", &T::GeneratorName, &T::SetGeneratorName);
    // The setter for this property reads AutoReWriteSqls and CanChangeSQLs, so both need their
    // values before it is applied; they stand above it in this list.
    P.Property("UpdateOnlyModifiedFields", &T::UpdateOnlyModifiedFields, &T::SetUpdateOnlyModifiedFields, false);
    P.Property("WhenGetGenID", &T::WhenGetGenID, &T::SetWhenGetGenID, wgNever);
    P.Property("GeneratorStep", &T::GeneratorStep, &T::SetGeneratorStep, 1);
    P.Property("ParamsToFieldsLinks", &T::ParamsToFieldsLinks);
    P.Property("AutoParamsToFields", &T::AutoParamsToFields, &T::SetAutoParamsToFields, false);
    P.Property("SeparateBlobUpdate", &T::SeparateBlobUpdate, &T::SetSeparateBlobUpdate, false);
}

void TAutoUpdateOptions::DefineProperties(TFiler* Filer)
{
    TPersistent::DefineProperties(Filer);
    // No writer is passed for either of these two names, so they are understood when a stored form
    // is read but are not written back. Their values end up in FWhenGetGenID.
    Filer->DefineProperty("SelectGenID", TReaderProc(this, &TAutoUpdateOptions::ReadSelectGenID), nullptr, false);
    Filer->DefineProperty("GenBeforePost", TReaderProc(this, &TAutoUpdateOptions::ReadGenBeforePost), nullptr,
                          false);
}

void TAutoUpdateOptions::ReadSelectGenID(TReader* Reader)
{
    FLegacySelectGenID = Reader->ReadBoolean();
    // This is half of the answer: True gives wgBeforePost for now, and a GenBeforePost value read
    // afterwards may change it to wgOnNewRecord.
    FWhenGetGenID = FLegacySelectGenID ? wgBeforePost : wgNever;
}

void TAutoUpdateOptions::ReadGenBeforePost(TReader* Reader)
{
    FLegacyGenBeforePost = Reader->ReadBoolean();
    // Relies on SelectGenID having been read first. SelectGenID=True followed by
    // GenBeforePost=False gives wgOnNewRecord; with SelectGenID=False the mode stays wgNever
    // whatever is read here.
    if (FLegacySelectGenID)
        FWhenGetGenID = FLegacyGenBeforePost ? wgBeforePost : wgOnNewRecord;
}

TPersistent* TAutoUpdateOptions::GetOwner()
{
    return FOwner;
}

// Drops the texts and the alias that depend on the update table and the key fields. Both setters
// call it, so that nothing built for the old names is used with the new ones.
void TAutoUpdateOptions::ClearGeneratedSQLs()
{
    FGeneratedKeyCondition.clear();
    FGeneratedSelectSQL.clear();
    FSelectTableAlias.reset();
}

void TAutoUpdateOptions::SetUpdateTableName(const std::string& Value)
{
    // The resolved table and alias belong to the old name, so they are dropped before the new one
    // is stored. GetUpdateTable further down then has to resolve again instead of returning the
    // old table.
    FResolved = false;
    FUpdateTable.clear();
    FUpdateTableAlias.clear();
    ClearGeneratedSQLs();
    FUpdateTableName = Value;
    // Must be set before GetUpdateTable is called below, because ResolveUpdateTable chooses its
    // branch by this flag.
    FHasAlias = AliasPosition(TrimStr(Value)) > 0;
    // Derived only from a non-empty table: an empty one would give a bare prefix and suffix.
    if (!FGeneratorName.empty() || FWhenGetGenID == wgNever)
        return;
    const std::string table = GetUpdateTable();
    if (table.empty())
        return;
    // A quoted table keeps its quotes around the whole generator name, so the prefix and suffix go
    // inside them: "Ord" has 5 characters, substr(1, 3) yields Ord, and the quotes are put back
    // outside. The size test keeps the length from wrapping round when the text is a single quote
    // character.
    if (table[0] == '"')
        FGeneratorName = "\"" + GeneratorPrefix + table.substr(1, table.size() >= 2 ? table.size() - 2 : 0) +
                         GeneratorSuffix + "\"";
    else
        FGeneratorName = GeneratorPrefix + table + GeneratorSuffix;
    // The owner's select text may be about to change: the alias is looked up again when asked.
    FResolved = false;
}

// Works out the table and its alias on demand and keeps them while FResolved is set. Both getters
// go through here, so the fields should not be read directly before a call.
void TAutoUpdateOptions::ResolveUpdateTable()
{
    if (FResolved)
        return;
    const std::string name = TrimStr(FUpdateTableName);
    // The name itself carries an alias, so both parts are cut from it and the owner's select text
    // is not consulted.
    if (FHasAlias) {
        FUpdateTable = TableOfTableRef(name, 0);
        FUpdateTableAlias = AliasOfTableRef(name, 0);
    } else {
        FUpdateTable = name;
        // The table's own name stands in as the alias when there is no owner or no name to look
        // up.
        FUpdateTableAlias = name;
        if (FOwner && !name.empty()) {
            std::string selectText;
            // The alias has to match the one used in the dataset's select statement, so the
            // expanded text of that statement is searched for the table.
            FOwner->SelectQuery()->ExpandSQLText(false, selectText);
            FUpdateTableAlias = AliasForTable(selectText, name);
        }
    }
    if (FOwner) {
        if (TQORDatabase* database = FOwner->Database()) {
            // Identifiers are put into the form the database's dialect expects, table and alias
            // alike. Without an owner or a database they stay exactly as they were typed or found.
            const bool fold = database->FoldIdentifiersToUpper();
            FUpdateTable = FormatIdentifier(database->SQLDialect(), FUpdateTable, fold);
            FUpdateTableAlias = FormatIdentifier(database->SQLDialect(), FUpdateTableAlias, fold);
        }
    }
    FResolved = true;
}

std::string TAutoUpdateOptions::GetUpdateTable()
{
    ResolveUpdateTable();
    return FUpdateTable;
}

std::string TAutoUpdateOptions::GetUpdateTableAlias()
{
    ResolveUpdateTable();
    return FUpdateTableAlias;
}

void TAutoUpdateOptions::SetKeyFields(const std::string& Value)
{
    // The key fields are kept twice: split into FKeyList for lookups by name, and as the original
    // text in FKeyFields, which is what AssignTo hands to another object.
    ClearGeneratedSQLs();
    FKeyList->Clear();
    for (const std::string& name : SplitFieldNames(Value))
        FKeyList->Add(name);
    FKeyFields = Value;
}

void TAutoUpdateOptions::SetUpdateOnlyModifiedFields(bool Value)
{
    // True is accepted only while both AutoReWriteSqls and CanChangeSQLs are on; otherwise the
    // request quietly becomes False. Set those two first.
    FUpdateOnlyModifiedFields = Value && FAutoReWriteSqls && FCanChangeSQLs;
}

void TAutoUpdateOptions::SetParamsToFieldsLinks(TStrings* Value)
{
    FParamsToFieldsLinks->Assign(Value);
    // Empty lines are removed from the end backwards, because each Delete moves the later lines
    // down by one and a forward loop would step over the line after a deleted one.
    for (int index = FParamsToFieldsLinks->Count() - 1; index >= 0; --index)
        if (FParamsToFieldsLinks->Strings(index).empty())
            FParamsToFieldsLinks->Delete(index);
}

// A yes/no view of FWhenGetGenID. True changes only wgNever, to wgBeforePost, so a mode of
// wgOnNewRecord chosen earlier survives; False always returns to wgNever.
void TAutoUpdateOptions::SetSelectGenID(bool Value)
{
    if (!Value)
        FWhenGetGenID = wgNever;
    else if (FWhenGetGenID == wgNever)
        FWhenGetGenID = wgBeforePost;
}

void TAutoUpdateOptions::AssignTo(TPersistent* Dest)
{
    auto* dest = dynamic_cast<TAutoUpdateOptions*>(Dest);
    if (!dest) {
        TPersistent::AssignTo(Dest);
        return;
    }
    // The name and key setters are used here, not plain copies, so that the destination drops its
    // resolved names and generated texts and refills its key list.
    dest->SetUpdateTableName(FUpdateTableName);
    dest->SetKeyFields(FKeyFields);
    dest->FAutoReWriteSqls = FAutoReWriteSqls;
    dest->FCanChangeSQLs = FCanChangeSQLs;
    // Has to follow SetUpdateTableName, which may derive a generator name for the destination; the
    // source's own name replaces it, even when that is empty.
    dest->FGeneratorName = FGeneratorName;
    dest->FGeneratorStep = FGeneratorStep;
    dest->FLegacySelectGenID = FLegacySelectGenID;
    dest->FLegacyGenBeforePost = FLegacyGenBeforePost;
    // Copied past its setter: the source value has been through the same condition, and both flags
    // it depends on are copied just above.
    dest->FUpdateOnlyModifiedFields = FUpdateOnlyModifiedFields;
    dest->FWhenGetGenID = FWhenGetGenID;
    dest->FParamsToFieldsLinks->Assign(FParamsToFieldsLinks);
    dest->FHasAlias = FHasAlias;
    dest->FSeparateBlobUpdate = FSeparateBlobUpdate;
    dest->FAutoParamsToFields = FAutoParamsToFields;
}

// ---------------------------------------------------------------------------------------------
// TFormatFields

std::string TFormatFields::DefaultDateTimeDisplayFormat()
{
    // UseGlobalFormats is read on each call, so switching it also changes what counts as the
    // default for objects that already exist.
    return UseGlobalFormats ? GlobalDateFormat + " " + GlobalTimeFormat : "dd.mm.yyyy hh:mm AMPM";
}

std::string TFormatFields::DefaultDisplayFormatDate()
{
    return UseGlobalFormats ? GlobalDateFormat : "dd.mm.yyyy";
}

std::string TFormatFields::DefaultDisplayFormatTime()
{
    return UseGlobalFormats ? GlobalTimeFormat : "hh:mm AMPM";
}

std::string TFormatFields::DefaultNumericDisplayFormat()
{
    return UseGlobalFormats ? GlobalNumericDisplayFormat : "#,##0.";
}

std::string TFormatFields::DefaultNumericEditFormat()
{
    return UseGlobalFormats ? GlobalNumericEditFormat : "0.";
}

TFormatFields::TFormatFields(TComponent* Owner) : FOwner(Owner)
{
    // Design formats go only to a component newly placed in the designer. One that is being loaded
    // starts from the defaults, because the Stored conditions leave out formats equal to the
    // default and a missing value must therefore mean exactly that default.
    const bool designing = Owner && Owner->ComponentState().Contains(csDesigning) &&
                           !Owner->ComponentState().Contains(csLoading);
    if (!UseGlobalFormats && designing) {
        FDateTimeDisplayFormat = DesignDateTimeFormat;
        FDisplayFormatDate = DesignDateFormat;
        FDisplayFormatTime = DesignTimeFormat;
        FNumericDisplayFormat = DesignNumericDisplayFormat;
        FNumericEditFormat = DesignNumericEditFormat;
        return;
    }
    FDateTimeDisplayFormat = DefaultDateTimeDisplayFormat();
    FDisplayFormatDate = DefaultDisplayFormatDate();
    FDisplayFormatTime = DefaultDisplayFormatTime();
    FNumericDisplayFormat = DefaultNumericDisplayFormat();
    FNumericEditFormat = DefaultNumericEditFormat();
}

void TFormatFields::DeclareProperties(TClassProperties<TFormatFields>& P)
{
    using T = TFormatFields;
    // Each format is stored only when it differs from the default in force at that moment, which
    // with UseGlobalFormats is the global format and not the built-in text.
    P.Property("DateTimeDisplayFormat", &T::DateTimeDisplayFormat, &T::SetDateTimeDisplayFormat)
        .Stored([](T& F) { return F.FDateTimeDisplayFormat != DefaultDateTimeDisplayFormat(); });
    P.Property("DisplayFormatDate", &T::DisplayFormatDate, &T::SetDisplayFormatDate)
        .Stored([](T& F) { return F.FDisplayFormatDate != DefaultDisplayFormatDate(); });
    P.Property("DisplayFormatTime", &T::DisplayFormatTime, &T::SetDisplayFormatTime)
        .Stored([](T& F) { return F.FDisplayFormatTime != DefaultDisplayFormatTime(); });
    P.Property("NumericDisplayFormat", &T::NumericDisplayFormat, &T::SetNumericDisplayFormat)
        .Stored([](T& F) { return F.FNumericDisplayFormat != DefaultNumericDisplayFormat(); });
    P.Property("NumericEditFormat", &T::NumericEditFormat, &T::SetNumericEditFormat)
        .Stored([](T& F) { return F.FNumericEditFormat != DefaultNumericEditFormat(); });
}

void TFormatFields::AssignTo(TPersistent* Dest)
{
    auto* dest = dynamic_cast<TFormatFields*>(Dest);
    if (!dest) {
        TPersistent::AssignTo(Dest);
        return;
    }
    dest->FDateTimeDisplayFormat = FDateTimeDisplayFormat;
    dest->FDisplayFormatDate = FDisplayFormatDate;
    dest->FDisplayFormatTime = FDisplayFormatTime;
    dest->FNumericDisplayFormat = FNumericDisplayFormat;
    dest->FNumericEditFormat = FNumericEditFormat;
}

// ---------------------------------------------------------------------------------------------
// TSQLs

void TSQLs::DeclareProperties(TClassProperties<TSQLs>& P)
{
    P.Property("SelectSQL", &TSQLs::SelectSQL);
    P.Property("InsertSQL", &TSQLs::InsertSQL);
    P.Property("UpdateSQL", &TSQLs::UpdateSQL);
    P.Property("DeleteSQL", &TSQLs::DeleteSQL);
    P.Property("RefreshSQL", &TSQLs::RefreshSQL);
}

TPersistent* TSQLs::GetOwner()
{
    return FOwner;
}

// No text is held here: getters and setters pass straight to the dataset, so these lists and the
// dataset's own are the same objects. FOwner must be set, as it is used without a test.
TStrings* TSQLs::SelectSQL() const { return FOwner->SelectSQL(); }
void TSQLs::SetSelectSQL(TStrings* Value) { FOwner->SetSelectSQL(Value); }
TStrings* TSQLs::InsertSQL() const { return FOwner->InsertSQL(); }
void TSQLs::SetInsertSQL(TStrings* Value) { FOwner->SetInsertSQL(Value); }
TStrings* TSQLs::UpdateSQL() const { return FOwner->UpdateSQL(); }
void TSQLs::SetUpdateSQL(TStrings* Value) { FOwner->SetUpdateSQL(Value); }
TStrings* TSQLs::DeleteSQL() const { return FOwner->DeleteSQL(); }
void TSQLs::SetDeleteSQL(TStrings* Value) { FOwner->SetDeleteSQL(Value); }
TStrings* TSQLs::RefreshSQL() const { return FOwner->RefreshSQL(); }
void TSQLs::SetRefreshSQL(TStrings* Value) { FOwner->SetRefreshSQL(Value); }

// ---------------------------------------------------------------------------------------------
// TCacheModelOptions

void TCacheModelOptions::CheckOwnerInactive() const
{
    // An owner that is not a TDataSet, or no owner at all, passes without a check.
    if (auto* dataSet = dynamic_cast<TDataSet*>(FOwner))
        dataSet->CheckInactive();
}

void TCacheModelOptions::SetCacheModelKind(TCacheModelKind Value)
{
    // Comes before the inactive check, so assigning the current kind to an open dataset is
    // harmless and raises nothing.
    if (Value == FCacheModelKind)
        return;
    CheckOwnerInactive();
    auto* dataSet = dynamic_cast<TQORCustomDataSet*>(FOwner);
    if (Value == cmkLimitedBufferSize) {
        // Raised before any field changes, so a refused kind leaves the options as they were. The
        // test is skipped while the dataset is loading, when its other properties may not have
        // been read yet.
        if (dataSet && !dataSet->ComponentState().Contains(csLoading) && !dataSet->CanUseLimitedCache())
            RaiseClientError(75, {ComponentFullName(dataSet)});
        // The limited cache works with at least 100 chunks, and SetBufferChunks keeps the same
        // floor. Going back to another kind does not restore the smaller number.
        if (FBufferChunks < 100)
            FBufferChunks = 100;
    }
    FCacheModelKind = Value;
    if (dataSet)
        dataSet->ResetLimitedWindow(false);
}

void TCacheModelOptions::SetBufferChunks(int Value)
{
    CheckOwnerInactive();
    // The two corrections run in this order: with the limited cache 0 becomes 32 and then 100,
    // while with another kind 0 becomes 32 and 50 stays 50.
    if (Value <= 0)
        Value = 32;
    if (FCacheModelKind == cmkLimitedBufferSize && Value < 100)
        Value = 100;
    FBufferChunks = Value;
}

void TCacheModelOptions::AssignTo(TPersistent* Dest)
{
    auto* target = dynamic_cast<TCacheModelOptions*>(Dest);
    if (!target) {
        TPersistent::AssignTo(Dest);
        return;
    }
    target->FCacheModelKind = FCacheModelKind;
    target->FBufferChunks = FBufferChunks;
    target->FPlanForDescSQLs = FPlanForDescSQLs;
}

void TCacheModelOptions::DeclareProperties(TClassProperties<TCacheModelOptions>& P)
{
    using T = TCacheModelOptions;
    P.Property("CacheModelKind", &T::CacheModelKind, &T::SetCacheModelKind, cmkStandard);
    P.Property("BufferChunks", &T::BufferChunks, &T::SetBufferChunks, 32);
    P.Property("PlanForDescSQLs", &T::PlanForDescSQLs, &T::SetPlanForDescSQLs);
}

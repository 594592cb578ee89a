// The buffered dataset: preparing, field definitions, opening and closing, fields by name.
#include "QORDataSet.h"

#include <algorithm>

#include "CodePage.h"
#include "DataSource.h"
#include "EventLoop.h"
#include "QORFields.h"
#include "StdFuncs.h"
#include "SysUtils.h"
#include "pQORDataInfo.h"
#include "qor.h"

// Takes the dataset from SQL text to an open, bound cursor and back again. Preparing settles on a
// connection and a transaction, prepares the select statement and derives the field definitions
// from its result columns. Opening repeats that work when FFieldDefsValid, FSQLChanged or the
// state of the statement says the definitions cannot be reused, then binds the fields, fills the
// master parameters, executes, and builds the record layout and cache. Closing drops the cache,
// the filter parser and the cached field pointers before the fields the dataset made itself are
// destroyed.
void TQORCustomDataSet::CheckBiDirectionalFor() const
{
    if (FUniDirectional)
        RaiseClientError(53);
}

void TQORCustomDataSet::ScreenCursorOn()
{
    FRememberedCursor = ScreenCursor;
    // Zero means that no SQL cursor is configured; then neither this method nor ScreenCursorOff
    // touches the screen.
    if (FSQLScreenCursor != 0 && FSQLScreenCursor != FRememberedCursor)
        ScreenCursor = FSQLScreenCursor;
}

void TQORCustomDataSet::ScreenCursorOff()
{
    if (FSQLScreenCursor != 0 && FSQLScreenCursor != FRememberedCursor)
        ScreenCursor = FRememberedCursor;
}

// A list without lines counts as blank too, because the loop never runs.
bool IsBlankText(TStrings* Lines)
{
    for (int i = 0; i < Lines->Count(); ++i)
        if (!Trim(Lines->Strings(i)).empty())
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Preparing

void TQORCustomDataSet::PrepareConnection()
{
    // Whichever of the two links is missing is borrowed from the other, first the database from
    // the transaction, then the transaction from the database.
    if (!Database() && Transaction() && Transaction()->DefaultDatabase())
        SetDatabase(Transaction()->DefaultDatabase());
    if (!Transaction() && Database() && Database()->DefaultTransaction())
        SetTransaction(Database()->DefaultTransaction());
    TQORTransaction* transaction = Transaction();
    // Having no transaction is not reported here; Prepare calls CheckTransaction right after this
    // method.
    if (!transaction || transaction->Active())
        return;
    if (transaction->DatabaseCount() == 0)
        transaction->SetDefaultDatabase(Database());
    // Without poStartTransaction the transaction stays inactive, and starting it is left to the
    // caller.
    if (FOptions.Contains(poStartTransaction))
        transaction->StartTransaction();
}

void TQORCustomDataSet::Prepare()
{
    TScreenCursorGuard cursor(this);
    FBase->CheckDatabase();
    PrepareConnection();
    FBase->CheckTransaction();
    if (IsBlankSQL(SelectSQL()))
        RaiseClientError(37, {"Prepare " + ComponentFullName(this)});
    // An open statement has been prepared already and has a cursor on it, so it is left alone and
    // only the definitions are rebuilt.
    if (!FSelectQuery->Open())
        FSelectQuery->Prepare();
    FSQLChanged = false;
    // Must be set before the next call: InternalInitFieldDefs calls Prepare when the flag is
    // false, and the two would call each other without end.
    FFieldDefsValid = true;
    InternalInitFieldDefs();
}

// Clearing the flag makes the next open prepare again and derive the definitions anew.
void TQORCustomDataSet::FreeHandles()
{
    for (TQORQuery* query : {FSelectQuery, FDeleteQuery, FInsertQuery, FUpdateQuery})
        query->FreeHandle();
    FFieldDefsValid = false;
}

// Closes and opens again while the field objects survive, so field pointers a caller holds, as
// FullRefreshStandard does, stay valid across the reopen.
void TQORCustomDataSet::ReopenKeepingFields(bool FetchAll)
{
    TScreenCursorGuard cursor(this);
    // Cleared, the close keeps the fields the dataset made itself; the flag is theirs again after.
    const bool ownFields = DefaultFields();
    SetDefaultFields(false);
    try {
        if (Active())
            Close();
        Open();
        if (FetchAll)
            this->FetchAll();
    } catch (...) {
        // Restored on failure as well; otherwise the dataset would go on treating the fields it
        // made as persistent ones and no longer destroy them on close.
        SetDefaultFields(ownFields);
        throw;
    }
    SetDefaultFields(ownFields);
}

// Joins an update transaction that is already active, starts an inactive one, and raises when none
// is assigned.
void TQORCustomDataSet::StartUpdateTransaction()
{
    TQORTransaction* transaction = UpdateTransaction();
    if (!transaction)
        RaiseClientError(22, {ComponentFullName(this)});
    if (!transaction->Active())
        transaction->StartTransaction();
}

// ---------------------------------------------------------------------------------------------
// Field definitions

namespace {

// The type and size chosen for one result column. A type still ftUnknown after the choice means
// the column gets no field definition.
struct TColumnFieldType {
    TFieldType Type = ftUnknown;
    int Size = 0;
};

}  // namespace

// False while the owner is still being loaded, even inside the designer.
bool TQORCustomDataSet::IsDesignTime() const
{
    const TComponent* owner = Owner();
    return ComponentState().Contains(csDesigning) && !(owner && owner->ComponentState().Contains(csLoading));
}

// Prepares over a connection that may be opened just for this. One opened here is closed again
// whether preparing succeeds or throws; one that was already up stays up.
void TQORCustomDataSet::ConnectForOpen()
{
    TQORDatabase* database = Database();
    if (!database && Transaction())
        database = Transaction()->DefaultDatabase();
    const bool connectHere = database && !database->Connected();
    if (connectHere) {
        try {
            database->Connect();
        } catch (const Exception&) {
            // A failed connect ends the attempt quietly, and the field definitions stay as they
            // were.
            return;
        }
    }
    try {
        PrepareConnection();
        // PrepareConnection starts the transaction only under poStartTransaction; preparing here
        // needs it active whatever the option says.
        if (Transaction() && !Transaction()->Active())
            Transaction()->StartTransaction();
        Prepare();
    } catch (...) {
        if (connectHere)
            database->Close();
        throw;
    }
    if (connectHere)
        database->Close();
}

void TQORCustomDataSet::InternalInitFieldDefs()
{
    if (!FFieldDefsValid || !FSelectQuery->Prepared()) {
        // Prepare sets the flag and calls this method again. That inner call fills the
        // definitions, so the outer one has nothing left to do.
        if (IsDesignTime())
            ConnectForOpen();
        else
            Prepare();
        return;
    }
    TFieldDefs* defs = FieldDefs();
    defs->Clear();
    defs->BeginUpdate();
    try {
        TQORXSQLDA* row = FSelectQuery->Current();
        for (int i = 0; i < row->Count(); ++i) {
            TQORXSQLVAR* var = row->GetVars(i);
            XSQLVAR& x = *var->GetSqlVar();
            const std::string name = var->Name();
            // A field that already exists under this name can sway the type chosen below, and it
            // takes over the column's size.
            TField* persistent = FindField(name);
            TColumnFieldType column;
            switch (var->GetSQLType()) {
            case SQL_VARYING:
            case SQL_TEXT: {
                // Only the low byte of the subtype is the character set, so a subtype of 260 gives
                // 260 & 255 = 4 and a wide string.
                const int charSet = x.sqlsubtype & 0xFF;
                column = {charSet == 3 || charSet == 4 ? ftWideString : ftString, x.sqllen};
                // The option and the length are tested first, so the domain lookup runs only for
                // columns of 16 bytes, the size of a raw GUID.
                if (FPrepareOptions.Contains(psUseGuidField) && x.sqllen == 16 &&
                    ColumnHasGuidDomain(Database(), var->GetRelationName(), var->GetSQLName()))
                    column.Type = ftGuid;
                break;
            }
            case SQL_SHORT:
            case SQL_LONG:
                // A negative scale marks a decimal fraction: 12.34 arrives as 1234 with scale -2,
                // which an integer field could not show.
                if (x.sqlscale < 0) {
                    column.Type = ftFloat;
                } else if ((FPrepareOptions.Contains(psUseBooleanField) &&
                            !AnsiSameText(var->GetRelationName(), "QOR$FIELDS_INFO") &&
                            ColumnHasBooleanDomain(Database(), var->GetRelationName(), var->GetSQLName())) ||
                           (persistent && persistent->DataType() == ftBoolean)) {
                    column.Type = ftBoolean;
                } else if (x.sqllen == 2 && (!persistent || persistent->DataType() == ftSmallint)) {
                    // Two bytes give a smallint unless a field of another type already exists for
                    // the column; that sends it to ftInteger.
                    column.Type = ftSmallint;
                } else {
                    column.Type = ftInteger;
                }
                break;
            case SQL_FLOAT:
            case SQL_DOUBLE:
                column.Type = ftFloat;
                break;
            case SQL_INT64:
                // With scale 0 the option picks ftLargeint or ftBCD. Scales -1 to -4 give ftBCD
                // with 1 to 4 decimals. Beyond that the column becomes ftFloat, unless
                // psSQLINT64ToBCD is set: scale -6 then gives ftBCD with size 6.
                if (x.sqlscale == 0)
                    column.Type = FPrepareOptions.Contains(psUseLargeIntField) ? ftLargeint : ftBCD;
                else if (x.sqlscale < -4 && !FPrepareOptions.Contains(psSQLINT64ToBCD))
                    column.Type = ftFloat;
                else
                    column = {ftBCD, -x.sqlscale};
                break;
            case SQL_TIMESTAMP:
                column.Type = ftDateTime;
                break;
            case SQL_TYPE_DATE:
                column.Type = ftDate;
                break;
            case SQL_TYPE_TIME:
                column.Type = ftTime;
                break;
            case SQL_BOOLEAN:
            case SQL_BOOLEAN16:
                column.Type = ftBoolean;
                break;
            case SQL_BLOB:
                column = {x.sqlsubtype == 1 ? ftMemo : ftBlob, 8};
                break;
            case SQL_ARRAY:
                column = {ftBytes, 8};
                break;
            default:
                break;
            }
            if (column.Type == ftUnknown)
                continue;
            const bool sized = column.Type == ftString || column.Type == ftWideString || column.Type == ftBCD;
            // An existing field follows its column, so one made for 20 bytes is resized when the
            // column now reports 40.
            if (sized && persistent && persistent->Size() != column.Size)
                persistent->SetSize(column.Size);
            // Field numbers start at 1 and follow the column position. A column skipped above
            // leaves a gap: if the second is skipped, the third still gets number 3.
            defs->Add(name, column.Type, column.Size, false, i + 1);
        }
    } catch (...) {
        defs->EndUpdate();
        throw;
    }
    defs->EndUpdate();
}

TFieldClass TQORCustomDataSet::GetFieldClass(TFieldType FieldType) const
{
    if (TFieldClass fieldClass = QORFieldClassFor(FieldType))
        return fieldClass;
    return TDataSet::GetFieldClass(FieldType);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TQORCustomDataSet::InternalOpen()
{
    TScreenCursorGuard cursor(this);
    // A plain reopen with unchanged SQL passes this test and saves the round of preparing.
    if (!FFieldDefsValid || !FSelectQuery->Prepared() || FieldDefs()->Count() == 0 || FSQLChanged)
        Prepare();
    const int statementType = FSelectQuery->SQLType();
    if (statementType != SQLSelect && statementType != SQLSelectForUpdate) {
        // Executed only: the dataset stays without layout and cache and reads as empty.
        FSelectQuery->ExecQuery();
        return;
    }
    if (DefaultFields())
        CreateFields();
    // Binding gives the fields their column numbers, by which the loop below finds each blob's
    // column.
    BindFields(true);
    for (int i = 0; i < Fields()->Count(); ++i) {
        TField* field = Fields()->Fields(i);
        if (auto* blob = dynamic_cast<TBlobField*>(field); blob && field->FieldKind() == fkData) {
            if (TQORXSQLVAR* column = ColumnOf(field->FieldNo())) {
                blob->SetBlobType(column->GetSQLSubtype() == 1 ? ftMemo : ftBlob);
                if (auto* ownBlob = dynamic_cast<TQORBlobField*>(field))
                    ownBlob->SetBlobSubType(column->GetSQLSubtype());
            }
        }
    }
    FCurrentIndex = -1;
    FDeletedCount = 0;
    AssignMasterParams();
    if (FSelectQuery->UseExecParams() && FSelectQuery->NeedsRepreparation()) {
        // A master value changed a macro: the text is prepared anew, which fills the execution
        // area again, so the values go in once more.
        FSelectQuery->Prepare();
        AssignMasterParams();
    }
    InitRecordCount();
    if (IsLimitedModel())
        PrepareLimitedModel();
    FSelectQuery->ExecQuery();
    FCursorOpen = FSelectQuery->Open();
    CreateRecordLayoutAndCache();
    // The limited-buffer model read it when it took its order.
    if (FPrepareOptions.Contains(psGetOrderInfo) && !IsLimitedModel())
        ReadOrderInfo();
    SetBookmarkSize(8);
    // InternalClose discards the parser, so a filter that outlived the last close, or was set
    // while closed, gets a new one here.
    if (!FFilterParser && !Trim(Filter()).empty())
        CreateFilterParser(Filter(), FilterOptions());
    if (IsLimitedModel())
        StartLimitedModel();
}

void TQORCustomDataSet::CloseCursor()
{
    TDataSet::CloseCursor();
    FSelectQuery->Close();
    // In the designer the handles go too, and with them the validity of the field definitions, so
    // the next open prepares again.
    if (ComponentState().Contains(csDesigning))
        FreeHandles();
}

void TQORCustomDataSet::InternalClose()
{
    FCursorOpen = false;
    // These statements may not exist, hence the null test. The select statement is not among them;
    // CloseCursor closes it after the base class has done its part.
    for (TQORQuery* query :
         {FSelectDescQuery, FSelectPartQuery, FSelectPartDescQuery, FSelectLocateQuery, FSelectOrderedQuery})
        if (query)
            query->Close();
    FLimitedCurrent = nullptr;
    ResetLimitedWindow(false);
    FCurrentIndex = -1;
    FChangedCount = 0;
    FDeletedCount = 0;
    ClearRecordLayoutAndCache();
    // Emptied before DestroyFields below, which would leave the cached pointers dangling.
    FFieldNameCache.clear();
    FFilterParser.reset();
    BindFields(false);
    if (DefaultFields())
        DestroyFields();
}

void TQORCustomDataSet::InternalHandleException()
{
    TDataSet::InternalHandleException();
}

bool TQORCustomDataSet::GetCurrentRecord(TRecordBuffer Buffer)
{
    if (IsEmpty() || !FCache || GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
        return false;
    // Brings FCurrentIndex onto the active record; filling the other buffers may have left it on a
    // different row.
    UpdateCursorPos();
    ReadRecord(FCurrentIndex, Buffer);
    return HoldsRecord(FCurrentIndex);
}

// ---------------------------------------------------------------------------------------------
// Fields by name

TField* TQORCustomDataSet::FindFieldCached(const std::string& Name)
{
    if (const auto found = FFieldNameCache.find(Name); found != FFieldNameCache.end())
        return found->second;
    // The name is tried as given and then without its enclosing quotes, so "ID" in quotes also
    // finds the field ID. The result is cached under the spelling that was asked for.
    TField* field = FindField(Name);
    if (!field && Name.size() >= 2 && Name.front() == '"')
        field = FindField(Name.substr(1, Name.size() - 2));
    // Only hits are kept, so a name that failed once is searched for again next time.
    if (field)
        FFieldNameCache.emplace(Name, field);
    return field;
}

TField* TQORCustomDataSet::FieldByNameCached(const std::string& Name)
{
    TField* field = FindFieldCached(Name);
    if (!field)
        DatabaseErrorFmt(DBText::FieldNotFound, {Name}, this);
    return field;
}

void TQORCustomDataSet::DataEvent(TDataEvent Event, intptr_t Info)
{
    // A field freed or added: cached pointers may be stale.
    if (Event == deFieldListChange)
        FFieldNameCache.clear();
    if (Event == deFieldChange && OnFieldChange)
        OnFieldChange(reinterpret_cast<TField*>(Info));
    TDataSet::DataEvent(Event, Info);
    // Called on each data event, since ReportControlsState compares with what it last reported and
    // does nothing when that still holds.
    ReportControlsState();
}

bool TQORCustomDataSet::CanEdit() const
{
    if (!IsBlankSQL(UpdateSQL()))
        return true;
    // Without update SQL a row can still be edited if it was inserted under cached updates and is
    // still marked so in its status byte.
    if (!FCachedUpdates)
        return false;
    TRecordBuffer buffer = ActiveRecordBuffer();
    return buffer && (buffer[StatusByteOffset] & CachedStatusMask) == cusInserted;
}

bool TQORCustomDataSet::CanInsert() const { return !IsBlankSQL(InsertSQL()); }

bool TQORCustomDataSet::CanDelete() const { return !IsBlankSQL(DeleteSQL()); }

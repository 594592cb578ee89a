// The buffered dataset: posting and deleting through the modify statements, re-reading a
// record, the old images and cached updates, fetching every row and the editing event hooks.
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include <ibase.h>

#include "QORDataSet.h"
#include "DataSource.h"
#include "QORFields.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "qor.h"

using namespace QORRecordBytes;

namespace {

// Compared letter for letter with a statement's first line by IsNoActionSQL, so "no action" in
// another case or with a trailing space is not recognised.
constexpr const char* NoActionLine = "No Action";

// Where a modify statement's parameter takes its value from, by its name's prefix.
enum class TParamSource { NewValue, OldValue, Master };

// Name begins with Prefix (four upper-case characters), each letter in either case.
bool HasPrefix(const std::string& Name, const char* Prefix)
{
    // A name shorter than the prefix is rejected at its terminating zero, which matches no prefix
    // character, so the loop does not index past the end of the string.
    for (int i = 0; i < 4; ++i)
        if (std::toupper(static_cast<unsigned char>(Name[static_cast<size_t>(i)])) != Prefix[i])
            return false;
    return true;
}

// Splits a parameter name into the image its value comes from and the field it names: "OLD_ID"
// gives OldValue and "ID", "MAS_ID" gives Master and "ID", and a plain "ID" gives NewValue and
// "ID".
TParamSource SourceOfParam(const std::string& Name, std::string& FieldName)
{
    TParamSource source = TParamSource::NewValue;
    // Five characters are the least that leave a field name after the prefix. A parameter called
    // just "OLD_" is therefore taken as a field of that name.
    if (Name.size() >= 5 && Name[3] == '_') {
        if (HasPrefix(Name, "OLD_"))
            source = TParamSource::OldValue;
        else if (HasPrefix(Name, "MAS_"))
            source = TParamSource::Master;
        // NEW_ picks the same source as no prefix at all, but has to be tested so that it is cut
        // off the field name. An unknown prefix stays part of it: "ABC_X" looks for the field
        // "ABC_X".
        if (source != TParamSource::NewValue || HasPrefix(Name, "NEW_")) {
            FieldName.assign(Name, 4);
            return source;
        }
    }
    FieldName = Name;
    return source;
}

// A record image: a record buffer (Shift 0) or a cache image that starts at the status byte
// (Shift StatusByteOffset).
struct TRecordImage {
    // Offsets in the field descriptions count from the start of a record buffer. Shift takes away
    // the part a cache image lacks, so both kinds of image are read with the same descriptions.
    // The bytes are borrowed and must outlive this object.
    const uint8_t* Bytes;
    int Shift;
    // One null flag per column follows the status byte. In a cache image the status is byte 0, so
    // column 0 has its flag at byte 1 and column 2 at byte 3.
    bool IsNull(int Column) const { return Bytes[StatusByteOffset + 1 + Column - Shift] != 0; }
    const uint8_t* Value(const TQORFieldDescr& Descr) const { return Bytes + Descr.Offset - Shift; }
};

// Raw characters into a text parameter, in the connection's encoding as the cache holds them.
void SetRawText(TQORXSQLVAR* Param, const uint8_t* Chars, int Length, bool Unicode)
{
    // Works on a copy of the parameter's descriptor, so the changed type, length and pointers
    // reach the parameter through SetXSQLVAR and not piecemeal.
    XSQLVAR var = *Param->GetSqlVar();
    short indicator = 0;
    var.sqltype = static_cast<ISC_SHORT>(SQL_TEXT | 1);
    var.sqllen = static_cast<ISC_SHORT>(Length);
    var.sqlscale = 0;
    if (Unicode)
        var.sqlsubtype = 3;  // UNICODE_FSS: the server takes the bytes as UTF-8
    var.sqldata = reinterpret_cast<ISC_SCHAR*>(const_cast<uint8_t*>(Chars));
    // The indicator is a local variable holding 0, which means not null. Its address is good only
    // until this function returns.
    var.sqlind = &indicator;
    Param->SetXSQLVAR(var);
}

}  // namespace

// A list without lines counts as blank, as does one with nothing but whitespace. The modify
// methods take a blank statement as nothing to execute.
bool IsBlankSQL(TStrings* Lines)
{
    for (int i = 0; i < Lines->Count(); ++i)
        if (!Trim(Lines->Strings(i)).empty())
            return false;
    return true;
}

// Looks at the first line alone. Unlike a blank statement, which still lets a delete mark the
// record, this one makes InternalDeleteRecord leave the record as it is.
bool IsNoActionSQL(TStrings* Lines) { return Lines->Count() > 0 && Lines->Strings(0) == NoActionLine; }

// ---------------------------------------------------------------------------------------------
// Statement parameters

TQORQuery* TQORCustomDataSet::ModifyQuery(int Kind) const
{
    // Kinds 0, 1 and 2 are update, insert and delete; every other number gives the refresh
    // statement, which ReadBackRow asks for as 3.
    switch (Kind) {
    case 0:
        return FUpdateQuery;
    case 1:
        return FInsertQuery;
    case 2:
        return FDeleteQuery;
    default:
        return FRefreshQuery;
    }
}

// Fills the parameters of Query from the record in Buffer. Each name is resolved to a source and a
// column, and the value is converted from the buffer's storage form to the matching setter.
// Whatever cannot be resolved becomes null.
void TQORCustomDataSet::SetQueryParams(TQORQuery* Query, TRecordBuffer Buffer)
{
    if (!Buffer)
        RaiseClientError(49, {ComponentFullName(this)});
    // The old image is copied: the cache's own buffer may be reused while blobs are saved.
    std::vector<uint8_t> oldImage;
    // Both images start as the record buffer. While inserting, or without a cache, OLD_ parameters
    // therefore read the same values as the NEW_ ones.
    TRecordImage newValues{Buffer, 0};
    TRecordImage oldValues = newValues;
    if (State() != dsInsert && FCache) {
        const uint8_t* image = FCache->CurrentRecord(CacheSlot(RecordIndexOf(Buffer)));
        // The cached record has no bytes before the status byte, so its length is the buffer size
        // less StatusByteOffset.
        oldImage.assign(image, image + (FRecordBufferSize - StatusByteOffset));
        oldValues = {oldImage.data(), StatusByteOffset};
    }
    const bool unicode = Database() && Database()->IsUnicodeCharSet();
    TDataSet* master = GetDataSource() ? GetDataSource()->DataSet() : nullptr;
    // When a detail dataset re-reads a record, a parameter that the select statement also has
    // takes the select's value even if a column of that name exists. This keeps the refresh on the
    // same master values as the open cursor.
    const bool detailRefresh = Query == FRefreshQuery && master;

    const auto fill = [&](TQORXSQLVAR* Param) {
        std::string fieldName;
        const TParamSource source = SourceOfParam(Param->Name(), fieldName);
        // The limited-buffer model's key statement names its key values LOCATE_<field>.
        if (Query == FSelectLocateQuery && HasPrefix(Param->Name(), "LOCATE_"))
            fieldName = Param->Name().substr(7);
        if (source == TParamSource::Master) {
            TField* masterField = master ? master->FindField(fieldName) : nullptr;
            if (masterField)
                Param->SetAsVariant(masterField->Value());
            else
                Param->SetIsNull(true);
            return;
        }
        // FieldNo counts from 1 and columns from 0. Where no data field object exists, the column
        // is looked up by name in the select statement, so a parameter can also name a selected
        // column without a field.
        TField* field = FindFieldCached(fieldName);
        int column = -1;
        if (field && field->FieldKind() == fkData && field->FieldNo() > 0)
            column = field->FieldNo() - 1;
        else if (FSelectQuery->Current())
            column = FSelectQuery->FieldIndex(fieldName);
        if (column >= FFieldDescrs->Count())
            column = -1;
        // The select statement itself is excluded, since it would only be handed its own parameter
        // back.
        if (Query != FSelectQuery && (column < 0 || detailRefresh)) {
            if (TQORXSQLVAR* selectParam = FSelectQuery->FindParam(Param->Name())) {
                Param->SetAsVariant(selectParam->GetAsVariant());
                return;
            }
        }
        // Without a column the parameter is cleared: a value of an earlier execution must not
        // reach a WHERE clause.
        if (column < 0) {
            Param->SetIsNull(true);
            return;
        }
        const TQORFieldDescr& descr = *FFieldDescrs->Items(column);
        const bool fromBuffer = source == TParamSource::NewValue;
        // Blob contents are saved before the value is read further down. As newValues points at
        // Buffer itself, a blob id stored there by the save is the one that gets bound.
        if (fromBuffer && field && (descr.SQLType == SQL_BLOB || descr.SQLType == SQL_QUAD))
            SaveRecordBlobs(Buffer, 1, false, false, field);
        const TRecordImage& image = fromBuffer ? newValues : oldValues;
        // The null flag has to be looked at first, because the value bytes of a null column need
        // not mean anything.
        if (image.IsNull(column)) {
            Param->SetIsNull(true);
            return;
        }
        const uint8_t* value = image.Value(descr);
        switch (descr.SQLType) {
        case SQL_SHORT:
        case SQL_LONG: {
            const int32_t number = descr.SQLType == SQL_SHORT ? Load<int16_t>(value) : Load<int32_t>(value);
            // A scaled column keeps its unscaled integer: 12.34 with scale -2 lies in the buffer
            // as 1234 and is sent as 1234 together with scale -2, so no rounding takes place.
            if (descr.Scale < 0) {
                Param->SetAsInt64(number);
                Param->SetSQLScale(descr.Scale);
            } else if (descr.SQLType == SQL_SHORT) {
                Param->SetAsSmallInt(static_cast<int16_t>(number));
            } else {
                Param->SetAsInteger(number);
            }
            break;
        }
        case SQL_FLOAT:
            Param->SetAsDouble(Load<float>(value));
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            Param->SetAsDouble(Load<double>(value));
            break;
        case SQL_TIMESTAMP:
            // The buffer holds a timestamp as a double counting milliseconds. It is rounded to a
            // whole number rather than cut off, so a value a fraction below a millisecond does not
            // lose one.
            Param->SetAsTimeStamp(MSecsToTimeStamp(std::llround(Load<double>(value))));
            break;
        case SQL_TYPE_DATE:
            // A date is a day number and goes with a time part of 0; the time case below does the
            // reverse and supplies DateDelta as its day.
            Param->SetAsTimeStamp({0, Load<int32_t>(value)});
            break;
        case SQL_TYPE_TIME:
            Param->SetAsTimeStamp({Load<int32_t>(value), DateDelta});
            break;
        case SQL_INT64:
            // The storage form depends on the scale: down to -4 the value is a 64-bit integer,
            // beyond that a double unless psSQLINT64ToBCD is set. A column with scale -6 is read
            // as a double when the option is off. Reading with the wrong branch would reinterpret
            // the eight bytes.
            if (descr.Scale < -4 && !FPrepareOptions.Contains(psSQLINT64ToBCD)) {
                Param->SetAsDouble(Load<double>(value));
            } else {
                Param->SetAsInt64(Load<int64_t>(value));
                Param->SetSQLScale(descr.Scale);
            }
            break;
        case SQL_BOOLEAN16:
            // The width follows the column's size: two bytes or more are read as a 16-bit number,
            // otherwise one byte. Only the value 1 counts as true.
            Param->SetAsBoolean((descr.Size >= 2 ? Load<int16_t>(value) : value[0]) == 1);
            break;
        case SQL_TEXT:
        case SQL_VARYING:
            if (descr.Kind == fdkGuid) {
                Param->SetAsGuid(Load<TGUID>(value));
            } else if (descr.IsDBKey) {
                // A record key is binary and may contain zero bytes, so its full size is sent
                // instead of stopping at the first zero, and it is not marked as UTF-8.
                SetRawText(Param, value, descr.Size, false);
            } else if (descr.IsLongString) {
                // A long string starts with a four-byte length, then the characters. The length is
                // clamped to 0..Size, so a damaged one cannot make the read run beyond the column.
                SetRawText(Param, value + 4, std::clamp<int>(Load<int32_t>(value), 0, descr.Size), unicode);
            } else {
                // Ordinary strings end at the first zero byte, or at the full size when the value
                // fills the column and no terminator fits.
                const auto length = strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(descr.Size));
                SetRawText(Param, value, static_cast<int>(length), unicode);
            }
            break;
        case SQL_BLOB:
        case SQL_QUAD:
        case SQL_ARRAY:
            // Blobs and arrays travel as their eight-byte id; the contents are stored on the
            // server separately.
            Param->SetAsQuad(Load<ISC_QUAD>(value));
            break;
        default:
            Param->SetIsNull(true);
            break;
        }
    };

    TQORXSQLDA* params = Query->Params();
    for (int i = 0; i < params->Count(); ++i)
        fill(params->GetVars(i));
    // Names only the expanded text has (macros put in) are filled in the execution area.
    if (Query->UseExecParams()) {
        TQORXSQLDA* extra = Query->ExecParams();
        for (int i = 0; i < extra->Count(); ++i)
            if (!params->FindName(extra->GetVars(i)->Name()))
                fill(extra->GetVars(i));
    }
}

// Prepares one modify statement ahead of its execution. Blank, "No Action" and already prepared
// statements are left alone, so calling it again costs nothing.
void TQORCustomDataSet::PrepareModifyQuery(int Kind)
{
    TQORQuery* query = ModifyQuery(Kind);
    if (IsBlankSQL(query->SQL()) || query->Prepared() || IsNoActionSQL(query->SQL()))
        return;
    TQORTransaction* own = query->Transaction();
    if (!own)
        RaiseClientError(22, {ComponentFullName(query)});
    if (!Transaction())
        RaiseClientError(22, {ComponentFullName(this)});
    // A statement on another database cannot be prepared in this dataset's transaction. It uses
    // its own, which is started here if need be and then committed again; a transaction that was
    // already active is left running.
    if (query->Database() && query->Database() != Database()) {
        const bool started = !own->Active();
        if (started)
            own->StartTransaction();
        query->Prepare();
        if (started)
            own->Commit();
        return;
    }
    PrepareConnection();
    // The statement borrows the dataset's reading transaction just for the prepare. Its own is put
    // back on success and on failure alike, otherwise later modifications would run in the reading
    // transaction.
    query->SetTransaction(Transaction());
    try {
        query->Prepare();
    } catch (...) {
        query->SetTransaction(own);
        throw;
    }
    query->SetTransaction(own);
}

// ---------------------------------------------------------------------------------------------
// Transactions around modifications

void TQORCustomDataSet::StartTransactionForModify()
{
    TQORTransaction* transaction = UpdateTransaction();
    // Without poStartTransaction the application has to start the update transaction itself.
    if (FOptions.Contains(poStartTransaction) && transaction && !transaction->Active())
        transaction->StartTransaction();
}

void TQORCustomDataSet::AutoCommitModify()
{
    TQORTransaction* transaction = UpdateTransaction();
    if (!FAutoCommit || !transaction || !transaction->Active())
        return;
    // A hard commit ends the transaction's cursors. When the rows are read in the same
    // transaction, the commit therefore retains its context so that the select stays open; a
    // separate update transaction is really committed unless its timeout action asks for
    // retaining.
    if (transaction != Transaction() && transaction->TimeoutAction() != TACommitRetaining)
        transaction->Commit();
    else
        transaction->CommitRetaining();
}

// ---------------------------------------------------------------------------------------------
// Posting

void TQORCustomDataSet::InternalPost()
{
    CheckEditKind();
    TDataSet::InternalPost();
    TScreenCursorGuard cursor(this);
    TRecordBuffer buffer = ActiveBuffer();
    const bool inserting = State() == dsInsert;
    TQORQuery* query = inserting ? FInsertQuery : FUpdateQuery;
    // Determined before the post writes the record to the cache. An insert always counts as a
    // change of order, since the new record has to find its place.
    const bool sortChanged = inserting || SortFieldsChanged();
    SaveRecordBlobs(buffer, 0, false, false, nullptr);

    int index = RecordIndexOf(buffer);
    if (inserting) {
        SetStatus(buffer, cusInserted);
        const int current = CurrentRecordNumber();
        const int after = IsLimitedModel() ? FWindow.Last + 1 : FCachedRows;
        // A new record takes the place of the current one: number 5 gives index 4. With no current
        // record, or at the end, it goes behind the last cached row. The index is then written to
        // the buffer's first bytes, where RecordIndexOf and the cache writes that follow find it.
        index = current > 0 && GetBookmarkFlag(buffer) != bfEOF ? current - 1 : after;
        std::memcpy(buffer, &index, sizeof index);
        FCurrentIndex = index;
    } else if (StatusOf(buffer) == cusUnmodified) {
        SetStatus(buffer, cusModified);
    } else if (StatusOf(buffer) == cusUninserted) {
        // Editing a record whose insert had been undone brings it back as an insert, so it no
        // longer counts among the deleted ones.
        SetStatus(buffer, cusInserted);
        --FDeletedCount;
    }

    if (IsLimitedModel()) {
        // The posted row is read again with the window around it, where the order puts it.
        InternalPostRecord(query, buffer);
        // Even a plain edit reads the window again when a sort field changed. The state goes to
        // browse first, because the refresh replaces the buffers the edit was using.
        if (sortChanged || FOptions.Contains(poRefreshAfterPost)) {
            SetState(dsBrowse);
            RefreshCurrentRecord(FRefreshQuery, buffer, inserting);
        }
        return;
    }
    if (inserting)
        FCache->InsertRecord(FUniDirectional ? index % FCacheModelOptions->BufferChunks() : index);
    // Without cached updates the server comes first: InternalPostRecord executes the statement and
    // then stores the record in the cache. With them only the cache changes, and the status byte
    // set above records what is still to be applied.
    if (!FCachedUpdates) {
        try {
            InternalPostRecord(query, buffer);
        } catch (...) {
            // The place opened for the new record is given back.
            if (inserting)
                FCache->DeleteRecord((FUniDirectional ? index % FCacheModelOptions->BufferChunks() : index) + 1);
            throw;
        }
    } else {
        WriteRecord(index, buffer);
        FCachedUpdatesPending = true;
    }
    if (inserting) {
        // Counted only after the post has succeeded, so a failed insert leaves the totals as they
        // were. The server's count is adjusted only when one is known, that is above 0.
        ++FCachedRows;
        if (FServerRecordCount > 0)
            ++FServerRecordCount;
    }
    if (BlobFieldCount() > 0) {
        if (FCachedUpdates)
            SaveRecordBlobs(buffer, 0, false, false, nullptr);
        else if (FOptions.Contains(poRefreshAfterPost))
            SaveRecordBlobs(buffer, 1, true, false, nullptr);
        // The blob step may have changed the buffer after the record was stored, so the record is
        // written to the cache a second time.
        WriteRecord(index, buffer);
    }
    if (sortChanged) {
        // The record is moved to its sorted place in browse state and only if the view shows it.
        // Returning here keeps the sort description, which the end of the method drops when
        // poKeepSorting is off.
        SetState(dsBrowse);
        if (IsVisible(buffer)) {
            KeepSortedPosition();
            return;
        }
    }
    // A record changed without keeping the sort: the order is no longer the one described.
    if (!FOptions.Contains(poKeepSorting))
        DropSortInfo();
}

bool TQORCustomDataSet::ExecuteModifyStatement(TQORQuery* Query, TRecordBuffer Buffer)
{
    // False tells the caller that nothing was executed, so there is no returned row to read.
    if (IsBlankSQL(Query->SQL()) || IsNoActionSQL(Query->SQL()))
        return false;
    // The order matters: filling the parameters can save blobs, and a blob can only be created
    // inside an active transaction. A cursor left open by an earlier run is closed before the
    // statement is executed again.
    StartTransactionForModify();
    SetQueryParams(Query, Buffer);
    if (Query->Open())
        Query->Close();
    Query->ExecQuery();
    return true;
}

bool TQORCustomDataSet::ReturnsRow(TQORQuery* Query)
{
    // A statement with a RETURNING clause is reported by the server as a procedure call, so this
    // type covers more than EXECUTE PROCEDURE.
    const int type = Query->SQLType();
    return type == SQLSelect || type == SQLSelectForUpdate || type == SQLExecProcedure;
}

void TQORCustomDataSet::InternalPostRecord(TQORQuery* Query, TRecordBuffer Buffer)
{
    if (ExecuteModifyStatement(Query, Buffer) && ReturnsRow(Query)) {
        // ReadBackRow ends by overwriting Buffer from the cache, so the posted values have to be
        // in the cache before the returned row is stored over them.
        WriteRecord(RecordIndexOf(Buffer), Buffer);
        ReadBackRow(Query, Buffer, true);
    }
    FinishPostedRecord(Buffer);
}

// Common end of a post, also reached when the statement was blank. The record is marked unmodified
// and stored before the commit, and the commit comes before the optional refresh.
void TQORCustomDataSet::FinishPostedRecord(TRecordBuffer Buffer)
{
    SetStatus(Buffer, cusUnmodified);
    SetModified(false);
    WriteRecord(RecordIndexOf(Buffer), Buffer);
    if (!FCachedUpdates)
        AutoCommitModify();
    // The limited-buffer model is left out because InternalPost reads its whole window again.
    if (!IsBlankSQL(RefreshSQL()) && FOptions.Contains(poRefreshAfterPost) && !IsLimitedModel()) {
        DoBeforeRefresh();
        RefreshRecordFromQuery(FRefreshQuery, Buffer);
        DoAfterRefresh();
    }
    SaveRecordBlobs(Buffer, 3, false, false, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Deleting

void TQORCustomDataSet::InternalDelete()
{
    if (!CanDelete())
        RaiseClientError(47, {ComponentFullName(this)});
    TRecordBuffer buffer = ActiveBuffer();
    // Status and deleted count are remembered so that the end of the method can tell whether the
    // record left the view, and whether a refresh has already counted it.
    const TCachedUpdateStatus before = StatusOf(buffer);
    const int deletedBefore = FDeletedCount;
    if (FCachedUpdates) {
        // A record that exists only in the cache has nothing to delete on the server, so its
        // insert is undone and one change fewer is pending. Any other record becomes one more
        // pending change.
        if (before == cusInserted) {
            SetStatus(buffer, cusUninserted);
            --FChangedCount;
        } else {
            SetStatus(buffer, cusDeleted);
            ++FChangedCount;
        }
        WriteRecord(RecordIndexOf(buffer), buffer);
    } else {
        // A refresh that finds the record gone leaves the marking to this delete: a resync in
        // the middle of it would move the buffer being deleted.
        FDeleting = true;
        try {
            InternalDeleteRecord(FDeleteQuery, buffer);
        } catch (...) {
            FDeleting = false;
            throw;
        }
        FDeleting = false;
        if (IsLimitedModel())
            FullRefresh({frResync});
    }
    // Only a record that really left the view leaves the count (and only once: a refresh that
    // found it gone has counted it already).
    if (StatusOf(buffer) != before && FDeletedCount == deletedBefore)
        ++FDeletedCount;
    FCachedUpdatesPending = FChangedCount > 0;
    InvalidateVisibleCount();
}

void TQORCustomDataSet::InternalDeleteRecord(TQORQuery* Query, TRecordBuffer Buffer)
{
    // Returns before FinishDeletedRecord, so the record is neither marked nor hidden.
    if (IsNoActionSQL(Query->SQL()))
        return;
    // A selectable procedure does its work while rows are being fetched, so one row is asked for.
    // A procedure call has already finished when it was executed.
    if (ExecuteModifyStatement(Query, Buffer) && ReturnsRow(Query) && Query->SQLType() != SQLExecProcedure)
        Query->Next();
    FinishDeletedRecord(Buffer);
}

void TQORCustomDataSet::FinishDeletedRecord(TRecordBuffer Buffer)
{
    // With poRefreshAfterDelete the record is looked up again. If the server still returns it, for
    // example because the statement only flags rows, it stays visible with its fresh values.
    const bool stillThere = FOptions.Contains(poRefreshAfterDelete) && RefreshRecordFromQuery(FRefreshQuery, Buffer);
    if (!stillThere)
        SetStatus(Buffer, cusDeletedApplied);
    WriteRecord(RecordIndexOf(Buffer), Buffer);
    if (!FCachedUpdates)
        AutoCommitModify();
}

// ---------------------------------------------------------------------------------------------
// Re-reading a record

bool TQORCustomDataSet::RefreshRecordFromQuery(TQORQuery* Query, TRecordBuffer Buffer)
{
    // False because the statement has not been executed for this record yet; InternalPostRecord
    // passes true, since its own statement has just delivered the row.
    return ReadBackRow(Query, Buffer, false);
}

// Takes one row from Query into the cache and from there into Buffer. Returns false when there is
// no row. Query is closed on every path that reached the fetch, and the blob stream setting is put
// back.
bool TQORCustomDataSet::ReadBackRow(TQORQuery* Query, TRecordBuffer Buffer, bool Executed)
{
    // Having cached rows but no statement to re-read them is an error; with an empty cache there
    // is nothing to refresh and the call quietly returns false.
    if (IsBlankSQL(Query->SQL()) || !Active()) {
        if (FCachedRows > 0)
            RaiseClientError(48, {ComponentFullName(this)});
        return false;
    }
    TScreenCursorGuard cursor(this);
    const bool keepStreams = FKeepBlobStreams;
    FKeepBlobStreams = true;
    const auto restore = [&]() { FKeepBlobStreams = keepStreams; };
    try {
        // Keeps the version from before the refresh. Cached updates are left out because
        // SaveOldRecord would then write to their log, which belongs to the user's own changes.
        if (!FCachedUpdates && !IsLimitedModel())
            SaveOldRecord(Buffer);
        // A statement that is still open is not executed again: its next row is taken as it
        // stands.
        if (!Executed && !Query->Open()) {
            SetQueryParams(Query, Buffer);
            // Parameters that come from expanded macros exist only after the statement has been
            // prepared, so the values are filled in a second time.
            if (Query->UseExecParams()) {
                PrepareModifyQuery(3);
                SetQueryParams(Query, Buffer);
            }
            TQORTransaction* transaction = Query->Transaction();
            if (FOptions.Contains(poStartTransaction) && transaction && !transaction->Active())
                transaction->StartTransaction();
            Query->ExecQuery();
        }
        // A procedure call delivers its single row with the execution, so there is nothing to step
        // to; a select has to be moved to its first row.
        const bool procedure = Query->SQLType() == SQLExecProcedure;
        if (!procedure && !Query->Next()) {
            Query->Close();
            // Restored before the view is touched, since DeleteFromCache resynchronises and reads
            // records of its own.
            restore();
            if (FOptions.Contains(poRefreshDeletedRecord) && !IsLimitedModel() && !FDeleting) {
                if (Buffer == ActiveBuffer()) {
                    DeleteFromCache();
                } else {
                    // A record read apart from the view (applying cached updates) leaves it
                    // without moving the view.
                    SetStatus(Buffer, cusDeletedApplied);
                    ++FDeletedCount;
                    WriteRecord(RecordIndexOf(Buffer), Buffer);
                }
                DoAfterRefresh();
            }
            return false;
        }
        const int index = RecordIndexOf(Buffer);
        // The row goes through the cache so that the stored record and Buffer end up the same.
        FetchRecordToCache(Query, index);
        ReadRecord(index, Buffer);
        Query->Close();
    } catch (...) {
        // A row that could not be stored leaves no open statement behind: the next read
        // executes it again instead of taking a following row for the record's. The first
        // failure is the one reported.
        try {
            Query->Close();
        } catch (...) {
        }
        restore();
        throw;
    }
    restore();
    return true;
}

void TQORCustomDataSet::RefreshCurrentRecord(TQORQuery* Query, TRecordBuffer Buffer, bool Force)
{
    if (IsLimitedModel()) {
        // The window is read again around the record (by its keys when there is no refresh
        // statement): its row may have moved in the order or be gone.
        if (!IsBlankSQL(Query->SQL()))
            RefreshRecordFromQuery(Query, Buffer);
        FullRefresh({frResync});
        return;
    }
    (void)Force;
    RefreshRecordFromQuery(Query, Buffer);
    InvalidateVisibleCount();
    if (Sorted() && FOptions.Contains(poKeepSorting) && SortFieldsChanged()) {
        KeepSortedPosition();
        // A positive FSuppressedResyncs makes Resync skip the platform's own one. One such skip is
        // taken back here, so that the view is still brought up to date after the record has
        // moved.
        if (FSuppressedResyncs > 0)
            --FSuppressedResyncs;
    }
    // The record's place in the cache, also where RecNo counts shown records only.
    FCurrentIndex = TQORCustomDataSet::GetRecNo() - 1;
    // During an edit or insert the master is left alone, as the change is not finished yet.
    if (State() != dsEdit && State() != dsInsert)
        RefreshMasterAfterChange();
}

// ---------------------------------------------------------------------------------------------
// Old images and cached updates

void TQORCustomDataSet::SaveOldRecord(TRecordBuffer Buffer)
{
    if (!FCache || !Buffer)
        return;
    const int index = RecordIndexOf(Buffer);
    // A record that has not been stored in the cache has no earlier version to keep.
    if (!HoldsRecord(index))
        return;
    const int slot = CacheSlot(index);
    if (IsLimitedModel() || !FCachedUpdates) {
        // Here a single old image is enough, because it serves only the running change; nothing
        // has to be reverted later.
        FCache->KeepOldImage(slot);
        return;
    }
    // Under cached updates the kept image is the logged one: it is logged only while the cached
    // record is unchanged, so the log keeps the version from before the first change.
    if ((FCache->RecordPtr(slot)[0] & CachedStatusMask) == cusUnmodified)
        FCache->SaveOldVersion(slot);
}

// Undoes the pending change of one cached record, according to its status. It works in a buffer of
// its own, so the active record is not disturbed, and frees that buffer on failure too. The caller
// resets the change count and resynchronises.
void TQORCustomDataSet::RevertCachedUpdate(int Index, bool Reinsert)
{
    TRecordBuffer buffer = AllocRecordBuffer();
    try {
        ReadRecord(Index, buffer);
        switch (StatusOf(buffer)) {
        case cusModified:
            RevertToLoggedVersion(Index, buffer);
            break;
        case cusInserted:
            // There is no server version to go back to, so the record stays in the cache, hidden,
            // and counts as deleted.
            SetStatus(buffer, cusUninserted);
            WriteRecord(Index, buffer);
            ++FDeletedCount;
            break;
        case cusDeleted:
            // A record edited before it was deleted gets its logged version back too.
            RevertToLoggedVersion(Index, buffer);
            --FDeletedCount;
            break;
        case cusUninserted:
            // CancelUpdates passes false, which leaves an already undone insert hidden; true makes
            // it a pending insert again.
            if (Reinsert) {
                SetStatus(buffer, cusInserted);
                WriteRecord(Index, buffer);
                --FDeletedCount;
                ++FChangedCount;
            }
            break;
        default:
            break;
        }
    } catch (...) {
        FreeRecordBuffer(buffer);
        throw;
    }
    FreeRecordBuffer(buffer);
}

void TQORCustomDataSet::RevertToLoggedVersion(int Index, TRecordBuffer Buffer)
{
    // The cache is reverted first and then read, so Buffer receives the old values before its
    // status is cleared and stored.
    FCache->RevertRecord(CacheSlot(Index));
    // Unmodified also when no version was logged (cached updates switched on after the edit).
    ReadRecord(Index, Buffer);
    SetStatus(Buffer, cusUnmodified);
    WriteRecord(Index, Buffer);
}

void TQORCustomDataSet::CancelUpdates()
{
    DisableControls();
    try {
        // An open edit is cancelled first, so that its buffer is not written over the reverted
        // records later.
        if (State() == dsEdit || State() == dsInsert)
            Cancel();
        if (FCachedUpdates && FCachedUpdatesPending && FCache) {
            // The log has to last until every record has been reverted, which is why it is freed
            // only after the loop and the sort order.
            for (int i = 0; i < FCachedRows; ++i)
                RevertCachedUpdate(i, false);
            FChangedCount = 0;
            FCachedUpdatesPending = false;
            InvalidateVisibleCount();
            RestoreSortOrder();
            FCache->FreeLog();
            if (Active())
                Resync({});
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TQORCustomDataSet::DeleteFromCache()
{
    CheckActiveFor(" do delete from cache ");
    TRecordBuffer buffer = ActiveBuffer();
    DisableControls();
    try {
        // Hides the active record without executing any statement. The mark must be in the cache
        // before Resync, which reads the rows again from there.
        SetStatus(buffer, cusDeletedApplied);
        ++FDeletedCount;
        WriteRecord(RecordIndexOf(buffer), buffer);
        InvalidateVisibleCount();
        UpdateCursorPos();
        Resync({});
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

// From and To are record numbers counted from 1, while the cache counts from 0. If To lies beyond
// the cached rows, the rest is fetched and To is then limited: 500 with 300 rows in all becomes
// 300.
void TQORCustomDataSet::MoveRecord(int From, int To)
{
    if (To < 1)
        To = 1;
    if (To > FCachedRows)
        FetchAll();
    if (To > FCachedRows)
        To = FCachedRows;
    FCache->MoveRecord(From - 1, To - 1);
    Resync({});
}

void TQORCustomDataSet::FetchAll()
{
    if (IsLimitedModel() && FCursorOpen)
        RaiseClientErrorFmt("%s: every row cannot be fetched in the limited-buffer cache model.",
                            {ComponentFullName(this)});
    // Nothing is left to do when the cursor is closed or has already reached its end.
    if (!FCache || !FSelectQuery->Open() || FSelectQuery->EofReached())
        return;
    TScreenCursorGuard cursor(this);
    if (State() != dsBrowse || FUniDirectional) {
        // An edit in progress stays where it is, and a one-way dataset cannot come back: the
        // rows are only fetched.
        while (FetchRecords(1024) > 0) {
        }
        return;
    }
    DisableControls();
    DisableScrollEvents();
    const auto enable = [&]() {
        EnableScrollEvents();
        EnableControls();
    };
    try {
        // Last does the fetching through InternalLast; the bookmark then returns to the record
        // that was current. Controls and scroll events stay off meanwhile, so the trip to the end
        // and back is not seen.
        const TBookmark bookmark = Bookmark();
        Last();
        if (!bookmark.empty())
            GotoBookmark(bookmark);
        else
            First();
    } catch (...) {
        enable();
        throw;
    }
    enable();
}

// ---------------------------------------------------------------------------------------------
// Event hooks

void TQORCustomDataSet::DoBeforeOpen()
{
    // Done on every open, also when the open and close events are switched off.
    ForgetHiddenRecords();
    if (FOpenCloseEventsDisabled < 1)
        TDataSet::DoBeforeOpen();
}

void TQORCustomDataSet::DoAfterOpen()
{
    if (!ComponentState().Contains(csDesigning) && FFieldOriginRule != forNoRule)
        SetFieldOrigins();
    // A sort that no longer fits is dropped before the AfterOpen handler runs, while the sort to
    // be restored waits until the rows have been fetched and the filter applied.
    DropStaleLocalSort();
    TDataSet::DoAfterOpen();
    if (FOptions.Contains(poFetchAll))
        FetchAll();
    ReapplyFilterText();
    FSQLChanged = false;
    StopDetailTimer();
    RestoreLocalSortAfterOpen();
}

void TQORCustomDataSet::DoBeforeClose()
{
    if (FOpenCloseEventsDisabled < 1)
        TDataSet::DoBeforeClose();
    // Default fields are destroyed with the close, so pointers to them must not stay in the name
    // cache.
    if (DefaultFields())
        FFieldNameCache.clear();
    // The field objects the parser caches are about to go.
    if (UsesDefaultFields() && FFilterParser)
        FFilterParser->ClearFieldCache();
}

void TQORCustomDataSet::DoAfterClose()
{
    if (FOpenCloseEventsDisabled < 1)
        TDataSet::DoAfterClose();
    if (FOptions.Contains(poFreeHandlesAfterClose))
        FreeHandles();
}

// An event handler may close the dataset. Going on would then work on buffers that are gone, so
// the operation stops with an error naming it.
void TQORCustomDataSet::CheckStillOpen(const std::string& Operation) const
{
    if (!Active())
        RaiseClientError(29, {Operation, ComponentFullName(this)});
}

void TQORCustomDataSet::DoBeforeEdit()
{
    // A delayed master scroll is completed first, since it could otherwise replace the detail rows
    // during the edit.
    FinishMasterScroll();
    if (!CanEdit())
        throw EAbort();
    // Saved before the BeforeEdit handler runs, so the old image holds the values from before the
    // edit. EAbort above ends the call without an error message.
    SaveOldRecord(ActiveBuffer());
    TDataSet::DoBeforeEdit();
    CheckStillOpen("continue after BeforeEdit");
    ForEachArrayField([](TQORArrayField* Field) { Field->LoadBuffer(); });
}

void TQORCustomDataSet::DoBeforeDelete()
{
    FinishMasterScroll();
    if (!CanDelete())
        throw EAbort();
    SaveOldRecord(ActiveBuffer());
    TDataSet::DoBeforeDelete();
    CheckStillOpen("continue after BeforeDelete");
}

void TQORCustomDataSet::DoAfterDelete()
{
    TDataSet::DoAfterDelete();
    // Under cached updates the server has not changed yet, so the master has nothing new to show.
    if (!FCachedUpdates)
        RefreshMasterAfterChange();
}

void TQORCustomDataSet::DoBeforeInsert()
{
    if (!CanInsert())
        throw EAbort();
    TDataSet::DoBeforeInsert();
}

void TQORCustomDataSet::DoAfterInsert()
{
    // The array fields are loaded before the AfterInsert handler, so that it can already work with
    // them.
    ForEachArrayField([](TQORArrayField* Field) { Field->LoadBuffer(); });
    TDataSet::DoAfterInsert();
}

void TQORCustomDataSet::DoBeforePost()
{
    // The event fires only during an edit or insert, while the check for a closed dataset is made
    // in any state.
    if (State() == dsEdit || State() == dsInsert)
        TDataSet::DoBeforePost();
    CheckStillOpen("continue after BeforePost");
}

void TQORCustomDataSet::DoBeforeCancel()
{
    TDataSet::DoBeforeCancel();
    CheckStillOpen("continue after BeforeCancel");
}

void TQORCustomDataSet::DoOnPostError()
{
    // Called by Post when posting fails with the edit still open: the array fields store their
    // buffers so the user can continue.
    ForEachArrayField([](TQORArrayField* Field) { Field->StoreBuffer(); });
}

void TQORCustomDataSet::ForEachArrayField(void (*Action)(TQORArrayField* Field))
{
    // Array fields are recognised by their class, so other fields are passed over. Action is a
    // plain function pointer, hence the lambdas passed in cannot capture anything.
    for (int i = 0; i < Fields()->Count(); ++i)
        if (auto* arrayField = dynamic_cast<TQORArrayField*>(Fields()->Fields(i)))
            Action(arrayField);
}

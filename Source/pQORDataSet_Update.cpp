// The extended dataset as an editor: update objects around its own statements, the edits it
// allows, preparing, counting, and applying cached updates.
#include "pQORDataSet.h"

#include <algorithm>
#include <utility>

#include "pQORDataInfo.h"
#include "pQORProps.h"
#include "qor.h"

// ---------------------------------------------------------------------------------------------
// Update objects around the dataset's statements

void TpQORDataSet::RunUpdateObjects(TUpdateKind Kind, TRecordBuffer Buffer, TQOROrderExecUO Order)
{
    // Runs the active update objects of one kind and one place in the order, with parameters taken
    // from Buffer. The transaction is started inside the loop, so when no object has a statement
    // to run this method starts none.
    TUpdateObjectList* objects = UpdateObjectList(Kind);
    if (!objects)
        return;
    // An object's error handler may free it (and so change the list): the objects of a copy.
    const TUpdateObjectList list = *objects;
    for (TpQORUpdateObject* object : list) {
        if (!object->Active() || object->ExecuteOrder() != Order || IsBlankSQL(object->SQL()) ||
            IsNoActionSQL(object->SQL()))
            continue;
        StartTransactionForModify();
        SetQueryParams(object, Buffer);
        object->ExecQuery();
        // The flag records that something was executed; DoAfterEndUpdateTransaction reads it when
        // the transaction ends.
        FUpdateExecuted = true;
    }
}

namespace {

TUpdateKind KindOfStatement(TQORQuery* Query, TQORQuery* InsertQuery)
{
    // Deletes do not come through here, so a statement other than the insert query is taken for a
    // modification.
    return Query == InsertQuery ? ukInsert : ukModify;
}

}  // namespace

// Posts a record in a fixed order: the objects meant to run first, the dataset's own statement,
// the objects meant to run last, and then the closing work on the record.
void TpQORDataSet::InternalPostRecord(TQORQuery* Query, TRecordBuffer Buffer)
{
    const TUpdateKind kind = KindOfStatement(Query, FInsertQuery);
    RunUpdateObjects(kind, Buffer, oeBeforeDefault);
    // The handlers of the update objects may have closed the dataset, and the buffer must not be
    // used after that.
    CheckActiveFor(" continue post ");
    if (ExecuteModifyStatement(Query, Buffer)) {
        FUpdateExecuted = true;
        // A statement that returns a row can bring values set by the server, so the row is read
        // back into the posted record.
        if (ReturnsRow(Query)) {
            WriteRecord(RecordIndexOf(Buffer), Buffer);
            ReadBackRow(Query, Buffer, true);
        }
    }
    RunAfterDefaultUpdateObjects(kind, Buffer);
    FinishPostedRecord(Buffer);
}

void TpQORDataSet::InternalDeleteRecord(TQORQuery* Query, TRecordBuffer Buffer)
{
    // A no-action delete ends here, before the update objects and before the closing work on the
    // deleted record.
    if (IsNoActionSQL(Query->SQL()))
        return;
    StartTransactionForModify();
    RunUpdateObjects(ukDelete, Buffer, oeBeforeDefault);
    if (ExecuteModifyStatement(Query, Buffer)) {
        // The returned row is fetched but its values are not taken over, since the record is going
        // away.
        if (ReturnsRow(Query) && Query->SQLType() != SQLExecProcedure)
            Query->Next();
        FUpdateExecuted = true;
    }
    RunUpdateObjects(ukDelete, Buffer, oeAfterDefault);
    FinishDeletedRecord(Buffer);
}

// ---------------------------------------------------------------------------------------------
// Allowed edits

bool TpQORDataSet::CanUpdateKind(TUpdateKind Kind, bool OwnStatement) const
{
    // The allowed kinds act as a veto. Past that, one way of writing is enough: an own statement,
    // an active update object, a statement that can be generated, or a handler of OnUpdateRecord,
    // which counts just with cached updates.
    if (!FAllowedUpdateKinds.Contains(Kind))
        return false;
    return OwnStatement || HasActiveUpdateObjects(Kind) || CanGenerateSQL(Kind) ||
           (FCachedUpdates && static_cast<bool>(OnUpdateRecord));
}

bool TpQORDataSet::CanEdit() const { return CanUpdateKind(ukModify, TQORDataSet::CanEdit()); }

bool TpQORDataSet::CanInsert() const { return CanUpdateKind(ukInsert, TQORDataSet::CanInsert()); }

bool TpQORDataSet::CanDelete() const { return CanUpdateKind(ukDelete, TQORDataSet::CanDelete()); }

// ---------------------------------------------------------------------------------------------
// Preparing, the repository id, counting

void TpQORDataSet::ApplyRepository()
{
    // An id of 0 means that there is no repository entry, and an id already applied is not applied
    // again.
    if (FDataSet_ID == 0 || FDataSet_ID == FAppliedDataSet_ID)
        return;
    TConditions* conditions = SelectQuery()->Conditions();
    // The state is noted before the repository entry is applied, so that conditions in force
    // earlier are put back into force afterwards.
    const bool conditionsApplied = conditions->Applied();
    DataSetInfoCollect()->ApplyToDataSet(this, FDataSet_ID, &FDescription);
    FAppliedDataSet_ID = FDataSet_ID;
    if (conditionsApplied)
        conditions->Apply();
}

void TpQORDataSet::Prepare()
{
    // The repository entry has to be applied before the inherited call, which would otherwise
    // prepare the statement without it. Reading the entry needs a connection and a transaction,
    // hence the checks first.
    if (FPrepareOptions.Contains(psApplyRepositary)) {
        TScreenCursorGuard cursor(this);
        FBase->CheckDatabase();
        PrepareConnection();
        FBase->CheckTransaction();
        ApplyRepository();
    }
    TQORDataSet::Prepare();
    // In the designer the modifying queries are prepared as well.
    if (ComponentState().Contains(csDesigning))
        for (int kind = 0; kind <= 2; ++kind)
            PrepareModifyQuery(kind);
}

void TpQORDataSet::SetDataSet_ID(int Value)
{
    if (Value == FDataSet_ID)
        return;
    // The id may change only while the dataset is closed. The next Prepare applies the new entry,
    // because the applied id then differs. Setting 0 leaves the prepare option on, and
    // ApplyRepository then does nothing.
    CheckInactiveFor(" change DataSetID ");
    FDataSet_ID = Value;
    FFieldDefsValid = false;
    if (Value != 0)
        FPrepareOptions.Include(psApplyRepositary);
}

int TpQORDataSet::GetRecordCount() const
{
    if (Filtered() && FOptions.Contains(poVisibleRecno))
        return const_cast<TpQORDataSet*>(this)->VisibleRecordCount();
    const int inherited = TQORDataSet::GetRecordCount();
    // The server's count dates from the time it was asked, so records deleted since are taken off
    // and the larger number wins. With 100 on the server, 3 deleted and an inherited count of 40
    // the answer is 97; with an inherited count of 105 it is 105.
    const int server = FServerRecordCount - FDeletedCount;
    return server > inherited ? server : inherited;
}

bool TpQORDataSet::IsSequenced() const
{
    if (IsLimitedModel())
        return false;
    if (Filtered() && FOptions.Contains(poVisibleRecno))
        return FSelectQuery->EofReached();
    return TQORDataSet::IsSequenced() || FServerRecordCount != 0;
}

// ---------------------------------------------------------------------------------------------
// Statuses after applying

void TpQORDataSet::ResetUpdateStates(int Mode, bool Reposition)
{
    if (!FCache)
        return;
    TRecordBuffer buffer = AllocRecordBuffer();
    try {
        for (int i = 0; i < FCachedRows; ++i) {
            ReadRecord(i, buffer);
            const TCachedUpdateStatus status = StatusOf(buffer);
            TCachedUpdateStatus reset = status;
            if (Mode == 0) {
                if (status == cusModified || status == cusInserted)
                    reset = cusUnmodified;
                else if (status == cusDeleted)
                    reset = cusDeletedApplied;
            } else if (status != cusDeletedApplied) {
                reset = cusUnmodified;
            }
            // Records whose status stays the same are not written back to the cache.
            if (reset == status)
                continue;
            SetStatus(buffer, reset);
            WriteRecord(i, buffer);
        }
    } catch (...) {
        FreeRecordBuffer(buffer);
        throw;
    }
    FreeRecordBuffer(buffer);
    FCachedUpdatesPending = false;
    FChangedCount = 0;
    InvalidateVisibleCount();
    if (!Active())
        return;
    if (Reposition)
        RestorePosition(true);
    // The active record's present values become its old values, the starting point for the next
    // edit.
    if (TRecordBuffer active = ActiveRecordBuffer())
        SaveOldRecord(active);
}

void TpQORDataSet::ClearUpdateMarks()
{
    if (!Active())
        return;
    ResetUpdateStates(1, false);
    // The records on show take the cleared marks too, so the next edit of the current record
    // locks it again.
    if (State() == dsBrowse)
        Resync({});
}

// ApplyCachedUpdates does not call this itself: the statuses stay until it is called, so after a
// rollback the same changes can be applied again.
void TpQORDataSet::MarkUpdatesApplied() { ResetUpdateStates(0, true); }

void TpQORDataSet::DoAfterEndUpdateTransaction(TQORTransaction* Sender, TTransactionAction Action, bool Force)
{
    TQORCustomDataSet::DoAfterEndUpdateTransaction(Sender, Action, Force);
    // The server's record locks end with the transaction, committed or rolled back: the marks
    // go too, so the next edit locks its record again.
    if (FOptions.Contains(poProtectedEdit) && !FCachedUpdates)
        ClearUpdateMarks();
    // After a commit nothing is left to undo and the flag is cleared. With other actions its value
    // is copied, and the flag itself stays as it was.
    if (Action == TACommit || Action == TACommitRetaining)
        FUpdateExecuted = false;
    else
        FUpdateExecutedBeforeRollback = FUpdateExecuted;
}

// ---------------------------------------------------------------------------------------------
// Applying cached updates

TQORUpdateAction TpQORDataSet::UpdateErrorAction(EQORError& E, TUpdateKind Kind)
{
    // Must be called from inside a catch block: the bare throw passes on the exception being
    // handled, and with none the program would terminate. Without a handler the action is uaFail,
    // so the original error continues. The action uaAbort turns it into an EAbort with the same
    // message.
    TQORUpdateAction action = uaFail;
    if (OnUpdateError)
        OnUpdateError(this, E, Kind, action);
    if (action == uaFail)
        throw;
    if (action == uaAbort)
        throw EAbort(E.Message());
    return action;
}

// Sends one cached record to the server by the statement that fits its status. If that kind of
// change is not allowed, no statement runs. The modify and insert statements are generated again
// for each record, since their text can depend on which fields were changed.
void TpQORDataSet::ApplyCachedRecord(TRecordBuffer Buffer, TCachedUpdateStatus Status)
{
    switch (Status) {
    case cusModified:
        if (CanEdit()) {
            RegenerateModifySQL(ukModify);
            InternalPostRecord(FUpdateQuery, Buffer);
        }
        break;
    case cusInserted:
        if (CanInsert()) {
            RegenerateModifySQL(ukInsert);
            InternalPostRecord(FInsertQuery, Buffer);
        }
        break;
    case cusDeleted:
        if (CanDelete())
            InternalDeleteRecord(FDeleteQuery, Buffer);
        break;
    default:
        break;
    }
    // The record keeps its status until the updates are marked applied.
    SetStatus(Buffer, Status);
    WriteRecord(RecordIndexOf(Buffer), Buffer);
}

std::vector<int> TpQORDataSet::IndexesInCacheOrder() const
{
    // Sorting by physical number gives the order of the records in the cache, whatever the current
    // sorting of the dataset. Logical records 0, 1 and 2 at physical places 5, 2 and 7 are
    // returned as 1, 0, 2.
    std::vector<std::pair<int, int>> places;  // (physical number, logical index)
    places.reserve(static_cast<size_t>(FCachedRows));
    for (int index = 0; index < FCachedRows; ++index)
        places.emplace_back(FCache->PhysicalIndexOf(index), index);
    std::sort(places.begin(), places.end());
    std::vector<int> indexes;
    indexes.reserve(places.size());
    for (const auto& place : places)
        indexes.push_back(place.second);
    return indexes;
}

// Applies the cached changes record by record within the update transaction, which it starts if
// needed but neither commits nor rolls back.
void TpQORDataSet::ApplyCachedUpdates()
{
    // An edit still open is posted first, so that its values are in the cache and take part.
    if (State() == dsEdit || State() == dsInsert)
        Post();
    if (!FCache || FCachedRows == 0)
        return;
    StartTransactionForModify();
    TRecordBuffer buffer = AllocRecordBuffer();
    // The loop can end normally, through a handler or by an exception. Each way has to free the
    // buffer, leave the record index mode and restore the position.
    const auto finish = [&]() {
        FreeRecordBuffer(buffer);
        EndRecordIndexMode();
        if (Active())
            RestorePosition(true);
    };
    try {
        for (const int index : IndexesInCacheOrder()) {
            ReadRecord(index, buffer);
            const TCachedUpdateStatus status = StatusOf(buffer);
            if (status != cusModified && status != cusInserted && status != cusDeleted)
                continue;
            const TUpdateKind kind = status == cusModified ? ukModify : (status == cusInserted ? ukInsert : ukDelete);
            // The mark stays set after this method ends; ResetUpdateStates clears it.
            FCachedUpdatesPending = true;
            BeginRecordIndexMode(index);
            TQORUpdateAction action = uaApply;
            if (OnUpdateRecord) {
                // With a handler the record is applied here only if the handler asks for it. If it
                // leaves uaFail the record is passed over without an error, and uaApplied means
                // that the handler did the work itself.
                action = uaFail;
                try {
                    OnUpdateRecord(this, kind, action);
                } catch (EQORError& E) {
                    action = UpdateErrorAction(E, kind);
                }
            }
            // After an error the handler's answer decides: uaRetry, uaApply and uaApplyNext try
            // the same record again, while another answer that does not raise moves on to the next
            // one.
            while (action == uaApplyNext || action == uaRetry || action == uaApply) {
                try {
                    ApplyCachedRecord(buffer, status);
                } catch (EQORError& E) {
                    action = UpdateErrorAction(E, kind);
                    // The record is read again: a failed apply may have left its buffer changed.
                    ReadRecord(index, buffer);
                    continue;
                }
                action = uaApplied;
                bool resume = true;
                if (AfterUpdateRecord)
                    AfterUpdateRecord(this, kind, resume);
                // Stopping here keeps what has been sent so far in the transaction; the remaining
                // records are not sent.
                if (!resume) {
                    finish();
                    return;
                }
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// TDataSet: editing, inserting, posting, cancelling and deleting, and their error handlers.
#include "DataSet.h"

// The flag is set last, after both steps have written the buffer. bfInserted makes MoveCursorTo
// position through the buffer itself; Insert and Append may replace it with bfBOF or bfEOF
// afterwards.
void TDataSet::InitRecord(TRecordBuffer Buffer)
{
    InternalInitRecord(Buffer);
    ClearCalcFields(Buffer);
    SetBookmarkFlag(Buffer, bfInserted);
}

// Runs Operation until it succeeds or the error is passed on. Without a handler the action stays
// daFail and the error is rethrown; daAbort turns it into EAbort, and any other action tries
// again. Only EDatabaseError reaches the handler.
void TDataSet::CheckOperation(void (TDataSet::*Operation)(), const TDataSetErrorEvent& ErrorEvent)
{
    for (;;) {
        try {
            // Inside the loop, because a failed attempt or the handler may have moved the cursor
            // off the active record.
            UpdateCursorPos();
            (this->*Operation)();
            return;
        } catch (EDatabaseError& error) {
            TDataAction action = daFail;
            if (ErrorEvent) ErrorEvent(this, error, action);
            if (action == daFail) throw;
            if (action == daAbort) throw EAbort();
        }
    }
}

void TDataSet::CheckRequiredFields()
{
    for (TField* field : *FFields)
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull())
            DatabaseErrorFmt(DBText::FieldRequired, {field->DisplayName()});
}

void TDataSet::InternalPost()
{
    CheckRequiredFields();
}

void TDataSet::UpdateRecord()
{
    if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) DatabaseError(DBText::NotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (FState) {
    case dsEdit:
    case dsInsert:
        // Links write their pending values first, so that FModified is tested only after those
        // values have arrived.
        UpdateRecord();
        if (FModified)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::Edit()
{
    if (FState == dsEdit || FState == dsInsert) return;
    // With no row to edit, editing becomes inserting; Insert then does its own browse mode and
    // CanModify checks.
    if (FRecordCount == 0) return Insert();
    CheckBrowseMode();
    if (!CanModify()) DatabaseError(DBText::DataSetReadOnly, this);
    DoBeforeEdit();
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(FBuffers[static_cast<size_t>(FActiveRecord)]);
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

void TDataSet::BeginInsertAppend()
{
    CheckBrowseMode();
    if (!CanModify()) DatabaseError(DBText::DataSetReadOnly, this);
    DoBeforeInsert();
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend()
{
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        // The handler refused the new record: put the cursor back where the new row stands, leave
        // insert mode and reread the rows, so that the unfinished row disappears.
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync({});
        throw;
    }
    // Values set by DoOnNewRecord do not count as changes. Otherwise CheckBrowseMode would post a
    // row nobody touched instead of cancelling it.
    FModified = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert()
{
    BeginInsertAppend();
    // Taken before the buffers move, since Bookmark reads the active row, which the new record is
    // about to push down.
    const TBookmark current = Bookmark();
    // The spare buffer behind the last row becomes the active row. With 3 rows and active row 1,
    // buffer 3 moves to 1 and the old rows 1 and 2 become 2 and 3.
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer buffer = FBuffers[static_cast<size_t>(FActiveRecord)];
    InitRecord(buffer);
    if (FRecordCount == 0)
        SetBookmarkFlag(buffer, bfBOF);
    else if (!current.empty())
        SetBookmarkData(buffer, current.data());
    // In a full ring the count stays, and the former last row now lies in the spare slot.
    if (FRecordCount < FBufferCount) ++FRecordCount;
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Append()
{
    BeginInsertAppend();
    ClearBuffers();
    TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    // bfEOF sends MoveCursorTo to InternalLast, so GetPriorRecords below fills the rows above the
    // new one with the end of the dataset.
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Post()
{
    UpdateRecord();
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    // If this throws, the state is still edit or insert and the user's values stay in the buffer.
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    SetState(dsBrowse);
    Resync({});
    DoAfterPost();
}

void TDataSet::Cancel()
{
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeCancel();
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync({});
    DoAfterCancel();
}

void TDataSet::Delete()
{
    CheckActive();
    // An inserted row has not been posted, so deleting it means cancelling the insertion.
    if (FState == dsInsert || FState == dsSetKey) return Cancel();
    if (FRecordCount == 0) DatabaseError(DBText::DataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    SetState(dsBrowse);
    // The cursor's record may be gone; Resync then takes the next one, or else the prior one.
    Resync({});
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    DoBeforeRefresh();
    UpdateCursorPos();
    InternalRefresh();
    Resync({});
    DoAfterRefresh();
}

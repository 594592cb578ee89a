// The buffered dataset: reading records for the platform's buffers, first and last, record
// numbers and counts, bookmarks and resynchronisation (the standard cache model).
#include "QORDataSet.h"

#include <algorithm>
#include <cstring>

#include "Exceptions.h"
#include "StdFuncs.h"
#include "qor.h"

namespace {

using QORRecordBytes::Load;
using QORRecordBytes::Store;

// Word Index (from 0) of a bookmark: the record's physical number, then the buffer row.
int32_t BookmarkWord(const void* Data, int Index) { return Load<int32_t>(static_cast<const uint8_t*>(Data) + 4 * Index); }

// The first four bytes of a record buffer hold the record's index in the cache, counted from 0;
// users see it plus one.
int32_t RecordNumberOf(TRecordBuffer Buffer) { return Load<int32_t>(Buffer); }

void SetRecordNumber(TRecordBuffer Buffer, int32_t Value) { Store<int32_t>(Buffer, Value); }

// The flag byte follows directly after the four-byte record number.
constexpr int BookmarkFlagOffset = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading records

TGetResult TQORCustomDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool /*DoCheck*/)
{
    // A statement executed without a cursor (no cache) reads as an empty dataset.
    if (!FCache) {
        if (Buffer)
            Buffer[BookmarkFlagOffset] = GetMode == gmPrior ? bfBOF : bfEOF;
        return GetMode == gmPrior ? grBOF : grEOF;
    }
    TGetResult result = grError;
    // Set while a record is being read. It is cleared on every way out, and before the error
    // handler is called.
    FReadingRecord = true;
    const auto readAt = [&](int Index) {
        ReadRecord(Index, Buffer);
        result = grOK;
    };
    try {
        if (IsLimitedModel()) {
            result = GetLimitedRecord(Buffer, GetMode);
        } else {
        switch (GetMode) {
        case gmCurrent:
            // FCurrentIndex runs from -1, before the first row, to FCachedRows, behind the last
            // one.
            if (FCurrentIndex < 0) {
                result = grBOF;
            } else if (FCurrentIndex < FCachedRows) {
                readAt(FCurrentIndex);
            } else {
                while (!FSelectQuery->EofReached() && FCurrentIndex >= FCachedRows && FSelectQuery->Next()) {
                    // The count is also the index of the next free place: with 10 rows cached, the
                    // new one goes to index 10 and the count becomes 11. It is raised only after
                    // the row has been stored.
                    FetchRecordToCache(FSelectQuery, FCachedRows);
                    ++FCachedRows;
                }
                // The row at the index may have come with the fetch: only past the rows step back.
                if (FCurrentIndex >= FCachedRows)
                    FCurrentIndex = FCachedRows - 1;
                // The index can have become -1 if no row was fetched at all.
                if (FCurrentIndex >= 0)
                    readAt(FCurrentIndex);
                else
                    result = grBOF;
            }
            break;
        case gmNext:
            if (FCurrentIndex < FCachedRows - 1) {
                readAt(++FCurrentIndex);
            } else if (FCurrentIndex >= FCachedRows) {
                result = grEOF;
            } else if (FSelectQuery->EofReached() || !FSelectQuery->Open()) {
                result = grEOF;
            } else {
                // Moved on before fetching. With 10 rows and index 9 it becomes 10; if no row
                // follows, it stays there, one past the end, and the next gmPrior steps back to
                // row 9.
                ++FCurrentIndex;
                // The cursor is open and before its end: Next past its own checks of that.
                if (FSelectQuery->NextOfOpenCursor()) {
                    // Read into Buffer as it is stored, with no copy back from the cache.
                    FetchRecordToCache(FSelectQuery, FCurrentIndex, Buffer);
                    ++FCachedRows;
                    result = grOK;
                } else {
                    result = grEOF;
                }
            }
            break;
        case gmPrior:
            // Limits an index that lies further past the end, so that one step back lands on the
            // last cached row.
            FCurrentIndex = std::min(FCurrentIndex, FCachedRows);
            if (FCurrentIndex > 0) {
                readAt(--FCurrentIndex);
            } else {
                FCurrentIndex = -1;
                result = grBOF;
            }
            break;
        }
        if (result == grOK)
            result = FetchNext(Buffer, GetMode);
        }
    } catch (EDatabaseError& E) {
        FReadingRecord = false;
        TDataAction action = daFail;
        // The handler may change the action. Fail rethrows the original error, abort ends
        // silently, and any other action goes on with the result reached so far, which is grError
        // if no record was read.
        if (OnGetRecordError)
            OnGetRecordError(this, E, action);
        if (action == daFail)
            throw;
        if (action == daAbort)
            throw EAbort();
    } catch (...) {
        FReadingRecord = false;
        throw;
    }
    FReadingRecord = false;
    // A caller that passes no buffer gets the result alone, with no flag or calculated fields.
    if (!Buffer)
        return result;
    switch (result) {
    case grOK:
        Buffer[BookmarkFlagOffset] = bfCurrent;
        if (FCalcFieldsDisabled == 0)
            GetCalcFields(Buffer);
        break;
    case grBOF:
        Buffer[BookmarkFlagOffset] = bfBOF;
        break;
    // An error is marked like the end of the data.
    default:
        Buffer[BookmarkFlagOffset] = bfEOF;
        break;
    }
    return result;
}

void TQORCustomDataSet::InternalLast()
{
    if (IsLimitedModel()) {
        LimitedLast();
        return;
    }
    if (!FCache || !FSelectQuery->Open() || FSelectQuery->EofReached()) {
        // One past the last row is where the platform expects the cursor after a move to the end:
        // the following gmPrior then returns the last record.
        FCurrentIndex = FCachedRows;
        return;
    }
    ScreenCursorOn();
    try {
        while (FSelectQuery->Next()) {
            FetchRecordToCache(FSelectQuery, FCachedRows);
            ++FCachedRows;
        }
    } catch (...) {
        // The platform's buffers are filled again from what was fetched before the failure.
        try {
            GetNextRecord();
            GetNextRecords();
        } catch (...) {
        }
        FCurrentIndex = FCachedRows;
        ScreenCursorOff();
        throw;
    }
    FCurrentIndex = FCachedRows;
    ScreenCursorOff();
}

void TQORCustomDataSet::InternalSetToRecord(TRecordBuffer Buffer) { FCurrentIndex = RecordNumberOf(Buffer); }

int TQORCustomDataSet::GetRecordCount() const
{
    if (IsLimitedModel())
        return FCachedRows;
    // A one-way dataset reuses its buffer chunks, so it reports no more records than they can
    // hold.
    if (FUniDirectional && FCacheModelOptions->BufferChunks() <= FCachedRows)
        return FCacheModelOptions->BufferChunks();
    // Counts fetched rows, not those of the whole result: 10 fetched with 2 deleted gives 8. The
    // number grows while rows are still arriving.
    return FCachedRows - FDeletedCount;
}

int TQORCustomDataSet::GetRecNo() const
{
    if (State() == dsFilter)
        return FCurrentIndex;
    return CurrentRecordNumber();
}

int TQORCustomDataSet::CurrentRecordNumber() const
{
    TRecordBuffer buffer = ActiveRecordBuffer();
    // Numbers count from 1, which leaves 0 free to mean that there is no active record.
    return buffer ? RecordNumberOf(buffer) + 1 : 0;
}

bool TQORCustomDataSet::IsSequenced() const
{
    // Record numbers can serve as positions only when the last row has been fetched, no filter
    // hides rows, and neither a window nor a one-way cursor limits the cache.
    return !IsLimitedModel() && FSelectQuery && FSelectQuery->EofReached() && !(Filtered() && FCachedRows > 0) && !FUniDirectional;
}

void TQORCustomDataSet::MoveToRecNo(int N, bool Centre)
{
    CheckBrowseMode();
    if (IsLimitedModel()) {
        // Only a record of the window can be reached by its number.
        if (!HoldsRecord(N - 1) || (!Bof() && !Eof() && N == CurrentRecordNumber()))
            return;
        DoBeforeScroll();
        FCurrentIndex = N - 1;
        TResyncMode mode;
        if (Centre)
            mode.Include(rmCenter);
        Resync(mode);
        DoAfterScroll();
        return;
    }
    // Turns the number into an index. A number below 1 gives the first row; one beyond the cached
    // rows fetches the rest, so 50 with 30 rows gives index 29. An empty result would give -1 and
    // is raised to 0.
    int target = 0;
    if (N >= 1) {
        if (N > FCachedRows) {
            InternalLast();
            target = std::min(N, FCachedRows) - 1;
        } else {
            target = N - 1;
        }
    }
    if (target < 0)
        target = 0;
    const int currentNumber = CurrentRecordNumber();
    if (!Bof() && !Eof() && N == currentNumber)
        return;
    // The row is read before Resync, as the shown row of the target is worked out from it: with
    // record 10 in row 3 and N = 12, the target belongs in row 3 + 11 - 9 = 5.
    const int activeBuffer = ActiveRecord();
    DoBeforeScroll();
    FCurrentIndex = target;
    TResyncMode mode;
    if (Centre)
        mode.Include(rmCenter);
    Resync(mode);
    // Past either end the platform moves once more, which marks BOF or EOF.
    if (N < 1 || N > FCachedRows) {
        MoveBy(N < 1 ? -1 : 1);
        DoAfterScroll();
        return;
    }
    // A target among the buffers shown takes its own row, as a move there would: the rows stay.
    if (!Centre && target - currentNumber <= BufferCount() - activeBuffer)
        ScrollBuffersTo(activeBuffer + target - (currentNumber - 1));
    DoAfterScroll();
}

// Puts the current record in another row of the visible buffers without changing the record. Rows
// outside the buffers are ignored.
void TQORCustomDataSet::ScrollBuffersTo(int BufferIndex)
{
    const int active = ActiveRecord();
    if (BufferIndex == active || BufferIndex < 0 || BufferIndex >= BufferCount())
        return;
    // Moving past the ring's far edge and back scrolls it: back over the top brings the record
    // lower, forward over the bottom higher.
    const int away = BufferIndex > active ? -BufferIndex : BufferCount() - 1 - BufferIndex;
    DisableControls();
    DisableScrollEvents();
    try {
        // With 10 buffers, moving from row 3 to row 5 goes 5 back: three steps reach the top and
        // two scroll, which leaves the record in row 5. The way back uses the number really moved,
        // so the same record is current again even if the data ended early.
        const int moved = MoveBy(away);
        MoveBy(-moved);
    } catch (...) {
        EnableScrollEvents();
        EnableControls();
        throw;
    }
    EnableScrollEvents();
    EnableControls();
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

void TQORCustomDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) const
{
    if (!FCache || IsEmpty())
        return;
    // Everything is cleared first, so unused bytes and null keys are equal in bookmarks of the
    // same record.
    std::memset(Data, 0, static_cast<size_t>(BookmarkSize()));
    // A bookmark stores the physical index, which the readers turn back into the present position
    // with LogicalIndexOf, since a record's position can change through sorting or moving.
    const int32_t physical = FCache->PhysicalIndexOf(RecordNumberOf(Buffer));
    const int32_t bufferIndex = ActiveRecord();
    Store<int32_t>(Data, physical);
    Store<int32_t>(static_cast<uint8_t*>(Data) + 4, bufferIndex);
    if (!IsLimitedModel())
        return;
    // The key values follow: a null flag, then the value's bytes as the record buffer holds
    // them. A string's bytes after its end are zero (the buffer may hold a longer earlier
    // value there), so equal keys give equal bookmarks.
    for (const TLimitedKeyField& key : FKeyFieldList) {
        uint8_t* at = static_cast<uint8_t*>(Data) + key.Offset;
        const TField* field = FindField(key.Name);
        // FieldNo counts from 1, so adding it to the status byte's offset gives the field's null
        // flag. A null or missing field gets flag 1 and keeps the zeros as its value.
        if (!field || field->FieldNo() < 1 || Buffer[StatusByteOffset + field->FieldNo()] != 0) {
            at[0] = 1;
            continue;
        }
        const TQORFieldDescr& descr = *FFieldDescrs->Items(field->FieldNo() - 1);
        const int size = KeyValueSize(field);
        std::memcpy(at + 1, Buffer + descr.Offset, static_cast<size_t>(size));
        if (descr.IsLongString) {
            // The four length bytes are kept and what follows the text is cleared: for length 3,
            // everything from the fourth character on.
            const int length = std::clamp<int>(Load<int32_t>(at + 1), 0, descr.Size);
            std::memset(at + 1 + 4 + length, 0, static_cast<size_t>(size - 4 - length));
        } else if (descr.SQLType == SQL_TEXT || descr.SQLType == SQL_VARYING) {
            const uint8_t* text = at + 1;
            const int end = static_cast<int>(std::find(text, text + size, 0) - text);
            std::memset(at + 1 + end, 0, static_cast<size_t>(size - end));
        }
    }
}

void TQORCustomDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data)
{
    // The inverse of GetBookmarkData: the physical index becomes the present logical one in the
    // buffer.
    if (Data && FCache)
        SetRecordNumber(Buffer, FCache->LogicalIndexOf(BookmarkWord(Data, 0)));
}

TBookmarkFlag TQORCustomDataSet::GetBookmarkFlag(TRecordBuffer Buffer) const
{
    return static_cast<TBookmarkFlag>(Buffer[BookmarkFlagOffset]);
}

void TQORCustomDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value)
{
    // An inserted record that turns out to stand at the end gets the number behind the last row.
    if (Buffer[BookmarkFlagOffset] == bfInserted && Value == bfEOF)
        SetRecordNumber(Buffer, IsLimitedModel() ? FWindow.Last + 1 : FCachedRows);
    Buffer[BookmarkFlagOffset] = static_cast<uint8_t>(Value);
}

int TQORCustomDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) const
{
    if (Bookmark1.empty() && Bookmark2.empty())
        return 0;
    // An empty bookmark sorts after any other, and two empty ones are equal.
    if (Bookmark2.empty())
        return -1;
    if (Bookmark1.empty())
        return 1;
    if (!FCache || Bookmark1.size() < 4 || Bookmark2.size() < 4)
        return TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
    // Logical positions are compared, so the answer follows the present order of the rows and not
    // the order in which they were fetched.
    const int position1 = FCache->LogicalIndexOf(BookmarkWord(Bookmark1.data(), 0));
    const int position2 = FCache->LogicalIndexOf(BookmarkWord(Bookmark2.data(), 0));
    return position1 < position2 ? -1 : (position1 > position2 ? 1 : 0);
}

bool TQORCustomDataSet::BookmarkValid(const TBookmark& Value) const
{
    if (static_cast<int>(Value.size()) < BookmarkSize() || !FCache)
        return false;
    // In this model the record may lie outside the window, so the size is all that is checked
    // here.
    if (IsLimitedModel())
        return true;
    return FCache->RecordExists(BookmarkWord(Value.data(), 0));
}

void TQORCustomDataSet::InternalGotoBookmark(const void* Bookmark)
{
    // First half of a jump that the platform completes by calling Resync. Controls and scroll
    // events are disabled here and, on success, left disabled for Resync to enable; only a failure
    // enables them at once.
    FSuppressResync = true;
    TBookmark value(static_cast<const uint8_t*>(Bookmark), static_cast<const uint8_t*>(Bookmark) + BookmarkSize());
    if (!BookmarkValid(value)) {
        // The one Resync that follows is to be skipped, so an invalid bookmark leaves the view
        // where it is.
        ++FSuppressedResyncs;
        return;
    }
    DisableControls();
    DisableScrollEvents();
    FGotoBookmarkDisabled = true;
    try {
        const int position = FCache->LogicalIndexOf(BookmarkWord(Bookmark, 0));
        if (IsLimitedModel()) {
            LimitedGotoBookmark(Bookmark);
        } else if (position >= 0) {
            // Brings the active row to the one it had when the bookmark was taken, before the
            // index is set, so the record reappears at the same height.
            MoveBy(BookmarkWord(Bookmark, 1) - ActiveRecord());
            FCurrentIndex = position;
        }
    } catch (...) {
        FGotoBookmarkDisabled = false;
        FSuppressResync = false;
        EnableScrollEvents();
        EnableControls();
        throw;
    }
}

void TQORCustomDataSet::Resync(TResyncMode Mode)
{
    if (!Active())
        return;
    // An ordinary call. While skips are pending it does nothing and does not use one up; only the
    // call that follows a bookmark jump does that.
    if (!FSuppressResync) {
        if (FSuppressedResyncs == 0)
            TDataSet::Resync(Mode);
        return;
    }
    // Both flags are cleared before the base method runs, so a nested or later Resync is treated
    // as an ordinary one. The given mode is ignored in favour of an empty one, which keeps the
    // rows from being centred.
    FSuppressResync = false;
    const bool enable = FGotoBookmarkDisabled;
    FGotoBookmarkDisabled = false;
    try {
        if (FSuppressedResyncs < 1)
            TDataSet::Resync({});
        else
            --FSuppressedResyncs;
    } catch (...) {
        if (enable) {
            EnableScrollEvents();
            EnableControls();
        }
        throw;
    }
    // Only what the go-to-bookmark disabled is enabled again.
    if (enable) {
        EnableScrollEvents();
        EnableControls();
    }
}

void TQORCustomDataSet::SetUpdateRecordTypes(TCachedUpdateStatuses Value)
{
    FUpdateRecordTypes = Value;
    // A different choice of statuses changes which records are shown, so the remembered count is
    // discarded and the view starts again at the first record.
    InvalidateVisibleCount();
    if (Active())
        First();
}

void TQORCustomDataSet::Post()
{
    try {
        TDataSet::Post();
    } catch (...) {
        // The post's own error is the one to report, not a failure writing the buffers back.
        if (State() == dsEdit || State() == dsInsert) {
            try {
                DoOnPostError();
            } catch (...) {
            }
        }
        throw;
    }
    // Skips left over from the post must not swallow a later Resync.
    FSuppressedResyncs = 0;
}

// ---------------------------------------------------------------------------------------------
// Adding, cancelling, refreshing

void TQORCustomDataSet::InternalAddRecord(const void* /*Buffer*/, bool Append)
{
    if (!CanInsert())
        RaiseClientError(44, {ComponentFullName(this)});
    TRecordBuffer buffer = ActiveBuffer();
    if (Append && !FUniDirectional) {
        // Appending fetches the remaining rows first, otherwise the record would land in the
        // middle of rows still to come.
        InternalLast();
        const int after = IsLimitedModel() ? FWindow.Last + 1 : FCachedRows;
        SetRecordNumber(buffer, after);
        FCurrentIndex = after;
    } else {
        SetRecordNumber(buffer, FCurrentIndex);
    }
    // Replaces the status bits and leaves the other bits of that byte as they were.
    buffer[StatusByteOffset] = static_cast<uint8_t>((buffer[StatusByteOffset] & ~CachedStatusMask) | cusInserted);
    InternalPost();
}

void TQORCustomDataSet::InternalCancel()
{
    TDataSet::InternalCancel();
    TRecordBuffer buffer = ActiveBuffer();
    // An insert at the end, or into an empty dataset, had moved the index to a place that no
    // longer exists, so it steps back to the last row.
    if (State() == dsInsert && buffer && FCurrentIndex >= 0) {
        const TBookmarkFlag flag = GetBookmarkFlag(buffer);
        if (IsLimitedModel() && flag == bfEOF)
            FCurrentIndex = FWindow.Last;
        else if ((flag == bfBOF && FCachedRows == 0) || flag == bfEOF)
            --FCurrentIndex;
    }
    // The blob values written during the edit go back to what they were; streams only the edit
    // made are not needed any more.
    SaveRecordBlobs(buffer, 2, false, false, nullptr);
    ReleaseUnkeptBlobStreams(buffer);
}

void TQORCustomDataSet::InternalRefresh()
{
    // Discarded beforehand, so the refresh does not work with a count of the old rows.
    InvalidateVisibleCount();
    TDataSet::InternalRefresh();
}

TUpdateStatus TQORCustomDataSet::UpdateStatus() const
{
    TRecordBuffer buffer = Active() ? ActiveRecordBuffer() : nullptr;
    if (!buffer)
        return usUnmodified;
    // An undone insert and a delete already applied also report as deleted, as the platform knows
    // only four states.
    switch (buffer[StatusByteOffset] & CachedStatusMask) {
    case cusModified:
        return usModified;
    case cusInserted:
        return usInserted;
    case cusDeleted:
    case cusUninserted:
    case cusDeletedApplied:
        return usDeleted;
    default:
        return usUnmodified;
    }
}

// ---------------------------------------------------------------------------------------------
// Suppressing scroll events and calculated fields

void TQORCustomDataSet::DoBeforeScroll()
{
    if (FScrollEventsDisabled == 0)
        TDataSet::DoBeforeScroll();
}

void TQORCustomDataSet::DoAfterScroll()
{
    // The timer for the end of scrolling is not restarted either, so moves made internally leave
    // no trace.
    if (FScrollEventsDisabled != 0)
        return;
    TDataSet::DoAfterScroll();
    RestartEndScrollTimer();
}

// Calls nest: events come back only after as many enables as disables. A surplus enable is
// ignored.
void TQORCustomDataSet::DisableScrollEvents() { ++FScrollEventsDisabled; }

void TQORCustomDataSet::EnableScrollEvents()
{
    if (FScrollEventsDisabled > 0)
        --FScrollEventsDisabled;
}

void TQORCustomDataSet::DisableCalcFields() { ++FCalcFieldsDisabled; }

void TQORCustomDataSet::EnableCalcFields()
{
    if (FCalcFieldsDisabled == 0)
        return;
    // The last enable reads the shown records again, because their calculated fields were skipped
    // in the meantime.
    if (--FCalcFieldsDisabled == 0 && Active())
        RestorePosition(false);
}

// Reads the buffers again around the current record by going to its own bookmark.
void TQORCustomDataSet::RestorePosition(bool RefreshCalc)
{
    if (IsEmpty()) {
        First();
        return;
    }
    const TBookmark bookmark = Bookmark();
    const bool atEnd = Eof();
    DisableControls();
    DisableScrollEvents();
    // The earlier value is kept and put back, so a call made during another recalculation does not
    // end that one.
    const bool refreshing = FRefreshingCalcFields;
    if (RefreshCalc)
        FRefreshingCalcFields = true;
    const auto enable = [&]() {
        FRefreshingCalcFields = refreshing;
        EnableScrollEvents();
        EnableControls();
    };
    try {
        GotoBookmark(bookmark);
        // The bookmark leads to the last record but clears the end mark; one more step forward
        // sets it again.
        if (atEnd)
            MoveBy(1);
    } catch (...) {
        enable();
        throw;
    }
    enable();
}

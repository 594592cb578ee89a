// TDataSet: the buffer ring, navigation, resynchronisation and bookmarks.
#include <algorithm>
#include <cstring>

#include "DataSet.h"
#include "DataSource.h"

void TDataSet::SetBufListSize(int Value)
{
    // One buffer more than the rows shown: 5 rows need 6 buffers, and the one at index
    // FRecordCount is the spare that the next read fills. Zero or less frees them all, which the
    // reading methods test with FBuffers.empty().
    const size_t size = Value > 0 ? static_cast<size_t>(Value) + 1 : 0;
    while (FBuffers.size() > size) {
        TRecordBuffer buffer = FBuffers.back();
        FBuffers.pop_back();
        FreeRecordBuffer(buffer);
    }
    while (FBuffers.size() < size) FBuffers.push_back(AllocRecordBuffer());
    FBufferCount = Value;
}

// Changes the number of rows while keeping the active record buffered. Shrinking 10 rows with
// active row 7 to 5 drops 7 - 4 = 3 at the front: the active row becomes 4 and the count min(7, 5)
// = 5. Any room left is then filled, first below and then above.
void TDataSet::SetBufferCount(int Value)
{
    if (Value == FBufferCount) return;
    if (Value < FBufferCount && FRecordCount > 0) {
        // Drop records at the front until the active one fits, then those past the new end.
        const int drop = std::max(0, FActiveRecord - (Value - 1));
        // Dropped rows rotate to the back, where SetBufListSize frees buffers.
        for (int i = 0; i < drop; ++i) MoveBuffer(0, static_cast<int>(FBuffers.size()) - 1);
        FActiveRecord -= drop;
        FRecordCount = std::min(FRecordCount - drop, Value);
        // FCurrentRecord names the row the cursor stands on; -1 means that row is no longer held,
        // so the cursor must be positioned anew.
        if (FCurrentRecord >= 0) FCurrentRecord = FCurrentRecord - drop < 0 ? -1 : FCurrentRecord - drop;
        if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
        for (TDataSource* source : FDataSources)
            for (int i = 0; i < source->DataLinkCount(); ++i) source->DataLinks(i)->AdjustFirstRecord(-drop);
    }
    SetBufListSize(Value);
    GetNextRecords();
    const int prior = GetPriorRecords();
    // Rows read in at the front push the others down, so each link's window moves down by as many.
    for (TDataSource* source : FDataSources)
        for (int i = 0; i < source->DataLinkCount(); ++i) source->DataLinks(i)->AdjustFirstRecord(prior);
}

// Only the counters and flags are reset; the buffers stay allocated. Both FBOF and FEOF being true
// describes an empty dataset, which is what remains if no record is read afterwards.
void TDataSet::ClearBuffers()
{
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

// Turns the record just read into the only row. FCurrentRecord is left to the caller.
void TDataSet::ActivateBuffers()
{
    FRecordCount = 1;
    FActiveRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Puts the underlying cursor on the record of a row, by the row's bookmark flag. A unidirectional
// dataset cannot go back, so there only the index is noted.
void TDataSet::MoveCursorTo(int Index)
{
    if (!IsUniDirectional()) {
        TRecordBuffer buffer = FBuffers[static_cast<size_t>(Index)];
        switch (GetBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted:
            InternalSetToRecord(buffer);
            break;
        case bfBOF:
            InternalFirst();
            break;
        case bfEOF:
            InternalLast();
            break;
        }
    }
    FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos()
{
    if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// GetNextRecord, built into the one-step walk too.
[[gnu::always_inline]] inline bool TDataSet::ReadNextRecord()
{
    if (FBuffers.empty()) return false;
    // gmNext reads relative to the cursor, so the cursor must first stand on the last row.
    if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
    const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmNext, true) == grOK;
    if (!ok) {
        // The failed read may have left the cursor off every buffered row.
        CursorPosChanged();
        return false;
    }
    // The new record is in the spare slot. While there is room, raising the count takes it in. In
    // a full ring of 5, row 0 moves to index 5 as the new spare and the record read there slides
    // to row 4.
    if (FRecordCount == 0)
        ActivateBuffers();
    else if (FRecordCount < FBufferCount)
        ++FRecordCount;
    else
        MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
    return true;
}

bool TDataSet::GetNextRecord() { return ReadNextRecord(); }

bool TDataSet::GetPriorRecord()
{
    if (FBuffers.empty()) return false;
    CheckBiDirectional();
    if (FRecordCount > 0) SetCurrentRecord(0);
    const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
    if (!ok) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else {
        // The record was read into the spare slot and now moves to the front, pushing the other
        // rows down.
        MoveBuffer(FRecordCount, 0);
        // While the ring grows, the active record moves down with its row. In a full ring the last
        // row drops into the spare slot and FActiveRecord keeps its index, so it names the record
        // before.
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

// Stops once the ring is full, so no row already held is pushed out.
int TDataSet::GetNextRecords()
{
    int count = 0;
    while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
    return count;
}

int TDataSet::GetPriorRecords()
{
    int count = 0;
    if (IsUniDirectional()) return 0;
    while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::First()
{
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        FBOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    // Reading the first record cleared FBOF through ActivateBuffers, so it is set again here.
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBiDirectional();
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    try {
        InternalLast();
        // The first read makes row 0 active; each further one goes in above it and raises
        // FActiveRecord, which therefore ends on the last record.
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        FEOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

// Moves the active record by up to Distance and returns the signed number of steps made. In a full
// ring of 5 with active row 3, a distance of 3 moves once to row 4 and then rotates twice: moved
// is 3, scrolled is -2.
int TDataSet::MoveRecords(int Distance)
{
    CheckBrowseMode();
    DoBeforeScroll();
    int moved = 0;
    if (!((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF))) return 0;
    FBOF = false;
    FEOF = false;
    const int oldRecordCount = FRecordCount;
    int scrolled = 0;
    try {
        while (Distance > 0) {
            if (FActiveRecord < FRecordCount - 1) {
                ++FActiveRecord;
            } else {
                const bool full = FRecordCount >= FBufferCount;
                if (!GetNextRecord()) {
                    // Set only when a step past the last record fails; landing on that record
                    // leaves FEOF false.
                    FEOF = true;
                    break;
                }
                if (full) --scrolled;
                FActiveRecord = FRecordCount - 1;
            }
            --Distance;
            ++moved;
        }
        while (Distance < 0) {
            if (FActiveRecord > 0) {
                --FActiveRecord;
            } else {
                const bool full = FRecordCount >= FBufferCount;
                if (!GetPriorRecord()) {
                    FBOF = true;
                    break;
                }
                if (full) ++scrolled;
                FActiveRecord = 0;
            }
            ++Distance;
            --moved;
        }
    } catch (...) {
        // Steps made before the error still count, so the links must hear of them.
        AnnounceMove(oldRecordCount, scrolled);
        throw;
    }
    AnnounceMove(oldRecordCount, scrolled);
    DoAfterScroll();
    return moved;
}

// MoveRecords(1) in one frame: a walk through a dataset nothing watches passes here once per
// record. Checking the browse mode would find nothing to post, and the hooks and events nothing
// to call.
int TDataSet::StepForwardUnwatched()
{
    // FEOF is neither tested nor cleared here, so this step suits a dataset that is not yet at its
    // end.
    FBOF = false;
    const int oldRecordCount = FRecordCount;
    if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
        if (!ScrollHooksQuiet()) {
            AnnounceMove(oldRecordCount, 0);
            DoAfterScroll();
        }
        return 1;
    }
    // Whether the ring rotates, as it stood before the read (which may change its size); only a
    // watcher hears of it.
    const bool full = FRecordCount >= FBufferCount;
    bool stepped;
    try {
        stepped = ReadNextRecord();
    } catch (...) {
        // The failed read rotated nothing, hence 0.
        if (!ScrollHooksQuiet()) AnnounceMove(oldRecordCount, 0);
        throw;
    }
    if (stepped)
        FActiveRecord = FRecordCount - 1;
    else
        FEOF = true;
    // Reading the record may have given the scroll a watcher (a handler set by an event).
    if (!ScrollHooksQuiet()) {
        AnnounceMove(oldRecordCount, stepped && full ? -1 : 0);
        DoAfterScroll();
    }
    return stepped ? 1 : 0;
}

// deDataSetScroll carries how many rows the ring rotated (negative: towards the end).
void TDataSet::AnnounceMove(int OldRecordCount, int Scrolled)
{
    // A changed row count needs a full refresh. Otherwise a scroll event goes out, even with 0,
    // since the active row may have moved within the ring.
    if (FRecordCount != OldRecordCount)
        DataEvent(deDataSetChange, 0);
    else
        DataEvent(deDataSetScroll, Scrolled);
}

// Rebuilds the rows around the cursor's record. With rmExact that record must still exist; without
// it the next or the prior one will do, and if none can be read the dataset becomes empty.
void TDataSet::Resync(TResyncMode Mode)
{
    if (FBuffers.empty()) return;
    TRecordBuffer temp = FBuffers[static_cast<size_t>(FRecordCount)];
    if (Mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(temp, gmCurrent, true) != grOK) DatabaseError(DBText::RecordNotFound, this);
    } else if (GetRecord(temp, gmCurrent, false) != grOK && GetRecord(temp, gmNext, false) != grOK &&
               GetRecord(temp, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // Without rmCenter the active record keeps its buffer row.
    int count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    // The record found becomes the only row, then the wanted number of rows is read above it. With
    // rmCenter and 9 buffers that is (9 - 1) / 2 = 4, making row 4 active.
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    FCurrentRecord = 0;
    try {
        while (count > 0 && GetPriorRecord()) --count;
        GetNextRecords();
        // Near the end of the dataset too few rows follow, so the remaining room is filled from
        // above.
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

bool TDataSet::BookmarkAvailable() const
{
    // Only bfCurrent counts: a row being inserted has no bookmark of its own.
    return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && FRecordCount > 0 && !IsEmpty() &&
           GetBookmarkFlag(FBuffers[static_cast<size_t>(FActiveRecord)]) == bfCurrent;
}

// Returns an empty bookmark when the active row has none; GotoBookmark ignores such a value.
TBookmark TDataSet::Bookmark() const
{
    TBookmark bookmark;
    if (BookmarkAvailable() && FBookmarkSize > 0) {
        bookmark.resize(static_cast<size_t>(FBookmarkSize));
        GetBookmarkData(FBuffers[static_cast<size_t>(FActiveRecord)], bookmark.data());
    }
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Value)
{
    if (Value.empty()) return;
    CheckBrowseMode();
    DoBeforeScroll();
    // A bookmark shorter than FBookmarkSize is not passed on, since InternalGotoBookmark receives
    // only a pointer and no length.
    if (static_cast<int>(Value.size()) >= FBookmarkSize) {
        InternalGotoBookmark(Value.data());
        Resync({rmExact, rmCenter});
    }
    DoAfterScroll();
}

// Orders bookmarks by their raw bytes. An empty one sorts after any other, but of two that agree
// up to the shorter length the shorter comes first: bytes 1 2 against 1 2 0 give -1.
int TDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) const
{
    if (Bookmark1.empty() && Bookmark2.empty()) return 0;
    if (Bookmark2.empty()) return -1;
    if (Bookmark1.empty()) return 1;
    const int result = std::memcmp(Bookmark1.data(), Bookmark2.data(), std::min(Bookmark1.size(), Bookmark2.size()));
    if (result != 0) return result < 0 ? -1 : 1;
    return Bookmark1.size() == Bookmark2.size() ? 0 : (Bookmark1.size() < Bookmark2.size() ? -1 : 1);
}

// The extended dataset under a filter: which cached records are shown, and their numbers and count
// among the shown records (poVisibleRecno).
#include "pQORDataSet.h"

#include <algorithm>

#include "SysUtils.h"

namespace {

// Keeps a flag set for the life of the guard, also when the work fails.
class TFlagGuard {
public:
    explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& FFlag;
};

// Record Number hidden or shown in Hidden as the filter decided. Inline into the run over the
// cached records.
[[gnu::always_inline]] inline void NoteVerdict(TSortedList& Hidden, int Number, bool Accept)
{
    if (!Accept)
        Hidden.Add(Number);
    else if (Number <= Hidden.LastValue())  // past the last hidden record: not in the list
        Hidden.Remove(Number);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Visibility

bool TpQORDataSet::IsVisible(TRecordBuffer Buffer) const
{
    auto* self = const_cast<TpQORDataSet*>(this);
    const int number = RecordIndexOf(Buffer) + 1;
    if (!TQORDataSet::IsVisible(Buffer)) {
        self->NoteFilterVerdict(number, false);
        return false;
    }
    // A field read while the record is being filtered asks again: the filter's own answer is
    // still being made.
    if (!Filtered() || FFilteringRecord || IsLimitedModel())
        return true;
    return self->PassesFilter(Buffer, number);
}

bool TpQORDataSet::PassesFilter(TRecordBuffer Buffer, int Number)
{
    bool accept = true;
    const TDataSetState saved = SetTempState(dsFilter, Buffer);
    try {
        TFlagGuard filtering(FFilteringRecord);
        accept = FilterAccepts(Buffer);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    NoteFilterVerdict(Number, accept);
    return accept;
}

bool TpQORDataSet::FilterAccepts(TRecordBuffer Buffer, bool InRun)
{
    bool accept = true;
    // Calculated fields are computed when a shown record is read; the filter may need them first.
    const bool calculated = CalcFieldsSize() > 0 && FCalcFieldsDisabled == 0;
    if (calculated)
        GetCalcFields(Buffer);
    // A run's parser finds its columns again after anything that may have changed how fields read.
    if (InRun && calculated && FFilterParser)
        FFilterParser->BeginRun();
    if (FFilterParser)
        accept = InRun ? FFilterParser->IsTrueOf(Buffer) : FFilterParser->IsTrue();
    if (!accept)
        return false;
    if (OnFilterRecord)
        OnFilterRecord(this, accept);
    if (accept)
        DoFilterRecord(this, accept);
    if (InRun && FFilterParser)
        FFilterParser->BeginRun();
    return accept;
}

void TpQORDataSet::NoteFilterVerdict(int Number, bool Accept)
{
    NoteVerdict(FHiddenRecords, Number, Accept);
}

void TpQORDataSet::ReapplyFilterText()
{
    if (Filtered() && FFilterParser && FFilterParser->Text() != Trim(Filter()))
        ApplyFilterSettings(Filter(), FilterOptions());
}

void TpQORDataSet::SortOrderChanged() { ForgetHiddenRecords(); }

void TpQORDataSet::InternalPost()
{
    const bool inserting = State() == dsInsert;
    TQORDataSet::InternalPost();
    if (!inserting) {
        InvalidateVisibleCount();
        return;
    }
    // The new record's number (the active buffer holds it even in a dataset that was empty).
    const int number = RecordIndexOf(ActiveBuffer()) + 1;
    FHiddenRecords.IncValues(number, 1);
    // The new record and those after it are tested again before the next count or number: the
    // post itself may have noted the new record under the number its successor now has.
    FHiddenCheckedRows = std::min(FHiddenCheckedRows, number - 1);
}

// ---------------------------------------------------------------------------------------------
// Numbers and counts among the shown records

void TpQORDataSet::CompleteHiddenRecords()
{
    if (!FCache || FFilteringRecord || FHiddenCheckedRows == FCachedRows)
        return;
    // The records are read one after another into one buffer, which stays the record being
    // filtered for the whole run: the filter state is entered once, not per record.
    const bool filtering = Filtered() && !IsLimitedModel();
    TRecordBuffer scratch = AllocRecordBuffer();
    const int savedIndex = FCurrentIndex;
    const TDataSetState savedState = filtering ? SetTempState(dsFilter, scratch) : State();
    // The parser finds its columns anew: anything may have changed since its last run.
    if (filtering && FFilterParser)
        FFilterParser->BeginRun();
    try {
        TFlagGuard filteringRun(FFilteringRecord);
        for (int i = std::max(FHiddenCheckedRows, 0); i < FCachedRows; ++i) {
            FCurrentIndex = i;
            ReadRecord(i, scratch);
            if (!TQORDataSet::IsVisible(scratch))
                FHiddenRecords.Add(i + 1);
            else if (filtering)
                NoteVerdict(FHiddenRecords, i + 1, FilterAccepts(scratch, true));
        }
    } catch (...) {
        if (filtering)
            RestoreState(savedState);
        FCurrentIndex = savedIndex;
        FreeRecordBuffer(scratch);
        throw;
    }
    if (filtering)
        RestoreState(savedState);
    FCurrentIndex = savedIndex;
    FreeRecordBuffer(scratch);
    FHiddenCheckedRows = FCachedRows;
}

int TpQORDataSet::VisibleRecordCount()
{
    if (!Filtered())
        return TQORDataSet::GetRecordCount();
    CompleteHiddenRecords();
    return FCachedRows - FHiddenRecords.Count();
}

int TpQORDataSet::VisibleRecNo()
{
    const int recNo = TQORDataSet::GetRecNo();
    if (State() == dsFilter)
        return recNo;
    CompleteHiddenRecords();
    int hiddenBefore = 0;
    FHiddenRecords.Find(recNo, hiddenBefore);
    return recNo - hiddenBefore;
}

void TpQORDataSet::SetVisibleRecNo(int N)
{
    CompleteHiddenRecords();
    const TSortedList& hidden = FHiddenRecords;
    int target = N;
    if (hidden.Count() > 0 && hidden.GetValue(0) <= N) {
        int counted = 0;
        int previous = 0;
        target = -1;
        for (int i = 0; i < hidden.Count() && target < 0; ++i) {
            const int gap = hidden.GetValue(i) - previous - 1;
            if (counted + gap >= N)
                target = previous + (N - counted);
            counted += gap;
            previous = hidden.GetValue(i);
        }
        if (target < 0)
            target = previous + (N - counted);
    }
    MoveToRecNo(target, false);
}

int TpQORDataSet::GetRecNo() const
{
    auto* self = const_cast<TpQORDataSet*>(this);
    return FOptions.Contains(poVisibleRecno) ? self->VisibleRecNo() : TQORDataSet::GetRecNo();
}

void TpQORDataSet::SetRecNo(int Value)
{
    if (FOptions.Contains(poVisibleRecno))
        SetVisibleRecNo(Value);
    else
        TQORDataSet::SetRecNo(Value);
}

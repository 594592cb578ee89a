/*
 * Keeps blob conversion procedures in one table and runs the matching one over a caller's buffer.
 * Adding a filter just appends it and marks the order stale; the next lookup sorts the table and
 * then finds the sub-type by bisection.
 */
#include "IBBlobFilter.h"

#include <algorithm>

void TIBBlobFilters::AddFilter(int32_t SubType, TBlobFilterProc WriteProc, TBlobFilterProc ReadProc)
{
    if (!FFilters) FFilters = std::make_unique<std::vector<TBlobFilterEntry>>();
    FFilters->push_back(TBlobFilterEntry{SubType, WriteProc, ReadProc});
    FSorted = false;
}

bool TIBBlobFilters::FindFilter(int32_t SubType, int& Index)
{
    Index = 0;
    if (!FFilters) return false;
    auto bySubType = [](const TBlobFilterEntry& a, const TBlobFilterEntry& b) { return a.SubType < b.SubType; };
    if (!FSorted) {
        // Being stable, the sort keeps filters of one sub-type in the order they were added, so
        // the lower bound finds the first.
        std::stable_sort(FFilters->begin(), FFilters->end(), bySubType);
        FSorted = true;
    }
    auto found = std::lower_bound(FFilters->begin(), FFilters->end(), TBlobFilterEntry{SubType, nullptr, nullptr},
                                  bySubType);
    Index = static_cast<int>(found - FFilters->begin());
    return found != FFilters->end() && found->SubType == SubType;
}

TBlobFilterProc TIBBlobFilters::GetFilterProc(int32_t SubType, bool Writing)
{
    int index = 0;
    if (!FindFilter(SubType, index)) return nullptr;
    const TBlobFilterEntry& entry = (*FFilters)[static_cast<size_t>(index)];
    return Writing ? entry.WriteProc : entry.ReadProc;
}

void TIBBlobFilters::ApplyFilter(char*& Buffer, int32_t& Size, bool Writing, int32_t SubType)
{
    if (SubType >= 0 || Size == 0 || !Buffer) return;
    // A matching entry may still lack a procedure for this direction; the buffer then stays as it
    // is.
    if (TBlobFilterProc filter = GetFilterProc(SubType, Writing)) filter(Buffer, Size);
}

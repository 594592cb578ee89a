// Each connection's table of blob filters by blob sub-type.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Classes.h"

// A filter step: converts the bytes at Buffer, Size long; it may hand back another buffer and size.
using TBlobFilterProc = void (*)(char*& Buffer, int32_t& Size);

struct TBlobFilterEntry {
    int32_t SubType = 0;
    TBlobFilterProc WriteProc = nullptr;
    TBlobFilterProc ReadProc = nullptr;
};

// Filters by sub-type. The table is created with its first filter; the library itself registers
// none, so for it the table stays absent and every blob passes unchanged.
class TIBBlobFilters : public TObject {
public:
    // True with the entry's Index; false with the position it would take (0 without a table).
    bool FindFilter(int32_t SubType, int& Index);
    // The write (Writing) or read procedure of the sub-type's filter; none when absent.
    TBlobFilterProc GetFilterProc(int32_t SubType, bool Writing);
    // Runs the sub-type's filter over Buffer for a user-defined (negative) sub-type and a non-empty
    // buffer; anything else is left as it is.
    void ApplyFilter(char*& Buffer, int32_t& Size, bool Writing, int32_t SubType);

protected:
    // For descendants that bring their own filters.
    void AddFilter(int32_t SubType, TBlobFilterProc WriteProc, TBlobFilterProc ReadProc);

private:
    std::unique_ptr<std::vector<TBlobFilterEntry>> FFilters;
    bool FSorted = false;
};

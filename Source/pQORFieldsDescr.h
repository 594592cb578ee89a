// Where each column of a dataset's select statement lies in its record buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "Classes.h"

// Kinds of a column beyond its SQL type.
constexpr uint8_t fdkOrdinary = 0;
constexpr uint8_t fdkGuid = 1;        // a CHAR(16) GUID column (ftGuid), kept in line
constexpr uint8_t fdkWideString = 2;  // a UNICODE_FSS or UTF8 text column (ftWideString)

// One column of the select statement.
struct TQORFieldDescr {
    uint16_t SQLType = 0;      // the client-API type code with the nullable bit cleared
    int16_t Scale = 0;         // 0 or negative
    bool Nullable = false;     // the type code had the nullable bit set
    int16_t Size = 0;          // bytes in the record buffer; an out-of-line string's maximum length
    int32_t Offset = 0;        // of the value (of an out-of-line string: of its 32-bit length)
    bool IsDBKey = false;      // named DB_KEY or RDB$DB_KEY
    bool IsLongString = false;  // CHAR or VARCHAR over 12 bytes kept out of line
    int32_t StringIndex = -1;  // 0-based among the out-of-line strings; -1 for other columns
    uint8_t Kind = fdkOrdinary;
    // An in-line CHAR column of several bytes a character (UTF8, UNICODE_FSS): its declared
    // length in characters, the server padding it to Size bytes; 0 for every other column.
    int16_t CharLength = 0;
};

// The descriptors of a select statement's columns, in column order; owns them.
class TQORFieldDescrList : public TObject {
public:
    TQORFieldDescrList() = default;
    ~TQORFieldDescrList() override;

    // Appends a descriptor; Offset and StringIndex are the caller's to fill in.
    TQORFieldDescr* Add(uint16_t SQLType, int16_t Scale, int16_t Size, bool Nullable, bool IsDBKey, bool IsLongString,
                        uint8_t Kind);
    // Frees every descriptor.
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    // EListError outside 0 .. Count - 1.
    TQORFieldDescr* Items(int Index) const
    {
        if (Index < 0 || Index >= Count())
            RaiseIndexError(Index);
        return FItems[static_cast<size_t>(Index)];
    }
    void SetCapacity(int N) { FItems.reserve(static_cast<size_t>(N < 0 ? 0 : N)); }

private:
    [[noreturn]] static void RaiseIndexError(int Index);

    std::vector<TQORFieldDescr*> FItems;
};

// Array columns: the value of a column of the server's ARRAY type moved between the server and a
// Variant array.
//
// TpQORArray describes one array column (table, column, element type, dimensions and bounds),
// read from the server once per prepared statement. It reads a whole array into a Variant array
// of Variants and writes a Variant array back as a new array value. A statement's column or
// parameter holds only the 8-byte array id; these operations turn it into data.
//
// Elements travel in row order: the last dimension varies fastest. Element conversions:
// - CHAR and VARCHAR: 8-bit text (code page 1251). A written CHAR text ends at the first zero
//   byte of its slot (the rest of its characters are zero), a VARCHAR text keeps its length, so a
//   written element reads back unchanged. The server hands texts over in the attachment's
//   character set (TArrayTextForm): on a UTF8 connection they are UTF-8 encoded and decoded here,
//   a character code page 1251 cannot hold reading as '?'.
// - SMALLINT and INTEGER: the integer at scale 0; with decimals (NUMERIC(4,2), NUMERIC(9,2)) the
//   value read is a double and a value written is multiplied by 10^decimals and rounded.
// - BIGINT and NUMERIC stored in 64 bits: a 64-bit integer at scale 0, else a double; written as
//   above.
// - FLOAT as a 4-byte single, DOUBLE PRECISION as an 8-byte double; read as doubles.
// - DATE, TIME and TIMESTAMP: date-times; times keep their milliseconds both ways.
// Null elements of a Variant array are written as zero bytes, empty ones leave their zero bytes:
// both read back as zero values. A written number that does not fit its element raises client
// error 33.
//
// One object serves one thread at a time; transfers on different threads do not interfere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "Components.h"
#include "DB.h"
#include "IB_Intf.h"
#include "Variants.h"
#include "ibase.h"

class TField;
class TQORDatabase;
class TQORXSQLVAR;

// How the texts of CHAR and VARCHAR elements travel between client and server: in the
// attachment's character set (in the column's own set on a NONE attachment), so that an element
// takes up to Characters x BytesPerCharacter bytes. Utf8: that set is UNICODE_FSS or UTF8.
// CountsBytes: the column (NONE or OCTETS) holds Characters bytes of the travelling text.
struct TArrayTextForm {
    int Characters = 0;  // the column's declared length in characters
    int BytesPerCharacter = 1;
    bool Utf8 = false;
    bool CountsBytes = false;
};

class TpQORArray : public TObject {
public:
    // Looks the column's descriptor up with isc_array_lookup_bounds on the connection and
    // transaction given; Table and Column are taken exactly as given (the names the server
    // described, case kept). A lookup the server refuses does not raise here: the object keeps
    // that server error, has no dimensions, and GetSliceSize and every transfer raise it. An
    // exception of the call itself (an entry point that is not bound) is raised as it is, unless
    // the status vector holds a server error by then, which is raised instead. Value is kept.
    TpQORArray(std::shared_ptr<IIBClientLibrary> Library, isc_db_handle* DBHandle, isc_tr_handle* TRHandle,
               const std::string& Table, const std::string& Column, int32_t Value = 0);

    TFieldType FieldType() const { return FFieldType; }
    const std::string& TableName() const { return FTableName; }
    const std::string& ColumnName() const { return FColumnName; }
    const ISC_ARRAY_DESC& Descriptor() const { return FDesc; }
    int32_t Value() const { return FValue; }

    // Number of decimals of the elements: the descriptor's scale negated.
    int Scale() const { return -FDesc.array_desc_scale; }
    int GetDimensions() const { return std::clamp<int>(FDesc.array_desc_dimensions, 0, 16); }
    // Lower and upper bound of Dimension (0-based); client error 60 "Dimension %d don't exist in
    // "TABLE.COLUMN" " outside 0 .. GetDimensions() - 1.
    ISC_ARRAY_BOUND CheckDimension(int Dimension) const;
    // Bytes of the whole array (element length, + 2 for VARCHAR, times the element count; a text
    // element is TextForm().Characters x BytesPerCharacter long). An array beyond the 32-bit
    // slice length, or a text element beyond 65535 bytes, raises a client error naming
    // TABLE.COLUMN.
    int GetSliceSize() const;

    // Until looked up, text elements travel as the descriptor's length of single-byte
    // characters, which holds for a single-byte attachment and column.
    const TArrayTextForm& TextForm() const { return FTextForm; }
    // For text elements: asks Database (in its own internal transaction) for the column's length
    // in characters and character set and for the attachment's character set, and sets the text
    // form from them. A column the server does not find keeps the form it has. Server errors
    // propagate.
    void LookupTextForm(TQORDatabase& Database);

    // The whole array of ArrayId as a Variant array of Variants with the column's bounds. A
    // failed read raises the server error.
    Variant GetSlice(ISC_QUAD ArrayId, isc_db_handle* DBHandle, isc_tr_handle* TRHandle) const;
    // Writes Buffer (GetSliceSize() bytes, elements in row order, a VARCHAR element as its 2-byte
    // length and text, texts in the character set they travel in) as a new array value; ArrayId
    // receives its id. A CHAR slot keeps its first TextForm().Characters characters; on a UTF-8
    // form the bytes after them are sent as blanks (the server's padding). A failed write raises
    // the server error and leaves ArrayId as it was.
    void PutSlice(void* Buffer, ISC_QUAD& ArrayId, isc_db_handle* DBHandle, isc_tr_handle* TRHandle) const;
    // Writes Value as a new array value and stores its id in Column (SetAsQuad). A Value that is
    // not a Variant array writes an array of zero elements. Refused, with nothing written: an
    // array of more dimensions than the column's (client error 60 with its dimension count), of
    // more elements than the column holds, or with a text longer than its element (client errors
    // naming TABLE.COLUMN), a number that does not fit (client error 33).
    void PutColumnArrayValues(const Variant& Value, TQORXSQLVAR& Column, isc_db_handle* DBHandle,
                              isc_tr_handle* TRHandle) const;
    // The array of the id Field's data holds (8 bytes; a null field gives id 0), as GetSlice.
    Variant GetFieldArrayValues(TField* Field, isc_db_handle* DBHandle, isc_tr_handle* TRHandle) const;
    // Writes Value as a new array value, refused as in PutColumnArrayValues, and stores its id as
    // Field's data (the field's dataset must take the change; its errors propagate, and the array
    // written stays unreferenced). Answers the new id.
    ISC_QUAD PutFieldArrayValues(const Variant& Value, TField* Field, isc_db_handle* DBHandle,
                                 isc_tr_handle* TRHandle) const;

private:
    // Raises the error of a failed look-up, if any.
    void CheckLookedUp() const;
    bool IsVarying() const { return FDesc.array_desc_dtype == blr_varying; }
    bool IsText() const { return FFieldType == ftString; }
    // Bytes of a text element's characters as they travel.
    int64_t TextBytes() const;
    int64_t ElementLength() const;
    int64_t ElementCount() const;
    // VARCHAR elements travel as zero-terminated texts: the server drops the text of
    // length-prefixed slice elements. Text elements travel sized by the text form; other
    // elements as they are.
    ISC_ARRAY_DESC TransferDescriptor() const;
    int64_t TransferElementLength() const;
    std::string FullName() const;
    // The bytes of a UTF-8 text element that the column holds (its first Characters characters,
    // or bytes when the form counts bytes).
    size_t HeldTextLength(const std::string& Text) const;
    // A CHAR slot as it travels: the characters the column holds, then blanks (UTF-8 form only).
    void PadCharSlot(char* Slot) const;
    // The slice buffer of Value (GetSliceSize() + 1 bytes), filled as PutColumnArrayValues says.
    std::string FillSlice(const Variant& Value) const;
    void ReadElement(const char* Slot, Variant& Element) const;
    void WriteElement(const Variant& Element, char* Slot) const;

    std::shared_ptr<IIBClientLibrary> FLibrary;
    int32_t FValue;
    TFieldType FFieldType = ftUnknown;
    std::string FTableName;
    std::string FColumnName;
    ISC_ARRAY_DESC FDesc{};
    TArrayTextForm FTextForm;
    std::exception_ptr FLookupError;
};

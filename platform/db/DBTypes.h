// Types shared by the data-access classes: states, modes, flags and field types with the
// platform's ordinals (the library stores and compares these numbers), the database error helpers
// and the value comparison the classes use for locating and finding changed values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Components.h"
#include "Exceptions.h"
#include "Variants.h"

class TDataSet;
class TField;

// Dataset states; the numbers are the platform's.
enum TDataSetState {
    dsInactive,      // 0
    dsBrowse,        // 1
    dsEdit,          // 2
    dsInsert,        // 3
    dsSetKey,        // 4
    dsCalcFields,    // 5: computing calculated fields on CalcBuffer
    dsFilter,        // 6: deciding whether a record passes the filter
    dsNewValue,      // 7
    dsOldValue,      // 8
    dsCurValue,      // 9
    dsBlockRead,     // 10
    dsInternalCalc,  // 11
    dsOpening,       // 12
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
// Where a record buffer stands: on a record, before the first, after the last, or a new record.
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// Field types; the order is the platform's (ftBlob .. ftTypedBinary and ftReference .. ftIDispatch
// are contiguous ranges).
enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
};
// The platform's name of a field type without its prefix ("String", "Integer", ...).
std::string FieldTypeName(TFieldType Type);

// What a dataset tells its data sources and links.
enum TDataEvent {
    deFieldChange,      // a field's value changed; Info is the field
    deRecordChange,     // the current record changed; Info is the field or null
    deDataSetChange,    // the buffered records changed
    deDataSetScroll,    // the dataset scrolled; Info is the number of rows the buffers moved
    deLayoutChange,
    deUpdateRecord,     // controls are asked to write their pending values into the fields
    deUpdateState,      // the dataset's state changed
    deCheckBrowseMode,  // the dataset is about to leave edit or insert
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
    deParentScroll,
    deConnectChange,
    deReconcileError,
    deDisabledStateChange,
};

enum TResyncModeItem { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeItem>;

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

// How a field takes part in provider updates.
enum TProviderFlag { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = TSet<TProviderFlag>;

// What a handler asks after a failed data operation; the numbering is the platform's.
enum TDataAction { daFail, daAbort, daRetry };
// The kind of change an update applies; the numbering is the platform's.
enum TUpdateKind { ukModify, ukInsert, ukDelete };

// A record buffer: memory the dataset allocates (AllocRecordBuffer) and frees (FreeRecordBuffer).
using TRecordBuffer = uint8_t*;
// A bookmark: BookmarkSize bytes the dataset fills; empty means none.
using TBookmark = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Errors

// Raises EDatabaseError with Message; with a named Component the text is "<name>: <Message>".
[[noreturn]] void DatabaseError(const std::string& Message, const TComponent* Component = nullptr);
[[noreturn]] void DatabaseErrorFmt(const std::string& Message, std::initializer_list<TFormatArg> Args,
                                   const TComponent* Component = nullptr);

// The texts of the platform's database errors.
namespace DBText {
inline constexpr const char* DataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* DataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* DataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* DataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* NotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* DataSetUnidirectional = "Operation not allowed on a unidirectional dataset";
inline constexpr const char* FieldNotFound = "Field '%s' not found";
inline constexpr const char* FieldRequired = "Field '%s' must have a value";
inline constexpr const char* FieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* FieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* FieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* FieldRangeError = "%g is not a valid value for field '%s'. The allowed range is %g to %g";
inline constexpr const char* FieldValueError = "Invalid value for field '%s'";
inline constexpr const char* InvalidFieldSize = "Invalid field size";
inline constexpr const char* InvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* InvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* InvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* DuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* FieldIndexError = "Field index out of range";
inline constexpr const char* DataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* RecordNotFound = "Record not found";
inline constexpr const char* CircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* LookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* ParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* FieldDefNotFound = "Field definition '%s' not found";
inline constexpr const char* DuplicateFieldDef = "Duplicate field definition '%s'";
}  // namespace DBText

// The names of a ";"-separated list (of fields or parameters), trimmed; empty names are dropped.
std::vector<std::string> SplitFieldNames(const std::string& Names);

// ---------------------------------------------------------------------------------------------
// Value comparison

// Equality of two scalar values as the data-access classes need it (locating, lookups, finding
// changed values): empty equals only empty, null only null; numbers (integers, floats, currency,
// Booleans, dates) compare by value; texts compare exactly, or ignoring letter case (1251 table)
// with CaseInsensitive; a text and a number compare by converting the text to the number's type,
// a text that does not convert is different. Arrays are equal when element by element equal.
bool DBVarEquals(const Variant& A, const Variant& B, bool CaseInsensitive = false);
// Ordering for indexes and sorting: -1, 0 or 1. Empty and null sort first (empty before null);
// texts compare by character code (case-sensitive unless CaseInsensitive); numbers by value; a
// text against a number as in DBVarEquals, a text that does not convert sorts after numbers.
int DBVarCompare(const Variant& A, const Variant& B, bool CaseInsensitive = false);

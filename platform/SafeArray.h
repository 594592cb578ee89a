// The system's safe arrays: multi-dimensional arrays of one element type with per-dimension bounds,
// behind the Variant arrays. Results are HRESULT-like codes; nothing is allocated for a request that
// cannot be met (no dimensions, too many, an element type an array cannot hold, a size that overflows).
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using VARTYPE = uint16_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);

inline bool Succeeded(HRESULT result) { return result >= 0; }
inline bool Failed(HRESULT result) { return result < 0; }

// The most dimensions an array may have.
constexpr unsigned MaxSafeArrayDims = 16;

// One dimension: element count and lower bound.
struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};

// Opaque; reached only through the routines below.
struct SAFEARRAY;

// Elements of the plain types (integers, floats, currency, date, Boolean as 16-bit -1/0, error codes,
// interface pointers) are stored contiguously, the first dimension varying fastest, so the whole data
// can be taken as raw bytes. varVariant arrays hold Variant objects, varOleStr arrays std::u16string.
// bounds[d] and indices[d] belong to dimension d + 1 (dimension numbers are 1-based, as in
// SafeArrayGetLBound). Elements start zeroed (empty Variants, empty strings).
// Returns nullptr for an element type an array cannot hold, no dimensions or more than
// MaxSafeArrayDims, a dimension whose upper bound would pass the 32-bit range, a total size beyond
// 2^31 - 1 bytes, or when memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, unsigned dims, const SAFEARRAYBOUND* bounds);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// A deep copy (Variant elements and strings included).
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** copy);

unsigned SafeArrayGetDim(const SAFEARRAY* psa);
unsigned SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt);
// dim is 1-based; DISP_E_BADINDEX outside 1 .. SafeArrayGetDim.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, unsigned dim, int32_t* lowBound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, unsigned dim, int32_t* highBound);

// indices: one entry per dimension. The value behind `value`/`out` is of the element type:
// a Variant for varVariant, a std::u16string for varOleStr, a 16-bit -1/0 for varBoolean, a void*
// for varDispatch/varUnknown, a 32-bit code for varError, otherwise the plain number.
// DISP_E_BADINDEX when an index lies outside its bounds.
HRESULT SafeArrayGetElement(const SAFEARRAY* psa, const int32_t* indices, void* out);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const int32_t* indices, const void* value);
// Address of the element in the array's own storage.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const int32_t* indices, void** element);

// The whole contiguous data (SafeArrayGetElemsize bytes per element).
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

/*
 * Keeps each multi-dimensional array in one flat vector and exposes it through routines that
 * mostly return status codes. SafeArrayCreate checks the type, the bounds and the total size once,
 * and the later index arithmetic relies on those checks. Element reads and writes go through
 * SafeArrayPtrOfIndex, which turns indices into a linear position and then an address, and on to
 * CopyElement. Access to the whole data is counted in Locks, which SafeArrayAccessData raises and
 * SafeArrayUnaccessData lowers.
 */
#include "SafeArray.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "Variants.h"

// SafeArrayCopy relies on the implicit copy constructor, so a new member must copy deeply by
// itself or be handled there.
struct SAFEARRAY {
    VARTYPE ElementType = varEmpty;
    unsigned ElementSize = 0;
    std::vector<SAFEARRAYBOUND> Bounds;
    // Product of all cElements, hence 0 as soon as one dimension is empty.
    size_t Count = 0;
    // Exactly one store is used, by element type.
    std::vector<std::byte> Plain;
    std::vector<Variant> Variants;
    std::vector<std::u16string> Strings;
    int Locks = 0;
};

namespace {

// Bytes per element of an array of that type; 0 for a type an array cannot hold.
unsigned ElementSizeOf(VARTYPE vt)
{
    switch (vt) {
    case varShortInt:
    case varByte:
        return 1;
    case varSmallint:
    case varWord:
    case varBoolean:
        return 2;
    case varInteger:
    case varLongWord:
    case varSingle:
    case varError:
        return 4;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
        return 8;
    case varDispatch:
    case varUnknown:
        return sizeof(void*);
    case varOleStr:
        return sizeof(std::u16string);
    case varVariant:
        return sizeof(Variant);
    default:
        return 0;
    }
}

// Kept as a 64-bit value so that the size checks are done in 64-bit arithmetic.
constexpr int64_t MaxDataBytes = std::numeric_limits<int32_t>::max();

// Element count of the whole array, or -1 when a bound or the total size leaves the limits.
int64_t CheckedElementCount(unsigned dims, const SAFEARRAYBOUND* bounds, unsigned elementSize)
{
    int64_t count = 1;
    for (unsigned d = 0; d < dims; ++d) {
        // Upper bound, computed in 64 bits: lower bound -1 with 3 elements gives 1. An empty
        // dimension gives the lower bound minus one, so an empty one starting at the smallest
        // 32-bit value is refused.
        const int64_t high = int64_t{bounds[d].lLbound} + int64_t{bounds[d].cElements} - 1;
        if (high > std::numeric_limits<int32_t>::max() || high < std::numeric_limits<int32_t>::min())
            return -1;
        count *= bounds[d].cElements;  // no overflow: the previous count was at most 2^31
        // Dividing the limit avoids forming the byte size first. With 8-byte elements at most
        // 268435455 elements pass. The division needs a nonzero elementSize, which SafeArrayCreate
        // ensures.
        if (count > MaxDataBytes / elementSize)
            return -1;
    }
    return count;
}

// Position of the element in the storage, the first dimension varying fastest; -1 when an index
// lies outside its dimension.
int64_t LinearIndex(const SAFEARRAY* psa, const int32_t* indices)
{
    // With 3 elements from 0 and 2 elements from 1, indices {2, 2} give offsets 2 and 1 and
    // strides 1 and 3, so the position is 2 + 3 = 5, the last of six.
    int64_t position = 0;
    int64_t stride = 1;
    for (size_t d = 0; d < psa->Bounds.size(); ++d) {
        // Widened first, because the difference of two 32-bit values may not fit in 32 bits.
        const int64_t offset = int64_t{indices[d]} - psa->Bounds[d].lLbound;
        if (offset < 0 || offset >= int64_t{psa->Bounds[d].cElements})
            return -1;
        position += offset * stride;
        stride *= psa->Bounds[d].cElements;
    }
    return position;
}

// The position must lie within 0 .. Count - 1; nothing is checked here. The vectors are sized only
// at creation, so the address stays good until the array is destroyed.
void* ElementAddress(SAFEARRAY* psa, int64_t position)
{
    switch (psa->ElementType) {
    case varVariant:
        return &psa->Variants[static_cast<size_t>(position)];
    case varOleStr:
        return &psa->Strings[static_cast<size_t>(position)];
    default:
        return psa->Plain.data() + position * psa->ElementSize;
    }
}

// Copies one element of psa's type from source to target.
HRESULT CopyElement(const SAFEARRAY* psa, void* target, const void* source)
{
    // Variants and strings need their own assignment, since copying their bytes would duplicate
    // whatever they own. That assignment may allocate, and running out of memory becomes a result
    // code here.
    try {
        if (psa->ElementType == varVariant)
            *static_cast<Variant*>(target) = *static_cast<const Variant*>(source);
        else if (psa->ElementType == varOleStr)
            *static_cast<std::u16string*>(target) = *static_cast<const std::u16string*>(source);
        else
            std::memcpy(target, source, psa->ElementSize);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, unsigned dims, const SAFEARRAYBOUND* bounds)
{
    const unsigned elementSize = ElementSizeOf(vt);
    // A size of 0 has to be turned away before CheckedElementCount, which divides by it.
    if (elementSize == 0 || dims == 0 || dims > MaxSafeArrayDims || !bounds)
        return nullptr;
    const int64_t count = CheckedElementCount(dims, bounds, elementSize);
    if (count < 0)
        return nullptr;
    try {
        auto* psa = new SAFEARRAY;
        psa->ElementType = vt;
        psa->ElementSize = elementSize;
        psa->Bounds.assign(bounds, bounds + dims);
        psa->Count = static_cast<size_t>(count);
        // Only the store of this element type is sized. resize value-initialises the new elements,
        // which is what makes them start as zeros, empty Variants or empty strings.
        if (vt == varVariant)
            psa->Variants.resize(psa->Count);
        else if (vt == varOleStr)
            psa->Strings.resize(psa->Count);
        else
            psa->Plain.resize(psa->Count * elementSize);
        return psa;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    // Deleting a null pointer does nothing, so a null array also yields S_OK.
    delete psa;
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** copy)
{
    if (!psa || !copy)
        return E_INVALIDARG;
    // The copy starts with no locks, because those taken on the original are released on the
    // original. When memory runs out the caller gets a null pointer along with the error.
    try {
        *copy = new SAFEARRAY(*psa);
        (*copy)->Locks = 0;
        return S_OK;
    } catch (const std::bad_alloc&) {
        *copy = nullptr;
        return E_OUTOFMEMORY;
    }
}

unsigned SafeArrayGetDim(const SAFEARRAY* psa) { return psa ? static_cast<unsigned>(psa->Bounds.size()) : 0; }

unsigned SafeArrayGetElemsize(const SAFEARRAY* psa) { return psa ? psa->ElementSize : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* vt)
{
    if (!psa || !vt)
        return E_INVALIDARG;
    *vt = psa->ElementType;
    return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, unsigned dim, int32_t* lowBound)
{
    if (!psa || !lowBound)
        return E_INVALIDARG;
    // Rejecting 0 first matters: dim is unsigned, and dim - 1 would wrap round to a huge index.
    if (dim < 1 || dim > psa->Bounds.size())
        return DISP_E_BADINDEX;
    *lowBound = psa->Bounds[dim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, unsigned dim, int32_t* highBound)
{
    if (!psa || !highBound)
        return E_INVALIDARG;
    if (dim < 1 || dim > psa->Bounds.size())
        return DISP_E_BADINDEX;
    // An empty dimension reports an upper bound one below its lower bound, for example -1 for
    // lower bound 0.
    const SAFEARRAYBOUND& bound = psa->Bounds[dim - 1];
    // Fits: SafeArrayCreate refused bounds whose upper end leaves the 32-bit range.
    *highBound = static_cast<int32_t>(int64_t{bound.lLbound} + bound.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const int32_t* indices, void** element)
{
    if (!psa || !indices || !element)
        return E_INVALIDARG;
    const int64_t position = LinearIndex(psa, indices);
    if (position < 0)
        return DISP_E_BADINDEX;
    *element = ElementAddress(psa, position);
    return S_OK;
}

HRESULT SafeArrayGetElement(const SAFEARRAY* psa, const int32_t* indices, void* out)
{
    void* element = nullptr;
    // The const_cast only serves to reuse the address lookup; the element found is read and not
    // written.
    const HRESULT result = SafeArrayPtrOfIndex(const_cast<SAFEARRAY*>(psa), indices, &element);
    // A bad index is reported ahead of a null out pointer.
    if (Failed(result) || !out)
        return Failed(result) ? result : E_INVALIDARG;
    return CopyElement(psa, out, element);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const int32_t* indices, const void* value)
{
    void* element = nullptr;
    const HRESULT result = SafeArrayPtrOfIndex(psa, indices, &element);
    if (Failed(result) || !value)
        return Failed(result) ? result : E_INVALIDARG;
    return CopyElement(psa, element, value);
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data)
{
    if (!psa || !data)
        return E_INVALIDARG;
    *data = psa->Count == 0 ? nullptr : ElementAddress(psa, 0);
    // An empty array gets here too, with a null data pointer, so that call also has to be paired
    // with SafeArrayUnaccessData.
    ++psa->Locks;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    // Keeps the count from going below zero when a release has no matching access.
    if (psa->Locks == 0)
        return E_UNEXPECTED;
    --psa->Locks;
    return S_OK;
}

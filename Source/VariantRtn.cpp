#include "VariantRtn.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "CodePage.h"
#include "Exceptions.h"
#include "QORConsts.h"
#include "SafeArray.h"
#include "SysUtils.h"

namespace {

// Floating values closer than this are equal.
constexpr long double Tolerance = 1e-14L;

template <class T>
int Order(const T& A, const T& B)
{
    if (A < B)
        return -1;
    return B < A ? 1 : 0;
}

int SignOfCompare(int Result) { return Order(Result, 0); }

// ---------------------------------------------------------------------------------------------
// Numeric operands

// Integer: exact integer. Scaled: currency, in 1/10000 units. Float: single or double, equal within
// the tolerance. Exact: a date or a number read from text, compared exactly.
enum class NumberKind { Integer, Scaled, Float, Exact };

struct Number {
    NumberKind Kind;
    __int128 Integer = 0;  // Integer and Scaled
    long double Real = 0;  // Float and Exact
};

Number IntegerNumber(__int128 Value) { return {NumberKind::Integer, Value, 0}; }
Number ScaledNumber(int64_t Scaled) { return {NumberKind::Scaled, Scaled, 0}; }
Number FloatNumber(long double Value) { return {NumberKind::Float, 0, Value}; }
Number ExactNumber(long double Value) { return {NumberKind::Exact, 0, Value}; }

long double RealOf(const Number& N)
{
    switch (N.Kind) {
    case NumberKind::Integer: return static_cast<long double>(N.Integer);
    case NumberKind::Scaled: return static_cast<long double>(N.Integer) / Currency::Scale;
    default: return N.Real;
    }
}

long double ScaledRealOf(const Number& N)
{
    return N.Kind == NumberKind::Scaled ? static_cast<long double>(N.Integer) : RealOf(N) * Currency::Scale;
}

// Only for Integer and Scaled operands; 128 bits hold any 64-bit value times 10000.
__int128 ScaledIntegerOf(const Number& N)
{
    return N.Kind == NumberKind::Scaled ? N.Integer : N.Integer * Currency::Scale;
}

// The right operand's kind decides: only a floating right value is compared within the tolerance;
// against an integer, a currency, a date or a number read from text a floating left value is
// compared exactly.
int CompareNumbers(const Number& L, const Number& R)
{
    const bool scaled = L.Kind == NumberKind::Scaled || R.Kind == NumberKind::Scaled;
    const bool withinTolerance = R.Kind == NumberKind::Float;
    if (withinTolerance) {
        // With a currency on either side the difference is taken in 1/10000 units.
        const long double difference = scaled ? ScaledRealOf(L) - ScaledRealOf(R) : RealOf(L) - RealOf(R);
        const long double distance = scaled ? std::fabs(difference) / Currency::Scale : std::fabs(difference);
        if (distance <= Tolerance)
            return 0;
        return difference < 0 ? -1 : 1;
    }
    if (L.Kind == NumberKind::Float && R.Kind == NumberKind::Scaled) {
        // The product in the double's own precision: 0.1 x 10000 is the currency 0.1.
        return Order(static_cast<long double>(static_cast<double>(L.Real * Currency::Scale)), ScaledRealOf(R));
    }
    if (L.Kind == NumberKind::Exact || R.Kind == NumberKind::Exact || L.Kind == NumberKind::Float)
        return scaled ? Order(ScaledRealOf(L), ScaledRealOf(R)) : Order(RealOf(L), RealOf(R));
    return scaled ? Order(ScaledIntegerOf(L), ScaledIntegerOf(R)) : Order(L.Integer, R.Integer);
}

Number IntegerNumberOf(const Variant& V)
{
    return V.Type() == varUInt64 ? IntegerNumber(V.AsUInt64()) : IntegerNumber(V.AsInt64());
}

// How a typed comparer reads a text V.
enum class TextReading { Exact, Integer, Float };

Number TextNumber(const std::string& Text, TextReading Reading)
{
    switch (Reading) {
    case TextReading::Integer: return IntegerNumber(StrToInt64(Text));
    case TextReading::Float: return FloatNumber(StrToFloat(Text));
    default: return ExactNumber(StrToFloat(Text));
    }
}

// V as the typed comparers see it; nothing for the kinds they take as equal to anything.
std::optional<Number> ComparedNumberOf(const Variant& V, TextReading Reading)
{
    if (VarTypeIsInteger(V.Type()))
        return IntegerNumberOf(V);
    switch (V.Type()) {
    case varSingle: return FloatNumber(V.AsSingle());
    case varDouble: return FloatNumber(V.AsDouble());
    case varCurrency: return ScaledNumber(V.AsCurrency().Scaled);
    case varDate: return ExactNumber(V.AsDateTime());
    case varString:
    case varOleStr: return TextNumber(V.AsString(), Reading);
    default: return std::nullopt;
    }
}

int CompareNumberVar(const Number& L, const Variant& V, TextReading Reading = TextReading::Exact)
{
    const std::optional<Number> right = ComparedNumberOf(V, Reading);
    return right ? CompareNumbers(L, *right) : 0;
}

// ---------------------------------------------------------------------------------------------
// General Variant ordering, for the kinds the typed comparers do not cover

// Empty below null below every value.
int ValueRank(const Variant& V)
{
    if (V.IsEmpty())
        return 0;
    return V.IsNull() ? 1 : 2;
}

void RequireScalar(const Variant& V)
{
    const TVarType type = V.Type();
    if (!(VarTypeIsInteger(type) || VarIsFloat(V) || VarIsStr(V) || type == varDate || type == varBoolean))
        throw EVariantError("Invalid variant operation");
}

// Booleans count -1/0, floats and texts compare exactly.
Number OperandNumberOf(const Variant& V)
{
    if (V.Type() == varBoolean)
        return IntegerNumber(V.AsBoolean() ? -1 : 0);
    if (VarTypeIsInteger(V.Type()))
        return IntegerNumberOf(V);
    if (V.Type() == varCurrency)
        return ScaledNumber(V.AsCurrency().Scaled);
    return ExactNumber(V.AsDouble());
}

int CompareByVariantOperators(const Variant& A, const Variant& B)
{
    const int rankA = ValueRank(A);
    const int rankB = ValueRank(B);
    if (rankA < 2 || rankB < 2)
        return Order(rankA, rankB);
    RequireScalar(A);
    RequireScalar(B);
    if (A.Type() == varBoolean && B.Type() == varBoolean)
        return Order(A.AsBoolean(), B.AsBoolean());
    if (VarIsStr(A) && VarIsStr(B)) {
        if (A.Type() == varString && B.Type() == varString)
            return SignOfCompare(A.AsString().compare(B.AsString()));
        return SignOfCompare(A.AsWideString().compare(B.AsWideString()));
    }
    if (A.Type() == varDate || B.Type() == varDate)
        return Order(A.AsDateTime(), B.AsDateTime());
    return CompareNumbers(OperandNumberOf(A), OperandNumberOf(B));
}

// The typed comparer of A's numeric kind applied to B; nothing when A is of another kind.
std::optional<int> CompareNumericVariant(const Variant& A, const Variant& B)
{
    switch (A.Type()) {
    case varSmallint: return CompareSmallintVar(static_cast<int16_t>(A.AsInt64()), B);
    case varInteger: return CompareIntegerVar(static_cast<int32_t>(A.AsInt64()), B);
    case varSingle: return CompareSingleVar(A.AsSingle(), B);
    case varDouble: return CompareDoubleVar(A.AsDouble(), B);
    case varCurrency: return CompareCurrencyVar(A.AsCurrency(), B);
    case varDate: return CompareDateVar(A.AsDateTime(), B);
    case varInt64: return CompareInt64Var(A.AsInt64(), B);
    case varShortInt: return CompareShortIntVar(static_cast<int8_t>(A.AsInt64()), B);
    case varByte: return CompareByteVar(static_cast<uint8_t>(A.AsInt64()), B);
    case varWord: return CompareWordVar(static_cast<uint16_t>(A.AsInt64()), B);
    case varLongWord: return CompareLongWordVar(static_cast<uint32_t>(A.AsInt64()), B);
    // The platform's unsigned 64-bit kind is compared as the other integers are.
    case varUInt64: return CompareNumberVar(IntegerNumber(A.AsUInt64()), B);
    default: return std::nullopt;
    }
}

// The text of V for the string comparers; null gives empty text.
std::u16string WideTextOf(const Variant& V) { return V.IsNull() ? std::u16string() : V.AsWideString(); }

// ---------------------------------------------------------------------------------------------
// Variant arrays

[[noreturn]] void RaiseIndexOutOfBounds() { throw Exception(SVariantArrayIndexOutOfBounds); }

[[noreturn]] void RaiseCantCreateArray() { throw Exception(SCantCreateVariantArray); }

// Address of the element at Indexes, after the checks both element routines share.
void* ElementAddress(const Variant& Array, int IndexCount, std::span<const int32_t> Indexes, VARTYPE& ElementType)
{
    SAFEARRAY* psa = Array.Array();
    if (!psa)
        throw Exception(SVariantIsNotArray);
    if (IndexCount < 0 || static_cast<unsigned>(IndexCount) != SafeArrayGetDim(psa) ||
        static_cast<size_t>(IndexCount) > Indexes.size())
        RaiseIndexOutOfBounds();
    void* element = nullptr;
    if (Failed(SafeArrayPtrOfIndex(psa, Indexes.data(), &element)) || Failed(SafeArrayGetVartype(psa, &ElementType)))
        RaiseIndexOutOfBounds();
    return element;
}

TVariantArrayIndexes& ThreadIndexes()
{
    thread_local TVariantArrayIndexes indexes{};
    return indexes;
}

// Moves Indexes to the next element in row order; false after the last one.
bool AdvanceIndexes(TVariantArrayIndexes& Indexes, const TVariantArrayIndexes& Lows,
                    const TVariantArrayIndexes& Highs, int DimCount)
{
    for (int d = DimCount - 1; d >= 0; --d) {
        if (Indexes[d] < Highs[d]) {
            ++Indexes[d];
            return true;
        }
        Indexes[d] = Lows[d];
    }
    return false;
}

// Visits the elements of Array in row order with the thread's index vector; Step(element, indexes,
// last dimension, continue flag) may stop the walk. True when every element was visited.
template <class VisitStep>
bool WalkElements(const Variant& Array, const VisitStep& Step)
{
    TVariantArrayIndexes& indexes = ThreadIndexes();
    TVariantArrayIndexes lows{};
    TVariantArrayIndexes highs{};
    const int dimCount = static_cast<int>(VarArrayDimCount(Array));
    indexes.fill(0);
    bool hasElements = true;
    for (int d = 0; d < dimCount; ++d) {
        lows[d] = VarArrayLowBound(Array, d + 1);
        highs[d] = VarArrayHighBound(Array, d + 1);
        indexes[d] = lows[d];
        hasElements = hasElements && highs[d] >= lows[d];
    }
    if (!hasElements)
        return true;
    bool proceed = true;
    do {
        Variant element;
        VarArrayGetElement(element, Array, dimCount, indexes);
        proceed = true;
        Step(element, indexes, dimCount - 1, proceed);
    } while (proceed && AdvanceIndexes(indexes, lows, highs, dimCount));
    return proceed;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Typed comparers

int CompareSmallintVar(const int16_t& L, const Variant& V) { return CompareNumberVar(IntegerNumber(L), V); }

int CompareIntegerVar(const int32_t& L, const Variant& V) { return CompareNumberVar(IntegerNumber(L), V); }

int CompareSingleVar(const float& L, const Variant& V) { return CompareNumberVar(FloatNumber(L), V); }

int CompareDoubleVar(const double& L, const Variant& V) { return CompareNumberVar(FloatNumber(L), V); }

// Text read as a float meets a currency within the tolerance: read exactly, 0.1 would never equal
// a currency 0.1.
int CompareCurrencyVar(const Currency& L, const Variant& V)
{
    return CompareNumberVar(ScaledNumber(L.Scaled), V, TextReading::Float);
}

int CompareDateVar(const TDateTime& L, const Variant& V) { return CompareNumberVar(ExactNumber(L), V); }

int CompareInt64Var(const int64_t& L, const Variant& V)
{
    return CompareNumberVar(IntegerNumber(L), V, TextReading::Integer);
}

int CompareShortIntVar(const int8_t& L, const Variant& V) { return CompareNumberVar(IntegerNumber(L), V); }

int CompareByteVar(const uint8_t& L, const Variant& V) { return CompareNumberVar(IntegerNumber(L), V); }

int CompareWordVar(const uint16_t& L, const Variant& V) { return CompareNumberVar(IntegerNumber(L), V); }

int CompareLongWordVar(const uint32_t& L, const Variant& V) { return CompareNumberVar(IntegerNumber(L), V); }

int CompareWideStringVar(const std::u16string& S, const Variant& V) { return SignOfCompare(S.compare(WideTextOf(V))); }

int CompareStringVar(const std::string& S, const Variant& V)
{
    if (V.Type() == varOleStr)
        return SignOfCompare(AnsiToWide(S).compare(V.AsWideString()));
    return SignOfCompare(S.compare(VarToStr(V)));
}

bool SameWideStringVar(const std::u16string& S, const Variant& V) { return S == WideTextOf(V); }

bool SameStringVar(const std::string& S, const Variant& V)
{
    if (V.Type() == varOleStr)
        return AnsiToWide(S) == V.AsWideString();
    return S == VarToStr(V);
}

// ---------------------------------------------------------------------------------------------
// Comparison of two Variants

int CompareVariantValues(const Variant& A, const Variant& B)
{
    if (const std::optional<int> result = CompareNumericVariant(A, B))
        return *result;
    if (A.Type() == varOleStr)
        return CompareWideStringVar(A.AsWideString(), B);
    if (A.Type() == varString)
        return CompareStringVar(A.AsString(), B);
    return CompareByVariantOperators(A, B);
}

bool EqualVariantValues(const Variant& A, const Variant& B)
{
    if (const std::optional<int> result = CompareNumericVariant(A, B))
        return *result == 0;
    if (A.Type() == varOleStr)
        return SameWideStringVar(A.AsWideString(), B);
    if (A.Type() == varString)
        return SameStringVar(A.AsString(), B);
    return CompareByVariantOperators(A, B) == 0;
}

bool VariantKindsDiffer(const Variant& A, const Variant& B)
{
    const bool bIsDate = B.Type() == varDate;
    if (A.Type() == varDate)
        return !VarIsNumeric(B) && !bIsDate;
    if (A.Type() == varBoolean)
        return B.Type() != varBoolean;
    if (bIsDate)
        return !VarIsNumeric(A);
    if (B.Type() == varBoolean)
        return true;
    return VarIsNumeric(A) != VarIsNumeric(B);
}

bool VariantArraysEqual(const Variant& A, const Variant& B, int High)
{
    try {
        for (int32_t i = High; i >= 0; --i) {
            const int32_t index[] = {i};
            Variant elementA;
            Variant elementB;
            VarArrayGetElement(elementA, A, 1, index);
            VarArrayGetElement(elementB, B, 1, index);
            if (elementA.IsNull() != elementB.IsNull())
                return false;
            if (!elementA.IsNull() && CompareByVariantOperators(elementA, elementB) != 0)
                return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Variant arrays

Variant CreateVariantArray(std::span<const int32_t> Bounds, TVarType ElementType, int DimCount)
{
    if (DimCount < 1 || DimCount > MaxVariantArrayDims || Bounds.size() < 2 * static_cast<size_t>(DimCount))
        RaiseCantCreateArray();
    std::vector<SAFEARRAYBOUND> dims;
    for (int d = 0; d < DimCount; ++d) {
        const int64_t low = Bounds[2 * d];
        const int64_t count = int64_t{Bounds[2 * d + 1]} - low + 1;
        // A count below 0 or beyond 32 bits would otherwise wrap into a huge or bogus size.
        if (count < 0 || count > std::numeric_limits<uint32_t>::max())
            RaiseCantCreateArray();
        dims.push_back({static_cast<uint32_t>(count), static_cast<int32_t>(low)});
    }
    SAFEARRAY* psa = SafeArrayCreate(ElementType, static_cast<unsigned>(DimCount), dims.data());
    if (!psa)
        RaiseCantCreateArray();
    return Variant::FromSafeArray(psa);
}

bool ForEachVariantArrayElement(const Variant& Array, const TVariantArrayVisitor& Visitor)
{
    if (!Visitor || !Array.IsArray())
        return false;
    return WalkElements(Array, Visitor);
}

bool UpdateVariantArrayElements(Variant& Array, const TVariantArrayUpdater& Updater)
{
    if (!Updater)
        return false;
    return WalkElements(Array, [&Array, &Updater](Variant& Element, const TVariantArrayIndexes& Indexes, int LastDim,
                                                  bool& Continue) {
        Updater(Element, Indexes, LastDim, Continue);
        VarArrayPutElement(Array, Element, LastDim + 1, Indexes);
    });
}

void VarArrayGetElement(Variant& Result, const Variant& Array, int IndexCount, std::span<const int32_t> Indexes)
{
    VARTYPE elementType = varEmpty;
    const void* element = ElementAddress(Array, IndexCount, Indexes, elementType);
    Result = ElementToVariant(elementType, element);
}

void VarArrayPutElement(Variant& Array, const Variant& Value, int IndexCount, std::span<const int32_t> Indexes)
{
    VARTYPE elementType = varEmpty;
    void* element = ElementAddress(Array, IndexCount, Indexes, elementType);
    if (elementType == varVariant && Value.Type() == varString)
        VariantToElement(Variant(Value.AsWideString()), elementType, element);
    else
        VariantToElement(Value, elementType, element);
}

// Comparison of scalar Variant values that does not lean on general Variant operators for the common
// types (local sorting, ORDER BY bookkeeping and locating records), and routines over Variant arrays
// built directly on the safe arrays (array columns move whole arrays element by element).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "Variants.h"

// The most dimensions a Variant array handled here may have.
constexpr int MaxVariantArrayDims = 16;

// The current element's index per 0-based dimension while an array is walked; one vector per thread.
using TVariantArrayIndexes = std::array<int32_t, MaxVariantArrayDims + 1>;

// ---------------------------------------------------------------------------------------------
// Typed comparers: the left value L against V, by V's type. -1 when L is below V, 1 above, 0 equal.
// - V of an integer kind: compared as integers (no overflow, a negative L is below any unsigned V);
//   a single or double L compares exactly;
// - V single or double: equal within 1e-14, otherwise by value;
// - V currency: L x 10000 against V's scaled integer, exactly (a single or double L too);
// - V date: as floating values, exactly;
// - V text: read with StrToFloat (StrToInt64 for CompareInt64Var) and the process-wide decimal
//   separator, compared exactly (a currency L compares within 1e-14); text that is no number raises
//   EConvertError;
// - anything else (empty, null, Boolean, ...): 0.

int CompareSmallintVar(const int16_t& L, const Variant& V);
int CompareIntegerVar(const int32_t& L, const Variant& V);
int CompareSingleVar(const float& L, const Variant& V);
int CompareDoubleVar(const double& L, const Variant& V);
int CompareCurrencyVar(const Currency& L, const Variant& V);
int CompareDateVar(const TDateTime& L, const Variant& V);
int CompareInt64Var(const int64_t& L, const Variant& V);
int CompareShortIntVar(const int8_t& L, const Variant& V);
int CompareByteVar(const uint8_t& L, const Variant& V);
int CompareWordVar(const uint16_t& L, const Variant& V);
int CompareLongWordVar(const uint32_t& L, const Variant& V);

// Strings by code unit, case-sensitive, no locale. Against a wide V the 8-bit S is widened; against
// any other V the text of V is used (null as empty text).
int CompareWideStringVar(const std::u16string& S, const Variant& V);
int CompareStringVar(const std::string& S, const Variant& V);
bool SameWideStringVar(const std::u16string& S, const Variant& V);
bool SameStringVar(const std::string& S, const Variant& V);

// ---------------------------------------------------------------------------------------------
// Comparison by A's type: the numeric kinds through their typed comparer, texts through the string
// comparers. Other kinds use general Variant ordering: empty below null below every value; two
// Booleans False below True, a Boolean against a number as -1/0; arrays, interfaces and error codes
// raise EVariantError "Invalid variant operation".
int CompareVariantValues(const Variant& A, const Variant& B);
bool EqualVariantValues(const Variant& A, const Variant& B);
// True when A and B are of kinds that cannot be compared (dates only with numbers and dates,
// Booleans only with Booleans, numbers only with numbers).
bool VariantKindsDiffer(const Variant& A, const Variant& B);
// Elements High down to 0 of two one-dimensional arrays are equal (two nulls count as equal);
// any failure to read or compare gives false.
bool VariantArraysEqual(const Variant& A, const Variant& B, int High);

// ---------------------------------------------------------------------------------------------
// Variant arrays

// Bounds holds (low, high) for each of DimCount dimensions. A dimension may be empty
// (high = low - 1). Bad bounds, more than 16 dimensions, an element type no array holds or a size
// beyond the limits raise Exception "Unable to create variant array.".
Variant CreateVariantArray(std::span<const int32_t> Bounds, TVarType ElementType, int DimCount);

// A visitor gets the element, the index vector of the current thread, the number of the last
// dimension and a flag, true on entry, that it clears to stop the walk. A visitor must not start
// another walk on the same thread.
using TVariantArrayVisitor =
    std::function<void(const Variant& Element, const TVariantArrayIndexes& Indexes, int LastDim, bool& Continue)>;
using TVariantArrayUpdater =
    std::function<void(Variant& Element, const TVariantArrayIndexes& Indexes, int LastDim, bool& Continue)>;

// Visits the elements in row order (the last dimension varying fastest). False without a visitor,
// for a Variant that is not an array, or when the visitor stopped the walk.
bool ForEachVariantArrayElement(const Variant& Array, const TVariantArrayVisitor& Visitor);
// The same, writing each element back after its visit; a Variant that is not an array raises
// "Variant is not an array.".
bool UpdateVariantArrayElements(Variant& Array, const TVariantArrayUpdater& Updater);

// One element by IndexCount indexes (first dimension first). Raise Exception "Variant is not an
// array." or "Variant array index out of bounds." (wrong index count, an index outside its bounds).
// A value put is converted to the element type (8-bit text into an array of Variants is stored as
// wide text); a failed conversion raises the conversion error and leaves the element as it was.
void VarArrayGetElement(Variant& Result, const Variant& Array, int IndexCount, std::span<const int32_t> Indexes);
void VarArrayPutElement(Variant& Array, const Variant& Value, int IndexCount, std::span<const int32_t> Indexes);

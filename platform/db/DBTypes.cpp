/*
 * Helpers the data-access classes share: naming field types, raising database errors, splitting
 * name lists and comparing variant values. Both public comparisons end in CompareScalars, which
 * sorts each value into a coarse kind, returns an ordering and reports separately whether the two
 * could be compared at all. Equality needs a zero result and that report, while ordering uses the
 * sign alone. Equality also walks one-dimensional arrays itself, calling itself for each pair of
 * elements.
 */
#include "DBTypes.h"

#include <cmath>

#include "CodePage.h"
#include "SysUtils.h"

std::string FieldTypeName(TFieldType Type)
{
    static const char* const Names[] = {
        "Unknown",  "String",    "Smallint",   "Integer",  "Word",      "Boolean",    "Float",
        "Currency", "BCD",       "Date",       "Time",     "DateTime",  "Bytes",      "VarBytes",
        "AutoInc",  "Blob",      "Memo",       "Graphic",  "FmtMemo",   "ParadoxOle", "DBaseOle",
        "TypedBinary", "Cursor", "FixedChar",  "WideString", "Largeint", "ADT",       "Array",
        "Reference", "DataSet",  "OraBlob",    "OraClob",  "Variant",   "Interface",  "IDispatch",
        "Guid",     "TimeStamp", "FMTBcd"};
    // The enumerator is the index, so the table must keep the order of TFieldType: ftInteger is 3
    // and picks "Integer". A negative number turns into a huge index and gives "Unknown" as well.
    const auto index = static_cast<size_t>(Type);
    return index < std::size(Names) ? Names[index] : "Unknown";
}

void DatabaseError(const std::string& Message, const TComponent* Component)
{
    if (Component && !Component->Name().empty()) throw EDatabaseError(Component->Name() + ": " + Message);
    throw EDatabaseError(Message);
}

void DatabaseErrorFmt(const std::string& Message, std::initializer_list<TFormatArg> Args,
                      const TComponent* Component)
{
    DatabaseError(Format(Message, Args), Component);
}

std::vector<std::string> SplitFieldNames(const std::string& Names)
{
    std::vector<std::string> result;
    size_t start = 0;
    // After a trailing ";" start equals the size, which substr still accepts; the empty rest is
    // then dropped. "ID; Name;;" gives "ID" and "Name".
    while (start <= Names.size()) {
        const size_t end = Names.find(';', start);
        const std::string name = Trim(Names.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!name.empty()) result.push_back(name);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

namespace {

enum class TValueKind { Empty, Null, Integer, Currency, Float, Text, Array, Other };

TValueKind KindOf(const Variant& V)
{
    // Arrays are tested first because the mask below strips the array flag and would leave just
    // the element type.
    if (V.IsArray()) return TValueKind::Array;
    switch (V.Type() & varTypeMask) {
    case varEmpty: return TValueKind::Empty;
    case varNull: return TValueKind::Null;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64: case varUInt64: case varBoolean:
        return TValueKind::Integer;
    case varCurrency: return TValueKind::Currency;
    case varSingle: case varDouble: case varDate: return TValueKind::Float;
    case varString: case varOleStr: return TValueKind::Text;
    default: return TValueKind::Other;
    }
}

bool IsNumber(TValueKind Kind)
{
    return Kind == TValueKind::Integer || Kind == TValueKind::Currency || Kind == TValueKind::Float;
}

template <class T>
int Sign(T A, T B)
{
    return A < B ? -1 : (B < A ? 1 : 0);
}

int CompareNumbers(const Variant& A, TValueKind KA, const Variant& B, TValueKind KB)
{
    if (KA == TValueKind::Integer && KB == TValueKind::Integer) {
        // An unsigned 64-bit value may lie above the Int64 range, so such a pair is compared as
        // floating point.
        if ((A.Type() & varTypeMask) == varUInt64 || (B.Type() & varTypeMask) == varUInt64)
            return Sign(static_cast<long double>(A.AsDouble()), static_cast<long double>(B.AsDouble()));
        return Sign(A.AsInt64(), B.AsInt64());
    }
    // With no float involved, at least one side is Currency here, and comparing as Currency keeps
    // its decimals exact. A float on either side moves both to double.
    if (KA != TValueKind::Float && KB != TValueKind::Float) return Sign(A.AsCurrency(), B.AsCurrency());
    return Sign(A.AsDouble(), B.AsDouble());
}

int CompareTexts(const Variant& A, const Variant& B, bool CaseInsensitive)
{
    const std::string a = A.AsString(), b = B.AsString();
    const int result = CaseInsensitive ? AnsiCompareText(a, b) : AnsiCompareStr(a, b);
    return Sign(result, 0);
}

// A text read as a number of the other value's kind; false when it is none.
bool TextAsNumber(const Variant& Text, Variant& Number)
{
    double value = 0;
    if (!TryStrToFloat(Trim(Text.AsString()), value)) return false;
    // The result is a double whatever the other value is, so the callers pass TValueKind::Float
    // with it.
    Number = value;
    return true;
}

int CompareScalars(const Variant& A, const Variant& B, bool CaseInsensitive, bool& Comparable)
{
    Comparable = true;
    const TValueKind ka = KindOf(A), kb = KindOf(B);
    // Empty ranks 0, null 1 and everything else 2. Two nulls therefore give 0, and a null against
    // a number gives -1, without reading a value.
    const auto rank = [](TValueKind k) { return k == TValueKind::Empty ? 0 : (k == TValueKind::Null ? 1 : 2); };
    if (rank(ka) < 2 || rank(kb) < 2) return Sign(rank(ka), rank(kb));
    if (IsNumber(ka) && IsNumber(kb)) return CompareNumbers(A, ka, B, kb);
    if (ka == TValueKind::Text && kb == TValueKind::Text) return CompareTexts(A, B, CaseInsensitive);
    Variant number;
    if (ka == TValueKind::Text && IsNumber(kb)) {
        if (TextAsNumber(A, number)) return CompareNumbers(number, TValueKind::Float, B, kb);
        // Text that is no number sorts after numbers from either side: 1 here, -1 in the mirrored
        // branch below. The order stays consistent when the arguments are swapped.
        Comparable = false;
        return 1;
    }
    if (IsNumber(ka) && kb == TValueKind::Text) {
        if (TextAsNumber(B, number)) return CompareNumbers(A, ka, number, TValueKind::Float);
        Comparable = false;
        return -1;
    }
    // Remaining pairs are ordered by their kind alone. Two values of kind Other give 0, and
    // Comparable is what keeps DBVarEquals from calling them equal.
    Comparable = false;
    return Sign(static_cast<int>(ka), static_cast<int>(kb));
}

}  // namespace

bool DBVarEquals(const Variant& A, const Variant& B, bool CaseInsensitive)
{
    if (A.IsArray() || B.IsArray()) {
        if (!A.IsArray() || !B.IsArray() || VarArrayDimCount(A) != 1 || VarArrayDimCount(B) != 1) return false;
        const int32_t low = VarArrayLowBound(A, 1), high = VarArrayHighBound(A, 1);
        if (high - low != VarArrayHighBound(B, 1) - VarArrayLowBound(B, 1)) return false;
        // Bounds may differ as long as the lengths agree: with A at 0..2 and B at 1..3 the shift
        // is 1, so A[0] meets B[1].
        const int32_t shift = VarArrayLowBound(B, 1) - low;
        for (int32_t i = low; i <= high; ++i)
            if (!DBVarEquals(VarArrayGet(A, {i}), VarArrayGet(B, {i + shift}), CaseInsensitive)) return false;
        return true;
    }
    bool comparable = true;
    const int result = CompareScalars(A, B, CaseInsensitive, comparable);
    return comparable && result == 0;
}

int DBVarCompare(const Variant& A, const Variant& B, bool CaseInsensitive)
{
    bool comparable = true;
    return CompareScalars(A, B, CaseInsensitive, comparable);
}

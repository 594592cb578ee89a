#include "DBParsers.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "CodePage.h"
#include "DataSet.h"
#include "Fields.h"
#include "StdFuncs.h"
#include "StrUtil.h"

namespace {

constexpr const char* IncorrectFilter = "Incorrectly formed filter expression";
constexpr const char* ExpressionExpected = "Expression expected but %s found";
constexpr const char* CantParseFilter = "Can't parse Filter for: \r\n";
// Deeper than any buffer the parser makes; stops a damaged buffer whose references loop.
constexpr int MaxEvaluationDepth = 1000;

[[noreturn]] void IncorrectlyFormed()
{
    DatabaseError(IncorrectFilter);
}

TFieldMap MakeFilterFieldMap()
{
    TFieldMap map{};
    for (int type = ftUnknown; type <= ftFMTBcd; ++type) map[type] = static_cast<TFieldType>(type);
    map[ftCurrency] = ftFloat;
    map[ftAutoInc] = ftInteger;
    map[ftFixedChar] = ftString;
    map[ftWideString] = ftString;
    for (int type = ftBlob; type <= ftTypedBinary; ++type) map[type] = ftBlob;
    map[ftCursor] = ftUnknown;
    for (int type = ftReference; type <= ftIDispatch; ++type) map[type] = ftUnknown;
    map[ftTimeStamp] = ftUnknown;
    map[ftFMTBcd] = ftUnknown;
    return map;
}

bool IsBlank(const Variant& V)
{
    return V.IsNull() || V.IsEmpty();
}

// A value taken as a condition: null and empty are false.
bool AsCondition(const Variant& V)
{
    return !IsBlank(V) && V.AsBoolean();
}

bool IsIntegral(const Variant& V)
{
    return VarTypeIsInteger(V.Type()) || V.Type() == varBoolean;
}

bool IsBinaryFloat(const Variant& V)
{
    return V.Type() == varSingle || V.Type() == varDouble;
}

Variant Arithmetic(uint32_t Op, const Variant& A, const Variant& B)
{
    if (IsBlank(A) || IsBlank(B)) return Null();
    if (Op == coADD && VarIsStr(A) && VarIsStr(B)) return Variant(A.AsString() + B.AsString());
    if (Op == coMOD || Op == coREM) {
        const int64_t divisor = B.AsInt64();
        if (divisor == 0) throw EZeroDivide("Division by zero");
        const int64_t dividend = A.AsInt64();
        return Variant(divisor == -1 ? int64_t{0} : dividend % divisor);
    }
    if (Op == coDIV) {
        const double divisor = B.AsDouble();
        if (divisor == 0) throw EZeroDivide("Floating point division by zero");
        return Variant(A.AsDouble() / divisor);
    }
    const bool dated = A.Type() == varDate || B.Type() == varDate;
    if (IsIntegral(A) && IsIntegral(B)) {
        const int64_t a = A.AsInt64(), b = B.AsInt64();
        int64_t result = 0;
        const bool overflow = Op == coADD   ? __builtin_add_overflow(a, b, &result)
                              : Op == coSUB ? __builtin_sub_overflow(a, b, &result)
                                            : __builtin_mul_overflow(a, b, &result);
        if (!overflow) return Variant(result);
    } else if (!dated && (A.Type() == varCurrency || B.Type() == varCurrency) && !IsBinaryFloat(A) && !IsBinaryFloat(B)) {
        const Currency a = A.AsCurrency(), b = B.AsCurrency();
        return Variant(Op == coADD ? a + b : Op == coSUB ? a - b : a * b);
    }
    const double a = A.AsDouble(), b = B.AsDouble();
    const double result = Op == coADD ? a + b : Op == coSUB ? a - b : a * b;
    // A date moved by a number of days stays a date; the distance of two dates is a number.
    if (dated && !(Op == coSUB && A.Type() == varDate && B.Type() == varDate) && Op != coMUL)
        return Variant::FromDate(result);
    return Variant(result);
}

Variant Negated(const Variant& V)
{
    if (IsBlank(V)) return Null();
    if (IsIntegral(V) && V.AsInt64() != INT64_MIN) return Variant(-V.AsInt64());
    if (V.Type() == varCurrency) return Variant(-V.AsCurrency());
    if (V.Type() == varDate) return Variant::FromDate(-V.AsDouble());
    return Variant(-V.AsDouble());
}

// A relation of the platform's value ordering; a null side makes the relation unknown (null).
Variant Relation(uint32_t Op, const Variant& A, const Variant& B)
{
    if (IsBlank(A) || IsBlank(B)) return Null();
    if (Op == coEQ) return Variant(DBVarEquals(A, B));
    if (Op == coNE) return Variant(!DBVarEquals(A, B));
    const int order = DBVarCompare(A, B);
    switch (Op) {
    case coGT: return Variant(order > 0);
    case coLT: return Variant(order < 0);
    case coGE: return Variant(order >= 0);
    default: return Variant(order <= 0);
    }
}

// The entries of an array Variant up to its first empty one.
std::vector<Variant> ArrayEntries(const Variant& Array)
{
    std::vector<Variant> entries;
    if (VarArrayDimCount(Array) != 1) return entries;
    for (int32_t i = VarArrayLowBound(Array, 1); i <= VarArrayHighBound(Array, 1); ++i) {
        Variant entry = VarArrayGet(Array, {i});
        if (entry.IsEmpty()) break;
        entries.push_back(std::move(entry));
    }
    return entries;
}

Variant SubStringOf(const std::vector<Variant>& Arguments)
{
    if (Arguments.size() < 2) DatabaseErrorFmt(ExpressionExpected, {std::string("SUBSTRING")});
    if (IsBlank(Arguments[0])) return Null();
    const std::string text = Arguments[0].AsString();
    const TVarType second = Arguments[1].Type() & varTypeMask;
    if (second == varSmallint || second == varInteger || second == varSingle || second == varDouble ||
        VarTypeIsInteger(second)) {
        const int start = Arguments[1].AsInteger();
        const int count = Arguments.size() > 2 ? Arguments[2].AsInteger() : static_cast<int>(text.size());
        return Variant(SubString(text, start, count));
    }
    const std::string bounds = Arguments[1].AsString();
    const size_t comma = bounds.find(',');
    if (comma == std::string::npos) DatabaseErrorFmt(ExpressionExpected, {bounds});
    const int start = StrToInt(Trim(bounds.substr(0, comma)));
    const int count = StrToInt(Trim(bounds.substr(comma + 1, 1000)));
    return Variant(SubString(text, start, count));
}

}  // namespace

const TFieldMap& FilterFieldMap()
{
    static const TFieldMap map = MakeFilterFieldMap();
    return map;
}

TDateTime FilterStrToDate(const std::string& Format, const std::string& Text)
{
    TFormatSettings settings = FormatSettings();
    settings.ShortDateFormat = Format;
    return StrToDate(Text, settings);
}

TExpressionParser::TExpressionParser(TDataSet* DataSet, const std::string& Text, TFilterOptions Options,
                                     TStrToDateFmtFunc StrToDateFmt, TSQLLikeFunc SQLLike)
try : TExprParser(DataSet, Trim(Text), Options, TParserOptions{poExtSyntax}, FilterFieldMap()),
      FText(Trim(Text)),
      FDataSet(DataSet),
      FStrToDateFmt(std::move(StrToDateFmt)),
      FSQLLike(std::move(SQLLike))
{
    FNodeStart = Read16(6);
    FLiteralStart = Read16(8);
} catch (Exception& E) {
    E.SetMessage(CantParseFilter + E.Message());
    throw;
}

TExpressionParser::~TExpressionParser() = default;

uint16_t TExpressionParser::Read16(int Offset) const
{
    const std::vector<uint8_t>& data = FilterData();
    if (Offset < 0 || static_cast<size_t>(Offset) + 2 > data.size()) IncorrectlyFormed();
    return static_cast<uint16_t>(data[Offset] | (data[Offset + 1] << 8));
}

uint32_t TExpressionParser::Read32(int Offset) const
{
    return Read16(Offset) | (static_cast<uint32_t>(Read16(Offset + 2)) << 16);
}

uint16_t TExpressionParser::NodeWord(int Node, int Index) const
{
    const int at = FNodeStart + Node + CanNodeHeaderSize + 2 * Index;
    if (at + 2 > FLiteralStart) IncorrectlyFormed();
    return Read16(at);
}

std::string TExpressionParser::LiteralText(int Offset) const
{
    const std::vector<uint8_t>& data = FilterData();
    const size_t start = static_cast<size_t>(FLiteralStart) + static_cast<size_t>(Offset);
    if (start >= data.size()) IncorrectlyFormed();
    const auto* first = reinterpret_cast<const char*>(data.data() + start);
    const size_t length = strnlen(first, data.size() - start);
    if (start + length >= data.size()) IncorrectlyFormed();  // no terminating zero
    return std::string(first, length);
}

bool TExpressionParser::IsTrue()
{
    return EvaluateRoot();
}

bool TExpressionParser::EvaluateRoot()
{
    return AsCondition(Evaluate(0));
}

TField* TExpressionParser::FieldByNameCached(const std::string& Name)
{
    const std::string key = AnsiUpperCase(Name);
    const auto found = FFieldCache.find(key);
    if (found != FFieldCache.end()) return found->second;
    TField* field = FDataSet->FieldByName(Name);
    FFieldCache.emplace(key, field);
    return field;
}

void TExpressionParser::ClearFieldCache()
{
    FFieldCache.clear();
}

Variant TExpressionParser::Evaluate(int Node)
{
    struct TDepth {
        explicit TDepth(int& Depth) : FDepth(Depth)
        {
            if (++FDepth > MaxEvaluationDepth) IncorrectlyFormed();
        }
        ~TDepth() { --FDepth; }
        int& FDepth;
    };
    static thread_local int depth = 0;
    TDepth guard(depth);
    if (Node < 0 || FNodeStart + Node + CanNodeHeaderSize > FLiteralStart) IncorrectlyFormed();
    const uint32_t nodeClass = Read32(FNodeStart + Node);
    const uint32_t op = Read32(FNodeStart + Node + 4);
    switch (nodeClass) {
    case enField:
        if (op != coFIELD) IncorrectlyFormed();
        return FieldByNameCached(LiteralText(NodeWord(Node, 1)))->Value();
    case enConst: return EvaluateConstant(Node, op);
    case enUnary: return EvaluateUnary(Node, op);
    case enBinary: return EvaluateBinary(Node, op);
    case enCompare: return EvaluateCompare(Node, op);
    case enFunc: return EvaluateFunction(Node, op);
    case enListElem: return EvaluateList(Node, op);
    case enNull:
    case 6:
    case 7:
    case 8:
    case 9: return Variant();
    default: IncorrectlyFormed();
    }
}

Variant TExpressionParser::EvaluateConstant(int Node, uint32_t Op)
{
    if (Op != coCONST) return Variant();
    const uint16_t type = NodeWord(Node, 0);
    const uint16_t size = NodeWord(Node, 1);
    const int offset = NodeWord(Node, 2);
    const std::vector<uint8_t>& data = FilterData();
    const size_t start = static_cast<size_t>(FLiteralStart) + static_cast<size_t>(offset);
    const auto read = [&](auto Value) {
        if (size < sizeof Value || start + sizeof Value > data.size()) IncorrectlyFormed();
        std::memcpy(&Value, data.data() + start, sizeof Value);
        return Value;
    };
    switch (type) {
    case ftString:
    case ftFixedChar: return Variant(LiteralText(offset));
    case ftSmallint: return Variant(read(int16_t{}));
    case ftWord: return Variant(read(uint16_t{}));
    case ftInteger:
    case ftAutoInc: return Variant(read(int32_t{}));
    case ftFloat:
    case ftCurrency: return Variant(read(double{}));
    case ftBCD: return Variant(Currency::FromScaled(read(int64_t{})));
    case ftDate: return Variant::FromDate(TimeStampToDateTimeEx(MakeTimeStamp(read(int32_t{}), 0)));
    case ftTime: return Variant::FromDate(TimeStampToDateTimeEx(MakeTimeStamp(DateDelta, read(int32_t{}))));
    case ftDateTime: {
        const double msecs = read(double{});
        if (!std::isfinite(msecs)) IncorrectlyFormed();
        return Variant::FromDate(TimeStampToDateTimeEx(MSecsToTimeStamp(std::llround(msecs))));
    }
    case ftBoolean: return Variant(read(uint16_t{}) != 0);
    case ftLargeint: return Variant(read(int64_t{}));
    default: IncorrectlyFormed();
    }
}

Variant TExpressionParser::EvaluateUnary(int Node, uint32_t Op)
{
    const Variant operand = Evaluate(NodeWord(Node, 0));
    switch (Op) {
    case coISBLANK: return Variant(IsBlank(operand));
    case coNOTBLANK: return Variant(!IsBlank(operand));
    case coNOT: return IsBlank(operand) ? Null() : Variant(!operand.AsBoolean());
    case coMINUS: return Negated(operand);
    case coUPPER: return IsBlank(operand) ? Null() : Variant(AnsiUpperCase(operand.AsString()));
    case coLOWER: return IsBlank(operand) ? Null() : Variant(AnsiLowerCase(operand.AsString()));
    default: return Variant();
    }
}

bool TExpressionParser::Like(const Variant& S, const Variant& Pattern) const
{
    if (!FSQLLike) IncorrectlyFormed();
    return FSQLLike(VarToStr(S), VarToStr(Pattern));
}

Variant TExpressionParser::EvaluateBinary(int Node, uint32_t Op)
{
    const int first = NodeWord(Node, 0), second = NodeWord(Node, 1);
    switch (Op) {
    case coAND: return Variant(AsCondition(Evaluate(first)) && AsCondition(Evaluate(second)));
    case coOR: return Variant(AsCondition(Evaluate(first)) || AsCondition(Evaluate(second)));
    case coASSIGN: return Evaluate(first);
    default: break;
    }
    const Variant a = Evaluate(first);
    const Variant b = Evaluate(second);
    switch (Op) {
    case coEQ:
    case coNE:
    case coGT:
    case coLT:
    case coGE:
    case coLE: return Relation(Op, a, b);
    case coADD:
    case coSUB:
    case coMUL:
    case coDIV:
    case coMOD:
    case coREM: return Arithmetic(Op, a, b);
    case coLIKE: return IsBlank(a) || IsBlank(b) ? Null() : Variant(Like(a, b));
    case coIN: {
        if (IsBlank(a)) return Null();
        if (!b.IsArray()) return Variant(!IsBlank(b) && DBVarEquals(a, b));
        for (const Variant& entry : ArrayEntries(b))
            if (!entry.IsNull() && DBVarEquals(a, entry)) return Variant(true);
        return Variant(false);
    }
    default: IncorrectlyFormed();
    }
}

Variant TExpressionParser::EvaluateCompare(int Node, uint32_t Op)
{
    const bool caseInsensitive = NodeWord(Node, 0) != 0;
    const int partial = NodeWord(Node, 1);
    Variant a = Evaluate(NodeWord(Node, 2));
    Variant b = Evaluate(NodeWord(Node, 3));
    const bool aNull = IsBlank(a), bNull = IsBlank(b);
    if (aNull != bNull) return Variant(Op == coNE);
    if (aNull) return Variant(Op != coNE);
    if (caseInsensitive) {
        a = Variant(AnsiUpperCase(a.AsString()));
        b = Variant(AnsiUpperCase(b.AsString()));
    }
    if (partial > 0 && Op != coLIKE) {
        a = Variant(a.AsString().substr(0, static_cast<size_t>(partial)));
        b = Variant(b.AsString().substr(0, static_cast<size_t>(partial)));
    }
    switch (Op) {
    case coEQ: return Variant(DBVarEquals(a, b));
    case coNE: return Variant(!DBVarEquals(a, b));
    case coLIKE: return Variant(Like(a, b));
    default: IncorrectlyFormed();
    }
}

Variant TExpressionParser::EvaluateList(int Node, uint32_t Op)
{
    std::vector<Variant> values;
    for (int element = Node;;) {
        if (Read32(FNodeStart + element) != enListElem) IncorrectlyFormed();
        if (Op != coLISTELEM || Read32(FNodeStart + element + 4) != coLISTELEM) IncorrectlyFormed();
        const Variant value = Evaluate(NodeWord(element, 0));
        if (value.IsArray()) {
            for (Variant& entry : ArrayEntries(value)) values.push_back(std::move(entry));
        } else {
            values.push_back(value);
        }
        element = NodeWord(element, 1);
        if (element == 0) break;
        if (values.size() > 0xFFFF) IncorrectlyFormed();  // a damaged chain that loops
    }
    if (values.size() < 2) return Variant(values.empty() ? std::string() : VarToStr(values.front()));
    return VarArrayOf(values);
}

Variant TExpressionParser::EvaluateFunction(int Node, uint32_t Op)
{
    if (Op != coFUNC) IncorrectlyFormed();
    const std::string name = AnsiUpperCase(LiteralText(NodeWord(Node, 0)));
    const int argumentNode = NodeWord(Node, 1);
    const Variant argument = argumentNode == 0 ? Variant() : Evaluate(argumentNode);
    if (name == "GETDATE") return Variant::FromDate(Now());
    const bool known = name == "DAY" || name == "MONTH" || name == "YEAR" || name == "HOUR" || name == "MINUTE" ||
                       name == "SECOND" || name == "DATE" || name == "UPPER" || name == "LOWER" ||
                       name == "SUBSTRING" || name == "TRIM" || name == "TRIMLEFT" || name == "TRIMRIGHT";
    if (!known) DatabaseErrorFmt(ExpressionExpected, {name});
    if (IsBlank(argument)) return Null();
    if (name == "DAY" || name == "MONTH" || name == "YEAR") {
        int year = 0, month = 0, day = 0;
        DecodeDate(argument.AsDateTime(), year, month, day);
        return Variant(static_cast<uint16_t>(name == "DAY" ? day : name == "MONTH" ? month : year));
    }
    if (name == "HOUR" || name == "MINUTE" || name == "SECOND") {
        int hour = 0, minute = 0, second = 0, msec = 0;
        DecodeTime(argument.AsDateTime(), hour, minute, second, msec);
        return Variant(static_cast<uint16_t>(name == "HOUR" ? hour : name == "MINUTE" ? minute : second));
    }
    if (name == "DATE") {
        if (!argument.IsArray()) return Variant(static_cast<int32_t>(std::trunc(argument.AsDateTime())));
        const std::vector<Variant> parts = ArrayEntries(argument);
        if (!FStrToDateFmt || parts.size() < 2) IncorrectlyFormed();
        return Variant::FromDate(FStrToDateFmt(parts[0].AsString(), parts[1].AsString()));
    }
    if (name == "UPPER") return Variant(AnsiUpperCase(argument.AsString()));
    if (name == "LOWER") return Variant(AnsiLowerCase(argument.AsString()));
    if (name == "SUBSTRING") return SubStringOf(argument.IsArray() ? ArrayEntries(argument) : std::vector<Variant>{argument});
    const std::string text = argument.AsString();
    if (name == "TRIM") return Variant(Trim(text));
    if (name == "TRIMLEFT") return Variant(TrimLeft(text));
    return Variant(TrimRight(text));
}

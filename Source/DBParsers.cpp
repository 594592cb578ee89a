/*
 * Parses a filter text through the base parser into a byte buffer of nodes and literals, then
 * tests records by walking that buffer as a tree. Truth answers conditions in three values from
 * plain scalars; what it cannot settle goes to Evaluate, which computes the same node with
 * Variants, so a rule changed in one belongs in the other too. NodeAt decodes a node on first use
 * and keeps it in FNodes, which lets operand pointers live on between records. Fields are bound
 * per field generation and record columns per run, so ClearFieldCache has to follow a change of
 * the dataset's fields.
 */
#include "DBParsers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "CodePage.h"
#include "DataSet.h"
#include "Fields.h"
#include "QORDataSet.h"
#include "QORFields.h"
#include "StdFuncs.h"
#include "StrUtil.h"

namespace {

constexpr const char* IncorrectFilter = "Incorrectly formed filter expression";
constexpr const char* ExpressionExpected = "Expression expected but %s found";
constexpr const char* CantParseFilter = "Can't parse Filter for: \r\n";
// Deeper than any buffer the parser makes; stops a damaged buffer whose references loop.
constexpr int MaxEvaluationDepth = 1000;

// Marked noreturn so that functions with a result may end in it without a return statement. This
// relies on DatabaseError throwing; coming back from it would be undefined behaviour.
[[noreturn]] void IncorrectlyFormed()
{
    DatabaseError(IncorrectFilter);
}

// Starts with each type mapped to itself and then overwrites the exceptions, so the identity loop
// has to stay first. An ftAutoInc field, for example, is parsed as ftInteger, and the types from
// ftBlob to ftTypedBinary all become ftBlob.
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

// The order of the cases decides the result type: null first, then text joining, remainder,
// division, integers, currency, and double for what is left. Two texts are joined by coADD, so "1"
// and "2" give "12", while a text and a number are added as doubles.
Variant Arithmetic(uint32_t Op, const Variant& A, const Variant& B)
{
    if (IsBlank(A) || IsBlank(B)) return Null();
    if (Op == coADD && VarIsStr(A) && VarIsStr(B)) return Variant(A.AsString() + B.AsString());
    if (Op == coMOD || Op == coREM) {
        const int64_t divisor = B.AsInt64();
        // Tested here because an integer remainder by zero is undefined in C++ and would usually
        // end the process instead of raising an error.
        if (divisor == 0) throw EZeroDivide("Division by zero");
        const int64_t dividend = A.AsInt64();
        // INT64_MIN % -1 overflows, so a divisor of -1 gets its mathematical answer, 0, without
        // the operation. Otherwise the sign follows the dividend: -7 and 3 give -1.
        return Variant(divisor == -1 ? int64_t{0} : dividend % divisor);
    }
    // Division is done in double even for two integers: 7 and 2 give 3.5, not 3.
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
        // A result that does not fit 64 bits drops through to the double arithmetic below:
        // INT64_MAX plus 1 becomes about 9.22E18 instead of wrapping round.
        if (!overflow) return Variant(result);
    } else if (!dated && (A.Type() == varCurrency || B.Type() == varCurrency) && !IsBinaryFloat(A) && !IsBinaryFloat(B)) {
        // Currency with an integer stays currency here. With a binary float or a date on either
        // side the operation is done in double below.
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

// Keeps the kind of the operand where it can. INT64_MIN has no positive counterpart in 64 bits, so
// it is left to the double at the end.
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
    // Anything but a one-dimensional array yields no entries. Callers then see an empty list: coIN
    // finds no match and DATE reports a badly formed filter.
    if (VarArrayDimCount(Array) != 1) return entries;
    for (int32_t i = VarArrayLowBound(Array, 1); i <= VarArrayHighBound(Array, 1); ++i) {
        Variant entry = VarArrayGet(Array, {i});
        if (entry.IsEmpty()) break;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Takes the arguments in two forms: text, start and an optional count as numbers, or text and one
// string holding "start,count". Without a count the length of the whole text is passed, which is
// enough to reach its end from a start within it.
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
    // The string form needs its comma. "2, 3" is split there and trimmed into start 2 and count 3;
    // a string without a comma is reported with its own text in the message.
    if (comma == std::string::npos) DatabaseErrorFmt(ExpressionExpected, {bounds});
    const int start = StrToInt(Trim(bounds.substr(0, comma)));
    const int count = StrToInt(Trim(bounds.substr(comma + 1, 1000)));
    return Variant(SubString(text, start, count));
}


// How a field's value is read without its Variant: by the field's own class only (a class derived
// from one of these may give its Value otherwise).
enum class TFieldReader {
    General,   // Value()
    Int16,     // native 16-bit, 32-bit, 64-bit integers
    Word,
    Int32,
    Int64,
    Double,    // native double
    Scaled,    // the library's NUMERIC: a 64-bit integer with Size places
    Text,      // the platform's string field: its characters up to Size
    QORText,   // the library's string field (no DB_KEY, no UTF-8 conversion)
};

// Compares exact classes with typeid, not dynamic_cast, so a class derived from a listed one gets
// General and is read through its own Value. A class added here must give the same result by its
// native read as by Value, since both paths serve the same filter.
TFieldReader ReaderFor(TField* Field)
{
    const std::type_info& type = typeid(*Field);
    if (type == typeid(TIntegerField) || type == typeid(TQORIntegerField) || type == typeid(TAutoIncField))
        return TFieldReader::Int32;
    if (type == typeid(TSmallintField) || type == typeid(TQORSmallIntField))
        return TFieldReader::Int16;
    if (type == typeid(TWordField))
        return TFieldReader::Word;
    if (type == typeid(TLargeintField) || type == typeid(TQORLargeIntField))
        return TFieldReader::Int64;
    if (type == typeid(TFloatField) || type == typeid(TCurrencyField) || type == typeid(TQORFloatField))
        return TFieldReader::Double;
    if (type == typeid(TStringField))
        return TFieldReader::Text;
    if (type == typeid(TQORStringField)) {
        const auto* field = static_cast<const TQORStringField*>(Field);
        return field->IsDBKey() || field->TextIsUtf8() ? TFieldReader::General : TFieldReader::QORText;
    }
    if (type == typeid(TQORBCDField)) {
        // The field serves its own column (else its Value is the platform class's).
        const auto* dataSet = dynamic_cast<const TQORCustomDataSet*>(Field->DataSet());
        const bool ownColumn = dataSet && Field->FieldKind() == fkData && Field->FieldNo() >= 1 &&
                               Field->FieldNo() <= dataSet->ColumnCount();
        return ownColumn ? TFieldReader::Scaled : TFieldReader::General;
    }
    return TFieldReader::General;
}

// Sign of A against B (as the platform's value ordering takes it).
template <class T>
int SignOf(T A, T B)
{
    return A < B ? -1 : (B < A ? 1 : 0);
}

// The shapes of LIKE patterns matched without the general matcher (each answers as MatchesSQLLike
// does for it): no wildcard, "text%", "%text", "%text%".
struct TLikePlan {
    enum TShape { General, Exact, Prefix, Suffix, Contains } Shape = General;
    std::string Pattern;  // the pattern as the general matcher takes it
    std::string Part;     // the text between the "%"s

    // Runs of "%" are first collapsed, so "ab%%" is planned as "ab%". Then "ab%" becomes Prefix,
    // "%ab" Suffix, "%ab%" Contains and "ab" Exact, each with Part "ab". A "_", a lone "%" or a
    // "%" inside, as in "a%b", leaves Shape at General, where the uncollapsed Pattern is used.
    explicit TLikePlan(std::string Text) : Pattern(std::move(Text))
    {
        std::string normal;
        for (char c : Pattern)
            if (c != '%' || normal.empty() || normal.back() != '%') normal += c;
        if (normal.find('_') != std::string::npos || normal == "%") return;
        const bool leading = !normal.empty() && normal.front() == '%';
        const bool trailing = normal.size() > 1 && normal.back() == '%';
        Part = normal.substr(leading ? 1 : 0, normal.size() - (leading ? 1 : 0) - (trailing ? 1 : 0));
        if (Part.find('%') != std::string::npos) return;
        Shape = leading ? (trailing ? Contains : Suffix) : (trailing ? Prefix : Exact);
    }

    bool Matches(std::string_view S) const
    {
        switch (Shape) {
        case Exact: return S == Part;
        case Prefix: return S.starts_with(Part);
        case Suffix: return !S.empty() && S.ends_with(Part);
        case Contains: return !S.empty() && S.find(Part) != std::string_view::npos;
        default: return MatchesSQLLike(std::string(S), Pattern);
        }
    }
};

// Works byte for byte, so the result has the length of the source. Into keeps its capacity between
// calls, which spares an allocation per record; Text must not be a view of Into, as the resize
// could move it.
void UpperCaseInto(std::string_view Text, std::string& Into)
{
    Into.resize(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) Into[i] = UpCase1251(Text[i]);
}

}  // namespace

const TFieldMap& FilterFieldMap()
{
    // Built on the first call and shared afterwards; C++ guarantees that the initialisation runs
    // once even when threads meet here.
    static const TFieldMap map = MakeFilterFieldMap();
    return map;
}

TDateTime FilterStrToDate(const std::string& Format, const std::string& Text)
{
    // The format is changed in a local copy, so the settings used by the rest of the program keep
    // their own ShortDateFormat.
    TFormatSettings settings = FormatSettings();
    settings.ShortDateFormat = Format;
    return StrToDate(Text, settings);
}

// A value read for a condition without a Variant. Text views stay valid until the node that made
// them is read again.
struct TExpressionParser::TScalar {
    // Scaled: a double to the platform (Real), made from Number / Unit as the library's NUMERIC
    // field makes it.
    enum TKind { Null, Integer, Currency, Float, Text, Scaled } Kind = Null;
    // An amount of 12.34 from a field with 2 places is Scaled with Number 1234 and Unit 100. As
    // Currency it would have Number 123400, and Unit would play no part.
    int64_t Number = 0;  // Integer; Currency: scaled by 10,000; Scaled
    int64_t Unit = 1;    // Scaled: 10 to the field's places (at most 18)
    double Real = 0;     // Float
    std::string_view Chars;  // Text
};

// A node of the buffer, decoded.
struct TExpressionParser::TNode {
    // Counted in bytes from FNodeStart, as operand references are. Truth hands it to Evaluate when
    // it has to start over with Variants.
    int Offset = 0;
    uint32_t Class = 0;
    uint32_t Op = 0;
    // The node's 16-bit fields that its class uses (operands, flags), and the operand nodes among
    // them once looked up.
    uint16_t Words[4] = {};
    TNode* Operands[4] = {};
    // Field nodes: the name, and the field with its reader while bound in FieldGeneration.
    std::string FieldName;
    TField* Field = nullptr;
    TFieldReader Reader = TFieldReader::General;
    // Scaled fields: the dataset the field served when bound, as the library's dataset.
    const TDataSet* BoundDataSet = nullptr;
    TQORCustomDataSet* OwnDataSet = nullptr;
    int64_t ScaledUnit = 1;  // 10 to the places of a Scaled field (at most 18)
    // Relations of a Scaled field and an integer constant: the constant in the field's units
    // (ConstantUnit, 0 while not worked out), and whether its order against the field's values
    // is the exact one (IntegerInUnits).
    int64_t ConstantUnit = 0;
    int64_t ConstantInUnits = 0;
    bool ConstantFits = false;
    unsigned FieldGeneration = 0;
    // Fields read in place: the column bound for the run's record in RunGeneration (RunBound),
    // and the offset of its null byte in the record.
    unsigned RunGeneration = 0;
    // Means something only while RunBound holds; after a new run begins the pointer may be stale
    // and must not be followed.
    const TInPlaceColumn* RunColumn = nullptr;
    int RunNullByte = 0;
    std::string TextRoom;  // the last text read, and its upper-cased copy
    std::string UpperRoom;
    // Constant nodes: the value, and as a scalar when it is one (Scalar.Kind Null otherwise; a
    // text's Chars view ConstantText once the node has its place in FNodes).
    Variant Constant;
    TScalar Scalar;
    std::string ConstantText;
    std::string ConstantUpper;
    // LIKE compare nodes whose pattern is a text constant: the pattern matched as given, and
    // upper-cased for the case-insensitive flag.
    std::unique_ptr<TLikePlan> LikePlan;
};

TExpressionParser::TExpressionParser(TDataSet* DataSet, const std::string& Text, TFilterOptions Options,
                                     TStrToDateFmtFunc StrToDateFmt, TSQLLikeFunc SQLLike)
try : TExprParser(DataSet, Trim(Text), Options, TParserOptions{poExtSyntax}, FilterFieldMap()),
      FText(Trim(Text)),
      FDataSet(DataSet),
      FStrToDateFmt(std::move(StrToDateFmt)),
      FSQLLike(std::move(SQLLike))
{
    // The buffer's header holds the start of the nodes at byte 6 and of the literals at byte 8.
    // The node area lies between them, and the bounds checks below rest on these two values.
    FNodeStart = Read16(6);
    FLiteralStart = Read16(8);
    // One slot for each byte of the node area, so that a node's offset is its index. 0 stands for
    // a node not decoded yet; the max keeps a reversed pair of offsets from becoming a huge size.
    FNodeSlots.assign(static_cast<size_t>(std::max(FLiteralStart - FNodeStart, 0)), 0);
    using TLikeFunction = bool (*)(const std::string&, const std::string&);
    // target gives a pointer only when the function object holds a plain function of exactly this
    // type. A lambda that wraps MatchesSQLLike is therefore not recognised, and its patterns are
    // matched through FSQLLike without a plan.
    const TLikeFunction* like = FSQLLike.target<TLikeFunction>();
    FLikeIsLibrarys = like && *like == &MatchesSQLLike;
} catch (Exception& E) {
    // The try block covers the base class too, so syntax errors raised while TExprParser reads the
    // text arrive here and get the prefix.
    E.SetMessage(CantParseFilter + E.Message());
    throw;
}

TExpressionParser::~TExpressionParser() = default;

// Puts the value together from two bytes, low byte first, so neither alignment nor the machine's
// byte order matters: 34 12 in hexadecimal gives 1234. An offset outside the buffer raises the
// filter error.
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

// Index counts the 16-bit words after the node's header. The check against FLiteralStart keeps a
// node at the end of its area from taking literal bytes for operands.
uint16_t TExpressionParser::NodeWord(int Node, int Index) const
{
    const int at = FNodeStart + Node + CanNodeHeaderSize + 2 * Index;
    if (at + 2 > FLiteralStart) IncorrectlyFormed();
    return Read16(at);
}

// Offset counts from the start of the literal area. The search for the closing zero is limited to
// the bytes that are left, so a literal without one raises an error instead of reading past the
// buffer.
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

// Tests one record whose bytes the caller already has at hand. Successive calls with the same
// Record pointer form a run: the buffer may hold other data each time, so column positions are
// kept between the calls but values are read anew.
bool TExpressionParser::IsTrueOf(const uint8_t* Record)
{
    if (Record != FLastRunRecord) {
        BeginRun();
        FLastRunRecord = Record;
    }
    // Sets FRunRecord for this evaluation and clears it again even when the evaluation throws. A
    // pointer left behind would let a later IsTrue read its bytes instead of the dataset's current
    // record.
    struct TRunRecord {
        TRunRecord(const uint8_t*& Slot, const uint8_t* Record) : FSlot(Slot) { FSlot = Record; }
        ~TRunRecord() { FSlot = nullptr; }
        const uint8_t*& FSlot;
    } run(FRunRecord, Record);
    return EvaluateRoot();
}

// The root is the node at offset 0. Only True lets a record through: a condition that ends as
// Unknown, such as a relation with a null field, rejects it just as False does.
bool TExpressionParser::EvaluateRoot()
{
    if (!FRoot)
        FRoot = &NodeAt(0);
    return Truth(*FRoot) == TTruth::True;
}

// The key is upper-cased, so spellings that differ in case share one entry. The entry is made
// after FieldByName has returned, so a lookup that throws leaves nothing in the cache.
TField* TExpressionParser::FieldByNameCached(const std::string& Name)
{
    const std::string key = AnsiUpperCase(Name);
    const auto found = FFieldCache.find(key);
    if (found != FFieldCache.end()) return found->second;
    TField* field = FDataSet->FieldByName(Name);
    FFieldCache.emplace(key, field);
    return field;
}

// Emptying the map is not enough, since nodes hold field pointers of their own. The new generation
// makes BoundField look them up again, and the new run puts aside columns bound for the old
// fields.
void TExpressionParser::ClearFieldCache()
{
    FFieldCache.clear();
    ++FFieldGeneration;
    BeginRun();
}

// Returns the decoded node at an offset, decoding it the first time. A slot holds the node's
// position in FNodes plus one. The nodes are allocated singly, so references to them survive the
// growth of FNodes; FRoot and the operand pointers depend on that.
TExpressionParser::TNode& TExpressionParser::NodeAt(int Node)
{
    if (Node < 0 || FNodeStart + Node + CanNodeHeaderSize > FLiteralStart) IncorrectlyFormed();
    int& slot = FNodeSlots[static_cast<size_t>(Node)];
    if (slot == 0) {
        // Decoded first: a node that fails to decode is tried again (and fails again) next time.
        auto decoded = std::make_unique<TNode>(DecodeNode(Node));
        // Set only now, when the node has its final address: a short string keeps its characters
        // inside the object, so a view taken before the move would point into the old one.
        if (decoded->Scalar.Kind == TScalar::Text) decoded->Scalar.Chars = decoded->ConstantText;
        FNodes.push_back(std::move(decoded));
        slot = static_cast<int>(FNodes.size());
    }
    return *FNodes[static_cast<size_t>(slot - 1)];
}

// Reads the node's class and operator and whatever its class needs later, but does not follow
// operands. These are looked up when evaluation reaches them, so a fault in a branch that is not
// visited does not show.
TExpressionParser::TNode TExpressionParser::DecodeNode(int Node)
{
    TNode node;
    node.Offset = Node;
    node.Class = Read32(FNodeStart + Node);
    node.Op = Read32(FNodeStart + Node + 4);
    const auto readWords = [&](int Count) {
        for (int i = 0; i < Count; ++i) node.Words[i] = NodeWord(Node, i);
    };
    switch (node.Class) {
    case enField:
        if (node.Op != coFIELD) IncorrectlyFormed();
        node.FieldName = LiteralText(NodeWord(Node, 1));
        break;
    case enConst:
        node.Constant = EvaluateConstant(Node, node.Op);
        // Prepares the constant as a scalar so that the comparison of a record needs no Variant.
        // Dates become Float, the number of days. Types not listed leave Kind at Null, which sends
        // the comparison to Evaluate.
        switch (node.Constant.Type()) {
        case varSmallint: case varInteger: case varWord: case varInt64: case varBoolean:
            node.Scalar.Kind = TScalar::Integer;
            node.Scalar.Number = node.Constant.AsInt64();
            break;
        case varDouble: case varDate:
            node.Scalar.Kind = TScalar::Float;
            node.Scalar.Real = node.Constant.AsDouble();
            break;
        case varCurrency:
            node.Scalar.Kind = TScalar::Currency;
            node.Scalar.Number = node.Constant.AsCurrency().Scaled;
            break;
        case varString:
            node.ConstantText = node.Constant.AsString();
            node.ConstantUpper = AnsiUpperCase(node.ConstantText);
            node.Scalar.Kind = TScalar::Text;
            break;
        default: break;
        }
        break;
    case enUnary: readWords(1); break;
    case enBinary: readWords(2); break;
    case enCompare: {
        readWords(4);
        if (node.Op != coLIKE || !FLikeIsLibrarys) break;
        // A text constant pattern is known now; the compare node's own pattern operand is its second.
        const int pattern = node.Words[3];
        // The pattern node is only peeked at, so it gets the same bounds check as in NodeAt. A
        // failure here just leaves the node without a plan, and the ordinary path deals with the
        // operand.
        if (pattern <= 0 || FNodeStart + pattern + CanNodeHeaderSize > FLiteralStart) break;
        if (Read32(FNodeStart + pattern) != enConst) break;
        Variant value;
        try {
            value = EvaluateConstant(pattern, Read32(FNodeStart + pattern + 4));
        } catch (const EDatabaseError&) {
            break;  // raised when the pattern is evaluated, in its turn
        }
        if (value.Type() != varString) break;
        // Word 0 is the case-insensitive flag. The pattern is upper-cased once here because
        // CompareTruth hands Matches an already upper-cased text.
        node.LikePlan = std::make_unique<TLikePlan>(node.Words[0] != 0 ? AnsiUpperCase(value.AsString()) : value.AsString());
        break;
    }
    default: break;
    }
    return node;
}

// Looks the field up once per field generation and refreshes what depends on it: the reader, the
// datasets and the unit. ReadScalar and ScaledAgainstConstant test the generation themselves
// before calling, so the three must keep to the same test.
TField* TExpressionParser::BoundField(TNode& Field)
{
    if (Field.FieldGeneration != FFieldGeneration) {
        Field.Field = FieldByNameCached(Field.FieldName);
        Field.Reader = ReaderFor(Field.Field);
        Field.BoundDataSet = Field.Field->DataSet();
        Field.OwnDataSet = dynamic_cast<TQORCustomDataSet*>(Field.Field->DataSet());
        Field.ScaledUnit = 1;
        // A field with 2 places gets the unit 100. The power stops at 18 because 10 to the 19th no
        // longer fits a signed 64-bit integer.
        for (int i = 0; i < std::min(Field.Field->Size(), 18); ++i) Field.ScaledUnit *= 10;
        Field.FieldGeneration = FFieldGeneration;
    }
    return Field.Field;
}

Variant TExpressionParser::FieldValue(TNode& Field)
{
    return BoundField(Field)->Value();
}

// Both parts are needed: without FRunRecord there are no bytes to read, and with an older
// RunGeneration the column belongs to an earlier run.
[[gnu::always_inline]] inline bool TExpressionParser::RunBound(const TNode& Node) const
{
    return FRunRecord && Node.RunGeneration == FRunGeneration;
}

// A null pointer as result means that the node has no scalar form and Evaluate must be asked; a
// null value is a scalar whose Kind is Null. Constants return their own stored scalar, other nodes
// fill Room, so each operand needs a Room of its own.
[[gnu::always_inline]] inline const TExpressionParser::TScalar* TExpressionParser::ScalarOf(TNode& Node, TScalar& Room)
{
    if (Node.Class == enConst) return Node.Op == coCONST && Node.Scalar.Kind != TScalar::Null ? &Node.Scalar : nullptr;
    // A text of the run's record, as the string field reads it in place.
    if (RunBound(Node) && Node.Reader == TFieldReader::QORText) {
        if (FRunRecord[Node.RunNullByte] != 0) {
            Room.Kind = TScalar::Null;
        } else {
            Room.Chars = TextUpToZero(Node.OwnDataSet->InPlaceText(*Node.RunColumn, FRunRecord + Node.RunColumn->Offset));
            Room.Kind = TScalar::Text;
        }
        return &Room;
    }
    return ReadScalar(Node, Room) ? &Room : nullptr;
}

// A null value has no Stored bytes and so does not bind the column; the next record of the run
// tries again. Stored is compared with the address inside FRunRecord, because a match shows that
// the dataset was serving this very buffer.
void TExpressionParser::BindRunColumn(TNode& Node, TField* Field, const TInPlaceColumn* Column, const uint8_t* Stored,
                                      bool Fits)
{
    // Bound only where this read found the run's record as the record being filtered, showing
    // the value at the column's bytes: with nothing run in between, every later read of the run
    // finds the same column of the same buffer, and the record's null byte tells the rest.
    if (!FRunRecord || !Fits || !Stored || Stored != FRunRecord + Column->Offset || !Node.OwnDataSet ||
        Field->DataSet() != Node.BoundDataSet || Node.OwnDataSet->State() != dsFilter)
        return;
    Node.RunColumn = Column;
    Node.RunNullByte = StatusByteOffset + Field->FieldNo();
    Node.RunGeneration = FRunGeneration;
}

void TExpressionParser::BindRunText(TNode& Node, TField* Field)
{
    // The conditions of the string field's read in place (TQORStringField::TextInPlace).
    if (!FRunRecord || !Node.OwnDataSet || Field->DataSet() != Node.BoundDataSet) return;
    const uint8_t* stored = nullptr;
    const TInPlaceColumn* column = Node.OwnDataSet->InPlaceColumnOfForm(Field, ipfText, stored);
    // The field must be at least as wide as its column. With a narrower field its own limit would
    // count too, and the direct read in ScalarOf does not apply one.
    BindRunColumn(Node, Field, column, stored, column && Field->Size() >= column->Descr->Size);
}

// Returns whether a value is present, with the integer in the field's units. Once the column is
// bound, that takes a test of the null byte and one load from the record; until then
// ReadScaledApart does the work and may bind it.
[[gnu::always_inline]] inline bool TExpressionParser::ReadScaled(TNode& Node, TField* Field, int64_t& Scaled)
{
    if (RunBound(Node)) {
        const bool present = FRunRecord[Node.RunNullByte] == 0;
        Scaled = present ? QORRecordBytes::Load<int64_t>(FRunRecord + Node.RunColumn->Offset) : 0;
        return present;
    }
    return ReadScaledApart(Node, Field, Scaled);
}

bool TExpressionParser::ReadScaledApart(TNode& Node, TField* Field, int64_t& Scaled)
{
    // A 64-bit column kept with the field's own places is the scaled integer itself, read
    // straight from the record; any other read goes the field's way.
    if (Field->DataSet() == Node.BoundDataSet && Node.OwnDataSet && Field->FieldKind() == fkData) {
        const uint8_t* stored = nullptr;
        const TInPlaceColumn* column = Node.OwnDataSet->InPlaceColumnOfForm(Field, ipfInt64, stored);
        // The column's Scale is negative where the field's Size is positive: Scale -2 fits Size 2.
        // With unequal places the stored integer would be in other units than ScaledUnit, so the
        // field converts it itself.
        if (column && -column->Scale == Field->Size()) {
            BindRunColumn(Node, Field, column, stored, true);
            Scaled = stored ? QORRecordBytes::Load<int64_t>(stored) : 0;
            return stored != nullptr;
        }
    }
    return static_cast<TQORBCDField*>(Field)->GetInt64Value(Scaled);
}

// Fills Value from a field node in the way its Reader says. False means there is no native
// reading; a null field still returns true, with Kind Null, because that is an answer.
bool TExpressionParser::ReadScalar(TNode& Node, TScalar& Value)
{
    if (Node.Class != enField) return false;
    TField* field = Node.FieldGeneration == FFieldGeneration ? Node.Field : BoundField(Node);
    const auto present = [&](bool Read, TScalar::TKind Kind) {
        Value.Kind = Read ? Kind : TScalar::Null;
        return true;
    };
    // The field's native value of type T.
    const auto native = [&]<class T>(T Data) {
        // GetData reports a null field by returning false; Data then keeps the zero it came in
        // with, and Kind tells the caller not to use it.
        const bool read = field->GetData(&Data);
        if constexpr (std::is_floating_point_v<T>) {
            Value.Real = Data;
            return present(read, TScalar::Float);
        } else {
            Value.Number = Data;
            return present(read, TScalar::Integer);
        }
    };
    switch (Node.Reader) {
    case TFieldReader::Int16: return native(int16_t{});
    case TFieldReader::Word: return native(uint16_t{});
    case TFieldReader::Int32: return native(int32_t{});
    case TFieldReader::Int64: return native(int64_t{});
    case TFieldReader::Double: return native(double{});
    case TFieldReader::Scaled: {
        // As the field's Value: an integer without places, currency with four, a double otherwise.
        int64_t scaled = 0;
        if (!ReadScaled(Node, field, scaled)) return present(false, TScalar::Null);
        const int places = field->Size();
        if (places == 0) {
            // The places decide the kind, so that it matches what Value gives: a stored 1234 is
            // the integer 1234 with 0 places, 0.1234 as Currency with 4, and 12.34 as Scaled with
            // 2.
            Value.Number = scaled;
            return present(true, TScalar::Integer);
        }
        if (places == 4) {
            Value.Number = scaled;
            return present(true, TScalar::Currency);
        }
        Value.Number = scaled;
        Value.Unit = Node.ScaledUnit;
        return present(true, TScalar::Scaled);
    }
    case TFieldReader::Text: {
        // Zero-filled and one byte longer than the field's data, so a text that fills the field
        // still ends. The view is cut at the first zero or at Size, whichever comes first.
        Node.TextRoom.assign(static_cast<size_t>(field->DataSize()) + 1, '\0');
        if (!field->GetData(Node.TextRoom.data())) return present(false, TScalar::Null);
        Value.Chars = std::string_view(Node.TextRoom.data(), strnlen(Node.TextRoom.data(), static_cast<size_t>(field->Size())));
        return present(true, TScalar::Text);
    }
    case TFieldReader::QORText: {
        // The active record's text without a copy where the dataset offers it.
        const auto* stringField = static_cast<const TQORStringField*>(field);
        bool null = false;
        if (stringField->TextInPlace(Value.Chars, null)) {
            BindRunText(Node, field);
            return present(!null, null ? TScalar::Null : TScalar::Text);
        }
        if (!stringField->GetValue(Node.TextRoom)) return present(false, TScalar::Null);
        Value.Chars = Node.TextRoom;
        return present(true, TScalar::Text);
    }
    default: return false;
    }
}

// False means that the two kinds are not ordered here and Evaluate has to do it: text against a
// number, or currency against another kind. Callers deal with Null beforehand, since a Null scalar
// would be taken for a number at the end.
[[gnu::always_inline]] inline bool TExpressionParser::ScalarOrder(const TScalar& A, const TScalar& B, int& Order)
{
    if (A.Kind == TScalar::Text || B.Kind == TScalar::Text) {
        if (A.Kind != B.Kind) return false;
        const int result = A.Chars.compare(B.Chars);
        Order = result < 0 ? -1 : (result > 0 ? 1 : 0);
        return true;
    }
    if (A.Kind == TScalar::Currency || B.Kind == TScalar::Currency) {
        if (A.Kind != B.Kind) return false;
        Order = SignOf(A.Number, B.Number);
        return true;
    }
    if (A.Kind == TScalar::Integer && B.Kind == TScalar::Integer) {
        Order = SignOf(A.Number, B.Number);
        return true;
    }
    if (A.Kind == TScalar::Scaled && B.Kind == TScalar::Integer && ScaledAgainstInteger(A, B.Number, Order))
        return true;
    if (B.Kind == TScalar::Scaled && A.Kind == TScalar::Integer && ScaledAgainstInteger(B, A.Number, Order)) {
        // The helper orders the Scaled side against the integer, while the caller wants A against
        // B; with the integer on the left the sign is turned round.
        Order = -Order;
        return true;
    }
    // Left for Float with a number, two Scaled values, and Scaled with an integer too large for
    // IntegerInUnits. They are compared as doubles, which is how the platform sees these values.
    Order = SignOf(RealOf(A), RealOf(B));
    return true;
}

double TExpressionParser::RealOf(const TScalar& Value)
{
    switch (Value.Kind) {
    case TScalar::Integer: return static_cast<double>(Value.Number);
    case TScalar::Scaled:
        // Divided in long double and rounded to double at the end. By the rule stated at TScalar
        // this has to yield the same double as the library's field, or equal values would stop
        // comparing as equal.
        return static_cast<double>(static_cast<long double>(Value.Number) / static_cast<long double>(Value.Unit));
    default: return Value.Real;
    }
}

bool TExpressionParser::IntegerInUnits(int64_t Integer, int64_t Unit, int64_t& InUnits)
{
    // The double made of Number / Unit orders against the integer as the exact quotient does
    // while the integer's distance to its neighbours in units (1 / Unit) exceeds the double's
    // spacing there, i.e. |Integer| x Unit < 2^52; rounding never crosses an integer it is that far
    // from, and an exact quotient rounds to itself.
    const __int128 inUnits = static_cast<__int128>(Integer) * Unit;
    // With Unit 100 the integer 12 becomes 1200. The largest integer accepted there is
    // 45,035,996,273,704; the next one passes 2^52 and is refused. The product is formed in 128
    // bits, where a 64-bit integer times 10 to the 18th still fits.
    constexpr __int128 Limit = __int128{1} << 52;
    if (inUnits >= Limit || inUnits <= -Limit) return false;
    InUnits = static_cast<int64_t>(inUnits);
    return true;
}

[[gnu::always_inline]] inline bool TExpressionParser::ScaledAgainstInteger(const TScalar& Scaled, int64_t Integer, int& Order)
{
    int64_t inUnits = 0;
    if (!IntegerInUnits(Integer, Scaled.Unit, inUnits)) return false;
    Order = SignOf(Scaled.Number, inUnits);
    return true;
}

// Short cut for a Scaled field against an integer constant. For 12.34 against 12 it compares 1234
// with 1200 and never makes a double. False leaves the pair to ScalarOf and ScalarOrder, and
// Relation keeps the converted constant between records.
[[gnu::always_inline]] inline bool TExpressionParser::ScaledAgainstConstant(TNode& Relation, TNode& Field, TNode& Constant,
                                                                           int& Order, bool& Null)
{
    if (Field.Class != enField || Constant.Class != enConst || Constant.Op != coCONST ||
        Constant.Scalar.Kind != TScalar::Integer)
        return false;
    TField* field = Field.FieldGeneration == FFieldGeneration ? Field.Field : BoundField(Field);
    // Without places the value is an integer, with four a currency: those go the general way.
    if (Field.Reader != TFieldReader::Scaled || field->Size() == 0 || field->Size() == 4) return false;
    // The conversion is done once per unit, and a refusal is remembered as well. Comparing units,
    // not generations, redoes it only when the field comes back with other places.
    if (Relation.ConstantUnit != Field.ScaledUnit) {
        Relation.ConstantInUnits = 0;
        Relation.ConstantFits = IntegerInUnits(Constant.Scalar.Number, Field.ScaledUnit, Relation.ConstantInUnits);
        Relation.ConstantUnit = Field.ScaledUnit;
    }
    if (!Relation.ConstantFits) return false;
    int64_t value = 0;
    // For a null field Order is worked out from 0 and has no meaning, so the caller must look at
    // Null first.
    Null = !ReadScaled(Field, field, value);
    Order = SignOf(value, Relation.ConstantInUnits);
    return true;
}

// Settles a relation from scalars; false tells Truth to go through Evaluate. It must give what
// Relation gives for the same operands: a null on either side makes the answer Unknown, for coNE
// too.
bool TExpressionParser::RelationTruth(TNode& Node, TTruth& Result)
{
    TNode& first = Operand(Node, 0);
    TNode& second = Operand(Node, 1);
    int order = 0;
    bool null = false;
    // Nothing is left to do in this branch, as the call has already set order and null. The next
    // one tries the constant on the left, as in 12 < F, and so turns the order round.
    if (ScaledAgainstConstant(Node, first, second, order, null)) {
    } else if (ScaledAgainstConstant(Node, second, first, order, null)) {
        order = -order;
    } else {
        TScalar roomA, roomB;
        const TScalar* a = ScalarOf(first, roomA);
        if (!a) return false;
        const TScalar* b = ScalarOf(second, roomB);
        if (!b) return false;
        null = a->Kind == TScalar::Null || b->Kind == TScalar::Null;
        if (!null && !ScalarOrder(*a, *b, order)) return false;
    }
    if (null) {
        Result = TTruth::Unknown;
        return true;
    }
    bool holds = false;
    switch (Node.Op) {
    case coEQ: holds = order == 0; break;
    case coNE: holds = order != 0; break;
    case coGT: holds = order > 0; break;
    case coLT: holds = order < 0; break;
    case coGE: holds = order >= 0; break;
    default: holds = order <= 0; break;
    }
    Result = holds ? TTruth::True : TTruth::False;
    return true;
}

// Scalar counterpart of EvaluateCompare. Word 0 of the node is the case-insensitive flag, word 1
// the number of characters to compare, and words 2 and 3 the operands.
bool TExpressionParser::CompareTruth(TNode& Node, TTruth& Result)
{
    if (Node.Op != coEQ && Node.Op != coNE && Node.Op != coLIKE) return false;
    TNode& first = Operand(Node, 2);
    TNode& second = Operand(Node, 3);
    TScalar roomA, roomB;
    const TScalar* a = ScalarOf(first, roomA);
    if (!a) return false;
    // A precompiled pattern is the text constant that is the second operand.
    const TScalar* b = Node.LikePlan ? &second.Scalar : ScalarOf(second, roomB);
    if (!b) return false;
    const bool aNull = a->Kind == TScalar::Null, bNull = b->Kind == TScalar::Null;
    if (aNull || bNull) {
        // Unlike a relation, a compare node treats null as a value. One null side makes coNE true
        // and the rest false; two nulls make coEQ and coLIKE true and coNE false. The result is
        // not Unknown in either case.
        const bool holds = aNull != bNull ? Node.Op == coNE : Node.Op != coNE;
        Result = holds ? TTruth::True : TTruth::False;
        return true;
    }
    const bool caseInsensitive = Node.Words[0] != 0;
    const int partial = Node.Words[1];
    const bool texts = a->Kind == TScalar::Text && b->Kind == TScalar::Text;
    // Upper-casing, partial compares and LIKE take numbers as their texts: left to Evaluate.
    if (!texts && (caseInsensitive || partial > 0 || Node.Op == coLIKE)) return false;
    std::string_view aChars = a->Chars, bChars = b->Chars;
    if (caseInsensitive) {
        const auto upper = [](TNode& Operand, std::string_view Text) -> std::string_view {
            // A constant has its upper-cased copy from decoding. A field's text goes into
            // UpperRoom of its own node, apart from TextRoom, which the source view may point
            // into.
            if (Operand.Class == enConst) return Operand.ConstantUpper;
            UpperCaseInto(Text, Operand.UpperRoom);
            return Operand.UpperRoom;
        };
        aChars = upper(first, aChars);
        bChars = upper(second, bChars);
    }
    bool holds = false;
    if (Node.Op == coLIKE) {
        if (!FSQLLike) IncorrectlyFormed();
        if (Node.LikePlan)
            holds = Node.LikePlan->Matches(aChars);
        else
            holds = FSQLLike(std::string(aChars), std::string(bChars));
    } else if (texts) {
        if (partial > 0) {
            // With partial 3, "abcd" and "abxy" become "abc" and "abx" and differ, while "abcd"
            // and "abcx" are equal. A text shorter than that is compared whole.
            aChars = aChars.substr(0, std::min(aChars.size(), static_cast<size_t>(partial)));
            bChars = bChars.substr(0, std::min(bChars.size(), static_cast<size_t>(partial)));
        }
        // The operator is coEQ or coNE by now, so comparing the two booleans answers both: unequal
        // texts with coNE give false == false, which holds.
        holds = (aChars == bChars) == (Node.Op == coEQ);
    } else {
        int order = 0;
        if (!ScalarOrder(*a, *b, order)) return false;
        holds = (order == 0) == (Node.Op == coEQ);
    }
    Result = holds ? TTruth::True : TTruth::False;
    return true;
}

// Fallback of Truth. Evaluate works out the whole branch below the node again with Variants, so
// operands already read as scalars are read a second time.
TExpressionParser::TTruth TExpressionParser::TruthOfValue(int Node)
{
    const Variant value = Evaluate(Node);
    if (IsBlank(value)) return TTruth::Unknown;
    return value.AsBoolean() ? TTruth::True : TTruth::False;
}

// Looks an operand up by its word index, which is 0 or 1 for unary and binary nodes and 2 or 3 for
// compare nodes, and keeps the pointer for later records.
TExpressionParser::TNode& TExpressionParser::Operand(TNode& Node, int Index)
{
    TNode*& operand = Node.Operands[Index];
    if (!operand) operand = &NodeAt(Node.Words[Index]);
    return *operand;
}

// Evaluates a node as a condition. AND, OR and NOT recurse here, comparisons try their scalar form
// first, and the rest ends in TruthOfValue. Results have to match Evaluate, where a blank value
// stands for Unknown.
TExpressionParser::TTruth TExpressionParser::Truth(TNode& node)
{
    struct TDepth {
        explicit TDepth(int& Depth) : FDepth(Depth)
        {
            if (++FDepth > MaxEvaluationDepth) IncorrectlyFormed();
        }
        ~TDepth() { --FDepth; }
        int& FDepth;
    } guard(FTruthDepth);
    TTruth result = TTruth::Unknown;
    switch (node.Class) {
    case enBinary:
        switch (node.Op) {
        // AND and OR give a Boolean, never null.
        case coAND:
            // The right side is not evaluated once the left one is not True. Since Unknown becomes
            // False here, NOT (F > 5 AND G = 1) with F null is True and the record passes, while
            // NOT (F > 5) alone stays Unknown and rejects it.
            return Truth(Operand(node, 0)) == TTruth::True && Truth(Operand(node, 1)) == TTruth::True ? TTruth::True
                                                                                                     : TTruth::False;
        case coOR:
            return Truth(Operand(node, 0)) == TTruth::True || Truth(Operand(node, 1)) == TTruth::True ? TTruth::True
                                                                                                    : TTruth::False;
        case coEQ: case coNE: case coGT: case coLT: case coGE: case coLE:
            if (RelationTruth(node, result)) return result;
            break;
        default: break;
        }
        break;
    case enCompare:
        if (CompareTruth(node, result)) return result;
        break;
    case enUnary: {
        if (node.Op == coNOT) {
            const TTruth operand = Truth(Operand(node, 0));
            return operand == TTruth::Unknown ? operand : (operand == TTruth::True ? TTruth::False : TTruth::True);
        }
        TScalar room;
        // Asks for a scalar only for the two blank tests; coMINUS, coUPPER and coLOWER need a
        // value and go to Evaluate with a null pointer here.
        const TScalar* value = node.Op == coISBLANK || node.Op == coNOTBLANK ? ScalarOf(Operand(node, 0), room) : nullptr;
        if (value)
            return (value->Kind == TScalar::Null) == (node.Op == coISBLANK) ? TTruth::True : TTruth::False;
        break;
    }
    default: break;
    }
    return TruthOfValue(node.Offset);
}

// Computes a node as a Variant and works for value nodes as well as conditions. Functions, lists
// and arithmetic are computed only on this path.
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
    // Counted per thread and shared by the parsers running on it, apart from FTruthDepth, which
    // counts the recursion of Truth in one parser.
    static thread_local int depth = 0;
    TDepth guard(depth);
    TNode& node = NodeAt(Node);
    const uint32_t op = node.Op;
    switch (node.Class) {
    case enField: return FieldValue(node);
    case enConst: return node.Constant;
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

// Turns a literal into a Variant by the type, size and offset in the node's three words. An
// operator other than coCONST yields an empty Variant, which conditions treat like null.
Variant TExpressionParser::EvaluateConstant(int Node, uint32_t Op)
{
    if (Op != coCONST) return Variant();
    const uint16_t type = NodeWord(Node, 0);
    const uint16_t size = NodeWord(Node, 1);
    const int offset = NodeWord(Node, 2);
    const std::vector<uint8_t>& data = FilterData();
    const size_t start = static_cast<size_t>(FLiteralStart) + static_cast<size_t>(offset);
    // The argument serves only to choose the type to read. Both the declared size and the end of
    // the buffer are checked, and memcpy is used because literals need not be aligned for their
    // type.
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
    // A time alone is kept as milliseconds. DateDelta is given as its day, so the time lands on
    // day zero of the date values and only the fraction remains.
    case ftTime: return Variant::FromDate(TimeStampToDateTimeEx(MakeTimeStamp(DateDelta, read(int32_t{}))));
    case ftDateTime: {
        const double msecs = read(double{});
        // Rounding an infinity or a NaN to an integer has no defined result, so such a literal is
        // refused first.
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
    // NOT of a blank stays null, as Unknown stays Unknown in Truth. Turning it into true would let
    // records with a null field pass.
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

// AND and OR come before the operands are evaluated so that the right side can be skipped. The
// other operators except coASSIGN evaluate both sides, left first, so errors of the left side come
// up first.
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
        // A list of one element arrives as a single value, not as an array, so F IN (5) ends up as
        // a plain equality here.
        if (!b.IsArray()) return Variant(!IsBlank(b) && DBVarEquals(a, b));
        // Null entries are passed over and do not make the result null: a value that matches
        // nothing gives false even when the list contains a null.
        for (const Variant& entry : ArrayEntries(b))
            if (!entry.IsNull() && DBVarEquals(a, entry)) return Variant(true);
        return Variant(false);
    }
    default: IncorrectlyFormed();
    }
}

// Variant form of CompareTruth, used when an operand has no scalar or when a number has to be
// treated as text. Nulls are settled first, before the operands are turned into strings.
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
        // Both sides are compared as texts here, numbers included: with partial 2, 1234 and 1299
        // both become "12" and are equal.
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

// Follows the chain of list elements, where word 0 is the element's value and word 1 the offset of
// the next one. Offset 0 ends the chain; as the root's offset it cannot be a following element.
Variant TExpressionParser::EvaluateList(int Node, uint32_t Op)
{
    std::vector<Variant> values;
    for (int element = Node;;) {
        // Checked at each link because the next offset comes from the buffer and is followed
        // without going through NodeAt.
        if (Read32(FNodeStart + element) != enListElem) IncorrectlyFormed();
        if (Op != coLISTELEM || Read32(FNodeStart + element + 4) != coLISTELEM) IncorrectlyFormed();
        const Variant value = Evaluate(NodeWord(element, 0));
        if (value.IsArray()) {
            // An element that is itself a list is spread out, so the result is one flat list and
            // nesting is lost.
            for (Variant& entry : ArrayEntries(value)) values.push_back(std::move(entry));
        } else {
            values.push_back(value);
        }
        element = NodeWord(element, 1);
        if (element == 0) break;
        if (values.size() > 0xFFFF) IncorrectlyFormed();  // a damaged chain that loops
    }
    // A single element is returned as its text, not as an array of one: (5) gives "5". Functions
    // with one argument and coIN depend on getting a plain value in that case.
    if (values.size() < 2) return Variant(values.empty() ? std::string() : VarToStr(values.front()));
    return VarArrayOf(values);
}

// The argument is evaluated before the name is looked at, so an error inside it comes first. An
// unknown name raises an error even with a null argument, while the known functions other than
// GETDATE return null for one.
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
        // With one argument DATE drops the time and returns the day number as an integer, so 2.75
        // gives 2. With a list, the first part is the format and the second the text, in the order
        // FStrToDateFmt takes them.
        if (!argument.IsArray()) return Variant(static_cast<int32_t>(std::trunc(argument.AsDateTime())));
        const std::vector<Variant> parts = ArrayEntries(argument);
        if (!FStrToDateFmt || parts.size() < 2) IncorrectlyFormed();
        return Variant::FromDate(FStrToDateFmt(parts[0].AsString(), parts[1].AsString()));
    }
    if (name == "UPPER") return Variant(AnsiUpperCase(argument.AsString()));
    if (name == "LOWER") return Variant(AnsiLowerCase(argument.AsString()));
    // A single argument is wrapped in a list of one, so that SubStringOf reports the argument it
    // lacks in its own error.
    if (name == "SUBSTRING") return SubStringOf(argument.IsArray() ? ArrayEntries(argument) : std::vector<Variant>{argument});
    const std::string text = argument.AsString();
    if (name == "TRIM") return Variant(Trim(text));
    if (name == "TRIMLEFT") return Variant(TrimLeft(text));
    return Variant(TrimRight(text));
}

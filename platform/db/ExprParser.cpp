/*
 * Turns filter text into a flat byte buffer in two passes. A lexer hands out one token at a time,
 * and a recursive-descent builder, with a method per precedence level, returns owned tree nodes.
 * The finished tree is then written out as a header, a node area and a literal area. The builder
 * reads its first token on construction; ParseAll must run before Encode, which needs the root it
 * returns. Field numbers, date constants and partial compares are settled while the tree is built,
 * so the writing pass just copies them. Text that cannot be read ends in an EExprParserError from
 * ParseError.
 */
#include "ExprParser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "CodePage.h"
#include "DataSet.h"
#include "Fields.h"

namespace {

// Counts levels, not brackets: Expression, Negation and Factor each take one, so a pair of
// parentheses costs three. 65 nested pairs reach 3 + 65 * 3 = 198 and pass; a 66th reaches 201 and
// is refused.
constexpr int MaxNesting = 200;
// The smallest node takes 8 bytes of the 64 KB a buffer can address.
constexpr int MaxNodes = 0xFFFF / CanNodeHeaderSize;
constexpr const char* EndOfExpression = "end of expression";

enum class TToken { End, Name, Field, String, Number, Symbol };

struct TLexeme {
    TToken Kind = TToken::End;
    std::string Text;  // names as written, strings without quotes, symbols as written
    size_t Position = 0;
};

// Without arguments the message is thrown as it stands and skips Format. Being noreturn, a call
// may end a path that would otherwise owe a return value, as at the bottom of Operand.
[[noreturn]] void ParseError(const std::string& Message, std::initializer_list<TFormatArg> Args = {})
{
    throw EExprParserError(Args.size() ? Format(Message, Args) : Message);
}

// The cast is needed because isalpha is undefined for negative values, which a plain char may
// hold. Bytes from 0x80 up count as letters, so multi-byte characters stay whole inside a name.
bool IsNameStart(char C)
{
    const auto c = static_cast<unsigned char>(C);
    return std::isalpha(c) || C == '_' || C == '$' || c >= 0x80;
}

// Accepts the dot, so "Orders.Total" arrives as one name and not as three tokens.
bool IsNameChar(char C)
{
    return IsNameStart(C) || std::isdigit(static_cast<unsigned char>(C)) || C == '.';
}

// Cuts the text into tokens on demand. It holds a reference to the text, so the string must
// outlive it, and it cannot step back: the caller keeps whatever lookahead it needs.
class TLexer {
public:
    explicit TLexer(const std::string& Text) : FText(Text) {}

    // Skips blanks and control characters, then picks a reader by the first character. At the end
    // of the text it answers an End token, however often it is called. The readers return a
    // reference to the local lexeme, which is copied into the result before the local goes away.
    TLexeme Next()
    {
        while (FPos < FText.size() && static_cast<unsigned char>(FText[FPos]) <= 32) ++FPos;
        TLexeme lexeme;
        lexeme.Position = FPos;
        if (FPos >= FText.size()) return lexeme;
        const char c = FText[FPos];
        if (c == '\'') return ReadString(lexeme);
        if (c == '[') return ReadBracketedName(lexeme);
        // A dot starts a number just when a digit follows: ".5" is a number, while a lone "."
        // falls through to the symbols.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && FPos + 1 < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos + 1]))))
            return ReadNumber(lexeme);
        if (IsNameStart(c)) {
            const size_t start = FPos;
            while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
            lexeme.Kind = TToken::Name;
            lexeme.Text = FText.substr(start, FPos - start);
            return lexeme;
        }
        lexeme.Kind = TToken::Symbol;
        static const char* const twoCharSymbols[] = {"<>", "<=", ">=", "!="};
        // Longer symbols go first, else "<=" would come out as "<" and "=". compare stops at the
        // end of the text, so a final "<" matches none of them and drops to the one-character
        // case.
        for (const char* symbol : twoCharSymbols)
            if (FText.compare(FPos, 2, symbol) == 0) {
                lexeme.Text = symbol;
                FPos += 2;
                return lexeme;
            }
        // Any other character becomes a symbol, known or not; the parser refuses it when no rule
        // takes it.
        lexeme.Text = std::string(1, c);
        ++FPos;
        return lexeme;
    }

private:
    // Starts on the opening quote. 'it''s' yields it's: the first inner quote is followed by
    // another, so one quote is added and both are passed. A quote followed by anything else closes
    // the constant.
    TLexeme& ReadString(TLexeme& Lexeme)
    {
        ++FPos;
        for (;;) {
            if (FPos >= FText.size()) ParseError("Unterminated string constant");
            const char c = FText[FPos++];
            if (c != '\'') {
                Lexeme.Text += c;
                continue;
            }
            if (FPos < FText.size() && FText[FPos] == '\'') {
                Lexeme.Text += '\'';
                ++FPos;
                continue;
            }
            break;
        }
        Lexeme.Kind = TToken::String;
        return Lexeme;
    }

    // Takes everything up to the first "]" unchanged, blanks included, so a name that itself holds
    // "]" cannot be written this way.
    TLexeme& ReadBracketedName(TLexeme& Lexeme)
    {
        const size_t close = FText.find(']', FPos + 1);
        if (close == std::string::npos) ParseError("']' expected");
        Lexeme.Kind = TToken::Field;
        Lexeme.Text = FText.substr(FPos + 1, close - FPos - 1);
        FPos = close + 1;
        return Lexeme;
    }

    // Checks the shape and leaves the value to NumberConstant. Digits may be absent after the dot
    // or the exponent mark, so both "1." and "1e" leave here as number tokens.
    TLexeme& ReadNumber(TLexeme& Lexeme)
    {
        const size_t start = FPos;
        const auto digits = [&] {
            while (FPos < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPos]))) ++FPos;
        };
        digits();
        if (FPos < FText.size() && FText[FPos] == '.') {
            ++FPos;
            digits();
        }
        if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
            ++FPos;
            if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
            digits();
        }
        // A number runs straight into a name ("12abc"): no number.
        if (FPos < FText.size() && IsNameStart(FText[FPos])) {
            while (FPos < FText.size() && IsNameChar(FText[FPos])) ++FPos;
            ParseError("Invalid number %s", {FText.substr(start, FPos - start)});
        }
        Lexeme.Kind = TToken::Number;
        Lexeme.Text = FText.substr(start, FPos - start);
        return Lexeme;
    }

    const std::string& FText;
    size_t FPos = 0;
};

// The kind is tested first, so a quoted 'AND' or a bracketed [AND] is no keyword, and a field of
// that name can still be reached through brackets.
bool IsKeyword(const TLexeme& Lexeme, const char* Word)
{
    return Lexeme.Kind == TToken::Name && AnsiCompareText(Lexeme.Text, Word) == 0;
}

// Puts back the quotes or brackets the lexer took off, for use in error messages. A quote doubled
// in the source appears once.
std::string Shown(const TLexeme& Lexeme)
{
    switch (Lexeme.Kind) {
    case TToken::End: return EndOfExpression;
    case TToken::String: return "'" + Lexeme.Text + "'";
    case TToken::Field: return "[" + Lexeme.Text + "]";
    default: return Lexeme.Text;
    }
}

struct TFunctionName {
    const char* Name;
    bool Known;  // false: accepted here, refused by the evaluator
};

constexpr TFunctionName FunctionNames[] = {
    {"DAY", true},    {"MONTH", true},   {"YEAR", true},      {"HOUR", true},      {"MINUTE", true},
    {"SECOND", true}, {"DATE", true},    {"GETDATE", true},   {"UPPER", true},     {"LOWER", true},
    {"SUBSTRING", true}, {"TRIM", true}, {"TRIMLEFT", true},  {"TRIMRIGHT", true}, {"TIME", false},
    {"SUM", false},   {"MIN", false},    {"MAX", false},      {"AVG", false},      {"COUNT", false},
};

// Ignores letter case, and looks at the name alone: entries marked false are accepted as well.
bool IsFunctionName(const std::string& Name)
{
    for (const TFunctionName& function : FunctionNames)
        if (AnsiCompareText(Name, function.Name) == 0) return true;
    return false;
}

// The result is as wide as T, so callers pick T to fix the stored width: int32_t 1 gives 01 00 00
// 00, uint16_t 1 gives 01 00.
template <class T>
std::vector<uint8_t> BytesOf(T Value)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &Value, sizeof(T));  // the platform is little-endian
    return bytes;
}

// One tree node, with the fields of the different node classes side by side; Class tells which are
// in use. A node owns its operands, so dropping the root frees the whole tree.
struct TNode {
    TExprNodeClass Class = enNull;
    TCanOperator Op = coCONST;
    std::vector<std::unique_ptr<TNode>> Operands;  // unary 1, binary/compare 2, function 0-1, list element 1-2
    bool CaseInsensitive = false;
    uint16_t PartialLength = 0;
    // Stays -1 when the name was not found or there is no dataset; Lay writes that as 0xFFFF.
    int FieldNo = -1;
    TFieldType ExprType = ftUnknown;   // a field's mapped type, a constant's type
    std::string Literal;               // field or function name
    // A string constant keeps a terminating zero here, which Comparison and TypeDateConstant count
    // on.
    std::vector<uint8_t> Value;        // a constant's bytes
    // Turns false once TypeDateConstant has given the constant a date type, so it is not treated
    // as text afterwards.
    bool IsStringConstant() const { return Class == enConst && ExprType == ftString; }
    // Goes by the mapped type, so the field map decides which fields pull string constants into a
    // date type.
    bool IsDateField() const
    {
        return Class == enField && (ExprType == ftDate || ExprType == ftTime || ExprType == ftDateTime);
    }
};

// Reads the text into a tree, then lays the tree out as the buffer.
class TExprBuilder {
public:
    using TNodePtr = std::unique_ptr<TNode>;

    // Reads the first token, so the parsing methods may assume that FLook is the next unused one.
    // The text and the field map are held by reference and must outlive the builder.
    TExprBuilder(TDataSet* DataSet, const std::string& Text, TFilterOptions Options, TParserOptions ParserOptions,
                 const TFieldMap& FieldMap)
        : FDataSet(DataSet), FLexer(Text), FOptions(Options), FParserOptions(ParserOptions), FFieldMap(FieldMap)
    {
        Advance();
    }

    // A predicate takes one relation, so "a = b = c" leaves the second "=" unread and is refused
    // here instead of being half parsed.
    TNodePtr ParseAll()
    {
        TNodePtr root = Expression();
        if (FLook.Kind != TToken::End)
            ParseError("Operator or end of expression expected but %s found", {Shown(FLook)});
        return root;
    }

    std::vector<uint8_t> Encode(const TNode& Root);

private:
    void Advance() { FLook = FLexer.Next(); }
    bool AtSymbol(const char* Symbol) const { return FLook.Kind == TToken::Symbol && FLook.Text == Symbol; }
    void Expect(const char* Symbol)
    {
        if (!AtSymbol(Symbol)) ParseError("'%s' expected but %s found", {std::string(Symbol), Shown(FLook)});
        Advance();
    }
    void NeedExtended(const std::string& What)
    {
        if (!FParserOptions.Contains(poExtSyntax)) ParseError("%s needs the extended syntax", {What});
    }

    // Keeps the nesting of the recursive descent bounded.
    struct TDepth {
        // Holds a level until the enclosing scope ends, so every return path gives it back. Long
        // chains such as a + a + a are built in loops and take no further levels; the node count
        // bounds those.
        explicit TDepth(int& Depth) : FDepth(Depth)
        {
            if (++FDepth > MaxNesting) ParseError("Filter expression nested too deeply");
        }
        ~TDepth() { --FDepth; }
        int& FDepth;
    };

    // Every node is counted: a text can never make a tree the buffer's 16-bit offsets cannot hold,
    // nor one deep enough to exhaust the stack while it is laid out.
    TNodePtr Make(TExprNodeClass Class, TCanOperator Op)
    {
        if (++FNodeCount > MaxNodes) ParseError("Filter expression too large");
        auto node = std::make_unique<TNode>();
        node->Class = Class;
        node->Op = Op;
        return node;
    }
    // Leaving out B gives a node with one operand. Both are taken by value, so callers may pass a
    // moved node next to a parsing call, whichever of the two is evaluated first.
    TNodePtr Make(TExprNodeClass Class, TCanOperator Op, TNodePtr A, TNodePtr B = nullptr)
    {
        TNodePtr node = Make(Class, Op);
        node->Operands.push_back(std::move(A));
        if (B) node->Operands.push_back(std::move(B));
        return node;
    }

    // The lowest precedence. Folding into left groups to the left: a OR b OR c becomes (a OR b) OR
    // c. AND is read one level down and so binds tighter.
    TNodePtr Expression()
    {
        TDepth depth(FDepth);
        TNodePtr left = Conjunction();
        while (IsKeyword(FLook, "OR")) {
            Advance();
            left = Make(enBinary, coOR, std::move(left), Conjunction());
        }
        return left;
    }

    TNodePtr Conjunction()
    {
        TNodePtr left = Negation();
        while (IsKeyword(FLook, "AND")) {
            Advance();
            left = Make(enBinary, coAND, std::move(left), Negation());
        }
        return left;
    }

    // Sits above Predicate, so NOT a = 1 negates the whole comparison. It calls itself to allow
    // NOT NOT a, at one level of depth per NOT.
    TNodePtr Negation()
    {
        TDepth depth(FDepth);
        if (!IsKeyword(FLook, "NOT")) return Predicate();
        Advance();
        return Make(enUnary, coNOT, Negation());
    }

    // Reads a sum, then looks for one relation. Without one the sum itself is the result: this is
    // how a lone Boolean field or a parenthesised condition passes, and how plain values reach
    // function arguments and IN lists.
    TNodePtr Predicate()
    {
        TNodePtr left = Sum();
        struct TRelation {
            const char* Symbol;
            TCanOperator Op;
        };
        static constexpr TRelation relations[] = {{"=", coEQ},  {"<>", coNE}, {"!=", coNE}, {"<", coLT},
                                                  {">", coGT},  {"<=", coLE}, {">=", coGE}};
        // The lexer has already told "<" from "<=", so whole symbols are compared and the order of
        // the table does not matter.
        for (const TRelation& relation : relations)
            if (AtSymbol(relation.Symbol)) {
                Advance();
                return Comparison(relation.Op, std::move(left), Sum());
            }
        if (IsKeyword(FLook, "IS")) {
            Advance();
            bool negated = false;
            if (IsKeyword(FLook, "NOT")) {
                negated = true;
                Advance();
            }
            if (!IsKeyword(FLook, "NULL")) ParseError("NULL expected but %s found", {Shown(FLook)});
            Advance();
            return Make(enUnary, negated ? coNOTBLANK : coISBLANK, std::move(left));
        }
        // After a sum, NOT must introduce LIKE or IN. The flag is remembered and the finished node
        // is wrapped at the end.
        bool negated = false;
        if (IsKeyword(FLook, "NOT")) {
            negated = true;
            Advance();
            if (!IsKeyword(FLook, "LIKE") && !IsKeyword(FLook, "IN"))
                ParseError("LIKE or IN expected but %s found", {Shown(FLook)});
        }
        TNodePtr result;
        if (IsKeyword(FLook, "LIKE")) {
            NeedExtended("LIKE");
            Advance();
            result = Comparison(coLIKE, std::move(left), Sum());
        } else if (IsKeyword(FLook, "IN")) {
            NeedExtended("IN");
            Advance();
            result = InList(std::move(left));
        } else {
            return left;
        }
        return negated ? Make(enUnary, coNOT, std::move(result)) : std::move(result);
    }

    // Each side is tried as the constant against the other, so the date field may stand left or
    // right. This must precede the "*" test, which applies to constants that are still strings.
    TNodePtr Comparison(TCanOperator Op, TNodePtr Left, TNodePtr Right)
    {
        TypeDateConstant(*Left, *Right);
        TypeDateConstant(*Right, *Left);
        // Ordering comparisons leave here as plain binary nodes, which have no room for the case
        // flag or a partial length.
        if (Op != coEQ && Op != coNE && Op != coLIKE) return Make(enBinary, Op, std::move(Left), std::move(Right));
        TNodePtr node = Make(enCompare, Op, std::move(Left), std::move(Right));
        node->CaseInsensitive = FOptions.Contains(foCaseInsensitive);
        // 'AB*' is held as A, B, star, zero. The byte before the zero is the star; erasing it
        // leaves three bytes and a partial length of 3 - 1 = 2, counted in bytes and not in
        // characters.
        if (Op != coLIKE && !FOptions.Contains(foNoPartialCompare))
            for (const TNodePtr& operand : node->Operands)
                if (operand->IsStringConstant() && operand->Value.size() >= 2 && operand->Value[operand->Value.size() - 2] == '*') {
                    operand->Value.erase(operand->Value.end() - 2);  // the "*" before the terminating zero
                    // The cast would wrap for a text above 65,535 bytes, but Put16 then refuses
                    // the size of that constant, so no such node gets into a buffer.
                    node->PartialLength = static_cast<uint16_t>(operand->Value.size() - 1);
                }
        return node;
    }

    // Starts after the IN keyword. An empty list fails, since Expression refuses the ")". Left is
    // moved away after the loop because each value is first matched against its type.
    TNodePtr InList(TNodePtr Left)
    {
        Expect("(");
        std::vector<TNodePtr> values;
        for (;;) {
            values.push_back(Expression());
            TypeDateConstant(*values.back(), *Left);
            if (!AtSymbol(",")) break;
            Advance();
        }
        if (!AtSymbol(")")) ParseError("')' expected but %s found", {Shown(FLook)});
        Advance();
        return Make(enBinary, coIN, std::move(Left), Chain(std::move(values)));
    }

    // List-element nodes holding Values in order, the last one's "next" left as none.
    TNodePtr Chain(std::vector<TNodePtr> Values)
    {
        // Works from the back, so an element is complete when the one before it takes ownership.
        // For 1, 2, 3 the element of 3 is made first and that of 1 is returned. Both callers pass
        // at least one value, so the result is not null.
        TNodePtr next;
        for (auto it = Values.rbegin(); it != Values.rend(); ++it) {
            TNodePtr element = Make(enListElem, coLISTELEM, std::move(*it));
            if (next) element->Operands.push_back(std::move(next));
            next = std::move(element);
        }
        return next;
    }

    // The lexer puts no leading sign into a number, so "a -1" is read here as a subtraction.
    // Operators of equal rank group to the left: 5 - 2 - 1 is (5 - 2) - 1.
    TNodePtr Sum()
    {
        TNodePtr left = Product();
        for (;;) {
            TCanOperator op;
            if (AtSymbol("+")) op = coADD;
            else if (AtSymbol("-")) op = coSUB;
            else return left;
            Advance();
            left = Make(enBinary, op, std::move(left), Product());
        }
    }

    TNodePtr Product()
    {
        TNodePtr left = Factor();
        for (;;) {
            TCanOperator op;
            if (AtSymbol("*")) op = coMUL;
            else if (AtSymbol("/")) op = coDIV;
            else return left;
            Advance();
            left = Make(enBinary, op, std::move(left), Factor());
        }
    }

    // A negative number becomes a minus node over a positive constant. The method calls itself for
    // repeated signs, and each takes a level of depth.
    TNodePtr Factor()
    {
        TDepth depth(FDepth);
        if (!AtSymbol("-")) return Operand();
        Advance();
        return Make(enUnary, coMINUS, Factor());
    }

    TNodePtr Operand()
    {
        // A copy, because Advance overwrites FLook while the old token is still needed.
        const TLexeme lexeme = FLook;
        switch (lexeme.Kind) {
        case TToken::String:
            Advance();
            return StringConstant(lexeme.Text);
        case TToken::Number:
            Advance();
            return NumberConstant(lexeme.Text);
        case TToken::Field:
            Advance();
            return FieldNode(lexeme.Text);
        case TToken::Name:
            // Tested before the lookahead for "(", so TRUE and FALSE cannot name a function, and a
            // field so called needs brackets.
            if (IsKeyword(lexeme, "TRUE") || IsKeyword(lexeme, "FALSE")) {
                Advance();
                return Constant(ftBoolean, BytesOf<uint16_t>(IsKeyword(lexeme, "TRUE") ? 1 : 0));
            }
            Advance();
            // The token after the name decides: with "(" it is a function call, even for a
            // reserved word, which then fails in Function.
            if (AtSymbol("(")) return Function(lexeme.Text);
            if (IsReserved(lexeme)) ParseError("Expression expected but %s found", {Shown(lexeme)});
            return FieldNode(lexeme.Text);
        case TToken::Symbol:
            if (lexeme.Text == "(") {
                Advance();
                TNodePtr inner = Expression();
                Expect(")");
                return inner;
            }
            break;
        case TToken::End: break;
        }
        ParseError("Expression expected but %s found", {Shown(lexeme)});
    }

    // TRUE and FALSE are not listed because Operand has dealt with them by then. Refusing these
    // words makes "a = NULL" an error and not a lookup of a field called NULL.
    static bool IsReserved(const TLexeme& Lexeme)
    {
        for (const char* word : {"AND", "OR", "NOT", "LIKE", "IN", "IS", "NULL"})
            if (IsKeyword(Lexeme, word)) return true;
        return false;
    }

    // Entered with FLook on the "(". Arguments are full expressions; neither their number nor
    // their types are checked here.
    TNodePtr Function(const std::string& Name)
    {
        NeedExtended("Function " + Name);
        if (!IsFunctionName(Name)) ParseError("Unknown function %s", {Name});
        Expect("(");
        std::vector<TNodePtr> arguments;
        if (!AtSymbol(")"))
            for (;;) {
                arguments.push_back(Expression());
                if (!AtSymbol(",")) break;
                Advance();
            }
        if (!AtSymbol(")")) ParseError("')' expected but %s found", {Shown(FLook)});
        Advance();
        TNodePtr node = Make(enFunc, coFUNC);
        // Upper-cased so that the buffer holds one spelling, however the call was written.
        node->Literal = AnsiUpperCase(Name);
        // A function node has room for one reference, hence the chain for several: SUBSTRING(a, 1,
        // 2) refers to the element of a, which leads to those of 1 and 2.
        if (arguments.size() == 1) node->Operands.push_back(std::move(arguments.front()));
        else if (!arguments.empty()) node->Operands.push_back(Chain(std::move(arguments)));
        return node;
    }

    // A name that is not found raises no error: the node keeps FieldNo -1 and ftUnknown and
    // carries just the name. Such a field does not count as a date, so string constants beside it
    // stay strings.
    TNodePtr FieldNode(const std::string& Name)
    {
        TNodePtr node = Make(enField, coFIELD);
        node->Literal = Name;
        if (FDataSet) {
            if (TField* field = FDataSet->FindField(Name)) {
                // The position in the dataset's field list at this moment; later changes to the
                // list do not reach the node.
                node->FieldNo = FDataSet->Fields()->IndexOf(field);
                node->ExprType = FFieldMap[field->DataType()];
            }
        }
        return node;
    }

    TNodePtr Constant(TFieldType Type, std::vector<uint8_t> Value)
    {
        TNodePtr node = Make(enConst, coCONST);
        node->ExprType = Type;
        node->Value = std::move(Value);
        return node;
    }

    TNodePtr StringConstant(const std::string& Text)
    {
        std::vector<uint8_t> bytes(Text.begin(), Text.end());
        bytes.push_back(0);
        return Constant(ftString, std::move(bytes));
    }

    TNodePtr NumberConstant(const std::string& Text)
    {
        const bool whole = Text.find_first_of(".eE") == std::string::npos;
        if (whole) {
            // strtoll reports overflow through errno and does not clear it on success, so an old
            // value must be reset first. On overflow, as with 9223372036854775808, the text falls
            // through and is read as a double.
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(Text.c_str(), &end, 10);
            if (errno == 0 && *end == 0) {
                // The text carries no sign, so testing the upper bound is enough: 2147483647 stays
                // 32-bit, while 2147483648 becomes 64-bit, even under a minus.
                if (value <= std::numeric_limits<int32_t>::max())
                    return Constant(ftInteger, BytesOf(static_cast<int32_t>(value)));
                return Constant(ftLargeint, BytesOf(static_cast<int64_t>(value)));
            }
        }
        char* end = nullptr;
        const double value = std::strtod(Text.c_str(), &end);
        // Catches an exponent without digits, such as "1e", where strtod stops before the end.
        if (*end != 0) ParseError("Invalid number %s", {Text});
        return Constant(ftFloat, BytesOf(value));
    }

    // A string constant met by a date, time or date-time field becomes a constant of that type.
    static void TypeDateConstant(TNode& Constant, const TNode& Other)
    {
        // Does nothing unless the pair fits, so callers can try both directions without testing
        // first.
        if (!Constant.IsStringConstant() || !Other.IsDateField()) return;
        const std::string text(reinterpret_cast<const char*>(Constant.Value.data()), Constant.Value.size() - 1);
        TDateTime value = 0;
        // A date or a time keeps one 4-byte part of the time stamp; a date-time becomes
        // milliseconds in an 8-byte double. IsDateField has let through just these three types, so
        // the default branch means ftDateTime.
        switch (Other.ExprType) {
        case ftDate: {
            if (!TryStrToDate(text, value)) ParseError("'%s' is not a valid date", {text});
            Constant.Value = BytesOf<int32_t>(DateTimeToTimeStamp(value).Date);
            break;
        }
        case ftTime: {
            if (!TryStrToTime(text, value)) ParseError("'%s' is not a valid time", {text});
            Constant.Value = BytesOf<int32_t>(DateTimeToTimeStamp(value).Time);
            break;
        }
        default: {
            if (!TryStrToDateTime(text, value)) ParseError("'%s' is not a valid date and time", {text});
            Constant.Value = BytesOf(static_cast<double>(TimeStampToMSecs(DateTimeToTimeStamp(value))));
            break;
        }
        }
        Constant.ExprType = Other.ExprType;
    }

    TDataSet* FDataSet;
    TLexer FLexer;
    // The single token of lookahead: read from the lexer but not yet used.
    TLexeme FLook;
    TFilterOptions FOptions;
    TParserOptions FParserOptions;
    const TFieldMap& FFieldMap;
    int FDepth = 0;
    int FNodeCount = 0;
};

// The node header plus two bytes for each 16-bit field. It must match what Lay writes for the
// class, as a smaller size would make Lay write beyond the space it reserved.
int NodeSize(const TNode& Node)
{
    switch (Node.Class) {
    case enUnary: return CanNodeHeaderSize + 2;
    case enBinary: return CanNodeHeaderSize + 4;
    case enCompare: return CanNodeHeaderSize + 8;
    case enField: return CanNodeHeaderSize + 4;
    case enConst: return CanNodeHeaderSize + 6;
    case enFunc: return CanNodeHeaderSize + 4;
    case enListElem: return CanNodeHeaderSize + 4;
    default: return CanNodeHeaderSize;
    }
}

// The buffer's areas while they are written; offsets are checked to fit 16 bits at the end.
struct TLayout {
    std::vector<uint8_t> Nodes;
    std::vector<uint8_t> Literals;
    uint16_t NodeCount = 0;

    // Answers an offset within the literal area, not within the buffer. Equal literals are not
    // shared: a name used twice is stored twice.
    size_t AddLiteral(const std::vector<uint8_t>& Bytes)
    {
        const size_t offset = Literals.size();
        Literals.insert(Literals.end(), Bytes.begin(), Bytes.end());
        return offset;
    }
    size_t AddName(const std::string& Name)
    {
        std::vector<uint8_t> bytes(Name.begin(), Name.end());
        bytes.push_back(0);
        return AddLiteral(bytes);
    }
};

// The 16-bit words of the buffer pass through here, so an offset or size above 65,535 stops the
// encoding instead of being cut off. The low byte comes first.
void Put16(std::vector<uint8_t>& Area, size_t At, size_t Value)
{
    if (Value > 0xFFFF) ParseError("Filter expression too large");
    Area[At] = static_cast<uint8_t>(Value & 0xFF);
    Area[At + 1] = static_cast<uint8_t>(Value >> 8);
}

void Put32(std::vector<uint8_t>& Area, size_t At, uint32_t Value)
{
    for (int i = 0; i < 4; ++i) Area[At + i] = static_cast<uint8_t>(Value >> (8 * i));
}

// Writes Node and, after it, its operands (pre-order: the root lands at offset 0); answers Node's offset.
size_t Lay(const TNode& Node, TLayout& Layout)
{
    // Space is claimed before any operand is written, which puts the parent first. Positions are
    // kept as offsets because the recursion grows the vector and may move its storage.
    const size_t at = Layout.Nodes.size();
    Layout.Nodes.resize(at + static_cast<size_t>(NodeSize(Node)));
    ++Layout.NodeCount;
    Put32(Layout.Nodes, at, Node.Class);
    Put32(Layout.Nodes, at + 4, Node.Op);
    const size_t fields = at + CanNodeHeaderSize;
    // The missing "next" of a last list element, or the missing argument of a function, yields 0.
    const auto operand = [&](size_t Index) { return Index < Node.Operands.size() ? Lay(*Node.Operands[Index], Layout) : 0; };
    switch (Node.Class) {
    case enUnary: Put16(Layout.Nodes, fields, operand(0)); break;
    case enBinary:
    case enListElem: {
        // Done in a statement of its own, so the first operand lands directly after its parent and
        // the second follows the first one's whole subtree.
        const size_t first = operand(0);
        Put16(Layout.Nodes, fields, first);
        Put16(Layout.Nodes, fields + 2, operand(1));
        break;
    }
    case enCompare: {
        Put16(Layout.Nodes, fields, Node.CaseInsensitive ? 1 : 0);
        Put16(Layout.Nodes, fields + 2, Node.PartialLength);
        const size_t first = operand(0);
        Put16(Layout.Nodes, fields + 4, first);
        Put16(Layout.Nodes, fields + 6, operand(1));
        break;
    }
    case enField:
        Put16(Layout.Nodes, fields, Node.FieldNo < 0 ? 0xFFFF : static_cast<size_t>(Node.FieldNo));
        Put16(Layout.Nodes, fields + 2, Layout.AddName(Node.Literal));
        break;
    case enConst:
        Put16(Layout.Nodes, fields, Node.ExprType);
        // For a string the size includes its terminating zero.
        Put16(Layout.Nodes, fields + 2, Node.Value.size());
        Put16(Layout.Nodes, fields + 4, Layout.AddLiteral(Node.Value));
        break;
    case enFunc:
        Put16(Layout.Nodes, fields, Layout.AddName(Node.Literal));
        Put16(Layout.Nodes, fields + 2, operand(0));
        break;
    default: break;
    }
    return at;
}

// Lays out the areas first, since the header needs their sizes. For A = 1 the nodes take 16 + 12 +
// 14 = 42 bytes, so literals start at 10 + 42 = 52; "A" with its zero and a 4-byte integer add 6,
// for a total of 58 and a node count of 3.
std::vector<uint8_t> TExprBuilder::Encode(const TNode& Root)
{
    TLayout layout;
    Lay(Root, layout);
    std::vector<uint8_t> buffer(CanHeaderSize);
    const size_t literalStart = CanHeaderSize + layout.Nodes.size();
    Put16(buffer, 0, CanExprVersion);
    Put16(buffer, 2, literalStart + layout.Literals.size());
    Put16(buffer, 4, layout.NodeCount);
    Put16(buffer, 6, CanHeaderSize);
    Put16(buffer, 8, literalStart);
    buffer.insert(buffer.end(), layout.Nodes.begin(), layout.Nodes.end());
    buffer.insert(buffer.end(), layout.Literals.begin(), layout.Literals.end());
    return buffer;
}

}  // namespace

TExprParser::TExprParser(TDataSet* DataSet, const std::string& Text, TFilterOptions Options,
                         TParserOptions ParserOptions, const TFieldMap& FieldMap)
    : FParserDataSet(DataSet)
{
    // Builder and tree last no longer than this constructor; the buffer is what remains.
    // Unreadable text leaves by exception, so no parser object with a half-built buffer comes into
    // being.
    TExprBuilder builder(DataSet, Text, Options, ParserOptions, FieldMap);
    const std::unique_ptr<TNode> root = builder.ParseAll();
    FFilterData = builder.Encode(*root);
}

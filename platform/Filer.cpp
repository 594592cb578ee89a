/*
 * Turns a tree of components into indented text and back, through an intermediate tree of
 * TFormObject values. Reading parses the whole text first, then finds or creates the components,
 * sets their properties, connects references by name and lastly calls Loaded. Writing walks the
 * live components, collects what is stored and differs from an ancestor, and renders the result in
 * one go. Properties outside the class tables pass through DefineProperties, whose callbacks take
 * values from, or add them to, the state of the reader or writer. A locked table keeps form texts
 * by name for reading as resources.
 */
#include "Filer.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "CodePage.h"

namespace {

// Lists and objects nest at most this deep, so that a hostile text cannot exhaust the stack.
constexpr int kMaxNesting = 64;

// Line is the source line of a parsed property and stays 0 for one collected by a writer, since
// only reading errors mention lines.
struct TFormProperty {
    std::string Path;  // dotted through owned objects: "DBParams.Strings"
    TFormValue Value;
    int Line = 0;
};

// ParseObject fills this from text and WriteObject fills it from live components. Properties and
// children are held apart, so a text that mixes them loses their relative order, and rendering
// puts the properties first.
struct TFormObject {
    bool Inherited = false;
    std::string Name;
    std::string ClassName;
    int Line = 0;
    std::vector<TFormProperty> Properties;
    // A vector of the type being defined is allowed here because std::vector accepts an incomplete
    // element type since C++17.
    std::vector<TFormObject> Children;
};

bool IsIdentStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsIdentChar(char c)
{
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// The empty check must come first: both s[0] and begin() + 1 need at least one character.
bool IsIdentifier(const std::string& s)
{
    return !s.empty() && IsIdentStart(s[0]) && std::all_of(s.begin() + 1, s.end(), IsIdentChar);
}

// Returns -1 for a character that is no hex digit, which ScanBinary turns into an error. Both
// letter cases are accepted, so 'a' and 'A' each give 10.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Indent(int Width)
{
    return std::string(static_cast<size_t>(Width), ' ');
}

// ---------------------------------------------------------------------------------------------
// Scanning and parsing the text

enum class TToken { End, Ident, Integer, String, Binary, Symbol };

// Splits the text into tokens, holding one current token at a time. The accessors describe that
// token until Next replaces it, so a caller that needs its text afterwards must copy it first.
class TFormLexer {
public:
    // Scans the first token at once, so the parser can look at it without calling Next. A bad
    // first character therefore throws from the constructor.
    explicit TFormLexer(const std::string& Text) : FText(Text) { Next(); }

    TToken Token() const { return FToken; }
    const std::string& Text() const { return FTokenText; }
    int64_t Integer() const { return FInteger; }
    int Line() const { return FTokenLine; }
    bool IsSymbol(char Symbol) const { return FToken == TToken::Symbol && FTokenText[0] == Symbol; }
    // Letter case is ignored, and only a bare identifier matches: the quoted string 'end' is never
    // taken for the keyword.
    bool IsKeyword(const char* Word) const { return FToken == TToken::Ident && AnsiSameText(FTokenText, Word); }

    void Next()
    {
        SkipBlanks();
        // Taken after the blanks but before the token is scanned, because binary data can span
        // lines and must be reported by the line it starts on.
        FTokenLine = FLine;
        FTokenText.clear();
        if (FPos >= FText.size()) {
            FToken = TToken::End;
            return;
        }
        const char c = FText[FPos];
        if (IsIdentStart(c))
            ScanIdent();
        else if ((c >= '0' && c <= '9') || c == '-')
            ScanInteger();
        else if (c == '\'' || c == '#')
            ScanString();
        else if (c == '{')
            ScanBinary();
        else if (std::string_view("=:.,[]()").find(c) != std::string_view::npos) {
            FToken = TToken::Symbol;
            FTokenText = std::string(1, c);
            ++FPos;
        } else
            Error("Invalid character " + DescribeByte(c));
    }

    // What the current token is, for messages.
    std::string Describe() const
    {
        switch (FToken) {
        case TToken::End: return "end of text";
        case TToken::Ident: return "'" + FTokenText + "'";
        case TToken::Integer: return std::to_string(FInteger);
        case TToken::String: return "a string";
        case TToken::Binary: return "binary data";
        case TToken::Symbol: return "'" + FTokenText + "'";
        }
        return {};
    }

    // Reports the line the scan has reached, which for binary data can be later than Line(). As it
    // never returns, callers need no value or break after it.
    [[noreturn]] void Error(const std::string& Message) const
    {
        throw EReadError("Syntax error on line " + std::to_string(FLine) + ": " + Message);
    }
    [[noreturn]] void Expected(const std::string& What) const
    {
        Error(What + " expected but " + Describe() + " found");
    }

private:
    static std::string DescribeByte(char c)
    {
        // Without the unsigned cast a byte above 127 could come out negative where char is signed.
        // Byte 200 is shown as #200 and a control character such as 7 as #7.
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 32 && byte < 127) return "'" + std::string(1, c) + "'";
        return "#" + std::to_string(byte);
    }

    // Only the line feed counts as a new line, so a CR LF pair advances the line number once. The
    // character that ends the blanks is left for Next.
    void SkipBlanks()
    {
        while (FPos < FText.size()) {
            const char c = FText[FPos];
            if (c == '\n')
                ++FLine;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++FPos;
        }
    }

    void ScanIdent()
    {
        FToken = TToken::Ident;
        while (FPos < FText.size() && IsIdentChar(FText[FPos])) FTokenText += FText[FPos++];
    }

    void ScanInteger()
    {
        FToken = TToken::Integer;
        const bool negative = FText[FPos] == '-';
        if (negative) ++FPos;
        if (FPos >= FText.size() || FText[FPos] < '0' || FText[FPos] > '9') Error("Digit expected after '-'");
        // The magnitude is gathered unsigned because the negative range reaches one further: 2^63
        // is allowed after '-', but only 2^63 - 1 without it.
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        uint64_t magnitude = 0;
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
            const unsigned digit = static_cast<unsigned>(FText[FPos++] - '0');
            // Tested before multiplying, so the product cannot wrap. With magnitude
            // 922337203685477580 and no sign, digit 7 gives (limit - 7) / 10 = 922337203685477580
            // and passes, while digit 8 gives 922337203685477579 and fails.
            if (magnitude > (limit - digit) / 10) Error("Integer out of range");
            magnitude = magnitude * 10 + digit;
        }
        // Negating in unsigned arithmetic avoids signed overflow for the lowest value, whose
        // magnitude 2^63 has no positive int64_t.
        FInteger = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }

    // Quoted runs and #nnn codes, joined while no blank separates them.
    void ScanString()
    {
        FToken = TToken::String;
        while (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) {
            if (FText[FPos] == '#')
                ScanCharCode();
            else
                ScanQuoted();
        }
    }

    void ScanQuoted()
    {
        ++FPos;
        for (;;) {
            // A quoted run must close on its own line; line breaks inside a string are written as
            // codes, such as #13#10.
            if (FPos >= FText.size() || FText[FPos] == '\n' || FText[FPos] == '\r') Error("Unterminated string");
            const char c = FText[FPos++];
            if (c != '\'') {
                // A quote followed directly by another stands for one quote and the run goes on; a
                // quote followed by anything else closes it. So 'It''s' yields It's.
                FTokenText += c;
            } else if (FPos < FText.size() && FText[FPos] == '\'') {
                FTokenText += '\'';
                ++FPos;
            } else {
                return;
            }
        }
    }

    void ScanCharCode()
    {
        ++FPos;
        if (FPos >= FText.size() || FText[FPos] < '0' || FText[FPos] > '9') Error("Character code expected after '#'");
        unsigned code = 0;
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
            code = code * 10 + static_cast<unsigned>(FText[FPos++] - '0');
            // Checked after each digit, so code never grows past 2559 and cannot overflow however
            // many digits follow. #255 passes and #256 fails.
            if (code > 255) Error("Character code out of range (0..255)");
        }
        FTokenText += static_cast<char>(code);
    }

    void ScanBinary()
    {
        FToken = TToken::Binary;
        ++FPos;
        // Holds the first digit of a pair, or -1 between pairs. Blanks and line breaks are skipped
        // even inside a pair: {4 A} sets high to 4, then appends 4 * 16 + 10 = 74.
        int high = -1;
        for (;;) {
            if (FPos >= FText.size()) Error("Unterminated binary data");
            const char c = FText[FPos++];
            if (c == '}') break;
            if (c == '\n') {
                ++FLine;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r') continue;
            const int digit = HexDigitValue(c);
            if (digit < 0) Error("Invalid character " + DescribeByte(c) + " in binary data");
            if (high < 0) {
                high = digit;
            } else {
                FTokenText += static_cast<char>(high * 16 + digit);
                high = -1;
            }
        }
        if (high >= 0) Error("Odd number of hex digits in binary data");
    }

    // Held by reference, so the text must outlive the lexer and the parser that contains it.
    const std::string& FText;
    size_t FPos = 0;
    int FLine = 1;
    TToken FToken = TToken::End;
    std::string FTokenText;
    int64_t FInteger = 0;
    int FTokenLine = 1;
};

// A recursive descent over the lexer. Each Parse method starts with the current token on the first
// one of its construct and leaves it just past the last, which is what lets them call one another
// without further checks.
class TFormParser {
public:
    explicit TFormParser(const std::string& Text) : FLexer(Text) {}

    TFormObject ParseForm()
    {
        TFormObject root = ParseObject(0);
        // One text holds one root object; whatever follows its closing 'end' is an error rather
        // than being ignored.
        if (FLexer.Token() != TToken::End) FLexer.Expected("End of text");
        return root;
    }

private:
    std::string ExpectIdent(const std::string& What)
    {
        if (FLexer.Token() != TToken::Ident) FLexer.Expected(What);
        // Copied before Next, which clears the token text.
        std::string ident = FLexer.Text();
        FLexer.Next();
        return ident;
    }

    void ExpectSymbol(char Symbol)
    {
        if (!FLexer.IsSymbol(Symbol)) FLexer.Expected("'" + std::string(1, Symbol) + "'");
        FLexer.Next();
    }

    void CheckNesting(int Depth) const
    {
        // Shared by objects and by values. Depth 64 still passes and 65 fails. ParseProperty
        // starts its value at depth 0 again, so lists are counted separately from the objects
        // around them.
        if (Depth > kMaxNesting) FLexer.Error("Nesting deeper than " + std::to_string(kMaxNesting) + " levels");
    }

    TFormObject ParseObject(int Depth)
    {
        CheckNesting(Depth);
        TFormObject object;
        object.Line = FLexer.Line();
        if (FLexer.IsKeyword("inherited"))
            object.Inherited = true;
        else if (!FLexer.IsKeyword("object"))
            FLexer.Expected("'object'");
        FLexer.Next();
        // The first identifier cannot be judged until the next token is seen: in "object Button1:
        // TButton" it is the name, in "object TButton" there is no colon and it is the class,
        // leaving Name empty.
        const std::string first = ExpectIdent("Object name or class");
        if (FLexer.IsSymbol(':')) {
            FLexer.Next();
            object.Name = first;
            object.ClassName = ExpectIdent("Class name");
        } else {
            object.ClassName = first;
        }
        for (;;) {
            // Keywords are tried before property names, since both arrive as identifiers. The end
            // of the text matches none of the branches and is reported as a missing 'end'.
            if (FLexer.IsKeyword("end")) {
                FLexer.Next();
                return object;
            }
            if (FLexer.IsKeyword("object") || FLexer.IsKeyword("inherited"))
                object.Children.push_back(ParseObject(Depth + 1));
            else if (FLexer.Token() == TToken::Ident)
                object.Properties.push_back(ParseProperty());
            else
                FLexer.Expected("'end'");
        }
    }

    TFormProperty ParseProperty()
    {
        TFormProperty property;
        property.Line = FLexer.Line();
        property.Path = ExpectIdent("Property name");
        // Rebuilds the dotted path from its tokens, so blanks around the dots vanish. SplitPath
        // takes it apart again when the property is set.
        while (FLexer.IsSymbol('.')) {
            FLexer.Next();
            property.Path += "." + ExpectIdent("Property name");
        }
        ExpectSymbol('=');
        property.Value = ParseValue(0);
        return property;
    }

    TFormValue ParseValue(int Depth)
    {
        CheckNesting(Depth);
        // Remembered here because the scalar branches move on to the next token, and because
        // assigning value below would overwrite a line stored earlier.
        const int line = FLexer.Line();
        TFormValue value;
        switch (FLexer.Token()) {
        case TToken::Integer: value = TFormValue::MakeInteger(FLexer.Integer()); break;
        case TToken::String: value = TFormValue::MakeString(FLexer.Text()); break;
        case TToken::Ident: value = TFormValue::MakeIdent(FLexer.Text()); break;
        case TToken::Binary: value = TFormValue::MakeBinary(FLexer.Text()); break;
        case TToken::Symbol:
            if (FLexer.IsSymbol('[')) {
                value = ParseSet();
            } else if (FLexer.IsSymbol('(')) {
                value = ParseList(Depth);
            } else {
                FLexer.Expected("Value");
            }
            // ParseSet and ParseList have already stepped past their closing bracket, so this
            // branch returns without the Next that the one-token values need.
            value.Line = line;
            return value;
        case TToken::End: FLexer.Expected("Value");
        }
        FLexer.Next();
        value.Line = line;
        return value;
    }

    TFormValue ParseSet()
    {
        FLexer.Next();
        std::vector<std::string> names;
        if (!FLexer.IsSymbol(']')) {
            // A comma must be followed by another name, so "[a, b]" and "[]" parse while "[a,]" is
            // an error.
            names.push_back(ExpectIdent("Set element"));
            while (FLexer.IsSymbol(',')) {
                FLexer.Next();
                names.push_back(ExpectIdent("Set element"));
            }
        }
        ExpectSymbol(']');
        return TFormValue::MakeSet(std::move(names));
    }

    TFormValue ParseList(int Depth)
    {
        FLexer.Next();
        std::vector<TFormValue> items;
        // Items are separated by blanks alone; a comma here reaches ParseValue and fails as "Value
        // expected". The end of the text is tested first so that the message asks for the missing
        // bracket.
        while (!FLexer.IsSymbol(')')) {
            if (FLexer.Token() == TToken::End) FLexer.Expected("')'");
            items.push_back(ParseValue(Depth + 1));
        }
        FLexer.Next();
        return TFormValue::MakeList(std::move(items));
    }

    TFormLexer FLexer;
};

// ---------------------------------------------------------------------------------------------
// Rendering the text

void RenderString(std::string& Out, const std::string& Value)
{
    // An empty string still needs a token after the '=', or the parser would find no value there.
    if (Value.empty()) {
        Out += "''";
        return;
    }
    bool quoted = false;
    for (const char c : Value) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII goes inside quotes and everything else becomes a #nnn code, so the text
        // stays plain ASCII whatever code page the value uses. The value It's followed by CR and
        // LF is rendered 'It''s'#13#10, which ScanString joins back into one string.
        if (byte >= 32 && byte < 127) {
            if (!quoted) Out += '\'';
            quoted = true;
            Out += c;
            if (c == '\'') Out += '\'';
        } else {
            if (quoted) Out += '\'';
            quoted = false;
            Out += '#' + std::to_string(byte);
        }
    }
    if (quoted) Out += '\'';
}

void RenderBinary(std::string& Out, const std::string& Bytes, int Width)
{
    static const char kHex[] = "0123456789ABCDEF";
    constexpr size_t kBytesPerLine = 32;
    Out += '{';
    for (size_t i = 0; i < Bytes.size(); ++i) {
        // Every 32 bytes start a new indented line, so 33 bytes take two lines and empty data
        // stays "{}". ScanBinary skips the breaks and indents when reading back.
        if (i % kBytesPerLine == 0) Out += "\n" + Indent(Width + 2);
        const auto byte = static_cast<unsigned char>(Bytes[i]);
        Out += kHex[byte >> 4];
        Out += kHex[byte & 15];
    }
    Out += '}';
}

void RenderValue(std::string& Out, const TFormValue& Value, int Width)
{
    switch (Value.Kind) {
    case TFormValue::TKind::Integer: Out += std::to_string(Value.Integer); break;
    case TFormValue::TKind::String: RenderString(Out, Value.Text); break;
    case TFormValue::TKind::Ident: Out += Value.Text; break;
    case TFormValue::TKind::Set:
        Out += '[';
        for (size_t i = 0; i < Value.Names.size(); ++i) Out += (i ? ", " : "") + Value.Names[i];
        Out += ']';
        break;
    case TFormValue::TKind::List:
        Out += '(';
        for (const TFormValue& item : Value.Items) {
            // The line break is needed and not just for looks: strings 'a' and 'b' set side by
            // side would be scanned as 'a''b', a single string with a quote in it.
            Out += "\n" + Indent(Width + 2);
            RenderValue(Out, item, Width + 2);
        }
        Out += ')';
        break;
    case TFormValue::TKind::Binary: RenderBinary(Out, Value.Text, Width); break;
    }
}

void RenderObject(std::string& Out, const TFormObject& Object, int Width)
{
    Out += Indent(Width) + (Object.Inherited ? "inherited " : "object ");
    Out += Object.Name.empty() ? Object.ClassName : Object.Name + ": " + Object.ClassName;
    Out += '\n';
    for (const TFormProperty& property : Object.Properties) {
        Out += Indent(Width + 2) + property.Path + " = ";
        RenderValue(Out, property.Value, Width + 2);
        Out += '\n';
    }
    for (const TFormObject& child : Object.Children) RenderObject(Out, child, Width + 2);
    Out += Indent(Width) + "end\n";
}

// ---------------------------------------------------------------------------------------------
// Shared by reading and writing

std::string DisplayName(const std::string& Name, const std::string& ClassName)
{
    return Name.empty() ? ClassName : Name;
}

// Always returns at least one part. "DBParams.Strings" gives "DBParams" and "Strings", and a path
// without dots gives itself, so callers may use back() freely.
std::vector<std::string> SplitPath(const std::string& Path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot = Path.find('.'); dot != std::string::npos; dot = Path.find('.', start)) {
        parts.push_back(Path.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(Path.substr(start));
    return parts;
}

// The stored-property table for an object: its own class's, else (for an owned object of a class
// that is not registered) the one its property declares.
const TClassInfo& ClassOf(TPersistent* Object, const std::type_info* Declared)
{
    // typeid looks at the run-time class, so Object must not be null; callers test objects
    // obtained from properties before passing them on.
    const TClassInfo* info = GetClassInfo(typeid(*Object));
    if (!info && Declared) info = GetClassInfo(*Declared);
    if (!info) throw EFilerError("Class " + Object->ClassName() + " is not registered for stored forms");
    return *info;
}

TValueType ValueTypeOf(const TFormValue& Value)
{
    switch (Value.Kind) {
    case TFormValue::TKind::Integer: return vaInteger;
    case TFormValue::TKind::String: return vaString;
    case TFormValue::TKind::Set: return vaSet;
    case TFormValue::TKind::List: return vaList;
    case TFormValue::TKind::Binary: return vaBinary;
    case TFormValue::TKind::Ident:
        // The text has no separate tokens for these three words, so they are told apart from other
        // identifiers here, in any letter case.
        if (AnsiSameText(Value.Text, "True")) return vaTrue;
        if (AnsiSameText(Value.Text, "False")) return vaFalse;
        if (AnsiSameText(Value.Text, "nil")) return vaNil;
        return vaIdent;
    }
    // Also the answer NextValue gives when no value is left.
    return vaNull;
}

// Keeps a list of components current while they may be freed: a freed one becomes null.
class TComponentWatch : public TComponent {
public:
    TComponentWatch() : TComponent(nullptr) {}
    void Watch(TComponent* Component)
    {
        // Kept in the order of watching, which Abandon and CallLoaded rely on.
        FComponents.push_back(Component);
        FreeNotification(Component);
    }
    const std::vector<TComponent*>& Components() const { return FComponents; }
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        // Entries are nulled rather than erased, so the indexes of the others stay put for loops
        // that free components or run their code on the way.
        if (Operation == opRemove)
            std::replace(FComponents.begin(), FComponents.end(), AComponent, static_cast<TComponent*>(nullptr));
    }

private:
    std::vector<TComponent*> FComponents;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// Next is the index of the first item not yet taken; it equals the size of Items once the list is
// used up.
struct TListCursor {
    const std::vector<TFormValue>* Items;
    size_t Next;
};

// A reference read by name, set once every component of the form exists.
struct TFixup {
    TPersistent* Instance;
    const TPropertyInfo* Property;
    std::string Target;
    std::string Context;  // "Error reading <object>.<property> on line <n>: "
};

}  // namespace

// Everything one reading needs. Value, and the Items of each cursor, point into Form, so Form must
// stay unchanged while properties are being read.
struct TReaderState {
    TFormObject Form;
    TObjectPtr<TComponentWatch> Created{new TComponentWatch};  // made by this reading, in order
    TObjectPtr<TComponentWatch> Read{new TComponentWatch};     // every component read, in order
    std::vector<TFixup> Fixups;

    // The property DefineProperties is asked for, and its value as far as it is read.
    bool Searching = false;
    std::string SearchName;
    bool Found = false;
    const TFormValue* Value = nullptr;
    // Applies to the property's value as a whole. Once a list is opened it is already true, and
    // progress is kept in Lists alone.
    bool ValueTaken = false;
    std::vector<TListCursor> Lists;
};

namespace {

std::string ReadErrorContext(const std::string& Object, const std::string& Path, int Line)
{
    return "Error reading " + Object + (Path.empty() ? "" : "." + Path) + " on line " + std::to_string(Line) + ": ";
}

}  // namespace

TReader::TReader(TStream& Stream) : FStream(Stream), FState(std::make_unique<TReaderState>()) {}

TReader::~TReader() = default;

namespace {

// The steps of reading one form into its root, over the reader's state.

class TFormLoader {
public:
    TFormLoader(TReader& Reader, TReaderState& State, TComponent*& Root)
        : FReader(Reader), FState(State), FRoot(Root)
    {
    }

    // The order matters. Bodies are read first so that every component exists, then references are
    // connected, and only then does csReading go, so setters called by either step still see it.
    void ReadRootBody(const TFormObject& Form)
    {
        FRoot->Loading();
        FState.Read->Watch(FRoot);
        // A name the root already has is kept; the one in the form only fills a gap.
        if (FRoot->Name().empty() && !Form.Name.empty()) SetName(FRoot, Form);
        ReadBody(FRoot, Form, 0);
        ResolveFixups();
        for (TComponent* component : FState.Read->Components())
            if (component) component->SetComponentStateItem(csReading, false);
    }

    // After a failure: the components this reading made go, the others leave the loading state.
    void Abandon()
    {
        // Freeing one may free others; the watch turns those into nulls.
        const std::vector<TComponent*>& created = FState.Created->Components();
        // Goes backwards so that the components made last are freed first and a root made by this
        // reading goes at the end.
        for (size_t i = created.size(); i-- > 0;)
            if (TComponent* component = created[i]) component->Free();
        for (TComponent* component : FState.Read->Components()) {
            if (!component) continue;
            component->SetComponentStateItem(csReading, false);
            component->SetComponentStateItem(csLoading, false);
        }
    }

    // Loaded for every component read, in order; the first failure is raised after all ran.
    void CallLoaded()
    {
        std::exception_ptr failure;
        // Fixed before the loop, and the entries are fetched by index each time, because a Loaded
        // handler may free components and so change the list's contents.
        const size_t count = FState.Read->Components().size();
        for (size_t i = 0; i < count; ++i) {
            TComponent* component = FState.Read->Components()[i];
            if (!component) continue;
            try {
                component->Loaded();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            // Looked up afresh since Loaded may have freed this very component. The state is
            // cleared even if Loaded failed.
            if (TComponent* still = FState.Read->Components()[i]) still->SetComponentStateItem(csLoading, false);
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    void SetName(TComponent* Component, const TFormObject& Object)
    {
        try {
            Component->SetName(Object.Name);
        } catch (const Exception& e) {
            const std::string display = DisplayName(Object.Name, Object.ClassName);
            throw EReadError(ReadErrorContext(display, "", Object.Line) + e.Message());
        }
    }

    void ReadBody(TComponent* Component, const TFormObject& Object, int Depth)
    {
        // Set before the first property so that setters can tell they are being called by a
        // reader; ReadRootBody clears it for the whole form at once.
        Component->SetComponentStateItem(csReading, true);
        const std::string display = DisplayName(Object.Name, Object.ClassName);
        for (const TFormProperty& property : Object.Properties) {
            try {
                ReadProperty(Component, property, display);
            } catch (const Exception& e) {
                throw EReadError(ReadErrorContext(display, property.Path, property.Line) + e.Message());
            }
        }
        for (const TFormObject& child : Object.Children) ReadChild(Component, child, Depth + 1);
    }

    const TClassInfo& StoredClass(const TFormObject& Object)
    {
        const TClassInfo* info = GetClass(Object.ClassName);
        if (!info)
            throw EClassNotFound(ReadErrorContext(DisplayName(Object.Name, Object.ClassName), "", Object.Line) +
                                 "Class " + Object.ClassName + " not found");
        return *info;
    }

    void ReadChild(TComponent* Parent, const TFormObject& Object, int Depth)
    {
        const std::string context = ReadErrorContext(DisplayName(Object.Name, Object.ClassName), "", Object.Line);
        const TClassInfo& stored = StoredClass(Object);
        TComponent* component = nullptr;
        if (Object.Inherited) {
            // An inherited object names a component that already exists in the root and only
            // changes it. Such a component is not put in Created, so a failed reading leaves it
            // alive.
            component = Object.Name.empty() ? nullptr : FRoot->FindComponent(Object.Name);
            if (!component) throw EReadError(context + "Inherited component " + Object.Name + " not found");
            // The existing component may be of a class derived from the one in the text, but not
            // the reverse.
            if (!ClassOf(component, nullptr).InheritsFrom(&stored))
                throw EReadError(context + Object.Name + " is not a " + Object.ClassName);
            component->Loading();
        } else {
            try {
                // The root owns each component regardless of nesting; the nesting in the text is
                // passed on through SetParentComponent instead.
                component = stored.Create(FRoot);
            } catch (const Exception& e) {
                throw EReadError(context + e.Message());
            }
            // Done straight after creation, so that Abandon frees the component if any later step
            // fails.
            FState.Created->Watch(component);
            component->Loading();
            if (!Object.Name.empty()) SetName(component, Object);
        }
        FState.Read->Watch(component);
        try {
            component->SetParentComponent(Parent);
        } catch (const Exception& e) {
            throw EReadError(context + e.Message());
        }
        ReadBody(component, Object, Depth);
    }

    void ReadProperty(TPersistent* Instance, const TFormProperty& Property, const std::string& Display)
    {
        const std::vector<std::string> path = SplitPath(Property.Path);
        TPersistent* target = Instance;
        const TClassInfo* info = &ClassOf(target, nullptr);
        // Walks all parts but the last through owned objects. For "DBParams.Strings" one round
        // moves target to the object held by DBParams, and "Strings" is then looked up in that
        // object's class.
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            const TPropertyInfo* owned = info->FindProperty(path[i]);
            if (!owned) throw EReadError("Property " + path[i] + " does not exist");
            if (owned->Kind() != TPropertyKind::Object) throw EReadError("Property " + path[i] + " holds no object");
            TPersistent* object = owned->GetObject(target);
            if (!object) throw EReadError("Property " + path[i] + " holds no object");
            // The declared type serves as a fallback when the object's own class has no table.
            info = &ClassOf(object, &owned->ObjectType());
            target = object;
        }
        const std::string& name = path.back();
        const TPropertyInfo* property = info->FindProperty(name);
        // Not an error yet: the object may offer the name through DefineProperties, and
        // ReadDefinedProperty raises the error if it does not.
        if (!property) {
            ReadDefinedProperty(target, name, Property.Value);
            return;
        }
        switch (property->Kind()) {
        case TPropertyKind::Value: property->SetValue(target, Property.Value); break;
        case TPropertyKind::Reference: ReadReference(target, *property, Property, Display); break;
        case TPropertyKind::Object: throw EReadError("Property " + name + " holds an object, not a value");
        }
    }

    void ReadReference(TPersistent* Target, const TPropertyInfo& Property, const TFormProperty& Stored,
                       const std::string& Display)
    {
        const TValueType type = ValueTypeOf(Stored.Value);
        if (type == vaNil) {
            Property.SetReference(Target, nullptr);
        } else if (type == vaIdent) {
            // The component named may stand further down in the text, so only the name is kept for
            // now. The context is built here because the object and line are no longer at hand
            // when the fixups run.
            FState.Fixups.push_back(
                {Target, &Property, Stored.Value.Text, ReadErrorContext(Display, Stored.Path, Stored.Line)});
        } else {
            throw EReadError("Component name expected");
        }
    }

    void ReadDefinedProperty(TPersistent* Target, const std::string& Name, const TFormValue& Value)
    {
        // DefineProperties cannot be asked for one name, so it is run in full while the state says
        // which name is wanted; the reader's Define methods ignore the others.
        FState.Searching = true;
        FState.SearchName = Name;
        FState.Found = false;
        FState.Value = &Value;
        FState.ValueTaken = false;
        FState.Lists.clear();
        // Ends the search on the error path too, so that no pointer into the form is left behind
        // for later read calls.
        struct TEndSearch {
            TReaderState& State;
            ~TEndSearch()
            {
                State.Searching = false;
                State.Value = nullptr;
                State.Lists.clear();
            }
        } endSearch{FState};
        Target->DefineProperties(&FReader);
        if (!FState.Found) throw EReadError("Property " + Name + " does not exist");
    }

    TComponent* FindByName(const std::string& Name) const
    {
        // The root is tested on its own because the lookup below goes through the components
        // belonging to it.
        if (AnsiSameText(FRoot->Name(), Name)) return FRoot;
        return FRoot->FindComponent(Name);
    }

    void ResolveFixups()
    {
        for (const TFixup& fixup : FState.Fixups) {
            TComponent* target = FindByName(fixup.Target);
            if (!target) throw EReadError(fixup.Context + "Component " + fixup.Target + " not found");
            try {
                fixup.Property->SetReference(fixup.Instance, target);
            } catch (const Exception& e) {
                throw EReadError(fixup.Context + e.Message());
            }
        }
    }

    TReader& FReader;
    TReaderState& FState;
    TComponent*& FRoot;
};

std::string ReadStreamText(TStream& Stream)
{
    // Takes what lies between the current position and the end, not the whole stream. A position
    // past the end counts as empty, and the parser then reports "'object' expected but end of text
    // found".
    const int64_t size = Stream.Size() - Stream.Position();
    std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    if (!text.empty()) Stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
}

}  // namespace

TComponent* TReader::ReadRootComponent(TComponent* Root, TComponent* Owner)
{
    // A fresh state each time, so nothing from an earlier or failed reading can leak into this
    // one.
    FState = std::make_unique<TReaderState>();
    // The whole text is parsed before any component is created or changed, so a syntax error
    // leaves an existing root as it was.
    FState->Form = TFormParser(ReadStreamText(FStream)).ParseForm();
    const TFormObject& form = FState->Form;
    const std::string context = ReadErrorContext(DisplayName(form.Name, form.ClassName), "", form.Line);
    const TClassInfo* stored = GetClass(form.ClassName);
    if (!stored) throw EClassNotFound(context + "Class " + form.ClassName + " not found");

    const bool rootCreated = Root == nullptr;
    if (rootCreated) {
        if (form.Inherited) throw EReadError(context + "An inherited form is read into an existing component");
        try {
            Root = stored->Create(Owner);
        } catch (const Exception& e) {
            throw EReadError(context + e.Message());
        }
        // Watched from here on, so that a failure in the body frees a root made by this call. A
        // root passed in is never put in Created and stays with the caller.
        FState->Created->Watch(Root);
    } else {
        // The given root may be of a derived class, so its real class is compared with the one the
        // form names.
        const TClassInfo* actual = GetClassInfo(typeid(*Root));
        if (!actual) throw EReadError(context + "Class " + Root->ClassName() + " is not registered for stored forms");
        if (!actual->InheritsFrom(stored))
            throw EReadError(context + "A " + Root->ClassName() + " cannot be read from a form of " + form.ClassName);
    }
    FRoot = Root;

    TFormLoader loader(*this, *FState, FRoot);
    try {
        loader.ReadRootBody(form);
    } catch (...) {
        loader.Abandon();
        FRoot = nullptr;
        throw;
    }
    try {
        loader.CallLoaded();
    } catch (...) {
        // The root is the first entry in Read, and it is null if a Loaded handler already freed
        // it. Only a root made here is freed; one passed in is left to the caller.
        if (rootCreated && FState->Read->Components().front()) Root->Free();
        FRoot = nullptr;
        throw;
    }
    return Root;
}

void TReader::DefineProperty(const std::string& Name, const TReaderProc& ReadData, const TWriterProc&, bool)
{
    TReaderState& state = *FState;
    // Skips a repeated definition as well: the first match sets Found, so the value is not read
    // twice.
    if (!state.Searching || state.Found || !ReadData || !AnsiSameText(Name, state.SearchName)) return;
    state.Found = true;
    ReadData(this);
    // A callback must take the value completely. An open list is tested first, because the list
    // itself counts as taken as soon as it is begun.
    if (!state.Lists.empty()) throw EReadError("The list of property " + Name + " was not read to its end");
    if (!state.ValueTaken) throw EReadError("The value of property " + Name + " was not read");
}

void TReader::DefineBinaryProperty(const std::string& Name, const TStreamProc& ReadData, const TStreamProc&, bool)
{
    TReaderState& state = *FState;
    if (!state.Searching || state.Found || !ReadData || !AnsiSameText(Name, state.SearchName)) return;
    state.Found = true;
    if (state.Value->Kind != TFormValue::TKind::Binary) throw EReadError("Binary data expected");
    state.ValueTaken = true;
    TMemoryStream bytes;
    bytes.WriteBuffer(state.Value->Text.data(), static_cast<int64_t>(state.Value->Text.size()));
    // Writing left the position at the end; the callback expects to read from the start. The
    // stream lives only for the duration of the call.
    bytes.SetPosition(0);
    ReadData(&bytes);
}

namespace {

const TFormValue* PeekValue(const TReaderState& State)
{
    // The innermost open list decides. While it is used up the answer is null, even if the list
    // around it has more items, until ReadListEnd closes it.
    if (!State.Lists.empty()) {
        const TListCursor& cursor = State.Lists.back();
        return cursor.Next < cursor.Items->size() ? &(*cursor.Items)[cursor.Next] : nullptr;
    }
    return State.Value && !State.ValueTaken ? State.Value : nullptr;
}

const TFormValue& TakeValue(TReaderState& State)
{
    if (!State.Value) throw EReadError("No property value is being read");
    const TFormValue* value = PeekValue(State);
    if (!value) throw EReadError(State.Lists.empty() ? "No more values" : "Unexpected end of list");
    // Counts the value as used before the caller checks its kind, so a conversion that fails does
    // not leave it to be read again.
    if (!State.Lists.empty())
        ++State.Lists.back().Next;
    else
        State.ValueTaken = true;
    return *value;
}

}  // namespace

TValueType TReader::NextValue() const
{
    const TFormValue* value = PeekValue(*FState);
    return value ? ValueTypeOf(*value) : vaNull;
}

int TReader::ReadInteger()
{
    // The int limits are passed along so that the conversion knows the range wanted before the
    // result is narrowed.
    return static_cast<int>(FormValueToInteger(TakeValue(*FState), INT_MIN, INT_MAX));
}

int64_t TReader::ReadInt64()
{
    return FormValueToInteger(TakeValue(*FState), INT64_MIN, INT64_MAX);
}

bool TReader::ReadBoolean()
{
    return FormValueToBoolean(TakeValue(*FState));
}

std::string TReader::ReadString()
{
    return FormValueToString(TakeValue(*FState));
}

std::string TReader::ReadIdent()
{
    const TFormValue& value = TakeValue(*FState);
    if (value.Kind != TFormValue::TKind::Ident) throw EReadError("Identifier expected");
    return value.Text;
}

void TReader::ReadListBegin()
{
    // Taking the list moves the outer cursor past it before the inner one is pushed. In ((1 2) 3)
    // the outer cursor already stands on 3 while 1 and 2 are read, so closing the inner list needs
    // no adjustment.
    const TFormValue& value = TakeValue(*FState);
    if (value.Kind != TFormValue::TKind::List) throw EReadError("List expected");
    FState->Lists.push_back({&value.Items, 0});
}

bool TReader::EndOfList() const
{
    // False when no list is open, so it cannot be used to tell whether a plain value is left;
    // NextValue answers that.
    return !FState->Lists.empty() && FState->Lists.back().Next >= FState->Lists.back().Items->size();
}

void TReader::ReadListEnd()
{
    if (FState->Lists.empty()) throw EReadError("No list is being read");
    // Items left over are an error rather than being skipped.
    if (!EndOfList()) throw EReadError("End of list expected");
    FState->Lists.pop_back();
}

// ---------------------------------------------------------------------------------------------
// Writing

struct TWriterState {
    TComponent* RootAncestor = nullptr;
    std::set<const TComponent*> Writing;  // the components on the way from the root

    // Where DefineProperty puts what it writes: the object's properties, under a prefix.
    std::vector<TFormProperty>* Out = nullptr;
    std::string Prefix;
    std::string ObjectName;

    // The values of the DefineProperty writer that runs.
    bool Building = false;
    // Values completed outside any list. A property has exactly one, which DefineProperty checks
    // once the callback is done.
    std::vector<TFormValue> Built;
    // Lists begun but not ended, innermost last.
    std::vector<TFormValue> OpenLists;
};

// Lets the writing helpers below set the ancestor that TFiler::Ancestor shows.
class TWriterAccess {
public:
    static void SetAncestor(TWriter& Writer, TPersistent* Ancestor) { Writer.FAncestor = Ancestor; }
};

namespace {

std::string WriteErrorContext(const std::string& Object, const std::string& Path)
{
    return "Error writing " + Object + "." + Path + ": ";
}

class TFormSaver {
public:
    TFormSaver(TWriter& Writer, TWriterState& State, TComponent* Root) : FWriter(Writer), FState(State), FRoot(Root) {}

    TFormObject WriteObject(TComponent* Component, TComponent* Ancestor)
    {
        // Guards against a component that turns up among its own descendants, which would recurse
        // without end. The throw comes before the cleanup object exists, so the outer call's entry
        // stays in the set.
        if (!FState.Writing.insert(Component).second)
            throw EWriteError("Component " + Component->Name() + " is nested in itself");
        struct TEndWriting {
            TWriterState& State;
            TComponent* Component;
            ~TEndWriting()
            {
                State.Writing.erase(Component);
                Component->SetComponentStateItem(csWriting, false);
            }
        } endWriting{FState, Component};
        Component->SetComponentStateItem(csWriting, true);

        const TClassInfo& info = ClassOf(Component, nullptr);
        TFormObject object;
        // Having an ancestor is what makes an object "inherited", which on reading means that the
        // component must already exist.
        object.Inherited = Ancestor != nullptr;
        object.Name = Component->Name();
        object.ClassName = info.Name();
        const std::string display = DisplayName(object.Name, object.ClassName);
        WriteProperties(Component, info, Ancestor, "", display, object.Properties, 0);
        // Each child is written in full, with its own descendants, before the next one is asked
        // for.
        Component->GetChildren(
            [&](TComponent* Child) { object.Children.push_back(WriteObject(Child, AncestorOf(Child))); }, FRoot);
        return object;
    }

private:
    TComponent* AncestorOf(TComponent* Child) const
    {
        if (!FState.RootAncestor || Child->Name().empty()) return nullptr;
        TComponent* ancestor = FState.RootAncestor->FindComponent(Child->Name());
        // Only a component of exactly the same class serves as an ancestor. With another class
        // under the same name, the child is written as a new "object".
        return ancestor && typeid(*ancestor) == typeid(*Child) ? ancestor : nullptr;
    }

    TFormValue ReferenceValue(TComponent* Component) const
    {
        if (!Component) return TFormValue::MakeIdent("nil");
        // Reading looks a reference up as the root or through the root by name, so anything else
        // is refused here instead of yielding a text that cannot be read back.
        if (Component->Name().empty() || (Component != FRoot && Component->Owner() != FRoot))
            throw EWriteError("The component referred to is not a named component of the form");
        return TFormValue::MakeIdent(Component->Name());
    }

    void WriteProperties(TPersistent* Instance, const TClassInfo& Info, TPersistent* Ancestor,
                         const std::string& Prefix, const std::string& Display, std::vector<TFormProperty>& Out,
                         int Depth)
    {
        if (Depth > kMaxNesting) throw EWriteError(WriteErrorContext(Display, Prefix) + "Objects nest too deep");
        for (const TPropertyInfo* property : Info.Properties()) {
            // An owned object is not a value itself: its properties are added to the same list
            // under a longer prefix, so DBParams with lines comes out as "DBParams.Strings".
            if (property->Kind() == TPropertyKind::Object) {
                WriteOwnedObject(Instance, *property, Ancestor, Prefix, Display, Out, Depth);
                continue;
            }
            try {
                // A property equal to the ancestor's is left out, because reading starts from a
                // component that already has that value.
                if (!property->IsStored(Instance) || !property->DiffersFrom(Instance, Ancestor)) continue;
                TFormValue value = property->Kind() == TPropertyKind::Value
                                       ? property->GetValue(Instance)
                                       : ReferenceValue(property->GetReference(Instance));
                Out.push_back({Prefix + property->Name(), std::move(value), 0});
            } catch (const Exception& e) {
                throw EWriteError(WriteErrorContext(Display, Prefix + property->Name()) + e.Message());
            }
        }
        // Comes after the table's properties, so the defined ones stand last for each object.
        WriteDefinedProperties(Instance, Ancestor, Prefix, Display, Out);
    }

    void WriteOwnedObject(TPersistent* Instance, const TPropertyInfo& Property, TPersistent* Ancestor,
                          const std::string& Prefix, const std::string& Display, std::vector<TFormProperty>& Out,
                          int Depth)
    {
        if (!Property.IsStored(Instance)) return;
        TPersistent* object = Property.GetObject(Instance);
        if (!object) return;
        // Compares with the matching object inside the ancestor, so only the differences within
        // the owned object are written.
        TPersistent* ancestorObject = Ancestor ? Property.GetObject(Ancestor) : nullptr;
        WriteProperties(object, ClassOf(object, &Property.ObjectType()), ancestorObject,
                        Prefix + Property.Name() + ".", Display, Out, Depth + 1);
    }

    void WriteDefinedProperties(TPersistent* Instance, TPersistent* Ancestor, const std::string& Prefix,
                                const std::string& Display, std::vector<TFormProperty>& Out)
    {
        // Puts the writer's target and ancestor back even when DefineProperties throws. After the
        // outermost call Out is null again.
        struct TRestore {
            TWriterState& State;
            TWriter& Writer;
            std::vector<TFormProperty>* Out;
            std::string Prefix;
            std::string ObjectName;
            TPersistent* Ancestor;
            ~TRestore()
            {
                State.Out = Out;
                State.Prefix = Prefix;
                State.ObjectName = ObjectName;
                TWriterAccess::SetAncestor(Writer, Ancestor);
            }
        } restore{FState, FWriter, FState.Out, FState.Prefix, FState.ObjectName, FWriter.Ancestor()};
        FState.Out = &Out;
        FState.Prefix = Prefix;
        FState.ObjectName = Display;
        TWriterAccess::SetAncestor(FWriter, Ancestor);
        Instance->DefineProperties(&FWriter);
    }

    TWriter& FWriter;
    TWriterState& FState;
    TComponent* FRoot;
};

}  // namespace

TWriter::TWriter(TStream& Stream) : FStream(Stream), FState(std::make_unique<TWriterState>()) {}

TWriter::~TWriter() = default;

void TWriter::WriteDescendent(TComponent* Root, TComponent* Ancestor)
{
    FRoot = Root;
    FState->RootAncestor = Ancestor;
    TFormSaver saver(*this, *FState, Root);
    // The form is collected and rendered in full before the stream is touched, so a failure while
    // collecting writes nothing.
    const TFormObject form = saver.WriteObject(Root, Ancestor);
    std::string text;
    RenderObject(text, form, 0);
    FStream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

namespace {

// Adds to the innermost open list if there is one, else to the property's own values. Refusing to
// work outside a DefineProperty callback keeps stray Write calls from being lost unnoticed.
void AddBuiltValue(TWriterState& State, TFormValue Value)
{
    if (!State.Building) throw EWriteError("No property value is being written");
    if (!State.OpenLists.empty())
        State.OpenLists.back().Items.push_back(std::move(Value));
    else
        State.Built.push_back(std::move(Value));
}

}  // namespace

void TWriter::DefineProperty(const std::string& Name, const TReaderProc&, const TWriterProc& WriteData, bool HasData)
{
    TWriterState& state = *FState;
    // Besides skipping empty properties, this ignores a definition made from inside a running
    // callback, whose values would mix with those being built.
    if (!HasData || !WriteData || !state.Out || state.Building) return;
    const std::string context = WriteErrorContext(state.ObjectName, state.Prefix + Name);
    // The name is written without quotes, so anything but an identifier could not be parsed again.
    if (!IsIdentifier(Name)) throw EWriteError(context + "The name is not an identifier");
    state.Building = true;
    // Clears what a callback that threw may have left behind.
    state.Built.clear();
    state.OpenLists.clear();
    try {
        WriteData(this);
    } catch (const Exception& e) {
        state.Building = false;
        throw EWriteError(context + e.Message());
    }
    state.Building = false;
    if (!state.OpenLists.empty()) throw EWriteError(context + "A list was not ended");
    // Several values need a list around them: two WriteInteger calls without WriteListBegin fail
    // here, and so does a callback that writes nothing.
    if (state.Built.size() != 1) throw EWriteError(context + "A property writes exactly one value");
    state.Out->push_back({state.Prefix + Name, std::move(state.Built.front()), 0});
}

void TWriter::DefineBinaryProperty(const std::string& Name, const TStreamProc&, const TStreamProc& WriteData,
                                   bool HasData)
{
    TWriterState& state = *FState;
    if (!HasData || !WriteData || !state.Out || state.Building) return;
    const std::string context = WriteErrorContext(state.ObjectName, state.Prefix + Name);
    if (!IsIdentifier(Name)) throw EWriteError(context + "The name is not an identifier");
    TMemoryStream bytes;
    try {
        WriteData(&bytes);
    } catch (const Exception& e) {
        throw EWriteError(context + e.Message());
    }
    const auto* data = static_cast<const char*>(bytes.Memory());
    // An empty stream may have no memory block, and it then becomes empty binary data, written as
    // "{}".
    state.Out->push_back({state.Prefix + Name,
                          TFormValue::MakeBinary(data ? std::string(data, static_cast<size_t>(bytes.Size())) : ""), 0});
}

void TWriter::WriteInteger(int64_t Value)
{
    AddBuiltValue(*FState, TFormValue::MakeInteger(Value));
}

void TWriter::WriteBoolean(bool Value)
{
    AddBuiltValue(*FState, ToFormValue(Value));
}

void TWriter::WriteString(const std::string& Value)
{
    AddBuiltValue(*FState, TFormValue::MakeString(Value));
}

void TWriter::WriteIdent(const std::string& Value)
{
    // Rendered as it stands, so a blank or a leading digit would turn into other tokens on
    // reading.
    if (!IsIdentifier(Value)) throw EWriteError("'" + Value + "' is not an identifier");
    AddBuiltValue(*FState, TFormValue::MakeIdent(Value));
}

void TWriter::WriteListBegin()
{
    if (!FState->Building) throw EWriteError("No property value is being written");
    FState->OpenLists.push_back(TFormValue::MakeList({}));
}

void TWriter::WriteListEnd()
{
    if (FState->OpenLists.empty()) throw EWriteError("No list is being written");
    // Taken off the stack before it is added, so that it lands in the list around it, or in Built,
    // and not in itself.
    TFormValue list = std::move(FState->OpenLists.back());
    FState->OpenLists.pop_back();
    AddBuiltValue(*FState, std::move(list));
}

// ---------------------------------------------------------------------------------------------
// Texts and resources

TComponent* ReadComponentText(const std::string& Text, TComponent* Instance, TComponent* Owner)
{
    TStringStream stream(Text);
    TReader reader(stream);
    return reader.ReadRootComponent(Instance, Owner);
}

std::string WriteComponentText(TComponent* Root, TComponent* Ancestor)
{
    TStringStream stream;
    TWriter writer(stream);
    writer.WriteDescendent(Root, Ancestor);
    return stream.DataString();
}

namespace {

// Lock guards Texts, which is reached only through the two functions below.
struct TFormResources {
    std::mutex Lock;
    std::map<std::string, std::string> Texts;  // by upper-cased name
};

TFormResources& FormResources()
{
    // Created on first use, so forms may be registered from static initialisers in any order. The
    // language makes this first initialisation thread-safe.
    static TFormResources resources;
    return resources;
}

}  // namespace

bool RegisterFormResource(const std::string& Name, std::string_view Text)
{
    TFormResources& resources = FormResources();
    std::lock_guard<std::mutex> guard(resources.Lock);
    // The first text under a name stays; a second one, even in another letter case, is dropped and
    // reported as false.
    return resources.Texts.emplace(AnsiUpperCase(Name), std::string(Text)).second;
}

const std::string* FindFormResource(const std::string& Name)
{
    TFormResources& resources = FormResources();
    std::lock_guard<std::mutex> guard(resources.Lock);
    auto found = resources.Texts.find(AnsiUpperCase(Name));
    // The pointer remains valid after the lock is released, because map entries do not move and
    // none is removed or changed once added.
    return found == resources.Texts.end() ? nullptr : &found->second;
}

TComponent* ReadComponentResource(TComponent* Instance, const std::string& ResourceName)
{
    const std::string* text = FindFormResource(ResourceName);
    if (!text) throw EFilerError("Resource " + ResourceName + " not found");
    return ReadComponentText(*text, Instance);
}

// ---------------------------------------------------------------------------------------------
// The lines of a string list as the list property "Strings"

namespace {

void ReadLines(TStrings& Lines, TReader& Reader)
{
    // Begun before the update and before Clear, so a value that is no list raises its error with
    // the old lines still in place.
    Reader.ReadListBegin();
    Lines.BeginUpdate();
    try {
        Lines.Clear();
        while (!Reader.EndOfList()) Lines.Add(Reader.ReadString());
        Reader.ReadListEnd();
    } catch (...) {
        // The reading error is the one to report; a change handler failing as well is dropped.
        try {
            Lines.EndUpdate();
        } catch (...) {
        }
        throw;
    }
    // Change handlers run here, outside any destructor, so their errors reach the reader.
    Lines.EndUpdate();
}

void WriteLines(const TStrings& Lines, TWriter& Writer)
{
    Writer.WriteListBegin();
    for (int i = 0; i < Lines.Count(); ++i) Writer.WriteString(Lines.Strings(i));
    Writer.WriteListEnd();
}

}  // namespace

void TStrings::DefineProperties(TFiler* Filer)
{
    const auto* ancestor = dynamic_cast<const TStrings*>(Filer->Ancestor());
    // With an ancestor, an emptied list still counts as a change: if the ancestor has the line "a"
    // and this list none, "Strings = ()" is written, and ReadLines then clears the inherited
    // lines. Without one, an empty list is left out.
    const bool hasData = ancestor ? !Equals(ancestor) : Count() > 0;
    Filer->DefineProperty(
        "Strings", TReaderProc([this](TReader* Reader) { ReadLines(*this, *Reader); }, this),
        TWriterProc([this](TWriter* Writer) { WriteLines(*this, *Writer); }, this), hasData);
}

/*
 * Takes SQL statements apart by scanning their text, without building a syntax tree, and rebuilds
 * them with changed WHERE, ORDER BY and PLAN clauses. TSQLParser keeps the text; its Scan walks it
 * past quotes and comments, tracks bracket depth and asks a predicate at each remaining position,
 * and the clause methods chain such scans through shared fields such as FFoundPos and FDepth.
 * Edits return a new string and leave the parser's text alone. The free routines at the end wrap a
 * temporary parser or work on table and field names. Positions are one-based, with 0 for not
 * found, except in SkipQuoteOrComment.
 */
#include "SqlTxtRtns.h"

#include <algorithm>
#include <cstring>

#include "CodePage.h"
#include "StrUtil.h"

// An entry's position is its character set number, and UNKNOWN holds the places that have no name.
// Inserting or removing an entry in the middle would shift the numbers of those behind it.
const char* const CharacterSetNames[CharacterSetCount] = {
    "NONE",      "OCTETS",    "ASCII",     "UNICODE_FSS", "UTF8",      "SJIS_0208", "EUCJ_0208",
    "UNKNOWN",   "UNKNOWN",   "DOS737",    "DOS437",      "DOS850",    "DOS865",    "DOS860",
    "DOS863",    "DOS775",    "DOS858",    "DOS862",      "DOS864",    "NEXT",      "UNKNOWN",
    "ISO8859_1", "ISO8859_2", "ISO8859_3", "UNKNOWN",     "UNKNOWN",   "UNKNOWN",   "UNKNOWN",
    "UNKNOWN",   "UNKNOWN",   "UNKNOWN",   "UNKNOWN",     "UNKNOWN",   "UNKNOWN",   "ISO8859_4",
    "ISO8859_5", "ISO8859_6", "ISO8859_7", "ISO8859_8",   "ISO8859_9", "ISO8859_13", "UNKNOWN",
    "UNKNOWN",   "UNKNOWN",   "KSC_5601",  "DOS852",      "DOS857",    "DOS861",    "DOS866",
    "DOS869",    "CYRL",      "WIN1250",   "WIN1251",     "WIN1252",   "WIN1253",   "WIN1254",
    "BIG_5",     "GB_2312",   "WIN1255",   "WIN1256",     "WIN1257"};

namespace {

const char* const CRLF = "\r\n";

bool IsBlankChar(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The character that may stand before a keyword.
bool IsKeywordLead(char c) { return IsBlankChar(c) || c == ')'; }

// The character that must follow a keyword; 0 stands for the end of the text.
bool IsDelimiterChar(char c) { return c == 0 || IsBlankChar(c) || c == '(' || c == '-' || c == '/' || c == ';'; }

// The same characters as IsKeywordLead accepts, in the form PosWordCI takes. Change both together,
// or FindKeyword and the scan predicates will disagree about where a keyword may stand.
const TCharSet& KeywordLeadSet()
{
    static const TCharSet set{'\t', '\n', '\r', ' ', ')'};
    return set;
}

// The counterpart of IsDelimiterChar for PosWordCI; the two must list the same characters. Neither
// a comma nor a closing bracket is among them, so a keyword directly followed by one is not
// recognised.
const TCharSet& DelimiterSet()
{
    static const TCharSet set{'\0', '\t', '\n', '\r', ' ', '(', '-', '/', ';'};
    return set;
}

// The one bounds-checked reader of a text: 0 before the first and after the last character.
char CharAt(const std::string& text, int pos)
{
    return pos >= 1 && pos <= static_cast<int>(text.size()) ? text[pos - 1] : '\0';
}

int Length(const std::string& text) { return static_cast<int>(text.size()); }

// text[from..to], clamped to the text; empty when to < from.
std::string Slice(const std::string& text, int from, int to)
{
    // Positions are one-based and both ends are included: Slice("SELECT", 2, 4) gives "ELE".
    // Clamping first lets callers pass a position just outside the text, such as start - 1 when
    // start is 1.
    from = std::max(from, 1);
    to = std::min(to, Length(text));
    if (to < from)
        return {};
    return text.substr(from - 1, to - from + 1);
}

std::string SliceFrom(const std::string& text, int from) { return Slice(text, from, Length(text)); }

// Changes a to z and nothing else, whatever the locale, so bytes of national characters pass
// through unaltered.
char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Word (upper-case ASCII) stands at pos; each letter may be written in either case.
bool WordAt(const std::string& text, int pos, const char* word)
{
    // No length check is needed: past the end CharAt yields 0, which differs from any letter of
    // the word, so a word cut off by the end of the text fails.
    for (int i = 0; word[i] != '\0'; ++i) {
        if (UpperAsciiChar(CharAt(text, pos + i)) != word[i])
            return false;
    }
    return true;
}

int WordLength(const char* word) { return static_cast<int>(std::strlen(word)); }

// Word at pos followed by a delimiter.
bool KeywordAt(const std::string& text, int pos, const char* word)
{
    // The delimiter test keeps WHERE from matching the start of WHEREABOUTS. At the end of the
    // text CharAt gives 0, which counts as a delimiter, so a keyword may be the last word.
    return WordAt(text, pos, word) && IsDelimiterChar(CharAt(text, pos + WordLength(word)));
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// Works with zero-based positions, and End is the index just past the skipped part. The same
// number is therefore the one-based position of its last character, which the parser's methods
// rely on when they convert. For ordinary text End stays equal to Pos, so a caller has to advance
// by itself.
TSqlSkip SkipQuoteOrComment(std::string_view Text, size_t Pos)
{
    TSqlSkip skip;
    skip.End = Pos;
    if (Pos >= Text.size())
        return skip;
    const char c = Text[Pos];
    const char next = Pos + 1 < Text.size() ? Text[Pos + 1] : '\0';
    if (c == '\'' || c == '"') {
        skip.Kind = c == '\'' ? TSqlSkipKind::String : TSqlSkipKind::QuotedName;
        size_t at = Pos + 1;
        // For 'it''s' the search from index 1 finds the quote at 3; the one at 4 doubles it, so
        // the search resumes at 5, finds the quote at 6 and End becomes 7.
        for (;;) {
            const size_t close = Text.find(c, at);
            if (close == std::string_view::npos) {
                skip.End = Text.size();
                skip.Closed = false;
                return skip;
            }
            if (close + 1 < Text.size() && Text[close + 1] == c) {
                at = close + 2;  // a doubled quote stands for itself
                continue;
            }
            skip.End = close + 1;
            return skip;
        }
    }
    if (c == '/' && next == '*') {
        skip.Kind = TSqlSkipKind::BlockComment;
        const size_t close = Text.find("*/", Pos + 2);
        skip.Closed = close != std::string_view::npos;
        skip.End = skip.Closed ? close + 2 : Text.size();
        return skip;
    }
    if (c == '-' && next == '-') {
        skip.Kind = TSqlSkipKind::LineComment;
        // The line end itself is not part of the comment. It stays in the text for the caller,
        // where it still acts as a blank in front of a following keyword.
        const size_t lineEnd = Text.find_first_of("\r\n", Pos + 2);
        skip.End = lineEnd == std::string_view::npos ? Text.size() : lineEnd;
    }
    return skip;
}

// --- TSQLParser

TSQLParser::TSQLParser() : FTableList(std::make_unique<TStringList>()) {}

TSQLParser::TSQLParser(const std::string& SQL) : TSQLParser() { SetSQL(SQL); }

TSQLParser::~TSQLParser() = default;

char TSQLParser::At(int Pos) const { return CharAt(FText, Pos); }

std::string TSQLParser::Copy(int From, int To) const { return Slice(FText, From, To); }

bool TSQLParser::KeywordWithLeadAt(int Pos, const char* Word) const
{
    // A keyword at position 1 is refused because nothing stands before it. The clause keywords
    // sought this way come after the statement's first word.
    return Pos > 1 && IsKeywordLead(At(Pos - 1)) && KeywordAt(FText, Pos, Word);
}

// Loads a text and resets what depends on it. The order matters: FScanStart is found by using
// FText and FLength, and the statement kind is read at FScanStart. Clearing the table list makes
// GetTablesByKind compute it again for the new text.
void TSQLParser::SetSQL(const std::string& SQL)
{
    FText = SQL;
    FLength = Length(FText);
    FTableList->Clear();
    FScanStart = 1;
    SkipBlanksAndComments(FText, FLength, FScanStart);
    DetectStatementKind();
}

void TSQLParser::DetectStatementKind()
{
    FStatementKind = skUnknown;
    const int s = FScanStart;
    if (s <= FLength && (s == 1 || IsKeywordLead(At(s - 1)))) {
        if (KeywordAt(FText, s, "SELECT")) {
            FStatementKind = skSelect;
        } else if (KeywordAt(FText, s, "UPDATE")) {
            FStatementKind = skUpdate;
        } else if (KeywordAt(FText, s, "DELETE")) {
            FStatementKind = skDelete;
        } else if (KeywordAt(FText, s, "INSERT")) {
            FStatementKind = skInsert;
        } else if (KeywordAt(FText, s, "EXECUTE")) {
            // The second word decides between procedure and block; with neither the kind remains
            // skUnknown. Comments may stand between the two words, whereas after SET below blanks
            // alone are skipped.
            int pos = s + 7;
            SkipBlanksAndComments(FText, FLength, pos);
            if (KeywordAt(FText, pos, "PROCEDURE"))
                FStatementKind = skExecuteProcedure;
            else if (KeywordAt(FText, pos, "BLOCK"))
                FStatementKind = skExecuteBlock;
        } else if (KeywordAt(FText, s, "ALTER") || KeywordAt(FText, s, "CREATE") || KeywordAt(FText, s, "DROP") ||
                   KeywordAt(FText, s, "RECREATE")) {
            FStatementKind = skDDL;
        } else if (KeywordAt(FText, s, "SET")) {
            int pos = s + 3;
            while (IsBlankChar(At(pos)))
                ++pos;
            if (KeywordAt(FText, pos, "GENERATOR"))
                FStatementKind = skDDL;
        }
    }
    // The range test depends on the order in which the kinds are declared: a kind placed between
    // skSelect and skExecuteProcedure becomes DML by that alone. skExecuteBlock is tested
    // separately.
    FIsDML = (FStatementKind >= skSelect && FStatementKind <= skExecuteProcedure) ||
             FStatementKind == skExecuteBlock;
}

// Walks the text from From, keeping track of quotes, comments and brackets, and stops at the first
// position of ordinary text where the predicate succeeds. The bracket depth carries on from the
// previous scan; callers that start afresh set it to 0.
void TSQLParser::Scan(int From, TScanPredicate Predicate)
{
    if (Predicate == nullptr)
        return;
    // Results of the previous scan are wiped here, so a caller must copy FFoundPos before starting
    // the next one. FDepth is deliberately not reset; FStartDepth records it as the level at which
    // this scan began.
    FState = ssText;
    FFoundPos = 0;
    FStartDepth = FDepth;
    FOccurrenceCount = 0;
    FFoundAtBracket = false;
    bool found = false;
    for (int pos = std::max(From, 1); pos <= FLength && !found; ++pos) {
        FCurrentPos = pos;
        const TSqlSkip skip = SkipQuoteOrComment(FText, static_cast<size_t>(pos - 1));
        if (skip.Kind != TSqlSkipKind::None) {
            FState = StateAfter(skip, FText.size());
            if (FState != ssText)
                break;  // the text ends inside it
            // End is an exclusive zero-based index, so as a one-based position it names the last
            // skipped character.
            pos = static_cast<int>(skip.End);  // its last character; the loop steps past it
            // A line comment ends at CR or at LF. A lone LF is then read as ordinary text, as the
            // LF of CR LF is, so LF-only texts are analysed as CR LF texts are.
            if (skip.Kind == TSqlSkipKind::LineComment && At(pos + 1) == '\r')
                ++pos;
            continue;
        }
        const char c = At(pos);
        switch (c) {
        case '(':
            ++FDepth;
            break;
        case ')':
            // This bracket closes one that was opened before the scan began. In "(select a from t
            // where b = 1)", a scan from b starts at depth 1, and the last bracket would bring it
            // to 0, so the sub-select's clause ends there. FDepth is left as it was.
            if (FStopAtEnclosingBracket && FDepth - 1 < FStartDepth) {
                FFoundPos = pos;
                FFoundAtBracket = true;
                found = true;
            } else {
                --FDepth;
            }
            break;
        // Stars and minus signs are passed over without asking the predicate, as are brackets. A
        // clause end at the last character is therefore not seen here when that character is one
        // of them; the call after the loop covers it.
        case '*':
        case '-':
            break;
        default:
            if ((this->*Predicate)(pos)) {
                FFoundPos = pos;
                found = true;
            }
            break;
        }
    }
    // The end of the text ends a "--" comment as a line end does; other open quotes and comments
    // hide it.
    if (!found && (FState == ssText || FState == ssLineComment)) {
        FCurrentPos = FLength;
        // Lets predicates that accept the last character end their clause there. It can be the
        // second call for that position, so a counting predicate must reject it; IsWhere and
        // IsPlan do, since they need five characters from the position on.
        if ((this->*Predicate)(FLength))
            FFoundPos = FLength;
    }
    // Both options hold for one scan. Callers set them immediately before Scan, and clearing them
    // here keeps a later scan from inheriting them.
    FWantedOccurrence = 0;
    FStopAtEnclosingBracket = false;
}

uint8_t TSQLParser::StateAfter(const TSqlSkip& Skip, size_t TextLength)
{
    switch (Skip.Kind) {
    case TSqlSkipKind::LineComment:
        // A line comment is over once its line ends, so what matters is whether it reaches the end
        // of the text. The other kinds are open when their closing mark is missing.
        return Skip.End >= TextLength ? ssLineComment : ssText;
    case TSqlSkipKind::String:
        return Skip.Closed ? ssText : ssString;
    case TSqlSkipKind::QuotedName:
        return Skip.Closed ? ssText : ssQuotedName;
    case TSqlSkipKind::BlockComment:
        return Skip.Closed ? ssText : ssBlockComment;
    default:
        return ssText;
    }
}

// --- Predicates of the scan

bool TSQLParser::CountOccurrence()
{
    // Has to come last in a predicate's condition, so that real matches alone are counted. With a
    // wanted occurrence of 2 the first match answers false and the scan goes on; with 0 the first
    // match is taken.
    ++FOccurrenceCount;
    return FWantedOccurrence == 0 || FOccurrenceCount >= FWantedOccurrence;
}

// The depth test passes over the FROM of a sub-select in the field list and that of EXTRACT(YEAR
// FROM D), which both stand inside brackets.
bool TSQLParser::IsFromAtTopLevel(int Pos) { return FDepth == 0 && KeywordWithLeadAt(Pos, "FROM"); }

bool TSQLParser::IsFrom(int Pos) { return KeywordWithLeadAt(Pos, "FROM"); }

// Succeeds on the blank before the keyword that ends the list, not on the keyword itself, or on
// the last character of the text. GetFromTables and AddWhereCondition compute their cuts from that
// blank.
bool TSQLParser::IsFromListEnd(int Pos)
{
    if (!SameLevel())
        return false;
    if (Pos == FLength)
        return true;
    if (!IsBlankChar(At(Pos)))
        return false;
    const int next = Pos + 1;
    if ((WordAt(FText, next, "FOR") && IsBlankChar(At(next + 3))) ||
        (WordAt(FText, next, "GROUP") && IsBlankChar(At(next + 5))))
        return true;
    for (const char* word : {"HAVING", "ORDER", "PLAN", "UNION", "WHERE"}) {
        if (KeywordAt(FText, next, word))
            return true;
    }
    return false;
}

bool TSQLParser::IsInto(int Pos) { return KeywordWithLeadAt(Pos, "INTO"); }

bool TSQLParser::IsWhere(int Pos) { return IsWhereKeywordAt(FText, Pos) && CountOccurrence(); }

// Succeeds on the first letter of the ending keyword, unlike IsFromListEnd, which stops one
// character earlier. GetWhereClause steps back by one for this reason.
bool TSQLParser::IsWhereEnd(int Pos) { return SameLevel() && IsWhereEndKeywordAt(FText, Pos); }

bool TSQLParser::IsPlan(int Pos)
{
    return FLength - Pos + 1 >= 5 && KeywordWithLeadAt(Pos, "PLAN") && CountOccurrence();
}

// Stops on the blank before ORDER or on the last character. Further blanks in front of ORDER are
// trimmed by FindPlanClause.
bool TSQLParser::IsPlanEnd(int Pos)
{
    if (!SameLevel())
        return false;
    return Pos == FLength || (IsBlankChar(At(Pos)) && KeywordAt(FText, Pos + 1, "ORDER"));
}

bool TSQLParser::IsOrderAtTopLevel(int Pos) { return FDepth == 0 && KeywordWithLeadAt(Pos, "ORDER"); }

bool TSQLParser::IsBy(int Pos) { return KeywordWithLeadAt(Pos, "BY"); }

// Where the text of a clause begins after its keyword: past blanks, ";", end-of-text characters and
// comments. A lone "-" is a minus sign and stays; so does a "/*" that never closes, which the scan
// then reads to the end.
int TSQLParser::SkipToClauseText(int Pos) const
{
    while (Pos <= FLength) {
        const char c = At(Pos);
        if (IsBlankChar(c) || c == ';' || c == '\0') {
            ++Pos;
            continue;
        }
        const TSqlSkip skip = SkipQuoteOrComment(FText, static_cast<size_t>(Pos - 1));
        const bool comment = skip.Kind == TSqlSkipKind::LineComment || skip.Kind == TSqlSkipKind::BlockComment;
        if (!comment || !skip.Closed)
            break;
        // One past the comment in one-based terms. After a line comment this is the line end,
        // which the next round skips as a blank.
        Pos = static_cast<int>(skip.End) + 1;
    }
    return Pos;
}

bool TSQLParser::EndsInLineComment(const std::string& Text)
{
    TSQLParser parser(Text);
    // Scan leaves ssLineComment in FState when a "--" runs on to the end of the text. "a -- b"
    // therefore gives true, the same text with a line end behind it false, and a "--" inside
    // quotes does not count.
    parser.Scan(1, &TSQLParser::NeverFound);
    return parser.FState == ssLineComment;
}

// --- FROM and the tables

void TSQLParser::GetFromClause(int& Start, int& End)
{
    Start = 0;
    End = 0;
    FDepth = 0;
    Scan(FScanStart, &TSQLParser::IsFromAtTopLevel);
    if (FFoundPos == 0)
        return;
    Start = FFoundPos;
    // Start + 5 is behind FROM and its delimiter. In "select a from t where b = 1" FROM stands at
    // 10, the scan begins at 15 and End becomes 16, the blank before WHERE.
    Scan(Start + 5, &TSQLParser::IsFromListEnd);
    // Nothing is found when the text ends inside an open quote or block comment; the list then
    // runs to the end of the text.
    End = FFoundPos != 0 ? FFoundPos : FLength;
}

// A name as written: up to the first delimiter outside double quotes; a closing quote ends it.
std::string TSQLParser::ReadWord(int& Pos) const
{
    // Pos is moved on past the word, so two calls in a row read a table and the word behind it.
    // The skipping also passes opening brackets and semicolons.
    SkipBlanksAndComments(FText, FLength, Pos);
    const int begin = Pos;
    bool quoted = false;
    while (Pos <= FLength) {
        const char c = At(Pos);
        if (c == '"') {
            ++Pos;
            if (quoted)
                break;
            quoted = true;
            continue;
        }
        if (!quoted && IsDelimiterChar(c))
            break;
        ++Pos;
    }
    return Copy(begin, Pos - 1);
}

// Names the table that an UPDATE, INSERT or DELETE works on. INSERT without INTO and DELETE
// without FROM yield "Unknown"; for other kinds of statement Text keeps the value the caller gave
// it, so it has to be initialised.
void TSQLParser::GetMainTable(std::string& Text)
{
    // A table followed by an alias comes out as "table alias"; a missing alias adds nothing.
    auto withAlias = [](const std::string& table, const std::string& next, const char* endWord) {
        // The word after the table is either an alias or the keyword that comes next: "update T X
        // set" gives "T X", while "update T set" gives "T".
        if (next.empty() || UpperASCII(next) == endWord)
            return table;
        return table + " " + next;
    };
    switch (FStatementKind) {
    case skUpdate: {
        int pos = FScanStart + 6;
        const std::string table = ReadWord(pos);
        const std::string next = ReadWord(pos);
        Text = withAlias(table, next, "SET");
        break;
    }
    case skInsert:
        FDepth = 0;
        // Behind INSERT, the scan looks for INTO; adding 5 to its position then skips the word and
        // its delimiter.
        Scan(FScanStart + 7, &TSQLParser::IsInto);
        if (FFoundPos == 0) {
            Text = "Unknown";
        } else {
            int pos = FFoundPos + 5;
            Text = ReadWord(pos);
        }
        break;
    case skDelete:
        FDepth = 0;
        Scan(FScanStart, &TSQLParser::IsFrom);
        if (FFoundPos == 0) {
            Text = "Unknown";
        } else {
            int pos = FFoundPos + 4;
            const std::string table = ReadWord(pos);
            const std::string next = ReadWord(pos);
            Text = withAlias(table, next, "WHERE");
        }
        break;
    default:
        break;
    }
}

namespace {

// Runs of blanks, "-", "/" and ";" outside double quotes become one space; none at either end.
std::string CollapseBlanks(const std::string& text)
{
    std::string result;
    bool quoted = false;
    bool pendingSpace = false;
    for (char c : text) {
        if (!quoted && (IsBlankChar(c) || c == '-' || c == '/' || c == ';')) {
            // Before the first kept character no space is owed, and one still owed when the text
            // ends is dropped. So "  T1 ;  A  " becomes "T1 A".
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) {
            result += ' ';
            pendingSpace = false;
        }
        if (c == '"')
            quoted = !quoted;
        result += c;
    }
    return result;
}

// Upper-cases (a-z) a FROM-list entry outside its double-quoted name.
std::string UpperOutsideQuotes(const std::string& entry)
{
    std::string result = entry;
    // Searching from the second character finds the closing quote when the entry starts with one,
    // and otherwise the opening quote of a later name such as a quoted alias.
    const int quote = PosCharFrom('"', result, 2);
    if (quote == 0)
        return UpperASCII(result);
    if (result[0] != '"')
        UpperCaseRange(result, 1, quote - 1);
    // With no further quote the rest is a plain alias and is upper-cased: "My T" x, its table name
    // quoted, becomes "My T" X. If another quote follows, the rest is a quoted alias and keeps its
    // case.
    if (PosCharFrom('"', result, quote + 1) == 0 && quote < Length(result))
        UpperCaseRange(result, quote + 1, 0);
    return result;
}

}  // namespace

// Fills the table list with the entries of the top-level FROM list, one per table with its alias,
// in the order of the text. The list is emptied first, so a statement without FROM leaves it
// empty.
void TSQLParser::GetFromTables(bool KeepBrackets)
{
    FTableList->Clear();
    int start = 0;
    int end = 0;
    GetFromClause(start, end);
    if (start == 0)
        return;
    // End is normally the blank before the next keyword and is left out; when it is the last
    // character of the text it belongs to the list.
    std::string list = end == FLength ? Copy(start + 5, FLength) : Copy(start + 5, end - 1);
    // The order counts. Collapsing drops the dashes, so a comment still present would leave its
    // words behind as table names; joins are recognised by single spaces around their words, which
    // collapsing provides.
    list = NormalizeJoins(CollapseBlanks(StripComments(list)));
    if (list.find('(') != std::string::npos)
        list = RemoveParenthesized(list, KeepBrackets);
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos)
            comma = list.size();
        // Removing a bracketed entry or a join can leave nothing between two commas; such pieces
        // are passed over.
        const std::string entry = TrimStr(list.substr(from, comma - from));
        if (!entry.empty())
            FTableList->Add(UpperOutsideQuotes(entry));
        from = comma + 1;
    }
}

// Computes the list on the first call and returns the stored one afterwards, until SetSQL clears
// it; an empty list is computed anew. The parser owns the list, so the pointer must not outlive
// it. A statement other than SELECT gives one entry, which is blank when GetMainTable has no table
// to name.
TStringList* TSQLParser::GetTablesByKind(bool KeepBrackets)
{
    if (FTableList->Count() == 0) {
        if (FStatementKind == skSelect) {
            GetFromTables(KeepBrackets);
        } else {
            std::string table;
            GetMainTable(table);
            FTableList->Add(table);
        }
    }
    return FTableList.get();
}

// --- WHERE

int TSQLParser::MainWhereIndex()
{
    // The depth is cleared once, before the loop, and carries over between scans. In "select
    // (select 1 from A where B = 1) from T where C = 2" the first WHERE is met at depth 1 and the
    // second at depth 0, so the result is 2. Without one at depth 0 it is -1.
    FDepth = 0;
    FFoundPos = 0;
    int count = 0;
    for (;;) {
        const int from = FFoundPos + 1;
        Scan(from, &TSQLParser::IsWhere);
        if (FFoundPos < from)
            return -1;
        ++count;
        if (FDepth == 0)
            return count;
    }
}

int TSQLParser::WhereClauseCount()
{
    // Counted from the scan start, as GetWhereClause numbers the clauses.
    FDepth = 0;
    FFoundPos = 0;
    int count = 0;
    int from = FScanStart;
    for (;;) {
        // No occurrence is asked for, so each scan stops at the next WHERE of whatever depth,
        // those of sub-selects included.
        Scan(from, &TSQLParser::IsWhere);
        if (FFoundPos < from)
            return count;
        ++count;
        from = FFoundPos + 5;
    }
}

// Start receives the position of the keyword, Condition the text after it and End the position of
// the condition's last character. A negative N clears all three, but when the Nth WHERE is missing
// they are left unchanged; callers therefore set them to zero beforehand. N counts clauses at
// every depth, and 0 takes the first.
void TSQLParser::GetWhereClause(int N, int& Start, std::string& Condition, int& End)
{
    if (N < 0) {
        Start = 0;
        End = 0;
        Condition.clear();
        return;
    }
    FDepth = 0;
    FWantedOccurrence = N;
    Scan(FScanStart, &TSQLParser::IsWhere);
    if (FFoundPos == 0)
        return;
    Start = FFoundPos;
    const int begin = SkipToClauseText(Start + 5);
    // Must be set right before the scan, which resets it. At depth 0 there is no enclosing bracket
    // to stop at.
    FStopAtEnclosingBracket = FDepth > 0;
    Scan(begin, &TSQLParser::IsWhereEnd);
    // The text ended inside an open quote or block comment, so the clause has no reliable end and
    // is reported as not found through Start.
    if (FFoundPos == 0) {
        Start = 0;
        return;
    }
    // The closing bracket of a sub-select is not part of the clause, even as the last character.
    int end = FFoundPos;
    if (end != FLength || FFoundAtBracket)
        --end;
    // In "select a from t where b = 1 order by a" the scan stops on ORDER; stepping back and
    // trimming brings the end to the digit 1.
    while (end >= 1 && (IsBlankChar(At(end)) || At(end) == '-' || At(end) == ';' || At(end) == '\0'))
        --end;
    Condition = Copy(begin, end);
    End = end;
}

void TSQLParser::GetMainWhereClause(int& Start, std::string& Condition, int& End)
{
    FFoundPos = 0;
    // Without a main WHERE the index is -1, which makes GetWhereClause clear the results.
    GetWhereClause(MainWhereIndex(), Start, Condition, End);
}

// Replaces the Nth clause, keyword included, and returns the changed statement. A blank condition
// removes the clause and leaves a line break in its place; when the clause is not found the text
// comes back as it is.
std::string TSQLParser::SetWhereClause(int N, const std::string& NewCondition)
{
    int start = 0;
    int end = 0;
    std::string condition;
    GetWhereClause(N, start, condition, end);
    if (start == 0)
        return FText;
    const std::string rest = SliceFrom(FText, end + 1);
    if (TrimStr(NewCondition).empty())
        return Copy(1, start - 1) + CRLF + rest;
    std::string result = Copy(1, start - 1);
    // The clause gets a line of its own, without doubling a line end that is already there. At the
    // end of the text At gives 0, so a line break is added behind the clause too.
    if (At(start - 1) != '\n')
        result += CRLF;
    result += "WHERE " + NewCondition;
    if (!IsLineEnd(At(end + 1)))
        result += CRLF;
    return result + rest;
}

std::string TSQLParser::SetMainWhereClause(const std::string& NewCondition)
{
    const int index = MainWhereIndex();
    if (index < 1)
        return AddWhereCondition(NewCondition, false);
    return SetWhereClause(index, NewCondition);
}

// Narrows the main query by one more condition. Without a main WHERE it inserts one directly
// behind the FROM list, in front of GROUP, ORDER and the like; otherwise it joins the old and new
// conditions with "and".
std::string TSQLParser::AddWhereCondition(const std::string& NewCondition, bool LineBreaks)
{
    if (TrimStr(NewCondition).empty())
        return FText;
    const std::string lineBreak = LineBreaks ? std::string(CRLF) + "    " : std::string();
    if (MainWhereIndex() < 0) {
        int fromStart = 0;
        int fromEnd = 0;
        GetFromClause(fromStart, fromEnd);
        // Without a FROM list (an UPDATE, a select of constants) the WHERE goes after the statement,
        // never in front of it.
        if (fromStart == 0)
            fromEnd = FLength;
        // In "select a from t order by a" the list ends at 16, the blank before ORDER, so the new
        // clause goes between that blank and ORDER.
        return Copy(1, fromEnd) + CRLF + " WHERE " + lineBreak + NewCondition + CRLF + SliceFrom(FText, fromEnd + 1);
    }
    int start = 0;
    int end = 0;
    std::string condition;
    GetMainWhereClause(start, condition, end);
    if (start == 0)
        return FText;
    // A condition that ends in a "--" comment needs a line end before the bracket that closes it.
    const std::string oldCondition = Copy(start + 5, end);
    const std::string afterOld = lineBreak.empty() && EndsInLineComment(oldCondition) ? CRLF : lineBreak;
    const std::string afterNew = EndsInLineComment(NewCondition) ? CRLF : "";
    // The brackets preserve the meaning of a condition with "or": "A = 1 or B = 2" with "C = 3"
    // added must not become "A = 1 or B = 2 and C = 3", where "and" binds tighter.
    return Copy(1, start + 4) + "( " + oldCondition + afterOld + " ) and ( " + NewCondition + afterNew + " )" +
           lineBreak + SliceFrom(FText, end + 1);
}

// --- Count statement

std::string TSQLParser::GetCountSQL()
{
    if (FStatementKind != skSelect)
        return {};
    int fromStart = 0;
    int fromEnd = 0;
    GetFromClause(fromStart, fromEnd);
    if (fromStart == 0)
        return {};
    std::string result = "Select Count(*) " + Copy(fromStart, fromEnd);
    int whereStart = 0;
    int whereEnd = 0;
    std::string condition;
    GetMainWhereClause(whereStart, condition, whereEnd);
    // The condition stays empty when there is no main WHERE, because GetMainWhereClause clears it
    // then.
    if (!condition.empty())
        result += std::string(CRLF) + " WHERE " + condition;
    return result;
}

// --- ORDER BY

void TSQLParser::GetOrderByClause(int& Start, int& End, std::string& ListText)
{
    Start = 0;
    End = 0;
    ListText.clear();
    FDepth = 0;
    Scan(FScanStart, &TSQLParser::IsOrderAtTopLevel);
    if (FFoundPos == 0)
        return;
    Start = FFoundPos;
    Scan(Start + 5, &TSQLParser::IsBy);
    if (FFoundPos == 0)
        return;
    ListText = SliceFrom(FText, FFoundPos + 2);
    End = FLength;
}

std::string TSQLParser::GetOrderByText()
{
    int start = 0;
    int end = 0;
    std::string list;
    GetOrderByClause(start, end, list);
    return list;
}

std::string TSQLParser::SetOrderByText(const std::string& NewList)
{
    int start = 0;
    int end = 0;
    std::string list;
    GetOrderByClause(start, end, list);
    const bool blank = TrimStr(NewList).empty();
    if (start != 0) {
        // The list reaches the end of the text, so keeping what stands before ORDER removes the
        // old clause entirely.
        std::string result = Copy(1, start - 1);
        if (blank)
            return result;
        if (At(start - 1) != '\n')
            result += CRLF;
        return result + "ORDER BY " + NewList;
    }
    if (blank)
        return FText;
    return TrimStr(FText) + CRLF + "ORDER BY " + NewList;
}

namespace {

// Cuts entry before the whole word, when it occurs; answers whether it did.
bool CutBeforeWord(std::string& entry, const char* word)
{
    // FindKeyword matches whole words, so DESC is not found inside DESCENDING and the long forms
    // have to be tried separately.
    const int pos = FindKeyword(word, entry);
    if (pos == 0)
        return false;
    entry.resize(pos - 1);
    return true;
}

// "alias.field": the alias upper-cased unless quoted, the field trimmed and upper-cased unless quoted.
std::string NormalizeQualifiedEntry(const std::string& entry)
{
    const TCharSet dot(".");
    std::string first = ExtractWord(1, entry, dot);
    // The second part still carries what follows the field: "a.name desc" becomes "A.NAME DESC". A
    // quoted field keeps its case together with the words behind it, which does no harm because
    // the keyword searches that follow ignore case.
    std::string second = TrimStr(ExtractWord(2, entry, dot));
    if (first.empty() || first[0] != '"')
        first = UpperASCII(first);
    if (second.empty() || second[0] != '"')
        second = UpperASCII(second);
    return first + "." + second;
}

}  // namespace

// Returns a two-dimensional array with one row per sort entry: column 0 the field, column 1
// whether it ascends, column 2 whether nulls come first. Without a list the result is an empty
// Variant, which callers must tell from an array.
Variant TSQLParser::ParseOrderBy()
{
    // Comments go before the list is split, because a comma inside one would otherwise start a new
    // entry.
    const std::string list = TrimStr(StripComments(GetOrderByText()));
    const TCharSet comma(",");
    const int count = WordCount(list, comma);
    if (count == 0)
        return Variant();
    Variant result = VarArrayCreate({0, count - 1, 0, 2}, varVariant);
    for (int i = 0; i < count; ++i) {
        std::string entry = TrimStr(ExtractWord(i + 1, list, comma));
        if (entry.find('.') != std::string::npos)
            entry = NormalizeQualifiedEntry(entry);

        bool nullsFirst = false;
        const int nulls = FindKeyword("NULLS", entry);
        // The modifiers are cut off from the back. "name desc nulls first" has NULLS at 11 and F
        // behind it, so nullsFirst becomes true and "name desc " is left; DESC at 6 is cut next,
        // leaving "name" and ascending false.
        if (nulls != 0) {
            int pos = nulls + 5;
            while (pos <= Length(entry) && IsDelimiterChar(CharAt(entry, pos)))
                ++pos;
            if (pos <= Length(entry))
                nullsFirst = UpperAsciiChar(CharAt(entry, pos)) == 'F';
            entry.resize(nulls - 1);
        }

        bool ascending = true;
        if (CutBeforeWord(entry, "DESC") || CutBeforeWord(entry, "DESCENDING"))
            ascending = false;
        else if (!CutBeforeWord(entry, "ASC"))
            CutBeforeWord(entry, "ASCENDING");

        // The collation stands between field and direction, so it is removed last and column 0
        // holds the bare field.
        CutBeforeWord(entry, "COLLATE");

        VarArrayPut(result, Variant(TrimStr(entry)), {i, 0});
        VarArrayPut(result, Variant(ascending), {i, 1});
        VarArrayPut(result, Variant(nullsFirst), {i, 2});
    }
    return result;
}

// --- PLAN

void TSQLParser::GetPlanClause(int N, int& Start, std::string& PlanText, int& End)
{
    int keywordPos = 0;
    FindPlanClause(N, keywordPos, Start, PlanText, End);
}

// GetPlanClause that also tells where the PLAN keyword stands (0 when the clause is not found).
void TSQLParser::FindPlanClause(int N, int& KeywordPos, int& Start, std::string& PlanText, int& End)
{
    // The results are cleared first and filled after both scans have succeeded, so a failed search
    // leaves zeros and an empty text.
    KeywordPos = 0;
    Start = 0;
    End = 0;
    PlanText.clear();
    if (N < 0)
        return;
    FDepth = 0;
    FWantedOccurrence = N;
    Scan(FScanStart, &TSQLParser::IsPlan);
    if (FFoundPos == 0)
        return;
    const int keywordPos = FFoundPos;
    const int begin = SkipToClauseText(keywordPos + 5);
    FStopAtEnclosingBracket = FDepth > 0;
    Scan(begin, &TSQLParser::IsPlanEnd);
    if (FFoundPos == 0)
        return;
    // The closing bracket of a sub-select is not part of the clause, even as the last character.
    int end = FFoundPos;
    if (end != FLength || FFoundAtBracket)
        --end;
    // A closing bracket is no delimiter, so the one that ends "(T INDEX (I))" stays in the plan
    // while blanks and semicolons behind it go.
    while (end >= 1 && IsDelimiterChar(At(end)))
        --end;
    KeywordPos = keywordPos;
    // Start is where the plan text begins, not where its keyword stands, in contrast to
    // GetWhereClause. SetPlanText needs the keyword's position as well and takes it from
    // KeywordPos.
    Start = begin;
    PlanText = Copy(begin, end);
    End = end;
}

// Numbers the PLAN clauses from FScanStart, the point from which FindPlanClause counts, so the
// result can be passed on as N. As in MainWhereIndex the depth carries over between scans, and -1
// means that no PLAN stands outside brackets.
int TSQLParser::MainPlanIndex()
{
    FDepth = 0;
    int count = 0;
    int from = FScanStart;
    for (;;) {
        Scan(from, &TSQLParser::IsPlan);
        if (FFoundPos < from)
            return -1;
        ++count;
        if (FDepth == 0)
            return count;
        from = FFoundPos + 5;
    }
}

void TSQLParser::GetMainPlanClause(int& Start, int& End, std::string& PlanText)
{
    GetPlanClause(MainPlanIndex(), Start, PlanText, End);
}

// Replaces, removes or inserts the plan of the main query. An existing plan is exchanged behind
// its keyword; a new one goes in front of ORDER BY, where the SQL grammar expects it, or at the
// end of the text when there is no ORDER.
std::string TSQLParser::SetPlanText(const std::string& NewPlan)
{
    int keywordPos = 0;
    int start = 0;
    int end = 0;
    std::string plan;
    FindPlanClause(MainPlanIndex(), keywordPos, start, plan, end);
    const bool blank = TrimStr(NewPlan).empty();
    if (start != 0) {
        if (!blank)
            return Copy(1, start - 1) + NewPlan + SliceFrom(FText, end + 1);
        // The keyword goes too, with whatever separates it from the plan.
        return Copy(1, keywordPos - 1) + SliceFrom(FText, end + 1);
    }
    if (blank)
        return FText;
    int orderStart = 0;
    int orderEnd = 0;
    std::string orderList;
    GetOrderByClause(orderStart, orderEnd, orderList);
    if (orderStart != 0) {
        std::string result = Copy(1, orderStart - 1);
        // Puts the plan on a line of its own unless the text before ORDER already ends with a line
        // break.
        if (result.empty() || result.back() != '\n')
            result += CRLF;
        return result + "PLAN " + NewPlan + CRLF + SliceFrom(FText, orderStart);
    }
    if (!FText.empty() && FText.back() == '\n')
        return FText + "PLAN " + NewPlan;
    return FText + CRLF + "PLAN " + NewPlan;
}

// --- Free routines on one text

void SkipBlanksAndComments(const std::string& Text, int Length, int& Pos)
{
    // Keeps the scan inside the text even when the caller's length is larger.
    Length = std::min(Length, static_cast<int>(Text.size()));
    auto at = [&](int p) { return p <= Length ? CharAt(Text, p) : '\0'; };
    while (Pos < Length) {
        const char c = at(Pos);
        if (c == '\0' || !IsDelimiterChar(c))
            break;
        // Opening brackets and semicolons are passed like blanks. That is how FScanStart comes to
        // stand on the first word of a statement that begins with them.
        while (Pos <= Length && (IsBlankChar(at(Pos)) || at(Pos) == '(' || at(Pos) == ';'))
            ++Pos;
        const TSqlSkip skip = Pos >= 1 ? SkipQuoteOrComment(std::string_view(Text.data(), static_cast<size_t>(Length)),
                                                           static_cast<size_t>(Pos - 1))
                                       : TSqlSkip{};
        if (skip.Kind == TSqlSkipKind::LineComment) {
            // Continues on the line end, which the next round skips as a blank.
            Pos = static_cast<int>(skip.End) + 1;
        } else if (skip.Kind == TSqlSkipKind::BlockComment) {
            // An unclosed comment swallows the rest, so Pos is put beyond the end and the callers'
            // tests against the length fail.
            Pos = skip.Closed ? static_cast<int>(skip.End) + 1 : Length + 2;
        } else if (at(Pos) == '-' || at(Pos) == '/') {
            // A lone minus or slash is ordinary text. Without leaving here the loop would not move
            // on.
            break;
        }
    }
}

void SplitMacroText(const std::string& Text, char MacroChar, std::string& MacroName, std::string& DefaultValue)
{
    // With '&' as the macro character, "cond%1=1" gives the name "&cond" and the default "1=1".
    // Without a percent sign DefaultValue keeps what the caller put into it.
    const size_t percent = Text.find('%');
    if (percent != std::string::npos) {
        MacroName = Text.substr(0, percent);
        DefaultValue = Text.substr(percent + 1);
    } else {
        MacroName = Text;
    }
    if (MacroName.empty() || MacroName[0] != MacroChar)
        MacroName.insert(MacroName.begin(), MacroChar);
}

int FindKeyword(const std::string& Word, const std::string& Text)
{
    if (Word.empty())
        return 0;
    // Yields the one-based position of the word or 0. The text is searched as it stands, quotes
    // and comments included, so callers strip comments beforehand where they matter.
    return PosWordCI(Word, Text, KeywordLeadSet(), false, DelimiterSet());
}

// Compares two names by SQL rules: unquoted ones ignore case, two quoted ones must be identical.
// An empty name on either side matches everything, so callers looking for a particular table
// should not pass one.
bool SameIdentifiers(const std::string& A, const std::string& B)
{
    if (A.empty() || B.empty())
        return true;
    const bool quotedA = A[0] == '"';
    const bool quotedB = B[0] == '"';
    auto unquoted = [](const std::string& name) {
        const size_t close = name.find('"', 1);
        return name.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    };
    if (quotedA && quotedB)
        return A == B;
    // An unquoted name stands for its upper-case form, so a quoted NAME equals the unquoted name,
    // while a quoted Name does not.
    if (quotedA)
        return unquoted(A) == AnsiUpperCase(B);
    // Here an unquoted A is accepted both as written and in upper case.
    if (quotedB)
        return "\"" + A + "\"" == B || "\"" + AnsiUpperCase(A) + "\"" == B;
    return AnsiUpperCase(A) == AnsiUpperCase(B);
}

std::string StripComments(const std::string& Text)
{
    std::string result;
    result.reserve(Text.size());
    size_t pos = 0;
    while (pos < Text.size()) {
        const TSqlSkip skip = SkipQuoteOrComment(Text, pos);
        switch (skip.Kind) {
        case TSqlSkipKind::String:
        case TSqlSkipKind::QuotedName:
            result.append(Text, pos, skip.End - pos);
            pos = skip.End;
            break;
        case TSqlSkipKind::BlockComment:
            pos = skip.End;
            break;
        case TSqlSkipKind::LineComment:
            // The comment and its line end go; LF alone ends a line as well as CR LF.
            pos = skip.End;
            if (pos < Text.size() && Text[pos] == '\r')
                ++pos;
            if (pos < Text.size() && Text[pos] == '\n')
                ++pos;
            break;
        default:
            result += Text[pos++];
            break;
        }
    }
    return result;
}

std::string NormalizeJoins(const std::string& FromList)
{
    const int join = FindKeyword("JOIN", FromList);
    if (join == 0)
        return FromList;
    std::string result = FromList;
    result.replace(join - 1, std::min<size_t>(5, result.size() - (join - 1)), ", ");
    for (const char* word : {" LEFT ", " RIGHT ", " FULL ", " INNER ", " OUTER "})
        result = ReplaceStrCI(result, word, " ", false);
    result = ReplaceStrCI(result, " JOIN ", " , ", false);
    // Cuts a join condition from ON up to the next comma, which by now marks the following table,
    // or to the end. Each round removes the ON it found, so the loop ends.
    for (int on = FindKeyword("ON", result); on != 0; on = FindKeyword("ON", result)) {
        const size_t comma = result.find(',', on - 1);
        result.erase(on - 1, comma == std::string::npos ? std::string::npos : comma - (on - 1));
    }
    return result;
}

// Removes bracketed groups, nested ones with their outer group. With KeepEntries "(select 1 from
// A) X, T" leaves " X, T", so a derived table is still listed by its alias; without it the whole
// entry goes.
std::string RemoveParenthesized(const std::string& Text, bool KeepEntries)
{
    std::string result = Text;
    for (size_t open = result.find('('); open != std::string::npos; open = result.find('(')) {
        size_t close = std::string::npos;
        int depth = 0;
        for (size_t i = open; i < result.size(); ++i) {
            if (result[i] == '(') {
                ++depth;
            } else if (result[i] == ')' && --depth == 0) {
                close = i;
                break;
            }
        }
        // An unclosed bracket stays in the text. Leaving the loop is necessary, since the search
        // would find the same bracket again.
        if (close == std::string::npos)
            break;
        if (KeepEntries) {
            result.erase(open, close - open + 1);
        } else {
            const size_t commaBefore = result.rfind(',', open);
            const size_t from = commaBefore == std::string::npos ? 0 : commaBefore;
            const size_t commaAfter = result.find(',', close);
            // From the comma before the group up to, but not including, the one after its entry:
            // "A, (select 1 from D) X, B" becomes "A, B". A removed first entry leaves a leading
            // comma, and the empty piece before it is dropped by the caller.
            result.erase(from, (commaAfter == std::string::npos ? result.size() : commaAfter) - from);
        }
    }
    return result;
}

bool IsWhereKeywordAt(const std::string& Text, int Pos)
{
    return Pos >= 2 && Length(Text) - Pos + 1 >= 5 && IsKeywordLead(CharAt(Text, Pos - 1)) &&
           KeywordAt(Text, Pos, "WHERE");
}

bool IsWhereEndKeywordAt(const std::string& Text, int Pos)
{
    const int length = Length(Text);
    // The last character counts as an end whatever it is, so a clause that runs to the end of the
    // text is found.
    if (Pos == length)
        return true;
    if (Pos < 2 || Pos >= length || !IsKeywordLead(CharAt(Text, Pos - 1)))
        return false;
    struct EndWord {
        const char* Word;
        int Room;  // characters needed after Pos
    };
    static const EndWord endWords[] = {{"FOR", 3},  {"GROUP", 5}, {"HAVING", 6}, {"ORDER", 5},
                                       {"PLAN", 4}, {"START", 6}, {"UNION", 6}};
    for (const EndWord& end : endWords) {
        // FOR at position 10 needs a text of at least 13 characters, one more than the word itself
        // takes up.
        if (length - Pos >= end.Room && KeywordAt(Text, Pos, end.Word))
            return true;
    }
    return false;
}

// Inverts the direction of each entry in a sort list: "a, b desc" becomes "a desc,b". It copies a
// field first and then looks at the words behind it, writing " desc" where no descending word was
// met. Comments and words it does not know are dropped, and a blank list gives an empty text.
std::string ReverseOrderBy(const std::string& OrderByList)
{
    const int length = Length(OrderByList);
    auto at = [&](int p) { return CharAt(OrderByList, p); };
    int pos = 1;
    while (pos <= length && IsBlankChar(at(pos)))
        ++pos;
    if (pos > length)
        return {};

    std::string result;
    bool readingField = true;
    bool fieldBegun = false;  // blanks before a field (after a comment) do not end it
    bool hadDirection = false;
    auto skipWord = [&]() {
        while (pos <= length && !IsBlankChar(at(pos)) && at(pos) != ',')
            ++pos;
    };
    auto startNextItem = [&]() {
        // Called on the comma, when the direction of the finished entry is known. An entry that
        // was descending gets the comma alone, which makes it ascending.
        result += hadDirection ? "," : " desc,";
        ++pos;
        while (pos <= length && IsBlankChar(at(pos)))
            ++pos;
        readingField = true;
        fieldBegun = false;
        hadDirection = false;
    };
    while (pos <= length) {
        const char c = at(pos);
        const TSqlSkip skip = SkipQuoteOrComment(OrderByList, static_cast<size_t>(pos - 1));
        if (skip.Kind == TSqlSkipKind::BlockComment || skip.Kind == TSqlSkipKind::LineComment) {
            // Moves to the character after a block comment, or to the line end after a line
            // comment, which then counts as a blank.
            pos = static_cast<int>(skip.End) + 1;
            continue;
        }
        if (readingField) {
            if (IsBlankChar(c)) {
                // The first blank after the field's text switches to reading the words behind it.
                readingField = !fieldBegun;
                ++pos;
            } else if (skip.Kind == TSqlSkipKind::QuotedName) {
                fieldBegun = true;
                // A quoted name is copied in one piece, so blanks and commas inside it do not end
                // the field.
                result += Slice(OrderByList, pos, static_cast<int>(skip.End));
                pos = static_cast<int>(skip.End) + 1;
            } else if (c == ',') {
                startNextItem();
            } else {
                fieldBegun = true;
                result += c;
                ++pos;
            }
            continue;
        }
        // The first letter is enough to tell the words apart here: A for ascending, D for
        // descending, C for COLLATE. Skipping an ascending word leaves hadDirection false, so "
        // desc" is added later.
        switch (c) {
        case 'A':
        case 'a':
            skipWord();
            break;
        case 'D':
        case 'd':
            hadDirection = true;
            skipWord();
            break;
        case 'C':
        case 'c': {
            // COLLATE and its collation name stay with the field.
            // The collation name ends at a blank, a comma or the end of the list.
            result += at(pos - 1);
            auto copyWord = [&]() {
                while (pos <= length && !IsBlankChar(at(pos)) && at(pos) != ',')
                    result += at(pos++);
            };
            copyWord();
            while (pos <= length && IsBlankChar(at(pos)))
                result += at(pos++);
            copyWord();
            if (pos <= length && IsBlankChar(at(pos)))
                result += at(pos++);
            break;
        }
        case ',':
            startNextItem();
            break;
        default:
            ++pos;
            break;
        }
    }
    // The last entry has no comma behind it, so its direction is completed here. The test for an
    // empty result keeps a list made of comments from becoming " desc".
    if (!hadDirection && !result.empty())
        result += " desc";
    return result;
}

// --- Table references

int AliasPosition(const std::string& Entry)
{
    const int length = Length(Entry);
    bool inName = false;
    bool inString = false;
    for (int pos = 1; pos <= length; ++pos) {
        const char c = CharAt(Entry, pos);
        if (c == '"' && !inString) {
            inName = !inName;
        } else if (c == '\'' && !inName) {
            inString = !inString;
        } else if (!inName && !inString && IsBlankChar(c)) {
            // Runs over the blanks to the alias but stays within the entry. In "TABLE1 T1" the
            // blank is at 7 and the result is 8. Blanks inside quotes are passed over above, and 0
            // means that the entry has no alias.
            while (pos < length && IsDelimiterChar(CharAt(Entry, pos)))
                ++pos;
            return pos;
        }
    }
    return 0;
}

std::string TableOfTableRef(const std::string& Entry, int AliasPos)
{
    // A caller that already knows the alias position may pass it; 0 has it looked up. Without an
    // alias the whole entry is the table.
    if (AliasPos == 0)
        AliasPos = AliasPosition(Entry);
    if (AliasPos == 0)
        return TrimStr(Entry);
    return TrimStr(Slice(Entry, 1, AliasPos - 1));
}

std::string AliasOfTableRef(const std::string& Entry, int AliasPos)
{
    if (AliasPos == 0)
        AliasPos = AliasPosition(Entry);
    // An entry without an alias is addressed by its table name, so that serves as its alias.
    if (AliasPos == 0)
        return TrimStr(Entry);
    // "T1 as X" has its alias position at 4, on the word AS; adding 3 moves it to X at 7.
    if (Length(Entry) - AliasPos >= 3 && KeywordAt(Entry, AliasPos, "AS"))
        AliasPos += 3;
    return TrimStr(SliceFrom(Entry, AliasPos));
}

// Strips the aliases in place, so a table joined to itself then appears twice under the same name.
void ReduceToTableNames(TStrings& List)
{
    for (int i = 0; i < List.Count(); ++i)
        List.SetStrings(i, TableOfTableRef(List.Strings(i), 0));
}

std::string QualifiedFieldName(const std::string& Table, const std::string& Field)
{
    if (Table.empty())
        return QuoteIdentifierIfNeeded(3, Field);
    return QuoteIdentifierIfNeeded(3, Table) + "." + QuoteIdentifierIfNeeded(3, Field);
}

// --- Routines on a whole statement

std::string BuildCountSQL(const std::string& SQL)
{
    TSQLParser parser(SQL);
    return parser.GetCountSQL();
}

// Returns the table as GetMainTable gives it, alias and quotes included, or reduced to the bare
// name: a quoted name loses its quotes and keeps its case, a plain "orders o" becomes "ORDERS".
// For a statement without a main table, a SELECT among them, the result is empty.
std::string ExtractMainTable(const std::string& SQL, bool AsWritten)
{
    TSQLParser parser(SQL);
    std::string table;
    parser.GetMainTable(table);
    table = TrimStr(table);
    if (AsWritten || table.empty())
        return table;
    if (table[0] == '"') {
        const size_t close = table.find('"', 1);
        return table.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    int pos = 1;
    while (pos <= Length(table) && !IsDelimiterChar(CharAt(table, pos)))
        ++pos;
    return UpperASCII(Slice(table, 1, pos - 1));
}

namespace {

void CopyTableList(const TStringList& Source, TStrings& Target, bool KeepAliases)
{
    Target.Clear();
    // The entries are copied because the source belongs to a parser that ends with the calling
    // routine.
    Target.AddStrings(&Source);
    if (!KeepAliases)
        ReduceToTableNames(Target);
}

}  // namespace

void GetFromTables(const std::string& SQL, TStrings& Target, bool KeepBrackets, bool KeepAliases)
{
    TSQLParser parser(SQL);
    // Reads the FROM list whatever the kind of statement, whereas GetStatementTables goes by the
    // kind and names the main table of anything but a SELECT.
    parser.GetFromTables(KeepBrackets);
    CopyTableList(parser.TableList(), Target, KeepAliases);
}

void GetStatementTables(const std::string& SQL, TStrings& Target, bool KeepBrackets, bool KeepAliases)
{
    TSQLParser parser(SQL);
    CopyTableList(*parser.GetTablesByKind(KeepBrackets), Target, KeepAliases);
}

std::string AliasForTable(const std::string& SQL, const std::string& Table)
{
    TStringList entries;
    GetFromTables(SQL, entries, true, true);
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string& entry = entries.Strings(i);
        // The first matching entry wins, so for a table joined to itself this is the alias used
        // first. An unknown table is returned as given.
        if (SameIdentifiers(TableOfTableRef(entry, 0), Table))
            return AliasOfTableRef(entry, 0);
    }
    return Table;
}

std::string TableForAlias(const std::string& SQL, const std::string& Alias)
{
    TStringList entries;
    GetFromTables(SQL, entries, true, true);
    // Aliases are tried before table names. In "from ORDERS A, A B" the name A therefore means
    // ORDERS; the second loop is for a table called by its own name although it has an alias.
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string& entry = entries.Strings(i);
        if (SameIdentifiers(AliasOfTableRef(entry, 0), Alias))
            return TableOfTableRef(entry, 0);
    }
    for (int i = 0; i < entries.Count(); ++i) {
        const std::string table = TableOfTableRef(entries.Strings(i), 0);
        if (SameIdentifiers(table, Alias))
            return table;
    }
    return {};
}

namespace {

// A quoted name loses its quotes; any other is upper-cased (a-z).
std::string UnquoteOrUpper(const std::string& name)
{
    if (name.empty() || name[0] != '"')
        return UpperASCII(name);
    std::string inner = name.substr(1);
    if (!inner.empty() && inner.back() == '"')
        inner.pop_back();
    return inner;
}

}  // namespace

// Replaces the alias before the first dot by its table: with "from orders o", "o.id" becomes
// "ORDERS.ID". A name without a dot, or with an alias that matches nothing, comes back unchanged.
std::string ResolveAliasedField(const std::string& SQL, const std::string& FieldName)
{
    const size_t dot = FieldName.find('.');
    if (dot == std::string::npos)
        return FieldName;
    const std::string table = TableForAlias(SQL, TrimStr(FieldName.substr(0, dot)));
    if (table.empty())
        return FieldName;
    return UnquoteOrUpper(table) + "." + UnquoteOrUpper(TrimStr(FieldName.substr(dot + 1)));
}

int MainWhereIndex(const std::string& SQL)
{
    TSQLParser parser(SQL);
    return parser.MainWhereIndex();
}

int WhereClausesCount(const std::string& SQL)
{
    TSQLParser parser(SQL);
    return parser.WhereClauseCount();
}

void GetOrderByClause(const std::string& SQL, int& Start, int& End, std::string& ListText)
{
    TSQLParser parser(SQL);
    parser.GetOrderByClause(Start, End, ListText);
}

Variant ParseOrderBy(const std::string& SQL)
{
    TSQLParser parser(SQL);
    return parser.ParseOrderBy();
}

// Exchanges the list but keeps ORDER BY as written, and trims nothing, unlike
// TSQLParser::SetOrderByText.
std::string SetOrderBy(const std::string& SQL, const std::string& NewList)
{
    int start = 0;
    int end = 0;
    std::string list;
    GetOrderByClause(SQL, start, end, list);
    const bool blank = TrimStr(NewList).empty();
    // End is the test and not Start, because Start is also set for an ORDER that lacks its BY.
    if (end == 0) {
        if (blank)
            return SQL;
        // After a closing "--" comment the list would be commented out.
        return SQL + (TSQLParser::EndsInLineComment(SQL) ? CRLF : "") + " ORDER BY " + NewList;
    }
    if (blank)
        return Slice(SQL, 1, start - 1) + " " + SliceFrom(SQL, end + 1);
    // The list runs to the end of the clause: everything up to "BY" stays.
    const int listStart = end - Length(list) + 1;
    return Slice(SQL, 1, listStart - 1) + " " + NewList + " " + SliceFrom(SQL, end + 1);
}

// If clause N does not exist, the three results keep the caller's values, as in the method it
// calls.
void GetWhereClause(const std::string& SQL, int N, int& Start, std::string& Condition, int& End)
{
    TSQLParser parser(SQL);
    parser.GetWhereClause(N, Start, Condition, End);
}

std::string AddWhereCondition(const std::string& SQL, const std::string& NewCondition, bool LineBreaks)
{
    TSQLParser parser(SQL);
    return parser.AddWhereCondition(NewCondition, LineBreaks);
}

namespace {

const char* const ParamBoundaryChars = "\t\n\r !()*+,-/;<=>^|~";

// The field before position markerPos of a condition: operators, blanks and markers before the
// parameter are skipped, and the name runs back to the next such character (or "." for plain names).
std::string FieldBeforeParam(const std::string& condition, int markerPos, bool questionMark)
{
    // The skip set jumps from the parameter back over the operator, the stop set ends the name.
    // For "t.id = :p" with the marker at 8, last moves back to 4 and first stops at the dot at 2,
    // which gives "id". With a question mark the dot is no stop, so "t.id = ?p" gives "t.id".
    TCharSet skip(ParamBoundaryChars);
    skip.Add(':');
    TCharSet stop = skip;
    if (questionMark) {
        skip.Add('?');
        stop.Add('?');
    } else {
        stop.Add('.');
    }
    int last = markerPos - 1;
    while (last >= 1 && skip.Contains(CharAt(condition, last)))
        --last;
    int first = last;
    while (first >= 1 && !stop.Contains(CharAt(condition, first)))
        --first;
    return Slice(condition, first + 1, last);
}

}  // namespace

// Finds the field a parameter is compared with by searching the WHERE clauses in the order of the
// text, sub-selects included. Within a clause the form with a colon is tried before the one with a
// question mark. The result is empty when no clause uses the parameter.
std::string ParamFieldInWhere(const std::string& SQL, const std::string& ParamName)
{
    const TCharSet boundary(ParamBoundaryChars);
    const int count = WhereClausesCount(SQL);
    for (int i = 1; i <= count; ++i) {
        // Set afresh for each clause, because GetWhereClause leaves them alone when it finds
        // nothing.
        int start = 0;
        int end = 0;
        std::string condition;
        GetWhereClause(SQL, i, start, condition, end);
        int pos = PosWordCI(":" + ParamName, condition, boundary, true, boundary);
        if (pos != 0)
            return FieldBeforeParam(condition, pos, false);
        pos = PosWordCI("?" + ParamName, condition, boundary, true, boundary);
        if (pos != 0)
            return FieldBeforeParam(condition, pos, true);
    }
    return {};
}

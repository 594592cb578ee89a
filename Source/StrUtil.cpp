/*
 * Plain string helpers for a database tool: SQL identifier quoting, searching, replacing, word
 * splitting, mask matching and date text conversion. Positions passed in and out are mostly
 * 1-based with 0 for "not found", while the code inside works on 0-based offsets and converts at
 * the edges. Case folding comes in two kinds, one touching just a..z and one using the locale or a
 * code page. Quoting relies on a sorted reserved-word table that is built on first use and not
 * changed afterwards. The mask functions normalise their input first, then hand it to matcher
 * objects that live for one call and remember partial results.
 */
#include "StrUtil.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "Classes.h"
#include "CodePage.h"

namespace {

bool IsBlankChar(char c)
{
    // The cast matters where char is signed: bytes from 128 up would be negative there and would
    // count as blank. Tabs, line ends and the NUL character are blank here as well.
    return static_cast<unsigned char>(c) <= 32;
}

bool IsUpperASCII(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool IsLowerASCII(char c)
{
    return c >= 'a' && c <= 'z';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Characters a name may hold after its first one besides letters and digits.
bool IsNameSign(char c)
{
    return c == '#' || c == '$' || c == '%' || c == '_';
}

char UpCaseASCII(char c)
{
    // Bytes outside a..z come back unchanged, so the text keeps its length and bytes of multi-byte
    // or national characters are left alone.
    return IsLowerASCII(c) ? static_cast<char>(c - 32) : c;
}

// 1-based position of a 0-based offset, 0 for "not found".
int ToPos(size_t offset)
{
    return offset == std::string::npos ? 0 : static_cast<int>(offset) + 1;
}

// --- Parameter-name prefixes

// Name has at least five characters and begins with Prefix's three letters in either case, then "_".
bool HasParamPrefix(const std::string& Name, const char (&Prefix)[4])
{
    // "OLD_X" passes with exactly five characters, while "OLD_" fails because nothing follows the
    // underscore. The length test also keeps Name[3] in range.
    if (Name.size() < 5 || Name[3] != '_')
        return false;
    // Prefix has to be given in capitals, since adding 32 yields the lower-case form to compare
    // with. Each letter is tested separately, so "oLd_ID" passes too.
    for (int i = 0; i < 3; ++i)
        if (Name[i] != Prefix[i] && Name[i] != Prefix[i] + 32)
            return false;
    return true;
}

// --- Reserved words

// Ordinal comparison with a..z folded to upper case, so "_" sorts after the letters.
int CompareFoldingASCII(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(UpCaseASCII(a[i]));
        const auto cb = static_cast<unsigned char>(UpCaseASCII(b[i]));
        // Comparing as unsigned char puts bytes above 127 after the ASCII ones, whatever the sign
        // of char.
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // When one text is the beginning of the other, the shorter sorts first, so "DO" comes before
    // "DOMAIN".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Sorted word list with an index by the first two letters, so a lookup bisects just the few words
// that share them. The constructor fills both parts. The ranges hold positions in Words, so
// reordering or inserting words later would make them wrong.
struct TReservedWordTable {
    // Index range of the words with a given two-letter prefix; Used is false when no word has it.
    struct TPrefixRange {
        uint16_t First = 0;
        uint16_t Last = 0;
        bool Used = false;
    };

    std::vector<std::string> Words;
    std::array<std::array<TPrefixRange, 26>, 26> Prefixes{};

    TReservedWordTable();
    bool Contains(std::string_view Name) const;
};

TReservedWordTable::TReservedWordTable()
{
    static const char* const FunctionWords[] = {
        "AVG", "CAST", "COUNT", "GEN_ID", "MAX", "MIN", "SUM", "UPPER", "IIF", "SUBSTRING",
    };
    static const char* const ReservedWords[] = {
        "ACTIVE", "ADD", "AFTER", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "ASCENDING", "AT", "AUTO",
        "AUTODDL", "BASED", "BASENAME", "BASE_NAME", "BEFORE", "BEGIN", "BETWEEN", "BLOBEDIT", "BUFFER", "BY",
        "CASE", "CACHE", "CHARACTER_LENGTH", "CHAR_LENGTH", "CHECK", "CHECK_POINT_LEN", "CHECK_POINT_LENGTH",
        "COLLATE", "COLLATION", "COLUMN", "COMMIT", "COMMITED", "COMPILETIME", "COMPUTED", "CROSS", "CLOSE",
        "CONDITIONAL", "CONNECT", "CONSTRAINT", "CONTAINING", "CONTINUE", "CREATE", "CURRENT", "CURRENT_DATE",
        "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURSOR", "DATABASE", "DAY", "DB_KEY", "DEBUG", "DEC", "DECLARE",
        "DEFAULT", "DELETE", "DESC", "DESCENDING", "DESCRIBE", "DESCRIPTOR", "DISCONNECT", "DISTINCT", "DO",
        "DOMAIN", "DROP", "ECHO", "EDIT", "ELSE", "END", "ENTRY_POINT", "ESCAPE", "EVENT", "EXCEPTION",
        "EXECUTE", "EXISTS", "EXIT", "EXTERN", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FILE", "FILTER", "FOR",
        "FOREIGN", "FOUND", "FROM", "FULL", "FUNCTION", "GDSCODE", "GENERATOR", "GLOBAL", "GOTO", "GRANT",
        "GROUP", "GROUP_COMMIT_WAIT", "GROUP_COMMIT_WAIT_TIME", "HAVING", "HELP", "HOUR", "IF", "IMMEDIATE",
        "IN", "INACTIVE", "INDEX", "INDICATOR", "INIT", "INNER", "INPUT", "INPUT_TYPE", "INSERT", "INT", "INTO",
        "IS", "ISOLATION", "ISQL", "JOIN", "KEY", "LC_MESSAGES", "LC_TYPE", "LEFT", "LENGTH", "LEV", "LEVEL",
        "LIKE", "LOGFILE", "LOG_BUFFER_SIZE", "LOG_BUF_SIZE", "LONG", "MANUAL", "MAXIMUM", "MAXIMUM_SEGMENT",
        "MAX_SEGMENT", "MERGE", "MESSAGE", "MINIMUM", "MINUTE", "MODULE_NAME", "MONTH", "NAMES", "NATIONAL",
        "NATURAL", "NCHAR", "NO", "NOAUTO", "NOT", "NULL", "NUM_LOG_BUFFS", "NUM_LOG_BUFFERS", "OCTET_LENGTH",
        "OF", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT", "OUTPUT_TYPE", "OVERFLOW",
        "PAGE", "PAGELENGTH", "PAGES", "PAGE_SIZE", "PARAMETER", "PASSWORD", "PLAN", "POSITION", "POST_EVENT",
        "PRECISION", "PREPARE", "PROCEDURE", "PROTECTED", "PRIMARY", "PRIVILEGES", "PUBLIC", "QUIT",
        "RAW_PARTITIONS", "READ", "REAL", "RECORD_VERSION", "REFERENCES", "RELEASE", "RESERV", "RESERVING",
        "RETAIN", "RETURN", "RETURNING_VALUES", "RETURNS", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "RUNTIME",
        "SAVEPOINT", "SCHEMA", "SECOND", "SEGMENT", "SELECT", "SEQUENCE", "SET", "SHADOW", "SHARED", "SHELL",
        "SHOW", "SINGULAR", "SIZE", "SNAPSHOT", "SOME", "SORT", "SQL", "SQLCODE", "SQLERROR", "SQLWARNING",
        "STABILITY", "STARTING", "STARTS", "STATEMENT", "STATIC", "STATISTICS", "SUB_TYPE", "SUSPEND", "TABLE",
        "TERMINATOR", "THEN", "TO", "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIGGER", "TRIM", "TRUE", "TYPE",
        "UNCOMMITTED", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "USER", "USING", "VALUE", "VALUES", "VARIABLE",
        "VARYING", "VERSION", "VIEW", "WAIT", "WEEKDAY", "WHEN", "WHENEVER", "WHERE", "WHILE", "WITH", "WORK",
        "WRITE", "YEAR", "YEARDAY", "FIRST", "SKIP", "RECREATE", "CURRENT_USER", "CURRENT_ROLE", "PLANONLY",
        "LIMIT", "SECONDS", "ROWS", "PERCENT", "TIES", "NEW", "OLD", "CURRENT_CONNECTION", "CURRENT_TRANSACTION",
        "INSERTING", "UPDATING", "DELETING", "ROW_COUNT", "FREE_IT",
    };
    static const char* const TypeNames[] = {
        "BLOB", "CHAR", "CHARACTER", "DATE", "DECIMAL", "DOUBLE", "FLOAT", "INTEGER", "NUMERIC", "SMALLINT",
        "TIME", "TIMESTAMP", "VARCHAR", "INT64", "BIGINT", "BOOLEAN", "CSTRING",
    };
    Words.insert(Words.end(), std::begin(FunctionWords), std::end(FunctionWords));
    Words.insert(Words.end(), std::begin(ReservedWords), std::end(ReservedWords));
    Words.insert(Words.end(), std::begin(TypeNames), std::end(TypeNames));
    // Sorting and lookup have to use the same comparison, otherwise the bisection would miss
    // words. The source lists therefore need no order, and a word listed twice merely ends up next
    // to its twin.
    std::stable_sort(Words.begin(), Words.end(),
                     [](const std::string& a, const std::string& b) { return CompareFoldingASCII(a, b) < 0; });

    for (size_t i = 0; i < Words.size(); ++i) {
        const std::string& word = Words[i];
        if (word.size() < 2 || !IsUpperASCII(word[0]) || !IsUpperASCII(word[1]))
            continue;
        // Sorting has put words with equal first letters side by side, so First is set once and
        // Last moves on with each further word. "DO", "DOMAIN" and "DOUBLE" share the cell for D
        // and O, with First at "DO" and Last at "DOUBLE".
        TPrefixRange& range = Prefixes[word[0] - 'A'][word[1] - 'A'];
        if (!range.Used) {
            range.First = static_cast<uint16_t>(i);
            range.Used = true;
        }
        range.Last = static_cast<uint16_t>(i);
    }
}

// Bisection within the range of Name's two-letter prefix.
bool TReservedWordTable::Contains(std::string_view Name) const
{
    if (Name.size() < 2)
        return false;
    const char first = UpCaseASCII(Name[0]);
    const char second = UpCaseASCII(Name[1]);
    // The letter test comes before the table access because it keeps both subscripts within 0 to
    // 25.
    if (!IsUpperASCII(first) || !IsUpperASCII(second))
        return false;
    const TPrefixRange& range = Prefixes[first - 'A'][second - 'A'];
    if (!range.Used)
        return false;
    int low = range.First;
    int high = std::min<int>(range.Last, static_cast<int>(Words.size()) - 1);
    while (low <= high) {
        const int middle = (low + high) / 2;
        // A negative order means that the word in the middle sorts before Name, so the search goes
        // on in the upper half. Both ends move past middle, which guarantees that the loop
        // finishes.
        const int order = CompareFoldingASCII(Words[middle], Name);
        if (order == 0)
            return true;
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return false;
}

const TReservedWordTable& ReservedWordTable()
{
    // A local static is built on the first call, and the language guarantees that this happens
    // once even when several threads arrive together.
    static const TReservedWordTable table;
    return table;
}

// Name in double quotes, every inner double quote doubled so the name cannot end the quoting early.
std::string DoubleQuoted(const std::string& Name)
{
    // The name a"b becomes "a""b". Quotes that ReplaceStr has inserted are not searched again, so
    // the doubling does not repeat itself.
    return '"' + ReplaceStr(Name, "\"", "\"\"") + '"';
}

// --- Matching

// A run of AnyRun characters counts as one.
std::string NormalizeMask(std::string_view Text, char AnyRun)
{
    std::string result;
    result.reserve(Text.size());
    // "a**b" becomes "a*b". The matchers depend on this: a star that is not the whole remaining
    // text is then followed by a character other than a star, so they can read the first character
    // of the rest.
    for (char c : Text)
        if (c != AnyRun || result.empty() || result.back() != AnyRun)
            result += c;
    return result;
}

bool IsMaskWildcard(char c)
{
    return c == '*' || c == '?';
}

// The matchers below branch only where a star's run may end, and every branch goes on with a
// suffix of each text. Remembering the result per (text after that star, suffix length of the
// other text) keeps patterns such as "*a*a*a*a*c" from taking exponential time on long texts,
// at the cost of one byte per star and position of the other text.
class TStarRestMemo {
public:
    // A suffix is identified by its length alone, which works because both matchers only ever cut
    // characters off the front. For "a*b*c" the rests after the stars have lengths 3 and 1 and get
    // rows 0 and 1, and the other lengths stay at -1. The stride is one more than the other text's
    // length so that the empty suffix has a cell too.
    TStarRestMemo(std::string_view Starred, char Star, size_t OtherLength)
        : FRowOfRestLength(Starred.size() + 1, -1), FStride(OtherLength + 1)
    {
        int rows = 0;
        for (size_t i = 0; i < Starred.size(); ++i)
            if (Starred[i] == Star)
                FRowOfRestLength[Starred.size() - i - 1] = rows++;
        FResults.assign(static_cast<size_t>(rows) * FStride, Unknown);
    }

    // Result for the text of RestLength after a star against the other text's suffix of
    // OtherLength, working it out with Match on first use.
    template <typename TMatch>
    bool Remembered(size_t RestLength, size_t OtherLength, TMatch Match)
    {
        const int row = FRowOfRestLength[RestLength];
        if (row < 0)
            return Match();
        // Match may come back here recursively while this reference is held. It stays valid
        // because FResults gets its full size in the constructor and does not grow later.
        int8_t& result = FResults[static_cast<size_t>(row) * FStride + OtherLength];
        if (result == Unknown)
            result = Match() ? 1 : 0;
        return result == 1;
    }

private:
    static constexpr int8_t Unknown = -1;
    std::vector<int> FRowOfRestLength;
    size_t FStride;
    std::vector<int8_t> FResults;
};

// Wildcards count in both texts, not just in the mask, so "a*" matched with "ab" succeeds: after
// the common "a" the star is left against "b". The object must be built from the same two texts
// that are given to the first Match call, since the memos are sized and indexed by them.
class TMaskMatcher {
public:
    TMaskMatcher(std::string_view A, std::string_view B) : FAfterStarInA(A, '*', B.size()), FAfterStarInB(B, '*', A.size())
    {
    }

    bool Match(std::string_view A, std::string_view B)
    {
        // A lone star matches anything, even an empty text. This test must precede the one for
        // empty texts, or "ab*" would not match "ab".
        if (B == "*" || A == "*" || A == B)
            return true;
        if (A.empty() || B.empty())
            return false;
        const bool aWild = IsMaskWildcard(A[0]);
        const bool bWild = IsMaskWildcard(B[0]);
        if (aWild || bWild) {
            // Both stars get their turn when each text begins with one, because either of them may
            // be the one that covers part of the other text.
            if (A[0] == '*' && MatchAfterStar(A.substr(1), B, true))
                return true;
            if (B[0] == '*' && MatchAfterStar(B.substr(1), A, false))
                return true;
            if (A[0] != '*' && B[0] != '*')  // one of them is "?"
                return Match(A.substr(1), B.substr(1));
            return false;
        }
        if (A[0] != B[0])
            return false;
        // When a text has no wildcard, find_first_of returns the largest size_t, and the minimum
        // turns that into the text's length. For "abbc" and "a*c" split is 1, leaving "bbc"
        // against "*c". Neither text begins with a wildcard here, so split is at least 1 and the
        // recursion gets shorter texts.
        const size_t split =
            std::min(std::min(A.find_first_of("*?"), A.size()), std::min(B.find_first_of("*?"), B.size()));
        if (A.substr(0, split) != B.substr(0, split))
            return false;
        return Match(A.substr(split), B.substr(split));
    }

private:
    // Star stands before Rest in one text; try to match Rest against Other from every place where
    // the star's run may end: the places of a wildcard or of Rest's first character, or every place
    // when Rest begins with "?".
    bool MatchAfterStar(std::string_view Rest, std::string_view Other, bool RestIsFirst)
    {
        // Each text has its own memo, because rows belong to the stars of one text and columns to
        // the suffixes of the other.
        TStarRestMemo& memo = RestIsFirst ? FAfterStarInA : FAfterStarInB;
        const char next = Rest.front();
        // Starting at offset 0 lets the star stand for nothing at all. For Rest "c" and Other
        // "bbc" the first two places are skipped and the match is tried at offset 2.
        for (size_t i = 0; i < Other.size(); ++i) {
            const char c = Other[i];
            if (next != '?' && !IsMaskWildcard(c) && c != next)
                continue;
            const std::string_view other = Other.substr(i);
            const bool matched = memo.Remembered(Rest.size(), other.size(), [&] {
                // The order of the arguments is restored here, so A stays the first text
                // throughout the recursion and the right memo is used for each star.
                return RestIsFirst ? Match(Rest, other) : Match(other, Rest);
            });
            if (matched)
                return true;
        }
        return false;
    }

    TStarRestMemo FAfterStarInA;
    TStarRestMemo FAfterStarInB;
};

// One-sided matching: wildcards count in Pattern only, and the same characters in S are ordinary
// text. A single memo is therefore enough. Pattern must be normalised for AnyRun, and Match must
// first be called with the texts given to the constructor.
class TWildcardMatcher {
public:
    TWildcardMatcher(std::string_view S, std::string_view Pattern, char AnyRun, char One)
        : FAnyRun(AnyRun), FOne(One), FAfterAnyRun(Pattern, AnyRun, S.size())
    {
    }

    bool Match(std::string_view S, std::string_view Pattern)
    {
        if ((Pattern.size() == 1 && Pattern[0] == FAnyRun) || S == Pattern)
            return true;
        if (S.empty() || Pattern.empty())
            return false;
        // One takes exactly one byte of S. S is not empty here, so cutting off its first character
        // is allowed.
        if (Pattern[0] == FOne)
            return Match(S.substr(1), Pattern.substr(1));
        if (Pattern[0] == FAnyRun) {
            // The rest is not empty and does not begin with AnyRun (normalised), so it needs a character.
            const std::string_view rest = Pattern.substr(1);
            for (size_t i = 0; i < S.size(); ++i) {
                if (rest[0] != FOne && S[i] != rest[0])
                    continue;
                const std::string_view text = S.substr(i);
                if (FAfterAnyRun.Remembered(rest.size(), text.size(), [&] { return Match(text, rest); }))
                    return true;
            }
            return false;
        }
        const char wildcards[] = {FAnyRun, FOne};
        // The length is passed explicitly because the array has no terminating zero.
        const size_t split = Pattern.find_first_of(std::string_view(wildcards, 2));
        if (split == std::string_view::npos)
            return false;  // no wildcard and S differs
        if (S.substr(0, split) != Pattern.substr(0, split))
            return false;
        // An equal beginning means that S has at least split characters, so both cuts stay in
        // range. Matching "ab" with "ab%" leaves an empty text against "%", which the first test
        // accepts.
        return Match(S.substr(split), Pattern.substr(split));
    }

private:
    char FAnyRun;
    char FOne;
    TStarRestMemo FAfterAnyRun;
};

// --- Date texts

const char* const MonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool ReplaceMonthNamesWith(std::string& S, char DateSeparator)
{
    // Names are tried in calendar order and the first one found ends the loop, so one month at
    // most is replaced. The search is case-sensitive and expects capitals. Without a match S stays
    // untouched, including its dashes.
    for (int month = 0; month < 12; ++month) {
        if (S.find(MonthNames[month]) == std::string::npos)
            continue;
        // Two digits with a leading zero: for MAR month is 2, giving 3 / 10 = 0 and 3 % 10 = 3, so
        // "03". With a dot as separator "05-MAR-2020" turns into "05.03.2020".
        const char number[3] = {static_cast<char>('0' + (month + 1) / 10), static_cast<char>('0' + (month + 1) % 10), 0};
        S = ReplaceStr(S, MonthNames[month], number);
        std::replace(S.begin(), S.end(), '-', DateSeparator);
        return true;
    }
    return false;
}

}  // namespace

// --- Parameter-name prefixes

bool IsOldParamName(const std::string& Name)
{
    return HasParamPrefix(Name, "OLD");
}

bool IsNewParamName(const std::string& Name)
{
    return HasParamPrefix(Name, "NEW");
}

bool IsMasterParamName(const std::string& Name)
{
    return HasParamPrefix(Name, "MAS");
}

// --- SQL identifiers

const std::vector<std::string>& SQLReservedWords()
{
    // The list is the sorted one used for lookups. It also holds function and type names, and
    // "ROWS" appears in it twice.
    return ReservedWordTable().Words;
}

bool NeedsQuotes(const std::string& Name, bool AllowLower)
{
    // A name that begins with a double quote is taken as already quoted, so quoting it again is
    // avoided.
    if (Name.empty() || Name[0] == '"')
        return false;
    for (size_t i = 0; i < Name.size(); ++i) {
        const char c = Name[i];
        // Signs are refused in first place here, but a leading digit gets through and is caught
        // after the loop.
        const bool fine = IsUpperASCII(c) || IsDigit(c) || (i > 0 && IsNameSign(c)) ||
                          (AllowLower && IsLowerASCII(c));
        if (!fine)
            return true;
    }
    if (IsDigit(Name[0]))
        return true;
    if (Name.size() == 1)
        return false;
    if (!IsUpperASCII(UpCaseASCII(Name[1])))
        return false;  // no reserved word has a digit or a sign in second place
    // The lookup ignores ASCII case, so with AllowLower a reserved word written in small letters
    // needs quotes as well.
    return ReservedWordTable().Contains(Name);
}

bool NeedsQuotesStrict(const std::string& Name)
{
    return NeedsQuotes(Name, false);
}

bool NeedsQuotesLoose(const std::string& Name)
{
    return NeedsQuotes(Name, true);
}

std::string FormatIdentifier(int Dialect, const std::string& Name, bool FoldLowerCase)
{
    // In dialect 1 the name is trimmed and upper-cased but never quoted, whatever characters it
    // holds.
    if (Dialect == 1)
        return UpperASCII(TrimStr(Name));
    if (Name.empty() || Name[0] == '"')
        return Name;
    const bool quote = FoldLowerCase ? NeedsQuotesLoose(Name) : NeedsQuotesStrict(Name);
    // With FoldLowerCase "abc" becomes ABC, without it "abc" is quoted to keep its small letters.
    // A quoted name keeps its case and blanks exactly as given.
    return quote ? DoubleQuoted(Name) : UpperASCII(Name);
}

void FormatIdentifier(int Dialect, const std::string& Name, bool FoldLowerCase, std::string& Result)
{
    // The new text is complete before it is assigned, so Result may be the same string as Name.
    Result = FormatIdentifier(Dialect, Name, FoldLowerCase);
}

std::string QuoteIdentifierIfNeeded(int Dialect, const std::string& Name)
{
    if (Dialect == 1)
        return UpperASCII(TrimStr(Name));
    // Unlike FormatIdentifier there is no folding choice: outside dialect 1 small letters lead to
    // quotes.
    return NeedsQuotesStrict(Name) ? DoubleQuoted(Name) : Name;
}

void QuoteIdentifierIfNeeded(int Dialect, const std::string& Name, std::string& Result)
{
    Result = QuoteIdentifierIfNeeded(Dialect, Name);
}

// --- "Name=Value" texts

std::string GetAfterEquals(const std::string& S)
{
    const size_t equals = S.find('=');
    // The first equals sign counts, so "A=B=C" gives "B=C". A text without one gives an empty
    // result, the same as "A=".
    return equals == std::string::npos ? std::string() : S.substr(equals + 1);
}

void SplitAtEquals(const std::string& S, std::string& Name, std::string& Value)
{
    const size_t equals = S.find('=');
    if (equals == std::string::npos) {
        Name = S;
        Value.clear();
    } else {
        // Name is assigned before Value is cut out of S, so Name must not be the same string as S.
        Name = S.substr(0, equals);
        Value = S.substr(equals + 1);
    }
}

// --- Tests, case and trimming

bool IsPrefix(const std::string& Prefix, const std::string& S)
{
    return std::string_view(S).starts_with(Prefix);
}

bool IsBlank(const std::string& S)
{
    // An empty string counts as blank, because all_of is true for an empty range.
    return std::all_of(S.begin(), S.end(), IsBlankChar);
}

void LowerASCIIInPlace(std::string& S)
{
    for (char& c : S)
        if (IsUpperASCII(c))
            c = static_cast<char>(c + 32);
}

std::string UpperASCII(const std::string& S)
{
    std::string result = S;
    // An upper bound of 0 means "up to the end" in UpperCaseRange. The length never changes, which
    // lets callers use positions found in the result for the original text.
    UpperCaseRange(result, 1, 0);
    return result;
}

void UpperCaseRange(std::string& S, int From, int To)
{
    const int length = static_cast<int>(S.size());
    if (To <= 0 || To > length)
        To = length;
    // The bounds are 1-based and inclusive: "abcde" with 2 and 3 becomes "aBCde". Nothing happens
    // when From lies past To.
    for (int i = std::max(From, 1); i <= To; ++i)
        S[i - 1] = UpCaseASCII(S[i - 1]);
}

std::string TrimStr(const std::string& S)
{
    int first = 0, last = 0;
    TrimBounds(S, first, last);
    // For "  ab " the bounds are 3 and 4, which gives the two characters from offset 2. First is 0
    // only when there is nothing but blanks.
    return first == 0 ? std::string() : S.substr(first - 1, last - first + 1);
}

void TrimInPlace(std::string& S)
{
    int first = 0, last = 0;
    TrimBounds(S, first, last);
    if (first == 0) {
        S.clear();
        return;
    }
    // The tail has to go first, because erasing the front would shift the characters that last
    // refers to.
    S.erase(last);
    S.erase(0, first - 1);
}

void TrimRightInPlace(std::string& S)
{
    size_t length = S.size();
    while (length > 0 && IsBlankChar(S[length - 1]))
        --length;
    S.erase(length);
}

void TrimBounds(const std::string& S, int& First, int& Last)
{
    const auto first = std::find_if_not(S.begin(), S.end(), IsBlankChar);
    if (first == S.end()) {
        // With 0 and -1 the usual length formula Last - First + 1 still gives 0.
        First = 0;
        Last = -1;
        return;
    }
    const auto last = std::find_if_not(S.rbegin(), S.rend(), IsBlankChar);
    First = static_cast<int>(first - S.begin()) + 1;
    // The distance from the reverse iterator to rend counts the characters up to and including the
    // last non-blank one, which is its 1-based position.
    Last = static_cast<int>(S.rend() - last);
}

// --- Pieces of strings

std::string SubString(const std::string& S, int Index, int Count)
{
    std::string result;
    CopyInto(S, result, Index, Count);
    return result;
}

// Copies up to Count characters from the 1-based Index and gives Target exactly that length.
// Target must be a different string from S, as it is resized before S is read and memcpy needs
// areas that do not overlap.
void CopyInto(const std::string& S, std::string& Target, int Index, int Count)
{
    const int length = static_cast<int>(S.size());
    // An Index below 1 is moved to 1 without shortening Count, so Index 0 with Count 3 still
    // copies three characters if S has them.
    if (Index < 1)
        Index = 1;
    if (Index > length || Count < 1)
        Count = 0;
    else
        Count = std::min(Count, length - Index + 1);
    if (static_cast<int>(Target.size()) != Count)
        Target.resize(Count);
    if (Count > 0)
        std::memcpy(Target.data(), S.data() + Index - 1, Count);
}

std::string MakeCharString(char C, int Count)
{
    // A negative Count must not reach the string constructor, where it would turn into a huge
    // unsigned length.
    return Count < 1 ? std::string() : std::string(Count, C);
}

int StrLength(const char* P)
{
    return P == nullptr ? 0 : static_cast<int>(std::strlen(P));
}

// --- Comparisons

bool StrInArray(const std::string& S, std::initializer_list<std::string_view> Items)
{
    return std::find(Items.begin(), Items.end(), std::string_view(S)) != Items.end();
}

bool StrEqual(bool LocaleInsensitive, const std::string& A, const std::string& B)
{
    if (A.size() != B.size())
        return false;
    // The locale comparison is reached only for texts of equal byte length, so it cannot make
    // texts of different lengths equal.
    return A == B || (LocaleInsensitive && AnsiSameText(A, B));
}

bool EqualStrings(const std::string& A, const std::string& B, bool CaseSensitive)
{
    if (CaseSensitive)
        return A == B;
    if (A.size() != B.size())
        return false;
    // Characters are compared byte by byte, and the upper-case conversion runs only where the
    // bytes differ.
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i] != B[i] && UpCase1251(A[i]) != UpCase1251(B[i]))
            return false;
    return true;
}

std::string IIfStr(bool Condition, const std::string& A, const std::string& B)
{
    return Condition ? A : B;
}

// --- Searches

int PosChar(char C, const std::string& S)
{
    return ToPos(S.find(C));
}

int PosCharFrom(char C, const std::string& S, int From)
{
    if (From < 1)
        From = 1;
    if (static_cast<int>(S.size()) < From)
        return 0;
    return ToPos(S.find(C, From - 1));
}

int PosCaseInsensitive(const std::string& SubStr, const std::string& S)
{
    // Searching for an empty text would succeed at offset 0 and be reported as position 1, so it
    // is answered with "not found" beforehand.
    if (SubStr.empty())
        return 0;
    return ToPos(UpperASCII(S).find(UpperASCII(SubStr)));
}

int PosInRange(const std::string& SubStr, const std::string& S, int From, int Limit)
{
    if (From < 1)
        From = 1;
    const int limit = std::min(Limit, static_cast<int>(S.size()));
    // The whole occurrence has to lie between From and Limit, both included. In "abcabc" the text
    // "bc" searched from 3 is found at 5 with Limit 6, but not with Limit 5, since its last
    // character lies outside. room is zero or negative when From is past the limit.
    const int room = limit - From + 1;
    if (S.empty() || SubStr.empty() || room < static_cast<int>(SubStr.size()))
        return 0;
    return ToPos(std::string_view(S).substr(0, limit).find(SubStr, From - 1));
}

int PosFrom(const std::string& SubStr, const std::string& S, int From)
{
    return PosInRange(SubStr, S, From, static_cast<int>(S.size()));
}

int PosWord(const std::string& SubStr, const std::string& S, const TCharSet& Before, const TCharSet& After)
{
    if (SubStr.empty())
        return 0;
    size_t from = 0;
    for (;;) {
        const size_t found = S.find(SubStr, from);
        if (found == std::string::npos)
            return 0;
        const size_t end = found + SubStr.size();
        // The start and end of S count as word boundaries, whatever the two sets contain. With a
        // blank in both sets "ab" is found in "cab ab" at position 5, since the first occurrence
        // follows a "c".
        const bool startsWord = found == 0 || Before.Contains(S[found - 1]);
        const bool endsWord = end == S.size() || After.Contains(S[end]);
        if (startsWord && endsWord)
            return ToPos(found);
        // The search resumes behind the rejected occurrence, so one overlapping it is not
        // considered.
        from = end;
    }
}

int PosWordCI(const std::string& SubStr, const std::string& S, const TCharSet& Before, bool LocaleUpper,
              const TCharSet& After)
{
    // SubStr and S are folded the same way, and the sets are tested against the folded text. The
    // returned position is the one in that folded copy.
    if (LocaleUpper)
        return PosWord(AnsiUpperCase(SubStr), AnsiUpperCase(S), Before, After);
    return PosWord(UpperASCII(SubStr), UpperASCII(S), Before, After);
}

int FirstPosOfAny(const TCharSet& Chars, const std::string& S)
{
    const auto found = std::find_if(S.begin(), S.end(), [&](char c) { return Chars.Contains(c); });
    return found == S.end() ? 0 : static_cast<int>(found - S.begin()) + 1;
}

// --- Replacing

namespace {

// Replaces the occurrences of Old found in Searched (a same-length copy of S, perhaps upper-cased),
// taking the text around them from S.
std::string ReplaceFound(const std::string& S, const std::string& Searched, const std::string& Old,
                         const std::string& New)
{
    // An empty Old would be found at the same place over and over, and the loop would never end.
    if (Old.empty())
        return S;
    std::string result;
    size_t from = 0;
    for (size_t found = Searched.find(Old); found != std::string::npos; found = Searched.find(Old, from)) {
        result.append(S, from, found - from);
        result += New;
        // Going on behind the occurrence in the searched text means that New is not searched
        // itself and matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
        from = found + Old.size();
    }
    result.append(S, from, std::string::npos);
    return result;
}

}  // namespace

std::string ReplaceStr(const std::string& S, const std::string& Old, const std::string& New)
{
    return ReplaceFound(S, S, Old, New);
}

std::string ReplaceStrCI(const std::string& S, const std::string& Old, const std::string& New, bool LocaleUpper)
{
    // Only the search sees upper case. The text between the matches comes from S with its own
    // case, and New is inserted as given.
    if (LocaleUpper)
        return ReplaceFound(S, AnsiUpperCase(S), AnsiUpperCase(Old), New);
    return ReplaceFound(S, UpperASCII(S), UpperASCII(Old), New);
}

std::string ReplaceStrInRange(const std::string& S, const std::string& Old, const std::string& New, int ToPos,
                              int FromPos)
{
    // Note the order of the parameters, the end before the start. Both positions are 1-based and
    // inclusive, and inside this function ToPos is the parameter rather than the helper of that
    // name.
    const int from = std::max(FromPos, 1);
    const int to = std::min(ToPos, static_cast<int>(S.size()));
    if (from > to)
        return S;
    // The range is cut out before replacing, so an occurrence that crosses either edge is left
    // alone. "aXaXa" with range 1 to 3 and X replaced by "-" gives "a-aXa".
    return S.substr(0, from - 1) + ReplaceStr(S.substr(from - 1, to - from + 1), Old, New) + S.substr(to);
}

// --- Words

namespace {

// Calls Visit(first, length) for each maximal run outside Delimiters until Visit returns false.
template <typename TVisit>
void ForEachWord(const std::string& S, const TCharSet& Delimiters, TVisit Visit)
{
    size_t i = 0;
    while (i < S.size()) {
        // All delimiters in a row are skipped together, so there are no empty words: "a,,b" split
        // at commas has two.
        while (i < S.size() && Delimiters.Contains(S[i]))
            ++i;
        if (i == S.size())
            return;
        const size_t start = i;
        while (i < S.size() && !Delimiters.Contains(S[i]))
            ++i;
        if (!Visit(start, i - start))
            return;
    }
}

}  // namespace

std::string ExtractWord(int N, const std::string& S, const TCharSet& Delimiters)
{
    if (N < 1)
        return std::string();
    std::string word;
    int seen = 0;
    ForEachWord(S, Delimiters, [&](size_t start, size_t length) {
        if (++seen < N)
            return true;
        word = S.substr(start, length);
        return false;
    });
    // A text without any word, such as an empty one or one of delimiters only, is returned whole
    // as word 1, although WordCount gives 0 for it. An N beyond the last word gives an empty
    // string.
    if (seen == 0 && N == 1)
        return S;
    return word;
}

int WordCount(const std::string& S, const TCharSet& Delimiters)
{
    int count = 0;
    ForEachWord(S, Delimiters, [&](size_t, size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string StripQuotes(const std::string& S)
{
    const char* const surrounding = " \t\n\r";
    const size_t first = S.find_first_not_of(surrounding);
    if (first == std::string::npos)
        return S;
    const size_t last = S.find_last_not_of(surrounding);
    const char quote = S[first];
    // A single quote character on its own is not a pair, hence the test for last == first. When no
    // matching pair is found, S is returned with its surrounding blanks, while a stripped text
    // loses them. Doubled quotes inside stay doubled.
    if (last == first || (quote != '\'' && quote != '"') || S[last] != quote)
        return S;
    return S.substr(first + 1, last - first - 1);
}

// --- String lists

bool StringsAreBlank(const TStrings& List)
{
    for (int i = 0; i < List.Count(); ++i)
        if (!TrimStr(List[i]).empty())
            return false;
    return true;
}

void DeleteEmptyStrings(TStrings& List)
{
    // Going backwards keeps the indexes still to be visited valid after a deletion. Strings made
    // of blanks are not empty and stay.
    for (int i = List.Count() - 1; i >= 0; --i)
        if (List[i].empty())
            List.Delete(i);
}

void CopyStringsExcept(const TStrings& Source, const TStrings& Exclude, TStrings& Dest)
{
    // Dest is cleared before anything is read, so it must be neither Source nor Exclude.
    Dest.Clear();
    for (int i = 0; i < Source.Count(); ++i)
        if (Exclude.IndexOf(Source[i]) < 0)
            Dest.AddObject(Source[i], Source.Objects(i));
}

int IndexOfMask(const TStrings& List, const std::string& Mask, bool CaseSensitive)
{
    // The mask is folded once, and each entry is folded in the loop. The index returned is
    // 0-based, unlike the string positions elsewhere here.
    const std::string mask = CaseSensitive ? Mask : AnsiUpperCase(Mask);
    for (int i = 0; i < List.Count(); ++i) {
        const std::string entry = CaseSensitive ? List[i] : AnsiUpperCase(List[i]);
        if (MatchesMask(entry, mask))
            return i;
    }
    return -1;
}

// --- Matching

bool MatchesMask(const std::string& S, const std::string& Mask)
{
    // Both texts are normalised because both may contain stars. The matcher works on views, so
    // these local strings have to outlive it.
    const std::string text = NormalizeMask(S, '*');
    const std::string mask = NormalizeMask(Mask, '*');
    return TMaskMatcher(text, mask).Match(text, mask);
}

bool MatchesWildcards(const std::string& S, const std::string& Pattern, char AnyRun, char One)
{
    // Only the pattern is normalised. Repeated AnyRun characters in S are real text, and dropping
    // some would change what the One wildcard has to match.
    const std::string pattern = NormalizeMask(Pattern, AnyRun);
    return TWildcardMatcher(S, pattern, AnyRun, One).Match(S, pattern);
}

bool MatchesSQLLike(const std::string& S, const std::string& Pattern)
{
    return MatchesWildcards(S, Pattern, '%', '_');
}

// --- Date texts

bool ReplaceMonthNames(std::string& S)
{
    return ReplaceMonthNamesWith(S, FormatSettings().DateSeparator);
}

std::string ConvertDateTimeText(const std::string& Text, int Kind)
{
    if (IsBlank(Text))
        return std::string();
    const TFormatSettings& current = FormatSettings();
    // Read with private settings so the process-wide ones are never changed.
    TFormatSettings reading = current;
    std::string text = Text;
    if (Kind != 2) {
        // The separator found decides the order of day, month and year, and a dot wins over a
        // slash, a slash over a dash. Kind 2 is a time alone and skips this choice.
        if (text.find('.') != std::string::npos) {
            reading.DateSeparator = '.';
            reading.ShortDateFormat = "dd.mm.yyyy";
        } else if (text.find('/') != std::string::npos) {
            reading.DateSeparator = '/';
            reading.ShortDateFormat = "mm/dd/yyyy";
        } else if (text.find('-') == std::string::npos) {
            // Text without any of the three separators is not parsed at all but returned in upper
            // case, so a word in place of a date survives.
            return UpperASCII(text);
        } else if (ReplaceMonthNamesWith(text, reading.DateSeparator)) {
            reading.ShortDateFormat = "dd.mm.yyyy";
        } else {
            reading.DateSeparator = '/';
            // Dashes without a month name mean year first: "2020-03-05" is read as "2020/03/05".
            std::replace(text.begin(), text.end(), '-', '/');
            reading.ShortDateFormat = "yyyy/mm/dd";
        }
    }
    reading.TimeSeparator = ':';
    reading.ShortTimeFormat = "h:m:s";
    reading.LongTimeFormat = "h:m:s";
    switch (Kind) {
    case 1:
        // Reading uses the private settings and writing the current ones, so the result follows
        // the process-wide format whatever the input looked like. Any Kind other than 1 and 2 is
        // handled as date and time together.
        return DateToStr(StrToDate(text, reading), current);
    case 2:
        return TimeToStr(StrToTime(text, reading), current);
    default:
        return DateTimeToStr(StrToDateTime(text, reading), current);
    }
}

void ConvertDateTimeText(const std::string& Text, int Kind, std::string& Result)
{
    Result = ConvertDateTimeText(Text, Kind);
}

TDateTime StrToDateTimeFmt(const std::string& Text, const std::string& Format)
{
    TFormatSettings reading = FormatSettings();
    // Only the date format is replaced, and only in this copy. Separators and time formats remain
    // the process-wide ones.
    reading.ShortDateFormat = Format;
    return StrToDateTime(Text, reading);
}

size_t Utf8PrefixLength(std::string_view Text, int Count)
{
    size_t end = 0;
    for (int seen = 0; end < Text.size(); ++end) {
        const auto byte = static_cast<unsigned char>(Text[end]);
        // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at
        // the start of character Count + 1, so a character is not split: for the bytes 61 C3 A9 62
        // and Count 2 the result is 3. A shorter text gives its full length, and so does a
        // negative Count.
        if ((byte & 0xC0) != 0x80 && seen++ == Count)
            break;
    }
    return end;
}

int HexDigitValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    // Valid digits give 0 to 15, so -1 cannot be mistaken for one.
    return -1;
}

// The mask keeps the low four bits and thereby the index within the sixteen digits: 26 gives 10,
// which is "A".
char HexDigitChar(int Value) { return "0123456789ABCDEF"[Value & 15]; }

/*
 * Checks the string helpers by running tables of inputs through them and comparing each result
 * with a value written out by hand. Most tests declare a local `Case` struct, fill an array with
 * ordinary and edge inputs, and loop over it, streaming the input into the failure text so the
 * failing row can be told apart. Where a helper has both a returning and an output-argument form,
 * the loop calls both on the same row. Positions in strings count from 1, with 0 for no match. The
 * date tests share process-wide format settings, so they run in a fixture that saves these before
 * each test and restores them after it.
 */
#include "StrUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Classes.h"
#include "CodePage.h"
#include "SysUtils.h"

namespace {

// Cyrillic in the system's code page, written in UTF-8 here for readability.
std::string Cyr(const char* utf8)
{
    // Inputs and expected values both pass through this conversion, so comparisons are made on
    // bytes of the system code page, not on UTF-8.
    return Utf8ToAnsi(utf8);
}

// Takes a copy because the folding works in place, and its argument here comes from the word list,
// which is handed out as a const reference.
std::string Lower(std::string s)
{
    LowerASCIIInPlace(s);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- reserved words

TEST(StrUtilReservedWords, HoldsAllThreeTablesSortedWithUnderscoreAfterLetters)
{
    const std::vector<std::string>& words = SQLReservedWords();
    // An ASSERT, since `front()` and `back()` below need a non-empty vector. The sum, 306, holds
    // only if the merge keeps a word that occurs in two tables.
    ASSERT_EQ(words.size(), 10u + 279u + 17u);
    EXPECT_EQ(words.front(), "ACTIVE");
    EXPECT_EQ(words.back(), "YEARDAY");
    // Every word is upper case, so the folding order is the plain byte order.
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));

    // Gives the zero-based offset of a word, or `words.size()` when it is missing, which is why
    // the loop further down compares against the size to prove presence.
    const auto position = [&](const std::string& word) {
        return std::find(words.begin(), words.end(), word) - words.begin();
    };
    // The fifth characters decide here: 'N' is 78 and '_' is 95, so BASENAME comes first. In the
    // next pair 'A' (65) likewise precedes '_'.
    EXPECT_LT(position("BASENAME"), position("BASE_NAME"));
    EXPECT_LT(position("CHARACTER_LENGTH"), position("CHAR_LENGTH"));
    // The duplicate is kept on purpose of the count above. The sort check accepts it because equal
    // neighbours are still in order.
    EXPECT_EQ(std::count(words.begin(), words.end(), "ROWS"), 2);
    for (const char* word : {"AVG", "SUBSTRING", "IIF", "FREE_IT", "CSTRING", "INT64", "GEN_ID"})
        EXPECT_NE(position(word), static_cast<long>(words.size())) << word;
}

TEST(StrUtilReservedWords, EveryWordIsFoundThroughThePrefixIndex)
{
    for (const std::string& word : SQLReservedWords()) {
        // The words are upper case, so for one made of letters alone only a hit in the word list
        // can give true.
        EXPECT_TRUE(NeedsQuotesStrict(word)) << word;
        // The lower-case form goes through the loose check because the strict one asks for quotes
        // around any lower-case letter and would return true even if the lookup failed.
        EXPECT_TRUE(NeedsQuotesLoose(Lower(word))) << word;
    }
}

TEST(StrUtilReservedWords, NearMissesAreNotReserved)
{
    // Each name is a valid upper-case identifier, so true could only come from a false hit. The
    // list has words one letter too long or too short, and names that sort outside the table: AA
    // before ACTIVE, ZYX and ZZ after YEARDAY.
    for (const char* name : {"ROW", "ACTIVES", "YEARDAYS", "ZZ", "AA", "BASENAMES", "BASE_NAM", "ZYX", "INT65", "QUITE"})
        EXPECT_FALSE(NeedsQuotesStrict(name)) << name;
}

// ---------------------------------------------------------------- quoting of identifiers

TEST(StrUtilIdentifiers, NeedsQuotesStrictAndLoose)
{
    struct Case {
        std::string Name;
        bool Strict;
        bool Loose;
    };
    // The two columns differ only for names with lower-case ASCII letters that are otherwise plain
    // and not reserved, such as "abc" and "a1". Both checks want a letter first, then accept
    // digits and the signs _ $ # %, so "X$#%" passes while "$X" and "_X" need quotes. A leading
    // double quote marks the name as quoted already, even with no closing one, and an empty name
    // needs nothing.
    const Case cases[] = {
        {"SELECT", true, true},     {"select", true, true},   {"NAME_1", false, false},
        {"1ST", true, true},        {"A", false, false},      {"_X", true, true},
        {"X_", false, false},       {"abc", true, false},     {"Ab", true, false},
        {"a1", true, false},        {"", false, false},       {"\"abc", false, false},
        {"\"a b", false, false},    {"A B", true, true},      {"X$#%", false, false},
        {"$X", true, true},         {"X-Y", true, true},      {Cyr("ИМЯ"), true, true},
        {"A" + Cyr("Б"), true, true}, {"BASE_NAME", true, true}, {"rows", true, true},
        {"A1", false, false},       {"9", true, true},        {"a", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NeedsQuotesStrict(c.Name), c.Strict) << c.Name;
        EXPECT_EQ(NeedsQuotesLoose(c.Name), c.Loose) << c.Name;
        // The second argument picks the rule: false gives the strict answer, true the loose one.
        EXPECT_EQ(NeedsQuotes(c.Name, false), c.Strict) << c.Name;
        EXPECT_EQ(NeedsQuotes(c.Name, true), c.Loose) << c.Name;
    }
}

TEST(StrUtilIdentifiers, FormatIdentifierByDialect)
{
    // `FoldLowerCase` chooses between folding a plain lower-case name to upper case and quoting it
    // to keep its case. The dialect 1 rows give the same kind of result with either value.
    struct Case {
        int Dialect;
        std::string Name;
        bool FoldLowerCase;
        std::string Expected;
    };
    // Dialect 1 trims and upper-cases without ever adding quotes, so " select " becomes SELECT. In
    // dialect 3 blanks belong to the name: " abc " is not trimmed but quoted whole. Folding
    // happens only when no quotes are needed, hence "select" keeps its lower case inside them. A
    // name that already starts with a quote is returned as it is.
    const Case cases[] = {
        {3, "abc", true, "ABC"},
        {3, "abc", false, "\"abc\""},
        {3, "Name_1", true, "NAME_1"},
        {3, "NAME_1", false, "NAME_1"},
        {3, "SELECT", true, "\"SELECT\""},
        {3, "select", true, "\"select\""},
        {3, "", true, ""},
        {3, "\"Mixed Case\"", false, "\"Mixed Case\""},
        {3, " abc ", true, "\" abc \""},
        {3, Cyr("имя"), true, "\"" + Cyr("имя") + "\""},
        {2, "abc", false, "\"abc\""},
        {1, "  abc  ", false, "ABC"},
        {1, " select ", true, "SELECT"},
        {1, " a b\"c ", false, "A B\"C"},
        // An inner double quote is doubled, so the name stays one SQL name.
        {3, "a\"b", true, "\"a\"\"b\""},
        {3, "x\" or 1=1 --", false, "\"x\"\" or 1=1 --\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatIdentifier(c.Dialect, c.Name, c.FoldLowerCase), c.Expected) << c.Dialect << " " << c.Name;
        // The old content shows that the output form replaces its target, which matters most in
        // the row whose expected result is empty.
        std::string result = "stale";
        FormatIdentifier(c.Dialect, c.Name, c.FoldLowerCase, result);
        EXPECT_EQ(result, c.Expected);
    }
}

TEST(StrUtilIdentifiers, QuoteIdentifierIfNeededByDialect)
{
    struct Case {
        int Dialect;
        std::string Name;
        std::string Expected;
    };
    // There is no folding option here, so dialect 3 quotes as soon as the strict check asks for
    // it: "abc" gets quotes instead of becoming ABC. Dialect 1 again trims and upper-cases,
    // reserved word or not.
    const Case cases[] = {
        {3, "ABC", "ABC"},
        {3, "MyTable", "\"MyTable\""},  // dialect 3 keeps the case
        {3, "abc", "\"abc\""},
        {3, "ORDER", "\"ORDER\""},
        {3, "\"Done\"", "\"Done\""},
        {3, "", ""},
        {3, "x\"; drop table t; --", "\"x\"\"; drop table t; --\""},
        {1, " abc ", "ABC"},
        {1, "order", "ORDER"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuoteIdentifierIfNeeded(c.Dialect, c.Name), c.Expected) << c.Dialect << " " << c.Name;
        std::string result = "stale";
        QuoteIdentifierIfNeeded(c.Dialect, c.Name, result);
        EXPECT_EQ(result, c.Expected);
    }
}

// ---------------------------------------------------------------- parameter-name prefixes

TEST(StrUtilParamNames, PrefixesInEitherCaseFollowedByUnderscore)
{
    struct Case {
        std::string Name;
        bool Old, New, Master;
    };
    // A match takes the three letters, an underscore and at least one more character, so "OLD_"
    // alone fails, as does "OLD-X". The letters may mix cases freely. No row sets more than one of
    // the three flags.
    const Case cases[] = {
        {"old_x", true, false, false},  {"OLD_X", true, false, false}, {"oLd_ID", true, false, false},
        {"OLD_", false, false, false},  {"OLDX_", false, false, false}, {"OLD-X", false, false, false},
        {"/LD_X", false, false, false},  // 32 below "O" is not the other case
        {"NEW_ID", false, true, false}, {"new_1", false, true, false}, {"MAS_ID", false, false, true},
        {"mAs_1", false, false, true},  {"MASTER", false, false, false}, {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOldParamName(c.Name), c.Old) << c.Name;
        EXPECT_EQ(IsNewParamName(c.Name), c.New) << c.Name;
        EXPECT_EQ(IsMasterParamName(c.Name), c.Master) << c.Name;
    }
}

// ---------------------------------------------------------------- comparisons

TEST(StrUtilCompare, EqualStringsFoldsLettersOnly)
{
    struct Case {
        std::string A, B;
        bool CaseSensitive;
        bool Expected;
    };
    // Folding must not be a plain flip of bit 32: '0' (48) and 'P' (80), '@' (64) and '`' (96),
    // '[' (91) and '{' (123) all differ by exactly that and still count as different. The ё pair
    // has its own row because its codes need not be 32 apart; in Windows-1251 they are 0xB8 and
    // 0xA8.
    const Case cases[] = {
        {"abc", "ABC", false, true},
        {"abc", "ABC", true, false},
        {"abc", "abc", true, true},
        {"0", "P", false, false},  // differ by 32 but are not a letter pair
        {"@", "`", false, false},
        {"[", "{", false, false},
        {Cyr("аб"), Cyr("АБ"), false, true},
        {Cyr("ё"), Cyr("Ё"), false, true},
        {"ab", "abc", false, false},
        {"", "", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EqualStrings(c.A, c.B, c.CaseSensitive), c.Expected) << c.A << " / " << c.B;
}

TEST(StrUtilCompare, StrEqualAndStrInArray)
{
    // The flag comes first and means "ignore case", the reverse of the last argument of
    // `EqualStrings`. Swapping one function for the other needs the value negated.
    EXPECT_TRUE(StrEqual(false, "abc", "abc"));
    EXPECT_FALSE(StrEqual(false, "abc", "ABC"));
    EXPECT_TRUE(StrEqual(true, "abc", "ABC"));
    EXPECT_TRUE(StrEqual(true, Cyr("привет"), Cyr("ПРИВЕТ")));
    EXPECT_FALSE(StrEqual(true, "ab", "abc"));

    // Entries are compared whole and with case, so neither "AB" against "A" and "B" nor "A"
    // against "AB" counts. An empty string is found only if the array holds an empty entry.
    EXPECT_TRUE(StrInArray("B", {"A", "B"}));
    EXPECT_FALSE(StrInArray("b", {"A", "B"}));
    EXPECT_FALSE(StrInArray("AB", {"A", "B"}));
    EXPECT_FALSE(StrInArray("A", {"AB"}));
    EXPECT_FALSE(StrInArray("", {}));
    EXPECT_TRUE(StrInArray("", {"x", ""}));
    EXPECT_EQ(IIfStr(true, "yes", "no"), "yes");
    EXPECT_EQ(IIfStr(false, "yes", "no"), "no");
}

// ---------------------------------------------------------------- case, trimming, pieces

TEST(StrUtilText, CaseRoutinesTouchAsciiLettersOnly)
{
    EXPECT_EQ(UpperASCII("abc" + Cyr("я") + "xyz_1"), "ABC" + Cyr("я") + "XYZ_1");
    // '@' and '[' are the codes just below 'A' and just above 'Z', so an off-by-one in the range
    // test would change them.
    std::string s = "ABC" + Cyr("Я") + "z@[";
    LowerASCIIInPlace(s);
    EXPECT_EQ(s, "abc" + Cyr("Я") + "z@[");

    struct Case {
        int From, To;
        std::string Expected;
    };
    // Both ends are inclusive and count from 1. A `To` of 0 means up to the end of the text, so
    // {3, 0} changes "cdef", whereas {4, 2} is an empty range and changes nothing. A `From` of 0
    // acts as 1, and ends past the text are cut back.
    const Case ranges[] = {
        {2, 4, "aBCDef"}, {3, 0, "abCDEF"}, {5, 99, "abcdEF"}, {0, 2, "ABcdef"}, {7, 9, "abcdef"}, {4, 2, "abcdef"},
    };
    for (const Case& c : ranges) {
        std::string text = "abcdef";
        UpperCaseRange(text, c.From, c.To);
        EXPECT_EQ(text, c.Expected) << c.From << ".." << c.To;
    }
}

TEST(StrUtilText, TrimmingTreatsCodesUpTo32AsBlanks)
{
    struct Case {
        std::string Text, Both, Right;
        int First, Last;
    };
    // `First` and `Last` are the positions of the outermost non-blank characters: in the first row
    // 'a' is third and 'c' sixth. Text without such characters gives 0 and -1, so Last - First + 1
    // is still the right length, 0. The row with the zero byte passes an explicit length, since a
    // string built from the bare literal would stop at that byte.
    const Case cases[] = {
        {" \tab c\r\n", "ab c", " \tab c", 3, 6},
        {"", "", "", 0, -1},
        {"   ", "", "", 0, -1},
        {std::string("\0x\x01", 3), "x", std::string("\0x", 2), 2, 2},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", 1, 3},  // 160 is not a blank
        {"a", "a", "a", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimStr(c.Text), c.Both);
        std::string inPlace = c.Text;
        TrimInPlace(inPlace);
        EXPECT_EQ(inPlace, c.Both);
        std::string right = c.Text;
        TrimRightInPlace(right);
        EXPECT_EQ(right, c.Right);
        // Starting from 99 proves that both outputs are written even when the text is blank.
        int first = 99, last = 99;
        TrimBounds(c.Text, first, last);
        EXPECT_EQ(first, c.First);
        EXPECT_EQ(last, c.Last);
        EXPECT_EQ(IsBlank(c.Text), c.Both.empty());
    }
}

TEST(StrUtilText, SubStringAndCopyIntoClampToTheText)
{
    struct Case {
        int Index, Count;
        std::string Expected;
    };
    // An index below 1 is moved to 1 with the count left alone, so {0, 2} gives "he", not "h". A
    // count that runs past the end is shortened, and a start past the end or a count of zero or
    // less gives an empty string.
    const Case cases[] = {
        {2, 3, "ell"}, {4, 10, "lo"}, {5, 1, "o"}, {6, 1, ""}, {1, 0, ""}, {2, -1, ""}, {0, 2, "he"}, {1, 5, "hello"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SubString("hello", c.Index, c.Count), c.Expected) << c.Index << "," << c.Count;
        std::string target = "xyz";
        // The target is replaced, not appended to: "xyz" must be gone even when nothing is copied.
        CopyInto("hello", target, c.Index, c.Count);
        EXPECT_EQ(target, c.Expected);
    }
    EXPECT_EQ(MakeCharString('x', 3), "xxx");
    EXPECT_EQ(MakeCharString('x', 0), "");
    EXPECT_EQ(MakeCharString('x', -2), "");
    // A null pointer counts as an empty string here.
    EXPECT_EQ(StrLength(nullptr), 0);
    EXPECT_EQ(StrLength(""), 0);
    const std::string longText(1001, 'q');
    EXPECT_EQ(StrLength(longText.c_str()), 1001);
}

TEST(StrUtilText, EqualsAndPrefix)
{
    // The split is at the first equals sign, so later ones stay in the value. No sign and nothing
    // after the sign both give an empty result, so a caller can't tell these two apart by it.
    EXPECT_EQ(GetAfterEquals("a=b=c"), "b=c");
    EXPECT_EQ(GetAfterEquals("abc"), "");
    EXPECT_EQ(GetAfterEquals("a="), "");
    std::string name, value;
    SplitAtEquals(" a = b=c ", name, value);
    EXPECT_EQ(name, " a ");
    EXPECT_EQ(value, " b=c ");
    // `name` and `value` still hold the pieces of the previous call, so this also shows that
    // `value` is cleared when there is no equals sign.
    SplitAtEquals("abc", name, value);
    EXPECT_EQ(name, "abc");
    EXPECT_EQ(value, "");

    // The prefix is the first argument and the text the second.
    EXPECT_TRUE(IsPrefix("", "x"));
    EXPECT_TRUE(IsPrefix("", ""));
    EXPECT_TRUE(IsPrefix("ab", "abc"));
    EXPECT_FALSE(IsPrefix("abc", "ab"));
    EXPECT_FALSE(IsPrefix("AB", "abc"));
}

// ---------------------------------------------------------------- searches

TEST(StrUtilSearch, PosCharAndCaseInsensitivePos)
{
    EXPECT_EQ(PosChar('c', "abcabc"), 3);
    EXPECT_EQ(PosChar('z', "abc"), 0);
    // The start position is itself searched, and the result counts from the beginning of the text,
    // not from the start position: the 'c' found from 4 on is reported as 6.
    EXPECT_EQ(PosCharFrom('c', "abcabc", 4), 6);
    EXPECT_EQ(PosCharFrom('c', "abc", 3), 3);
    EXPECT_EQ(PosCharFrom('c', "abc", 4), 0);
    EXPECT_EQ(PosCharFrom('a', "abc", 2), 0);

    EXPECT_EQ(PosCaseInsensitive("BC", "abcd"), 2);
    EXPECT_EQ(PosCaseInsensitive("x", "abc"), 0);
    EXPECT_EQ(PosCaseInsensitive("", "abc"), 0);
    EXPECT_EQ(PosCaseInsensitive(Cyr("Я"), Cyr("я")), 0);  // ASCII letters only
}

TEST(StrUtilSearch, PosInRangeKeepsTheMatchInsideTheLimit)
{
    struct Case {
        std::string Sub, S;
        int From, Limit, Expected;
    };
    // `Limit` is the last position the match may cover, not the last one where it may begin. The
    // "ab" at 3 covers 3 and 4, so it is found with limit 4 but not with 3. A limit past the end
    // is harmless, a start of 0 acts as 1, and an empty substring is never found.
    const Case cases[] = {
        {"ab", "xxabxxab", 1, 8, 3}, {"ab", "xxabxxab", 4, 8, 7}, {"ab", "xxabxxab", 4, 7, 0},
        {"ab", "xxabxxab", 1, 3, 0}, {"ab", "xxabxxab", 1, 4, 3}, {"ab", "xxab", 1, 100, 3},
        {"ab", "abab", 5, 4, 0},     {"", "abc", 1, 3, 0},        {"a", "", 1, 0, 0},
        {"ab", "abab", 0, 4, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosInRange(c.Sub, c.S, c.From, c.Limit), c.Expected) << c.Sub << " in " << c.S << " " << c.From
                                                                        << ".." << c.Limit;
    EXPECT_EQ(PosFrom("ab", "abab", 2), 3);
    EXPECT_EQ(PosFrom("ab", "abab", 4), 0);
}

TEST(StrUtilSearch, PosWordNeedsBoundariesAndSkipsRejectedOccurrences)
{
    struct Case {
        std::string Sub, S;
        TCharSet Before, After;
        int Expected;
    };
    // The start and end of the text count as boundaries whatever the sets hold. In "PID ID" the
    // match at 2 is rejected for the P before it and the search goes on to 5. In "XAAA" the match
    // at 2 fails because an A follows and `After` is empty; the search then resumes at 4, behind
    // the rejected match, although the one at 3 would have passed.
    const Case cases[] = {
        {"ID", "ID", " ", " ", 1},
        {"ID", "PID ID", " ", " ", 5},
        {"ID", "IDX ID", " ,", " ,", 5},
        {"ID", "A,ID,B", ",", ",", 3},
        {"ID", "IDID", " ", " ", 0},
        {"AA", "XAAA", "XA", "", 0},  // occurrences do not overlap: the one at 3 is never seen
        {"", "abc", " ", " ", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PosWord(c.Sub, c.S, c.Before, c.After), c.Expected) << c.Sub << " in " << c.S;

    // The flag sits between the two boundary sets. With true the Cyrillic letters are folded too;
    // with false only ASCII letters are.
    EXPECT_EQ(PosWordCI("id", "PID Id", " ", false, " "), 5);
    EXPECT_EQ(PosWordCI(Cyr("ид"), Cyr("ИД") + " x", " ", true, " "), 1);
    EXPECT_EQ(PosWordCI(Cyr("ид"), Cyr("ИД") + " x", " ", false, " "), 0);
}

TEST(StrUtilSearch, FirstPosOfAny)
{
    // The earliest position in the text wins, not the order of the set: ';' at 3 is returned
    // although ',' is listed first and occurs at 5.
    EXPECT_EQ(FirstPosOfAny(",;", "ab;c,d"), 3);
    EXPECT_EQ(FirstPosOfAny({'x', 'y'}, "abc"), 0);
    EXPECT_EQ(FirstPosOfAny("", "abc"), 0);
    // Both arguments carry explicit lengths because a zero character would otherwise end them
    // early.
    EXPECT_EQ(FirstPosOfAny(std::string_view("\0", 1), std::string("ab\0", 3)), 3);
}

// ---------------------------------------------------------------- replacing

TEST(StrUtilReplace, ReplaceStrGoesLeftToRightWithoutRescanning)
{
    struct Case {
        std::string S, Old, New, Expected;
    };
    // After a match the search continues behind it in the source. "aaa" gives "ba", since the
    // single 'a' left over is too short to match, and replacing "b" with "bb" ends because
    // inserted text is not searched again. An empty `Old` leaves the text unchanged.
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},       {"abcabc", "b", "bb", "abbcabbc"}, {"abc", "", "x", "abc"},
        {"abc", "abc", "", ""},         {"", "a", "b", ""},               {"a-b-c", "-", "--", "a--b--c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceStr(c.S, c.Old, c.New), c.Expected) << c.S;
}

TEST(StrUtilReplace, CaseInsensitiveAndRangedForms)
{
    // The last argument extends case folding from ASCII to Cyrillic letters, which the next two
    // lines show on the same input. Text outside the matches keeps its own case.
    EXPECT_EQ(ReplaceStrCI("Abc aBC", "bc", "X", false), "AX aX");
    EXPECT_EQ(ReplaceStrCI(Cyr("Яя"), Cyr("я"), "-", true), "--");
    EXPECT_EQ(ReplaceStrCI(Cyr("Яя"), Cyr("я"), "-", false), Cyr("Я") + "-");
    EXPECT_EQ(ReplaceStrCI("Keep THE rest", "the", "a", false), "Keep a rest");

    struct Case {
        int ToPos, FromPos;
        std::string Expected;
    };
    // `ToPos` comes before `FromPos`, in the struct as in the call. The dashes stand at 2, 4 and
    // 6, so the range 3 to 5 changes only the middle one, and a range that ends before it starts
    // changes none.
    const Case cases[] = {
        {5, 3, "a-b+c-d"}, {99, 3, "a-b+c+d"}, {7, 1, "a+b+c+d"}, {2, 5, "a-b-c-d"}, {4, 4, "a-b+c-d"}, {3, 3, "a-b-c-d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceStrInRange("a-b-c-d", "-", "+", c.ToPos, c.FromPos), c.Expected) << c.FromPos << ".." << c.ToPos;
}

// ---------------------------------------------------------------- words

TEST(StrUtilWords, ExtractWordAndWordCount)
{
    struct Case {
        int N;
        std::string S;
        TCharSet Delimiters;
        std::string Expected;
    };
    // Words count from 1 and a run of delimiters separates just once, so the second word of "a,,b"
    // is "b". A number of 0 or one beyond the last word gives an empty string.
    const Case cases[] = {
        {1, ",,,", ",", ",,,"},  // no word at all: the text itself
        {2, ",,,", ",", ""},
        {3, "a,b", ",", ""},
        {2, "a,,b", ",", "b"},
        {1, " x y ", " ", "x"},
        {2, "one two;three", " ;", "two"},
        {3, "one two;three", " ;", "three"},
        {1, "", ",", ""},
        {0, "a,b", ",", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractWord(c.N, c.S, c.Delimiters), c.Expected) << c.N << " of " << c.S;

    // Text made only of delimiters has no words, although `ExtractWord` returns the whole text for
    // word 1 of it. A loop from 1 to `WordCount` therefore never reaches that special case.
    EXPECT_EQ(WordCount("a,,b,", ","), 2);
    EXPECT_EQ(WordCount("", ","), 0);
    EXPECT_EQ(WordCount(",,", ","), 0);
    EXPECT_EQ(WordCount("abc", ","), 1);
    EXPECT_EQ(WordCount("a b\tc", {' ', '\t'}), 3);
}

TEST(StrUtilWords, StripQuotes)
{
    struct Case {
        std::string S, Expected;
    };
    // Outer blanks go only together with a matching pair of quotes: " 'abc' " loses both, while "
    // '  " stays as it is because one quote can't serve as both ends. Code 1 is not skipped as a
    // blank here, unlike in `TrimStr`. Just the outer pair is removed, so a quote inside survives.
    const Case cases[] = {
        {" 'abc' ", "abc"},     {"'abc", "'abc"},         {"\"a'b\"", "a'b"},   {"'abc\"", "'abc\""},
        {"\t\r\n'x'\n", "x"},   {"\x01'x'", "\x01'x'"},   {"'", "'"},           {"  '  ", "  '  "},
        {"''", ""},             {"abc", "abc"},           {"", ""},             {"'a'b'", "a'b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StripQuotes(c.S), c.Expected) << c.S;
}

// ---------------------------------------------------------------- matching

TEST(StrUtilMatch, MatchesMaskWithWildcardsOnBothSides)
{
    struct Case {
        std::string S, Mask;
        bool Expected;
    };
    // A wildcard works in either argument, so "a*c" as the text matches the mask "abc". A star may
    // stand for nothing, as in "ab" against "ab*". In "abcabd" against "*abd" the first "ab" leads
    // nowhere, so the matcher has to go back and let the star take more.
    const Case cases[] = {
        {"abc", "a*", true},     {"abc", "a?c", true},    {"a*c", "abc", true},   {"ab", "ab*", true},
        {"abc", "abd", false},   {"abc", "ab", false},    {"ab", "abc", false},   {"abc", "*", true},
        {"", "*", true},         {"", "", true},          {"", "a", false},       {"abc", "*c", true},
        {"abc", "*b", false},    {"abc", "?", false},     {"abc", "???", true},   {"abc", "????", false},
        {"ABC", "abc", false},   {"abcabd", "*abd", true}, {"a**c", "abc", true}, {"abc", "a**", true},
        {"FORM1.DATASET1", "FORM1.*", true}, {"FORM1.DATASET1", "*.DATA*", true},
        {"FORM2.DATASET1", "FORM1.*", false},
        // "?" after "*" still needs a character of its own.
        {"abc", "a*?", true},    {"a", "a*?", false},     {"b", "*?b", false},    {"xb", "*?b", true},
        {"b", "**?b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.S, c.Mask), c.Expected) << c.S << " ~ " << c.Mask;
}

TEST(StrUtilMatch, ManyRunWildcardsOnALongTextStillFinish)
{
    // Each run wildcard multiplies the places to try; a matcher that does not remember what it
    // has tried takes exponential time here.
    std::string mask, like;
    for (int i = 0; i < 12; ++i) {
        mask += "*a";
        like += "%a";
    }
    // With 200 equal letters and twelve runs there are huge numbers of ways to divide the text,
    // and the missing final 'c' makes every one of them fail. The swapped call repeats this with
    // the wildcards on the other side.
    const std::string text(200, 'a');
    EXPECT_FALSE(MatchesMask(text + "b", mask + "*c"));
    EXPECT_FALSE(MatchesMask(mask + "*c", text + "b"));
    EXPECT_FALSE(MatchesSQLLike(text + "b", like + "%c"));
    EXPECT_TRUE(MatchesMask(text + "c", mask + "*c"));
    EXPECT_TRUE(MatchesSQLLike(text + "c", like + "%c"));
    // Succeeds because the last run can stretch to the end of the a's, leaving the final 'b' for
    // the underscore.
    EXPECT_TRUE(MatchesSQLLike(text + "b", like + "_"));
}

TEST(StrUtilMatch, MatchesSQLLike)
{
    struct Case {
        std::string S, Pattern;
        bool Expected;
    };
    const Case cases[] = {
        {"abc", "a%", true},     {"abc", "a_c", true},    {"ab", "a%b", true},     {"ABC", "a%", false},
        {"abc", "%", true},      {"", "%", true},         {"", "", true},          {"", "_", false},
        {"abc", "a_", false},    {"abc", "%c", true},     {"abc", "%b", false},    {"abcabd", "%abd", true},
        {"%", "%", true},        {"x", "a", false},       {"a%c", "a%c", true},    {"abc", "ABC", false},
        {Cyr("Иванов"), Cyr("Ив%"), true}, {Cyr("иванов"), Cyr("Ив%"), false},
        // "_" after "%" needs a character; "%%" is one run; "*" and "?" are ordinary characters.
        {"abc", "%_", true},     {"", "%_", false},       {"b", "%_b", false},     {"xb", "%_b", true},
        {"ab", "%%b", true},     {"a**b", "a**b", true},  {"axxb", "a**b", false}, {"a?", "a?", true},
        {"ab", "a?", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesSQLLike(c.S, c.Pattern), c.Expected) << c.S << " LIKE " << c.Pattern;
    // The caller names the run and single-character wildcards. They count only in the second
    // argument, unlike in `MatchesMask`: in the last call the star in the text is an ordinary
    // character and does not match '%'.
    EXPECT_TRUE(MatchesWildcards("abc", "a*", '*', '?'));
    EXPECT_TRUE(MatchesWildcards("abc", "?b?", '*', '?'));
    EXPECT_FALSE(MatchesWildcards("a*c", "a%c", '*', '?'));
}

// ---------------------------------------------------------------- string lists

namespace {

// Copying into a vector lets one comparison check the count, the order and the content of a list.
std::vector<std::string> Lines(const TStrings& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list[i]);
    return lines;
}

void Fill(TStrings& list, std::initializer_list<const char*> lines)
{
    for (const char* line : lines)
        list.Add(line);
}

}  // namespace

TEST(StrUtilLists, BlankTestAndDeletingEmptyEntries)
{
    TStringList list;
    // A list without entries counts as blank, just like one whose entries hold nothing but blanks.
    EXPECT_TRUE(StringsAreBlank(list));
    Fill(list, {"", "  ", "\t\r\n"});
    EXPECT_TRUE(StringsAreBlank(list));
    list.Add(" x");
    EXPECT_FALSE(StringsAreBlank(list));

    TStringList entries;
    // Only entries of length zero are deleted. The single space stays, although `StringsAreBlank`
    // would treat it as blank.
    Fill(entries, {"", "a", " ", "", "b", ""});
    DeleteEmptyStrings(entries);
    EXPECT_EQ(Lines(entries), (std::vector<std::string>{"a", " ", "b"}));
}

TEST(StrUtilLists, CopyStringsExceptKeepsObjectsAndSkipsExcluded)
{
    // Declared before the lists, so these objects outlive the pointers stored in them. The checks
    // below compare addresses.
    TObject first, second, third;
    TStringList source;
    source.AddObject("ONE", &first);
    source.AddObject("TWO", &second);
    source.AddObject("three", &third);
    source.AddObject("TWO", &second);

    // The outcome must be the same for a sorted and an unsorted exclusion list. "two" removes both
    // "TWO" entries, so exclusion ignores case and covers duplicates.
    for (bool sortedExclude : {false, true}) {
        TStringList exclude;
        Fill(exclude, {"zz", "two", "aa"});
        exclude.SetSorted(sortedExclude);
        TStringList dest;
        dest.Add("old entry");
        CopyStringsExcept(source, exclude, dest);
        // An ASSERT, because the lines below read objects 0 and 1. It also shows that "old entry"
        // was cleared from the destination.
        ASSERT_EQ(Lines(dest), (std::vector<std::string>{"ONE", "three"})) << sortedExclude;
        EXPECT_EQ(dest.Objects(0), &first);
        EXPECT_EQ(dest.Objects(1), &third);
    }
}

TEST(StrUtilLists, IndexOfMaskFoldsBothSidesUnlessCaseSensitive)
{
    TStringList list;
    Fill(list, {"alpha", "Beta", ""});
    // `Fill` takes C strings, so the converted Cyrillic text replaces a placeholder afterwards.
    list.SetStrings(2, Cyr("Гамма"));
    struct Case {
        std::string Mask;
        bool CaseSensitive;
        int Expected;
    };
    // Indexes start at 0 and -1 means no match, unlike the string searches. The first fitting
    // entry wins: "*a" fits all three once case is ignored and returns 0. Folding covers Cyrillic
    // letters as well.
    const Case cases[] = {
        {"b*", false, 1}, {"b*", true, -1}, {"B*", true, 1},         {"*a", false, 0},
        {Cyr("г*"), false, 2}, {Cyr("г*"), true, -1}, {"x*", false, -1}, {"?????", true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IndexOfMask(list, c.Mask, c.CaseSensitive), c.Expected) << c.Mask << " " << c.CaseSensitive;
}

// ---------------------------------------------------------------- date texts

namespace {

// Sets the process-wide settings for a test and puts the previous ones back afterwards.
class StrUtilDates : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before `Use`, which overwrites the shared settings; otherwise the test values
        // would be saved and later restored.
        FSaved = FormatSettings();
        Use('.', "dd.mm.yyyy");
    }
    void TearDown() override { FormatSettings() = FSaved; }

    static void Use(char dateSeparator, const std::string& shortDateFormat)
    {
        TFormatSettings& settings = FormatSettings();
        settings.DateSeparator = dateSeparator;
        settings.ShortDateFormat = shortDateFormat;
        settings.TimeSeparator = ':';
        settings.LongTimeFormat = "hh:nn:ss";
        settings.ShortTimeFormat = "hh:nn";
    }

    // Checks the same five fields that `Use` sets, so a conversion that changes one of them and
    // does not put it back is caught.
    static void ExpectSettings(char dateSeparator, const std::string& shortDateFormat)
    {
        const TFormatSettings& settings = FormatSettings();
        EXPECT_EQ(settings.DateSeparator, dateSeparator);
        EXPECT_EQ(settings.ShortDateFormat, shortDateFormat);
        EXPECT_EQ(settings.TimeSeparator, ':');
        EXPECT_EQ(settings.LongTimeFormat, "hh:nn:ss");
        EXPECT_EQ(settings.ShortTimeFormat, "hh:nn");
    }

private:
    // A full copy, not a reference, since `FormatSettings()` hands out the shared object itself.
    TFormatSettings FSaved;
};

}  // namespace

TEST_F(StrUtilDates, ReplaceMonthNamesTakesTheFirstMonthFound)
{
    struct Case {
        std::string Text;
        bool Found;
        std::string Expected;
    };
    // Months are tried in calendar order and may match inside a longer word, so DECEMBER turns
    // into 12EMBER. The dashes change only when a month was found; otherwise the text is left
    // untouched and the result is false.
    const Case cases[] = {
        {"05-JAN-2001", true, "05.01.2001"},
        {"05-jan-2001", false, "05-jan-2001"},   // case-sensitive
        {"DEC-JAN-DEC", true, "DEC.01.DEC"},     // JAN is tested before DEC
        {"1-2-3", false, "1-2-3"},               // no month: the dashes stay
        {"DECEMBER", true, "12EMBER"},
    };
    for (const Case& c : cases) {
        std::string text = c.Text;
        EXPECT_EQ(ReplaceMonthNames(text), c.Found) << c.Text;
        EXPECT_EQ(text, c.Expected);
    }
}

TEST_F(StrUtilDates, ConvertDateTimeTextReadsFixedFormsAndWritesTheCurrentOne)
{
    struct Case {
        std::string Text;
        int Kind;
        std::string Expected;
    };
    // `Kind` is 0 for date and time, 1 for a date and 2 for a time. The separator decides the
    // reading order: slashes mean month first, dots day first, dashes year first. Output is
    // padded, so 7:8:9 becomes 07:08:09. The words NOW and TODAY are not evaluated, only
    // upper-cased, and blank text gives an empty result.
    const Case cases[] = {
        {"05-JAN-2001", 1, "05.01.2001"},
        {"12/31/2001", 1, "31.12.2001"},
        {"31.12.2001", 1, "31.12.2001"},
        {"2001-12-31", 1, "31.12.2001"},
        {"12/31/2001 13:05:09", 0, "31.12.2001 13:05:09"},
        {"05-FEB-2001 7:8:9", 0, "05.02.2001 07:08:09"},
        {"13:05:09", 2, "13:05:09"},
        {"NOW", 0, "NOW"},
        {"today", 1, "TODAY"},
        {"   ", 0, ""},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertDateTimeText(c.Text, c.Kind), c.Expected) << c.Text;
        std::string result = "stale";
        ConvertDateTimeText(c.Text, c.Kind, result);
        EXPECT_EQ(result, c.Expected);
        ExpectSettings('.', "dd.mm.yyyy");
    }
}

TEST_F(StrUtilDates, ConvertDateTimeTextFollowsTheCallersSettings)
{
    // These settings govern the output only: "31.12.2001" is still read day first although the
    // short format now puts the month first.
    Use('/', "mm/dd/yyyy");
    EXPECT_EQ(ConvertDateTimeText("05-JAN-2001", 1), "01/05/2001");
    EXPECT_EQ(ConvertDateTimeText("31.12.2001", 1), "12/31/2001");
    EXPECT_EQ(ConvertDateTimeText("2001-02-03", 1), "02/03/2001");
    ExpectSettings('/', "mm/dd/yyyy");
}

TEST_F(StrUtilDates, ConversionErrorsPassOnAndLeaveTheSettingsAlone)
{
    struct Case {
        std::string Text;
        int Kind;
        std::string Message;
    };
    // The messages quote the whole input and name the kind of value expected. In the first row the
    // dots mean day first, so 13 is taken as the month and rejected.
    const Case cases[] = {
        {"31.13.2001", 1, "'31.13.2001' is not a valid date"},
        {"12/31/2001 25:00:00", 0, "'12/31/2001 25:00:00' is not a valid date and time"},
        {"1:2:x", 2, "'1:2:x' is not a valid time"},
    };
    for (const Case& c : cases) {
        // Caught by hand rather than with EXPECT_THROW because the message is checked too.
        // ADD_FAILURE covers the case where nothing is thrown.
        try {
            ConvertDateTimeText(c.Text, c.Kind);
            ADD_FAILURE() << "no error for " << c.Text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        // The settings must also be intact when the conversion is left through an exception.
        ExpectSettings('.', "dd.mm.yyyy");
    }
}

TEST_F(StrUtilDates, StrToDateTimeFmtReadsInTheGivenOrder)
{
    // The format supplies the order of the parts; its slashes do not have to appear in the text,
    // which uses the current separator, a dot.
    EXPECT_EQ(StrToDateTimeFmt("12.31.2001", "mm/dd/yyyy"), EncodeDate(2001, 12, 31));
    // A date-time is a day number plus a fraction of a day, so the expected value is the sum of
    // both parts; 6:30 adds 6.5 / 24.
    EXPECT_EQ(StrToDateTimeFmt("2001.12.31 06:30:00", "yyyy/mm/dd"),
              EncodeDate(2001, 12, 31) + EncodeTime(6, 30, 0, 0));
    // With the month first, 31 is no valid month. The parts are not swapped to make the date fit.
    EXPECT_THROW(StrToDateTimeFmt("31.12.2001", "mm/dd/yyyy"), EConvertError);
    ExpectSettings('.', "dd.mm.yyyy");
}

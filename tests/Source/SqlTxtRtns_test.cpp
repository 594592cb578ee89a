/*
 * Table-driven tests for the SQL text routines, run through the free functions and through
 * TSQLParser. In most tests a local array of cases pairs an input text with the expected answer,
 * and a loop runs them with the case named in the trace. Small helpers turn lists, clauses and
 * order arrays into plain strings or structs, so that one comparison covers a whole result.
 * Positions in SQL are 1-based and usually 0 when nothing is found; SkipQuoteOrComment is the
 * exception and counts from 0. A "\r\n" written out in an expected text was put there by the
 * routine or stood in the input, while "¶" follows the line end of the current run.
 */
#include "SqlTxtRtns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes.h"
#include "CodePage.h"
#include "Variants.h"

namespace {

// Cyrillic in the system's code page, written in UTF-8 here for readability.
std::string Cyr(const char* utf8) { return Utf8ToAnsi(utf8); }

// Case texts write their line ends as "¶"; every such case runs once with CR LF and once with LF alone.
const char* const LineEnds[] = {"\r\n", "\n"};

// Applied to inputs and, where line ends survive the routine, to expected texts as well. Both
// sides must go through it with the same lineEnd, or a correct result would fail to match. A text
// without the mark comes back unchanged.
std::string Lines(const std::string& text, const char* lineEnd)
{
    // In UTF-8 the mark is two bytes, so the code below works with its size and not with 1. A lone
    // byte equal to the mark's first byte does no harm: in "\xC2¶" the search passes over the
    // first \xC2, because another \xC2 follows it, and matches one byte later.
    static const std::string mark = "¶";
    std::string result = text;
    // The search goes on at pos + 1, not at pos + mark.size(). With LF the replacement is one byte
    // long, so in "¶¶" the second mark then starts exactly at pos + 1 and a longer step would miss
    // it. With CR LF the search resumes on the LF, which cannot begin a mark.
    for (size_t pos = result.find(mark); pos != std::string::npos; pos = result.find(mark, pos + 1))
        result.replace(pos, mark.size(), lineEnd);
    return result;
}

// Puts the line end of the run in front of the case text, since CR and LF can hardly be told apart
// in a failure message. Looking at the first character is enough: the CR LF entry of LineEnds is
// the one that starts with '\r'.
std::string Traced(const char* lineEnd, const std::string& text)
{
    return (lineEnd[0] == '\r' ? "[CR LF] " : "[LF] ") + text;
}

// The lines of a list joined by "|".
std::string Joined(const TStrings& list)
{
    // An empty list and a list holding one empty entry both give "". A test that has to tell these
    // apart must look at Count() as well, as StatementTablesByKind does at its end.
    std::string result;
    for (int i = 0; i < list.Count(); ++i)
        result += (i > 0 ? "|" : "") + list.Strings(i);
    return result;
}

// Uses a fresh list for each call, so entries of an earlier case cannot leak into the result,
// whether or not GetFromTables clears the list it is given.
std::string FromTables(const std::string& sql, bool keepBrackets, bool keepAliases)
{
    TStringList list;
    GetFromTables(sql, list, keepBrackets, keepAliases);
    return Joined(list);
}

// The third argument stays true here, so these cases vary the statement kind and the alias
// handling alone. Bracketed entries are covered through FromTables.
std::string StatementTables(const std::string& sql, bool keepAliases)
{
    TStringList list;
    GetStatementTables(sql, list, true, keepAliases);
    return Joined(list);
}

// Start is the 1-based position of the W of WHERE, and End that of the last character belonging to
// the clause, so End is inclusive. The zero and empty defaults matter: GetWhereClause leaves its
// arguments alone when the clause is not there, and these defaults are then what the test sees.
struct WhereClause {
    int Start = 0;
    std::string Condition;
    int End = 0;
};

// n counts the WHERE keywords from 1 in text order, subqueries included. Since the struct starts
// out empty, a clause that does not exist reads as Condition "" in the tables below.
WhereClause Where(const std::string& sql, int n)
{
    WhereClause clause;
    GetWhereClause(sql, n, clause.Start, clause.Condition, clause.End);
    return clause;
}

// A parsed ORDER BY list as "name,ascending,nullsFirst;..." (1/0 for the flags).
std::string OrderRows(const Variant& rows)
{
    // ParseOrderBy returns an empty Variant, not an array with no rows, when there is nothing to
    // sort by. It has to be caught first, because the bound functions below need an array.
    if (rows.IsEmpty())
        return "<empty>";
    std::string result;
    // Dimension 1 holds the sort items, and the bounds are read from the array instead of being
    // assumed. Within a row, column 0 is the name, column 1 the ascending flag and column 2 the
    // nulls-first flag. For example, ORDER BY A DESC, B gives "A,0,0;B,1,0".
    for (int i = VarArrayLowBound(rows, 1); i <= VarArrayHighBound(rows, 1); ++i) {
        if (!result.empty())
            result += ";";
        result += VarArrayGet(rows, {i, 0}).AsString() + "," + (VarArrayGet(rows, {i, 1}).AsBoolean() ? "1" : "0") +
                  "," + (VarArrayGet(rows, {i, 2}).AsBoolean() ? "1" : "0");
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------- strings, names and comments

TEST(SqlTxtRtnsSkip, QuotesAndCommentsAtStartMiddleAndEnd)
{
    using K = TSqlSkipKind;
    // Pos and End are 0-based, and End is one past the skipped part, so the skipped length is End
    // - Pos. When nothing opens at Pos, Kind is None, End equals Pos and Closed is true; this also
    // holds for a Pos beyond the text, such as 7 in "abc".
    struct Case {
        std::string Text;
        size_t Pos;
        K Kind;
        size_t End;
        bool Closed;
    };
    const Case cases[] = {
        // at the start, in the middle and at the end of the text
        {"'abc' x", 0, K::String, 5, true},
        {"a 'b' c", 2, K::String, 5, true},
        {"a 'b'", 2, K::String, 5, true},
        {"\"Nm\" x", 0, K::QuotedName, 4, true},
        {"a \"N m\" c", 2, K::QuotedName, 7, true},
        {"a \"N\"", 2, K::QuotedName, 5, true},
        {"/* c */ x", 0, K::BlockComment, 7, true},
        {"a /* c */ b", 2, K::BlockComment, 9, true},
        {"a /**/", 2, K::BlockComment, 6, true},
        {"-- c\r\nx", 0, K::LineComment, 4, true},
        {"a -- c\nb", 2, K::LineComment, 6, true},
        {"a -- c\rb", 2, K::LineComment, 6, true},
        {"a --", 2, K::LineComment, 4, true},
        {"a -- c", 2, K::LineComment, 6, true},
        // doubled quotes stand for themselves; the other quote and comment marks inside are text
        {"'it''s' x", 0, K::String, 7, true},
        {"'''' x", 0, K::String, 4, true},
        {"\"a\"\"b\" x", 0, K::QuotedName, 6, true},
        {"'a \" -- /* b'", 0, K::String, 13, true},
        {"\"a ' b\"", 0, K::QuotedName, 7, true},
        {"/* 'a -- */ b", 0, K::BlockComment, 11, true},
        {"-- 'a /* b\nc", 0, K::LineComment, 10, true},
        // the text ends inside
        {"a 'bc", 2, K::String, 5, false},
        {"a 'b''", 2, K::String, 6, false},
        {"\"ab", 0, K::QuotedName, 3, false},
        {"/* a", 0, K::BlockComment, 4, false},
        {"/*/", 0, K::BlockComment, 3, false},
        // nothing opens there
        {"a /", 2, K::None, 2, true},
        {"abc", 1, K::None, 1, true},
        {"a - b", 2, K::None, 2, true},
        {"a / b", 2, K::None, 2, true},
        {"", 0, K::None, 0, true},
        {"abc", 7, K::None, 7, true},
    };
    for (const Case& c : cases) {
        // PrintToString shows control characters as escapes, which keeps the cases with CR, LF and
        // CR LF distinguishable in the output.
        SCOPED_TRACE(testing::PrintToString(c.Text) + " at " + std::to_string(c.Pos));
        const TSqlSkip skip = SkipQuoteOrComment(c.Text, c.Pos);
        // Compared as numbers so that a failure prints plain values, whatever the enum type offers
        // for printing.
        EXPECT_EQ(static_cast<int>(c.Kind), static_cast<int>(skip.Kind));
        EXPECT_EQ(c.End, skip.End);
        EXPECT_EQ(c.Closed, skip.Closed);
    }
}

// ---------------------------------------------------------------- head of a statement and its kind

TEST(SqlTxtRtnsKind, ScanStartAndStatementKind)
{
    // The kinds are 1 SELECT, 2 UPDATE, 3 INSERT, 4 DELETE, 5 EXECUTE PROCEDURE, 6 for CREATE,
    // ALTER, DROP, RECREATE and SET GENERATOR, 7 EXECUTE BLOCK, and 0 for whatever is not
    // recognised. IsDML is true for 1 to 5 and for 7. ScanStart is the 1-based position where the
    // statement itself begins, after leading blanks and comments.
    struct Case {
        std::string Sql;
        int ScanStart;
        int Kind;
        bool DML;
    };
    const std::vector<Case> cases = {
        {"/* head */ SELECT 1 FROM T", 12, 1, true},
        {"(SELECT 1 FROM T)", 2, 0, false},
        {"EXECUTE PROCEDURE P", 1, 5, true},
        {"execute block as begin end", 1, 7, true},
        {"SET GENERATOR G TO 1", 1, 6, false},
        {"SET TRANSACTION", 1, 0, false},
        {"SAVEPOINT X", 1, 0, false},
        {"update T set A = 1", 1, 2, true},
        {"insert into T values (1)", 1, 3, true},
        {"delete from T", 1, 4, true},
        {"Select(1) from T", 1, 1, true},
        {"create table X (A integer)", 1, 6, false},
        {"ALTER TABLE X ADD B INTEGER", 1, 6, false},
        {"drop table X", 1, 6, false},
        {"RECREATE VIEW V AS SELECT 1 FROM T", 1, 6, false},
        {"EXECUTE /* c */ PROCEDURE P", 1, 5, true},
        {"SELECTED", 1, 0, false},
        {"", 1, 0, false},
        {"  \t\r\n select * from t", 7, 1, true},
        {" \t\n select * from t", 5, 1, true},
        {"-- note\r\nSELECT 1 FROM T", 10, 1, true},
        {"-- note\nSELECT 1 FROM T", 9, 1, true},
        {"-SELECT 1 FROM T", 1, 0, false},
        {";;SELECT 1 FROM T", 3, 0, false},
        {"/* never closed SELECT", 24, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        TSQLParser parser(c.Sql);
        EXPECT_EQ(parser.ScanStart(), c.ScanStart);
        EXPECT_EQ(parser.StatementKind(), c.Kind);
        EXPECT_EQ(parser.IsDML(), c.DML);
    }
}

TEST(SqlTxtRtnsKind, HeadCommentsWithEitherLineEnd)
{
    // First is compared over its own length alone. For the text that is just a comment First is
    // empty, so that row checks nothing about the position, only that the kind is 0 and that
    // reading it does not fail.
    struct Case {
        std::string Sql;
        std::string First;  // the text at the scan start
        int Kind;
    };
    // A blank between the bracket and the keyword decides the kind: "( select" gives 1, "(select"
    // gives 0. When adding rows with byte escapes, mind that a hex escape takes in every hex digit
    // that follows it. In "\xE9¶DELETE" the mark stops it; written directly before "DELETE" it
    // would swallow the D and the E.
    const std::vector<Case> cases = {
        {"-- head¶SELECT 1 FROM T", "SELECT", 1},
        {"-- head¶-- more¶¶  update T set A = 1", "update", 2},
        {"/* a */ -- b¶ ( select 1 from t)", "select", 1},
        {"/* a */ -- b¶(select 1 from t)", "select", 0},
        {"¶¶EXECUTE -- how¶ PROCEDURE P", "EXECUTE", 5},
        {"execute -- as a block¶block as begin end", "execute", 7},
        {"SET¶GENERATOR G TO 1", "SET", 6},
        {"-- \xEA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9¶DELETE FROM \xD2\xC0\xC1", "DELETE", 4},
        {"-- only a comment", "", 0},
    };
    for (const Case& c : cases) {
        // Rows without the mark run twice on the same text, which is harmless and keeps one loop
        // for all rows.
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            const std::string sql = Lines(c.Sql, eol);
            TSQLParser parser(sql);
            // ScanStart is 1-based and may be more than one past the end, as after an unclosed
            // comment. substr throws when its position exceeds the size, so the position is capped
            // at the size, where it yields an empty string.
            EXPECT_EQ(sql.substr(std::min<size_t>(parser.ScanStart() - 1, sql.size()), c.First.size()), c.First);
            EXPECT_EQ(parser.StatementKind(), c.Kind);
        }
    }
}

// One parser is used for several texts in a row. What it worked out for one text, the kind and the
// table list, must not show through after the next SetSQL.
TEST(SqlTxtRtnsKind, SetSqlReplacesTextKindAndTableList)
{
    // A parser without a text already answers: the scan starts at 1 and the kind is 0, the same as
    // for an empty string.
    TSQLParser parser;
    EXPECT_EQ(parser.ScanStart(), 1);
    EXPECT_EQ(parser.StatementKind(), 0);
    parser.SetSQL("SELECT * FROM A, B");
    // The list is asked for before the text is replaced on purpose. If it were kept across SetSQL,
    // the last check would see "A|B" again instead of "C".
    EXPECT_EQ(Joined(*parser.GetTablesByKind(true)), "A|B");
    parser.SetSQL("UPDATE C SET X = 1");
    EXPECT_EQ(parser.StatementKind(), 2);
    EXPECT_EQ(Joined(*parser.GetTablesByKind(true)), "C");
}

TEST(SqlTxtRtnsSkip, SkipBlanksAndComments)
{
    // From and Expected are 1-based positions before and after the call. The routine moves the
    // position through a reference and returns nothing else that is looked at here.
    struct Case {
        std::string Text;
        int From;
        int Expected;
    };
    const std::vector<Case> cases = {
        {"  X", 1, 3},
        {"(( ;X", 1, 5},
        {"/* a */ X", 1, 9},
        {"/**/X", 1, 5},
        {"-- a\r\n X", 1, 8},
        {"-- a\n X", 1, 7},
        {"-x", 1, 1},
        {" /x", 1, 2},
        {"X  ", 1, 1},
        {"/* never", 1, 10},
        {"/*/ X", 1, 7},
        {"A  B", 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        int pos = c.From;
        SkipBlanksAndComments(c.Text, static_cast<int>(c.Text.size()), pos);
        EXPECT_EQ(pos, c.Expected);
    }
}

// The index into the table is the character set's identifier, so the order of entries is part of
// the contract. One entry added or dropped in the middle would shift every name after it, which
// the samples spread from 0 to 60 would show.
TEST(SqlTxtRtnsCharacterSets, NamesByIdentifier)
{
    EXPECT_STREQ(CharacterSetNames[0], "NONE");
    EXPECT_STREQ(CharacterSetNames[3], "UNICODE_FSS");
    EXPECT_STREQ(CharacterSetNames[4], "UTF8");
    EXPECT_STREQ(CharacterSetNames[9], "DOS737");
    EXPECT_STREQ(CharacterSetNames[19], "NEXT");
    EXPECT_STREQ(CharacterSetNames[21], "ISO8859_1");
    EXPECT_STREQ(CharacterSetNames[34], "ISO8859_4");
    EXPECT_STREQ(CharacterSetNames[40], "ISO8859_13");
    EXPECT_STREQ(CharacterSetNames[44], "KSC_5601");
    EXPECT_STREQ(CharacterSetNames[50], "CYRL");
    EXPECT_STREQ(CharacterSetNames[52], "WIN1251");
    EXPECT_STREQ(CharacterSetNames[60], "WIN1257");
    int unknown = 0;
    // Each comparison adds 0 or 1. The total guards the gaps between the sampled names: an unused
    // identifier given a name, or a name lost to "UNKNOWN", changes the sum even where no sample
    // stands.
    for (int id = 0; id < CharacterSetCount; ++id)
        unknown += std::string(CharacterSetNames[id]) == "UNKNOWN";
    EXPECT_EQ(unknown, 16);  // 7, 8, 20, 24-33, 41-43
}

// ---------------------------------------------------------------- WHERE

TEST(SqlTxtRtnsWhere, ClausesOutsideStringsNamesCommentsAndBrackets)
{
    // MainIndex is the number of the WHERE outside all brackets, or -1 if there is none, and Count
    // takes in the subqueries. Index and count share one numbering by text order, so the main
    // clause is not always 1: with a subquery in the FROM list before it, it is 2.
    struct Case {
        std::string Sql;
        int MainIndex;
        int Count;
        int N;  // clause read with GetWhereClause
        std::string Condition;
    };
    // The outer condition includes the whole subquery, while the inner one ends before the bracket
    // that closes its SELECT. The same text is read with N = 1 and N = 2 to show both ends.
    const std::string nested = "SELECT * FROM T1 WHERE X IN (SELECT Y FROM T2 WHERE Z = 1)";
    // Three levels. Clause 2 starts at C and must run on past the bracket that closes clause 3,
    // taking in "AND F = 2", before its own closing bracket ends it. Stopping at the first closing
    // bracket would cut it short.
    const std::string deep =
        "SELECT * FROM T WHERE A IN (SELECT B FROM U WHERE C IN (SELECT D FROM V WHERE E = 1) AND F = 2)";
    // A condition ends at the next ORDER BY, GROUP BY, PLAN, UNION, FOR UPDATE, closing bracket or
    // the end of the text, with a final semicolon and outer blanks left off. Brackets and keywords
    // inside strings, quoted names or comments do not count: "A = ')'" is read whole. Comments
    // before the condition are dropped, those inside or after it stay. An unclosed string or
    // comment in the clause gives an empty condition, although the keyword itself is still
    // counted.
    const std::vector<Case> cases = {
        {nested, 1, 2, 1, "X IN (SELECT Y FROM T2 WHERE Z = 1)"},
        {nested, 1, 2, 2, "Z = 1"},
        {deep, 1, 3, 2, "C IN (SELECT D FROM V WHERE E = 1) AND F = 2"},
        {deep, 1, 3, 3, "E = 1"},
        {"SELECT * FROM (SELECT * FROM T WHERE A = 1) X WHERE B = 2", 2, 2, 2, "B = 2"},
        {"SELECT * FROM T WHERE A = 'WHERE' ORDER BY A", 1, 1, 1, "A = 'WHERE'"},
        {"SELECT * FROM T WHERE A = ')' ORDER BY A", 1, 1, 1, "A = ')'"},
        {"SELECT * FROM T WHERE \"(\" = 1 ORDER BY A", 1, 1, 1, "\"(\" = 1"},
        {"SELECT \"WHERE\" FROM T", -1, 0, 1, ""},
        {"SELECT 'x WHERE y' FROM T", -1, 0, 1, ""},
        {"SELECT * FROM T /* WHERE A = 1 */", -1, 0, 1, ""},
        {"SELECT * FROM T -- WHERE A = 1", -1, 0, 1, ""},
        {"/* WHERE */ SELECT * FROM T WHERE A = 1", 1, 1, 1, "A = 1"},
        {"SELECT * FROM T -- no WHERE here\r\nWHERE B = 2", 1, 1, 1, "B = 2"},
        {"SELECT * FROM T -- no WHERE here\nWHERE B = 2", 1, 1, 1, "B = 2"},
        {"SELECT * FROM T\r\nWHERE B = 2\r\nORDER BY A", 1, 1, 1, "B = 2"},
        {"SELECT * FROM T\nWHERE B = 2\nORDER BY A", 1, 1, 1, "B = 2"},
        {"SELECT * FROM T WHERE B = 2 -- tail\nORDER BY A", 1, 1, 1, "B = 2 -- tail"},
        {"SELECT A FROM T WHERE B = 1 GROUP BY A HAVING COUNT(*) > 1", 1, 1, 1, "B = 1"},
        {"SELECT * FROM T WHERE A = 1 PLAN (T NATURAL)", 1, 1, 1, "A = 1"},
        {"SELECT * FROM T WHERE A = 1 UNION SELECT * FROM U", 1, 1, 1, "A = 1"},
        {"SELECT * FROM T WHERE A = 1 FOR UPDATE", 1, 1, 1, "A = 1"},
        {"select * from t where(a = 1)order by a", 1, 1, 1, "(a = 1)"},
        {"SELECT * FROM T WHERE A = 2*3 AND B = 4/2 AND C = -1 ORDER BY A", 1, 1, 1, "A = 2*3 AND B = 4/2 AND C = -1"},
        {"SELECT * FROM T WHERE A = 1 /*/ ORDER BY A */", 1, 1, 1, "A = 1 /*/ ORDER BY A */"},
        {"SELECT * FROM T WHERE A = 1 ;", 1, 1, 1, "A = 1"},
        {"SELECT * FROM T WHERE A = 'open", 1, 1, 1, ""},
        {"SELECT * FROM T WHERE \xC8\xCC\xDF = '\xC8\xE2\xE0\xED' ORDER BY \xC8\xCC\xDF", 1, 1, 1,
         "\xC8\xCC\xDF = '\xC8\xE2\xE0\xED'"},
        // Line comments end at CR LF and at LF alone.
        {"SELECT *¶FROM T¶-- WHERE A = 1¶WHERE B = 2¶ORDER BY A", 1, 1, 1, "B = 2"},
        {"SELECT *¶FROM T¶WHERE A = 1 -- ORDER BY B¶  AND C = 2¶ORDER BY A", 1, 1, 1,
         "A = 1 -- ORDER BY B¶  AND C = 2"},
        {"SELECT * FROM T1 -- x¶WHERE X IN (SELECT Y FROM T2 -- (¶ WHERE Z = 1)¶ORDER BY 1", 1, 2, 2, "Z = 1"},
        {"SELECT * FROM \xD2\xC0\xC1 -- \xEA\xEE\xEC¶WHERE \xC8\xCC\xDF = 1¶GROUP BY 1", 1, 1, 1, "\xC8\xCC\xDF = 1"},
        // A comment before the condition is no part of it; a minus sign is.
        {"SELECT * FROM T WHERE -- only active¶  ACTIVE = 1¶ORDER BY A", 1, 1, 1, "ACTIVE = 1"},
        {"SELECT * FROM T WHERE /* why */ A = 1", 1, 1, 1, "A = 1"},
        {"SELECT * FROM T WHERE -A > 0", 1, 1, 1, "-A > 0"},
        {"SELECT * FROM T WHERE /* open A = 1", 1, 1, 1, ""},
        // The end of the text ends a trailing line comment.
        {"SELECT * FROM T WHERE A = 1 -- last", 1, 1, 1, "A = 1 -- last"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql + " #" + std::to_string(c.N)));
            const std::string sql = Lines(c.Sql, eol);
            EXPECT_EQ(MainWhereIndex(sql), c.MainIndex);
            EXPECT_EQ(WhereClausesCount(sql), c.Count);
            EXPECT_EQ(Where(sql, c.N).Condition, Lines(c.Condition, eol));
        }
    }
}

TEST(SqlTxtRtnsWhere, PositionsOfAClause)
{
    // The main WHERE stands after "SELECT * FROM T1 ", 17 characters, hence 18. The inner one is
    // at 47. The text has 58 characters: the main clause ends on the last of them, the inner one
    // on 57, just before the bracket.
    const std::string sql = "SELECT * FROM T1 WHERE X IN (SELECT Y FROM T2 WHERE Z = 1)";
    WhereClause main = Where(sql, 1);
    EXPECT_EQ(main.Start, 18);
    EXPECT_EQ(main.End, static_cast<int>(sql.size()));
    WhereClause inner = Where(sql, 2);
    EXPECT_EQ(inner.Start, 47);
    EXPECT_EQ(inner.End, static_cast<int>(sql.size()) - 1);

    // Without the clause the caller's values stay; a negative number clears them.
    WhereClause kept{7, "keep", 9};
    // A missing clause is not reported in any other way than by untouched arguments. A caller
    // therefore has to set them to known values first, or it would read leftovers of an earlier
    // call as a result.
    GetWhereClause("SELECT * FROM T", 1, kept.Start, kept.Condition, kept.End);
    EXPECT_EQ(kept.Start, 7);
    EXPECT_EQ(kept.Condition, "keep");
    // The arguments still hold 7, "keep" and 9 from the call above, so the zeros and the empty
    // string can only come from this call.
    GetWhereClause("SELECT * FROM T WHERE A = 1", -1, kept.Start, kept.Condition, kept.End);
    EXPECT_EQ(kept.Start, 0);
    EXPECT_EQ(kept.Condition, "");
    EXPECT_EQ(kept.End, 0);
}

TEST(SqlTxtRtnsWhere, WhereClauseCountDoesNotDependOnEarlierScans)
{
    TSQLParser parser("SELECT * FROM T1 WHERE X IN (SELECT Y FROM T2 WHERE Z = 1)");
    int start = 0;
    int end = 0;
    std::string condition;
    // Reading clause 2 makes the parser scan the text before anything is counted. The count is
    // then asked for twice, since a counter carried over from the scan, or from the first count,
    // would give more than 2.
    parser.GetWhereClause(2, start, condition, end);
    EXPECT_EQ(parser.WhereClauseCount(), 2);
    EXPECT_EQ(parser.WhereClauseCount(), 2);
}

TEST(SqlTxtRtnsWhere, KeywordTests)
{
    // Pos is the 1-based position of the keyword's first letter. The keyword counts only with a
    // separator in front of it, a blank or a bracket in these rows, so a WHERE at position 1 is
    // refused for want of a preceding character.
    struct Case {
        std::string Text;
        int Pos;
        bool Where;
        bool WhereEnd;
    };
    // A WHERE may end the text, but " UNION" at the very end is refused, as it needs a character
    // after it. A position equal to the length counts as the end of a clause: 3 in "ABC" and 0 in
    // "". Positions outside the text, such as 0 and 40 for "A WHERE", are false for both tests and
    // must not be read.
    const std::vector<Case> cases = {
        {" WHERE A", 2, true, false},
        {")where(", 2, true, false},
        {"WHERE A", 1, false, false},
        {"XWHERE A", 2, false, false},
        {" WHEREX", 2, false, false},
        {" WHERE", 2, true, false},
        {" ORDER BY", 2, false, true},
        {")Group by", 2, false, true},
        {" HAVING X", 2, false, true},
        {" PLAN (T)", 2, false, true},
        {" FOR UPDATE", 2, false, true},
        {" UNION ALL", 2, false, true},
        {" START WITH", 2, false, true},
        {" UNION", 2, false, false},  // UNION and START need a character more
        {" ORDERS X", 2, false, false},
        {"ABC", 3, false, true},  // the end of the text ends a WHERE
        {"", 0, false, true},
        {"A WHERE", 0, false, false},
        {"A WHERE", 40, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text + " @" + std::to_string(c.Pos));
        EXPECT_EQ(IsWhereKeywordAt(c.Text, c.Pos), c.Where);
        EXPECT_EQ(IsWhereEndKeywordAt(c.Text, c.Pos), c.WhereEnd);
    }
}

TEST(SqlTxtRtnsWhere, AddWhereCondition)
{
    // Breaks asks for extra line breaks around the conditions. The breaks that the routine adds
    // itself are CR LF in both runs, whatever the text uses, so they are written out in Expected
    // and not as the mark.
    struct Case {
        std::string Sql;
        std::string Condition;
        bool Breaks;
        std::string Expected;
    };
    // Both conditions are put in brackets, since an OR in either would otherwise bind differently
    // next to the "and". So "WHERE A = 1" plus "B = 2" becomes "WHERE(  A = 1 ) and ( B = 2 )".
    // Without a main WHERE a new one goes before ORDER BY, or at the end if there is none; a WHERE
    // in a subquery does not count as the main one. A blank condition leaves the text as it is. A
    // closing line comment gets a CR LF before the bracket.
    const std::vector<Case> cases = {
        {"SELECT * FROM T WHERE A = 1", "B = 2", false, "SELECT * FROM T WHERE(  A = 1 ) and ( B = 2 )"},
        {"SELECT * FROM T WHERE A = 1", "B = 2", true, "SELECT * FROM T WHERE(  A = 1\r\n     ) and ( B = 2 )\r\n    "},
        {"SELECT * FROM T WHERE A = 1 ORDER BY A", "B = 2", false,
         "SELECT * FROM T WHERE(  A = 1 ) and ( B = 2 ) ORDER BY A"},
        {"SELECT * FROM T\nWHERE A = 1\nORDER BY A", "B = 2", false,
         "SELECT * FROM T\nWHERE(  A = 1 ) and ( B = 2 )\nORDER BY A"},
        {"SELECT * FROM T ORDER BY A", "B = 2", false, "SELECT * FROM T \r\n WHERE B = 2\r\nORDER BY A"},
        {"SELECT * FROM T ORDER BY A", "B = 2", true, "SELECT * FROM T \r\n WHERE \r\n    B = 2\r\nORDER BY A"},
        {"SELECT *\r\nFROM T\r\nORDER BY A", "B = 2", false, "SELECT *\r\nFROM T\r\n\r\n WHERE B = 2\r\nORDER BY A"},
        {"SELECT *\nFROM T\nORDER BY A", "B = 2", false, "SELECT *\nFROM T\n\r\n WHERE B = 2\r\nORDER BY A"},
        {"SELECT * FROM T -- all\nORDER BY A", "B = 2", false,
         "SELECT * FROM T -- all\n\r\n WHERE B = 2\r\nORDER BY A"},
        {"SELECT * FROM T", "B = 2", false, "SELECT * FROM T\r\n WHERE B = 2\r\n"},
        {"SELECT * FROM (SELECT * FROM U WHERE C = 1) X ORDER BY A", "B = 2", false,
         "SELECT * FROM (SELECT * FROM U WHERE C = 1) X \r\n WHERE B = 2\r\nORDER BY A"},
        {"SELECT * FROM T WHERE A IN (SELECT B FROM U WHERE C = 1)", "D = 2", false,
         "SELECT * FROM T WHERE(  A IN (SELECT B FROM U WHERE C = 1) ) and ( D = 2 )"},
        {"SELECT * FROM T WHERE A = 1", "  ", false, "SELECT * FROM T WHERE A = 1"},
        {"SELECT * FROM \xD2\xC0\xC1 WHERE \xC0 = 1", "\xC1 = 2", false,
         "SELECT * FROM \xD2\xC0\xC1 WHERE(  \xC0 = 1 ) and ( \xC1 = 2 )"},
        {"SELECT *¶FROM T¶WHERE A = 1¶ORDER BY A", "B = 2", false,
         "SELECT *¶FROM T¶WHERE(  A = 1 ) and ( B = 2 )¶ORDER BY A"},
        {"SELECT *¶FROM T¶WHERE A = 1¶ORDER BY A", "B = 2", true,
         "SELECT *¶FROM T¶WHERE(  A = 1\r\n     ) and ( B = 2 )\r\n    ¶ORDER BY A"},
        {"SELECT *¶FROM T -- all rows¶ORDER BY A", "B = 2", false,
         "SELECT *¶FROM T -- all rows¶\r\n WHERE B = 2\r\nORDER BY A"},
        {"SELECT *¶FROM \xD2\xC0\xC1 -- WHERE X = 1¶", "\xC1 = 2", false,
         "SELECT *¶FROM \xD2\xC0\xC1 -- WHERE X = 1¶\r\n WHERE \xC1 = 2\r\n"},
        // A line comment at the end of either condition must not swallow the closing bracket.
        {"SELECT * FROM T WHERE A = 1 -- note¶ORDER BY A", "B = 2", false,
         "SELECT * FROM T WHERE(  A = 1 -- note\r\n ) and ( B = 2 )¶ORDER BY A"},
        {"SELECT * FROM T WHERE A = 1 -- note", "B = 2", false,
         "SELECT * FROM T WHERE(  A = 1 -- note\r\n ) and ( B = 2 )"},
        {"SELECT * FROM T WHERE A = 1 -- note", "B = 2", true,
         "SELECT * FROM T WHERE(  A = 1 -- note\r\n     ) and ( B = 2 )\r\n    "},
        {"SELECT * FROM T WHERE A = 1", "B = 2 -- why", false,
         "SELECT * FROM T WHERE(  A = 1 ) and ( B = 2 -- why\r\n )"},
        {"SELECT * FROM T WHERE A = '--'", "\"--\" = 2", false,
         "SELECT * FROM T WHERE(  A = '--' ) and ( \"--\" = 2 )"},
        // Without a FROM list the WHERE goes after the statement, not in front of it.
        {"UPDATE T SET A = 1", "B = 2", false, "UPDATE T SET A = 1\r\n WHERE B = 2\r\n"},
        {"SELECT 1", "B = 2", false, "SELECT 1\r\n WHERE B = 2\r\n"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            EXPECT_EQ(AddWhereCondition(Lines(c.Sql, eol), Lines(c.Condition, eol), c.Breaks), Lines(c.Expected, eol));
        }
    }
}

TEST(SqlTxtRtnsWhere, SetWhereClause)
{
    // N = 0 goes through SetMainWhereClause, other numbers through SetWhereClause. They differ
    // when the clause is missing: the main form adds a WHERE to the statement, the numbered form
    // returns the text unchanged.
    struct Case {
        std::string Sql;
        int N;  // 0: the main clause
        std::string Condition;
        std::string Expected;
    };
    // The new clause is set on a line of its own: CR LF is added before and after it, but not
    // where a line end is already there. In "FROM T¶WHERE A = 1¶ORDER BY A" the existing breaks
    // are enough. A comment behind the old condition belongs to the clause and goes with it, as
    // "-- old" shows. A blank condition removes the clause but leaves a CR LF in its place.
    const std::vector<Case> cases = {
        {"SELECT * FROM T WHERE A = 1 ORDER BY A", 0, "B = 2", "SELECT * FROM T \r\nWHERE B = 2\r\n ORDER BY A"},
        {"SELECT * FROM T\r\nWHERE A = 1\r\nORDER BY A", 0, "B = 2", "SELECT * FROM T\r\nWHERE B = 2\r\nORDER BY A"},
        {"SELECT * FROM T\nWHERE A = 1\nORDER BY A", 0, "B = 2", "SELECT * FROM T\nWHERE B = 2\nORDER BY A"},
        {"SELECT * FROM T WHERE A = 1", 0, "B = 2", "SELECT * FROM T \r\nWHERE B = 2\r\n"},
        {"SELECT * FROM T WHERE A = 1 ORDER BY A", 0, " ", "SELECT * FROM T \r\n ORDER BY A"},
        {"SELECT * FROM T ORDER BY A", 0, "B = 2", "SELECT * FROM T \r\n WHERE B = 2\r\nORDER BY A"},
        {"SELECT * FROM T1 WHERE X IN (SELECT Y FROM T2 WHERE Z = 1)", 2, "Z = 2",
         "SELECT * FROM T1 WHERE X IN (SELECT Y FROM T2 \r\nWHERE Z = 2\r\n)"},
        {"SELECT * FROM T", 1, "B = 2", "SELECT * FROM T"},
        {"SELECT *¶FROM T¶WHERE A = 1 -- old¶ORDER BY A", 0, "B = 2", "SELECT *¶FROM T¶WHERE B = 2¶ORDER BY A"},
        {"SELECT *¶FROM T -- WHERE X = 1¶WHERE A = 1¶ORDER BY A", 1, "\xC1 = 2",
         "SELECT *¶FROM T -- WHERE X = 1¶WHERE \xC1 = 2¶ORDER BY A"},
        {"SELECT *¶FROM T¶WHERE A = 1¶ORDER BY A", 0, "", "SELECT *¶FROM T¶\r\n¶ORDER BY A"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            TSQLParser parser(Lines(c.Sql, eol));
            // The condition is passed as it stands, since no row puts a line mark in it; a row
            // that did would need Lines here too.
            EXPECT_EQ(c.N == 0 ? parser.SetMainWhereClause(c.Condition) : parser.SetWhereClause(c.N, c.Condition),
                      Lines(c.Expected, eol));
        }
    }
}

TEST(SqlTxtRtnsWhere, ParamFieldInWhere)
{
    // Param is given without its mark, and Field is the expected name that the parameter is
    // compared with, or "" if the parameter does not occur in a WHERE.
    struct Case {
        std::string Sql;
        std::string Param;
        std::string Field;
    };
    // The mark before the parameter changes the answer: with ":ID" the qualifier is cut off and
    // "ID" comes back, with "?ID" it is "T.ID". Names match without regard to case, also for bytes
    // above 7F, but as whole names, so "P" does not find ":P1". Quotes around a field are kept.
    // Parameters in subqueries are found as well, and one inside a comment is passed over.
    const std::vector<Case> cases = {
        {"SELECT * FROM T WHERE T.ID = :ID", "ID", "ID"},
        {"SELECT * FROM T WHERE T.ID = :ID", "id", "ID"},
        {"SELECT * FROM T WHERE T.ID = ?ID", "ID", "T.ID"},
        {"SELECT * FROM T WHERE A > :P1 AND (B<:P2)", "P2", "B"},
        {"SELECT * FROM T WHERE A = :P1", "P", ""},
        {"SELECT * FROM T WHERE A = 1", "P", ""},
        {"SELECT * FROM T", "P", ""},
        {"SELECT * FROM T WHERE A IN (SELECT B FROM U WHERE U.C = :C)", "C", "C"},
        {"SELECT * FROM T\nWHERE\n  T.\"Name\" =\n  :NAME\nORDER BY 1", "NAME", "\"Name\""},
        {"SELECT * FROM T WHERE \xC8\xCC\xDF = :\xEF\xE0\xF0", "\xCF\xC0\xD0", "\xC8\xCC\xDF"},
        {"SELECT * FROM T -- WHERE X = :P¶WHERE Y = :P", "P", "Y"},
        {"SELECT *¶FROM T¶WHERE -- key¶  T.ID = :ID¶ORDER BY 1", "ID", "ID"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql + " / " + c.Param));
            EXPECT_EQ(ParamFieldInWhere(Lines(c.Sql, eol), c.Param), c.Field);
        }
    }
}

// ---------------------------------------------------------------- count statement

TEST(SqlTxtRtnsCount, BuildCountSQL)
{
    // An empty Expected means that no count statement can be built: the statement is no SELECT, or
    // it has no FROM.
    struct Case {
        std::string Sql;
        std::string Expected;
    };
    // The select list gives way to Count(*), the FROM part is copied with its trailing blank or
    // line end, and the main condition follows after "\r\n WHERE ". So "SELECT A FROM T WHERE B =
    // 1 ORDER BY A" becomes "Select Count(*) FROM T \r\n WHERE B = 1". ORDER BY, GROUP BY, HAVING,
    // PLAN and UNION are left out. A FROM inside a select-list subquery must not be taken for the
    // main one. The word FROM keeps its case, but WHERE is written anew.
    const std::vector<Case> cases = {
        {"SELECT A FROM T WHERE B = 1 ORDER BY A", "Select Count(*) FROM T \r\n WHERE B = 1"},
        {"SELECT A\r\nFROM T\r\nWHERE B = 1\r\nORDER BY A", "Select Count(*) FROM T\r\n\r\n WHERE B = 1"},
        {"SELECT A\nFROM T\nWHERE B = 1\nORDER BY A", "Select Count(*) FROM T\n\r\n WHERE B = 1"},
        {"SELECT A FROM T -- all rows\r\nWHERE B = 1", "Select Count(*) FROM T -- all rows\r\n\r\n WHERE B = 1"},
        {"SELECT A FROM T -- all rows\nWHERE B = 1", "Select Count(*) FROM T -- all rows\n\r\n WHERE B = 1"},
        {"SELECT A FROM T", "Select Count(*) FROM T"},
        {"SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1", "Select Count(*) FROM T "},
        {"SELECT (SELECT MAX(X) FROM U) FROM T WHERE B = 1", "Select Count(*) FROM T \r\n WHERE B = 1"},
        {"SELECT * FROM T PLAN (T NATURAL)", "Select Count(*) FROM T "},
        {"SELECT * FROM T UNION SELECT * FROM U", "Select Count(*) FROM T "},
        {"select * from A, \"B b\" where a.x = 1", "Select Count(*) from A, \"B b\" \r\n WHERE a.x = 1"},
        {"UPDATE T SET A = 1", ""},
        {"SELECT 1", ""},
        {"SELECT A¶FROM T¶WHERE B = 1¶ORDER BY A", "Select Count(*) FROM T¶\r\n WHERE B = 1"},
        {"SELECT A FROM T -- all rows¶WHERE B = 1", "Select Count(*) FROM T -- all rows¶\r\n WHERE B = 1"},
        {"SELECT \xC8\xCC\xDF¶FROM \xD2\xC0\xC1 -- \xE2\xF1\xE5¶WHERE \xC8\xCC\xDF > 0¶ORDER BY 1",
         "Select Count(*) FROM \xD2\xC0\xC1 -- \xE2\xF1\xE5¶\r\n WHERE \xC8\xCC\xDF > 0"},
        // The condition carried over is exactly the statement's: no comment text, no lost minus sign.
        {"SELECT A FROM T WHERE -- only B¶ B = 1", "Select Count(*) FROM T \r\n WHERE B = 1"},
        {"SELECT A FROM T WHERE -B > 0", "Select Count(*) FROM T \r\n WHERE -B > 0"},
        {"SELECT A FROM T WHERE B = 1 -- only B", "Select Count(*) FROM T \r\n WHERE B = 1 -- only B"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            EXPECT_EQ(BuildCountSQL(Lines(c.Sql, eol)), Lines(c.Expected, eol));
        }
    }
}

// ---------------------------------------------------------------- ORDER BY

TEST(SqlTxtRtnsOrderBy, GetOrderByClause)
{
    // Start is the 1-based position of ORDER and End that of the last character of the clause.
    // List is all that follows BY, with its leading blank, so callers have to trim it themselves.
    struct Case {
        std::string Sql;
        int Start;
        int End;
        std::string List;
    };
    // "SELECT * FROM T " has 16 characters, which puts ORDER at 17; with a list of 10 characters
    // after "ORDER BY" the end is 34. ORDER without BY gives a start but an end of 0, so Start
    // alone does not prove that there is a clause. ORDER BY with nothing behind it is complete, 17
    // to 24, with an empty list.
    const std::vector<Case> cases = {
        {"SELECT * FROM T ORDER BY A, B DESC", 17, 34, " A, B DESC"},
        {"SELECT * FROM T\norder\nby A", 17, 26, " A"},
        {"SELECT * FROM (SELECT * FROM T ORDER BY A) X", 0, 0, ""},
        {"SELECT * FROM T WHERE A = ' ORDER BY X'", 0, 0, ""},
        {"SELECT * FROM T ORDER A", 17, 0, ""},
        {"SELECT * FROM T ORDER BY", 17, 24, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        // Values that no row expects. They show that, unlike GetWhereClause, this routine writes
        // all three results even when it finds no clause.
        int start = -1;
        int end = -1;
        std::string list = "x";
        GetOrderByClause(c.Sql, start, end, list);
        EXPECT_EQ(start, c.Start);
        EXPECT_EQ(end, c.End);
        EXPECT_EQ(list, c.List);
    }
}

TEST(SqlTxtRtnsOrderBy, SetOrderByTextAndSetOrderBySpaceDifferently)
{
    // Two routines for the same task with different spacing. Both results are held side by side so
    // that a change meant for one does not silently alter the other.
    struct Case {
        std::string Sql;
        std::string List;
        std::string ByText;  // TSQLParser::SetOrderByText
        std::string ByFree;  // SetOrderBy
    };
    // SetOrderByText starts a new line before ORDER BY unless one is there, and when it adds a
    // clause it first trims the blanks and line ends at the end of the text. SetOrderBy keeps the
    // text and swaps the list, leaving a blank behind it: "ORDER BY A" with "B DESC" gives "ORDER
    // BY B DESC ". When it adds a clause it puts a single blank in front, but a CR LF and a blank
    // after an open line comment. An empty list removes the clause in both.
    const std::vector<Case> cases = {
        {"SELECT * FROM T ORDER BY A", "B DESC", "SELECT * FROM T \r\nORDER BY B DESC",
         "SELECT * FROM T ORDER BY B DESC "},
        {"SELECT * FROM T ORDER BY B", "C", "SELECT * FROM T \r\nORDER BY C", "SELECT * FROM T ORDER BY C "},
        {"SELECT * FROM T\nORDER BY A", "B", "SELECT * FROM T\nORDER BY B", "SELECT * FROM T\nORDER BY B "},
        {"SELECT * FROM T\r\nORDER BY A", "B", "SELECT * FROM T\r\nORDER BY B", "SELECT * FROM T\r\nORDER BY B "},
        {"SELECT * FROM T ORDER BY A", "", "SELECT * FROM T ", "SELECT * FROM T  "},
        {"SELECT * FROM T  ", "B", "SELECT * FROM T\r\nORDER BY B", "SELECT * FROM T   ORDER BY B"},
        {"SELECT * FROM T", "", "SELECT * FROM T", "SELECT * FROM T"},
        {"SELECT * FROM T ORDER BY", "B", "SELECT * FROM T \r\nORDER BY B", "SELECT * FROM T ORDER BY B "},
        {"SELECT *¶FROM T¶ORDER BY A", "B DESC", "SELECT *¶FROM T¶ORDER BY B DESC", "SELECT *¶FROM T¶ORDER BY B DESC "},
        {"SELECT * FROM T -- ORDER BY X¶ORDER BY A", "B", "SELECT * FROM T -- ORDER BY X¶ORDER BY B",
         "SELECT * FROM T -- ORDER BY X¶ORDER BY B "},
        {"SELECT * FROM T -- all¶", "B", "SELECT * FROM T -- all\r\nORDER BY B", "SELECT * FROM T -- all¶ ORDER BY B"},
        // A list added after a closing line comment must not be commented out.
        {"SELECT * FROM T -- all", "B", "SELECT * FROM T -- all\r\nORDER BY B",
         "SELECT * FROM T -- all\r\n ORDER BY B"},
        {"SELECT * FROM T WHERE A = '--'", "B", "SELECT * FROM T WHERE A = '--'\r\nORDER BY B",
         "SELECT * FROM T WHERE A = '--' ORDER BY B"},
        {"SELECT * FROM \xD2\xC0\xC1¶ORDER BY \xC0", "\xC1 DESC", "SELECT * FROM \xD2\xC0\xC1¶ORDER BY \xC1 DESC",
         "SELECT * FROM \xD2\xC0\xC1¶ORDER BY \xC1 DESC "},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql + " / " + c.List));
            const std::string sql = Lines(c.Sql, eol);
            TSQLParser parser(sql);
            // The parser and the free function each get the original text, so the second result
            // does not depend on what the first call did to the parser.
            EXPECT_EQ(parser.SetOrderByText(c.List), Lines(c.ByText, eol));
            EXPECT_EQ(SetOrderBy(sql, c.List), Lines(c.ByFree, eol));
        }
    }
}

TEST(SqlTxtRtnsOrderBy, ParseOrderBy)
{
    // Rows is in the form of OrderRows: name, ascending, nulls first. An item with no direction
    // counts as ascending, and nulls first is 0 unless it is asked for.
    struct Case {
        std::string Sql;
        std::string Rows;
    };
    // "T.a DESC NULLS FIRST" gives "T.A,0,1". Unquoted parts of a qualified name become upper
    // case, quoted parts stay, while a name standing alone keeps its case, as "a" does. COLLATE
    // and its argument are dropped, and column numbers are returned as text. ASC must be a word of
    // its own, so ASCII_COL is not cut. A list of nothing but separators gives an empty Variant
    // like a missing clause.
    const std::vector<Case> cases = {
        {"SELECT * FROM T ORDER BY T.a DESC NULLS FIRST, \"b\"", "T.A,0,1;\"b\",1,0"},
        {"SELECT * FROM T ORDER BY A ASC NULLS LAST", "A,1,0"},
        {"SELECT * FROM T ORDER BY a nulls first", "a,1,1"},
        {"SELECT * FROM T ORDER BY A COLLATE PXW_CYRL DESCENDING", "A,0,0"},
        {"SELECT * FROM T ORDER BY a /* why */ desc, b ascending", "a,0,0;b,1,0"},
        {"SELECT * FROM T ORDER BY x -- first\r\n, y DESC", "x,1,0;y,0,0"},
        {"SELECT * FROM T ORDER BY x -- first\n, y DESC", "x,1,0;y,0,0"},
        {"SELECT * FROM T ORDER BY t.\"b\" desc", "T.\"b\",0,0"},
        {"SELECT * FROM T ORDER BY 2 DESC, 1", "2,0,0;1,1,0"},
        {"SELECT * FROM T ORDER BY \xC8\xCC\xDF DESC", "\xC8\xCC\xDF,0,0"},
        {"SELECT * FROM T ORDER BY ASCII_COL", "ASCII_COL,1,0"},
        {"SELECT * FROM T", "<empty>"},
        {"SELECT * FROM T ORDER BY , ", "<empty>"},
        {"SELECT *¶FROM T¶ORDER BY¶  A DESC, -- first¶  \xC8\xCC\xDF NULLS FIRST¶", "A,0,0;\xC8\xCC\xDF,1,1"},
        {"SELECT * FROM T -- ORDER BY X¶ORDER BY T.a -- why¶ DESC", "T.A,0,0"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            EXPECT_EQ(OrderRows(ParseOrderBy(Lines(c.Sql, eol))), c.Rows);
        }
    }
}

// Fixes the shape that OrderRows and other readers of the array rely on. Dimensions are numbered
// from 1, but the indexes inside them start at 0: two items give rows 0 to 1, and columns 0 to 2.
TEST(SqlTxtRtnsOrderBy, ParseOrderByGivesATwoDimensionalArray)
{
    const Variant rows = ParseOrderBy("SELECT * FROM T ORDER BY A, B");
    // An assertion that ends the test, because the bound and element calls after it make sense
    // only for an array.
    ASSERT_TRUE(rows.IsArray());
    EXPECT_EQ(VarType(rows), varArray | varVariant);
    EXPECT_EQ(VarArrayDimCount(rows), 2u);
    EXPECT_EQ(VarArrayLowBound(rows, 1), 0);
    EXPECT_EQ(VarArrayHighBound(rows, 1), 1);
    EXPECT_EQ(VarArrayLowBound(rows, 2), 0);
    EXPECT_EQ(VarArrayHighBound(rows, 2), 2);
    // The name must be a string and the flag a real Boolean, since the element type is varVariant
    // and would accept other types, such as a number, without complaint.
    EXPECT_EQ(VarType(VarArrayGet(rows, {1, 0})), varString);
    EXPECT_EQ(VarType(VarArrayGet(rows, {1, 1})), varBoolean);
}

TEST(SqlTxtRtnsOrderBy, ReverseOrderBy)
{
    struct Case {
        std::string List;
        std::string Reversed;
    };
    // Ascending items get " desc", descending ones lose their direction, as ascending is the
    // default: "A, B DESC" becomes "A desc,B". Blanks after commas, comments and NULLS FIRST are
    // dropped. COLLATE has to stay, because it is part of what is sorted; when DESC is cut off
    // behind it, the blank before it remains, as in "A COLLATE PXW_CYRL ,B desc". Lists with
    // nothing but blanks or comments give an empty text.
    const std::vector<Case> cases = {
        {"A, B DESC", "A desc,B"},
        {"A", "A desc"},
        {"A ASCENDING, B DESCENDING", "A desc,B"},
        {"  a asc,b desc,c", "a desc,b,c desc"},
        {"A NULLS FIRST", "A desc"},
        {"\"a b\" DESC, C", "\"a b\",C desc"},
        {"A /* x */, B", "A desc,B desc"},
        {"A -- x\r\n, B", "A desc,B desc"},
        {"A -- x\n, B", "A desc,B desc"},
        {"T.A DESC,\r\nT.B", "T.A,T.B desc"},
        {"A COLLATE PXW_CYRL DESC, B", "A COLLATE PXW_CYRL ,B desc"},
        {"NAME COLLATE PXW_CYRL, ID", "NAME COLLATE PXW_CYRL desc,ID desc"},
        {"NAME COLLATE PXW_CYRL,ID DESC", "NAME COLLATE PXW_CYRL desc,ID"},
        {"NAME COLLATE PXW_CYRL", "NAME COLLATE PXW_CYRL desc"},
        {"\xC8\xCC\xDF", "\xC8\xCC\xDF desc"},
        {"", ""},
        {"   ", ""},
        {"A, -- x¶B DESC", "A desc,B"},
        {"/* first */ A,¶  B DESC¶", "A desc,B"},
        {"-- all¶A", "A desc"},
        {"\xC8\xCC\xDF DESC,¶\xD4\xC0\xCC", "\xC8\xCC\xDF,\xD4\xC0\xCC desc"},
        {"/* none */", ""},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.List));
            // Reversed is not passed through Lines: the result is on one line in both runs, as the
            // breaks between items vanish along with the blanks.
            EXPECT_EQ(ReverseOrderBy(Lines(c.List, eol)), c.Reversed);
        }
    }
}

// ---------------------------------------------------------------- PLAN

TEST(SqlTxtRtnsPlan, GetPlanClause)
{
    // MainIndex is -1 when no PLAN stands outside brackets, even if a subquery has one. N counts
    // all plans in text order, so the same text can have no main plan and still a readable plan 1.
    struct Case {
        std::string Sql;
        int MainIndex;
        int N;
        std::string Plan;
    };
    // With a plan in the subquery and one after it, the main plan is number 2. The plan text runs
    // from its opening bracket to the matching closing one, so "(T INDEX (PK))" keeps its inner
    // pair.
    const std::vector<Case> cases = {
        {"SELECT * FROM T PLAN (T NATURAL)", 1, 1, "(T NATURAL)"},
        {"SELECT * FROM T PLAN (T NATURAL) ORDER BY A", 1, 1, "(T NATURAL)"},
        {"SELECT * FROM T\nPLAN (T NATURAL)\nORDER BY A", 1, 1, "(T NATURAL)"},
        {"SELECT * FROM T WHERE A IN (SELECT B FROM U PLAN (U NATURAL))", -1, 1, "(U NATURAL)"},
        {"SELECT * FROM T WHERE A IN (SELECT B FROM U PLAN (U NATURAL)) PLAN (T INDEX (PK))", 2, 2,
         "(T INDEX (PK))"},
        {"SELECT * FROM T /* PLAN (T NATURAL) */", -1, 1, ""},
        {"SELECT 'PLAN (T NATURAL)' FROM T", -1, 1, ""},
        {"SELECT *¶FROM T¶PLAN (T NATURAL)¶ORDER BY A", 1, 1, "(T NATURAL)"},
        {"SELECT * FROM T -- PLAN (X NATURAL)¶PLAN (T NATURAL)", 1, 1, "(T NATURAL)"},
        // Comments between the keyword and the plan are no part of it.
        {"SELECT * FROM T PLAN -- natural¶(T NATURAL)", 1, 1, "(T NATURAL)"},
        {"SELECT * FROM T PLAN /* p */ (T NATURAL)", 1, 1, "(T NATURAL)"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            const std::string sql = Lines(c.Sql, eol);
            TSQLParser parser(sql);
            EXPECT_EQ(parser.MainPlanIndex(), c.MainIndex);
            int start = 0;
            int end = 0;
            std::string plan;
            // Mind the argument order: start, text, end. GetMainPlanClause, used in the last test,
            // takes start, end, text.
            parser.GetPlanClause(c.N, start, plan, end);
            EXPECT_EQ(plan, Lines(c.Plan, eol));
            // Positions are checked only for a plan that exists. For a missing one start can still
            // be 0, and start - 1 turned into an unsigned position would make substr throw.
            // Otherwise both ends are inclusive, hence the + 1 in the length.
            if (!c.Plan.empty()) {
                EXPECT_EQ(sql.substr(start - 1, end - start + 1), plan);
            }
        }
    }
}

TEST(SqlTxtRtnsPlan, SetPlanText)
{
    struct Case {
        std::string Sql;
        std::string Plan;
        std::string Expected;
    };
    // With a plan present only the bracketed text is replaced, so the keyword and comments after
    // it stay. An empty or blank plan removes everything from the keyword on, those comments
    // included, but not the blank or line end before it. A new plan goes before ORDER BY or at the
    // end, on its own line: "FROM T ORDER BY A" becomes "FROM T \r\nPLAN (T NATURAL)\r\nORDER BY
    // A". A break that already stands before it is used and not doubled.
    const std::vector<Case> cases = {
        {"SELECT * FROM T PLAN (T NATURAL)", "(T INDEX (PK))", "SELECT * FROM T PLAN (T INDEX (PK))"},
        {"SELECT * FROM T PLAN (T NATURAL) ORDER BY A", "(T ORDER PK)", "SELECT * FROM T PLAN (T ORDER PK) ORDER BY A"},
        {"SELECT * FROM T PLAN (T NATURAL)", "", "SELECT * FROM T "},
        {"SELECT * FROM T PLAN (T NATURAL) ORDER BY A", " ", "SELECT * FROM T  ORDER BY A"},
        {"SELECT * FROM T\r\nPLAN\r\n(T NATURAL)", "", "SELECT * FROM T\r\n"},
        {"SELECT * FROM T\nPLAN\n(T NATURAL)", "", "SELECT * FROM T\n"},
        {"SELECT * FROM T ORDER BY A", "(T NATURAL)", "SELECT * FROM T \r\nPLAN (T NATURAL)\r\nORDER BY A"},
        {"SELECT * FROM T\nORDER BY A", "(T NATURAL)", "SELECT * FROM T\nPLAN (T NATURAL)\r\nORDER BY A"},
        {"SELECT * FROM T", "(T NATURAL)", "SELECT * FROM T\r\nPLAN (T NATURAL)"},
        {"SELECT * FROM T\n", "(T NATURAL)", "SELECT * FROM T\nPLAN (T NATURAL)"},
        {"SELECT * FROM T", "", "SELECT * FROM T"},
        {"SELECT *¶FROM T¶ORDER BY A", "(T NATURAL)", "SELECT *¶FROM T¶PLAN (T NATURAL)\r\nORDER BY A"},
        {"SELECT *¶FROM T¶PLAN (T NATURAL)¶ORDER BY A", "", "SELECT *¶FROM T¶¶ORDER BY A"},
        {"SELECT * FROM T -- PLAN (X NATURAL)¶PLAN (T NATURAL)", "", "SELECT * FROM T -- PLAN (X NATURAL)¶"},
        {"SELECT * FROM T PLAN -- natural¶(T NATURAL)", "(T INDEX (PK))",
         "SELECT * FROM T PLAN -- natural¶(T INDEX (PK))"},
        {"SELECT * FROM T PLAN /* p */ (T NATURAL)", "(T INDEX (PK))", "SELECT * FROM T PLAN /* p */ (T INDEX (PK))"},
        {"SELECT * FROM T PLAN /* p */ (T NATURAL) ORDER BY A", "", "SELECT * FROM T  ORDER BY A"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql + " / " + c.Plan));
            TSQLParser parser(Lines(c.Sql, eol));
            EXPECT_EQ(parser.SetPlanText(c.Plan), Lines(c.Expected, eol));
        }
    }
}

// ---------------------------------------------------------------- tables and aliases

TEST(SqlTxtRtnsTables, FromListEntries)
{
    // KeepBrackets false leaves out entries that contain brackets, such as procedure calls and
    // subqueries. With true they stay, but without the bracketed part. KeepAliases decides whether
    // an entry is "CUSTOMERS C" or just "CUSTOMERS".
    struct Case {
        std::string Sql;
        bool KeepBrackets;
        bool KeepAliases;
        std::string Entries;
    };
    // Joins are treated as commas and their ON conditions dropped, so "A LEFT JOIN B ON A.ID =
    // B.ID, C" gives three entries. "P(1, 2) X, Y" gives "P X" and "Y": the comma inside the
    // brackets must not split the entry. Unquoted names become upper case and quoted ones stay. An
    // AS is kept as part of the entry. A bracket inside a comment must not upset the balance, or
    // the last row would lose A.
    const std::vector<Case> cases = {
        {"SELECT * FROM A LEFT JOIN B ON A.ID = B.ID, C", true, true, "A|B|C"},
        {"select * from a inner join b on a.x = b.x left outer join c on c.y = b.y where a.z = 1", true, true, "A|B|C"},
        {"SELECT * FROM A JOIN B ON A.X = B.X JOIN C ON C.Y = B.Y", true, true, "A|B|C"},
        {"SELECT * FROM customers c, orders AS o WHERE c.id = o.cid", true, true, "CUSTOMERS C|ORDERS AS O"},
        {"SELECT * FROM customers c, orders AS o WHERE c.id = o.cid", true, false, "CUSTOMERS|ORDERS"},
        {"SELECT * FROM \"My Table\" t, \"x\" ORDER BY 1", true, true, "\"My Table\" T|\"x\""},
        {"SELECT * FROM \"My Table\" t", true, false, "\"My Table\""},
        {"SELECT * FROM P(1, 2) X, Y", true, true, "P X|Y"},
        {"SELECT * FROM P(1, 2) X, Y", false, true, "Y"},
        {"SELECT * FROM Y, P(1, (2)) X", false, true, "Y"},
        {"SELECT * FROM (SELECT * FROM U) X, T", true, true, "X|T"},
        {"SELECT * FROM (SELECT * FROM U) X, T", false, true, "T"},
        {"SELECT * FROM A /* , B */, D", true, true, "A|D"},
        {"SELECT * FROM A -- , C\r\n, D", true, true, "A|D"},
        {"SELECT * FROM A -- , C\n, D", true, true, "A|D"},
        {"SELECT *\r\nFROM A\r\n-- , C\r\nWHERE X = 1", true, true, "A"},
        {"SELECT *\nFROM A\n-- , C\nWHERE X = 1", true, true, "A"},
        {"SELECT *\nFROM\n  A a,\n  B b\nORDER BY 1", true, true, "A A|B B"},
        {"SELECT * FROM \xD1\xCE\xD2\xD0 \xF1", true, true, "\xD1\xCE\xD2\xD0 \xF1"},
        {"SELECT (SELECT X FROM U) FROM T GROUP BY 1", true, true, "T"},
        {"SELECT 1", true, true, ""},
        {"SELECT *¶FROM¶  A a -- first¶  LEFT JOIN B b ON a.ID = b.ID¶  , \"C c\"¶WHERE a.X = 1", true, true,
         "A A|B B|\"C c\""},
        {"SELECT * FROM \xD1\xCE\xD2\xD0 \xF1 -- , \xC1¶, \xCE\xD2\xC4 \xEE", true, false,
         "\xD1\xCE\xD2\xD0|\xCE\xD2\xC4"},
        {"SELECT * FROM A -- (¶, P(1, 2) X", false, true, "A"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            EXPECT_EQ(FromTables(Lines(c.Sql, eol), c.KeepBrackets, c.KeepAliases), c.Entries);
        }
    }
}

TEST(SqlTxtRtnsTables, StatementTablesByKind)
{
    struct Case {
        std::string Sql;
        bool KeepAliases;
        std::string Entries;
    };
    // A SELECT gives its names in upper case, as from the FROM list, whereas an UPDATE gives the
    // table as it is written, "orders o". Code that compares entries from different kinds of
    // statement must not rely on their case.
    const std::vector<Case> cases = {
        {"SELECT * FROM A a, B", true, "A A|B"},
        {"UPDATE orders o SET f = 1", true, "orders o"},
        {"UPDATE orders o SET f = 1", false, "orders"},
        {"INSERT INTO T (A) VALUES (1)", true, "T"},
        {"DELETE FROM T WHERE A = 1", true, "T"},
        {"DELETE FROM T", true, "T"},
        {"EXECUTE PROCEDURE P", true, ""},
        {"UPDATE -- t¶ orders o¶SET f = 1", true, "orders o"},
        {"DELETE FROM \xD2\xC0\xC1 -- t¶WHERE A = 1", true, "\xD2\xC0\xC1"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            EXPECT_EQ(StatementTables(Lines(c.Sql, eol), c.KeepAliases), c.Entries);
        }
    }
    // EXECUTE PROCEDURE gives one empty entry.
    TSQLParser parser("EXECUTE PROCEDURE P");
    // Joined gives "" both for no entry and for one empty entry, so the row in the table cannot
    // settle this; the count can. Callers that loop over the list have to expect an empty name.
    EXPECT_EQ(parser.GetTablesByKind(true)->Count(), 1);
}

TEST(SqlTxtRtnsTables, ExtractMainTable)
{
    // Table is the bare name: alias and quotes gone, unquoted letters in upper case. Written is
    // the reference as it stands in the text, alias included.
    struct Case {
        std::string Sql;
        std::string Table;    // AsWritten false
        std::string Written;  // AsWritten true
    };
    // INSERT without INTO and DELETE without FROM give the word "Unknown", in upper case for the
    // bare name, and not an empty text. A SELECT gives empty texts, so callers have two different
    // answers to watch for. In an INSERT the column list is no part of the table, even with no
    // blank before its bracket. Bytes above 7F come back unchanged in the bare name.
    const std::vector<Case> cases = {
        {"update orders o set f = 1", "ORDERS", "orders o"},
        {"UPDATE orders SET f = 1", "ORDERS", "orders"},
        {"UPDATE \"My Orders\" SET F = 1", "My Orders", "\"My Orders\""},
        {"UPDATE \"My Orders\" x SET F = 1", "My Orders", "\"My Orders\" x"},
        {"/* c */ UPDATE T SET A = 1", "T", "T"},
        {"update -- which\n t set a = 1", "T", "t"},
        {"update -- which\r\n t set a = 1", "T", "t"},
        {"insert into orders(a) values (1)", "ORDERS", "orders"},
        {"INSERT INTO\n  \"Orders\"\n  (A) VALUES (1)", "Orders", "\"Orders\""},
        {"INSERT T VALUES (1)", "UNKNOWN", "Unknown"},
        {"delete from orders o where id = 1", "ORDERS", "orders o"},
        {"delete from orders where id = 1", "ORDERS", "orders"},
        {"DELETE T", "UNKNOWN", "Unknown"},
        {"UPDATE \xD2\xE0\xE1 SET A = 1", "\xD2\xE0\xE1", "\xD2\xE0\xE1"},
        {"SELECT * FROM T", "", ""},
        {"delete -- which¶from orders o¶where id = 1", "ORDERS", "orders o"},
        {"insert -- into X¶into \xD2\xC0\xC1 (A) values (1)", "\xD2\xC0\xC1", "\xD2\xC0\xC1"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Sql));
            EXPECT_EQ(ExtractMainTable(Lines(c.Sql, eol), false), c.Table);
            EXPECT_EQ(ExtractMainTable(Lines(c.Sql, eol), true), c.Written);
        }
    }
}

TEST(SqlTxtRtnsTables, TableReferences)
{
    // AliasPos is the 1-based position of what follows the table name, the word AS included, or 0
    // if nothing follows.
    struct Case {
        std::string Entry;
        int AliasPos;
        std::string Table;
        std::string Alias;
    };
    // "CUSTOMERS AS C" gives 11, the A of AS, and not the position of C; the alias routine steps
    // over AS itself. That needs a name behind it: in "T AS" the word is the alias, and in "T ASX"
    // it is just the start of one. Without an alias the table name serves as its own alias. Blanks
    // inside quotes do not end the name.
    const std::vector<Case> cases = {
        {"CUSTOMERS AS C", 11, "CUSTOMERS", "C"},
        {"CUSTOMERS C", 11, "CUSTOMERS", "C"},
        {"CUSTOMERS", 0, "CUSTOMERS", "CUSTOMERS"},
        {"CUSTOMERS   C", 13, "CUSTOMERS", "C"},
        {"\"My Table\" T", 12, "\"My Table\"", "T"},
        {"\"My Table\" as \"t t\"", 12, "\"My Table\"", "\"t t\""},
        {"T ASX", 3, "T", "ASX"},
        {"T AS", 3, "T", "AS"},
        {"\xD2\xC0\xC1 \xF2", 5, "\xD2\xC0\xC1", "\xF2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Entry);
        EXPECT_EQ(AliasPosition(c.Entry), c.AliasPos);
        EXPECT_EQ(TableOfTableRef(c.Entry, 0), c.Table);
        EXPECT_EQ(AliasOfTableRef(c.Entry, 0), c.Alias);
    }
    TStringList list;
    list.Add("A X");
    list.Add("\"B b\" AS Y");
    list.Add("C");
    // Changes the list in place and keeps the number and order of its entries; an entry without an
    // alias stays as it is.
    ReduceToTableNames(list);
    EXPECT_EQ(Joined(list), "A|\"B b\"|C");
}

TEST(SqlTxtRtnsTables, SameIdentifiers)
{
    struct Case {
        std::string A;
        std::string B;
        bool Same;
    };
    // The order of the arguments matters. A quoted first name is compared exactly with the second,
    // which is put in upper case if unquoted, so "\"abc\"" and "abc" differ. An unquoted first
    // name matches a quoted second one either as written or in upper case, so "abc" and "\"abc\""
    // agree. An empty name on either side matches anything. The last two rows need the system code
    // page to contain these letters.
    const std::vector<Case> cases = {
        {"", "X", true},
        {"X", "", true},
        {"abc", "ABC", true},
        {"abc", "ABD", false},
        {"\"ABC\"", "abc", true},
        {"\"abc\"", "abc", false},
        {"\"abc\"", "\"abc\"", true},
        {"\"abc\"", "\"ABC\"", false},
        {"abc", "\"abc\"", true},
        {"abc", "\"ABC\"", true},
        {"abc", "\"Abc\"", false},
        {Cyr("таблица"), Cyr("ТАБЛИЦА"), true},
        {"\"" + Cyr("ТАБЛИЦА") + "\"", Cyr("таблица"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.A + " ~ " + c.B);
        EXPECT_EQ(SameIdentifiers(c.A, c.B), c.Same);
    }
}

TEST(SqlTxtRtnsTables, AliasesAndTables)
{
    // The alias is looked up without regard to case, and a table's own name works even if it has
    // an alias. An unknown alias gives "", so the caller can tell that nothing was found.
    EXPECT_EQ(TableForAlias("SELECT * FROM A X, B Y", "Y"), "B");
    EXPECT_EQ(TableForAlias("SELECT * FROM A X", "A"), "A");
    EXPECT_EQ(TableForAlias("SELECT * FROM A X", "Z"), "");
    EXPECT_EQ(TableForAlias("SELECT * FROM A, B", "b"), "B");
    EXPECT_EQ(TableForAlias("SELECT * FROM \"Orders\" o", "O"), "\"Orders\"");
    EXPECT_EQ(TableForAlias("SELECT *\nFROM A X -- B Y\n, C Z", "Z"), "C");

    // The opposite direction has another fallback: a table that is not in the FROM list comes back
    // as the name asked for, "Q", not as an empty text. The result alone does not show whether the
    // table was found.
    EXPECT_EQ(AliasForTable("SELECT * FROM A X, B", "A"), "X");
    EXPECT_EQ(AliasForTable("SELECT * FROM A X, B", "B"), "B");
    EXPECT_EQ(AliasForTable("SELECT * FROM A X, B", "Q"), "Q");
    EXPECT_EQ(AliasForTable("SELECT * FROM orders AS o", "ORDERS"), "O");

    // The alias is replaced by its table and the result has no quotes: unquoted parts are in upper
    // case, quoted ones keep theirs, as in "Orders.Id". A blank after the dot is allowed. A field
    // with an unknown alias or without a dot comes back untouched, in its own case.
    EXPECT_EQ(ResolveAliasedField("SELECT * FROM orders o", "o.id"), "ORDERS.ID");
    EXPECT_EQ(ResolveAliasedField("SELECT * FROM \"Orders\" o", "o. \"Id\""), "Orders.Id");
    EXPECT_EQ(ResolveAliasedField("SELECT * FROM orders o", "x.id"), "x.id");
    EXPECT_EQ(ResolveAliasedField("SELECT * FROM orders o", "id"), "id");
}

TEST(SqlTxtRtnsTables, QualifiedFieldName)
{
    // With an empty table there is no dot either. A keyword such as SELECT can serve as a name
    // only in quotes, and in that row both parts come back quoted. A name that already has quotes
    // must not get a second pair.
    EXPECT_EQ(QualifiedFieldName("T", "ID"), "T.ID");
    EXPECT_EQ(QualifiedFieldName("", "ID"), "ID");
    EXPECT_EQ(QualifiedFieldName("t", "SELECT"), "\"t\".\"SELECT\"");
    EXPECT_EQ(QualifiedFieldName("\"My T\"", "A_1"), "\"My T\".A_1");
}

// ---------------------------------------------------------------- text routines

TEST(SqlTxtRtnsText, FindKeyword)
{
    struct Case {
        std::string Word;
        std::string Text;
        int Pos;
    };
    // Positions are 1-based, 0 means not found. Only whole words count: in "HAS AS B" the AS
    // inside HAS is passed over and 5 is returned. Brackets and line ends separate words like
    // blanks do. Unlike IsWhereKeywordAt, a word at the very start of the text is accepted. An
    // empty word or an empty text gives 0.
    const std::vector<Case> cases = {
        {"JOIN", "A JOIN B", 3},  {"join", "a Join b", 3},  {"JOIN", "AJOIN B", 0}, {"JOIN", "A JOINED", 0},
        {"ON", "(x)ON y", 4},     {"ON", "ON", 1},          {"AS", "HAS AS B", 5}, {"ON", "A ON(B)", 3},
        {"ON", "A\nON\nB", 3},    {"", "A", 0},             {"X", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Word + " in " + c.Text);
        EXPECT_EQ(FindKeyword(c.Word, c.Text), c.Pos);
    }
}

TEST(SqlTxtRtnsText, StripComments)
{
    struct Case {
        std::string Text;
        std::string Stripped;
    };
    // A line comment is removed together with its line end, so "A -- c\r\nB" becomes "A B" and the
    // blank before the comment is what still separates the words. Nothing is put in place of a
    // comment. Comment marks inside quotes are text, and an unclosed quote protects all that
    // follows it. An unclosed block comment is removed up to the end.
    const std::vector<Case> cases = {
        {"A /* c */B", "A B"},
        {"A -- c\r\nB", "A B"},
        {"A -- c\nB", "A B"},
        {"A -- c\rB", "A B"},
        {"'--x' \"/*\" y", "'--x' \"/*\" y"},
        {"'it''s' -- c\n", "'it''s' "},
        {"A /* open", "A "},
        {"A --c", "A "},
        {"A - B / C * D", "A - B / C * D"},
        {"\"open", "\"open"},
        {"A -- c¶B", "A B"},
        {"\"--\" -- c¶'/*' B¶", "\"--\" '/*' B¶"},
        {"\xC0 /* \xC1 */-- \xC2¶\xC3", "\xC0 \xC3"},
    };
    for (const Case& c : cases) {
        for (const char* eol : LineEnds) {
            SCOPED_TRACE(Traced(eol, c.Text));
            EXPECT_EQ(StripComments(Lines(c.Text, eol)), Lines(c.Stripped, eol));
        }
    }
}

TEST(SqlTxtRtnsText, NormalizeJoinsAndRemoveParenthesized)
{
    // Each join becomes a comma, and its ON condition is removed up to the next comma or join, or
    // to the end of the text. The blanks around them stay, which explains "A , B , C " with its
    // trailing blank. A text without joins is not changed.
    EXPECT_EQ(NormalizeJoins("A LEFT JOIN B ON A.ID = B.ID, C"), "A , B , C");
    EXPECT_EQ(NormalizeJoins("A join B on A.X = B.X join C on C.Y = B.Y"), "A , B , C ");
    EXPECT_EQ(NormalizeJoins("A, B"), "A, B");
    EXPECT_EQ(NormalizeJoins("A JOIN"), "A , ");

    // With true only the brackets and what they hold are removed. With false the whole entry goes,
    // yet the comma behind a first entry stays, giving ", Y", so code splitting the result must
    // cope with an empty first part. In the third line the nested pair has to be counted to find
    // the right end. Unbalanced brackets leave the text as it is.
    EXPECT_EQ(RemoveParenthesized("P(1, 2) X, Y", true), "P X, Y");
    EXPECT_EQ(RemoveParenthesized("P(1, 2) X, Y", false), ", Y");
    EXPECT_EQ(RemoveParenthesized("Y, P(1, (2)) X, Z", false), "Y, Z");
    EXPECT_EQ(RemoveParenthesized("Y, P(1, (2) X", false), "Y, P(1, (2) X");
}

TEST(SqlTxtRtnsText, SplitMacroText)
{
    struct Case {
        std::string Text;
        std::string Name;
        std::string Default;
    };
    // The first part is the name, which gets the prefix '@' unless it already has it; the part
    // behind '%' is the default. An empty text still gives the bare prefix.
    const std::vector<Case> cases = {
        {"NAME%1=1", "@NAME", "1=1"},
        {"@NAME%x", "@NAME", "x"},
        {"NAME", "@NAME", "kept"},
        {"@NAME", "@NAME", "kept"},
        {"A%", "@A", ""},
        {"", "@", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string name;
        // The starting value shows whether the default was written. Without a '%' it stays "kept",
        // while "A%" sets it to an empty text, so a missing default and an empty one can be told
        // apart.
        std::string defaultValue = "kept";
        SplitMacroText(c.Text, '@', name, defaultValue);
        EXPECT_EQ(name, c.Name);
        EXPECT_EQ(defaultValue, c.Default);
    }
}

// Broken texts: unbalanced quotes, brackets and comments anywhere must give answers, not faults.
TEST(SqlTxtRtnsRobustness, BrokenTextsGiveAnswers)
{
    // The text with a zero byte is built with its length, 15 + 1 + 11 = 27; from the literal alone
    // std::string would stop after "FROM T". The others break off after a keyword, or have quotes,
    // brackets or comments that do not match.
    const std::vector<std::string> texts = {
        "", "(", ")", "'", "\"", "/*", "*/", "--", "-", "/", "WHERE", " WHERE", "SELECT", "SELECT * FROM",
        "SELECT * FROM T WHERE", "SELECT * FROM T WHERE (", "SELECT * FROM T WHERE )", "SELECT * FROM T ORDER",
        "SELECT * FROM T ORDER BY", "SELECT * FROM T PLAN", "SELECT * FROM T PLAN ", "UPDATE", "UPDATE \"",
        "INSERT INTO", "DELETE FROM", "EXECUTE", "SET", "SELECT * FROM T WHERE A = ')' )) ORDER BY (",
        std::string("SELECT * FROM T\0WHERE A = 1", 27), "SELECT * FROM T WHERE A = 1 ORDER BY A NULLS",
        ")))SELECT * FROM (((T WHERE PLAN ORDER BY",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const int length = static_cast<int>(text.size());
        TSQLParser parser(text);
        int a = 0;
        int b = 0;
        std::string s;
        // Every answer stays inside the text it was asked about.
        parser.GetFromClause(a, b);
        // Either both positions are 0, for no FROM clause, or they form a 1-based range in order.
        // The end may be length + 1, as a FROM list can run up to the end of the text and its end
        // then points one past it.
        EXPECT_TRUE((a == 0 && b == 0) || (1 <= a && a <= b && b <= length + 1)) << a << ".." << b;
        parser.GetMainTable(s);
        EXPECT_LE(s.size(), text.size());
        // Entries are separated by at least one character, so a text of a given length cannot hold
        // more than length + 1 of them, empty ones counted.
        EXPECT_LE(parser.GetTablesByKind(false)->Count(), length + 1);
        EXPECT_GE(parser.MainWhereIndex(), -1);
        // The main clause's number can be at most the count of all clauses. With no clause the
        // count is 0 and the index -1 fits as well.
        EXPECT_LT(parser.MainWhereIndex(), std::max(parser.WhereClauseCount(), 0) + 1);
        parser.GetMainWhereClause(a, s, b);
        EXPECT_LE(s.size(), text.size());
        // What these calls return for a broken text is left open; they only have to come back
        // without an exception. Each change is tried with a value and with an empty one, since
        // adding and removing take different ways.
        EXPECT_NO_THROW(parser.SetMainWhereClause("X = 1"));
        EXPECT_NO_THROW(parser.SetMainWhereClause(""));
        EXPECT_NO_THROW(parser.AddWhereCondition("X = 1", true));
        EXPECT_NO_THROW(parser.GetCountSQL());
        EXPECT_NO_THROW(parser.SetOrderByText("X"));
        EXPECT_NO_THROW(parser.ParseOrderBy());
        parser.GetMainPlanClause(a, b, s);
        EXPECT_LE(s.size(), text.size());
        EXPECT_NO_THROW(parser.SetPlanText("(X NATURAL)"));
        EXPECT_NO_THROW(parser.SetPlanText(""));
        // The new list has to appear in the result whatever the text looks like; an unfinished
        // clause is no reason to drop it.
        EXPECT_NE(std::string::npos, SetOrderBy(text, "X").find('X'));
        // Reversing adds at most " desc", 5 characters, to an item, and there is at most one item
        // more than there are commas. For "A" that allows 1 + 5 = 6, just the length of "A desc".
        EXPECT_LE(ReverseOrderBy(text).size(), text.size() + 5 * (std::count(text.begin(), text.end(), ',') + 1));
        EXPECT_NO_THROW(ParamFieldInWhere(text, "X"));
        // An unknown table comes back as the name asked for, so for an empty text the result is
        // "X", one character longer than the text. The 3 in the next line allows for "X.Y" in the
        // same way.
        EXPECT_LE(AliasForTable(text, "X").size(), text.size() + 1);
        EXPECT_LE(ResolveAliasedField(text, "X.Y").size(), text.size() + 3);
        // The next three routines only take text away or replace a join by something shorter, so a
        // longer result would mean that something was copied twice.
        EXPECT_LE(StripComments(text).size(), text.size());
        EXPECT_LE(NormalizeJoins(text).size(), text.size());
        EXPECT_LE(RemoveParenthesized(text, false).size(), text.size());
        EXPECT_LE(ExtractMainTable(text, false).size(), text.size());
    }
}

// The statement's text processing without a server: parameter markers and their names, the text
// sent to the server, macros with their defaults, and the rewriting of comparisons with null
// parameters.
#include "QORQuery.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qor.h"

namespace {

struct Statement {
    // Built with a null argument and never connected, so the tests exercise text handling alone.
    TObjectPtr<TQORQuery> Query{new TQORQuery(nullptr)};

    explicit Statement(const std::string& Text = {})
    {
        // The name is fixed because error messages quote it: the parse errors expect ":Q1" and the
        // failed look-up expects "in Q1".
        Query->SetName("Q1");
        // With no text the SQL is left unset, so a test can configure the query or pass text
        // straight to a method first.
        if (!Text.empty()) Query->SQL()->SetText(Text);
    }
    std::vector<std::string> ParamNames()
    {
        std::vector<std::string> names;
        // Names come back in text order with one entry for each marker, so a parameter used twice
        // is listed twice.
        for (int i = 0; i < Query->Params()->Count(); ++i) names.push_back(Query->Params()->GetVars(i)->Name());
        return names;
    }
    std::string Expanded()
    {
        std::string text;
        // False here, as these callers only want the text. The execution area test passes true and
        // then checks UseExecParams.
        Query->ExpandSQLText(false, text);
        return text;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(PreprocessSQL, FindsParametersOutsideStringsAndComments)
{
    struct Case {
        std::string Text;
        Names Params;
        // Each marker becomes a question mark padded with blanks to the marker's own length, so
        // later text keeps its position. For example :NEW_A is six characters and turns into "?"
        // plus five blanks.
        std::string Processed;  // the text sent to the server
    };
    // Unquoted names are folded to upper case, while a quoted name keeps its case and loses its
    // quotes. In an execute block only the header is scanned: the word "as" ends it, but the "as"
    // inside "alias" must not. Markers in the block's body and in create procedure belong to the
    // procedural code and stay as written.
    const Case cases[] = {
        {"select * from T where A = :A and B = :b", {"A", "B"}, "select * from T where A = ?  and B = ? "},
        {"select ':x', \":y\" from T /* :z */ where A = ?p -- :w\n and B = 1", {"P"},
         "select ':x', \":y\" from T /* :z */ where A = ?  -- :w\n and B = 1"},
        {"select * from T where A = :\"MixedCase\"", {"MixedCase"}, "select * from T where A = ?           "},
        {"update T set A = :NEW_A where ID = :OLD_ID", {"NEW_A", "OLD_ID"},
         "update T set A = ?      where ID = ?      "},
        {"insert into T (A, B) values (:A,:B)", {"A", "B"}, "insert into T (A, B) values (? ,? )"},
        {"delete from T where ID=:ID--comment\r\n", {"ID"}, "delete from T where ID=?  --comment\r\n"},
        {"select 'it''s :no' from T where A = :A", {"A"}, "select 'it''s :no' from T where A = ? "},
        {"execute procedure P :a, :b", {"A", "B"}, "execute procedure P ? , ? "},
        {"execute block (x integer = :x) returns (alias integer) as declare v integer; begin v = :x; "
         "alias = v; suspend; end",
         {"X"},
         "execute block (x integer = ? ) returns (alias integer) as declare v integer; begin v = :x; "
         "alias = v; suspend; end"},
        {"create procedure P as begin X = :Y; end", {}, "create procedure P as begin X = :Y; end"},
        {"select * from T where A = :P or B = :P", {"P", "P"}, "select * from T where A = ?  or B = ? "},
        {"select * from T\nwhere A = :A -- :b\nand B = :C", {"A", "C"}, "select * from T\nwhere A = ?  -- :b\nand B = ? "},
        // A comment right after a name is still a comment.
        {"select * from T where A = :A/* :x */", {"A"}, "select * from T where A = ? /* :x */"},
        {"select * from T where A = :A--:x\n", {"A"}, "select * from T where A = ? --:x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Statement s(c.Text);
        // These names come from Params, which was filled when the constructor set the text. The
        // call below fills ExecParams instead, so both paths are checked against the same case.
        EXPECT_EQ(c.Params, s.ParamNames());
        // The raw case text is passed rather than the query's SQL, which would add a line end to
        // the last line.
        s.Query->PreprocessSQL(c.Text, 0);
        EXPECT_EQ(c.Processed, s.Query->ProcessedSQL());
        EXPECT_EQ(static_cast<int>(c.Params.size()), s.Query->ExecParams()->Count());
    }
}

TEST(PreprocessSQL, RefusesBareMarkersAndOpenStringsOrComments)
{
    struct Case {
        std::string Text;
        std::string Message;
    };
    // A marker needs a name directly after it, so both the end of the text and a blank count as
    // missing. An unclosed double-quoted name is reported with the same message as an unclosed
    // string.
    const Case cases[] = {
        {"select * from T where A = ?", "Parameter name expected"},
        {"select * from T where A = : B", "Parameter name expected"},
        {"select * from T where A = 'open", "EOF in string detected"},
        {"select * from T /* open", "EOF in comment detected"},
        {"select \"A from T", "EOF in string detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // The statement starts without text so that the faulty text is parsed only inside the try
        // block.
        Statement s;
        try {
            s.Query->PreprocessSQL(c.Text, 1);
            ADD_FAILURE() << "expected a parse error";
        } catch (const EQORClientError& e) {
            // The code is the same for all five cases, so only the message tells one kind of parse
            // error from another.
            EXPECT_EQ(51, e.ErrorCode());
            EXPECT_EQ("SQL Parse Error in :Q1 \r\n\r\n" + c.Message, e.RawMessage());
        }
    }
}

TEST(PreprocessSQL, MarksParametersStandingAloneInsideWhere)
{
    // What follows a marker decides whether it stands alone: D and H are followed by an operator
    // and do not, while X does although a plus precedes it. Brackets around F do not matter. L and
    // M show that the where state holds inside a subquery and after its closing bracket, and N
    // that order by ends it.
    Statement s("select A + :X from T where A = :B and C = :D + 1 and E = (:F) and G = :H || 'x' "
                "and K in (select K from U where L = :L) and M = :M order by :N");
    struct Expect {
        std::string Name;
        bool InWhere;
        bool StandsAlone;
    };
    const Expect expected[] = {{"X", false, true},  {"B", true, true},  {"D", true, false},
                               {"F", true, true},   {"H", true, false}, {"L", true, true},
                               {"M", true, true},   {"N", false, true}};
    // Stops the test on a wrong count, since the loop below reads indexes 0 to 7.
    ASSERT_EQ(8, s.Query->Params()->Count());
    for (int i = 0; i < 8; ++i) {
        TQORXSQLVAR* var = s.Query->Params()->GetVars(i);
        SCOPED_TRACE(var->Name());
        EXPECT_EQ(expected[i].Name, var->Name());
        EXPECT_EQ(expected[i].InWhere, var->InWhereClause());
        EXPECT_EQ(expected[i].StandsAlone, var->StandsAlone());
    }
    // Positions count from one and include both ends: the colon of :B is character 32 and the
    // letter B is 33.
    EXPECT_EQ(32, s.Query->Params()->GetVars(1)->StartPos());
    EXPECT_EQ(33, s.Query->Params()->GetVars(1)->EndPos());
}

TEST(PreprocessSQL, KeywordsInsideBracketsDoNotEndTheWhereClause)
{
    // The first group by sits inside the subquery's brackets, so C still belongs to the outer
    // where clause. The second is at the outer level and ends it, which leaves D in the having
    // clause outside.
    Statement s("select * from T where A in (select B from U group by B) and C = :C group by C having D = :D");
    ASSERT_EQ(2, s.Query->Params()->Count());
    EXPECT_TRUE(s.Query->Params()->GetVars(0)->InWhereClause());
    EXPECT_FALSE(s.Query->Params()->GetVars(1)->InWhereClause());
}

TEST(HasNoParamMarkers, LooksFromTheSecondCharacterOutsideStringsAndComments)
{
    struct Case {
        std::string Text;
        bool NoMarkers;
    };
    // This check is coarser than the parser: a marker character counts even with no name after it,
    // as in "x:", and the macro character @ counts as well as the colon and question mark.
    const Case cases[] = {
        {"select 1 from T", true},
        {":x", true},  // the first character is not looked at
        {"x:", false},
        {"select ':x' from T", true},
        {"select \":x\" from T", true},
        {"select 1 /* :x */ from T", true},
        {"select 1 -- :x\r\nfrom T", true},
        {"select 1 -- c\r\nfrom T where A = :A", false},
        {"select 1 -- c\nfrom T where A = :A", false},  // LF ends a line comment as CR does
        {"select * from @T", false},
        {"select * from T where A = ?B", false},
        {"x", true},
    };
    // One statement serves all cases because the text to look at is passed in and its own SQL
    // stays unset.
    Statement s;
    for (const Case& c : cases) EXPECT_EQ(c.NoMarkers, s.Query->HasNoParamMarkers(c.Text)) << c.Text;
}

TEST(SQLChanged, BuildsParamsFromTheText)
{
    Statement s("select * from T\r\nwhere A = :A");
    EXPECT_EQ(Names{"A"}, s.ParamNames());
    s.Query->SQL()->SetText("create table X (A integer)");
    EXPECT_EQ(Names{}, s.ParamNames());
    // The SQL is held as lines, and reading it back ends each one with CR LF, including the last.
    EXPECT_EQ("create table X (A integer)\r\n", s.Query->ProcessedSQL());
    s.Query->SQL()->SetText("select * from T where A = :A");
    // Switching the check off rebuilds the parameters without the text being set again: the list
    // empties and :A reaches the processed text unchanged. Switching it on again finds A once
    // more.
    s.Query->SetParamCheck(false);
    EXPECT_EQ(Names{}, s.ParamNames());
    EXPECT_EQ("select * from T where A = :A\r\n", s.Query->ProcessedSQL());
    s.Query->SetParamCheck(true);
    EXPECT_EQ(Names{"A"}, s.ParamNames());

    // Changes between BeginSQLChange and EndSQLChange are processed once, at the end.
    s.Query->BeginSQLChange();
    s.Query->SQL()->SetText("select * from T where B = :B");
    // Begin and end calls nest by count. The inner pair goes from 1 to 2 and back to 1, so the
    // change is still open when the second line is added, and the next end call brings it to 0.
    s.Query->BeginSQLChange();
    s.Query->EndSQLChange();
    s.Query->SQL()->Add("and C = :C");
    s.Query->EndSQLChange();
    s.Query->EndSQLChange();  // never below zero
    EXPECT_EQ((Names{"B", "C"}), s.ParamNames());
}

TEST(ExpandSQLText, PutsMacroValuesIntoTheText)
{
    // A doubled @ opens a macro whose default runs to the closing @, so it may hold blanks and
    // commas. With a single @ the default after % stops at a blank. A leading # makes the value a
    // quoted string. Macro names keep one @, which separates them from ordinary parameters, and
    // both kinds share one list in text order.
    Statement s("select @@FIELDS%A, B@ from @TABLE%T1 where A = :A and N = @NAME%#abc");
    EXPECT_EQ((Names{"@FIELDS", "@TABLE", "A", "@NAME"}), s.ParamNames());
    EXPECT_TRUE(s.Query->Params()->GetVars(0)->IsMacro());
    EXPECT_TRUE(s.Query->Params()->GetVars(3)->IsQuoteMacro());
    // A has no value yet, so its comparison is rewritten too. The replacement carries a blank on
    // each side and the blanks already there remain, which gives the doubled ones.
    EXPECT_EQ("select A, B from T1 where A  IS NULL  and N = 'abc'\r\n", s.Expanded());

    s.Query->ParamByName("@TABLE")->SetAsString("T2");
    EXPECT_TRUE(s.Query->MacroTextChanged());
    s.Query->ParamByName("@FIELDS")->SetAsString("*");
    // Giving A a value keeps "A = :A" in the text, so the loop below varies only in the quoted
    // macro.
    s.Query->ParamByName("A")->SetAsInteger(1);
    struct QuoteCase {
        std::string Value;
        std::string InText;
    };
    // A leading # is dropped and inner quotes are doubled. A value that is already one complete
    // literal is kept as it is, but 'a' or 'b' merely starts and ends with a quote, so it is
    // quoted as a whole and cannot add SQL of its own.
    const QuoteCase quoted[] = {{"", "''"},
                                {"x", "'x'"},
                                {"#x", "'x'"},
                                {"'lit'", "'lit'"},
                                {"O'Hara", "'O''Hara'"},
                                {"' or 1=1 --", "''' or 1=1 --'"},
                                {"'a' or 'b'", "'''a'' or ''b'''"}};
    for (const QuoteCase& c : quoted) {
        // Each expansion starts again from the original text, so a new value replaces the previous
        // one.
        s.Query->ParamByName("@NAME")->SetAsString(c.Value);
        EXPECT_EQ("select * from T2 where A = :A and N = " + c.InText + "\r\n", s.Expanded()) << c.Value;
    }
}

TEST(ExpandSQLText, RewritesComparisonsWithNullParameters)
{
    struct Case {
        std::string Text;
        std::string Expanded;
    };
    // A comparison is rewritten only in a where clause, with the marker standing alone and the
    // operator directly before it, apart from blanks or line ends. Hence a bracket or comment in
    // between prevents it, as does an update's assignment. The = in >= and <= is part of another
    // operator and must not match.
    const Case cases[] = {
        {"select * from T where A = :P", "select * from T where A  IS NULL \r\n"},
        {"select * from T where A<>:P", "select * from T where A IS NOT NULL \r\n"},
        {"select * from T where A != :P", "select * from T where A  IS NOT NULL \r\n"},
        {"select * from T where A ^= :P", "select * from T where A  IS NOT NULL \r\n"},
        {"select * from T where A ~=\r\n:P", "select * from T where A  IS NOT NULL \r\n"},
        {"select * from T where A >= :P", "select * from T where A >= :P\r\n"},
        {"select * from T where A <= :P", "select * from T where A <= :P\r\n"},
        {"select * from T where A = :P + 1", "select * from T where A = :P + 1\r\n"},
        {"select * from T where A = :P or B = :P order by A",
         "select * from T where A  IS NULL  or B  IS NULL  order by A\r\n"},
        {"select :P from T", "select :P from T\r\n"},
        {"update T set A = :P where B = :Q", "update T set A = :P where B  IS NULL \r\n"},
        {"select * from T where A = (:P)", "select * from T where A = (:P)\r\n"},
        {"select * from T where A = /* c */ :P", "select * from T where A = /* c */ :P\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // P and Q are never given values, so they count as null.
        Statement s(c.Text);
        EXPECT_EQ(c.Expanded, s.Expanded());
    }

    Statement valued("select * from T where A = :P");
    valued.Query->ParamByName("P")->SetAsInteger(1);
    EXPECT_EQ("select * from T where A = :P\r\n", valued.Expanded());

    Statement noRewrite("select * from T where A = :P");
    // P is still null here, so it is the option alone that keeps the comparison.
    noRewrite.Query->SetOptions({qoNoForceIsNull});
    EXPECT_EQ("select * from T where A = :P\r\n", noRewrite.Expanded());
}

TEST(ExpandSQLText, ExpandedTextIsProcessedIntoTheExecutionArea)
{
    Statement s("select * from @T%T1 where A = :A and B = :B");
    // Only B gets a value. A stays null, so its marker vanishes in the rewriting and ExecParams
    // ends up shorter than Params.
    s.Query->ParamByName("B")->SetAsInteger(2);
    std::string expanded;
    s.Query->ExpandSQLText(true, expanded);
    EXPECT_TRUE(s.Query->UseExecParams());
    // Expanding only produces the text. This second step turns the remaining markers into question
    // marks and fills ExecParams.
    s.Query->PreprocessSQL(expanded, 0);
    EXPECT_EQ("select * from T1 where A  IS NULL  and B = ? \r\n", s.Query->ProcessedSQL());
    ASSERT_EQ(1, s.Query->ExecParams()->Count());
    EXPECT_EQ("B", s.Query->ExecParams()->GetVars(0)->Name());

    // With no macro and no null parameter the expansion has nothing to change, so the execution
    // area is not used.
    Statement plain("select * from T where A = :A");
    plain.Query->ParamByName("A")->SetAsInteger(1);
    std::string text;
    plain.Query->ExpandSQLText(true, text);
    EXPECT_FALSE(plain.Query->UseExecParams());
}

TEST(ParamByName, MissingParameterNamesTheStatement)
{
    Statement s("select * from T where A = :A");
    try {
        // This look-up throws for an unknown name, unlike ByName on the list, which returns null.
        s.Query->ParamByName("B");
        ADD_FAILURE() << "expected an exception";
    } catch (const Exception& e) {
        EXPECT_EQ("Parameter \"B\" does not exist in Q1", e.Message());
    }
}

TEST(ExpandSQLText, MacroNamesEndAtBlanksAndLineEnds)
{
    struct Case {
        std::string Text;
        Names Params;
        std::string Expanded;
    };
    // A default ends at a blank, tab, CR, LF or the end of the text. A macro without default or
    // value expands to nothing, leaving the blanks around it. Macros also work in create table,
    // where ordinary parameters are not collected.
    const Case cases[] = {
        {"select * from @T%T1\nwhere A = 1", {"@T"}, "select * from T1\r\nwhere A = 1\r\n"},
        {"select * from @T%T1\r\nwhere A = 1", {"@T"}, "select * from T1\r\nwhere A = 1\r\n"},
        {"select * from @T%T1\twhere A = 1", {"@T"}, "select * from T1\twhere A = 1\r\n"},
        {"select * from @T%T1", {"@T"}, "select * from T1\r\n"},
        {"select @@F%A, B@from T", {"@F"}, "select A, Bfrom T\r\n"},
        {"select * from @T where A = 1", {"@T"}, "select * from  where A = 1\r\n"},
        {"select '@T' from T /* @U */ -- @V\nwhere A = 1", {}, "select '@T' from T /* @U */ -- @V\r\nwhere A = 1\r\n"},
        {"create table @T%X (A integer)", {"@T"}, "create table X (A integer)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Statement s(c.Text);
        EXPECT_EQ(c.Params, s.ParamNames());
        EXPECT_EQ(c.Expanded, s.Expanded());
    }

    // Another macro character.
    Statement hash;
    // The macro character is set before the text because names are collected when the text is set.
    hash.Query->SetMacroChar('&');
    hash.Query->SQL()->SetText("select * from &T%T1 where B = '@x'");
    EXPECT_EQ(Names{"&T"}, hash.ParamNames());
    EXPECT_EQ("select * from T1 where B = '@x'\r\n", hash.Expanded());
}

TEST(ReprocessSQL, AChangedMacroIsExpandedWhenANameIsLookedUp)
{
    Statement s("select * from @T%T1 where A = :A");
    // A value for A keeps its comparison from becoming IS NULL, so its marker survives into
    // ExecParams.
    s.Query->ParamByName("A")->SetAsInteger(1);
    s.Query->ParamByName("@T")->SetAsString("T2");
    ASSERT_TRUE(s.Query->MacroTextChanged());
    // A name Params does not hold sends the look-up to the area of the expanded text.
    EXPECT_EQ(nullptr, s.Query->Params()->ByName("NOPE"));
    // The look-up has expanded and processed the text by itself, which clears the flag. A second
    // look-up therefore has no macro change left to handle.
    EXPECT_FALSE(s.Query->MacroTextChanged());
    EXPECT_TRUE(s.Query->UseExecParams());
    EXPECT_EQ("select * from T2 where A = ? \r\n", s.Query->ProcessedSQL());
    ASSERT_EQ(1, s.Query->ExecParams()->Count());
    EXPECT_EQ("A", s.Query->ExecParams()->GetVars(0)->Name());
}

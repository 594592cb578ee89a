// The filter expression: its canonical buffer, and evaluation of filter texts record by record over an
// in-memory dataset (which records a text lets through), with the parser's and the evaluator's errors.
#include <gtest/gtest.h>

#include "../platform/db/MemoryDataSet.h"
#include "DBParsers.h"
#include "StrUtil.h"
#include "TestHelpers.h"

namespace {

// Six people: ID, NAME, AMOUNT, BORN (a date) and STAMP (a date-time); row 3 holds nulls.
struct TPeople {
    // With a null owner, this pointer alone frees the dataset when the fixture goes.
    TObjectPtr<TMemoryDataSet> DataSet{new TMemoryDataSet(nullptr)};

    // Field definitions are added before Open because the fields are made from them, and rows are
    // added only once the dataset is open. AddRow takes its values in the order of the names in
    // its first argument; a column left out stays null, so only rows 1 and 2 have BORN and only
    // row 1 has STAMP.
    TPeople()
    {
        // The name appears in the dataset's own errors; EvaluationErrors expects the prefix "mem:
        // ".
        DataSet->SetName("mem");
        DataSet->FieldDefs()->Add("ID", ftInteger, 0, true);
        DataSet->FieldDefs()->Add("NAME", ftString, 20);
        DataSet->FieldDefs()->Add("AMOUNT", ftFloat);
        DataSet->FieldDefs()->Add("BORN", ftDate);
        DataSet->FieldDefs()->Add("STAMP", ftDateTime);
        DataSet->Open();
        const auto date = [](int Y, int M, int D) { return Variant::FromDate(EncodeDate(Y, M, D)); };
        DataSet->AddRow("ID;NAME;AMOUNT;BORN;STAMP",
                        {1, Text("Alice"), 10.5, date(1990, 5, 1), Variant::FromDate(EncodeDate(2020, 1, 2) + EncodeTime(10, 30, 0, 0))});
        DataSet->AddRow("ID;NAME;AMOUNT;BORN", {2, Text("bob"), 20.0, date(1985, 12, 31)});
        DataSet->AddRow("ID", {3});
        // The embedded quote serves the filter that writes it doubled, and the capital O shows
        // that like '%o%' respects case.
        DataSet->AddRow("ID;NAME;AMOUNT", {4, Text("O'Neil"), 30.0});
        DataSet->AddRow("ID;NAME;AMOUNT", {5, Text("Bobby"), 40.0});
        // The spaces on both sides tell the three trim functions apart. The amount 0.0 tells zero
        // from null: AMOUNT < 15 lets this row through but not row 3.
        DataSet->AddRow("ID;NAME;AMOUNT", {6, Text(" pad "), 0.0});
    }

    // The IDs of the records whose evaluation is true.
    std::vector<int> Passing(const std::string& Filter, TFilterOptions Options = {})
    {
        // The text is parsed once and IsTrue then evaluates it against the dataset's current
        // record, so moving the cursor is all the loop has to do. A bad text already raises here,
        // before any record is visited.
        TExpressionParser parser(DataSet.get(), Filter, Options, FilterStrToDate, MatchesSQLLike);
        std::vector<int> ids;
        // Starting at First makes calls independent of each other, since the loop leaves the
        // cursor at the end.
        for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
            if (parser.IsTrue()) ids.push_back(DataSet->FieldByName("ID")->AsInteger());
        return ids;
    }
};

using TIds = std::vector<int>;

TEST(FilterExpression, TextsLetThroughTheRightRecords)
{
    TPeople people;
    struct Case {
        const char* Filter;
        TIds Ids;
    };
    // Nulls depend on the operator: for row 3, "not AMOUNT > 15" stays unknown and hides the row,
    // while "NAME not like" lets it through. Multiplication binds before addition, so ID 3 gives 3
    // * 2 + 1 = 7. SUBSTRING counts from 1 and stops at the end of the text: "bob" from 2 for 3
    // gives "ob", while "Bobby" gives "obb" and fails. Date texts are read as day.month.year
    // unless DATE is given a format.
    const Case cases[] = {
        {"ID = 2", {2}},
        {"ID <> 2", {1, 3, 4, 5, 6}},
        {"NAME = 'bob'", {2}},
        {"NAME <> 'bob'", {1, 3, 4, 5, 6}},  // one null side: only "<>" holds
        {"NAME = NAME", {1, 2, 3, 4, 5, 6}},  // two null sides are equal
        {"NAME <> NAME", {}},
        {"NAME is null", {3}},
        {"NAME IS NOT NULL", {1, 2, 4, 5, 6}},
        {"AMOUNT > 15 and AMOUNT < 35", {2, 4}},
        {"AMOUNT >= 20 or ID = 1", {1, 2, 4, 5}},
        {"AMOUNT < 15", {1, 6}},  // null amount: unknown, hidden
        {"not (ID = 1)", {2, 3, 4, 5, 6}},
        {"not AMOUNT > 15", {1, 6}},
        {"ID in (1, 3, 5)", {1, 3, 5}},
        {"ID not in (1, 3, 5)", {2, 4, 6}},
        {"ID in (4)", {4}},
        {"NAME in ('bob', 'Alice')", {1, 2}},
        {"NAME like 'Bo%'", {5}},
        {"NAME like '%o%'", {2, 5}},
        {"NAME not like '%o%'", {1, 3, 4, 6}},  // a compare node with one null side is false, so NOT is true
        {"NAME = 'O''Neil'", {4}},
        {"[NAME] = 'Alice'", {1}},
        {"ID * 2 + 1 = 7", {3}},
        {"-ID = -2", {2}},
        {"AMOUNT / 4 = 5", {2}},
        {"ID - 1 > 3", {5, 6}},
        {"NAME + '!' = 'bob!'", {2}},
        {"BORN = '01.05.1990'", {1}},
        {"BORN < '01.01.1988'", {2}},
        {"STAMP = '02.01.2020 10:30:00'", {1}},
        {"YEAR(BORN) = 1985", {2}},
        {"MONTH(BORN) = 5 and DAY(BORN) = 1", {1}},
        {"HOUR(STAMP) = 10 and MINUTE(STAMP) = 30 and SECOND(STAMP) = 0", {1}},
        {"UPPER(NAME) = 'BOB'", {2}},
        {"lower(NAME) = 'alice'", {1}},
        {"SUBSTRING(NAME, 2, 3) = 'ob'", {2}},
        {"SUBSTRING(NAME, '2,3') = 'ob'", {2}},
        {"TRIM(NAME) = 'pad'", {6}},
        {"TRIMLEFT(NAME) = 'pad '", {6}},
        {"TRIMRIGHT(NAME) = ' pad'", {6}},
        {"DATE('yyyy.mm.dd', '1990.05.01') = BORN", {1}},
        {"DATE(STAMP) = DATE('dd.mm.yyyy', '02.01.2020')", {1}},
        {"GETDATE() > BORN", {1, 2}},
        {"TRUE", {1, 2, 3, 4, 5, 6}},
        {"ID = 1 or FALSE", {1}},
    };
    for (const Case& c : cases) {
        // The filter text goes into the failure message, which would otherwise not tell which row
        // of the table failed.
        SCOPED_TRACE(c.Filter);
        EXPECT_EQ(c.Ids, people.Passing(c.Filter));
    }
}

TEST(FilterExpression, CaseAndPartialCompareFollowTheOptions)
{
    TPeople people;
    struct Case {
        const char* Filter;
        TFilterOptions Options;
        TIds Ids;
    };
    // A star at the end of a text compared with "=" or "<>" asks for a match of the beginning
    // only: 'Bo*' finds "Bobby", and "bob" as well once case is ignored. With foNoPartialCompare
    // the star is an ordinary character, which no name contains. The "<>" cases give the exact
    // complement, the null name of row 3 included.
    const Case cases[] = {
        {"NAME = 'BOB'", {}, {}},
        {"NAME = 'BOB'", {foCaseInsensitive}, {2}},
        {"NAME <> 'BOB'", {foCaseInsensitive}, {1, 3, 4, 5, 6}},
        {"NAME like 'b%'", {foCaseInsensitive}, {2, 5}},
        {"NAME = 'Bo*'", {}, {5}},
        {"NAME = 'bo*'", {foCaseInsensitive}, {2, 5}},
        {"NAME <> 'Bo*'", {}, {1, 2, 3, 4, 6}},
        {"NAME = 'Bo*'", {foNoPartialCompare}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Filter);
        EXPECT_EQ(c.Ids, people.Passing(c.Filter, c.Options));
    }
}

TEST(FilterExpression, InListsHoldEveryValueWritten)
{
    TPeople people;
    // The value that matches stands last, at position 51 and at position 60.
    for (int count : {51, 60}) {
        std::string list;
        // The fillers start at 100 and so equal no ID. For a count of 51 they are 100 to 149,
        // followed by the 5; if the list were cut short at 50 values, no record would pass.
        for (int i = 0; i < count - 1; ++i) list += std::to_string(100 + i) + ", ";
        list += "5";
        SCOPED_TRACE(count);
        EXPECT_EQ(TIds{5}, people.Passing("ID in (" + list + ")"));
    }
}

TEST(FilterExpression, ParseErrorsSayWhatWasFound)
{
    TPeople people;
    // The brackets are never closed, yet the expected message is about depth, so the nesting limit
    // must stop the parser before it reaches the missing ')'.
    const std::string deep(250, '(');
    struct Case {
        std::string Filter;
        std::string Message;
    };
    // Messages repeat the offending token as it was written, or say "end of expression" when the
    // text ran out. The two date cases show that a text constant compared with a date field is
    // converted during parsing, not when a record is evaluated.
    const Case cases[] = {
        {"ID =", "Expression expected but end of expression found"},
        {"ID = 1 2", "Operator or end of expression expected but 2 found"},
        {"NAME = 'abc", "Unterminated string constant"},
        {"[NAME = 'abc'", "']' expected"},
        {"FOO(ID) = 1", "Unknown function FOO"},
        {"ID in (1, 2", "')' expected but end of expression found"},
        {"NAME is 'x'", "NULL expected but 'x' found"},
        {"BORN = 'not a date'", "'not a date' is not a valid date"},
        {"STAMP > 'soon'", "'soon' is not a valid date and time"},
        {"ID = 12abc", "Invalid number 12abc"},
        {"and ID = 1", "Expression expected but and found"},
        {deep + "ID = 1", "Filter expression nested too deeply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Filter);
        // The parser is only constructed and IsTrue is not called, so these errors must come from
        // the constructor. They all carry the same first line, ended by a carriage return and line
        // feed.
        EXPECT_EQ("Can't parse Filter for: \r\n" + c.Message,
                  MessageOf<Exception>([&] { TExpressionParser(people.DataSet.get(), c.Filter, {}, FilterStrToDate, MatchesSQLLike); }));
    }
}

TEST(FilterExpression, AnExpressionTooLargeForTheBufferIsRefused)
{
    TPeople people;
    std::string sum = "ID";
    // At 14 bytes for a constant node, as in CanonicalLayoutOfAComparison, 9000 constants alone
    // need 126,000 bytes, more than the 65,535 that the two-byte size in the header can express. A
    // long chain of additions does not count as deep nesting, or the other message would appear.
    for (int i = 0; i < 9000; ++i) sum += " + 1";
    EXPECT_EQ("Can't parse Filter for: \r\nFilter expression too large",
              MessageOf<Exception>([&] { TExpressionParser(people.DataSet.get(), sum + " = 1", {}, FilterStrToDate, MatchesSQLLike); }));
}

TEST(FilterExpression, EvaluationErrors)
{
    TPeople people;
    // IsTrue reads the current record, so the dataset must stand on one.
    people.DataSet->First();
    // Construction is outside MessageOf: an unknown field name parses without error and is
    // reported only when evaluation looks the field up.
    TExpressionParser unknownField(people.DataSet.get(), "NOSUCH = 1", {}, FilterStrToDate, MatchesSQLLike);
    EXPECT_EQ("mem: Field 'NOSUCH' not found", MessageOf<Exception>([&] { unknownField.IsTrue(); }));
    // These names pass the parser, unlike FOO in the parse errors, and are refused at the first
    // evaluation.
    for (const char* function : {"SUM", "TIME", "COUNT"}) {
        TExpressionParser refused(people.DataSet.get(), std::string(function) + "(ID) = 1", {}, FilterStrToDate,
                                  MatchesSQLLike);
        EXPECT_EQ(std::string("Expression expected but ") + function + " found", MessageOf<Exception>([&] { refused.IsTrue(); }));
    }
    // The last argument is the function that matches like patterns. Without one the text still
    // parses, and evaluating the like node raises the error. The current record's name is "Alice",
    // so no null side decides the result first.
    TExpressionParser noLike(people.DataSet.get(), "NAME like 'A%'", {}, FilterStrToDate, nullptr);
    EXPECT_EQ("Incorrectly formed filter expression", MessageOf<Exception>([&] { noLike.IsTrue(); }));
}

TEST(FilterExpression, FieldsAreLookedUpOncePerParser)
{
    TPeople people;
    TExpressionParser parser(people.DataSet.get(), "ID = 1", {}, FilterStrToDate, MatchesSQLLike);
    TField* id = people.DataSet->FieldByName("ID");
    // The lookup ignores case, and after ClearFieldCache the name is resolved again to the same
    // field because the dataset has not changed.
    EXPECT_EQ(id, parser.FieldByNameCached("id"));
    EXPECT_EQ(id, parser.FieldByNameCached("ID"));
    parser.ClearFieldCache();
    EXPECT_EQ(id, parser.FieldByNameCached("Id"));
    // Text answers the filter without the blanks and tabs around it.
    EXPECT_EQ("ID = 1", TExpressionParser(people.DataSet.get(), "  ID = 1 \t", {}, FilterStrToDate, MatchesSQLLike).Text());
}

TEST(FilterExpression, AParserKeptWhileTheFieldsAreMadeAnewReadsTheNewFields)
{
    TPeople people;
    // The first half depends on the field's type: '20' equals the amount 20.0 only if it is
    // compared as a number.
    TExpressionParser parser(people.DataSet.get(), "AMOUNT = '20' or AMOUNT > 35", {}, FilterStrToDate, MatchesSQLLike);
    // Passing would build a new parser for each call; this lambda keeps the same one across the
    // change of fields, which is what the test is about.
    const auto passing = [&] {
        TIds ids;
        for (people.DataSet->First(); !people.DataSet->Eof(); people.DataSet->Next())
            if (parser.IsTrue()) ids.push_back(people.DataSet->FieldByName("ID")->AsInteger());
        return ids;
    };
    // A float field: the texts compare as numbers.
    EXPECT_EQ((TIds{2, 5}), passing());
    // AMOUNT made anew as a text field, behind the fields' former order.
    people.DataSet->Close();
    // The cached fields belong to the former layout and must be dropped before the parser
    // evaluates again; otherwise it would go on reading through them.
    parser.ClearFieldCache();
    people.DataSet->Rows.clear();
    people.DataSet->FieldDefs()->Clear();
    // AMOUNT now comes first, where ID stood before, so a field position remembered from the first
    // layout would read the wrong column.
    people.DataSet->FieldDefs()->Add("AMOUNT", ftString, 10);
    people.DataSet->FieldDefs()->Add("ID", ftInteger, 0, true);
    people.DataSet->Open();
    people.DataSet->AddRow("ID;AMOUNT", {1, Text("20")});
    people.DataSet->AddRow("ID;AMOUNT", {2, Text("20.0")});
    people.DataSet->AddRow("ID;AMOUNT", {3, Text("4")});
    // The amount is null here, so neither side of the "or" lets the row through.
    people.DataSet->AddRow("ID", {4});
    // "20.0" is no longer the text "20"; "4" still compares with 35 as a number.
    EXPECT_EQ((TIds{1}), passing());
}

TEST(FilterExpressionBuffer, CanonicalLayoutOfAComparison)
{
    TPeople people;
    const TExprParser parser(people.DataSet.get(), "ID = 5", {}, {poExtSyntax}, FilterFieldMap());
    // Header; compare node at 0 (flag, partial, operands at 16 and 28); field node "ID" (field 0,
    // literal 0); integer constant (type, size 4, literal 3); literals "ID\0" and 5.
    const std::vector<uint8_t> expected = {
        2, 0, 59, 0, 3, 0, 10, 0, 52, 0,                              // header
        3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 16, 0, 28, 0,             // compare "="
        4, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0,                          // field
        5, 0, 0, 0, 14, 0, 0, 0, ftInteger, 0, 4, 0, 3, 0,            // constant
        'I', 'D', 0, 5, 0, 0, 0,                                       // literals
    };
    EXPECT_EQ(expected, parser.FilterData());
}

TEST(FilterExpressionBuffer, WithoutExtendedSyntaxFunctionsLikeAndInAreRefused)
{
    TPeople people;
    for (const char* text : {"YEAR(BORN) = 1990", "NAME like 'a%'", "ID in (1, 2)"}) {
        SCOPED_TRACE(text);
        // MessageOf answers "<no exception>" when nothing was raised, so this accepts any message
        // and checks only that the text is refused.
        EXPECT_NE("<no exception>", MessageOf<Exception>([&] { TExprParser(people.DataSet.get(), text, {}, {}, FilterFieldMap()); }));
    }
    // A plain comparison must still parse with the same empty options, which shows that the
    // refusals above come from the constructs themselves.
    EXPECT_EQ("<no exception>", MessageOf<Exception>([&] { TExprParser(people.DataSet.get(), "ID = 1", {}, {}, FilterFieldMap()); }));
}

}  // namespace

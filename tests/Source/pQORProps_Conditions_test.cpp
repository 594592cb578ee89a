// Named WHERE conditions of a statement: the list kept in step with its condition objects, the
// texts they give, their stored forms, and applying them to a statement's SQL, checked by the rows
// the private test server returns.
#include "pQORProps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Filer.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "qor.h"

namespace {

// The expected texts spell their line breaks out, since a statement's text ends each line with
// CRLF, the last one included: "SELECT * FROM U" reads back with CRLF after it.
const std::string CRLF = "\r\n";

// A statement without connection: its conditions rewrite the text only.
TObjectPtr<TQORQuery> NewQuery(const std::string& SQL)
{
    // Made without an owner, so the smart pointer returned to the test is what frees it. The name
    // set next has to stay "Q", as the expected form texts begin with it.
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetName("Q");
    query->SQL()->SetText(SQL);
    return query;
}

struct TConditionLine {
    std::string Name;
    std::string Text;
    bool Enabled;
};

// Keeps the order given. The names have to differ by more than case to give one line each, because
// AddCondition rewrites a condition whose name is already there.
void AddConditions(TConditions& Conditions, const std::vector<TConditionLine>& Lines)
{
    for (const TConditionLine& line : Lines) Conditions.AddCondition(line.Name, line.Text, line.Enabled);
}

// Name, text and Enabled of every line, and a check that each line's object is its own condition.
std::vector<std::string> Describe(const TConditions& Conditions)
{
    std::vector<std::string> result;
    for (int index = 0; index < Conditions.Count(); ++index) {
        TCondition* condition = Conditions.Conditions(index);
        // A line with no condition, or with one owned by another list, becomes a marker in the
        // result. The comparison then fails with readable output instead of the test crashing on a
        // null pointer.
        if (!condition || condition->Owner() != &Conditions) {
            result.push_back("<line without its condition>");
            continue;
        }
        result.push_back(condition->Name() + "|" + condition->Text() + "|" + (condition->Enabled() ? "1" : "0"));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The list and its conditions

TEST(Conditions, EveryLineHasItsOwnCondition)
{
    // A line is "name=text", split at the first "=", so "A=X = 1" gives the name "A" and the text
    // "X = 1". The line can come in through Add, SetStrings or Insert, and in each case a
    // condition is made for it that starts out disabled.
    TConditions list(nullptr);
    list.Add("A=X = 1");
    list.SetStrings(list.Count(), "B=Y = 2");  // Put at Count appends
    list.Insert(0, "C=Z = 3");
    EXPECT_EQ((std::vector<std::string>{"C|Z = 3|0", "A|X = 1|0", "B|Y = 2|0"}), Describe(list));
    // An object of another class is refused with -1 and no line is added; the count of 3 below
    // confirms it.
    EXPECT_EQ(-1, list.AddObject("D=W", &list));  // not a condition
    EXPECT_EQ(3, list.Count());

    // A condition of another list is copied, never shared: freeing that list leaves ours whole.
    {
        TConditions other(nullptr);
        other.AddCondition("E", "V = 5", true);
        list.AddObject("E=V = 5", other.Conditions(0));
        EXPECT_NE(other.Conditions(0), list.Conditions(3));
        // Assign replaces the four lines with the one line of the other list and takes over its
        // Enabled value. The other list is destroyed at the end of this block, so a shared object
        // would leave the list below with a dangling pointer.
        list.Assign(&other);
    }
    EXPECT_EQ((std::vector<std::string>{"E|V = 5|1"}), Describe(list));

    // A condition made for this list is adopted as it is.
    auto* own = new TCondition(&list);
    own->SetEnabled(true);
    // The same call that copied a foreign condition keeps this one, because its owner is already
    // this list. The pointer stays valid for the caller, the value set beforehand survives, and
    // its name and text come from the line.
    list.AddObject("F=U = 6", own);
    EXPECT_EQ(own, list.FindCondition("f"));
    EXPECT_EQ("U = 6", own->Text());
}

TEST(Conditions, DeletingALineFreesItsConditionAndFreeingAConditionItsLine)
{
    // The link between line and condition holds in both directions, and each removal below starts
    // from a different side: from the line, from the condition object, and by name.
    TConditions list(nullptr);
    AddConditions(list, {{"A", "X = 1", true}, {"B", "Y = 2", false}, {"C", "Z = 3", true}});
    TCondition* moved = list.Conditions(0);
    list.Move(0, 2);  // the condition moves with its line
    EXPECT_EQ(moved, list.Conditions(2));
    EXPECT_EQ((std::vector<std::string>{"B|Y = 2|0", "C|Z = 3|1", "A|X = 1|1"}), Describe(list));

    list.Delete(0);
    // Freeing the object directly has to take its line out as well, or the list would keep a
    // pointer to freed memory and Describe would read it.
    list.FindCondition("C")->Free();
    EXPECT_EQ((std::vector<std::string>{"A|X = 1|1"}), Describe(list));
    // An unknown name is ignored, while "a" finds "A": names are compared without regard to case.
    list.RemoveCondition("nothing");
    list.RemoveCondition("a");
    EXPECT_EQ(0, list.Count());

    AddConditions(list, {{"A", "X = 1", true}, {"B", "Y = 2", false}});
    list.Clear();
    EXPECT_EQ(0, list.Count());
    AddConditions(list, {{"A", "X = 1", true}});  // freed with the list
}

TEST(Conditions, AddConditionRewritesAnExistingOneAndRefusesBadNames)
{
    TConditions list(nullptr);
    TCondition* first = list.AddCondition("A", "X = 1", false);
    // The same object comes back, so pointers held by callers stay good. It keeps the spelling "A"
    // of its first name and takes over only the new text and flag.
    EXPECT_EQ(first, list.AddCondition("a", "X = 2", true));
    EXPECT_EQ((std::vector<std::string>{"A|X = 2|1"}), Describe(list));
    first->SetText("X=3");  // only the first "=" separates the name
    EXPECT_EQ("A=X=3", list.Strings(0));
    EXPECT_EQ("X=3", first->Text());
    // A name with "=" could not be read back: "B=C" with the text "Y = 1" would be split into the
    // name "B" and the text "C=Y = 1". The refusal comes before anything is added, as the count
    // afterwards shows.
    for (const char* name : {"B=C", "B\r\nC", "B\nC"})
        EXPECT_EQ(Format("Condition name \"%s\" may not hold \"=\" or a line break", {std::string(name)}),
                  MessageOf<Exception>([&] { list.AddCondition(name, "Y = 1", true); }));
    EXPECT_EQ(1, list.Count());
}

TEST(Conditions, ConditionsTextJoinsTheEnabledOnes)
{
    struct TCase {
        const char* What;
        std::vector<TConditionLine> Lines;
        std::string Expected;
    };
    // Each condition that takes part is put in brackets and followed by a line break, and " and "
    // is set only between two that are really output. In the fourth case the first one output is
    // the third in the list, so it gets no " and ". The last case tells a real comment from "--"
    // inside quotes: only the real one moves the closing bracket to the next line.
    const std::vector<TCase> cases = {
        {"none", {}, ""},
        {"nothing enabled", {{"A", "X = 1", false}}, ""},
        {"one", {{"A", "X = 1", true}}, "(X = 1)" + CRLF},
        {"two", {{"A", "X = 1", true}, {"B", "Y = 2", true}}, "(X = 1)" + CRLF + CRLF + " and (Y = 2)" + CRLF},
        {"disabled and blank ones left out",
         {{"A", "X = 1", false}, {"B", "  ", true}, {"C", "Y = 2", true}, {"D", "", true}},
         "(Y = 2)" + CRLF},
        {"a text ending in a comment closes on the next line",
         {{"A", "X = 1 -- why", true}, {"B", "Y = '--'", true}},
         "(X = 1 -- why" + CRLF + ")" + CRLF + CRLF + " and (Y = '--')" + CRLF},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        TConditions list(nullptr);
        AddConditions(list, test.Lines);
        EXPECT_EQ(test.Expected, list.ConditionsText());
    }
}

// ---------------------------------------------------------------------------------------------
// Stored texts

TEST(Conditions, StoredTextRoundTrip)
{
    TConditions list(nullptr);
    AddConditions(list, {{"X", "A = 1", true}});
    // Name, text and flag are joined with the separator, and no line break follows the last
    // condition.
    EXPECT_EQ("X#$#$A = 1#$#$1", list.GetStoredText());
    AddConditions(list, {{"Y", "B = 2" + CRLF + "OR B = 3", false}, {"Z", "", true}});
    const std::string stored = list.GetStoredText();
    // A text may hold line breaks of its own, so a line of the stored text is not the same as a
    // condition: the line "OR B = 3" continues Y, as it follows a start whose flag has not come
    // yet. An empty text leaves two separators side by side.
    EXPECT_EQ("X#$#$A = 1#$#$1\r\nY#$#$B = 2\r\nOR B = 3#$#$0\r\nZ#$#$#$#$1", stored);

    TConditions copy(nullptr);
    // Gives the target something to lose: reading a stored text replaces the conditions there and
    // does not add to them.
    copy.AddCondition("OLD", "C = 1", true);
    copy.SetStoredText(stored);
    EXPECT_EQ(Describe(list), Describe(copy));
}

TEST(Conditions, SetStoredTextSurvivesBrokenLines)
{
    struct TCase {
        const char* What;
        std::string Stored;
        std::vector<std::string> Expected;
    };
    // Damaged input raises nothing. A line without a separator outside a condition is skipped, and
    // a condition counts as enabled only if its flag is exactly 1, so "yes" and a missing flag
    // both give a disabled one. LF alone is taken as a line break, and a final one adds no
    // condition.
    const std::vector<TCase> cases = {
        {"empty", "", {}},
        {"lines without separator", "junk\r\nX#$#$A = 1#$#$1\r\n\r\nmore junk", {"X|A = 1|1"}},
        {"flag other than 1", "X#$#$A = 1#$#$yes", {"X|A = 1|0"}},
        {"missing flag at the end", "X#$#$A = 1", {"X|A = 1|0"}},
        {"LF line breaks", "X#$#$A = 1#$#$1\nY#$#$B = 2#$#$0\n", {"X|A = 1|1", "Y|B = 2|0"}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        TConditions list(nullptr);
        list.SetStoredText(test.Stored);
        EXPECT_EQ(test.Expected, Describe(list));
    }
}

// ---------------------------------------------------------------------------------------------
// Stored forms

const char* const FormHead = "object Q: TQORQuery\n";

// Wraps the property lines in a complete form, so Body has to end with a line break, or "end"
// would join its last line. With Into the values are read over an existing statement; the result
// is then null, since the caller's pointer already owns it and a second owner would free it twice.
TObjectPtr<TQORQuery> ReadQuery(const std::string& Body, TQORQuery* Into = nullptr)
{
    TComponent* read = ReadComponentText(FormHead + Body + "end\n", Into);
    return TObjectPtr<TQORQuery>(Into ? nullptr : dynamic_cast<TQORQuery*>(read));
}

TEST(ConditionsForm, WrittenAndReadBack)
{
    auto query = NewQuery("");
    // Without conditions the property is left out of the form altogether, not written as an empty
    // list.
    EXPECT_EQ(std::string(FormHead) + "end\n", WriteComponentText(query.get()));
    AddConditions(*query->Conditions(), {{"X", "A = 1", true}, {"Y", "", false}});
    // Each condition takes three values: name, text and a Boolean. The empty text of Y is written
    // as '''', which in form text is a string of a single apostrophe, and it is read back as
    // empty.
    const std::string text = WriteComponentText(query.get());
    EXPECT_EQ(std::string(FormHead) +
                  "  Conditions.Data = (\n"
                  "    'X'\n"
                  "    'A = 1'\n"
                  "    True\n"
                  "    'Y'\n"
                  "    ''''\n"
                  "    False)\n"
                  "end\n",
              text);
    TObjectPtr<TQORQuery> read(dynamic_cast<TQORQuery*>(ReadComponentText(text, nullptr)));
    ASSERT_NE(nullptr, read);
    EXPECT_EQ((std::vector<std::string>{"X|A = 1|1", "Y||0"}), Describe(*read->Conditions()));
    // Conditions that come from a form are marked as such. A form read later over the same
    // statement changes only marked ones.
    EXPECT_TRUE(read->Conditions()->FindCondition("X")->TextStreamed());
}

TEST(ConditionsForm, AgainstAnAncestorOnlyTheDifferencesAreWritten)
{
    // The four names cover the ways a condition can differ: not at all, in the flag, in the text,
    // or by being gone. The statement adds a new one as the fifth.
    auto ancestor = NewQuery("");
    AddConditions(*ancestor->Conditions(), {{"Same", "A = 1", true}, {"Flag", "B = 2", false},
                                            {"Text", "C = 3", true}, {"Gone", "D = 4", true}});
    auto query = NewQuery("");
    AddConditions(*query->Conditions(), {{"Same", "A = 1", true}, {"Flag", "B = 2", true},
                                         {"Text", "C = 4", true}, {"New", "E = 5", false}});
    // "Same" does not appear, as nothing about it changed. For "Flag" the text is equal, so '0'
    // stands in its place and only the Boolean counts. "Text" and "New" carry their full text, and
    // names the ancestor has but the statement lacks follow the '#@DELETED' marker.
    const std::string text = WriteComponentText(query.get(), ancestor.get());
    EXPECT_NE(std::string::npos, text.find("  Conditions.Data = (\n"
                                           "    'Flag'\n"
                                           "    '0'\n"
                                           "    True\n"
                                           "    'Text'\n"
                                           "    'C = 4'\n"
                                           "    True\n"
                                           "    'New'\n"
                                           "    'E = 5'\n"
                                           "    False\n"
                                           "    '#@DELETED'\n"
                                           "    'Gone')\n"))
        << text;

    auto equal = NewQuery("");
    equal->Conditions()->Assign(ancestor->Conditions());
    // Equal lists have nothing to store against each other, but against no ancestor the same
    // conditions all count as new.
    EXPECT_FALSE(equal->Conditions()->HasStoredData(ancestor->Conditions()));
    EXPECT_TRUE(equal->Conditions()->HasStoredData(nullptr));
}

TEST(ConditionsForm, ADescendantFormOverridesWhatTheAncestorFormStored)
{
    // The ancestor's form is read first, then the descendant's over the same statement.
    TObjectPtr<TQORQuery> query(ReadQuery("  Conditions.Data = (\n"
                                          "    'Same' 'A = 1' True\n"
                                          "    'Flag' 'B = 2' False\n"
                                          "    'Text' 'C = 3' True\n"
                                          "    'Gone' 'D = 4' True)\n"));
    ASSERT_NE(nullptr, query);
    // Made in code, not read from a form: the descendant's values do not reach it.
    query->Conditions()->AddCondition("Code", "F = 6", false);
    ReadQuery("  Conditions.Data = (\n"
              "    'Flag' '0' True\n"
              "    'Text' 'C = 4' True\n"
              "    'Code' 'F = 7' True\n"
              "    'Unknown' '0' True\n"
              "    'New' '''' False\n"
              "    '#@DELETED' 'Gone' 'NeverThere')\n",
              query.get());
    // The second form meets each case once. "Flag" keeps "B = 2" because of '0' and is switched
    // on, "Text" is replaced, and "Code" keeps the values set in code. "Unknown" has no earlier
    // text for '0' to refer to, so no line is made. "Gone" is removed, and the name in the deleted
    // part that never existed is ignored.
    EXPECT_EQ((std::vector<std::string>{"Same|A = 1|1", "Flag|B = 2|1", "Text|C = 4|1", "Code|F = 6|0", "New||0"}),
              Describe(*query->Conditions()));
}

TEST(ConditionsForm, OlderFormsKeepLinesAndFlagsApart)
{
    struct TCase {
        const char* What;
        std::string Enabled;
        std::vector<std::string> Expected;
    };
    // The older form holds the flags in a string of its own, one for each line as the second
    // character of a pair; what the first character is makes no difference. A line without a flag
    // is disabled and surplus flags are dropped. In "_1_" the second pair is cut short, so B is
    // disabled like C.
    const std::vector<TCase> cases = {
        {"flags at positions 2, 4, 6", "T1T0T1", {"A|X = 1|1", "B|Y = 2|0", "C|Z = 3|1"}},
        {"fewer flags than lines", "T0T1", {"A|X = 1|0", "B|Y = 2|1", "C|Z = 3|0"}},
        {"more flags than lines", "_1_1_1_1_1", {"A|X = 1|1", "B|Y = 2|1", "C|Z = 3|1"}},
        {"odd length", "_1_", {"A|X = 1|1", "B|Y = 2|0", "C|Z = 3|0"}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        TObjectPtr<TQORQuery> query(ReadQuery("  Conditions.Strings = (\n"
                                              "    'A=X = 1'\n"
                                              "    'B=Y = 2'\n"
                                              "    'C=Z = 3')\n"
                                              "  Conditions.Enabled = '" +
                                              test.Enabled + "'\n"));
        ASSERT_NE(nullptr, query);
        // The flags have to find their lines again by position alone, since the string holds no
        // names.
        EXPECT_EQ(test.Expected, Describe(*query->Conditions()));
        // Written again in the present form.
        EXPECT_NE(std::string::npos, WriteComponentText(query.get()).find("Conditions.Data"));
    }
}

TEST(ConditionsForm, OlderFormsWithRepeatedNamesAndLinesWithoutEqualsSurviveSaveAndReload)
{
    TObjectPtr<TQORQuery> query(ReadQuery("  Conditions.Strings = (\n"
                                          "    'A=X = 1'\n"
                                          "    'A=X = 2'\n"
                                          "    'lonely'\n"
                                          "    ''\n"
                                          "    'B=Y = 3')\n"
                                          "  Conditions.Enabled = '_1_0_1_1'\n"));
    ASSERT_NE(nullptr, query);
    // The empty line is dropped and uses up no flag: the four flags go to the four remaining
    // lines, so B gets the last 1. If the empty line took it, B would be disabled. A line without
    // "=" becomes a condition with a name and no text.
    const std::vector<std::string> expected = {"A|X = 1|1", "A|X = 2|0", "lonely||1", "B|Y = 3|1"};
    EXPECT_EQ(expected, Describe(*query->Conditions()));
    const std::string written = WriteComponentText(query.get());
    TObjectPtr<TQORQuery> read(dynamic_cast<TQORQuery*>(ReadComponentText(written, nullptr)));
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(expected, Describe(*read->Conditions())) << written;
    // And once more: the present form keeps them as well.
    TObjectPtr<TQORQuery> again(dynamic_cast<TQORQuery*>(ReadComponentText(WriteComponentText(read.get()), nullptr)));
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(expected, Describe(*again->Conditions()));

    // Against the form it came from, the lines of a repeated name are each found again.
    read->Conditions()->Conditions(1)->SetEnabled(true);
    // Both "A" entries are written although only the second differs, because entries of one name
    // are matched in turn: a single one would be taken for the first line. "lonely" and "B" are
    // unchanged and left out, and the marker ends the data with no name after it.
    const std::string descendant = WriteComponentText(read.get(), query.get());
    EXPECT_NE(std::string::npos, descendant.find("  Conditions.Data = (\n"
                                                 "    'A'\n"
                                                 "    '0'\n"
                                                 "    True\n"
                                                 "    'A'\n"
                                                 "    '0'\n"
                                                 "    True\n"
                                                 "    '#@DELETED')\n"))
        << descendant;
}

// ---------------------------------------------------------------------------------------------
// Applying to the text of a statement

TEST(ConditionsApply, WhereClauseAddedOrExtended)
{
    struct TCase {
        const char* What;
        std::string SQL;
        std::string Expected;
    };
    // The added part is the joined text of the enabled conditions, led in by " WHERE " or, after
    // an old condition, by "and ". The disabled condition of the loop below must not show up in
    // any of the three results, and a clause such as ORDER BY has to stay behind the conditions.
    const std::vector<TCase> cases = {
        {"no WHERE", "SELECT * FROM T",
         "SELECT * FROM T" + CRLF + CRLF + " WHERE (ID > 0)" + CRLF + CRLF + " and (NAME IS NOT NULL)" + CRLF + CRLF},
        // The old condition is bracketed: its OR must not take the new conditions in.
        {"WHERE with OR", "SELECT * FROM T WHERE A = 1 OR B = 2",
         "SELECT * FROM T " + CRLF + "WHERE (A = 1 OR B = 2" + CRLF + ")" + CRLF + "and (ID > 0)" + CRLF + CRLF +
             " and (NAME IS NOT NULL)" + CRLF + CRLF},
        // The closing bracket stands on its own line, out of reach of the comment.
        {"WHERE ending in a comment", "SELECT * FROM T WHERE A = 1 -- note\nORDER BY ID",
         "SELECT * FROM T " + CRLF + "WHERE (A = 1 -- note" + CRLF + ")" + CRLF + "and (ID > 0)" + CRLF + CRLF +
             " and (NAME IS NOT NULL)" + CRLF + CRLF + "ORDER BY ID" + CRLF},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        auto query = NewQuery(test.SQL);
        // Read back from the statement and not taken from the test case, because the list has
        // already added its final line break, and cancelling has to give back exactly this text.
        const std::string base = query->SQL()->Text();
        TConditions& conditions = *query->Conditions();
        AddConditions(conditions, {{"A", "ID > 0", true}, {"Off", "ID < 0", false}, {"B", "NAME IS NOT NULL", true}});
        conditions.Apply();
        EXPECT_EQ(test.Expected, query->SQL()->Text());
        EXPECT_TRUE(conditions.Applied());
        EXPECT_EQ(base, conditions.BaseSQLText());
        conditions.Apply();  // the saved text is restored first
        // If the second Apply worked on the text as it stood, the conditions would be in it twice.
        EXPECT_EQ(test.Expected, query->SQL()->Text());
        conditions.CancelApply();
        EXPECT_EQ(base, query->SQL()->Text());
        EXPECT_FALSE(conditions.Applied());
        EXPECT_EQ(0, conditions.State());
    }
}

TEST(ConditionsApply, AppliedFlagFollowsTheConditions)
{
    auto query = NewQuery("SELECT * FROM T");
    TConditions& conditions = *query->Conditions();
    TCondition* a = conditions.AddCondition("A", "ID > 0", true);
    conditions.AddCondition("B", "ID < 9", true);
    // The steps build on each other and may not be reordered: "enabling" is a change only because
    // "disabling" ran before it, and "removing one" needs the C that the step before added. Each
    // step is preceded by a fresh Apply, so it is the step alone that clears the flag.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"disabling", [&] { a->SetEnabled(false); }},
        {"enabling", [&] { a->SetEnabled(true); }},
        {"adding an enabled one", [&] { conditions.AddCondition("C", "ID <> 5", true); }},
        {"removing one", [&] { conditions.RemoveCondition("C"); }},
        {"restoring the text", [&] { conditions.RestoreSQL(); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        conditions.Apply();
        ASSERT_TRUE(conditions.Applied());
        change();
        EXPECT_FALSE(conditions.Applied());
    }
    // Adding a disabled condition or setting the same value leaves it applied.
    conditions.Apply();
    // The flag asks whether the statement's text still matches the enabled conditions. A disabled
    // newcomer or an unchanged value leaves the text correct, so no new Apply is called for.
    conditions.AddCondition("D", "ID <> 6", false);
    a->SetEnabled(true);
    EXPECT_TRUE(conditions.Applied());

    // Disabled after applying: the next Apply leaves it out.
    a->SetEnabled(false);
    conditions.Apply();
    EXPECT_EQ(std::string::npos, query->SQL()->Text().find("ID > 0"));
    EXPECT_NE(std::string::npos, query->SQL()->Text().find("ID < 9"));
}

TEST(ConditionsApply, CancelTakesOutConditionsSwitchedSinceTheyWereApplied)
{
    auto query = NewQuery("SELECT * FROM T");
    const std::string base = query->SQL()->Text();
    TConditions& conditions = *query->Conditions();
    TCondition* a = conditions.AddCondition("A", "ID > 0", true);
    conditions.Apply();
    // At the time of cancelling no condition is enabled any more. Cancel therefore has to put back
    // the saved text; working out from the current flags what to remove would leave "ID > 0" in
    // the statement.
    a->SetEnabled(false);
    conditions.CancelApply();
    EXPECT_EQ(base, query->SQL()->Text());
}

TEST(ConditionsApply, ReplacingTheSQLForgetsTheSavedText)
{
    auto query = NewQuery("SELECT * FROM T");
    TConditions& conditions = *query->Conditions();
    conditions.AddCondition("A", "ID > 0", true);
    conditions.Apply();
    // A text set from outside becomes the new base. If the saved one were kept, the next Apply
    // would restore it first and bring back table T in place of the user's U.
    query->SQL()->SetText("SELECT * FROM U");
    EXPECT_FALSE(conditions.Applied());
    EXPECT_EQ("", conditions.BaseSQLText());
    conditions.Apply();
    EXPECT_EQ("SELECT * FROM U" + CRLF, conditions.BaseSQLText());
    EXPECT_EQ("SELECT * FROM U" + CRLF + CRLF + " WHERE (ID > 0)" + CRLF + CRLF, query->SQL()->Text());
}

TEST(ConditionsApply, OrderChangedWhileApplied)
{
    auto query = NewQuery("SELECT * FROM T WHERE A = 1 ORDER BY ID");
    TConditions& conditions = *query->Conditions();
    conditions.AddCondition("A", "ID > 0", true);
    conditions.Apply();
    // While conditions are applied, the new order goes into the saved text and the conditions are
    // applied to it again. Changing only the visible text would lose the order as soon as the
    // conditions are cancelled.
    query->SetOrderClause("NAME DESC");
    EXPECT_TRUE(conditions.Applied());
    EXPECT_EQ("SELECT * FROM T WHERE A = 1 " + CRLF + "ORDER BY NAME DESC" + CRLF, conditions.BaseSQLText());
    EXPECT_EQ("SELECT * FROM T " + CRLF + "WHERE (A = 1" + CRLF + ")" + CRLF + "and (ID > 0)" + CRLF + CRLF +
                  " " + CRLF + "ORDER BY NAME DESC" + CRLF,
              query->SQL()->Text());
    conditions.CancelApply();
    // Cancelling keeps the new order, and the saved text can still be read afterwards.
    EXPECT_EQ(conditions.BaseSQLText(), query->SQL()->Text());

    // Not applied: the order changes alone.
    query->SetOrderClause("ID");
    EXPECT_FALSE(conditions.Applied());
    EXPECT_EQ(std::string::npos, query->SQL()->Text().find("ID > 0"));
}

TEST(ConditionsApply, ClausesFollowTheTextInsideASQLChange)
{
    auto query = NewQuery("SELECT * FROM T WHERE A = 1");
    // Between Begin and End the handling of a new text is put off. A clause asked for in between
    // must still come from the new text, "B = 2", and not from what was known of the old one.
    query->BeginSQLChange();
    query->SQL()->SetText("SELECT * FROM T WHERE B = 2");
    EXPECT_EQ("B = 2", query->GetMainWhereClause());
    query->EndSQLChange();
}

TEST(ConditionsApply, EmptyStatementStaysEmpty)
{
    auto query = NewQuery("");
    // Without this special case the result would be a WHERE clause with no statement in front of
    // it. The second Apply goes through the restoring of an empty saved text.
    query->Conditions()->AddCondition("A", "ID > 0", true);
    query->Conditions()->Apply();
    query->Conditions()->Apply();
    EXPECT_EQ("", query->SQL()->Text());
}

// ---------------------------------------------------------------------------------------------
// Applied conditions on the server

const char* const Schema = R"(
CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), A INTEGER, B INTEGER);
INSERT INTO T VALUES (1, 'one', 1, 0);
INSERT INTO T VALUES (2, NULL, 1, 0);
INSERT INTO T VALUES (3, 'three', 0, 2);
INSERT INTO T VALUES (4, 'four', 0, 2);
INSERT INTO T VALUES (5, 'five', 0, 0);
INSERT INTO T VALUES (-6, 'minus six', 0, 2);
)";

// Runs the rewritten statements against one database shared by the tests of this class, which only
// read from it. The rows are chosen so that each condition separates something: row 2 has no name,
// row -6 fails "ID > 0" but meets "B = 2", and row 5 meets neither "A = 1" nor "B = 2".
class ConditionsServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Server = new TestDatabase("conditions");
        Server->Execute(Schema);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    // Each test gets its own connection, transaction and statement, so conditions or an open
    // result from one test cannot reach the next.
    void SetUp() override
    {
        Database = NewConnection(Server->ConnectString());
        Transaction.reset(new TQORTransaction(nullptr));
        Transaction->SetDefaultDatabase(Database.get());
        Database->Connect();
        Transaction->StartTransaction();
        Query.reset(new TQORQuery(nullptr));
        Query->SetName("Q");
        Query->SetDatabase(Database.get());
        Query->SetTransaction(Transaction.get());
    }

    void TearDown() override
    {
        // Released from the user to the used: the statement works through the transaction, and the
        // transaction through the database.
        Query.reset();
        Transaction.reset();
        Database.reset();
    }

    // The IDs the statement returns, in its order.
    std::vector<int> Rows()
    {
        std::vector<int> ids;
        Query->ExecQuery();
        while (!Query->Eof()) {
            ids.push_back(Query->FieldByName("ID")->GetAsInteger());
            Query->Next();
        }
        // Closing is needed before the test can go on, as an open statement refuses a new text and
        // with it Apply and CancelApply.
        Query->Close();
        return ids;
    }

    static TestDatabase* Server;
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
    TObjectPtr<TQORQuery> Query;
};

TestDatabase* ConditionsServerTest::Server = nullptr;

TEST_F(ConditionsServerTest, AppliedTextsSelectTheRightRows)
{
    struct TCase {
        const char* What;
        std::string SQL;
        std::vector<TConditionLine> Conditions;
        std::vector<int> Expected;
    };
    // Comparing rows shows what a comparison of texts cannot: that the server reads the brackets
    // as meant. "A = 1 OR B = 2" alone gives 1, 2, 3, 4 and -6, so "ID > 2" has to leave 3 and 4.
    // In the comment cases a bracket caught in the comment would make the statement invalid.
    const std::vector<TCase> cases = {
        {"no WHERE, two conditions", "SELECT ID FROM T ORDER BY ID",
         {{"Pos", "ID > 0", true}, {"Named", "NAME IS NOT NULL", true}},
         {1, 3, 4, 5}},
        {"existing WHERE kept", "SELECT ID FROM T WHERE A = 0 ORDER BY ID", {{"Pos", "ID > 0", true}}, {3, 4, 5}},
        // Unbracketed, «A = 1 OR B = 2 and (ID > 2)» would also give rows 1 and 2.
        {"OR in the existing WHERE", "SELECT ID FROM T WHERE A = 1 OR B = 2 ORDER BY ID",
         {{"Big", "ID > 2", true}},
         {3, 4}},
        {"disabled left out", "SELECT ID FROM T WHERE A = 1 OR B = 2 ORDER BY ID",
         {{"Big", "ID > 2", false}, {"Pos", "ID > 0", true}},
         {1, 2, 3, 4}},
        {"comment after the old condition", "SELECT ID FROM T WHERE A = 1 OR B = 2 -- both kinds\nORDER BY ID",
         {{"Big", "ID > 2", true}},
         {3, 4}},
        {"conditions ending in comments", "SELECT ID FROM T ORDER BY ID",
         {{"Big", "ID > 2 -- not the first ones", true}, {"Named", "NAME IS NOT NULL --", true}},
         {3, 4, 5}},
        {"a condition ending in a comment after an old WHERE", "SELECT ID FROM T WHERE A = 0 ORDER BY ID",
         {{"Pos", "ID > 0 -- positive", true}},
         {3, 4, 5}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        Query->SQL()->SetText(test.SQL);
        AddConditions(*Query->Conditions(), test.Conditions);
        Query->Conditions()->Apply();
        EXPECT_EQ(test.Expected, Rows()) << Query->SQL()->Text();
        // A repeated Apply has to give the same rows.
        Query->Conditions()->Apply();
        EXPECT_EQ(test.Expected, Rows());
        // The statement is reused, so conditions left over from this case would also filter the
        // next one.
        Query->Conditions()->Clear();
    }
}

TEST_F(ConditionsServerTest, OrderSetWhileApplied)
{
    Query->SQL()->SetText("SELECT ID FROM T WHERE A = 1 OR B = 2 ORDER BY ID");
    Query->Conditions()->AddCondition("Big", "ID > 2", true);
    Query->Conditions()->Apply();
    Query->SetOrderClause("ID DESC");
    EXPECT_EQ((std::vector<int>{4, 3}), Rows());
    Query->Conditions()->CancelApply();
    // The filter is gone, but the order set meanwhile stays: the five rows of the old WHERE clause
    // come in descending order, -6 last.
    EXPECT_EQ((std::vector<int>{4, 3, 2, 1, -6}), Rows());
}

TEST_F(ConditionsServerTest, TheUsersNewTextRunsWithoutTheOldConditions)
{
    Query->SQL()->SetText("SELECT ID FROM T ORDER BY ID");
    Query->Conditions()->AddCondition("Pos", "ID > 3", true);
    Query->Conditions()->Apply();
    EXPECT_EQ((std::vector<int>{4, 5}), Rows());
    Query->SQL()->SetText("SELECT ID FROM T WHERE A = 1 ORDER BY ID");
    // The condition is still enabled in the list but no longer in the text, so rows 1 and 2 come
    // through. The Apply below adds it again, and as neither is above 3, nothing is left.
    EXPECT_EQ((std::vector<int>{1, 2}), Rows());
    Query->Conditions()->Apply();
    EXPECT_EQ((std::vector<int>{}), Rows());
}

TEST_F(ConditionsServerTest, AFailingApplyLeavesNothingDeferred)
{
    Query->SQL()->SetText("SELECT ID FROM T ORDER BY ID");
    const std::string base = Query->SQL()->Text();
    Query->Conditions()->AddCondition("Pos", "ID > 3", true);
    // Leaves the result open so that Apply fails midway, after it has begun its work.
    Query->ExecQuery();  // an open statement refuses a change of its text
    ExpectClientError(28, "", [&] { Query->Conditions()->Apply(); });
    // The failure has to leave no trace: the state is 0 again, the flag is clear and the text is
    // the old one.
    EXPECT_EQ(0, Query->Conditions()->State());
    EXPECT_FALSE(Query->Conditions()->Applied());
    EXPECT_EQ(base, Query->SQL()->Text());
    Query->Close();

    // The statement is not left inside a change: a new text is taken at once.
    Query->SQL()->SetText("SELECT ID FROM T WHERE ID = :ID");
    // The parameter is known right after the text was set. Had the failed Apply left a change
    // open, the new text would still be waiting to be processed and the count would not be 1.
    EXPECT_EQ(1, Query->Params()->Count());
    Query->SQL()->SetText("SELECT ID FROM T ORDER BY ID");
    Query->Conditions()->Apply();
    EXPECT_EQ((std::vector<int>{4, 5}), Rows());
}

TEST_F(ConditionsServerTest, ParametersOfAppliedConditionsAreTheStatementsOwn)
{
    Query->SQL()->SetText("SELECT ID FROM T WHERE A = :A ORDER BY ID");
    Query->Conditions()->AddCondition("Min", "ID >= :MIN_ID", true);
    Query->Conditions()->Apply();
    ASSERT_EQ(2, Query->Params()->Count());
    // Values are set after Apply because MIN_ID becomes a parameter of the statement only then. A
    // = 0 gives 3, 4, 5 and -6, and "ID >= 4" keeps 4 and 5.
    Query->ParamByName("A")->SetAsInteger(0);
    Query->ParamByName("MIN_ID")->SetAsInteger(4);
    EXPECT_EQ((std::vector<int>{4, 5}), Rows());
    Query->Conditions()->CancelApply();
    // Cancelling takes the condition's parameter out along with its text, leaving only A.
    EXPECT_EQ(1, Query->Params()->Count());
}

}  // namespace

/*
 * Exercises the string list and the two reference lists by filling a list, running an operation
 * and comparing the outcome with a plain vector of strings. Fill() and Lines() carry text into and
 * out of a list, so expected results can be written as literals and a failed comparison prints
 * whole lists. Many tests walk a table of cases through one loop, and errors are checked by
 * catching the exception and comparing its message. Two helper classes watch a list from outside
 * and from inside: one records its change events, the other overrides its insertion and deletion
 * methods. On sorted lists, the rules for duplicates and case are set before the lines they should
 * govern are added.
 */
#include "Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using TLines = std::vector<std::string>;

// Reads through Count() and operator[] alone, so the result shows the order a caller sees,
// including the order a sorted list has chosen.
TLines Lines(const TStrings& list)
{
    TLines lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
}

// Adds line by line instead of going through SetText or SetCommaText, so breaks, commas and quotes
// inside a line stay in it. On a sorted list the lines end up in sort order, not in the order
// given.
void Fill(TStrings& list, const TLines& lines)
{
    list.Clear();
    for (const std::string& line : lines) list.Add(line);
}

// Cyrillic words in code page 1251.
const std::string Aist = "\xC0\xE8\xF1\xF2";       // Аист
const std::string Banya = "\xE1\xE0\xED\xFF";      // баня
const std::string BANYA = "\xC1\xC0\xCD\xDF";      // БАНЯ
const std::string Voda = "\xE2\xEE\xE4\xE0";       // вода
const std::string VODA = "\xC2\xCE\xC4\xC0";       // ВОДА
// In code page 1251 the letters of the other words differ from their capitals by 0x20 (E1 and C1),
// but ё and Ё are B8 and A8, outside the main alphabet. Case folding by a fixed offset would miss
// this pair.
const std::string Yolka = "\xB8\xEB\xEA\xE0";      // ёлка
const std::string YOLKA = "\xA8\xCB\xCA\xC0";      // ЁЛКА

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sorted lists

TEST(StringList, SortedCaseInsensitiveCyrillic)
{
    TStringList list;
    list.SetSorted(true);
    for (const std::string& word : {Voda, Aist, Banya, Yolka}) list.Add(word);

    // The list already holds four lines and the ignored Add changes nothing, so the two arguments
    // may be evaluated in either order: both give 3.
    EXPECT_EQ(list.Add(VODA), list.IndexOf(Voda));  // dupIgnore: the existing line's index
    EXPECT_EQ(list.Add(YOLKA), list.IndexOf(Yolka));
    EXPECT_EQ(list.Count(), 4);
    // Ordered by the upper-cased 1251 codes.
    EXPECT_EQ(Lines(list), (TLines{Yolka, Aist, Banya, Voda}));
    EXPECT_EQ(list.IndexOf(BANYA), 2);

    // Upper-cased, ваза is C2 C0 C7 C0 and вода is C2 CE C4 C0, so the second byte places ваза
    // before вода. Find reports a miss but still sets the index to the insertion point, 3, while
    // IndexOf turns the same miss into -1.
    int index = -1;
    EXPECT_FALSE(list.Find("\xE2\xE0\xE7\xE0", index));  // ваза: between баня and вода
    EXPECT_EQ(index, 3);
    EXPECT_EQ(list.IndexOf("\xE2\xE0\xE7\xE0"), -1);
}

TEST(StringList, FindGivesTheLeftmostOfEqualLines)
{
    TStringList list;
    // Must come before the lines are added: under the default dupIgnore the repeated letters would
    // be dropped and three lines would remain instead of six.
    list.SetDuplicates(dupAccept);
    list.SetSorted(true);
    for (const char* line : {"b", "a", "B", "b", "c", "B"}) list.Add(line);
    ASSERT_EQ(list.Count(), 6);

    // Ignoring case, the list is one "a" at 0, four equal lines at 1 to 4, and "c" at 5. A binary
    // search could stop at any of the four, so Find has to move on to the first. "bb" sorts after
    // all of them, which makes its insertion point 5.
    int index = -1;
    EXPECT_TRUE(list.Find("b", index));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(list.Find("C", index));
    EXPECT_EQ(index, 5);
    EXPECT_FALSE(list.Find("bb", index));
    EXPECT_EQ(index, 5);

    // dupAccept puts a new equal line before the equal ones.
    EXPECT_EQ(list.AddObject("b", &list), 1);
    EXPECT_EQ(list.Objects(1), &list);
}

TEST(StringList, DuplicatesError)
{
    TStringList list;
    list.SetSorted(true);
    list.SetDuplicates(dupError);
    list.Add(Banya);
    try {
        // Differs from the stored word in case alone, which still counts as a duplicate because
        // the list ignores case.
        list.Add(BANYA);
        FAIL();
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), "String list does not allow duplicates");
    }
    // The refused line must leave no trace: the duplicate is detected before anything is inserted.
    EXPECT_EQ(Lines(list), TLines{Banya});
}

TEST(StringList, CaseSensitiveOrderAndSwitchingCase)
{
    TStringList list;
    list.SetCaseSensitive(true);
    list.SetSorted(true);
    for (const std::string& line : {std::string("b"), std::string("B"), Banya, BANYA, std::string("a")}) list.Add(line);
    // Plain byte order: "B" is 42, "a" 61, "b" 62, then the Cyrillic words starting with C1 and
    // E1.
    EXPECT_EQ(Lines(list), (TLines{"B", "a", "b", BANYA, Banya}));
    EXPECT_EQ(list.IndexOf("A"), -1);
    EXPECT_EQ(list.IndexOf(BANYA), 3);

    list.SetCaseSensitive(false);  // sorted again, equal lines keep their order
    EXPECT_EQ(Lines(list), (TLines{"a", "B", "b", BANYA, Banya}));
    int index = -1;
    // The two Cyrillic words are equal now, so searching for the lower-case one yields the
    // leftmost of the pair, index 3, although the exact spelling stands at 4.
    EXPECT_TRUE(list.Find(Banya, index));
    EXPECT_EQ(index, 3);
}

TEST(StringList, SortedListRefusesPlacingLines)
{
    TStringList list;
    list.SetSorted(true);
    Fill(list, {"b", "a"});
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list could not be looped over.
    for (auto operation : {+[](TStringList& l) { l.Insert(0, "c"); }, +[](TStringList& l) { l.SetStrings(0, "c"); },
                           +[](TStringList& l) { l.Move(0, 1); }}) {
        try {
            operation(list);
            // Unlike FAIL(), this does not leave the test, so the remaining operations are still
            // tried.
            ADD_FAILURE();
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "Operation not allowed on sorted list");
        }
    }
    EXPECT_EQ(Lines(list), (TLines{"a", "b"}));

    // Values keep working: the line is replaced at its new place, with its object.
    list.Clear();
    // After these two calls the order is "b=2", "m=1". Changing m keeps it last, and the new "a=9"
    // goes in front, which moves the line of m and its object from index 1 to index 2.
    list.AddObject("m=1", &list);
    list.Add("b=2");
    list.SetValues("m", "0");
    list.SetValues("a", "9");
    EXPECT_EQ(Lines(list), (TLines{"a=9", "b=2", "m=0"}));
    EXPECT_EQ(list.Objects(2), &list);
}

TEST(StringList, SortAndCustomSortKeepObjectsWithTheirLines)
{
    // The tags are locals declared after the list and so are destroyed before it. The list may
    // hold their addresses but must neither free them nor touch them in its destructor.
    TStringList list;
    TStringList tag1;
    TStringList tag2;
    TStringList tag3;
    list.AddObject("ccc", &tag1);
    list.AddObject("a", &tag2);
    list.AddObject("BB", &tag3);
    list.Add("dd");

    // The comparison receives two indexes, not two strings, so the lines have to be readable at
    // those positions while sorting runs. The sizes are cast to int first because subtracting
    // unsigned sizes would wrap: 1 - 3 has to come out as -2.
    list.CustomSort([](TStringList* l, int i, int j) {
        return static_cast<int>(l->Strings(i).size()) - static_cast<int>(l->Strings(j).size());
    });
    EXPECT_EQ(Lines(list), (TLines{"a", "BB", "dd", "ccc"}));  // stable for equal lengths
    EXPECT_EQ(list.Objects(0), &tag2);
    EXPECT_EQ(list.Objects(3), &tag1);

    // Sort uses the list's own comparison, which ignores case here; a case-sensitive one would put
    // "BB" before "a".
    list.Sort();
    EXPECT_EQ(Lines(list), (TLines{"a", "BB", "ccc", "dd"}));
    EXPECT_EQ(list.Objects(1), &tag3);
    EXPECT_EQ(list.IndexOfObject(&tag1), 2);
}

// ---------------------------------------------------------------------------------------------
// Text forms

TEST(StringList, TextSplitsOnCrLfOrCrLf)
{
    struct Case {
        const char* Text;
        TLines Expected;
    };
    // A line break ends a line instead of separating two, so "a\r\n" is one line and "\r\n" is one
    // empty line. CR directly followed by LF counts as a single break, but LF followed by CR is
    // two, hence the empty line in the "a\n\rb" row.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\rb\n\nc", {"a", "", "b", "", "c"}},
    };
    TStringList list;
    for (const Case& c : cases) {
        list.SetText(c.Text);
        EXPECT_EQ(Lines(list), c.Expected) << c.Text;
    }

    // Text() ends the last line with CR LF as well. That is what lets a list ending in an empty
    // line survive being written and read back.
    Fill(list, {"a", "", Voda});
    EXPECT_EQ(list.Text(), "a\r\n\r\n" + Voda + "\r\n");
    list.Clear();
    EXPECT_EQ(list.Text(), "");
}

TEST(StringList, CommaTextQuotesWhatWouldNotReadBack)
{
    struct Case {
        TLines Lines;
        std::string Text;
    };
    // A list holding one empty line is written as a pair of quotes, because bare empty text
    // already stands for a list without lines. With two or more lines an empty one needs no
    // quotes: "a," reads back as "a" and "".
    const Case cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a", "", "b"}, "a,,b"},
        {{"b c", "d,e", "f\"g", "x"}, "\"b c\",\"d,e\",\"f\"\"g\",x"},
        {{"tab\there", "a"}, "\"tab\there\",a"},
        {{Voda, VODA + " " + Aist}, Voda + ",\"" + VODA + " " + Aist + "\""},
        {{"a", ""}, "a,"},
        {{"", "a"}, ",a"},
    };
    TStringList list;
    // Checks both directions on the same row: writing gives the text, and reading that text gives
    // the lines back. The trace adds the row's text to a failure in any of the three checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Fill(list, c.Lines);
        EXPECT_EQ(list.CommaText(), c.Text);
        list.SetCommaText(c.Text);
        EXPECT_EQ(Lines(list), c.Lines);
    }
}

TEST(StringList, CommaTextReading)
{
    struct Case {
        const char* Text;
        TLines Expected;
    };
    // Blanks separate lines just as commas do, and blanks around a comma add nothing. Inside
    // quotes a doubled quote stands for one, and the closing quote ends the line, so the z right
    // after it begins a new one. An unclosed quote runs to the end of the text.
    const Case cases[] = {
        {"a b", {"a", "b"}},
        {"  a , b  ", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"\"x\"\"y\"z,w", {"x\"y", "z", "w"}},
        {"\"open", {"open"}},
        {"\"a, b\" , c", {"a, b", "c"}},
        {"   ", {}},
    };
    TStringList list;
    for (const Case& c : cases) {
        list.SetCommaText(c.Text);
        EXPECT_EQ(Lines(list), c.Expected) << c.Text;
    }
}

TEST(StringList, DelimitedTextWithOwnDelimiterAndQuote)
{
    TStringList list;
    list.SetDelimiter(';');
    list.SetQuoteChar('\'');
    Fill(list, {"a;b", "it's", "c,d", "e"});
    // Quoting follows the delimiter and quote character in force: "a;b" and "it's" need it, while
    // "c,d" holds neither character and stays bare.
    EXPECT_EQ(list.DelimitedText(), "'a;b';'it''s';c,d;e");
    EXPECT_EQ(list.CommaText(), "a;b,it's,\"c,d\",e");  // CommaText keeps its own

    list.SetDelimitedText("x;'y;z' ; w");
    EXPECT_EQ(Lines(list), (TLines{"x", "y;z", "w"}));
}

// ---------------------------------------------------------------------------------------------
// name=value lines

TEST(StringList, NamesAndValues)
{
    TStringList list;
    Fill(list, {"user_name=SYSDBA", "password=a=b", "noequals", "=nameless", "role="});

    struct Row {
        const char* Name;
        const char* Value;
    };
    // Rows stand in the same order as the lines above. A line is split at its first separator, so
    // "password=a=b" keeps "a=b" as its value, and a line without a separator has neither name nor
    // value.
    const Row rows[] = {{"user_name", "SYSDBA"}, {"password", "a=b"}, {"", ""}, {"", "nameless"}, {"role", ""}};
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.Names(i), rows[i].Name) << i;
        EXPECT_EQ(list.ValueFromIndex(i), rows[i].Value) << i;
    }
    EXPECT_EQ(list.Values("USER_NAME"), "SYSDBA");
    EXPECT_EQ(list.Values("password"), "a=b");
    // An empty result does not tell a missing name from an empty value, as in "role="; IndexOfName
    // does, giving -1 here and 4 for the existing name.
    EXPECT_EQ(list.Values("noequals"), "");
    EXPECT_EQ(list.IndexOfName("noequals"), -1);
    EXPECT_EQ(list.IndexOfName("Role"), 4);

    list.SetValues("Password", "secret");  // replaced in place, under the given name
    list.SetValues("lc_ctype", "WIN1251");
    list.SetValues("user_name", "");  // deleted
    // An empty value for a name that is not there adds no line.
    list.SetValues("missing", "");
    EXPECT_EQ(Lines(list), (TLines{"Password=secret", "noequals", "=nameless", "role=", "lc_ctype=WIN1251"}));

    list.SetNameValueSeparator(':');
    Fill(list, {"host:localhost", "port:3050"});
    EXPECT_EQ(list.Values("port"), "3050");
    list.SetValues("host", "db");
    EXPECT_EQ(list[0], "host:db");
}

TEST(StringList, CaseSensitiveListsCompareNamesByCase)
{
    TStringList list;
    list.SetCaseSensitive(true);
    Fill(list, {"Key=1", "key=2"});
    // Comparing without case would stop at the first line and return "1".
    EXPECT_EQ(list.Values("key"), "2");
    EXPECT_EQ(list.IndexOf("KEY=1"), -1);
}

// ---------------------------------------------------------------------------------------------
// Editing

TEST(StringList, PositionsOutsideTheListRaise)
{
    struct Case {
        const char* What;
        void (*Operation)(TStringList&);
        int Index;
    };
    // Insert accepts an index equal to the count, which appends, so its first bad position in a
    // list of three is 4, while the other calls already fail at 3. Exchange and Move get a valid
    // first index, and the message has to name the offending second one.
    const Case cases[] = {
        {"get -1", [](TStringList& l) { l.Strings(-1); }, -1},
        {"get count", [](TStringList& l) { l.Strings(3); }, 3},
        {"put", [](TStringList& l) { l.SetStrings(3, "x"); }, 3},
        {"object", [](TStringList& l) { l.Objects(3); }, 3},
        {"delete", [](TStringList& l) { l.Delete(3); }, 3},
        {"insert past the end", [](TStringList& l) { l.Insert(4, "x"); }, 4},
        {"insert before the start", [](TStringList& l) { l.Insert(-1, "x"); }, -1},
        {"exchange", [](TStringList& l) { l.Exchange(0, 3); }, 3},
        {"move", [](TStringList& l) { l.Move(0, 3); }, 3},
        {"names", [](TStringList& l) { l.Names(7); }, 7},
    };
    for (const Case& c : cases) {
        TStringList list;
        Fill(list, {"a", "b", "c"});
        try {
            c.Operation(list);
            ADD_FAILURE() << c.What;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(c.Index) + ")") << c.What;
        }
        EXPECT_EQ(Lines(list), (TLines{"a", "b", "c"})) << c.What;
    }
}

TEST(StringList, EditingCarriesObjects)
{
    TStringList list;
    TStringList one;
    TStringList two;
    list.AddObject("a", &one);
    list.Add("b");
    list.AddObject("c", &two);

    // The target is the position after the line has been taken out: removing "a" leaves "b", "c",
    // and inserting at 2 puts it last.
    list.Move(0, 2);
    EXPECT_EQ(Lines(list), (TLines{"b", "c", "a"}));
    EXPECT_EQ(list.Objects(2), &one);
    list.Exchange(0, 1);
    EXPECT_EQ(Lines(list), (TLines{"c", "b", "a"}));
    EXPECT_EQ(list.Objects(0), &two);
    // Replacing the text leaves the object of that line alone.
    list.SetStrings(0, "z");
    EXPECT_EQ(list.Objects(0), &two);
    list.InsertObject(1, "y", &one);
    EXPECT_EQ(list.IndexOfObject(&one), 1);
    list.Delete(1);
    EXPECT_EQ(Lines(list), (TLines{"z", "b", "a"}));
}

TEST(StringList, AssignEqualsAndAddStrings)
{
    TStringList source;
    source.SetDelimiter(';');
    source.SetNameValueSeparator(':');
    TStringList object;
    source.AddObject("x", &object);
    source.Add("y");

    TStringList copy;
    copy.Add("old");
    // Replaces the old line and takes over the objects and separator settings as well as the text.
    copy.Assign(&source);
    EXPECT_EQ(Lines(copy), (TLines{"x", "y"}));
    EXPECT_EQ(copy.Objects(0), &object);
    EXPECT_EQ(copy.Delimiter(), ';');
    EXPECT_EQ(copy.NameValueSeparator(), ':');
    EXPECT_TRUE(copy.Equals(&source));
    // Clearing the target before reading the source would empty the list here, since both are the
    // same object.
    copy.Assign(&copy);
    EXPECT_EQ(Lines(copy), (TLines{"x", "y"}));

    copy.SetStrings(1, "Y");
    EXPECT_FALSE(copy.Equals(&source));  // exact comparison
    copy.AddStrings(&source);
    EXPECT_EQ(Lines(copy), (TLines{"x", "Y", "x", "y"}));

    TObjectPtr<TComponent> component(new TComponent(nullptr));
    try {
        copy.Assign(component.get());
        FAIL();
    } catch (const EConvertError& e) {
        // The message names the source's class first and the target's second.
        EXPECT_EQ(e.Message(), "Cannot assign a TComponent to a TStringList");
    }
}

// ---------------------------------------------------------------------------------------------
// Change events

namespace {

// Installs itself as both event handlers of a list and notes each event with the line count at
// that moment. The handlers stay installed, so the list must not be changed once the log is gone.
class TChangeLog {
public:
    explicit TChangeLog(TStringList& list) : FList(list)
    {
        list.OnChanging = TNotifyEvent(this, &TChangeLog::Changing);
        list.OnChange = TNotifyEvent(this, &TChangeLog::Changed);
    }
    void Changing(TObject* Sender) { Record("changing", Sender); }
    void Changed(TObject* Sender) { Record("changed", Sender); }

    TLines Events;

private:
    // The count is read while the event runs: "changing" shows the old number of lines and
    // "changed" the new one. A sender other than the watched list adds a suffix, which makes the
    // comparison with the expected events fail.
    void Record(const std::string& what, TObject* Sender)
    {
        Events.push_back(what + " " + std::to_string(FList.Count()) + (Sender == &FList ? "" : " (wrong sender)"));
    }
    TStringList& FList;
};

}  // namespace

TEST(StringList, ChangeEventsOutsideAndInsideUpdates)
{
    struct Case {
        const char* What;
        void (*Operation)(TStringList&);
        TLines Expected;
    };
    // An operation gives one pair of events however many lines it touches: setting the text clears
    // two lines and adds three, yet logs "changing 2", "changed 3". In the nested update the first
    // BeginUpdate fires the first event and the EndUpdate matching it the second, after both
    // additions.
    const Case cases[] = {
        {"add", [](TStringList& l) { l.Add("x"); }, {"changing 2", "changed 3"}},
        {"delete", [](TStringList& l) { l.Delete(0); }, {"changing 2", "changed 1"}},
        {"put object", [](TStringList& l) { l.SetObjects(0, &l); }, {"changing 2", "changed 2"}},
        {"clear", [](TStringList& l) { l.Clear(); }, {"changing 2", "changed 0"}},
        {"text", [](TStringList& l) { l.SetText("p\r\nq\r\nr"); }, {"changing 2", "changed 3"}},
        {"comma text", [](TStringList& l) { l.SetCommaText("p,q,r"); }, {"changing 2", "changed 3"}},
        {"nested update",
         [](TStringList& l) {
             l.BeginUpdate();
             l.BeginUpdate();
             l.Add("x");
             l.EndUpdate();
             l.Add("y");
             l.EndUpdate();
             l.EndUpdate();  // unbalanced: ignored
         },
         {"changing 2", "changed 4"}},
        {"sort of a sorted list", [](TStringList& l) { l.SetSorted(true); l.Sort(); }, {"changing 2", "changed 2"}},
        {"find", [](TStringList& l) { l.IndexOf("b"); }, {}},
    };
    for (const Case& c : cases) {
        TStringList list;
        // Filled before the log is attached, so these additions are not recorded.
        Fill(list, {"b", "a"});
        TChangeLog log(list);
        c.Operation(list);
        EXPECT_EQ(log.Events, c.Expected) << c.What;
        // Also proves that the surplus EndUpdate has not driven the counter below zero.
        EXPECT_EQ(list.UpdateCount(), 0) << c.What;
    }

    TStringList empty;
    TChangeLog log(empty);
    empty.Clear();
    EXPECT_TRUE(log.Events.empty());
}

// ---------------------------------------------------------------------------------------------
// Descendants

namespace {

// A list that sees every line going in or out, as descendants that keep an index beside the lines do.
class TWatchedList : public TStringList {
public:
    TLines Inserted;
    int Deleted = 0;

protected:
    void InsertItem(int Index, const std::string& S, TObject* AObject) override
    {
        // Records first, then hands over to the base method, which does the actual insertion;
        // without that call the list would stay empty.
        Inserted.push_back(S);
        TStringList::InsertItem(Index, S, AObject);
    }

public:
    void Delete(int Index) override
    {
        ++Deleted;
        TStringList::Delete(Index);
    }
};

}  // namespace

TEST(StringList, EveryInsertionGoesThroughInsertItem)
{
    TWatchedList list;
    list.Add("a");
    list.Insert(0, "b");
    list.SetValues("c", "1");
    list.SetText("d\r\ne");
    list.SetCommaText("f");
    TStringList source;
    source.Add("g");
    list.Assign(&source);
    list.AddStrings(&source);
    list.SetValues("g", "");
    EXPECT_EQ(list.Inserted, (TLines{"a", "b", "c=1", "d", "e", "f", "g", "g"}));
    // SetText, SetCommaText and Assign have each emptied the list by now, yet none of them did it
    // through Delete.
    EXPECT_EQ(list.Deleted, 0);  // a value line of "g" does not exist
    list.Delete(0);
    EXPECT_EQ(list.Deleted, 1);
}

// ---------------------------------------------------------------------------------------------
// Lists of references

TEST(Lists, PointerList)
{
    TStringList a;
    TStringList b;
    TList<TStringList> list;
    list.Add(&a);
    list.Add(&b);
    list.Insert(0, &b);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf(&b), 0);
    // The list is b, a, b. Remove takes out the first match and returns the index it had: 0, then
    // 1 from the remaining a, b, then -1 when none is left.
    EXPECT_EQ(list.Remove(&b), 0);
    EXPECT_EQ(list.Remove(&b), 1);
    EXPECT_EQ(list.Remove(&b), -1);
    EXPECT_EQ(list.First(), &a);
    EXPECT_THROW(list.Items(1), EListError);
    // With one item left, index 1 would append; 2 would leave a gap and is refused.
    EXPECT_THROW(list.Insert(2, &b), EListError);
    list.Clear();
    EXPECT_THROW(list.Last(), EListError);
}

TEST(Lists, ThreadListFromManyThreads)
{
    TThreadList<int*> list;
    // Sized once before the threads start, so the element addresses stay valid throughout.
    std::vector<int> values(64);
    std::vector<std::thread> threads;
    // Thread t adds elements t, t + 4, t + 8 and so on, 16 each, which covers all 64 without
    // overlap. The index is captured by value because the loop variable changes while the threads
    // run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < 64; i += 4) list.Add(&values[static_cast<size_t>(i)]);
            // Threads 1 to 3 may get here before thread 0 has added this address. Whichever comes
            // first, the list keeps one copy and the total stays 64.
            list.Add(&values[0]);  // already present or added once
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(list.Count(), 64);

    // The reference leads to the list's own storage and may be used just until UnlockList.
    std::vector<int*>& items = list.LockList();
    EXPECT_EQ(items.size(), 64u);
    list.UnlockList();
    list.Remove(&values[5]);
    EXPECT_EQ(list.IndexOf(&values[5]), -1);
    EXPECT_THROW(list.Items(63), EListError);
}

/*
 * Checks the reading and writing of component trees as text forms. The test classes declare their
 * properties, and custom values through DefineProperties, and are registered at static
 * initialization so that the reader can create them by name and the writer can list their values.
 * Most tests feed a text to ReadComponentText, look at the resulting objects and compare
 * WriteComponentText's output with an expected text. A shared log records the order in which
 * Loaded ran; SetUp empties it before each test. Failure cases compare exact messages and, for
 * faulty forms, check what is left of the root.
 */
#include "Filer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes.h"
#include "Exceptions.h"

namespace {

enum TTestKind { tkNone, tkSmall, tkLarge };
enum TTestOption { toFirst, toSecond, toThird };
using TTestOptions = TSet<TTestOption>;

// The names stand in the order of the enumerators, so a name's position gives its value: toThird
// is the third name and has the value 2. A failed registration makes the flag false, which SetUp
// reports.
const bool kTestEnumsNamed = RegisterEnum<TTestKind>({"tkNone", "tkSmall", "tkLarge"}) &&
                             RegisterEnum<TTestOption>({"toFirst", "toSecond", "toThird"});

// Names of the components whose Loaded ran, in order; "A->C" when A's Link was set by then.
std::vector<std::string>& LoadedLog()
{
    // One log serves the whole program, so a test that reads twice must clear it in between to see
    // just the second reading.
    static std::vector<std::string> log;
    return log;
}

// An object held by another component and stored through dotted names such as Settings.Width,
// without an object block of its own.
class TTestSettings : public TPersistent {
public:
    int Width() const { return FWidth; }
    void SetWidth(int Value) { FWidth = Value; }
    std::string Title() const { return FTitle; }
    void SetTitle(const std::string& Value) { FTitle = Value; }

    static void DeclareProperties(TClassProperties<TTestSettings>& P)
    {
        // The default has to equal FWidth's initial value. A width of 100 is left out of the text,
        // so after reading it is whatever the constructor set.
        P.Property("Width", &TTestSettings::Width, &TTestSettings::SetWidth, 100);
        P.Property("Title", &TTestSettings::Title, &TTestSettings::SetTitle);
    }

private:
    int FWidth = 100;
    std::string FTitle;
};

class TTestRoot : public TComponent {
public:
    explicit TTestRoot(TComponent* AOwner) : TComponent(AOwner) {}
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& Value) { FTitle = Value; }
    void Loaded() override
    {
        // Logged before the base class runs, so the entry shows when the call began.
        LoadedLog().push_back(Name());
        TComponent::Loaded();
    }
    static void DeclareProperties(TClassProperties<TTestRoot>& P)
    {
        P.Property("Title", &TTestRoot::Title, &TTestRoot::SetTitle);
    }

private:
    std::string FTitle;
};

// One entry of the Marks list, stored as three values in a row: name, number, flag. The defaulted
// comparison lets the tests compare whole vectors.
struct TMark {
    std::string Name;
    int Value;
    bool On;
    bool operator==(const TMark&) const = default;
};

// A component with a property of every kind, nesting, and values defined through DefineProperties.
class TTestItem : public TComponent {
public:
    explicit TTestItem(TComponent* AOwner) : TComponent(AOwner) {}
    // Lines and Settings belong to the item. FLink and FParent only point to other components and
    // must not be deleted here.
    ~TTestItem() override { delete FLines; delete FSettings; }

    int Count() const { return FCount; }
    void SetCount(int Value) { FCount = Value; }
    int64_t Big() const { return FBig; }
    void SetBig(int64_t Value) { FBig = Value; }
    uint32_t Size() const { return FSize; }
    void SetSize(uint32_t Value) { FSize = Value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value)
    {
        FCaption = Value;
        // Remembers whether the last call came from the reader, which sets both states on the
        // component while it assigns properties.
        CaptionSetWhileReading = ComponentState().Contains(csLoading) && ComponentState().Contains(csReading);
    }
    TTestKind Kind() const { return FKind; }
    void SetKind(TTestKind Value) { FKind = Value; }
    TTestOptions Options() const { return FOptions; }
    void SetOptions(TTestOptions Value) { FOptions = Value; }
    TTestItem* Link() const { return FLink; }
    void SetLink(TTestItem* Value)
    {
        FLink = Value;
        // Asks the target to report its destruction to this item, so that Notification can clear
        // the link before it dangles.
        if (Value) Value->FreeNotification(this);
    }
    TStringList* Lines() const { return FLines; }
    TTestSettings* Settings() const { return FSettings; }
    const std::string& Secret() const { return FSecret; }
    void SetSecret(const std::string& Value) { FSecret = Value; }

    std::string Data;            // stored through DefineBinaryProperty
    std::vector<TMark> Marks;    // stored through DefineProperty as one list
    bool StoreSecret = false;
    bool IsSecretStored() const { return StoreSecret; }
    bool CaptionSetWhileReading = false;

    TComponent* GetParentComponent() const override { return FParent; }
    // The parent is kept apart from the owner: a nested item has the enclosing item as parent but
    // the root as owner.
    void SetParentComponent(TComponent* Value) override { FParent = Value; }

    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TComponent::Notification(AComponent, Operation);
        // A notice may concern some other component, so the link is cleared only if it points to
        // the one being removed.
        if (Operation == opRemove && AComponent == FLink) FLink = nullptr;
    }

    void Loaded() override
    {
        LoadedLog().push_back(Name() + (FLink ? "->" + FLink->Name() : ""));
        TComponent::Loaded();
    }

    void DefineProperties(TFiler* Filer) override
    {
        // Lets the base class define its own values before this class adds its three.
        TComponent::DefineProperties(Filer);
        // An older name of toThird: read only.
        Filer->DefineProperty("OldFlag", TReaderProc(this, &TTestItem::ReadOldFlag), nullptr, false);
        // The last argument tells the writer whether there is anything to store; with no marks the
        // name does not appear in the text at all.
        Filer->DefineProperty("Marks", TReaderProc(this, &TTestItem::ReadMarks),
                              TWriterProc(this, &TTestItem::WriteMarks), !Marks.empty());
        Filer->DefineBinaryProperty("Data", TStreamProc(this, &TTestItem::ReadData),
                                    TStreamProc(this, &TTestItem::WriteData), !Data.empty());
    }

    static void DeclareProperties(TClassProperties<TTestItem>& P)
    {
        // Each default given here matches the initial value of its field, since a value equal to
        // the default is not written. Options starts as {toFirst}, so an empty set differs from it
        // and is stored as "Options = []".
        P.Property("Count", &TTestItem::Count, &TTestItem::SetCount, 0);
        P.Property("Big", &TTestItem::Big, &TTestItem::SetBig, 0);
        P.Property("Size", &TTestItem::Size, &TTestItem::SetSize, 0);
        P.Property("Enabled", &TTestItem::Enabled, &TTestItem::SetEnabled, true);
        // No default is given for the string; an empty caption is still left out of the text.
        P.Property("Caption", &TTestItem::Caption, &TTestItem::SetCaption);
        P.Property("Kind", &TTestItem::Kind, &TTestItem::SetKind, tkNone);
        P.Property("Options", &TTestItem::Options, &TTestItem::SetOptions, TTestOptions{toFirst});
        P.Property("Link", &TTestItem::Link, &TTestItem::SetLink);
        // There is no setter for Lines and Settings: the reader fills the objects that the item
        // already holds, so both must exist from construction on.
        P.Property("Lines", &TTestItem::Lines);
        P.Property("Settings", &TTestItem::Settings);
        // The writer asks IsSecretStored as well, so a secret that differs from the empty string
        // still stays out of the text until StoreSecret is set.
        P.Property("Secret", &TTestItem::Secret, &TTestItem::SetSecret).Stored(&TTestItem::IsSecretStored);
    }

private:
    void ReadOldFlag(TReader* Reader)
    {
        // Changes one member and leaves the rest of the set alone, so True on a fresh item turns
        // {toFirst} into {toFirst, toThird}.
        if (Reader->ReadBoolean())
            FOptions.Include(toThird);
        else
            FOptions.Exclude(toThird);
    }
    void ReadMarks(TReader* Reader)
    {
        // Reading may go over an object that has marks already; without this the new ones would be
        // appended to the old.
        Marks.clear();
        Reader->ReadListBegin();
        // Takes three values per round without checking for the end in between. A list that stops
        // early, such as (A 1), makes ReadBoolean fail with "Unexpected end of list".
        while (!Reader->EndOfList()) {
            TMark mark;
            mark.Name = Reader->ReadIdent();
            mark.Value = Reader->ReadInteger();
            mark.On = Reader->ReadBoolean();
            Marks.push_back(mark);
        }
        Reader->ReadListEnd();
    }
    // Must write the values in the order in which ReadMarks takes them, as the list holds no names
    // for them.
    void WriteMarks(TWriter* Writer)
    {
        Writer->WriteListBegin();
        for (const TMark& mark : Marks) {
            Writer->WriteIdent(mark.Name);
            Writer->WriteInteger(mark.Value);
            Writer->WriteBoolean(mark.On);
        }
        Writer->WriteListEnd();
    }
    void ReadData(TStream* Stream)
    {
        // The string gets its full length first, because ReadBuffer writes straight into its
        // memory. Zero bytes are kept, as the length comes from the stream.
        Data.assign(static_cast<size_t>(Stream->Size()), '\0');
        Stream->ReadBuffer(Data.data(), Stream->Size());
    }
    void WriteData(TStream* Stream) { Stream->WriteBuffer(Data.data(), static_cast<int64_t>(Data.size())); }

    int FCount = 0;
    int64_t FBig = 0;
    uint32_t FSize = 0;
    bool FEnabled = true;
    std::string FCaption;
    TTestKind FKind = tkNone;
    TTestOptions FOptions{toFirst};
    TTestItem* FLink = nullptr;
    // Created with the item, so the reader has a list to fill; the destructor deletes it.
    TStringList* FLines = new TStringList;
    TTestSettings* FSettings = new TTestSettings;
    std::string FSecret;
    TComponent* FParent = nullptr;
};

// Its Loaded fails before the platform's part runs.
class TFailingItem : public TTestItem {
public:
    explicit TFailingItem(TComponent* AOwner) : TTestItem(AOwner) {}
    void Loaded() override
    {
        // The base Loaded is not reached, so anything it does for the component's state is left to
        // the reader.
        LoadedLog().push_back(Name() + " failed");
        throw EDatabaseError("Loaded failed");
    }
};

// Deliberately absent from the registrations below, so that a test can try to write a class the
// registry does not know.
class TUnregisteredItem : public TComponent {
public:
    explicit TUnregisteredItem(TComponent* AOwner) : TComponent(AOwner) {}
};

// The second argument names the base class, whose properties the class takes over; TTestItem
// therefore comes before TFailingItem. Registering a class again gives false, so each may appear
// here just once.
const bool kTestClassesRegistered = RegisterClass<TTestSettings, TPersistent>() &&
                                    RegisterClass<TTestRoot, TComponent>() &&
                                    RegisterClass<TTestItem, TComponent>() &&
                                    RegisterClass<TFailingItem, TTestItem>();

// Finds nested items too, as the root owns them all. A missing item, or one of another class,
// marks the test as failed but still returns null, so a caller that goes on must check the result.
TTestItem* Item(const TComponent* Root, const std::string& Name)
{
    auto* item = dynamic_cast<TTestItem*>(Root->FindComponent(Name));
    if (!item) ADD_FAILURE() << "no item " << Name;
    return item;
}

class FilerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with names or
    // classes that were not registered.
    void SetUp() override
    {
        ASSERT_TRUE(kTestEnumsNamed);
        ASSERT_TRUE(kTestClassesRegistered);
        LoadedLog().clear();
    }

    TObjectPtr<TTestRoot> NewRoot(const std::string& Name = "")
    {
        TObjectPtr<TTestRoot> root(new TTestRoot(nullptr));
        // Without a name the root stays unnamed and takes its name from the text it reads.
        if (!Name.empty()) root->SetName(Name);
        return root;
    }

    TObjectPtr<TTestRoot> Read(const std::string& Text)
    {
        TObjectPtr<TTestRoot> root = NewRoot();
        // Reads into a root made beforehand, so the text must name its class, TTestRoot. An
        // exception passes to the caller, and the pointer frees the root on the way.
        ReadComponentText(Text, root.get());
        return root;
    }
};

// The canonical text of a tree using every value kind; Cyrillic and odd bytes included.
const std::string kFullForm =
    "object Root: TTestRoot\n"
    "  Title = 'Main'\n"
    "  object First: TTestItem\n"
    "    Tag = 5\n"
    "    Count = -7\n"
    "    Big = 9007199254740993\n"
    "    Size = 4000000000\n"
    "    Enabled = False\n"
    "    Caption = 'It''s '#207#240#232#226#229#242#13#10#0#255'~'\n"
    "    Kind = tkLarge\n"
    "    Options = [toSecond, toThird]\n"
    "    Link = Second\n"
    "    Lines.Strings = (\n"
    "      'lc_ctype=WIN1251'\n"
    "      #192#225#255\n"
    "      '')\n"
    "    Settings.Width = 250\n"
    "    Settings.Title = 'Wide'\n"
    "    Marks = (\n"
    "      Alpha\n"
    "      -1\n"
    "      True\n"
    "      Beta\n"
    "      2147483647\n"
    "      False)\n"
    "    Data = {\n"
    "      00017F80FF}\n"
    "    object Inner: TTestItem\n"
    "      Link = First\n"
    "    end\n"
    "  end\n"
    "  object Second: TTestItem\n"
    "    Options = []\n"
    "  end\n"
    "end\n";

TEST_F(FilerTest, ReadsEveryValueKindAndWritesTheSameTextBack)
{
    TObjectPtr<TTestRoot> root = Read(kFullForm);
    EXPECT_EQ(root->Name(), "Root");
    EXPECT_EQ(root->Title(), "Main");
    TTestItem* first = Item(root.get(), "First");
    TTestItem* second = Item(root.get(), "Second");
    TTestItem* inner = Item(root.get(), "Inner");
    ASSERT_TRUE(first && second && inner);
    EXPECT_EQ(first->Tag(), 5);
    EXPECT_EQ(first->Count(), -7);
    // 9007199254740993 is 2 to the power of 53 plus 1, which a double cannot hold, so a detour
    // through floating point would show here.
    EXPECT_EQ(first->Big(), 9007199254740993LL);
    // Above the largest signed 32-bit value, 2147483647, so it must be read as unsigned.
    EXPECT_EQ(first->Size(), 4000000000u);
    EXPECT_FALSE(first->Enabled());
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // 5 bytes for "It's ", 6 letters, 2 for the line break, the zero, 255 and the tilde make 16.
    EXPECT_EQ(first->Caption(), std::string("It's \xCF\xF0\xE8\xE2\xE5\xF2\r\n\0\xFF~", 16));
    EXPECT_EQ(first->Kind(), tkLarge);
    EXPECT_TRUE(first->Options() == (TTestOptions{toSecond, toThird}));
    // Second comes later in the text than the Link that names it, so the reference can be set only
    // after the component has been created.
    EXPECT_EQ(first->Link(), second);
    ASSERT_EQ(first->Lines()->Count(), 3);
    EXPECT_EQ(first->Lines()->Strings(0), "lc_ctype=WIN1251");
    EXPECT_EQ(first->Lines()->Strings(1), "\xC0\xE1\xFF");
    EXPECT_EQ(first->Lines()->Strings(2), "");
    EXPECT_EQ(first->Settings()->Width(), 250);
    EXPECT_EQ(first->Settings()->Title(), "Wide");
    EXPECT_EQ(first->Marks, (std::vector<TMark>{{"Alpha", -1, true}, {"Beta", 2147483647, false}}));
    EXPECT_EQ(first->Data, std::string("\x00\x01\x7F\x80\xFF", 5));
    EXPECT_EQ(inner->GetParentComponent(), first);
    EXPECT_EQ(inner->Owner(), root.get());
    EXPECT_EQ(inner->Link(), first);
    EXPECT_TRUE(second->Options().Empty());

    // Byte equality holds because the text has the properties in the order of their declaration
    // and leaves out defaults.
    EXPECT_EQ(WriteComponentText(root.get()), kFullForm);
}

TEST_F(FilerTest, ToleratesCrLfAndBlanksAndCreatesTheRootByClass)
{
    std::string text;
    // Puts a blank, CR LF and a tab in place of each line feed. Line breaks inside values are
    // stored as #13#10, so only the space between tokens changes.
    for (char c : kFullForm) text += c == '\n' ? std::string(" \r\n\t") : std::string(1, c);
    // With no root given, the reader creates one of the class named in the text, and the caller
    // owns it.
    TObjectPtr<TComponent> root(ReadComponentText(text, nullptr));
    ASSERT_NE(dynamic_cast<TTestRoot*>(root.get()), nullptr);
    EXPECT_EQ(WriteComponentText(root.get()), kFullForm);
}

TEST_F(FilerTest, StringsAreQuotedOrCodedByteForByte)
{
    struct TCase {
        std::string Bytes;
        std::string Stored;
    };
    // Printable characters go inside quotes and other bytes become #codes. The tilde, 126, is the
    // last to be quoted; 127 is coded. A # within quotes is plain text, while a quote is doubled.
    const TCase cases[] = {
        {"It's", "'It''s'"},
        {"\r\n", "#13#10"},
        {"\xC0\xFF", "#192#255"},
        {std::string("a\0b", 3), "'a'#0'b'"},
        {"~\x7F", "'~'#127"},
        {"#'", "'#'''"},
        {" x ", "' x '"},
    };
    for (const TCase& c : cases) {
        TObjectPtr<TTestRoot> root = NewRoot("Root");
        TTestItem* item = new TTestItem(root.get());
        item->SetName("Item");
        item->SetCaption(c.Bytes);
        const std::string text = WriteComponentText(root.get());
        // The line feed at the end makes the search match the whole stored value and not just its
        // beginning.
        EXPECT_NE(text.find("    Caption = " + c.Stored + "\n"), std::string::npos) << text;
        TObjectPtr<TTestRoot> back = Read(text);
        EXPECT_EQ(Item(back.get(), "Item")->Caption(), c.Bytes) << c.Stored;
    }
}

TEST_F(FilerTest, WritesOnlyWhatDiffersFromDefaultsAndWhatIsStored)
{
    TObjectPtr<TTestRoot> root = NewRoot("Root");
    TTestItem* item = new TTestItem(root.get());
    item->SetName("Item");
    // Differs from the default, yet is missing from the first text because StoreSecret is still
    // false.
    item->SetSecret("pw");
    EXPECT_EQ(WriteComponentText(root.get()),
              "object Root: TTestRoot\n"
              "  object Item: TTestItem\n"
              "  end\n"
              "end\n");

    item->StoreSecret = true;
    item->SetEnabled(false);
    // This is the default set, so no Options line appears even though the setter was called.
    item->SetOptions({toFirst});
    EXPECT_EQ(WriteComponentText(root.get()),
              "object Root: TTestRoot\n"
              "  object Item: TTestItem\n"
              "    Enabled = False\n"
              "    Secret = 'pw'\n"
              "  end\n"
              "end\n");
}

TEST_F(FilerTest, WritesADescendentAgainstItsAncestorAndReadsItBackOverIt)
{
    const std::string ancestorText =
        "object Root: TTestRoot\n"
        "  Title = 'Base'\n"
        "  object First: TTestItem\n"
        "    Count = 1\n"
        "    Caption = 'A'\n"
        "    Link = First\n"
        "    Lines.Strings = (\n"
        "      'x')\n"
        "  end\n"
        "end\n";
    TObjectPtr<TTestRoot> ancestor = Read(ancestorText);
    // A second, independent tree from the same text, so that the changes below are the only
    // differences from the ancestor.
    TObjectPtr<TTestRoot> descendant = Read(ancestorText);
    TTestItem* first = Item(descendant.get(), "First");
    first->SetCount(2);
    // The ancestor's First has a link, so the cleared one must be written as nil. If it were left
    // out, reading would keep the inherited link.
    first->SetLink(nullptr);
    TTestItem* extra = new TTestItem(descendant.get());
    extra->SetName("Extra");
    // The same caption as First has in the ancestor. It is written all the same, since Extra has
    // no counterpart there to inherit from.
    extra->SetCaption("A");

    // Title, First's Caption and its Lines equal the ancestor's and are left out; "inherited"
    // marks the objects that must exist before this text is read.
    const std::string text = WriteComponentText(descendant.get(), ancestor.get());
    EXPECT_EQ(text,
              "inherited Root: TTestRoot\n"
              "  inherited First: TTestItem\n"
              "    Count = 2\n"
              "    Link = nil\n"
              "  end\n"
              "  object Extra: TTestItem\n"
              "    Caption = 'A'\n"
              "  end\n"
              "end\n");

    // The ancestor's form first, then the descendant's over it.
    TObjectPtr<TTestRoot> back = Read(ancestorText);
    // Drops the entries of the first reading, so that the log shows Loaded running again for Root
    // and First, which existed before the second one.
    LoadedLog().clear();
    ReadComponentText(text, back.get());
    EXPECT_EQ(WriteComponentText(back.get()), WriteComponentText(descendant.get()));
    EXPECT_EQ(LoadedLog(), (std::vector<std::string>{"Root", "First", "Extra"}));
}

TEST_F(FilerTest, LoadedRunsInCreationOrderAfterEveryReferenceIsSet)
{
    TObjectPtr<TTestRoot> root = Read(
        "object Root: TTestRoot\n"
        "  object A: TTestItem\n"
        "    Link = C\n"
        "    Caption = 'a'\n"
        "  end\n"
        "  object B: TTestItem\n"
        "    object C: TTestItem\n"
        "      Link = A\n"
        "    end\n"
        "  end\n"
        "end\n");
    // A links to C, which is created two steps later, and still its entry shows the link. So no
    // Loaded runs until the whole tree has been read and its references set.
    EXPECT_EQ(LoadedLog(), (std::vector<std::string>{"Root", "A->C", "B", "C->A"}));
    EXPECT_TRUE(Item(root.get(), "A")->CaptionSetWhileReading);
    EXPECT_EQ(Item(root.get(), "C")->GetParentComponent(), Item(root.get(), "B"));
    // The cast gives the list a single element type, as the other entries are TComponent pointers.
    // C is among the root's components although its parent is B.
    for (TComponent* component : {static_cast<TComponent*>(root.get()), root->Components(0), root->Components(1),
                                  root->Components(2)}) {
        EXPECT_FALSE(component->ComponentState().Contains(csLoading)) << component->Name();
        EXPECT_FALSE(component->ComponentState().Contains(csReading)) << component->Name();
    }
}

TEST_F(FilerTest, AFailingLoadedLetsTheOthersRunAndIsRaisedAfterwards)
{
    const std::string text =
        "object Root: TTestRoot\n"
        "  object A: TFailingItem\n"
        "  end\n"
        "  object B: TTestItem\n"
        "  end\n"
        "end\n";
    // The caller owns this root, so it and both items outlive the exception and can be examined. A
    // failing Loaded comes after the reading proper and does not undo the tree.
    TObjectPtr<TTestRoot> root = NewRoot();
    EXPECT_THROW(ReadComponentText(text, root.get()), EDatabaseError);
    EXPECT_EQ(LoadedLog(), (std::vector<std::string>{"Root", "A failed", "B"}));
    ASSERT_EQ(root->ComponentCount(), 2);
    // Cleared for the failing item as well, although its Loaded never reached the base class.
    EXPECT_FALSE(root->Components(0)->ComponentState().Contains(csLoading));

    // A root the reading created goes with the failure.
    EXPECT_THROW(ReadComponentText(text, nullptr), EDatabaseError);
}

TEST_F(FilerTest, DefinedPropertiesReadTheirValues)
{
    TObjectPtr<TTestRoot> root = Read(
        "object Root: TTestRoot\n"
        "  object A: TTestItem\n"
        "    OldFlag = True\n"
        "    Marks = (\n"
        "      Gamma 7 True)\n"
        "    Data = {0a 0B\n"
        "      ff}\n"
        "  end\n"
        "end\n");
    TTestItem* a = Item(root.get(), "A");
    // OldFlag was added to the default {toFirst}, as the text has no Options line that would
    // replace the set.
    EXPECT_TRUE(a->Options() == (TTestOptions{toFirst, toThird}));
    EXPECT_EQ(a->Marks, (std::vector<TMark>{{"Gamma", 7, true}}));
    EXPECT_EQ(a->Data, "\x0A\x0B\xFF");
    // The old name is only read; the value goes out under the current one.
    const std::string text = WriteComponentText(root.get());
    // OldFlag has no writer, so its effect is stored as part of Options.
    EXPECT_EQ(text.find("OldFlag"), std::string::npos);
    EXPECT_NE(text.find("    Options = [toFirst, toThird]\n"), std::string::npos);
}

TEST_F(FilerTest, BadFormsGiveErrorsNamingObjectPropertyAndLine)
{
    const std::string head = "object Root: TTestRoot\n  object First: TTestItem\n";
    const std::string tail = "  end\nend\n";
    struct TCase {
        std::string Body;  // the third line and on
        bool ClassNotFound;
        std::string Message;
    };
    const TCase cases[] = {
        {"    Bogus = 1\n", false, "Error reading First.Bogus on line 3: Property Bogus does not exist"},
        {"    Settings.Depth = 1\n", false,
         "Error reading First.Settings.Depth on line 3: Property Depth does not exist"},
        {"    Count.Depth = 1\n", false, "Error reading First.Count.Depth on line 3: Property Count holds no object"},
        {"    Count = 'x'\n", false, "Error reading First.Count on line 3: Integer expected"},
        {"    Count = 3000000000\n", false,
         "Error reading First.Count on line 3: 3000000000 is not within the range -2147483648..2147483647"},
        {"    Enabled = 1\n", false, "Error reading First.Enabled on line 3: True or False expected"},
        {"    Kind = tkHuge\n", false, "Error reading First.Kind on line 3: 'tkHuge' is not a value of TTestKind"},
        {"    Options = [toFirst, toLast]\n", false,
         "Error reading First.Options on line 3: 'toLast' is not a value of TTestOption"},
        {"\n    Link = Nobody\n", false, "Error reading First.Link on line 4: Component Nobody not found"},
        {"    Link = Root\n", false, "Error reading First.Link on line 3: Component Root is not a TTestItem"},
        {"    Link = 'Second'\n", false, "Error reading First.Link on line 3: Component name expected"},
        {"    Data = 'x'\n", false, "Error reading First.Data on line 3: Binary data expected"},
        {"    Marks = (A 1)\n", false, "Error reading First.Marks on line 3: Unexpected end of list"},
        {"    OldFlag = 3\n", false, "Error reading First.OldFlag on line 3: True or False expected"},
        {"    object Inner: TNoSuchClass\n    end\n", true,
         "Error reading Inner on line 3: Class TNoSuchClass not found"},
        {"    object First: TTestItem\n    end\n", false,
         "Error reading First on line 3: A component named First already exists"},
        {"    inherited Missing: TTestItem\n    end\n", false,
         "Error reading Missing on line 3: Inherited component Missing not found"},
        {"    Count 3\n", false, "Syntax error on line 3: '=' expected but 3 found"},
        {"    Caption = 'abc\n", false, "Syntax error on line 3: Unterminated string"},
        {"    Caption = #256\n", false, "Syntax error on line 3: Character code out of range (0..255)"},
        {"    Data = {ABC}\n", false, "Syntax error on line 3: Odd number of hex digits in binary data"},
        {"    Options = [toFirst\n", false, "Syntax error on line 4: ']' expected but 'end' found"},
        {"    Count = 99999999999999999999\n", false, "Syntax error on line 3: Integer out of range"},
        {"    Caption = \"x\"\n", false, "Syntax error on line 3: Invalid character '\"'"},
    };
    for (const TCase& c : cases) {
        TObjectPtr<TTestRoot> root = NewRoot();
        // Separate handlers check the type of the error besides its message. Failures here are not
        // fatal, so the remaining cases run too.
        try {
            ReadComponentText(head + c.Body + tail, root.get());
            ADD_FAILURE() << "no error for " << c.Body;
        } catch (const EClassNotFound& e) {
            EXPECT_TRUE(c.ClassNotFound) << e.Message();
            EXPECT_EQ(e.Message(), c.Message);
        } catch (const EReadError& e) {
            EXPECT_FALSE(c.ClassNotFound) << e.Message();
            EXPECT_EQ(e.Message(), c.Message);
        }
        // What the failed reading created is gone; the root is no longer loading.
        EXPECT_EQ(root->ComponentCount(), 0) << c.Body;
        EXPECT_FALSE(root->ComponentState().Contains(csLoading)) << c.Body;
    }
}

TEST_F(FilerTest, TextThatEndsEarlyOrGoesOnIsRefused)
{
    const std::pair<std::string, std::string> cases[] = {
        {"object Root: TTestRoot\n  Title = 'x'\n", "Syntax error on line 3: 'end' expected but end of text found"},
        {"object Root: TTestRoot\nend\nend\n", "Syntax error on line 3: End of text expected but 'end' found"},
        {"", "Syntax error on line 1: 'object' expected but end of text found"},
        {"object Root: TTestRoot\n  Lines = (\n", "Syntax error on line 3: ')' expected but end of text found"},
    };
    for (const auto& [text, message] : cases) {
        TObjectPtr<TTestRoot> root = NewRoot();
        try {
            ReadComponentText(text, root.get());
            ADD_FAILURE() << "no error for " << text;
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST_F(FilerTest, DeeplyNestedListsAreRefusedWithoutExhaustingTheStack)
{
    // A parser that calls itself for each bracket would need 100000 nested calls here, so it must
    // stop at some depth with an error of its own.
    const std::string text = "object Root: TTestRoot\n  Title = " + std::string(100000, '(') + "\nend\n";
    EXPECT_THROW(ReadComponentText(text, NewRoot().get()), EReadError);
}

TEST_F(FilerTest, TheRootMustBeOfTheStoredClass)
{
    // A given root is checked against the class in the text: TTestItem is not a TTestRoot. Without
    // a root the class is looked up instead, and an unknown name gives the other exception.
    TObjectPtr<TTestItem> item(new TTestItem(nullptr));
    EXPECT_THROW(ReadComponentText("object Root: TTestRoot\nend\n", item.get()), EReadError);
    EXPECT_THROW(ReadComponentText("object Root: TNoSuchRoot\nend\n", nullptr), EClassNotFound);
}

TEST_F(FilerTest, WritingRefusesWhatCouldNotBeReadBack)
{
    TObjectPtr<TTestRoot> root = NewRoot("Root");
    TObjectPtr<TTestRoot> other = NewRoot("Other");
    TTestItem* first = new TTestItem(root.get());
    first->SetName("First");
    TTestItem* outside = new TTestItem(other.get());
    outside->SetName("Outside");
    // The target belongs to another root, so its name would mean nothing to someone reading this
    // form.
    first->SetLink(outside);
    try {
        WriteComponentText(root.get());
        ADD_FAILURE() << "a reference outside the form was written";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(),
                  "Error writing First.Link: The component referred to is not a named component of the form");
    }
    // Removes the first obstacle, so that the next attempt fails because of the unregistered class
    // alone.
    first->SetLink(nullptr);

    (new TUnregisteredItem(root.get()))->SetName("Stray");
    try {
        WriteComponentText(root.get());
        ADD_FAILURE() << "an unregistered class was written";
    } catch (const EFilerError& e) {
        EXPECT_EQ(e.Message(), "Class TUnregisteredItem is not registered for stored forms");
    }
}

TEST_F(FilerTest, TheRegistryFindsClassesAndTheirInheritedProperties)
{
    // Classes and properties are found without regard to case, while Name gives the registered
    // spelling.
    const TClassInfo& failing = FindClass("tfailingitem");
    EXPECT_EQ(failing.Name(), "TFailingItem");
    EXPECT_TRUE(failing.InheritsFrom(&FindClass("TTestItem")));
    ASSERT_NE(failing.FindProperty("tag"), nullptr);
    // Inherited properties come before the class's own; Tag comes from TComponent, two levels up.
    EXPECT_EQ(failing.Properties().front()->Name(), "Tag");
    // GetClass answers an unknown name with null, FindClass with an exception.
    EXPECT_EQ(GetClass("TNoSuchClass"), nullptr);
    EXPECT_THROW(FindClass("TNoSuchClass"), EClassNotFound);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_FALSE((RegisterClass<TTestItem, TComponent>()));
}

TEST_F(FilerTest, AnEmbeddedFormIsFoundByNameAndRead)
{
    const std::string* text = FindFormResource("FILERTESTFORM");
    ASSERT_NE(text, nullptr);
    // Compares pointers, not contents: both spellings must lead to the same stored text.
    EXPECT_EQ(text, FindFormResource("FilerTestForm"));
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text.
    EXPECT_EQ(text->rfind("object EmbeddedRoot: TTestRoot\n", 0), 0u);

    TObjectPtr<TTestRoot> root = NewRoot();
    ReadComponentResource(root.get(), "FilerTestForm");
    EXPECT_EQ(root->Name(), "EmbeddedRoot");
    EXPECT_EQ(root->Title(), "Embedded \xC8\xE8");
    TTestItem* item = Item(root.get(), "Item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Count(), 3);
    // The item refers to itself, which works because references are looked up among components
    // already created.
    EXPECT_EQ(item->Link(), item);

    try {
        // The temporary root lives until the call ends, also when it throws.
        ReadComponentResource(NewRoot().get(), "NoSuchForm");
        ADD_FAILURE() << "a missing resource was read";
    } catch (const EFilerError& e) {
        EXPECT_EQ(e.Message(), "Resource NoSuchForm not found");
    }
}

}  // namespace

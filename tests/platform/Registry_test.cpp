/*
 * Drives TRegistry against real files in a per-test folder: a test opens or creates a key, writes
 * values, then checks what comes back through the same object, a second object, a child process or
 * a copy of the files. Names and texts are held in code page 1251 in memory and expected as UTF-8
 * on disk. The helpers turn name lists into vectors and registry exceptions into strings, so whole
 * results can be compared at once. The registry root and the environment belong to the process, so
 * the tests that change them affect whatever runs after the change.
 */
#include "Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CodePage.h"
#include "TestHelpers.h"

namespace {

using TNames = std::vector<std::string>;

// Cyrillic in code page 1251.
const std::string Programma = "\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0";  // Программа
// The same word as Programma with the lower-case letters moved down by 0x20, for example 0xF0 to
// 0xD0. The two match only under case folding that knows code page 1251, since folding ASCII alone
// would leave them different.
const std::string PROGRAMMA = "\xCF\xD0\xCE\xC3\xD0\xC0\xCC\xCC\xC0";  // ПРОГРАММА
const std::string Imya = "\xC8\xEC\xFF";                              // Имя
const std::string Znachenie = "\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5";      // Значение

// Copies the list into a vector so that one comparison checks names, count and order together, and
// a failure prints both lists.
TNames Lines(const TStrings& list)
{
    TNames lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
}

// Lists the direct subkeys of the open key; with no key open the tests expect an empty list rather
// than an exception.
TNames KeyNames(TRegistry& registry)
{
    TStringList names;
    registry.GetKeyNames(&names);
    return Lines(names);
}

TNames ValueNames(TRegistry& registry)
{
    TStringList names;
    registry.GetValueNames(&names);
    return Lines(names);
}

// Returns the message of the ERegistryException that action raises, or an empty string when it
// raises nothing. Exceptions of other types pass through and fail the calling test, so an expected
// "" in a table means that the call must succeed.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ERegistryException& error) {
        return error.Message();
    }
    return "";
}

// Reads in binary mode so that the bytes compared are exactly those on disk.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs body in a child process and waits for it; true when it succeeded.
bool RunInChild(const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        // The child must never return from here, or a second copy of the test runner would carry
        // on with the remaining tests. Exceptions are therefore caught and both ways out use
        // _exit, which also skips the exit handlers and buffered output inherited from the parent.
        try {
            body();
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    // The check for child > 0 has to come first: after a failed fork, child is -1, and waitpid(-1)
    // would wait for any child. WIFEXITED must hold before the exit status means anything, so a
    // child killed by a signal counts as failed.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class RegistryTest : public PrivateRegistryTest {
protected:
    // The file of HKEY_CURRENT_USER.
    std::filesystem::path UserFile() const { return FFolder / "HKEY_CURRENT_USER.reg"; }
    // A second registry root holding a copy of this one's files: a fresh process would see that.
    void UseCopyOfFiles()
    {
        const std::filesystem::path copy = FFolder / "copy";
        std::filesystem::create_directory(copy);
        // copy_file throws when the source is absent, so a test must have written something under
        // HKEY_CURRENT_USER before calling this. Files of other root keys are not copied.
        std::filesystem::copy_file(UserFile(), copy / UserFile().filename());
        SetRegistryRoot(copy.string());
    }
};

}  // namespace

TEST_F(RegistryTest, ValueKindsRoundTrip)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\Test", true));
    // Includes a zero byte and 0x25, the percent sign, which text handling could cut short or
    // misread.
    const unsigned char bytes[] = {0, 1, 0xFF, 0x25};
    registry.WriteString("String", "text");
    registry.WriteExpandString("Expand", "%HOME%\\x");
    registry.WriteInteger("Integer", -42);
    registry.WriteBool("Bool", true);
    registry.WriteFloat("Float", 2.5);
    registry.WriteDateTime("Date", 45000.25);
    registry.WriteCurrency("Currency", Currency::FromScaled(123456789));
    registry.WriteBinaryData("Binary", bytes, sizeof bytes);
    registry.WriteBinaryData("Empty", nullptr, 0);

    struct Case {
        std::string Name;
        TRegDataType Type;
        int Size;
    };
    // Text sizes count the terminating zero: "text" is 4 + 1 = 5 and "%HOME%\x" is 8 + 1 = 9.
    // Floats, dates and currency are all stored as 8 bytes of binary, so the kind alone does not
    // tell them apart. An empty value has size 0, while a missing one has -1.
    const Case cases[] = {
        {"String", rdString, 5}, {"Expand", rdExpandString, 9}, {"Integer", rdInteger, 4}, {"Bool", rdInteger, 4},
        {"Float", rdBinary, 8},  {"Date", rdBinary, 8},         {"Currency", rdBinary, 8}, {"Binary", rdBinary, 4},
        {"Empty", rdBinary, 0},  {"Missing", rdUnknown, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry.GetDataType(c.Name), c.Type) << c.Name;
        EXPECT_EQ(registry.GetDataSize(c.Name), c.Size) << c.Name;
        EXPECT_EQ(registry.ValueExists(c.Name), c.Type != rdUnknown) << c.Name;
    }

    EXPECT_EQ(registry.ReadString("String"), "text");
    // ReadString hands back the variable reference as written; it does not expand it.
    EXPECT_EQ(registry.ReadString("Expand"), "%HOME%\\x");
    EXPECT_EQ(registry.ReadInteger("Integer"), -42);
    EXPECT_EQ(registry.ReadInteger("Bool"), 1);
    EXPECT_TRUE(registry.ReadBool("Bool"));
    EXPECT_EQ(registry.ReadFloat("Float"), 2.5);
    EXPECT_EQ(registry.ReadDate("Date"), 45000.25);
    EXPECT_EQ(registry.ReadCurrency("Currency"), Currency::FromScaled(123456789));
    unsigned char buffer[8] = {};
    ASSERT_EQ(registry.ReadBinaryData("Binary", buffer, sizeof buffer), 4);
    EXPECT_EQ(std::memcmp(buffer, bytes, sizeof bytes), 0);
    EXPECT_EQ(registry.ReadBinaryData("Empty", buffer, sizeof buffer), 0);
    // Values are listed in the order they were first written, whereas subkeys come sorted.
    EXPECT_EQ(ValueNames(registry),
              (TNames{"String", "Expand", "Integer", "Bool", "Float", "Date", "Currency", "Binary", "Empty"}));

    // A value written again takes the new kind.
    registry.WriteString("Integer", "now text");
    EXPECT_EQ(registry.GetDataType("Integer"), rdString);
    EXPECT_TRUE(registry.DeleteValue("Integer"));
    // Deleting a value that is already gone is reported by the result, not by an exception.
    EXPECT_FALSE(registry.DeleteValue("Integer"));
    EXPECT_FALSE(registry.ValueExists("Integer"));
}

// A value of the wrong kind or size raises "Invalid data type", while a missing value raises
// "Failed to get data" for numbers and dates only. A missing string reads as "" and missing binary
// data as 0 bytes.
TEST_F(RegistryTest, ReadingAnotherKindFails)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Kinds", true));
    registry.WriteString("Text", "12");
    registry.WriteInteger("Number", 12);
    registry.WriteFloat("Float", 1.0);
    const unsigned char four[] = {1, 2, 3, 4};
    registry.WriteBinaryData("Four", four, 4);

    // Two bytes, too few for the four stored under "Four": the read must raise an error instead of
    // giving back the first half.
    unsigned char small[2];
    struct Case {
        const char* What;
        std::function<void()> Action;
        std::string Error;
    };
    // "Four" has the binary kind that a float uses, so the float row fails on its size, 4 bytes
    // instead of 8. The last two rows do their real check inside the action, and their empty error
    // only says that nothing was raised.
    const Case cases[] = {
        {"integer of text", [&] { registry.ReadInteger("Text"); }, "Invalid data type for 'Text'"},
        {"string of integer", [&] { registry.ReadString("Number"); }, "Invalid data type for 'Number'"},
        {"float of integer", [&] { registry.ReadFloat("Number"); }, "Invalid data type for 'Number'"},
        {"float of 4 bytes", [&] { registry.ReadFloat("Four"); }, "Invalid data type for 'Four'"},
        {"currency of text", [&] { registry.ReadCurrency("Text"); }, "Invalid data type for 'Text'"},
        {"bool of float", [&] { registry.ReadBool("Float"); }, "Invalid data type for 'Float'"},
        {"binary of text", [&] { registry.ReadBinaryData("Text", small, 2); }, "Invalid data type for 'Text'"},
        {"binary too large", [&] { registry.ReadBinaryData("Four", small, 2); }, "Invalid data type for 'Four'"},
        {"missing integer", [&] { registry.ReadInteger("None"); }, "Failed to get data for 'None'"},
        {"missing date", [&] { registry.ReadDateTime("None"); }, "Failed to get data for 'None'"},
        {"missing string", [&] { EXPECT_EQ(registry.ReadString("None"), ""); }, ""},
        {"missing binary", [&] { EXPECT_EQ(registry.ReadBinaryData("None", small, 2), 0); }, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Action), c.Error) << c.What;
}

TEST_F(RegistryTest, WritingNeedsAWritableOpenKey)
{
    TRegistry registry;
    // No key has been opened yet, so there is nowhere to put the value, and the write raises
    // instead of falling back to the root key.
    EXPECT_EQ(ErrorOf([&] { registry.WriteString("Lost", "x"); }), "Failed to set data for 'Lost'");

    ASSERT_TRUE(registry.OpenKey("Kept", true));
    registry.WriteString("Value", "x");
    // The leading backslash starts the path at the root. Without it, "Kept" would be looked up
    // beneath the key Kept that is already open.
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Kept"));
    EXPECT_EQ(registry.ReadString("Value"), "x");
    EXPECT_EQ(ErrorOf([&] { registry.WriteInteger("Value", 1); }), "Failed to set data for 'Value'");
    // On a read-only key DeleteValue returns false, while the write above raises an exception.
    EXPECT_FALSE(registry.DeleteValue("Value"));

    // A key deleted behind an open one's back.
    ASSERT_TRUE(registry.OpenKey("\\Kept", false));
    // This object has no key open, so its path "Kept" starts at the root even though the other
    // object is inside that key.
    TRegistry other;
    ASSERT_TRUE(other.DeleteKey("Kept"));
    // The first object still has the deleted key as its open key. Reads must find nothing and
    // writes must fail, and the last check shows that the failed write did not bring the key back.
    EXPECT_FALSE(registry.ValueExists("Value"));
    EXPECT_EQ(ErrorOf([&] { registry.WriteString("Value", "y"); }), "Failed to set data for 'Value'");
    EXPECT_FALSE(registry.KeyExists("\\Kept"));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Software\\QORC_Software\\" + Programma, true));
    registry.WriteString(Imya, "one");
    registry.WriteString("Database Name", "db");

    TRegistry reader;
    ASSERT_TRUE(reader.OpenKey("SOFTWARE\\qorc_software\\" + PROGRAMMA, false));
    // CurrentPath keeps the spelling passed to OpenKey, not the spelling under which the keys were
    // created.
    EXPECT_EQ(reader.CurrentPath(), "SOFTWARE\\qorc_software\\" + PROGRAMMA);
    // The name goes from C8 EC FF to C8 CC DF, so the lookup has to fold Cyrillic letters as well
    // as Latin ones.
    EXPECT_EQ(reader.ReadString(AnsiUpperCase(Imya)), "one");
    EXPECT_EQ(reader.ReadString("DATABASE NAME"), "db");
    reader.WriteString("DATABASE NAME", "other");  // the existing name keeps its case
    // Still two names: the write in capitals replaced the existing value instead of adding a
    // second one that differs only in case.
    EXPECT_EQ(ValueNames(reader), (TNames{Imya, "Database Name"}));
    EXPECT_EQ(registry.ReadString("Database Name"), "other");

    ASSERT_TRUE(reader.OpenKey("\\software", false));
    EXPECT_EQ(KeyNames(reader), TNames{"QORC_Software"});
    ASSERT_TRUE(reader.OpenKey("\\Software\\Qorc_Software", true));  // exists: nothing new
    EXPECT_EQ(KeyNames(reader), TNames{Programma});
}

TEST_F(RegistryTest, SubKeysComeInAlphabeticalOrderWithoutRegardToCase)
{
    TRegistry registry;
    const std::string a = "\xE0";  // а
    const std::string B = "\xC1";  // Б
    const std::string yo = "\xB8"; // ё
    // The leading backslash makes each key a direct child of List. Without it, each pass would
    // create its key beneath the one opened in the pass before.
    for (const std::string& name : {std::string("gamma"), B, std::string("Alpha"), a, std::string("beta"), yo})
        ASSERT_TRUE(registry.OpenKey("\\List\\" + name, true));
    // List must be opened again because the loop leaves the last created subkey open. Sorting by
    // raw codes would give ё (0xB8), Б (0xC1), а (0xE0), so the order expected below also proves
    // that case is folded before comparing.
    ASSERT_TRUE(registry.OpenKey("\\List", false));
    // By the upper-cased 1251 codes: Latin, Ё (0xA8), then А (0xC0), Б (0xC1).
    EXPECT_EQ(KeyNames(registry), (TNames{"Alpha", "beta", "gamma", yo, a, B}));
}

TEST_F(RegistryTest, MissingKeysAndPaths)
{
    TRegistry registry;
    // Without the create flag, a missing key gives false from each of these calls, and none of
    // them raises an exception.
    EXPECT_FALSE(registry.OpenKey("Nowhere", false));
    EXPECT_FALSE(registry.OpenKeyReadOnly("Nowhere"));
    EXPECT_FALSE(registry.KeyExists("Nowhere"));
    EXPECT_FALSE(registry.DeleteKey("Nowhere"));
    EXPECT_EQ(KeyNames(registry), TNames{});  // no key open
    EXPECT_FALSE(std::filesystem::exists(UserFile()));  // reading writes nothing

    ASSERT_TRUE(registry.OpenKey("A", true));
    ASSERT_TRUE(registry.OpenKey("B", true));  // relative to the open key
    EXPECT_EQ(registry.CurrentPath(), "A\\B");
    EXPECT_FALSE(registry.OpenKey("C", false));
    EXPECT_EQ(registry.CurrentPath(), "A\\B");  // a failed open keeps the open key
    ASSERT_TRUE(registry.OpenKey("\\C", true));  // from the root
    EXPECT_EQ(registry.CurrentPath(), "C");
    EXPECT_TRUE(registry.KeyExists("\\A\\B"));
    // C is the open key, so "B" is looked up as C\B, which does not exist; the line above reaches
    // A\B only through its leading backslash.
    EXPECT_FALSE(registry.KeyExists("B"));
    registry.CloseKey();
    EXPECT_EQ(registry.CurrentPath(), "");
    // With no key open, a path without a leading backslash starts at the root.
    EXPECT_TRUE(registry.KeyExists("A\\B"));
}

TEST_F(RegistryTest, DeleteKeyTakesItsSubTree)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Top\\Middle\\Leaf", true));
    registry.WriteString("Value", "x");
    ASSERT_TRUE(registry.OpenKey("\\Top\\Other", true));
    // Closing first makes the path below start at the root; otherwise "top\middle" would be sought
    // beneath Top\Other.
    registry.CloseKey();
    EXPECT_TRUE(registry.DeleteKey("top\\middle"));
    EXPECT_FALSE(registry.KeyExists("Top\\Middle\\Leaf"));
    // The sibling key must survive, so only the named branch may go.
    ASSERT_TRUE(registry.OpenKey("Top", false));
    EXPECT_EQ(KeyNames(registry), TNames{"Other"});
    registry.CloseKey();
    EXPECT_FALSE(registry.DeleteKey(""));  // the root key stays
    // Both "" and a lone backslash stand for the root key itself.
    EXPECT_FALSE(registry.DeleteKey("\\"));
    EXPECT_TRUE(registry.KeyExists("Top"));
}

TEST_F(RegistryTest, RootKeysAreKeptApart)
{
    TRegistry user;
    ASSERT_TRUE(user.OpenKey("Shared", true));
    user.WriteString("Where", "user");
    // The first object never sets a root key and so works in HKEY_CURRENT_USER. The same path
    // under another root key must be a separate key with its own values.
    TRegistry machine;
    machine.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(machine.KeyExists("Shared"));
    ASSERT_TRUE(machine.OpenKey("Shared", true));
    machine.WriteString("Where", "machine");
    EXPECT_EQ(user.ReadString("Where"), "user");
    // Each root key used here has its own file, named after it.
    EXPECT_TRUE(std::filesystem::exists(FFolder / "HKEY_LOCAL_MACHINE.reg"));

    TRegistry unknown;
    // For a root key the registry does not keep, even OpenKey with the create flag returns false
    // instead of raising.
    unknown.SetRootKey(0x80000000u);
    EXPECT_FALSE(unknown.OpenKey("Shared", true));
    EXPECT_FALSE(unknown.KeyExists("Shared"));
}

TEST_F(RegistryTest, CyrillicIsUtf8OnDisk)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(Programma, true));
    registry.WriteString(Imya, Znachenie);

    const std::string disk = ReadFile(UserFile());
    EXPECT_NE(disk.find(AnsiToUtf8(Programma)), std::string::npos) << disk;
    // A value's line holds its name, its kind and its data, separated by tabs, with "sz" as the
    // kind for plain strings.
    EXPECT_NE(disk.find(AnsiToUtf8(Imya) + "\tsz\t" + AnsiToUtf8(Znachenie)), std::string::npos) << disk;

    UseCopyOfFiles();
    TRegistry fresh;
    // Opening by the upper-case name shows that case is still ignored after the names have been
    // through UTF-8 and back.
    ASSERT_TRUE(fresh.OpenKey(PROGRAMMA, false));
    EXPECT_EQ(fresh.ReadString(Imya), Znachenie);
    EXPECT_EQ(KeyNames(fresh), TNames{});
}

TEST_F(RegistryTest, AwkwardTextsSurviveTheFile)
{
    // All 256 byte values in one text, including zero, tab, CR, LF and 0x98, which has no
    // character in code page 1251 and so no ordinary way into UTF-8.
    std::string allBytes;
    for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
    // These texts clash with a format of tab-separated lines or with percent escapes: "%41", for
    // example, must not come back as "A". The text with an embedded zero needs its explicit length
    // of 8, because a plain literal would end at the zero.
    const std::string awkward[] = {
        "tab\there", "line\r\nbreak", "100%", "%41", "back\\slash", std::string("nul\0byte", 8),
        "\x98 has no character", " leading and trailing ", "", allBytes,
    };
    TRegistry registry;
    // Only backslashes separate keys, so this path has three: "Awkward", "key%20name" and one
    // whose name starts with a tab.
    ASSERT_TRUE(registry.OpenKey("Awkward\\key%20name\\" + std::string("\t#K"), true));
    int number = 0;
    for (const std::string& text : awkward) {
        const std::string suffix = std::to_string(number++);
        // The text goes into the value's name as well as its data, so both are tested. The letter
        // and number in front keep the names distinct, and the empty text still gets a usable one,
        // "s8". A backslash in a value name does not separate anything.
        registry.WriteString("s" + suffix + text, text);
        registry.WriteExpandString("e" + suffix + text, text);
        registry.WriteBinaryData("b" + suffix, text.data(), static_cast<int>(text.size()));
    }
    registry.WriteInteger("min", INT32_MIN);
    registry.WriteInteger("max", INT32_MAX);

    UseCopyOfFiles();
    TRegistry fresh;
    ASSERT_TRUE(fresh.OpenKey("Awkward", false));
    EXPECT_EQ(KeyNames(fresh), TNames{"key%20name"});
    ASSERT_TRUE(fresh.OpenKey("key%20name\\\t#K", false));
    number = 0;
    for (const std::string& text : awkward) {
        const std::string suffix = std::to_string(number++);
        EXPECT_EQ(fresh.ReadString("s" + suffix + text), text) << suffix;
        EXPECT_EQ(fresh.GetDataType("e" + suffix + text), rdExpandString) << suffix;
        // One byte more than expected: if the stored value had grown by a byte it would still fit,
        // and the returned length would show it. It also gives the empty text a buffer of nonzero
        // size.
        std::string bytes(text.size() + 1, '\0');
        ASSERT_EQ(fresh.ReadBinaryData("b" + suffix, bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(text.size()));
        EXPECT_EQ(bytes.substr(0, text.size()), text) << suffix;
    }
    // The two ends of the 32-bit range, where a wrong sign or a narrow conversion when reading the
    // file would show.
    EXPECT_EQ(fresh.ReadInteger("min"), INT32_MIN);
    EXPECT_EQ(fresh.ReadInteger("max"), INT32_MAX);
}

TEST_F(RegistryTest, TwoObjectsSeeEachOthersWrites)
{
    TRegistry first;
    TRegistry second;
    ASSERT_TRUE(first.OpenKey("Shared", true));
    // The second object opens the key before the value exists, so its later read must pick up a
    // change made after opening.
    ASSERT_TRUE(second.OpenKey("shared", false));
    first.WriteString("Value", "from first");
    EXPECT_EQ(second.ReadString("Value"), "from first");
    second.WriteInteger("Count", 7);
    EXPECT_EQ(first.ReadInteger("Count"), 7);
    // Relative to the open key, this creates Shared\Child, which the first object must list
    // without opening Shared again.
    ASSERT_TRUE(second.OpenKey("Child", true));
    EXPECT_EQ(KeyNames(first), TNames{"Child"});
}

TEST_F(RegistryTest, ChangesOfAnotherProcessAreSeen)
{
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Shared", true));
    registry.WriteString("Value", "before");
    // This read matters: it gives the parent a chance to hold "before" in memory, so the later
    // read proves that the child's change replaces what was already read.
    ASSERT_EQ(registry.ReadString("Value"), "before");

    ASSERT_TRUE(RunInChild([] {
        TRegistry child;
        // A failed gtest check in the child would not reach the parent. Throwing makes RunInChild
        // exit with code 2, which the parent sees as false.
        if (!child.OpenKey("Shared", false)) throw 1;
        child.WriteString("Value", "after");
        child.WriteInteger("Child", 1);
    }));
    EXPECT_EQ(registry.ReadString("Value"), "after");
    EXPECT_EQ(registry.ReadInteger("Child"), 1);
}

// Four processes each write 25 values of their own to one key, 100 in all. If one process wrote
// the file from an older reading of it, it would wipe out another's values and the final count
// would fall short.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing)
{
    constexpr int kWriters = 4;
    constexpr int kValues = 25;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = fork();
        if (child == 0) {
            // The exit code carries the result to the parent: 3 when the key cannot be opened, 1
            // when a write raises, 0 when all went well. The child leaves through _exit so that it
            // neither continues this loop nor runs the rest of the tests.
            int failures = 0;
            try {
                TRegistry registry;
                if (!registry.OpenKey("Busy", true)) _exit(3);
                for (int i = 0; i < kValues; ++i)
                    registry.WriteInteger("w" + std::to_string(writer) + "_" + std::to_string(i), i);
            } catch (...) {
                ++failures;
            }
            _exit(failures);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    // All writers must have ended before the values are counted. The order of waiting does not
    // matter, as a child that ended earlier keeps its status until it is collected.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Busy", false));
    EXPECT_EQ(ValueNames(registry).size(), static_cast<size_t>(kWriters * kValues));
    EXPECT_EQ(registry.ReadInteger("w3_24"), 24);
    // No temporary file is left behind.
    EXPECT_FALSE(std::filesystem::exists(UserFile().string() + ".tmp"));
}

TEST_F(RegistryTest, DamagedFileIsReportedNotOverwritten)
{
    {
        // The enclosing block closes the stream, and so flushes it, before the registry reads the
        // file.
        std::ofstream file(UserFile(), std::ios::binary);
        file << "# qor registry 1\nK\tGood\nV\tName\tsz\tx\nV\tBad\tdword\tnot a number\n";
    }
    TRegistry registry;
    const std::string expected = "Cannot read registry file " + UserFile().string() + " (line 4)";
    // The key Good stands before the damaged line, yet opening it fails too: one bad line makes
    // the whole file unusable, so no part of it is loaded and later written back.
    EXPECT_EQ(ErrorOf([&] { registry.OpenKey("Good", true); }), expected);
    EXPECT_EQ(ErrorOf([&] { registry.OpenKey("New", true); }), expected);
    EXPECT_NE(ReadFile(UserFile()).find("not a number"), std::string::npos);

    {
        std::ofstream file(UserFile(), std::ios::binary | std::ios::trunc);
        file << "something else\n";
    }
    EXPECT_EQ(ErrorOf([&] { registry.KeyExists("Good"); }),
              "Cannot read registry file " + UserFile().string() + " (line 1)");
}

TEST_F(RegistryTest, UnwritableFolderRefusesChanges)
{
    { std::ofstream blocker(FFolder / "blocker"); }
    // The root lies beneath a regular file, so the folder cannot be created. This works for the
    // superuser as well, whom plain permission bits would not stop.
    SetRegistryRoot((FFolder / "blocker" / "registry").string());
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey("Key", true));
    EXPECT_FALSE(registry.KeyExists("Key"));
    // The failed OpenKey left no key open, so the write fails as it does on a new object.
    EXPECT_EQ(ErrorOf([&] { registry.WriteString("Value", "x"); }), "Failed to set data for 'Value'");
}

TEST(RegistryRootFolder, ChosenFromSettingAndEnvironment)
{
    struct TSavedVariable {
        std::string Name;
        std::optional<std::string> Value;
    };
    // The values are copied into strings because a pointer from getenv may become invalid once
    // setenv changes the variable. An empty optional marks a variable that was not set, as
    // distinct from one set to "".
    std::vector<TSavedVariable> saved;
    for (const char* name : {"QOR_REGISTRY_ROOT", "XDG_CONFIG_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    struct Case {
        std::string Setting;
        const char* Override;
        const char* Config;
        std::string Expected;
    };
    setenv("HOME", "/home/someone", 1);
    // The rows go down the order of precedence: the explicit setting without its trailing slash,
    // then QOR_REGISTRY_ROOT as it stands, then qor/registry under XDG_CONFIG_HOME, and last the
    // same under .config in HOME. A relative XDG_CONFIG_HOME is passed over as if it were unset.
    const Case cases[] = {
        {"/set/by/test/", "/override", "/config", "/set/by/test"},
        {"", "/override", "/config", "/override"},
        {"", nullptr, "/config", "/config/qor/registry"},
        {"", nullptr, "relative", "/home/someone/.config/qor/registry"},
        {"", nullptr, nullptr, "/home/someone/.config/qor/registry"},
    };
    for (const Case& c : cases) {
        SetRegistryRoot(c.Setting);
        c.Override ? setenv("QOR_REGISTRY_ROOT", c.Override, 1) : unsetenv("QOR_REGISTRY_ROOT");
        c.Config ? setenv("XDG_CONFIG_HOME", c.Config, 1) : unsetenv("XDG_CONFIG_HOME");
        // The variables change after SetRegistryRoot, so the environment has to be consulted when
        // RegistryRoot is called.
        EXPECT_EQ(RegistryRoot(), c.Expected);
    }
    SetRegistryRoot("");
    // Variables that were unset at the start are removed again, because leaving them as empty
    // strings could look different to later code.
    for (const TSavedVariable& variable : saved)
        variable.Value ? setenv(variable.Name.c_str(), variable.Value->c_str(), 1) : unsetenv(variable.Name.c_str());
}

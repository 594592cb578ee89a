// The error path: status vector walking, message composition from the engine's texts, client
// errors, and a real failed attach on the test server.
#include "qor.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Classes.h"
#include "IB_Intf.h"
#include "QORConsts.h"
#include "StdFuncs.h"
#include "TestServer.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Status vector

void SetStatusVector(const std::vector<ISC_STATUS>& words)
{
    // Works on the calling thread's own vector, the one StatusVectorContains and the raise
    // functions read. The words must fit the array, as the copy has no bound check.
    TStatusVector& status = StatusVectorArray();
    // The whole array is cleared first, so words from a longer earlier case cannot follow the new
    // ones.
    std::fill(std::begin(status), std::end(status), 0);
    std::copy(words.begin(), words.end(), status);
}

struct ContainsCase {
    const char* What;
    std::vector<ISC_STATUS> Words;
    // The search succeeds if at least one of these codes is in the vector: {1, 2, 335544345}
    // matches on its third entry.
    std::initializer_list<ISC_STATUS> Codes;
    bool Expected;
};

TEST(StatusVectorContains, FindsErrorCodesAndNumbersOnly)
{
    // A vector is a run of clusters, each opened by a type word: 1 is an error code, 2 a string
    // pointer, 3 a counted string (length and pointer), 4 a number, and 0 ends the list. Values
    // behind 1 and 4 can match. In {3, 7, 1, 555, 0} a walker stepping two words would land on the
    // pair 1, 555 and wrongly find 555; stepping three avoids that.
    const ContainsCase cases[] = {
        {"empty vector", {}, {335544345}, false},
        {"primary error code", {1, 335544345, 0}, {335544345}, true},
        {"second code of the list", {1, 335544345, 0}, {1, 2, 335544345}, true},
        {"later error code", {1, 335544336, 1, 335544345, 0}, {335544345}, true},
        {"number argument", {1, 335544336, 4, 777, 0}, {777}, true},
        {"code absent", {1, 335544336, 4, 777, 0}, {335544345}, false},
        {"string pointer is no code", {1, 335544336, 2, 555, 0}, {555}, false},
        {"code after a string cluster", {2, 555, 1, 100, 0}, {100}, true},
        // A counted string is three words: its pointer word (1) must not be taken as a type word.
        {"counted string is three words", {3, 7, 1, 555, 0}, {555}, false},
        {"code after a counted string", {3, 7, 1, 1, 555, 0}, {555}, true},
        {"words after the end are not read", {1, 100, 0, 1, 555}, {555}, false},
    };
    for (const ContainsCase& c : cases) {
        SetStatusVector(c.Words);
        EXPECT_EQ(c.Expected, StatusVectorContains(c.Codes)) << c.What;
    }
}

TEST(StatusVectorContains, StopsAtTheEndOfAVectorWithoutClosingZero)
{
    std::vector<ISC_STATUS> full;
    // Fills the array to its last word with number clusters of value 5 and leaves no closing zero.
    // Looking for 9, which is absent, forces the walk to the array's end, where the length alone
    // must stop it.
    for (int i = 0; i < ISC_STATUS_LENGTH / 2; ++i) {
        full.push_back(4);
        full.push_back(5);
    }
    SetStatusVector(full);
    EXPECT_FALSE(StatusVectorContains({9}));
    EXPECT_TRUE(StatusVectorContains({5}));
}

TEST(StatusVector, IsPerThreadAndStartsZeroed)
{
    SetStatusVector({1, 335544344, 0});
    // Starts at -1 so that the 0 expected later proves the thread really ran and read its own
    // vector.
    ISC_STATUS otherWord1 = -1;
    intptr_t otherAddress = 0;
    // The join comes before the captured locals are read, so the thread has finished writing them
    // and cannot outlive them.
    std::thread([&] {
        otherWord1 = StatusVectorArray()[1];
        otherAddress = StatusVector();
    }).join();
    EXPECT_EQ(0, otherWord1);
    // The main thread's vector exists throughout the other thread's life, so equal addresses would
    // mean that both share one array.
    EXPECT_NE(StatusVector(), otherAddress);
    EXPECT_EQ(StatusVector(), reinterpret_cast<intptr_t>(&StatusVectorArray()[0]));
    // The other thread's access must not have reset the code set here at the start.
    EXPECT_EQ(335544344, StatusVectorArray()[1]);
}

// ---------------------------------------------------------------------------------------------
// Client errors

TEST(ClientErrorTexts, KeepTheirExactWording)
{
    // Stops the test if the table has grown or shrunk, before any text is compared. A new text
    // needs its entry in the list below and a new count here.
    ASSERT_EQ(79, ClientErrorCount);
    // Every text by its code, as the users and the callers that match on them know them (odd
    // spacing and spelling included).
    const std::pair<int, const char*> texts[] = {
        {0, "Unknown error."},
        {1, "Unsupported feature."},
        {2, "Not permitted."},
        {3, "Temporary file access error."},
        {4, "Database connection timed out."},
        {5, "Cannot set database."},
        {6, "Cannot set transaction."},
        {7, "Operation cancelled at user's request."},
        {8, "DPB Constant (isc_dpb_%s) is unsupported."},
        {9, "DPB Constant (%s) is unknown."},
        {10, "TPB Constant (isc_tpb_%s) is unsupported."},
        {11, "TPB Constant (%s) is unknown."},
        {12, "%s: Cannot perform operation -- DB is not open."},
        {13, "Cannot perform operation -- DB is currently open."},
        {14, "Database name is missing."},
        {15, "%s :Transaction is not active."},
        {16, "%s :Transaction is active."},
        {17, "Timeout values cannot be negative."},
        {18, "%s :No databases are listed in transaction component."},
        {19, "%s :Updating wrong database."},
        {20, "%s :Updating wrong transaction."},
        {21, "Database not assigned for %s."},
        {22, "Transaction not assigned for %s."},
        {23, "XSQLDA index out of range."},
        {24, "XSQLDA name does not exist (%s)."},
        {25, "End of file."},
        {26, "Beginning of file."},
        {27, "%s:Invalid statement handle."},
        {28, "Can't %s because %s dataset open."},
        {29, "Can't %s because %s dataset closed."},
        {30, "Unknown SQL Data type (%d)."},
        {31, "Invalid column index (index exceeds permitted range)."},
        {32, "Invalid parameter index (index exceeds permitted range)."},
        {33, "Invalid data conversion."},
        {34, "Column cannot be set to null (%s)"},
        {35, "Blob stream cannot be read."},
        {36, "Blob stream cannot be written."},
        {37, "Can't %s , because  query is empty"},
        {38, "Can't \"open\" a non-select statement. Use ExecQuery."},
        {39, "No access to field \"%s\"."},
        {40, "Field \"%s\" is read-only."},
        {41, "Field \"%s\" not found."},
        {42, "DataSet not in Edit or Insert mode.(%s)"},
        {43, "Not editing."},
        {44, "Can't insert into dataset. (%s)"},
        {45, "Can't post. (%s) "},
        {46, "Can't update. (%s)"},
        {47, "Can't delete from dataset. (%s)"},
        {48, "Can't refresh row. (%s)"},
        {49, "Buffer not set."},
        {50, "Circular references not permitted.(%s)"},
        {51, "SQL Parse Error in :%s \r\n\r\n%s"},
        {52, "User abort."},
        {53, "Data set is uni-directional."},
        {54, "Cannot create shared resource. (Windows error %d)"},
        {55, "Windows API error. (Windows error %d [$%.8x])"},
        {56, "Column lists do not match."},
        {57, "Column types don't match. (From index: %d, To index: %d)"},
        {58, "Can't end a shared transaction unless it is forced and equal to the transaction's TimeoutAction."},
        {59, "Column types \"%s\" is not array field"},
        {60, "Dimension %d don't exist in \"%s\" "},
        {61, "SQL Dialect invalid"},
        {62, "InterBase library gds32.dll not found in the path. Please install InterBase to use this functionality"},
        {63, "%s is an InterBase6 function. Please upgrade to InterBase6 to use this functonality"},
        {64, "InterBase Install DLL ibinstall.dll not found in the path. Please install InterBase 6 to use this functionality"},
        {65, "Cannot perform operation -- service is not attached"},
        {66, "Cannot perform operation -- service is attached"},
        {67, "Server Name Missing"},
        {68, "Query Parameters missing or incorrect"},
        {69, "Start Parameters missing or incorrect"},
        {70, "Unexpected Output buffer value"},
        {71, "Generic ServiceStart not applicable: Use Specific Procedures to set configuration params"},
        {72, "SPB Constant Not supported"},
        {73, "SPB Constant Unknown"},
        {74, "Field Size too small. Field %s.%s"},
        {75, "%s. Can't use limited cache. \r\nCachedUpdates must be False,\r\nSelect must have \"Order by\" clause ,\r\nAll order fields must exist in fields section\r\nSelect can't use params with prefix \"NEW_\"\r\nUpdateTransaction must be equel Transaction or AutoCommit=True "},
        {76, "Error in %s. FieldList is empty."},
        {77, "%s can't use field \"%s\""},
        {78, "%s is an Firebird 2 function. Please upgrade to Firebird 2 to use this functonality"},
    };
    // Together with the first check this keeps the list as long as the table, so an entry cannot
    // be dropped unnoticed and codes 0 to 78 stay inside the table when used as index.
    ASSERT_EQ(static_cast<size_t>(ClientErrorCount), std::size(texts));
    for (const auto& [code, text] : texts)
        EXPECT_STREQ(text, ClientErrorTexts[code]) << code;
}

TEST(LibraryTexts, KeepTheirExactWording)
{
    // The constant stands on the left and its expected characters on the right. The format marks
    // are part of the wording: changing their number or type would break the calls that supply the
    // arguments.
    const std::pair<const char*, const char*> texts[] = {
        {SCantFindProcedure, "Can't find procedure %s in %s"},
        {SCantLoadLibrary, "Can't load library %s "},
        {SUnknownClientLibrary, "Can't perform operation %s. Unknown client library"},
        {SNotEnoughTimers, "Not enough timers available"},
        {SVariantIsNotArray, "Variant is not an array."},
        {SVariantArrayIndexOutOfBounds, "Variant array index out of bounds."},
        {SCantCreateVariantArray, "Unable to create variant array."},
        {SBeforeDisconnectOnDestroyError, "Error of %s.BeforeDisconnect. Probably you are trying to get access to destroyed components. %s"},
        {SLoginDialogNotFound, "Unable to find Database login dialog. "},
        {SInstallPropertyEditors, "Please, install package with property editors."},
        {SAddLoginDialogToUses, "Please, add QORDBLoginDlg into USES statement of your project."},
        {SLoginOKButton, "&OK"},
        {SLoginCancelButton, "&Cancel"},
        {SLoginUserNameLabel, "&User name"},
        {SLoginPasswordLabel, "&Password"},
        {SLoginRoleLabel, "Rol&e"},
        {SLoginCaption, "Database login"},
        {SLoginDatabaseLabel, "Database:"},
        {STransactionDifferentLibrary, "%s.\r\nTransaction can't work with different client library."},
        {SWideStringParamTooLong, "%s. Value for WideString Parameter \"%s\" too long"},
        {SParameterDoesNotExist, "Parameter \"%s\" does not exist in %s"},
        {SEOFInComment, "EOF in comment detected"},
        {SEOFInString, "EOF in string detected"},
        {SParameterNameExpected, "Parameter name expected"},
        {SNotQORDataSet, "%s is not TpQORDataSet"},
        {SUserAbortApplyUpdates, "User abort apply updates for %s %s"},
        {SCantGetRecordCount, "%s unable to get number of records"},
        {SLockUpdateQueryEmpty, "Unable to lock record. Update query is empty"},
        {SCantGenerateSQL, "%s: unable to generate %s because fields for \"%s\" do not exist in dataset."},
        {SRecordUpdateError, "Error of record updating:"},
        {SDeadlockDetected, "Deadlock detected"},
        {SRecordDoesNotExist, "Record does not exist"},
        {SMultipleRecordsEdited, "Attempt to edit multiple records"},
        {SCantSortInvalidParameter, "Can't sort. Invalid parameter: Fields["},
        {SRepositoryTableMissing, "Table QOR$DATASETS_INFO does not exist."},
        {SRepositoryNotUsed, "Can't use QOR$DATASETS_INFO.\r\nurDataSetInfo not included into Database.UseRepositories."},
        {SRepositoryInsertError, "Error of inserting new information record"},
        {SCantGetInfoFor, "Can't get info for "},
        {SDatabaseNotAssigned, "Database is not assigned"},
        {SDataSetIDNotPositive, ".DataSet_ID should be greater than 0"},
        {SCircularLinkNotAllowed, "Circular link is not allowed."},
    };
    // Compares characters, not pointers; a plain comparison of the two C strings would test their
    // addresses.
    for (const auto& [constant, text] : texts)
        EXPECT_STREQ(text, constant);
}

TEST(RaiseClientError, MessageIsTheFormattedTableTextAlone)
{
    try {
        // The trailing space in the argument must survive, which shows that arguments are put into
        // the text untrimmed.
        RaiseClientError(9, {"user_name "});
        FAIL() << "no exception";
    } catch (const EQORClientError& e) {
        EXPECT_EQ(9, e.ErrorCode());
        // A client error raised this way has no sender, so the message has no name line and equals
        // the raw text. The SQL and engine parts stay empty because they belong to server errors.
        EXPECT_EQ(nullptr, e.Sender());
        EXPECT_EQ("", e.SenderFullName());
        EXPECT_EQ("DPB Constant (user_name ) is unknown.", e.RawMessage());
        EXPECT_EQ("DPB Constant (user_name ) is unknown.", e.Message());
        EXPECT_EQ("", e.SQLMessage());
        EXPECT_EQ("", e.EngineMessage());
    }
}

TEST(RaiseClientError, IsAnEDatabaseError)
{
    // Callers that catch EDatabaseError must also receive the library's client errors. Code 0 has
    // no format marks and so needs no arguments.
    EXPECT_THROW(RaiseClientError(0), EDatabaseError);
}

TEST(RaiseClientError, ArgumentsThatDoNotFitTheTextRaiseTheFormatError)
{
    // Text 30 has a %d, which a string cannot fill. Text 51 has two %s marks but gets one
    // argument. Both must end in the format error, not in a client error with a half-filled
    // message.
    EXPECT_THROW(RaiseClientError(30, {"not a number"}), EConvertError);
    EXPECT_THROW(RaiseClientError(51, {"only one"}), EConvertError);
}

TEST(RaiseClientError, CodeOutsideTheTableIsRefused)
{
    // With 79 texts the last valid code is 78, so 79 is the first one past the end and -1 the
    // first one below the start.
    EXPECT_THROW(RaiseClientError(79), EAssertionFailed);
    EXPECT_THROW(RaiseClientError(-1), EAssertionFailed);
}

TEST(RaiseClientErrorFmt, UsesTheFreeTextWithErrorCodeMinusOne)
{
    try {
        RaiseClientErrorFmt("%s:Can't find or parse ORDER BY statement.", {"Main.DS1"});
        FAIL() << "no exception";
    } catch (const EQORClientError& e) {
        // The text does not come from the table, so no table index applies; -1 lies outside 0 to
        // 78 and cannot be confused with a table code.
        EXPECT_EQ(-1, e.ErrorCode());
        EXPECT_EQ("Main.DS1:Can't find or parse ORDER BY statement.", e.Message());
    }
}

TEST(ErrorMessageOptions, StartWithNameSQLAndEngineMessages)
{
    // 14 is binary 1110: three options are on and the lowest bit is off.
    EXPECT_EQ(14, GetErrorMessageOptions());
}

// A small owner chain: form "Main" owns an unnamed module that owns "DS1"; "A" stands alone, and
// "Q" is owned by an unnamed component.
class SenderChain : public ::testing::Test {
protected:
    // The members below are built before this body runs, so the whole owner chain exists when the
    // names are set. Module and UnnamedOwner keep their empty names on purpose.
    SenderChain()
    {
        Main->SetName("Main");
        DataSet->SetName("DS1");
        Single->SetName("A");
        Letter->SetName("Q");
    }

    TObjectPtr<TComponent> Main{new TComponent(nullptr)};
    // Owned components are held as raw pointers and are freed by their owner. Main must stay
    // declared before Module, and Module before DataSet, since each is the owner passed to the
    // next.
    TComponent* Module = new TComponent(Main.get());
    TComponent* DataSet = new TComponent(Module);
    TObjectPtr<TComponent> Single{new TComponent(nullptr)};
    TObjectPtr<TComponent> UnnamedOwner{new TComponent(nullptr)};
    TComponent* Letter = new TComponent(UnnamedOwner.get());
    TObjectPtr<TObject> PlainObject{new TObject};
};

TEST_F(SenderChain, NameLineOnlyForComponentNamesLongerThanOneCharacter)
{
    struct Case {
        const char* What;
        TObject* Sender;
        const char* FullName;
        const char* Message;
    };
    // SenderFullName joins the names along the owner chain and skips empty ones, so DS1 below the
    // unnamed module gives "Main.DS1". The message gets the name line when that full name is
    // longer than one character: "A" and "Q" are still reported as full names but leave the
    // message at "raw".
    const Case cases[] = {
        {"no sender", nullptr, "", "raw"},
        {"not a component", PlainObject.get(), "", "raw"},
        {"one-character name", Single.get(), "A", "raw"},
        {"one character after an unnamed owner", Letter, "Q", "raw"},
        {"owner chain", DataSet, "Main.DS1", "Main.DS1:\r\nraw"},
    };
    for (const Case& c : cases) {
        EQORError error(5, c.Sender, "raw");
        EXPECT_EQ(c.FullName, error.SenderFullName()) << c.What;
        EXPECT_EQ(c.Message, error.Message()) << c.What;
        EXPECT_EQ(c.Sender, error.Sender()) << c.What;
    }
}

TEST_F(SenderChain, SetRawMessageRebuildsTheMessage)
{
    EQORError error(5, DataSet, "first");
    // The message is composed text, not a live view of its parts, so replacing the raw text has to
    // build it again and keep the name line.
    error.SetRawMessage("second");
    EXPECT_EQ("second", error.RawMessage());
    EXPECT_EQ("Main.DS1:\r\nsecond", error.Message());
}

// ---------------------------------------------------------------------------------------------
// Client buffers

bool AllBytesAre(const void* block, size_t from, size_t to, unsigned char value)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    // The range is half open: from is included and to is not. An empty range counts as true.
    return std::all_of(bytes + from, bytes + to, [value](unsigned char b) { return b == value; });
}

TEST(ZeroedRealloc, AllocatesGrowsAndShrinksWithZeroedNewBytes)
{
    void* block = nullptr;
    // A null block with old size 0 is a plain allocation, and all 8 bytes must read as zero.
    ZeroedRealloc(block, 0, 8);
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(AllBytesAre(block, 0, 8, 0));

    // The pattern marks the old bytes. After growing from 8 to 64, bytes 0 to 7 must still hold
    // 0xAB and bytes 8 to 63 must be zero.
    std::memset(block, 0xAB, 8);
    ZeroedRealloc(block, 8, 64);
    EXPECT_TRUE(AllBytesAre(block, 0, 8, 0xAB));
    EXPECT_TRUE(AllBytesAre(block, 8, 64, 0));

    // The block may move on any resize. The pointer is updated through the reference, so copies
    // taken earlier are no longer valid.
    ZeroedRealloc(block, 64, 4);
    EXPECT_TRUE(AllBytesAre(block, 0, 4, 0xAB));

    // Size 0 frees the block and sets the pointer to null, so nothing is left for the test to
    // release.
    ZeroedRealloc(block, 4, 0);
    EXPECT_EQ(nullptr, block);
}

TEST(ZeroedRealloc, NewBlockIsZeroedWhateverTheOldSizeSays)
{
    void* block = nullptr;
    // The old size claims 16 bytes although there is no block. Zeroing just the part past the old
    // size would leave bytes 0 to 15 undefined, so a null block has to be cleared from the start.
    ZeroedRealloc(block, 16, 32);
    EXPECT_TRUE(AllBytesAre(block, 0, 32, 0));
    ZeroedRealloc(block, 32, 0);
}

TEST(ZeroedRealloc, NegativeSizeIsRefusedAndKeepsTheBlock)
{
    void* block = nullptr;
    ZeroedRealloc(block, 0, 8);
    void* before = block;
    // The refusal must come before the block is touched: the caller still owns it, at the same
    // address, and has to free it.
    EXPECT_THROW(ZeroedRealloc(block, 8, -1), EOutOfMemory);
    EXPECT_EQ(before, block);
    ZeroedRealloc(block, 8, 0);
}

// ---------------------------------------------------------------------------------------------
// Server errors composed from a client library that replays scripted texts

class ScriptedLibrary : public ::testing::Test {
protected:
    static std::string StubPath() { return std::string(QOR_STUB_DIR) + "/libstubfb_messages.so"; }

    // Library is loaded in the initialiser list, before the body asks for a handle to the same
    // file. The order matters, as the dlopen call below does not load anything itself.
    ScriptedLibrary() : Library(ClientLibraryByName(StubPath()))
    {
        // RTLD_NOLOAD returns a handle only if the library is already in memory. The scripting
        // functions therefore act on the same loaded copy whose functions Library calls.
        Stub = dlopen(StubPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!Stub)
            throw std::runtime_error("stub library not loaded");
    }
    // Balances the dlopen above. If the constructor throws, this does not run, but then there is
    // no handle to close.
    ~ScriptedLibrary() override { dlclose(Stub); }

    // F is a function type such as short(), and the result is a pointer to it. The cast cannot
    // check the signature, so F must match the stub's definition exactly.
    template <class F>
    F* Function(const char* name)
    {
        void* address = dlsym(Stub, name);
        if (!address)
            throw std::runtime_error(std::string("stub lacks ") + name);
        return reinterpret_cast<F*>(address);
    }

    void Script(long sqlCode, const char* sqlText, const std::vector<const char*>& lines)
    {
        // Sets the SQL code, its text and the engine lines that the stub will replay. An empty
        // list is passed with count 0, so its data pointer need not be valid.
        Function<void(long, const char*, const char* const*, int)>("stub_script_messages")(
            sqlCode, sqlText, lines.data(), static_cast<int>(lines.size()));
    }

    // Returns a copy of the exception, so that tests can check its fields in plain code after the
    // catch. An exception of another type passes through and fails the test.
    EQORInterBaseError RaiseWith(TObject* sender)
    {
        try {
            RaiseServerError(*Library, sender);
        } catch (const EQORInterBaseError& e) {
            return e;
        }
        // Reached if the raise function came back without throwing, which it must never do.
        throw std::runtime_error("RaiseServerError returned");
    }

    std::shared_ptr<IIBClientLibrary> Library;
    void* Stub = nullptr;
};

struct CompositionCase {
    const char* What;
    const char* SQLText;
    std::vector<const char*> EngineLines;
    const char* SQLMessage;
    const char* EngineMessage;
};

TEST_F(ScriptedLibrary, ComposesSQLAndEngineMessages)
{
    // Both kinds of text get a capital first letter if it is in a..z, and a period if they lack
    // one. The SQL text gets a line break only when the period had to be added: "invalid request."
    // stays on the line, "x" becomes "X." plus a break. An engine line gets its break either way,
    // and an empty line vanishes.
    const CompositionCase cases[] = {
        {"SQL text ending in a period gets no line break", "invalid request.", {"lock conflict"},
         "Invalid request.", "Lock conflict.\r\n"},
        {"literal backslash-n is removed", "unsuccessful\\nexecution", {},
         "Unsuccessfulexecution.\r\n", ""},
        {"every literal backslash-n", "a\\nb\\n", {}, "Ab.\r\n", ""},
        {"empty SQL text adds nothing", "", {"deadlock"}, "", "Deadlock.\r\n"},
        {"empty engine lines add nothing", "x", {"first", "", "second."}, "X.\r\n", "First.\r\nSecond.\r\n"},
        {"only a..z are capitalised", "1st try", {"\xE0\xE1\xE2", "_name", "Already"},
         "1st try.\r\n", "\xE0\xE1\xE2.\r\n_name.\r\nAlready.\r\n"},
        {"engine line ending in a period keeps one", "sql", {"done."}, "Sql.\r\n", "Done.\r\n"},
    };
    for (const CompositionCase& c : cases) {
        // Set again for each case, so that the composition starts from a vector with an error in
        // it, whatever the case before left behind.
        SetStatusVector({1, 335544345, 0});
        Script(-901, c.SQLText, c.EngineLines);
        const EQORInterBaseError e = RaiseWith(nullptr);
        EXPECT_EQ(c.SQLMessage, e.SQLMessage()) << c.What;
        EXPECT_EQ(c.EngineMessage, e.EngineMessage()) << c.What;
        // Without a sender the message is the SQL part followed directly by the engine part; a
        // separator is there only if the SQL part ends in one.
        EXPECT_EQ(std::string(c.SQLMessage) + c.EngineMessage, e.Message()) << c.What;
        // Server errors carry their text in the SQL and engine parts, so the raw message stays
        // empty.
        EXPECT_EQ("", e.RawMessage()) << c.What;
    }
}

TEST_F(ScriptedLibrary, CarriesTheCodesAndPassesTheThreadsStatusVector)
{
    // An error code followed by a string cluster with a null pointer. The code is what
    // ServerErrorCode must return, while ErrorCode takes the SQL code from the script.
    SetStatusVector({1, 335544344, 2, 0, 0});
    Script(-902, "sys error", {"I/O error"});
    const EQORInterBaseError e = RaiseWith(nullptr);
    EXPECT_EQ(-902, e.ErrorCode());
    EXPECT_EQ(335544344, e.ServerErrorCode());
    // Compares addresses: the client library must receive this thread's own vector and not a copy.
    // The cursor for fetching the engine lines must likewise start at its first word.
    EXPECT_EQ(&StatusVectorArray()[0], Function<const ISC_STATUS*()>("stub_seen_sqlcode_status")());
    EXPECT_EQ(&StatusVectorArray()[0], Function<ISC_STATUS*()>("stub_seen_first_cursor")());
    // The code obtained from the vector has to be the one used to ask for the SQL text, with the
    // buffer's real length given alongside.
    EXPECT_EQ(-902, Function<short()>("stub_seen_sql_code")());
    EXPECT_EQ(512, Function<short()>("stub_seen_sql_buffer_length")());
}

TEST_F(ScriptedLibrary, SenderNameLineComesFirst)
{
    TObjectPtr<TComponent> form(new TComponent(nullptr));
    form->SetName("Main");
    auto* database = new TComponent(form.get());
    database->SetName("DB1");
    TObjectPtr<TComponent> single(new TComponent(nullptr));
    single->SetName("D");
    struct Case {
        const char* What;
        TObject* Sender;
        const char* Message;
    };
    // The SQL text already ends in a period, so the engine text follows it without a break. The
    // name line is put in front under the same rule as for other errors: "Main.DB1" is long
    // enough, the single "D" is not.
    const Case cases[] = {
        {"no sender", nullptr, "Invalid request.Lock conflict.\r\n"},
        {"one-character name", single.get(), "Invalid request.Lock conflict.\r\n"},
        {"full name", database, "Main.DB1:\r\nInvalid request.Lock conflict.\r\n"},
    };
    for (const Case& c : cases) {
        SetStatusVector({1, 335544345, 0});
        Script(-901, "invalid request.", {"lock conflict"});
        const EQORInterBaseError e = RaiseWith(c.Sender);
        EXPECT_EQ(c.Message, e.Message()) << c.What;
        EXPECT_EQ(c.Sender, e.Sender()) << c.What;
    }
}

TEST_F(ScriptedLibrary, ClientErrorAfterAFailedCallKeepsThatCallsEngineCode)
{
    const ISC_STATUS failure[] = {1, 335544344, 0};
    // Scripts the three status words that the stub's next failing call reports.
    Function<void(const ISC_STATUS*, int)>("stub_script_status")(failure, 3);
    // Clears the vector first, so the engine code found later can only come from the attach call.
    SetStatusVector({});
    isc_db_handle db = 0;
    EXPECT_NE(0, Library->isc_attach_database(StatusVectorArray(), 0, "x.fdb", &db, 0, nullptr));
    try {
        RaiseClientError(14);
        FAIL() << "no exception";
    } catch (const EQORClientError& e) {
        EXPECT_EQ(14, e.ErrorCode());
        // A client error also picks up the engine code still in the thread's vector, so the cause
        // of the failed call is not lost. Its own code and text are unaffected, and the message
        // does not mention the engine.
        EXPECT_EQ(335544344, e.ServerErrorCode());
        EXPECT_EQ("Database name is missing.", e.Message());
    }
}

// ---------------------------------------------------------------------------------------------
// The real server

TEST(ServerError, AttachToAMissingFileNamesTheFileAndTheSystemError)
{
    const TestServerConfig& server = TestServer();
    auto library = ClientLibraryByName(DefaultClientLibraryName());
    TStringList params;
    params.Add("user_name=" + server.User);
    params.Add("password=" + server.Password);
    std::string dpb;
    uint16_t dpbLength = 0;
    // Turns the name=value lines into the binary parameter block and reports its length
    // separately. The block is passed with that length, not as a zero-terminated string.
    BuildDPB(params, dpb, dpbLength);

    // The directory is the test server's own and the file must not exist there; the user and
    // password are valid, so the attach fails on the file and not on the login.
    const std::string file = server.DatabaseDir + "/no_such_database.fdb";
    const std::string name = server.Server + ":" + file;
    TObjectPtr<TComponent> form(new TComponent(nullptr));
    form->SetName("Main");
    auto* database = new TComponent(form.get());
    database->SetName("DB1");

    isc_db_handle db = 0;
    // The attach must fail for the rest to mean anything. It leaves its error in the thread's
    // vector, and no other client call may come between it and RaiseServerError, which reads that
    // vector.
    ASSERT_NE(0, library->isc_attach_database(StatusVectorArray(), static_cast<short>(name.size()), name.c_str(),
                                              &db, static_cast<short>(dpbLength), dpb.data()));
    try {
        RaiseServerError(*library, database);
        FAIL() << "no exception";
    } catch (const EQORInterBaseError& e) {
        EXPECT_EQ(-902, e.ErrorCode());
        EXPECT_EQ(335544344, e.ServerErrorCode());
        EXPECT_EQ(database, e.Sender());
        // The parts in order: the sender's name line, the text for SQL code -902, then the
        // engine's lines from the failed open down to the system's own reason. The period and line
        // break after each are added during composition, as the scripted cases above show.
        EXPECT_EQ("Main.DB1:\r\n"
                  "Unsuccessful execution caused by a system error that precludes successful execution of "
                  "subsequent statements.\r\n"
                  "I/O error during \"open\" operation for file \"" + file + "\".\r\n"
                  "Error while trying to open file.\r\n"
                  "No such file or directory.\r\n",
                  e.Message());
    }
}

}  // namespace

// Blob values against the private test server: the blob stream (loading, writing back, modes,
// positions, the old value, the cache-file layout), the blob swap cache (file names, unsafe names,
// modes of files and folders, lying or truncated cache files, the events) and the validation thread.
#include "QORMiscellaneous.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQORProps.h"
#include "qor.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// BODY is a binary blob and NOTE a text one. SET TERM switches the statement end to ^ so that the
// semicolons inside the procedure do not cut it apart. TWICE is never called; it is there because
// its compiled form, stored in the system tables, is what the BLR test reads.
const char* const Schema = R"(
CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE 0, NOTE BLOB SUB_TYPE 1, TITLE VARCHAR(40));
SET TERM ^;
CREATE PROCEDURE TWICE (X INTEGER) RETURNS (Y INTEGER) AS BEGIN Y = X * 2; SUSPEND; END^
SET TERM ;^
)";

// Bytes 0, 1, 2, ... 255, 0, 1, ... of the given length.
std::string Pattern(size_t Length)
{
    std::string bytes(Length, '\0');
    // The values run from 0 to 250 and then start over. As 251 does not divide the segment length
    // (65535 % 251 is 24), a segment that is lost, repeated or swapped changes the bytes and
    // cannot go unnoticed.
    for (size_t i = 0; i < Length; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// Reads in binary mode, so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, which is why a caller that needs the content checks for that first.
std::string FileText(const fs::path& File)
{
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The stream is closed on return, so the bytes are in the file before
// the next step of a test opens it.
void WriteFileText(const fs::path& File, const std::string& Text)
{
    std::ofstream out(File, std::ios::binary | std::ios::trunc);
    out << Text;
}

// Only the permission bits are kept. lstat looks at a symbolic link itself and not at its target,
// and if the call fails the zeroed structure gives 0, which matches none of the expected modes.
unsigned Mode(const fs::path& Path)
{
    struct stat info {};
    lstat(Path.c_str(), &info);
    return info.st_mode & 0777;
}

// Every regular file below Folder.
std::vector<fs::path> FilesBelow(const fs::path& Folder)
{
    // Folder must exist, or the iterator throws. Linked folders are not entered.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(Folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

class BlobTest : public ::testing::Test {
protected:
    // The tests share one database, and TearDown commits what they stored. Each test therefore
    // uses row ids of its own, such as 2 in the one about damaged cache files and 20 and 21 in the
    // one about Assign.
    static void SetUpTestSuite()
    {
        Server = new TestDatabase("blobs");
        Server->Execute(Schema);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override
    {
        // The process id and the test's name make the folder unique, so runs side by side do not
        // disturb each other. It is removed first in case an earlier process with the same id left
        // one behind.
        Swap = fs::temp_directory_path() / ("qor-swap-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Swap);
        Database = NewConnection(Server->ConnectString());
        Database->SetSQLDialect(3);
        Transaction.reset(new TQORTransaction(nullptr));
        Transaction->SetDefaultDatabase(Database.get());
        Database->Connect();
        Transaction->StartTransaction();
    }

    void TearDown() override
    {
        // The validation works on files below Swap in a thread of its own, so it has to be
        // finished before the connection goes and the folder is removed.
        WaitForBlobCacheValidations();
        if (Transaction->Active()) Transaction->Commit();
        Transaction.reset();
        Database.reset();
        fs::remove_all(Swap);
    }

    // SetUp has already connected when a test calls this, so the check of the cache files that
    // follows a connect does not run for this connection until it is closed and opened again.
    void ActivateSwap()
    {
        Database->BlobSwapSupport()->SetSwapDir(Swap.string());
        Database->BlobSwapSupport()->SetActive(true);
    }
    // The connection's own folder in the swap folder.
    fs::path Own() const { return fs::path(BlobSwapDatabaseDir(Database.get())); }

    // The two key values are joined to 12_AB, which gives the cache file 12_AB.blb in the tests
    // below. With null for the list the stream belongs to no owner's list. Nothing is read here:
    // the value is loaded at the first access, so a test can still change the connection or the
    // transaction.
    TObjectPtr<TQORBlobStream> NewStream(TBlobStreamMode Mode, const ISC_QUAD& ID = NullBlobID)
    {
        TObjectPtr<TQORBlobStream> stream(new TQORBlobStream(0, {Variant(12), Variant("AB"s)}, "BODY", "DOCS", nullptr));
        stream->SetDatabase(Database.get());
        stream->SetTransaction(Transaction.get());
        stream->SetMode(Mode);
        stream->SetBlobID(ID);
        return stream;
    }

    // A new blob holding Bytes, written through a stream.
    ISC_QUAD NewBlob(const std::string& Bytes)
    {
        auto stream = NewStream(bmWrite);
        stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        // Save creates the blob on the server and gives the stream its id. The blob is not yet
        // part of a row, so it is readable within this transaction but would not outlast it.
        stream->Save();
        return stream->BlobID();
    }

    // A row with Bytes in BODY; answers the id the row's blob got.
    ISC_QUAD StoreRow(int ID, const std::string& Bytes)
    {
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(Transaction.get());
        // MATCHING (ID) makes a repeated call replace the row and not fail on the primary key.
        query->SQL()->SetText("UPDATE OR INSERT INTO DOCS (ID, BODY) VALUES (:ID, :BODY) MATCHING (ID)");
        query->ParamByName("ID")->SetAsInteger(ID);
        query->ParamByName("BODY")->SetAsString(Bytes);
        query->ExecQuery();
        // The id is read back from the row, because the server gives a blob its lasting id when
        // the row is stored; the id used for the parameter is only a temporary one.
        return RowBlobID(ID);
    }

    ISC_QUAD RowBlobID(int ID)
    {
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(Transaction.get());
        query->SQL()->SetText("SELECT BODY FROM DOCS WHERE ID = :ID");
        query->ParamByName("ID")->SetAsInteger(ID);
        query->ExecQuery();
        // Takes the eight-byte id out of the column and leaves the blob's content unread.
        return query->Fields(0)->GetAsQuad();
    }

    // A new stream is used each time, so the answer comes from a fresh load and not from a value
    // that another stream still has in memory.
    std::string ReadValue(const ISC_QUAD& ID)
    {
        auto stream = NewStream(bmRead, ID);
        return stream->GetAsString();
    }

    static TestDatabase* Server;
    fs::path Swap;
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
};

TestDatabase* BlobTest::Server = nullptr;

// ---------------------------------------------------------------------------------------------
// The stream

TEST_F(BlobTest, ValuesOfEverySizeGoToTheServerAndBackInSegmentsOfAtMost65535Bytes)
{
    struct Case {
        size_t Length;
        int32_t Segments;
    };
    // The lengths lie around the limit of 65535 bytes: 65536 needs a second segment for one byte,
    // 70000 splits into 65535 and 4465, and 200000 into three full segments and one of 3395. An
    // empty value has no segment, so its largest segment is not checked.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{65535, 1}, Case{65536, 2}, Case{70000, 2}, Case{200000, 4}}) {
        SCOPED_TRACE(c.Length);
        const std::string bytes = Pattern(c.Length);
        const ISC_QUAD id = NewBlob(bytes);
        auto reader = NewStream(bmRead, id);
        EXPECT_EQ(bytes, reader->GetAsString());
        EXPECT_EQ(c.Segments, reader->NumSegments());
        if (c.Length > 0) {
            EXPECT_EQ(std::min<int32_t>(static_cast<int32_t>(c.Length), MaxBlobSegment), reader->MaxSegmentSize());
        }
    }
}

TEST_F(BlobTest, SaveWritesANewBlobAndLeavesTheOldOneAsItWas)
{
    const ISC_QUAD first = NewBlob("first value");
    auto stream = NewStream(bmReadWrite, first);
    EXPECT_EQ("first value", stream->GetAsString());
    stream->SetPosition(0);
    // The first write after loading replaces the whole value. Had it only overwritten the first
    // six bytes, the result would be "secondvalue".
    stream->WriteBuffer("second", 6);
    EXPECT_TRUE(stream->Modified());
    stream->Save();
    EXPECT_FALSE(stream->Modified());
    EXPECT_FALSE(IsNullBlobID(stream->BlobID()));
    EXPECT_NE(first.gds_quad_low, stream->BlobID().gds_quad_low);
    EXPECT_EQ("second", ReadValue(stream->BlobID()));
    // Saving never changes a blob in place: the stream moves to a new id and the value under the
    // old id can still be read.
    EXPECT_EQ("first value", ReadValue(first));
    // Saved: the next change keeps the saved value as the old one.
    stream->SetPosition(0);
    stream->WriteBuffer("x", 1);
    stream->RestoreOldValue();
    EXPECT_EQ("second", stream->GetAsString());
}

TEST_F(BlobTest, AReadWriteStreamWithoutIdStartsEmptyWithoutTheServer)
{
    TObjectPtr<TQORBlobStream> stream(new TQORBlobStream());
    stream->SetMode(bmReadWrite);  // no connection at all: any server call would fail
    EXPECT_EQ(0, stream->Size());
    EXPECT_EQ("", stream->GetAsString());
    stream->WriteBuffer("abc", 3);
    EXPECT_EQ("abc", stream->GetAsString());
    // Loading and writing needed no connection; Save is the first step here that does, and it
    // names the database as what it lacks.
    ExpectClientError(21, "Database not assigned for BlobStream.", [&] { stream->Save(); });
    // Reading the id of no blob gives the empty value.
    EXPECT_EQ("", NewStream(bmRead, NullBlobID)->GetAsString());
}

TEST_F(BlobTest, ModesAndMissingConnectionsOrTransactionsAreRefused)
{
    const ISC_QUAD id = NewBlob("value");
    auto writer = NewStream(bmWrite);
    ExpectClientError(35, "Blob stream cannot be read.", [&] { writer->GetAsString(); });
    char byte = 0;
    ExpectClientError(35, "Blob stream cannot be read.", [&] { writer->Read(&byte, 1); });
    auto reader = NewStream(bmRead, id);
    ExpectClientError(36, "Blob stream cannot be written.", [&] { reader->Write("x", 1); });

    // Neither is started: idle is a transaction that has not begun, and closed a connection that
    // was never opened. They provide the two states that differ from having none at all.
    TObjectPtr<TQORTransaction> idle(new TQORTransaction(nullptr));
    idle->SetDefaultDatabase(Database.get());
    TObjectPtr<TQORDatabase> closed(NewConnection(Server->ConnectString()));
    struct Case {
        TQORDatabase* DB;
        TQORTransaction* TR;
        int Code;
        std::string Text;
    };
    for (const Case& c : {Case{nullptr, Transaction.get(), 21, "Database not assigned for BlobStream."},
                          Case{closed.get(), Transaction.get(), 12, "BlobStream: Cannot perform operation -- DB is not open."},
                          Case{Database.get(), nullptr, 22, "Transaction not assigned for BlobStream."},
                          Case{Database.get(), idle.get(), 15, "BlobStream :Transaction is not active."}}) {
        SCOPED_TRACE(c.Code);
        auto stream = NewStream(bmRead, id);
        stream->SetDatabase(c.DB);
        stream->SetTransaction(c.TR);
        ExpectClientError(c.Code, c.Text, [&] { stream->GetAsString(); });
        // Without a blob id there is nothing to load, so the write succeeds even with the faulty
        // connection and the error comes from Save alone. The stream above covers the same four
        // cases for loading.
        auto changed = NewStream(bmReadWrite);
        changed->SetDatabase(c.DB);
        changed->SetTransaction(c.TR);
        changed->WriteBuffer("x", 1);
        ExpectClientError(c.Code, c.Text, [&] { changed->Save(); });
    }
    // Writing goes to the update transaction when one is set.
    auto changed = NewStream(bmWrite);
    // The stream's own transaction is active, so the error shows that Save looked at the update
    // transaction. The failed Save keeps the value: after StartTransaction the same call succeeds
    // without another write.
    changed->SetUpdateTransaction(idle.get());
    changed->WriteBuffer("x", 1);
    ExpectClientError(15, "BlobStream :Transaction is not active.", [&] { changed->Save(); });
    idle->StartTransaction();
    changed->Save();
    auto reader2 = NewStream(bmRead, changed->BlobID());
    // The new blob belongs to the uncommitted transaction that wrote it, so it has to be read
    // through that one.
    reader2->SetTransaction(idle.get());
    EXPECT_EQ("x", reader2->GetAsString());
    idle->Commit();
}

TEST_F(BlobTest, TheFirstWriteReplacesTheValueAndRestoreBringsItBack)
{
    const std::string hundred = Pattern(100);
    auto stream = NewStream(bmReadWrite, NewBlob(hundred));
    EXPECT_EQ(100, stream->Size());
    stream->SetPosition(0);
    stream->WriteBuffer("0123456789", 10);
    EXPECT_EQ(10, stream->Size());
    std::string old(200, '\0');
    // Asks for 200 bytes and gets the 100 that the old value has, although the current value is
    // down to 10.
    EXPECT_EQ(100, stream->ReadOldValue(old.data(), 200));
    EXPECT_EQ(hundred, old.substr(0, 100));
    EXPECT_EQ(100, stream->SeekOldValue(0, soBeginning));
    stream->RestoreOldValue();
    EXPECT_FALSE(stream->Modified());
    EXPECT_EQ(hundred, stream->GetAsString());

    // A value loaded from another stream keeps the value before it as the old one, too.
    TStringStream source("new");
    // With false the source is taken as plain content; with true a cache-file header would be
    // expected in front of it.
    stream->LoadFromStream(source, false);
    EXPECT_EQ("new", stream->GetAsString());
    stream->RestoreOldValue();
    EXPECT_EQ(hundred, stream->GetAsString());
}

TEST_F(BlobTest, PositionsBeforeTheStartOrPastTheEndNeverReachOutsideTheValue)
{
    auto stream = NewStream(bmReadWrite, NewBlob("abcdef"));
    char buffer[8] = {};
    // Seek accepts a position outside the value. It is Read that answers 0 bytes for it, before
    // the start as well as past the end.
    stream->Seek(-3, soBeginning);
    EXPECT_EQ(0, stream->Read(buffer, 8));
    stream->Seek(10, soEnd);
    EXPECT_EQ(0, stream->Read(buffer, 8));
    // Writing before the start is refused and changes nothing.
    stream->Seek(-2, soBeginning);
    EXPECT_THROW(stream->WriteBuffer("xy", 2), EWriteError);
    // Past the end the gap is filled with zeros (the first write replaced the value).
    stream->Seek(3, soBeginning);
    // Three zero bytes and the two letters make five bytes. The old "abc" does not show through
    // the gap, because this is the first write that succeeds.
    stream->WriteBuffer("xy", 2);
    EXPECT_EQ(std::string("\0\0\0xy", 5), stream->GetAsString());
}

TEST_F(BlobTest, DestroyingAStreamMovesTheLastOfItsListIntoItsPlace)
{
    std::vector<TQORBlobStream*> list;
    auto* first = new TQORBlobStream(0, {}, "F", "T", &list);
    auto* second = new TQORBlobStream(1, {}, "F", "T", &list);
    auto* third = new TQORBlobStream(2, {}, "F", "T", &list);
    EXPECT_EQ(1, second->Index());
    // The last stream fills the free place, so removal does not shift the others, and its Index
    // changes from 2 to 0 while the second stream keeps 1. Code that stores an index must expect
    // it to change when another stream of the list is freed.
    first->Free();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(third, list[0]);
    EXPECT_EQ(0, third->Index());
    EXPECT_EQ(second, list[1]);
    third->Free();
    second->Free();
    EXPECT_TRUE(list.empty());
}

TEST_F(BlobTest, BlrIsReadAsTextWhenTheConnectionAsksForIt)
{
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetDatabase(Database.get());
    query->SetTransaction(Transaction.get());
    query->SQL()->SetText("SELECT RDB$PROCEDURE_BLR FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'TWICE'");
    query->ExecQuery();
    // Subtype 2 marks the compiled form of procedures. Read plainly it is binary and starts with
    // its version byte; the cast keeps a byte above 127 from being compared as a negative number.
    ASSERT_EQ(2, query->Fields(0)->GetSQLSubtype());
    const std::string raw = query->Fields(0)->GetAsString();
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(blr_version5, static_cast<unsigned char>(raw[0]));
    // The switch takes effect at the next read of the same field, and the query need not be run
    // again.
    Database->SetUseBlrToTextFilter(true);
    const std::string text = query->Fields(0)->GetAsString();
    EXPECT_NE(std::string::npos, text.find("blr_version5")) << text.substr(0, 200);
}

// ---------------------------------------------------------------------------------------------
// The cache-file layout

TEST_F(BlobTest, TheHeaderRoundTripsAndEveryLyingOrTruncatedFileIsAMismatch)
{
    const std::string body = Pattern(300);
    const ISC_QUAD id = NewBlob(body);
    auto source = NewStream(bmRead, id);
    TMemoryStream file;
    // With true a header goes before the body. Its parts start at fixed places, which the cases
    // below rely on: version at 13, id at 17 with its low half at 21, length at 25, key count at
    // 29 and the table name's length at 33.
    source->SaveToStream(file, true);
    const std::string good(static_cast<const char*>(file.Memory()), static_cast<size_t>(file.Size()));
    // Marker, version, id, length, key count, "DOCS", "BODY", "12_AB", body.
    ASSERT_EQ(13u + 4 + 8 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 5 + 300, good.size());
    EXPECT_EQ("QOR$BLOB_BODY", good.substr(0, 13));

    // Each content is tried on a new stream, so a refused file cannot influence the next one. The
    // answer tells whether the file was accepted for this blob, table, field and key.
    auto loads = [&](const std::string& content) {
        auto target = NewStream(bmRead, id);
        target->Size();  // loaded from the server: the length is known
        TStringStream stream(content);
        return target->LoadFromStream(stream, true);
    };
    EXPECT_TRUE(loads(good));

    // Overwrites one 32-bit number of the valid file, lowest byte first, and leaves the rest as it
    // is. Each case built with it therefore has a single wrong number.
    auto withInt = [&](size_t Offset, uint32_t Value) {
        std::string changed = good;
        for (int i = 0; i < 4; ++i) changed[Offset + static_cast<size_t>(i)] = static_cast<char>(Value >> (8 * i));
        return changed;
    };
    struct Case {
        const char* What;
        std::string Content;
    };
    // The length 299 contradicts the 300 bytes known from the server, and the key count 3 the
    // stream's two keys. The huge lengths point far past the end of the file, and 0xFFFFFFFF is -1
    // as a signed number. Cutting at 30 bytes ends the file inside the key count, which starts at
    // 29.
    const std::vector<Case> cases = {
        {"marker", "QOR$BLOB_BODX" + good.substr(13)},
        {"version", withInt(13, 2)},
        {"blob id", withInt(21, id.gds_quad_low + 1)},
        {"length", withInt(25, 299)},
        {"key count", withInt(29, 3)},
        {"huge table name", withInt(33, 0x7FFFFFF0)},
        {"negative table name", withInt(33, 0xFFFFFFFF)},
        {"huge key text", withInt(13 + 4 + 8 + 4 + 4 + 8 + 8, 0x7FFFFFF0)},
        {"truncated body", good.substr(0, good.size() - 1)},
        {"truncated header", good.substr(0, 30)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_FALSE(loads(c.Content));
    }
}

// ---------------------------------------------------------------------------------------------
// The blob swap cache

TEST_F(BlobTest, TheSwapFolderFollowsTheProgramFolder)
{
    // Needs no connection. Until it is activated it answers an empty folder, whatever the
    // program's folder is.
    TBlobSwapSupport support;
    EXPECT_EQ("", support.ActualSwapDir());
    support.SetActive(true);
    const std::string program = ApplicationFolder();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ('/', program.back());
    EXPECT_TRUE(fs::exists(fs::path(program) / "QORMiscellaneous_test"));
    struct Case {
        std::string SwapDir;
        std::string Expected;
    };
    // The placeholder is recognized in either case and replaced by the program's folder, which
    // already ends in a slash. A path without a slash at its end gets one, and one that has it
    // gets no second.
    for (const Case& c : {Case{"{APP_PATH}", program}, Case{"{app_path}cache", program + "cache/"},
                          Case{"/var/tmp/blobs", "/var/tmp/blobs/"}, Case{"/var/tmp/blobs/", "/var/tmp/blobs/"}}) {
        support.SetSwapDir(c.SwapDir);
        EXPECT_EQ(c.Expected, support.ActualSwapDir()) << c.SwapDir;
    }
}

TEST_F(BlobTest, AValueIsCachedOnceAndThenReadFromItsFile)
{
    ActivateSwap();
    const std::string body = Pattern(5000);
    // The id must come from a stored row, because a blob that is in no row yet is not cached.
    const ISC_QUAD id = StoreRow(1, body);
    std::vector<std::string> events;
    Database->AfterSaveBlobToSwap = [&](const std::string&, const std::string&, const std::vector<Variant>&,
                                        const std::string& FileName) { events.push_back("saved " + FileName); };
    Database->AfterLoadBlobFromSwap = [&](const std::string&, const std::string&, const std::vector<Variant>&,
                                          const std::string& FileName) { events.push_back("loaded " + FileName); };
    auto first = NewStream(bmRead, id);
    EXPECT_EQ(body, first->GetAsString());
    // The first read comes from the server and writes the file on the way; the second stream finds
    // the file and says so through FromSwap.
    EXPECT_FALSE(first->FromSwap());
    const fs::path file = Own() / "DOCS" / "BODY" / "12_AB.blb";
    ASSERT_TRUE(fs::exists(file));
    // Blob contents may be private, so the owner alone may read the file or enter its folders.
    EXPECT_EQ(0600u, Mode(file));
    EXPECT_EQ(0700u, Mode(Own() / "DOCS"));
    EXPECT_EQ(0700u, Mode(Own() / "DOCS" / "BODY"));

    auto second = NewStream(bmRead, id);
    EXPECT_EQ(body, second->GetAsString());
    EXPECT_TRUE(second->FromSwap());
    // Comparing the whole list also shows that each event fired once: the second read did not save
    // the file again.
    EXPECT_EQ((std::vector<std::string>{"saved " + file.string(), "loaded " + file.string()}), events);

    // Values shorter than the least length to swap stay out of the cache.
    fs::remove(file);
    // The limit is one byte above the 5000 of the value. The file has been removed just before, so
    // it would exist again only if this read had written it.
    Database->BlobSwapSupport()->SetMinBlobSizeToSwap(5001);
    EXPECT_EQ(body, NewStream(bmRead, id)->GetAsString());
    EXPECT_FALSE(fs::exists(file));
}

// Two databases with the same table share a swap folder: the first blob of each fresh table has the
// same id and length, and each connection still reads its own value.
TEST_F(BlobTest, DatabasesSharingASwapFolderKeepTheirValuesApart)
{
    // Members are destroyed from the last to the first, so the transaction goes before its
    // connection and the connection before the database it is open on.
    struct TSide {
        std::unique_ptr<TestDatabase> Server;
        TObjectPtr<TQORDatabase> Database;
        TObjectPtr<TQORTransaction> Transaction;
        ISC_QUAD ID{};
    };
    // Both texts are 18 bytes long. With equal ids, lengths, names and keys, nothing in a file's
    // header tells the two databases apart; the folder has to.
    const std::vector<std::string> values = {"value of the first", "value of the other"};
    std::vector<TSide> sides(2);
    for (size_t i = 0; i < sides.size(); ++i) {
        TSide& side = sides[i];
        side.Server.reset(new TestDatabase("swapshare" + std::to_string(i)));
        side.Server->Execute(Schema);
        side.Database = NewConnection(side.Server->ConnectString());
        side.Database->SetSQLDialect(3);
        side.Database->BlobSwapSupport()->SetSwapDir(Swap.string());
        side.Database->BlobSwapSupport()->SetActive(true);
        side.Database->Connect();
        side.Transaction.reset(new TQORTransaction(nullptr));
        side.Transaction->SetDefaultDatabase(side.Database.get());
        side.Transaction->StartTransaction();
        TObjectPtr<TQORQuery> insert(new TQORQuery(nullptr));
        insert->SetDatabase(side.Database.get());
        insert->SetTransaction(side.Transaction.get());
        insert->SQL()->SetText("INSERT INTO DOCS (ID, BODY) VALUES (1, :BODY) RETURNING BODY");
        insert->ParamByName("BODY")->SetAsString(values[i]);
        insert->ExecQuery();
        side.ID = insert->Fields(0)->GetAsQuad();
    }
    // The condition the test rests on: if the ids differed, the header check alone would keep the
    // values apart and the folders would not be put to the test.
    ASSERT_EQ(sides[0].ID.gds_quad_high, sides[1].ID.gds_quad_high);
    ASSERT_EQ(sides[0].ID.gds_quad_low, sides[1].ID.gds_quad_low);
    EXPECT_NE(BlobSwapDatabaseDir(sides[0].Database.get()), BlobSwapDatabaseDir(sides[1].Database.get()));
    // Round 0 reads from the servers and fills the cache, and round 1 must be served from the
    // files. With a shared file, one side would get the other's text or have to go back to its
    // server.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < sides.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", database " + std::to_string(i));
            TObjectPtr<TQORBlobStream> stream(new TQORBlobStream(0, {Variant(1)}, "BODY", "DOCS", nullptr));
            stream->SetDatabase(sides[i].Database.get());
            stream->SetTransaction(sides[i].Transaction.get());
            stream->SetBlobID(sides[i].ID);
            EXPECT_EQ(values[i], stream->GetAsString());
            EXPECT_EQ(round == 1, stream->FromSwap());
        }
    }
    // The connections are closed here, while both databases still exist; those are dropped later
    // with the vector.
    for (TSide& side : sides) {
        side.Transaction->Commit();
        side.Transaction.reset();
        side.Database.reset();
    }
}

TEST_F(BlobTest, APostedValueIsOfferedToTheCacheUnderItsNewId)
{
    ActivateSwap();
    auto stream = NewStream(bmReadWrite);
    stream->WriteBuffer("posted", 6);
    stream->Save();
    // A blob not yet stored in a row has no relation in its id: not cached.
    EXPECT_FALSE(fs::exists(Own() / "DOCS" / "BODY" / "12_AB.blb"));
    TObjectPtr<TQORQuery> insert(new TQORQuery(nullptr));
    insert->SetDatabase(Database.get());
    insert->SetTransaction(Transaction.get());
    insert->SQL()->SetText("INSERT INTO DOCS (ID, BODY) VALUES (7, :BODY)");
    // Passes on the id of the blob already written, so the content is not sent a second time.
    insert->ParamByName("BODY")->SetAsQuad(stream->BlobID());
    insert->ExecQuery();
    const ISC_QUAD posted = RowBlobID(7);
    // Storing the row gave the blob its lasting id. Told of it, the stream can write the cache
    // file under an id that later readers will ask for, and the next stream is served from that
    // file without a first read from the server.
    stream->UpdateBlobID(posted);
    const fs::path file = Own() / "DOCS" / "BODY" / "12_AB.blb";
    ASSERT_TRUE(fs::exists(file));
    auto reader = NewStream(bmRead, posted);
    EXPECT_EQ("posted", reader->GetAsString());
    EXPECT_TRUE(reader->FromSwap());
}

TEST_F(BlobTest, ACacheFileThatDoesNotMatchIsDeletedAndTheServerAnswers)
{
    ActivateSwap();
    const std::string body = Pattern(1000);
    const ISC_QUAD id = StoreRow(2, body);
    const fs::path file = Own() / "DOCS" / "BODY" / "12_AB.blb";
    NewStream(bmRead, id)->GetAsString();
    const std::string good = FileText(file);
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* What;
        std::string Content;
    };
    std::string otherLength = good;
    // Byte 25 is the lowest byte of the length. For 1000 it is 0xE8, so adding one makes the file
    // claim 1001 bytes.
    otherLength[25] = static_cast<char>(otherLength[25] + 1);
    std::string lyingKey = good;
    // Counted from the end: 1000 bytes of body, five of key text and four of its length. The
    // changed byte turns the length 5 into 127, which would run on into the body.
    lyingKey[good.size() - 1000 - 9] = '\x7F';  // the key text's length word
    for (const Case& c : {Case{"length differs from the server's", otherLength}, Case{"lying key length", lyingKey},
                          Case{"truncated", good.substr(0, 40)}, Case{"foreign bytes", "garbage"}}) {
        SCOPED_TRACE(c.What);
        WriteFileText(file, c.Content);
        auto stream = NewStream(bmRead, id);
        // A damaged file must not reach the caller as an error: the value comes from the server
        // and FromSwap stays false.
        EXPECT_EQ(body, stream->GetAsString());
        EXPECT_FALSE(stream->FromSwap());
        // Deleted, then written again from the server's value.
        EXPECT_EQ(good, FileText(file));
    }
}

TEST_F(BlobTest, UnsafeNamesAndKeysStayInsideTheSwapFolder)
{
    ActivateSwap();
    const ISC_QUAD id = StoreRow(3, "secret");
    struct Case {
        std::string Table;
        std::string Field;
        Variant Key;
        std::string Expected;  // below the swap folder
    };
    // A leading dot, slashes, the backslash, the percent sign and control characters are written
    // as % and two hex digits, so "../x" becomes "%2E.%2Fx". Escaping the first dot is enough to
    // keep ".." from naming the parent folder. Escaping the percent sign keeps a name that already
    // contains such a sequence distinct from an escaped one.
    for (const Case& c : {Case{"DOCS", "BODY", Variant("../x"s), "DOCS/BODY/%2E.%2Fx.blb"},
                          Case{"A/B", "BODY", Variant(1), "A%2FB/BODY/1.blb"},
                          Case{"..", "..", Variant("..\\..\\y"s), "%2E./%2E./%2E.%5C..%5Cy.blb"},
                          Case{"DOCS", "BO%DY", Variant("k\n"s), "DOCS/BO%25DY/k%0A.blb"}}) {
        SCOPED_TRACE(c.Expected);
        TObjectPtr<TQORBlobStream> stream(new TQORBlobStream(0, {c.Key}, c.Field, c.Table, nullptr));
        stream->SetDatabase(Database.get());
        stream->SetTransaction(Transaction.get());
        stream->SetBlobID(id);
        EXPECT_EQ("secret", stream->GetAsString());
        EXPECT_TRUE(fs::exists(Own() / c.Expected));
    }
    // Four cases give four files, all below the swap folder, so no two names fell together and
    // none was written elsewhere.
    EXPECT_EQ(4u, FilesBelow(Swap).size());
    EXPECT_FALSE(fs::exists(Swap.parent_path() / "x.blb"));
}

TEST_F(BlobTest, ANameFromTheEventOutsideTheFolderOrThroughALinkIsRefused)
{
    ActivateSwap();
    const ISC_QUAD id = StoreRow(4, "value");
    const fs::path outside = fs::temp_directory_path() / ("qor-outside-" + std::to_string(getpid()));
    fs::remove_all(outside);
    fs::create_directories(outside);
    std::string chosen;
    Database->BeforeSaveBlobToSwap = [&](const std::string&, const std::string&, const std::vector<Variant>&,
                                         TQORBlobStream*, std::string& FileName, bool&) { FileName = chosen; };
    // Three ways out of the folder: through ".." into a neighbour, by an absolute path, and by
    // ".." in the middle of a path that begins like the swap folder. Comparing the beginning of
    // the text would let the first and the last through.
    for (const std::string& name : {(Swap / ".." / fs::path(outside).filename() / "a.blb").string(),
                                    (outside / "b.blb").string(), Swap.string() + "/DOCS/../../c.blb"}) {
        SCOPED_TRACE(name);
        chosen = name;
        // A refused file name costs only the caching; the caller still gets the value.
        EXPECT_EQ("value", NewStream(bmRead, id)->GetAsString());
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(Swap.parent_path() / "c.blb"));

    // A folder of the cache replaced by a link to elsewhere is not followed.
    Database->BeforeSaveBlobToSwap = nullptr;
    fs::remove_all(Own() / "DOCS" / "BODY");
    // The path by its names is now within the swap folder, yet leads outside it. Looking at the
    // text of the path cannot show this; each folder has to be checked for being a link.
    fs::create_directory_symlink(outside, Own() / "DOCS" / "BODY");
    EXPECT_EQ("value", NewStream(bmRead, id)->GetAsString());
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove_all(outside);
}

TEST_F(BlobTest, TheEventsMayStopOrRedirectTheCache)
{
    ActivateSwap();
    const ISC_QUAD id = StoreRow(5, "value");
    Database->BeforeSaveBlobToSwap = [](const std::string&, const std::string&, const std::vector<Variant>&,
                                        TQORBlobStream*, std::string&, bool& CanSave) { CanSave = false; };
    NewStream(bmRead, id)->GetAsString();
    EXPECT_TRUE(FilesBelow(Swap).empty());

    const std::string other = (Swap / "other.blb").string();
    // A name chosen by the event is accepted here because it lies inside the swap folder.
    Database->BeforeSaveBlobToSwap = [&](const std::string&, const std::string&, const std::vector<Variant>&,
                                         TQORBlobStream*, std::string& FileName, bool&) { FileName = other; };
    NewStream(bmRead, id)->GetAsString();
    EXPECT_TRUE(fs::exists(other));
    bool asked = false;
    // The file was saved under the other name, so nothing lies at the usual place. The event has
    // to lead the load to the same file for the value to come from the cache.
    Database->BeforeLoadBlobFromSwap = [&](const std::string&, const std::string&, const std::vector<Variant>&,
                                           std::string& FileName, bool& CanLoad) {
        asked = true;
        FileName = other;
        CanLoad = true;
    };
    auto stream = NewStream(bmRead, id);
    EXPECT_EQ("value", stream->GetAsString());
    EXPECT_TRUE(asked);
    EXPECT_TRUE(stream->FromSwap());
}

// ---------------------------------------------------------------------------------------------
// The validation thread

TEST_F(BlobTest, AfterAConnectTheFilesOfBlobsThatAreGoneAreRemoved)
{
    ActivateSwap();
    const ISC_QUAD id = StoreRow(6, "kept value");
    // Committed so that the row and its blob are visible after the reconnect to a transaction
    // other than this one.
    Transaction->Commit();
    Transaction->StartTransaction();
    NewStream(bmRead, id)->GetAsString();
    const fs::path kept = Own() / "DOCS" / "BODY" / "12_AB.blb";
    ASSERT_TRUE(fs::exists(kept));
    // The same file with an id no blob has.
    std::string gone = FileText(kept);
    // Bytes 21 to 23 are the three lowest of the id's low half. The rest of the file stays valid,
    // so it is the lookup of the blob that has to find it out.
    gone[21] = gone[22] = gone[23] = '\x7F';
    WriteFileText(Own() / "DOCS" / "BODY" / "gone.blb", gone);
    // A .blb file without a valid header is removed, too. The two files written next must survive:
    // notes.txt has another extension, and linked.blb is a symbolic link, so neither the link nor
    // the file it points to may be touched.
    WriteFileText(Own() / "DOCS" / "foreign.blb", "not a cache file");
    WriteFileText(Own() / "DOCS" / "notes.txt", "left alone");
    const fs::path outside = fs::temp_directory_path() / ("qor-linked-" + std::to_string(getpid()) + ".blb");
    WriteFileText(outside, "not a cache file");
    fs::create_symlink(outside, Own() / "DOCS" / "linked.blb");

    // The transaction has to end before the connection is closed. Opening it again starts the
    // validation, as the cache is active by now.
    Transaction->Commit();
    Database->Close();
    Database->Connect();
    Transaction->StartTransaction();
    // The files are removed in another thread; without waiting, the checks below could run before
    // it is done.
    WaitForBlobCacheValidations();

    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(Own() / "DOCS" / "BODY" / "gone.blb"));
    EXPECT_FALSE(fs::exists(Own() / "DOCS" / "foreign.blb"));
    EXPECT_TRUE(fs::exists(Own() / "DOCS" / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(Own() / "DOCS" / "linked.blb"));
    EXPECT_TRUE(fs::exists(outside));
    fs::remove(outside);
}

// ---------------------------------------------------------------------------------------------
// Blob values of statements

TEST_F(BlobTest, StatementsWriteBlobParametersAndReadBlobColumnsAsText)
{
    // Longer than one segment, so writing the parameter and reading the column both have to deal
    // with several segments.
    const std::string big = Pattern(70000);
    TObjectPtr<TQORQuery> insert(new TQORQuery(nullptr));
    insert->SetDatabase(Database.get());
    insert->SetTransaction(Transaction.get());
    insert->SQL()->SetText("INSERT INTO DOCS (ID, BODY, NOTE, TITLE) VALUES (:ID, :BODY, :NOTE, :TITLE)");
    insert->ParamByName("ID")->SetAsInteger(10);
    TStringStream source(big);
    insert->ParamByName("BODY")->LoadFromStream(source);
    insert->ParamByName("NOTE")->SetAsString("a text note");
    insert->ParamByName("TITLE")->SetAsString("title");
    insert->ExecQuery();
    // After the execution no blob parameter counts as open any more, yet the parameter still has a
    // value and is not null.
    EXPECT_FALSE(insert->HasBlobParams());
    EXPECT_FALSE(insert->ParamByName("BODY")->GetIsNull());

    TObjectPtr<TQORQuery> select(new TQORQuery(nullptr));
    select->SetDatabase(Database.get());
    select->SetTransaction(Transaction.get());
    select->SQL()->SetText("SELECT BODY, NOTE FROM DOCS WHERE ID = 10");
    select->ExecQuery();
    EXPECT_EQ(big, select->Fields(0)->GetAsString());
    EXPECT_EQ("a text note", VarToStr(select->Fields(1)->GetAsVariant()));

    EXPECT_EQ("a text note",
              VarToStr(Database->QueryValues("SELECT NOTE FROM DOCS WHERE ID = 10", 0, {}, Transaction.get())));
    // With 0 the call above answers the value of that single column. With -1 it answers the whole
    // row as an array, where NOTE is element 1.
    const Variant both = Database->QueryValues("SELECT TITLE, NOTE FROM DOCS WHERE ID = :ID", -1, {Variant(10)},
                                               Transaction.get());
    EXPECT_EQ("a text note", VarToStr(VarArrayGet(both, {1})));

    // One value for a name that stands twice is written once, as one blob.
    TObjectPtr<TQORQuery> twice(new TQORQuery(nullptr));
    twice->SetDatabase(Database.get());
    twice->SetTransaction(Transaction.get());
    twice->SQL()->SetText("INSERT INTO DOCS (ID, BODY, NOTE) VALUES (11, :V, :V)");
    // One assignment serves both places of :V, in a binary and in a text column, and each column
    // must give the full text back.
    twice->ParamByName("V")->SetAsString("same");
    twice->ExecQuery();
    select->Close();
    select->SQL()->SetText("SELECT BODY, NOTE FROM DOCS WHERE ID = 11");
    select->ExecQuery();
    EXPECT_EQ("same", select->Fields(0)->GetAsString());
    EXPECT_EQ("same", select->Fields(1)->GetAsString());
}

TEST_F(BlobTest, AssignCopiesBlobValuesIntoBlobsAndText)
{
    StoreRow(20, "blob bytes");
    TObjectPtr<TQORQuery> select(new TQORQuery(nullptr));
    select->SetDatabase(Database.get());
    select->SetTransaction(Transaction.get());
    select->SQL()->SetText("SELECT BODY, TITLE FROM DOCS WHERE ID = 20");
    select->ExecQuery();

    TObjectPtr<TQORQuery> insert(new TQORQuery(nullptr));
    insert->SetDatabase(Database.get());
    insert->SetTransaction(Transaction.get());
    insert->SQL()->SetText("INSERT INTO DOCS (ID, BODY, NOTE, TITLE) VALUES (21, :BODY, :NOTE, :TITLE)");
    // Preparing first makes the types of the parameters known, so that each Assign can tell
    // whether its target is a blob or a text.
    insert->Prepare();
    insert->ParamByName("BODY")->Assign(*select->Fields(0));   // blob into blob
    insert->ParamByName("TITLE")->Assign(*select->Fields(0));  // blob into text
    // The source is closed and given another statement before the insert runs, so the values
    // assigned so far must not depend on the open row.
    select->Close();
    select->SQL()->SetText("SELECT 'from text' FROM RDB$DATABASE");
    select->ExecQuery();
    insert->ParamByName("NOTE")->Assign(*select->Fields(0));  // text into blob
    insert->ExecQuery();

    select->Close();
    select->SQL()->SetText("SELECT BODY, NOTE, TITLE FROM DOCS WHERE ID = 21");
    select->ExecQuery();
    EXPECT_EQ("blob bytes", select->Fields(0)->GetAsString());
    EXPECT_EQ("from text", select->Fields(1)->GetAsString());
    // TITLE is a VARCHAR, so it has to receive the blob's content and not its id.
    EXPECT_EQ("blob bytes", select->Fields(2)->GetAsString());
}

}  // namespace

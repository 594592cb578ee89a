// The three cache files without a server: exact bytes and round trips on memory streams, the
// older magic, other versions and leading numbers, damaged and hostile contents, and how the
// files are written (owner-only, replaced whole, deleted when the cache is empty).
#include "pQORDataInfo.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Streams.h"
#include "TestHelpers.h"

namespace {

// The bytes of a file as the layouts describe them, written here independently of the code
// under test: every integer little-endian.
class TBytes {
public:
    // Appends the low byte first: 0x01020304 becomes 04 03 02 01. The cast to unsigned keeps the
    // shifts well defined for negative values, so -2 becomes FE FF FF FF.
    TBytes& Int(int32_t Value)
    {
        const auto bits = static_cast<uint32_t>(Value);
        for (int shift = 0; shift < 32; shift += 8) FData += static_cast<char>((bits >> shift) & 0xFF);
        return *this;
    }
    TBytes& Bool(bool Value)
    {
        FData += Value ? '\1' : '\0';
        return *this;
    }
    // The length counts bytes and no terminator follows, so an empty text is just four zero bytes.
    TBytes& Str(const std::string& Value)
    {
        Int(static_cast<int32_t>(Value.size()));
        return Raw(Value);
    }
    // Appends without a length. A plain literal passed here ends at its first zero byte; contents
    // with zeros need a std::string built with an explicit size.
    TBytes& Raw(const std::string& Value)
    {
        FData += Value;
        return *this;
    }
    // The reference lives no longer than the builder. Where the builder is a temporary, the result
    // has to be used or copied within the same expression, as PrefixedMagic does by returning a
    // copy.
    const std::string& Data() const { return FData; }

private:
    std::string FData;
};

// One field record: the six flags, width, character set, five texts and the other-info text.
TBytes& Field(TBytes& Bytes, const std::string& Domain, const std::string& OtherInfo)
{
    Bytes.Bool(true).Bool(false).Bool(true).Bool(true).Bool(false).Bool(true);
    Bytes.Int(12).Int(52);
    // The label holds bytes above 7F that are not valid UTF-8. They have to come through loading
    // and saving unchanged.
    Bytes.Str("abc").Str(Domain).Str("Label \xC8\xEC\xFF").Str("#0").Str("0.00");
    return Bytes.Str(OtherInfo);
}

// A schema-cache file of one table with two fields, Magic standing first as given.
std::string SchemaCacheBytes(const std::string& Magic, int32_t Version = 5)
{
    TBytes bytes;
    // The magic goes in raw, so the caller decides whether a length stands before it. The 1 after
    // the version is the number of tables.
    bytes.Raw(Magic).Int(Version).Int(1);
    // After the texts come the flag for field information, format version 7, field information
    // version 42, the primary key and the number of fields. The last has to match the records
    // appended below.
    bytes.Str("ITEMS").Str("srv:/db/a.fdb").Str("ITEMS").Bool(true).Int(7).Int(42).Str("ID;CODE").Int(2);
    bytes.Str("ID");
    Field(bytes, "D_BOOLEAN", "SOURCE=x\r\nOTHER=y\r\n");
    bytes.Str("CODE");
    Field(bytes, "GUID_KEY", "");
    return bytes.Data();
}

// Gives the magic with its length in front: "QOR$MCF" becomes 07 00 00 00 and the seven letters,
// eleven bytes in all.
std::string PrefixedMagic(const std::string& Magic) { return TBytes().Str(Magic).Data(); }

// A ".dt" file of two entries: ids 17 and 18 (or 17 twice, for two database files).
std::string DataSetsBytes(const char* SecondKey = "18")
{
    TBytes bytes;
    bytes.Str("QOR$MCFDS").Int(1).Int(2);
    // Both pairs are deduced as two const char pointers, which lets the literals and SecondKey
    // stand in one braced list.
    for (const auto& [key, dbName] : {std::pair{"17", "srv:/db/a.fdb"}, std::pair{SecondKey, "srv:/db/b.fdb"}}) {
        bytes.Str(key).Str(dbName).Int(9);
        // The empty texts among these five are stored as a bare zero length and load as lists
        // without lines.
        bytes.Str("select * from T\r\nwhere A = 1\r\n").Str("").Str("update T set A=?A\r\n").Str("").Str("");
        bytes.Str("A").Str("GEN_T").Str("Test set").Str("T").Str("C1#$#$A > 0#$#$1").Bool(true);
    }
    return bytes.Data();
}

// The size is set to zero first because tests reuse one stream: after a shorter text the tail of a
// longer one would otherwise remain and could hide a truncation. The position goes back to the
// start for the reader.
void Load(TStream& Stream, const std::string& Bytes)
{
    Stream.SetSize(0);
    Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Stream.SetPosition(0);
}

// Copies the whole buffer whatever the position is, so it can be called straight after a save
// without rewinding.
std::string Contents(TMemoryStream& Stream)
{
    return std::string(static_cast<const char*>(Stream.Memory()), static_cast<size_t>(Stream.Size()));
}

// A missing file gives an empty string and no error, so a comparison with expected contents still
// fails as it should.
std::string ReadFile(const std::filesystem::path& Path)
{
    std::ifstream file(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const std::filesystem::path& Path, const std::string& Bytes)
{
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    file << Bytes;
}

class CacheFilesTest : public ::testing::Test {
protected:
    // The process id and the test name keep parallel runs out of each other's folders. A leftover
    // folder of the same name is removed first, because some tests count the files in it.
    void SetUp() override
    {
        Folder = std::filesystem::temp_directory_path() /
                 ("pqor_files_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override
    {
        // One test takes away the right to write here. If it ends early, the files could not be
        // removed without giving the right back first.
        std::filesystem::permissions(Folder, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(Folder);
    }

    // A table collection holding the entries of SchemaCacheBytes.
    TObjectPtr<TpQORTableInfoCollect> FilledTables()
    {
        TObjectPtr<TpQORTableInfoCollect> tables(new TpQORTableInfoCollect);
        TMemoryStream stream;
        Load(stream, SchemaCacheBytes(PrefixedMagic("QOR$MCF")));
        // The collection is filled through the loader, so what a test saves from it can be
        // compared with SchemaCacheBytes byte for byte.
        tables->LoadFromStream(stream);
        return tables;
    }

    std::filesystem::path Folder;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encodings and layouts

TEST(CacheFileEncodings, IntegersAreLittleEndianAndStringsCarryTheirLength)
{
    TMemoryStream stream;
    // Four different bytes make the order visible, and the negative number shows that the sign
    // survives both ways.
    WriteStreamInt32(stream, 0x01020304);
    WriteStreamInt32(stream, -2);
    WriteStreamBoolean(stream, true);
    WriteStreamString(stream, "QOR$MCF");
    WriteStreamString(stream, "");
    EXPECT_EQ(TBytes().Raw("\x04\x03\x02\x01").Raw("\xFE\xFF\xFF\xFF").Raw("\x01").Str("QOR$MCF").Int(0).Data(),
              Contents(stream));
    stream.SetPosition(0);
    EXPECT_EQ(0x01020304, ReadStreamInt32(stream));
    EXPECT_EQ(-2, ReadStreamInt32(stream));
    EXPECT_TRUE(ReadStreamBoolean(stream));
    EXPECT_EQ("QOR$MCF", ReadStreamString(stream));
    EXPECT_EQ("", ReadStreamString(stream));

    // A negative length is an empty text with nothing after it.
    Load(stream, TBytes().Int(-5).Int(3).Data());
    EXPECT_EQ("", ReadStreamString(stream));
    // Reading 3 here shows that only the four bytes of the negative length were consumed and the
    // stream still stands at the next value.
    EXPECT_EQ(3, ReadStreamInt32(stream));
}

TEST(CacheFileEncodings, ALengthBeyondTheBytesLeftIsAReadErrorBeforeAnyAllocation)
{
    // Under the address sanitizer an allocation of 2 GiB fails the test.
    const std::string hostile[] = {
        TBytes().Int(INT32_MAX).Raw("short").Data(),
        TBytes().Int(6).Raw("short").Data(),
        TBytes().Raw("\x01\x02").Data(),
    };
    // The cases are a length of 2147483647 with five bytes behind it, a length just one more than
    // the five bytes left, and a stream that ends inside the length itself.
    for (const std::string& bytes : hostile) {
        TMemoryStream stream;
        Load(stream, bytes);
        EXPECT_EQ("Stream read error", MessageOf<EReadError>([&] { ReadStreamString(stream); }));
    }
}

TEST(SchemaCacheFile, ItsBytesAreTheLayoutsAndRoundTrip)
{
    TObjectPtr<TpQORTableInfoCollect> tables(new TpQORTableInfoCollect);
    TMemoryStream stream;
    const std::string bytes = SchemaCacheBytes(PrefixedMagic("QOR$MCF"));
    // Checks the builder itself before it is used to judge the loader. The explicit 11 is needed
    // because the literal holds zero bytes and would otherwise end after the first one.
    ASSERT_EQ(std::string("\x07\0\0\0QOR$MCF", 11), bytes.substr(0, 11));
    Load(stream, bytes);
    tables->LoadFromStream(stream);

    ASSERT_EQ(1, tables->Count());
    TpQORTableInfo* entry = tables->FindTableInfo("srv:/db/a.fdb", "ITEMS");
    ASSERT_NE(nullptr, entry);
    EXPECT_TRUE(entry->LoadedFromFile());
    EXPECT_TRUE(entry->WithFieldsInfo());
    EXPECT_EQ(7, entry->FormatVersion());
    EXPECT_EQ(42, entry->FieldsInfoVersion());
    EXPECT_EQ("ID;CODE", entry->PrimaryKeyFields());
    ASSERT_EQ(2, entry->FieldCount());
    const TpQORFieldInfo* id = entry->FindField("ID");
    ASSERT_NE(nullptr, id);
    EXPECT_TRUE(id->IsComputed());
    EXPECT_FALSE(id->NotBlobType());
    EXPECT_TRUE(id->Triggered());
    EXPECT_EQ(12, id->DisplayWidth());
    EXPECT_EQ(52, id->CharacterSetID());
    EXPECT_EQ("Label \xC8\xEC\xFF", id->DisplayLabel());
    // The stored text "SOURCE=x\r\nOTHER=y\r\n" is split at its line breaks; the last break does
    // not add an empty third line.
    EXPECT_EQ(2, id->OtherInfo()->Count());
    // Domain answers are worked out afresh from the loaded name.
    EXPECT_TRUE(id->IsBooleanDomain());
    EXPECT_TRUE(entry->FindField("CODE")->IsGuidDomain());

    TMemoryStream saved;
    tables->SaveToStream(saved);
    // Saving what was loaded has to give the same bytes, which also covers the values that are not
    // checked one by one above.
    EXPECT_EQ(bytes, Contents(saved));
}

TEST(SchemaCacheFile, TheOlderMagicIsReadAndOtherMagicsOrOlderVersionsLoadNothing)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        int Count;
    };
    // Version 5 is the lowest one read, and 6 is read by the same layout. The repository magic
    // begins with the same seven letters but has a length of 9, so a comparison of the beginning
    // alone would wrongly accept it.
    const TCase cases[] = {
        {"magic without length", SchemaCacheBytes("QOR$MCF"), 1},
        {"newer version", SchemaCacheBytes(PrefixedMagic("QOR$MCF"), 6), 1},
        {"version 4", SchemaCacheBytes(PrefixedMagic("QOR$MCF"), 4), 0},
        {"other magic", SchemaCacheBytes(PrefixedMagic("QOR$MCX")), 0},
        {"repository magic", SchemaCacheBytes(PrefixedMagic("QOR$MCFDS")), 0},
    };
    TObjectPtr<TpQORTableInfoCollect> tables(new TpQORTableInfoCollect);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        // What was there before goes in every case.
        Load(stream, SchemaCacheBytes(PrefixedMagic("QOR$MCF")));
        // This first load puts one entry in, so a count of 0 after the second load can come only
        // from clearing and not from a collection that was empty all along.
        tables->LoadFromStream(stream);
        Load(stream, c.Bytes);
        tables->LoadFromStream(stream);
        EXPECT_EQ(c.Count, tables->Count());
    }
}

TEST(SchemaCacheFile, HostileCountsAndTruncationsRaiseTheReadError)
{
    const std::string good = SchemaCacheBytes(PrefixedMagic("QOR$MCF"));
    TBytes hugeTables;
    hugeTables.Str("QOR$MCF").Int(5).Int(INT32_MAX).Str("ITEMS");
    TBytes hugeFields;
    hugeFields.Str("QOR$MCF").Int(5).Int(1).Str("T").Str("db").Str("T").Bool(false).Int(0).Int(0).Str("").Int(INT32_MAX);
    // Dropping one byte cuts into the zero length that ends the last field. The cut at 40 falls
    // inside the database name, which starts at byte 32 after its length and has 13 bytes. "QOR"
    // is too short even for a length.
    const std::string damaged[] = {hugeTables.Data(), hugeFields.Data(), good.substr(0, good.size() - 1),
                                   good.substr(0, 40), "QOR"};
    TObjectPtr<TpQORTableInfoCollect> tables(new TpQORTableInfoCollect);
    for (const std::string& bytes : damaged) {
        TMemoryStream stream;
        Load(stream, bytes);
        // The huge counts have almost nothing behind them, so the loader must run into the end of
        // the stream and report that, not reserve room for the number claimed.
        EXPECT_EQ("Stream read error", MessageOf<EReadError>([&] { tables->LoadFromStream(stream); }));
    }
}

TEST(DataSetRepositoryFile, ItsBytesAreTheLayoutAndRoundTrip)
{
    TpDataSetInfoCollect dataSets;
    TMemoryStream stream;
    Load(stream, DataSetsBytes());
    dataSets.LoadFromStream(stream);
    ASSERT_EQ(2, dataSets.Count());
    const TpDataSetInfo* entry = dataSets.Items(1);
    EXPECT_EQ("18", dataSets.Keys(1));
    EXPECT_EQ("srv:/db/b.fdb", entry->DBName());
    EXPECT_EQ(9, entry->Version());
    ASSERT_EQ(2, entry->SelectSQL()->Count());
    EXPECT_EQ("where A = 1", entry->SelectSQL()->Strings(1));
    EXPECT_EQ(0, entry->InsertSQL()->Count());
    EXPECT_EQ("update T set A=?A", entry->UpdateSQL()->Strings(0));
    EXPECT_EQ("A", entry->KeyField());
    EXPECT_EQ("GEN_T", entry->NameGenerator());
    EXPECT_EQ("Test set", entry->Description());
    EXPECT_EQ("T", entry->UpdateTableName());
    EXPECT_EQ("C1#$#$A > 0#$#$1", entry->Conditions());
    EXPECT_TRUE(entry->UpdateOnlyModifiedFields());
    EXPECT_TRUE(entry->LoadedFromFile());

    TMemoryStream saved;
    dataSets.SaveToStream(saved);
    EXPECT_EQ(DataSetsBytes(), Contents(saved));

    // One id for two database files: both entries stand under the key.
    Load(stream, DataSetsBytes("17"));
    dataSets.LoadFromStream(stream);
    // A load replaces the earlier entries, so the count is 2 and not 4. The key need not be
    // unique: the two entries under 17 differ in their database name.
    ASSERT_EQ(2, dataSets.Count());
    EXPECT_EQ("17", dataSets.Keys(1));
    EXPECT_NE(dataSets.Items(0)->DBName(), dataSets.Items(1)->DBName());

    // The older magic; a version below 1 and a hostile count.
    std::string legacy = DataSetsBytes().substr(4);
    // Cutting off the first four bytes removes the length before the magic, so the file starts
    // directly with its letters.
    Load(stream, legacy);
    dataSets.LoadFromStream(stream);
    EXPECT_EQ(2, dataSets.Count());
    // The header claims one entry and none follows. No read error comes up, because version 0
    // stops the load before any entry is read; the two entries from before are gone all the same.
    Load(stream, TBytes().Str("QOR$MCFDS").Int(0).Int(1).Data());
    dataSets.LoadFromStream(stream);
    EXPECT_EQ(0, dataSets.Count());
    Load(stream, TBytes().Str("QOR$MCFDS").Int(1).Int(INT32_MAX).Str("1").Data());
    EXPECT_EQ("Stream read error", MessageOf<EReadError>([&] { dataSets.LoadFromStream(stream); }));
}

// ---------------------------------------------------------------------------------------------
// Error messages

TEST(ErrorMessages, ANewerVersionReplacesAMessageAndAnOlderOneDoesNot)
{
    TpErrorMessagesCollect messages;
    messages.AddMessage("DB1", "E_KEY", 5, "five");
    // Lands in the existing "DB1" entry, where version 3 is lower than the stored 5, so the text
    // "five" stays.
    messages.AddMessage("db1", "E_KEY", 3, "three");  // keys compare without regard to case
    int message = -1;
    int database = -1;
    // Mind the order: FindMessage gives back the message index first and the database index
    // second, while Message takes the database first.
    ASSERT_TRUE(messages.FindMessage("DB1", "E_KEY", message, database));
    EXPECT_EQ("five", messages.Message(database, message)->Text());
    messages.AddMessage("DB1", "E_KEY", 6, "six");
    EXPECT_EQ("six", messages.Message(database, message)->Text());
    EXPECT_EQ(6, messages.Message(database, message)->Version());

    // The database index tells the two failures apart: -1 when the database is unknown, and its
    // real index, here 0, when only the message is missing.
    EXPECT_FALSE(messages.FindMessage("DB2", "E_KEY", message, database));
    EXPECT_EQ(-1, database);
    EXPECT_FALSE(messages.FindMessage("DB1", "E_OTHER", message, database));
    EXPECT_EQ(0, database);
}

TEST(ErrorMessages, TheFileHasItsLeadingNumberMagicAndVersion)
{
    TpErrorMessagesCollect messages;
    messages.SetVersion(4);
    // The messages are added out of order on purpose. The file lists databases by name and the
    // messages of each by name, so A comes before B and N1 before N2.
    messages.AddMessage("B", "N2", 2, "second");
    messages.AddMessage("A", "N1", 1, "first");
    messages.AddMessage("B", "N1", 7, "");
    // The file starts with the number 1, then magic, version and the count of databases. Each
    // database has its name and its count of messages, and each message its version, name and text
    // in that order.
    const std::string bytes = TBytes()
                                  .Int(1)
                                  .Str("QOR$Error_messages")
                                  .Int(4)
                                  .Int(2)
                                  .Str("A")
                                  .Int(1)
                                  .Int(1)
                                  .Str("N1")
                                  .Str("first")
                                  .Str("B")
                                  .Int(2)
                                  .Int(7)
                                  .Str("N1")
                                  .Str("")
                                  .Int(2)
                                  .Str("N2")
                                  .Str("second")
                                  .Data();
    TMemoryStream stream;
    messages.SaveToStream(stream);
    EXPECT_EQ(bytes, Contents(stream));

    TpErrorMessagesCollect loaded;
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(4, loaded.Version());
    TMemoryStream again;
    loaded.SaveToStream(again);
    EXPECT_EQ(bytes, Contents(again));

    // Another leading number or magic leaves the cache as it was.
    for (const std::string& other : {TBytes().Int(2).Raw(bytes.substr(4)).Data(),
                                     TBytes().Int(1).Str("QOR$Error_message").Raw(bytes.substr(26)).Data()}) {
        // The first variant replaces the four bytes of the leading number. The second cuts at 26,
        // which is 4 for the number, 4 for the length and 18 for the magic, and puts a magic one
        // letter shorter in their place.
        Load(stream, other);
        loaded.LoadFromStream(stream);
        EXPECT_EQ(2, loaded.Databases()->Count());
    }
    // The leading number and the magic are right this time, so the entries are read. Version 0
    // does not stop this loader, unlike the one for data sets, and the huge message count ends in
    // a read error.
    Load(stream, TBytes().Int(1).Str("QOR$Error_messages").Int(0).Int(1).Str("A").Int(INT32_MAX).Data());
    EXPECT_EQ("Stream read error", MessageOf<EReadError>([&] { loaded.LoadFromStream(stream); }));
}

// ---------------------------------------------------------------------------------------------
// Files

TEST_F(CacheFilesTest, FilesAreOwnerOnlyAndAnEmptyCacheDeletesItsFile)
{
    const std::string name = (Folder / "schema.mcf").string();
    TObjectPtr<TpQORTableInfoCollect> tables = FilledTables();
    tables->SaveToFile(name);
    ASSERT_TRUE(std::filesystem::exists(name));
    struct stat info {};
    ASSERT_EQ(0, stat(name.c_str(), &info));
    // The mask leaves only the permission bits: the owner may read and write, group and others may
    // do nothing.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_EQ(SchemaCacheBytes(PrefixedMagic("QOR$MCF")), ReadFile(name));
    // Only the file itself is left in the folder: no temporary name stays behind.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(Folder), {}));

    tables->Clear();
    // An empty collection leaves no file behind, so the one written above has to disappear and not
    // become a file with a count of zero.
    tables->SaveToFile(name);
    EXPECT_FALSE(std::filesystem::exists(name));

    TpErrorMessagesCollect messages;
    const std::string errName = (Folder / "schema.err").string();
    // The file exists beforehand, so its absence afterwards shows that saving the empty cache
    // removed it.
    WriteFile(errName, "old");
    messages.SaveToFile(errName);
    EXPECT_FALSE(std::filesystem::exists(errName));
}

TEST_F(CacheFilesTest, SavingWhereNoFileCanBeWrittenChangesNothingAndRaisesNothing)
{
    // A "folder" that is a file, and a folder nobody may write in.
    const std::filesystem::path plainFile = Folder / "plain";
    WriteFile(plainFile, "plain contents");
    // Neither place can take a new file: the first has a regular file as its parent, and /proc
    // refuses new files even from the superuser.
    for (const std::filesystem::path& name : {plainFile / "schema.mcf", std::filesystem::path("/proc/schema.mcf")}) {
        SCOPED_TRACE(name.string());
        FilledTables()->SaveToFile(name.string());
        EXPECT_FALSE(std::filesystem::exists(name));
    }
    EXPECT_EQ("plain contents", ReadFile(plainFile));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(Folder), {}));

    // A read-only folder keeps its old file (the superuser writes into any folder).
    if (geteuid() == 0) return;
    const std::string name = (Folder / "schema.mcf").string();
    WriteFile(name, "old contents");
    // Reading and entering stay allowed, creating does not. The old file itself is still writable,
    // so a save that wrote straight into it would succeed and the comparison below would catch it.
    std::filesystem::permissions(Folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    FilledTables()->SaveToFile(name);
    // Given back at once, so that the folder can be emptied again afterwards.
    std::filesystem::permissions(Folder, std::filesystem::perms::owner_all);
    EXPECT_EQ("old contents", ReadFile(name));
}

TEST_F(CacheFilesTest, AnInterruptedSaveLeavesTheOldFileWhole)
{
    const std::string name = (Folder / "schema.mcf").string();
    const std::string old = SchemaCacheBytes(PrefixedMagic("QOR$MCF"));
    WriteFile(name, old);
    // A full disk: no file may grow past 16 bytes while the save runs.
    TObjectPtr<TpQORTableInfoCollect> tables = FilledTables();
    rlimit saved {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // A write beyond the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error that the save has to handle.
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. A process without privileges may raise it again up to the
    // unchanged hard limit, which the restore below relies on.
    small.rlim_cur = 16;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    tables->SaveToFile(name);
    // The limit holds for the whole process, including any test output sent to a file, so it is
    // lifted before the first check. The signal follows second, since a write over the limit in
    // between would otherwise end the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(old, ReadFile(name));
    // The part that was written before the limit struck must be cleaned up too: only the old file
    // is left.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(Folder), {}));
}

TEST_F(CacheFilesTest, ADamagedFileCountsAsAbsentAndTheNextSaveRewritesIt)
{
    const std::string name = (Folder / "schema.mcf").string();
    const std::string whole = SchemaCacheBytes(PrefixedMagic("QOR$MCF"));
    TObjectPtr<TpQORTableInfoCollect> tables = FilledTables();
    // The collection already has one entry here. The failed load returns false without raising and
    // also empties it, so nothing old or half read remains.
    WriteFile(name, whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(tables->LoadFromFile(name));
    EXPECT_EQ(0, tables->Count());

    WriteFile(name, whole);
    EXPECT_TRUE(tables->LoadFromFile(name));
    EXPECT_EQ(1, tables->Count());
    // A missing file is treated like a damaged one: the entry loaded just before is dropped.
    EXPECT_FALSE(tables->LoadFromFile((Folder / "missing.mcf").string()));
    EXPECT_EQ(0, tables->Count());

    TpDataSetInfoCollect dataSets;
    const std::string dtName = (Folder / "schema.dt").string();
    // The first 60 bytes end inside the first select text: its length stands at byte 48, and only
    // 8 bytes of the text follow.
    WriteFile(dtName, DataSetsBytes().substr(0, 60));
    EXPECT_FALSE(dataSets.LoadFromFile(dtName));
    EXPECT_EQ(0, dataSets.Count());
    WriteFile(dtName, DataSetsBytes());
    EXPECT_TRUE(dataSets.LoadFromFile(dtName));
    EXPECT_EQ(2, dataSets.Count());
}

TEST_F(CacheFilesTest, AnErrorFileOfAnotherLeadingNumberLeavesTheCacheAndAMissingOneToo)
{
    TpErrorMessagesCollect messages;
    messages.AddMessage("DB", "E", 1, "kept");
    const std::string name = (Folder / "schema.err").string();
    WriteFile(name, TBytes().Int(2).Str("QOR$Error_messages").Int(0).Int(0).Data());
    // The result is true although nothing was taken over: a file with another leading number is
    // skipped, not treated as damaged, and the message added above stays.
    EXPECT_TRUE(messages.LoadFromFile(name));
    EXPECT_EQ(1, messages.Databases()->Count());
    // Unlike the other two caches, this one keeps its contents when the file is missing.
    EXPECT_FALSE(messages.LoadFromFile((Folder / "missing.err").string()));
    EXPECT_EQ(1, messages.Databases()->Count());
    // Damaged: emptied.
    WriteFile(name, TBytes().Int(1).Str("QOR$Error_messages").Int(0).Int(1).Str("DB").Int(1).Int(3).Data());
    // The file promises one message but ends after its version. The entries before the break are
    // not kept, and neither is the message that was there before the load.
    EXPECT_FALSE(messages.LoadFromFile(name));
    EXPECT_EQ(0, messages.Databases()->Count());
}

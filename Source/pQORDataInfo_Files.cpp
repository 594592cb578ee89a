// The three cache files of the metadata unit (schema cache, ".dt" dataset repository, ".err"
// error messages), their encodings, and the error-message cache they alone fill.
#include "pQORDataInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "CodePage.h"
#include "Streams.h"
#include "SysUtils.h"

namespace {

const char* const SchemaCacheMagic = "QOR$MCF";
// LoadEntries ignores a file whose number is lower than this and reads one whose number is equal
// or higher. A change to the order or set of values in the table or field records therefore needs
// a higher number here, or old files would be read with the new layout.
constexpr int32_t SchemaCacheFormat = 5;
const char* const DataSetsMagic = "QOR$MCFDS";
constexpr int32_t DataSetsFormat = 1;
const char* const ErrorMessagesMagic = "QOR$Error_messages";
// Stands before the magic in the error-message file, whereas the other two files begin with the
// magic itself.
constexpr int32_t ErrorMessagesLead = 1;

// The fewest bytes one item of a list can take in its file, for checking a count against the
// bytes left: a stored string is at least its length, an int32 four bytes, a Boolean one.
constexpr int64_t MinFieldBytes = 4 + 6 + 2 * 4 + 6 * 4;          // name, flags, numbers, texts
// Each string counts as its four length bytes alone, as if empty, so the sum is 4 + 8 + 1 + 8 + 4
// + 4 = 29. A value added to a record may raise its minimum; a minimum set too high would make
// ReadCount reject good files.
constexpr int64_t MinTableBytes = 4 + 2 * 4 + 1 + 2 * 4 + 4 + 4;  // key, names, flag, versions, key fields, count
constexpr int64_t MinDataSetBytes = 4 + 4 + 4 + 10 * 4 + 1;       // key, name, version, texts, flag
constexpr int64_t MinDatabaseBytes = 4 + 4;                       // key, message count
constexpr int64_t MinMessageBytes = 4 + 4 + 4;                    // version, name, text

[[noreturn]] void RaiseReadError() { throw EReadError("Stream read error"); }

// Bytes more than the stream has left are a damaged stream.
void CheckBytesLeft(TStream& Stream, int64_t Bytes)
{
    // Compares with the remainder instead of adding to the position, so a huge Bytes cannot
    // overflow. With size 100 and position 60, 40 bytes pass and 41 raise.
    if (Bytes > Stream.Size() - Stream.Position()) RaiseReadError();
}

// A count of items of at least MinItemBytes each; a negative count is none.
int32_t ReadCount(TStream& Stream, int64_t MinItemBytes)
{
    const int32_t count = ReadStreamInt32(Stream);
    // The product is computed in 64 bits, so no int32 count can overflow it. A count of 1000
    // fields needs 42000 bytes left, which stops a damaged count before the first item is read. A
    // negative count is returned as it is, and the callers' loops then run zero times.
    if (count > 0) CheckBytesLeft(Stream, count * MinItemBytes);
    return count;
}

// The magic at the start of a file: the characters alone (files of an older form) or as a
// stored string. A stream shorter than the characters raises the read error.
bool ReadMagic(TStream& Stream, const std::string& Magic)
{
    Stream.SetPosition(0);
    std::string raw(Magic.size(), '\0');
    Stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    // The position is now just behind the characters, where the format number follows.
    if (raw == Magic) return true;
    // In the stored form the first read took in the four length bytes: for "QOR$MCF" it got 7, 0,
    // 0, 0 and then "QOR". Hence the rewind and second attempt. In a foreign file those four bytes
    // may give a length beyond the end, and then this raises instead of answering false.
    Stream.SetPosition(0);
    return ReadStreamString(Stream) == Magic;
}

// The frame of the schema-cache and ".dt" files: magic, format, entry count, then per entry its
// list key and its record.
template <class TEntry>
void SaveEntries(TStream& Stream, const char* Magic, int32_t Format, const TStringList* List)
{
    Stream.SetPosition(0);
    WriteStreamString(Stream, Magic);
    WriteStreamInt32(Stream, Format);
    // The count is written ahead of the entries, so the list must not change until the loop ends;
    // the callers hold their lock for that.
    WriteStreamInt32(Stream, List->Count());
    for (int index = 0; index < List->Count(); ++index) {
        WriteStreamString(Stream, List->Strings(index));
        // The cast is unchecked: List must hold TEntry objects only.
        static_cast<const TEntry*>(List->Objects(index))->SaveToStream(Stream);
    }
}

// Adds the entries of such a file to List, each made by Make and read by its LoadFromStream; a
// file of another kind or of an older format adds none.
template <class TMake>
void LoadEntries(TStream& Stream, const char* Magic, int32_t Format, int64_t MinEntryBytes, TStringList* List,
                 TMake Make)
{
    if (!ReadMagic(Stream, Magic)) return;
    if (ReadStreamInt32(Stream) < Format) return;
    const int32_t count = ReadCount(Stream, MinEntryBytes);
    for (int32_t index = 0; index < count; ++index) {
        const std::string key = ReadStreamString(Stream);
        auto entry = Make();
        entry->LoadFromStream(Stream);
        // The entry stays owned by the smart pointer until the list has taken it, so an exception
        // in LoadFromStream or AddObject frees it. Entries added before a failure remain in List,
        // and it is up to the caller to clear them.
        List->AddObject(key, entry.get());
        entry.release();
    }
}

// All lines travel as one stored string, so the number of lines is not kept separately; ReadLines
// replaces the whole content through SetText.
void WriteLines(TStream& Stream, const TStrings* Lines) { WriteStreamString(Stream, Lines->Text()); }
void ReadLines(TStream& Stream, TStrings* Lines) { Lines->SetText(ReadStreamString(Stream)); }

// Writes the file through Write under a temporary name in its folder (owner-only) and renames it
// over FileName, so that a crash or a full disk leaves the old file whole. Every failure is
// swallowed and leaves FileName as it was.
void ReplaceFile(const std::string& FileName, const std::function<void(TStream&)>& Write)
{
    if (FileName.empty()) return;
    const std::filesystem::path target(AnsiToUtf8(FileName));
    std::filesystem::path folder = target.parent_path();
    // The temporary file must be in the target's own folder because rename cannot cross file
    // systems. A bare file name has an empty parent path, which stands for the current folder.
    // "cache/a.dt" gives "cache/.a.dt-XXXXXX".
    if (folder.empty()) folder = ".";
    std::string temporary = (folder / ("." + target.filename().string() + "-XXXXXX")).string();
    // mkstemp replaces the X characters in the string itself, so afterwards temporary holds the
    // real name that rename and unlink need.
    const int handle = mkstemp(temporary.data());
    if (handle < 0) return;
    bool written = false;
    try {
        THandleStream file(handle);
        Write(file);
        // The data must be on disk before the rename; otherwise a crash could leave the new name
        // on an incomplete file.
        written = fsync(handle) == 0;
    } catch (...) {
    }
    // close stands first in the condition so that it runs even when writing failed; the other way
    // round, the descriptor would leak.
    written = close(handle) == 0 && written;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) unlink(temporary.c_str());
}

// A missing file is no error, and the result of DeleteFile is not looked at.
void DeleteQuietly(const std::string& FileName)
{
    if (FileExists(FileName)) DeleteFile(FileName);
}

// Runs Load over FileName. False when the file does not exist; a file that cannot be opened or
// is damaged counts as absent: Clear empties what was read of it and the answer is false.
bool LoadFile(const std::string& FileName, const std::function<void(TStream&)>& Load,
              const std::function<void()>& Clear)
{
    if (!FileExists(FileName)) return false;
    try {
        TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
        Load(file);
        // True says only that Load ended without an exception. A file that Load turns down for its
        // magic or format also gets here, with nothing loaded from it.
        return true;
    } catch (const EStreamError&) {
        // Only stream errors are handled; other exceptions pass to the caller without Clear.
        Clear();
        return false;
    }
}

}  // namespace

// =============================================================================================
// Encodings

void WriteStreamInt32(TStream& Stream, int32_t Value)
{
    // Shifting the unsigned value fixes the byte order as lowest first on any machine: 258 becomes
    // 2, 1, 0, 0, and -1 becomes four bytes of 255.
    const auto bits = static_cast<uint32_t>(Value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    Stream.WriteBuffer(bytes, sizeof bytes);
}

int32_t ReadStreamInt32(TStream& Stream)
{
    uint8_t bytes[4];
    Stream.ReadBuffer(bytes, sizeof bytes);
    // The bytes are widened to uint32_t before shifting, since a top byte of 128 or more would not
    // fit a signed int.
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24);
}

void WriteStreamBoolean(TStream& Stream, bool Value)
{
    const uint8_t byte = Value ? 1 : 0;
    Stream.WriteBuffer(&byte, 1);
}

bool ReadStreamBoolean(TStream& Stream)
{
    uint8_t byte = 0;
    Stream.ReadBuffer(&byte, 1);
    return byte != 0;
}

void WriteStreamString(TStream& Stream, const std::string& Value)
{
    // The length prefix is an int32, so a longer string cannot be stored. Inside ReplaceFile this
    // exception abandons the temporary file and keeps the old one.
    if (Value.size() > INT32_MAX) throw EWriteError("Stream write error");
    WriteStreamInt32(Stream, static_cast<int32_t>(Value.size()));
    Stream.WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
}

std::string ReadStreamString(TStream& Stream)
{
    const int32_t length = ReadStreamInt32(Stream);
    if (length <= 0) return std::string();
    // Checked before the allocation, so that a damaged length raises the read error instead of
    // asking for up to 2 GB of memory.
    CheckBytesLeft(Stream, length);
    std::string value(static_cast<size_t>(length), '\0');
    Stream.ReadBuffer(value.data(), length);
    return value;
}

// =============================================================================================
// Schema-cache file

void TpQORFieldInfo::SaveToStream(TStream& Stream) const
{
    // The order of this list is the file layout. It must match the list in LoadFromStream, because
    // the values carry no names and a swap would go unnoticed.
    for (bool flag : {FIsComputed, FNotBlobType, FDefaultIsEmptyText, FHasRepositoryRow, FVisible, FTriggered})
        WriteStreamBoolean(Stream, flag);
    WriteStreamInt32(Stream, FDisplayWidth);
    WriteStreamInt32(Stream, FCharacterSetID);
    for (const std::string* text : {&FDefaultValue, &FDomainName, &FDisplayLabel, &FEditFormat, &FDisplayFormat})
        WriteStreamString(Stream, *text);
    WriteLines(Stream, FOtherInfo);
}

void TpQORFieldInfo::LoadFromStream(TStream& Stream)
{
    for (bool* flag : {&FIsComputed, &FNotBlobType, &FDefaultIsEmptyText, &FHasRepositoryRow, &FVisible, &FTriggered})
        *flag = ReadStreamBoolean(Stream);
    FDisplayWidth = ReadStreamInt32(Stream);
    FCharacterSetID = ReadStreamInt32(Stream);
    FDefaultValue = ReadStreamString(Stream);
    // The domain name goes in through its setter, while the other texts are assigned straight to
    // their members.
    SetDomainName(ReadStreamString(Stream));
    FDisplayLabel = ReadStreamString(Stream);
    FEditFormat = ReadStreamString(Stream);
    FDisplayFormat = ReadStreamString(Stream);
    ReadLines(Stream, FOtherInfo);
}

void TpQORTableInfo::SaveToStream(TStream& Stream) const
{
    WriteStreamString(Stream, FDBName);
    WriteStreamString(Stream, FTableName);
    WriteStreamBoolean(Stream, FWithFieldsInfo);
    WriteStreamInt32(Stream, FFormatVersion);
    WriteStreamInt32(Stream, FFieldsInfoVersion);
    WriteStreamString(Stream, FPrimaryKeyFields);
    WriteStreamInt32(Stream, FieldCount());
    for (int index = 0; index < FieldCount(); ++index) {
        WriteStreamString(Stream, FFields->Strings(index));
        FieldInfos(index)->SaveToStream(Stream);
    }
}

// Reads in exactly the order SaveToStream writes. The header values are overwritten as they
// arrive, so an exception leaves the object partly changed.
void TpQORTableInfo::LoadFromStream(TStream& Stream)
{
    FDBName = ReadStreamString(Stream);
    FTableName = ReadStreamString(Stream);
    FWithFieldsInfo = ReadStreamBoolean(Stream);
    FFormatVersion = ReadStreamInt32(Stream);
    FFieldsInfoVersion = ReadStreamInt32(Stream);
    FPrimaryKeyFields = ReadStreamString(Stream);
    const int32_t count = ReadCount(Stream, MinFieldBytes);
    // Loading replaces the fields instead of adding to them. The old ones go only after the new
    // count has been read and checked.
    ClearFields();
    for (int32_t index = 0; index < count; ++index) {
        const std::string name = ReadStreamString(Stream);
        TObjectPtr<TpQORFieldInfo> field(new TpQORFieldInfo);
        field->LoadFromStream(Stream);
        // Until here the smart pointer frees the field if reading fails; release hands it over to
        // AddField.
        AddField(name, field.release());
    }
    // Set last, so a record that was cut short does not get the mark from this call.
    FLoadedFromFile = true;
}

void TpQORTableInfoCollect::SaveToStream(TStream& Stream)
{
    // Exclusive for the whole write, so that the entry count and the entries describe the same
    // state of FTables.
    TWriteGuard guard(FLock);
    SaveEntries<TpQORTableInfo>(Stream, SchemaCacheMagic, SchemaCacheFormat, FTables);
}

void TpQORTableInfoCollect::LoadFromStream(TStream& Stream)
{
    TWriteGuard guard(FLock);
    Clear();
    try {
        LoadEntries(Stream, SchemaCacheMagic, SchemaCacheFormat, MinTableBytes, FTables,
                    [this] { return TObjectPtr<TpQORTableInfo>(new TpQORTableInfo(this)); });
    } catch (...) {
        // The tables read before the failure are still in FTables, so their database names are
        // noted before the exception goes on. LoadFromFile then clears them, but a direct caller
        // of LoadFromStream keeps them.
        NoteDatabaseNames();
        throw;
    }
    NoteDatabaseNames();
}

// The file has no list of database names; they are gathered from the DBName of each table record.
void TpQORTableInfoCollect::NoteDatabaseNames()
{
    for (int index = 0; index < FTables->Count(); ++index)
        FDatabaseNames->Add(static_cast<TpQORTableInfo*>(FTables->Objects(index))->DBName());
}

void TpQORTableInfoCollect::SaveToFile(const std::string& FileName)
{
    // An empty collection is represented by no file at all, so the next LoadFromFile answers
    // false.
    if (Count() == 0) {
        DeleteQuietly(FileName);
        return;
    }
    ReplaceFile(FileName, [this](TStream& Stream) { SaveToStream(Stream); });
}

bool TpQORTableInfoCollect::LoadFromFile(const std::string& FileName)
{
    // Held from the first Clear to the one after a failure, so other threads taking FLock never
    // meet a half-loaded cache. LoadFromStream takes FLock again on the same thread, so the lock
    // must allow its holder to nest.
    TWriteGuard guard(FLock);
    // Needed although LoadFromStream clears too: for a missing file LoadFile returns before it
    // calls either function, and the old tables would stay.
    Clear();
    return LoadFile(FileName, [this](TStream& Stream) { LoadFromStream(Stream); }, [this] { Clear(); });
}

// =============================================================================================
// Dataset-repository file

void TpDataSetInfo::SaveToStream(TStream& Stream) const
{
    WriteStreamString(Stream, FDBName);
    WriteStreamInt32(Stream, FVersion);
    // Five line lists, then five strings: together the ten texts counted in MinDataSetBytes.
    // LoadFromStream must keep the same order.
    for (const TStrings* lines : {FSelectSQL, FInsertSQL, FUpdateSQL, FDeleteSQL, FRefreshSQL})
        WriteLines(Stream, lines);
    for (const std::string* text : {&FKeyField, &FNameGenerator, &FDescription, &FUpdateTableName, &FConditions})
        WriteStreamString(Stream, *text);
    WriteStreamBoolean(Stream, FUpdateOnlyModifiedFields);
}

void TpDataSetInfo::LoadFromStream(TStream& Stream)
{
    FDBName = ReadStreamString(Stream);
    FVersion = ReadStreamInt32(Stream);
    for (TStrings* lines : {FSelectSQL, FInsertSQL, FUpdateSQL, FDeleteSQL, FRefreshSQL})
        ReadLines(Stream, lines);
    for (std::string* text : {&FKeyField, &FNameGenerator, &FDescription, &FUpdateTableName, &FConditions})
        *text = ReadStreamString(Stream);
    FUpdateOnlyModifiedFields = ReadStreamBoolean(Stream);
    FLoadedFromFile = true;
}

void TpDataSetInfoCollect::SaveToStream(TStream& Stream)
{
    TCriticalSectionGuard guard(FLock);
    SaveEntries<TpDataSetInfo>(Stream, DataSetsMagic, DataSetsFormat, FList);
}

void TpDataSetInfoCollect::LoadFromStream(TStream& Stream)
{
    TCriticalSectionGuard guard(FLock);
    // Cleared before the magic is checked, so a file of another kind leaves the collection empty.
    Clear();
    LoadEntries(Stream, DataSetsMagic, DataSetsFormat, MinDataSetBytes, FList,
                [] { return TObjectPtr<TpDataSetInfo>(new TpDataSetInfo); });
}

void TpDataSetInfoCollect::SaveToFile(const std::string& FileName)
{
    if (Count() == 0) {
        DeleteQuietly(FileName);
        return;
    }
    ReplaceFile(FileName, [this](TStream& Stream) { SaveToStream(Stream); });
}

bool TpDataSetInfoCollect::LoadFromFile(const std::string& FileName)
{
    // The nested guard in LoadFromStream relies on the critical section being re-entrant for its
    // thread.
    TCriticalSectionGuard guard(FLock);
    Clear();
    return LoadFile(FileName, [this](TStream& Stream) { LoadFromStream(Stream); }, [this] { Clear(); });
}

// =============================================================================================
// Error messages and their file

TpErrorMessagesCollect::TpErrorMessagesCollect() : FDatabases(new TStringList)
{
    // Both levels, database keys here and message names in AddMessage, must be sorted because
    // FindMessage looks them up with Find, a binary search.
    FDatabases->SetSorted(true);
    FDatabases->SetDuplicates(dupIgnore);
}

TpErrorMessagesCollect::~TpErrorMessagesCollect()
{
    Clear();
    FDatabases->Free();
}

TStrings* TpErrorMessagesCollect::MessagesOf(int DatabaseIndex) const
{
    // Null for a database key that has no message list yet; callers have to check.
    return static_cast<TStringList*>(FDatabases->Objects(DatabaseIndex));
}

// Needs a database whose list exists. Indexes hold only until the next AddMessage, since a sorted
// insert shifts the entries behind it.
TpErrorMessage* TpErrorMessagesCollect::Message(int DatabaseIndex, int MessageIndex) const
{
    return static_cast<TpErrorMessage*>(MessagesOf(DatabaseIndex)->Objects(MessageIndex));
}

bool TpErrorMessagesCollect::FindMessage(const std::string& DatabaseKey, const std::string& Name, int& MessageIndex,
                                         int& DatabaseIndex)
{
    MessageIndex = -1;
    if (!FDatabases->Find(DatabaseKey, DatabaseIndex)) {
        // Find leaves the insertion position in its index on a miss, so it is reset to -1, which
        // AddMessage takes as "database unknown". If only the name is missing, DatabaseIndex stays
        // valid, and MessageIndex means something only when the result is true.
        DatabaseIndex = -1;
        return false;
    }
    auto* messages = static_cast<TStringList*>(MessagesOf(DatabaseIndex));
    return messages && messages->Find(Name, MessageIndex);
}

void TpErrorMessagesCollect::AddMessage(const std::string& DatabaseKey, const std::string& Name, int32_t Version,
                                        const std::string& Text)
{
    int messageIndex = -1;
    int databaseIndex = -1;
    if (FindMessage(DatabaseKey, Name, messageIndex, databaseIndex)) {
        TpErrorMessage* message = Message(databaseIndex, messageIndex);
        // Only a higher version replaces a text. With version 3 held, 4 replaces it, while 3 or 2
        // changes nothing.
        if (Version > message->Version()) message->Replace(Text, Version);
        return;
    }
    if (databaseIndex < 0) databaseIndex = FDatabases->Add(DatabaseKey);
    auto* messages = static_cast<TStringList*>(MessagesOf(databaseIndex));
    if (!messages) {
        messages = new TStringList;
        messages->SetSorted(true);
        messages->SetDuplicates(dupIgnore);
        FDatabases->SetObjects(databaseIndex, messages);
    }
    TObjectPtr<TpErrorMessage> message(new TpErrorMessage(Text, Version));
    // FindMessage has ruled out an equal name, so dupIgnore cannot drop this entry and leave the
    // released message without an owner.
    messages->AddObject(Name, message.get());
    message.release();
}

void TpErrorMessagesCollect::Clear()
{
    for (int databaseIndex = 0; databaseIndex < FDatabases->Count(); ++databaseIndex) {
        TStrings* messages = MessagesOf(databaseIndex);
        if (!messages) continue;
        // The lists do not free their objects, so the messages go first, then their list, and then
        // the pointer to it is reset.
        for (int index = 0; index < messages->Count(); ++index) messages->Objects(index)->Free();
        messages->Free();
        FDatabases->SetObjects(databaseIndex, nullptr);
    }
    FDatabases->Clear();
}

void TpErrorMessagesCollect::SaveToStream(TStream& Stream)
{
    Stream.SetPosition(0);
    WriteStreamInt32(Stream, ErrorMessagesLead);
    WriteStreamString(Stream, ErrorMessagesMagic);
    WriteStreamInt32(Stream, FVersion);
    WriteStreamInt32(Stream, FDatabases->Count());
    for (int databaseIndex = 0; databaseIndex < FDatabases->Count(); ++databaseIndex) {
        WriteStreamString(Stream, FDatabases->Strings(databaseIndex));
        const TStrings* messages = MessagesOf(databaseIndex);
        // A missing list is written as a count of zero. Such a database does not come back on
        // loading, because keys are created only by AddMessage.
        WriteStreamInt32(Stream, messages ? messages->Count() : 0);
        for (int index = 0; messages && index < messages->Count(); ++index) {
            const TpErrorMessage* message = Message(databaseIndex, index);
            WriteStreamInt32(Stream, message->Version());
            WriteStreamString(Stream, messages->Strings(index));
            WriteStreamString(Stream, message->Text());
        }
    }
}

void TpErrorMessagesCollect::LoadFromStream(TStream& Stream)
{
    Stream.SetPosition(0);
    if (ReadStreamInt32(Stream) != ErrorMessagesLead) return;
    if (ReadStreamString(Stream) != ErrorMessagesMagic) return;
    // Reached only after both marks match, so a file of another kind leaves the version and the
    // messages held so far untouched.
    FVersion = ReadStreamInt32(Stream);
    Clear();
    const int32_t databaseCount = ReadCount(Stream, MinDatabaseBytes);
    for (int32_t databaseIndex = 0; databaseIndex < databaseCount; ++databaseIndex) {
        const std::string key = ReadStreamString(Stream);
        const int32_t messageCount = ReadCount(Stream, MinMessageBytes);
        for (int32_t index = 0; index < messageCount; ++index) {
            const int32_t version = ReadStreamInt32(Stream);
            const std::string name = ReadStreamString(Stream);
            // Version and name are read in statements of their own because the evaluation order of
            // arguments is unspecified; only one read may stand in the call. If a name occurs
            // twice under a key, the higher version wins.
            AddMessage(key, name, version, ReadStreamString(Stream));
        }
    }
}

void TpErrorMessagesCollect::SaveToFile(const std::string& FileName)
{
    if (FDatabases->Count() == 0) {
        DeleteQuietly(FileName);
        return;
    }
    ReplaceFile(FileName, [this](TStream& Stream) { SaveToStream(Stream); });
}

bool TpErrorMessagesCollect::LoadFromFile(const std::string& FileName)
{
    // Nothing is cleared beforehand, so the messages already held stay when the file does not
    // exist. No lock is taken here either; callers must keep other threads away themselves.
    return LoadFile(FileName, [this](TStream& Stream) { LoadFromStream(Stream); }, [this] { Clear(); });
}

/*
 * Holds a blob's value in memory as one body, moves it to and from the server, and keeps copies in
 * cache files on disk. The body is loaded on first use: the blob is opened on the server for its
 * id and size, a cache file that matches both is taken if there is one, and otherwise the segments
 * are read. Later reads and writes touch only the body, until Finalize stores it as a new blob
 * with a new id. After a connect a background thread with its own connection walks the database's
 * cache folder and deletes files whose blob can't be opened. Streams and that thread share one
 * process-wide lock around their file work.
 */
#include "QORMiscellaneous.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

#include "CodePage.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "pQORProps.h"
#include "qor.h"

const ISC_QUAD NullBlobID{};

bool IsNullBlobID(const ISC_QUAD& ID) { return ID.gds_quad_high == 0 && ID.gds_quad_low == 0; }

bool SameBlobID(const ISC_QUAD& A, const ISC_QUAD& B)
{
    return A.gds_quad_high == B.gds_quad_high && A.gds_quad_low == B.gds_quad_low;
}

namespace {

const char* const StreamName = "BlobStream";
// Written without its terminating zero: 13 characters, the number SwapMarkerLength gives. Text and
// length must change together, as Header compares exactly that many bytes.
const char SwapMarker[] = "QOR$BLOB_BODY";
constexpr int SwapMarkerLength = 13;
// Header refuses a file with any other number, and TryLoadFromSwap then deletes it. A change in
// the layout written by SaveToStream therefore needs a new number here.
constexpr int32_t SwapFormatVersion = 1;
const char* const SwapExtension = ".blb";
// Folders below a swap folder deeper than this are not walked.
constexpr int MaxSwapDepth = 64;

// Serialises every cache-file read, write and delete of the process.
TCriticalSection& SwapLock()
{
    // Has to be re-entrant: ValidateFile holds it while DeleteSwapFile enters it again on the same
    // thread.
    static TCriticalSection lock;
    return lock;
}

void CheckLibrary(const IIBClientLibrary* Library, const char* Operation)
{
    if (!Library) throw Exception(Format("Can't perform operation %s. Unknown client library", {Operation}));
}

// --- Little-endian fields of the cache file.

void PutInt32(TStream& Target, int32_t Value)
{
    uint8_t bytes[4];
    // The lowest byte goes first, whatever the machine's own order: 258 is written as 02 01 00 00.
    // The unsigned cast makes the shift of a negative value plain bit work.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(Value) >> (8 * i));
    Target.WriteBuffer(bytes, 4);
}

void PutText(TStream& Target, const std::string& Text)
{
    // The length comes first so that the reader can test it before it reads the text. An empty
    // text is just four zero bytes.
    PutInt32(Target, static_cast<int32_t>(Text.size()));
    if (!Text.empty()) Target.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void PutBlobID(TStream& Target, const ISC_QUAD& ID)
{
    // High half first; BlobID in the reader relies on this order.
    PutInt32(Target, ID.gds_quad_high);
    PutInt32(Target, static_cast<int32_t>(ID.gds_quad_low));
}

// Reads a cache file from its start and never past what it holds: a length the file cannot
// satisfy makes the reading fail instead of allocating or reading that much.
class TBoundedReader {
public:
    // The source may stand anywhere when it is handed over; reading begins at its start and FLeft
    // is counted from its full size.
    explicit TBoundedReader(TStream& Source) : FSource(Source), FLeft(Source.Size()) { FSource.SetPosition(0); }

    bool Bytes(std::string& Value, int64_t Count)
    {
        // Lengths arrive here as signed numbers straight from the file, so a damaged one can be
        // negative as well as too large.
        if (Count < 0 || Count > FLeft) return false;
        Value.assign(static_cast<size_t>(Count), '\0');
        if (Count > 0 && FSource.Read(Value.data(), Count) != Count) return false;
        FLeft -= Count;
        return true;
    }
    bool Int32(int32_t& Value)
    {
        std::string bytes;
        if (!Bytes(bytes, 4)) return false;
        uint32_t value = 0;
        // Takes the bytes from the last to the first: 02 01 00 00 gives 0, 0, 1 and then 1 * 256 +
        // 2 = 258. The cast to an unsigned byte keeps values from 0x80 up from spreading their
        // sign into the higher bits.
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
        Value = static_cast<int32_t>(value);
        return true;
    }
    bool BlobID(ISC_QUAD& ID)
    {
        int32_t high = 0, low = 0;
        // ID is touched only when both halves could be read.
        if (!Int32(high) || !Int32(low)) return false;
        ID.gds_quad_high = high;
        ID.gds_quad_low = static_cast<ISC_ULONG>(low);
        return true;
    }
    // A counted text: its length must fit in what is left.
    bool Text(std::string& Value)
    {
        int32_t length = 0;
        return Int32(length) && Bytes(Value, length);
    }
    bool Header(ISC_QUAD& ID)
    {
        std::string marker;
        int32_t version = 0;
        // The order of the tests is the order of the fields in the file, since each call moves the
        // reading position on.
        return Bytes(marker, SwapMarkerLength) && marker == SwapMarker && Int32(version) &&
               version == SwapFormatVersion && BlobID(ID);
    }

private:
    TStream& FSource;
    int64_t FLeft;
};

// --- File-system steps of the cache. Names are 1251 text; the file system sees UTF-8.

std::string SystemName(const std::string& Name) { return AnsiToUtf8(Name); }

bool IsRegularFileNoLink(const std::string& SystemPath)
{
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link gives false even when it points to a
    // regular file.
    return lstat(SystemPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolderNoLink(const std::string& SystemPath)
{
    struct stat info {};
    return lstat(SystemPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::filesystem::path NormalPath(const std::string& Name)
{
    // A failure comes back as an empty path instead of an exception, and the callers refuse an
    // empty path. The normal form is worked out from the text alone: "/swap/x/../../etc" becomes
    // "/etc", which IsInsideSwapDir then sees as outside.
    std::error_code failure;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(SystemName(Name)), failure);
    if (failure) return {};
    return path.lexically_normal();
}

// Creates the folder and its missing parents, each owner-only. Below Root (which must exist or be
// creatable) a part that is a symbolic link or not a folder fails it.
bool ForceSwapFolders(const std::filesystem::path& Root, const std::filesystem::path& Folder)
{
    std::error_code failure;
    // Only the parts of Root may pass through symbolic links, as no link test is made on them; the
    // parts below it are tested one by one further down.
    if (!std::filesystem::exists(Root, failure)) {
        std::filesystem::path partial;
        for (const auto& part : Root) {
            partial /= part;
            // EEXIST is the usual answer for the parts that are already there, and also covers
            // another process making the same folder at the same moment.
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    if (!std::filesystem::is_directory(Root, failure)) return false;
    std::filesystem::path current = Root;
    for (const auto& part : Folder.lexically_relative(Root)) {
        // A folder name that ends in a slash has an empty last part, and a Folder equal to Root is
        // "." relative to it.
        if (part.empty() || part == ".") continue;
        current /= part;
        if (mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
        // mkdir reports EEXIST for a file or a link of that name too, so what is there has to be
        // looked at.
        if (!IsFolderNoLink(current.string())) return false;
    }
    return true;
}

// One part of a cache-file path with every character that could lead elsewhere written as %XX.
std::string EncodePathPart(const std::string& Part)
{
    std::string encoded;
    for (size_t i = 0; i < Part.size(); ++i) {
        const auto c = static_cast<unsigned char>(Part[i]);
        // The percent sign is encoded as well, so that two different parts can't end up with the
        // same name: "5%" becomes "5%25". A dot counts only in first place, which is enough to
        // rule out "." and "..".
        const bool unsafe = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%' || (i == 0 && c == '.');
        if (!unsafe) {
            encoded += static_cast<char>(c);
            continue;
        }
        encoded += '%';
        encoded += HexDigitChar(c >> 4);
        encoded += HexDigitChar(c);
    }
    return encoded;
}

void DeleteSwapFile(const std::string& SwapDir, const std::string& FileName)
{
    // A name with no file behind it passes the folder test, as the last part may be missing there,
    // and then fails the regular-file test, so deleting it twice does no harm.
    TCriticalSectionGuard guard(SwapLock());
    if (!IsInsideSwapDir(SwapDir, FileName)) return;
    const std::string path = SystemName(FileName);
    if (IsRegularFileNoLink(path)) unlink(path.c_str());
}

// --- Running validation threads, so that the program can wait for them before it ends.

struct TValidationRegistry {
    // Guards Running. A thread takes it to leave the set at the end of its destructor, so a
    // pointer found in the set under this lock still belongs to a living thread.
    std::mutex Lock;
    std::condition_variable Changed;
    // A thread is in here from the end of its constructor, before it is started, until the end of
    // its destructor.
    std::set<TValidateBlobCacheThread*> Running;
};

TValidationRegistry& Validations()
{
    static TValidationRegistry* registry = new TValidationRegistry;  // outlives every thread
    return *registry;
}

void StopValidationsAtExit()
{
    {
        // Held only for the loop. The wait below locks the same mutex, which is not re-entrant,
        // and the ending threads need it to take themselves out of the set.
        std::lock_guard lock(Validations().Lock);
        for (TValidateBlobCacheThread* thread : Validations().Running) thread->Terminate();
    }
    WaitForBlobCacheValidations();
}

void ConnectHook(TQORDatabase* Database)
{
    // An empty folder name means that the cache is off for this database.
    if (Database->BlobSwapSupport()->ActualSwapDir().empty()) return;
    try {
        StartBlobCacheValidation(Database);
    } catch (...) {
        // Checking the cache is housekeeping: it never fails a connect.
    }
}

// The constant exists for its initialiser, which installs the hook while the program's static
// objects are set up; no call is needed for it.
const bool ConnectHookInstalled = (BlobSwapConnectHook = &ConnectHook, true);

}  // namespace

// =============================================================================================
// Blob routines

void GetBlobInfo(IIBClientLibrary* Library, isc_blob_handle* Handle, int32_t& NumSegments, int32_t& MaxSegment,
                 int32_t& TotalSize, int16_t& BlobType)
{
    CheckLibrary(Library, "GetBlobInfo");
    const char items[] = {isc_info_blob_num_segments, isc_info_blob_max_segment, isc_info_blob_total_length,
                          isc_info_blob_type};
    // The server answers with one group per item: the item's code, a two-byte length with the low
    // byte first, and then the value in that many bytes.
    char answer[100] = {};
    if (Library->isc_blob_info(StatusVectorArray(), Handle, sizeof items, items, sizeof answer, answer) != 0)
        RaiseServerError(*Library, nullptr);
    // Set only after the call has succeeded, so an error leaves the caller's variables as they
    // were. An item missing from the answer stays 0.
    NumSegments = MaxSegment = TotalSize = 0;
    BlobType = 0;
    int at = 0;
    while (at + 3 <= static_cast<int>(sizeof answer) && answer[at] != isc_info_end) {
        const char item = answer[at];
        const int length = Library->isc_vax_integer(answer + at + 1, 2);
        // A group that would run past the buffer ends the reading; the values found before it are
        // kept.
        if (length < 0 || at + 3 + length > static_cast<int>(sizeof answer)) break;
        const int32_t value = Library->isc_vax_integer(answer + at + 3, static_cast<short>(length));
        switch (item) {
        case isc_info_blob_num_segments: NumSegments = value; break;
        case isc_info_blob_max_segment: MaxSegment = value; break;
        case isc_info_blob_total_length: TotalSize = value; break;
        case isc_info_blob_type: BlobType = static_cast<int16_t>(value); break;
        default: break;
        }
        // Three bytes of code and length, then the value: a four-byte value moves the position on
        // by 7.
        at += 3 + length;
    }
}

int32_t ReadBlob(IIBClientLibrary* Library, isc_blob_handle* Handle, char* Buffer, int32_t Size)
{
    CheckLibrary(Library, "ReadBlob");
    int32_t done = 0;
    while (done < Size) {
        // The client takes the length as an unsigned 16-bit number, so BlobReadPiece must not
        // exceed 65535.
        const auto piece = static_cast<unsigned short>(std::min<int32_t>(Size - done, BlobReadPiece));
        unsigned short got = 0;
        const ISC_STATUS result = Library->isc_get_segment(StatusVectorArray(), Handle, &got, piece, Buffer + done);
        if (result == isc_segstr_eof) break;
        // isc_segment is no error: the segment is longer than the piece asked for, and the next
        // call delivers the rest of it.
        if (result != 0 && result != isc_segment) RaiseServerError(*Library, nullptr);
        // A call delivers at most one segment, so got may be below piece: segments of 100 and 50
        // bytes take two rounds for a Size of 150.
        done += got;
    }
    // Less than Size when the blob ended early; the caller has to cut its buffer to this.
    return done;
}

void WriteBlob(IIBClientLibrary* Library, isc_blob_handle* Handle, const char* Buffer, int32_t Size)
{
    CheckLibrary(Library, "WriteBlob");
    int32_t done = 0;
    // Each piece becomes a segment of its own. With a Size of 0 nothing is put and the blob stays
    // empty.
    while (done < Size) {
        const auto piece = static_cast<unsigned short>(std::min<int32_t>(Size - done, MaxBlobSegment));
        if (Library->isc_put_segment(StatusVectorArray(), Handle, piece, Buffer + done) > 0)
            RaiseServerError(*Library, nullptr);
        done += piece;
    }
}

bool BlobExist(IIBClientLibrary* Library, isc_db_handle* DBHandle, isc_tr_handle* TRHandle, const ISC_QUAD& BlobID)
{
    CheckLibrary(Library, "BlobExist");
    isc_blob_handle handle = 0;
    ISC_QUAD id = BlobID;
    // The test is an attempt to open the blob: any error status gives false and nothing is raised.
    // The id is copied first because the client wants a pointer it could write to.
    if (Library->isc_open_blob2(StatusVectorArray(), DBHandle, TRHandle, &handle, &id, 0, nullptr) != 0) return false;
    Library->isc_close_blob(StatusVectorArray(), &handle);
    return true;
}

// =============================================================================================
// TQORBlobStream

TQORBlobStream::TQORBlobStream(int FieldNumber, const std::vector<Variant>& KeyValues, const std::string& FieldName,
                               const std::string& TableName, std::vector<TQORBlobStream*>* OwnerList)
    : FOwnerList(OwnerList),
      FFieldNumber(FieldNumber),
      FTableName(TableName),
      FFieldName(FieldName),
      FKeyValues(KeyValues)
{
    // The stream keeps its place in the list, so that the destructor can take it out without
    // searching. The list isn't owned and must outlive the stream.
    if (FOwnerList) {
        FOwnerList->push_back(this);
        FIndex = static_cast<int>(FOwnerList->size()) - 1;
    }
}

TQORBlobStream::TQORBlobStream() = default;

TQORBlobStream::~TQORBlobStream()
{
    // CloseBlob raises on a server error, and an exception must not leave a destructor.
    try {
        CloseBlob();
    } catch (...) {
        // A handle the server no longer knows is gone all the same.
    }
    if (FOwnerList && FIndex >= 0 && FIndex < static_cast<int>(FOwnerList->size())) {
        // The last stream moves into the free place, so the order of the list is not kept: from A,
        // B, C without A comes C, B, with C's index now 0. If this stream is the last one, it
        // replaces itself and is then removed.
        TQORBlobStream* last = FOwnerList->back();
        (*FOwnerList)[static_cast<size_t>(FIndex)] = last;
        last->FIndex = FIndex;
        FOwnerList->pop_back();
    }
}

void TQORBlobStream::SetDatabase(TQORDatabase* Value)
{
    FDatabase = Value;
    // As in the other setters, the body held now is no longer taken as valid and is fetched again
    // on the next access. Local data is the exception: EnsureLoaded keeps its body.
    FLoaded = false;
}

void TQORBlobStream::SetTransaction(TQORTransaction* Value)
{
    FTransaction = Value;
    FLoaded = false;
}

void TQORBlobStream::SetMode(TBlobStreamMode Value)
{
    FMode = Value;
    FLoaded = false;
}

void TQORBlobStream::SetBlobID(const ISC_QUAD& Value)
{
    FBlobID = Value;
    FLoaded = false;
}

std::string TQORBlobStream::KeyText() const
{
    std::string text;
    // Keys 7 and "A" give "7_A". The text alone can be ambiguous, as the single key "1_2" and the
    // two keys 1 and 2 look alike; the key count in the cache file tells them apart on loading.
    for (size_t i = 0; i < FKeyValues.size(); ++i) {
        if (i > 0) text += '_';
        text += VarToStr(FKeyValues[i]);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Checks and client calls

void TQORBlobStream::CheckReadable() const
{
    if (FMode == bmWrite) RaiseClientError(35);
}

void TQORBlobStream::CheckWritable() const
{
    // A stream of local data can be written even in read mode, since no server blob is behind it.
    if (FMode == bmRead && !FLocalData) RaiseClientError(36);
}

void TQORBlobStream::CheckDatabaseAndTransaction(bool Reading) const
{
    if (!FDatabase) RaiseClientError(21, {StreamName});
    if (!FDatabase->Connected()) RaiseClientError(12, {StreamName});
    // Writing goes through the update transaction if there is one. Finalize picks its transaction
    // by the same rule, and the two must agree, or the wrong one would be checked.
    TQORTransaction* transaction = !Reading && FUpdateTransaction ? FUpdateTransaction : FTransaction;
    if (!transaction) RaiseClientError(22, {StreamName});
    if (!transaction->Active()) RaiseClientError(15, {StreamName});
}

ISC_STATUS TQORBlobStream::Call(ISC_STATUS Result, bool RaiseOnError) const
{
    // With a transaction, error handling is left to it. Without one, only a positive status
    // raises; the status is handed back otherwise.
    if (FTransaction) return FTransaction->Call(Result, RaiseOnError);
    if (RaiseOnError && Result > 0) RaiseServerError(Library(), nullptr);
    return Result;
}

IIBClientLibrary& TQORBlobStream::Library() const
{
    if (!FDatabase) RaiseClientError(21, {StreamName});
    return FDatabase->GetClientLibrary();
}

void TQORBlobStream::FilterBody(std::string& Bytes, bool Writing) const
{
    if (!FDatabase || Bytes.empty() || !FDatabase->HasBlobFilter(FSubType)) return;
    // The filter may hand back a buffer of its own; the bytes are copied out of it.
    char* buffer = Bytes.data();
    // Passed to the filter as a variable because the filter may change the length. The new length
    // is used for the body afterwards, with a negative one taken as 0.
    auto size = static_cast<int32_t>(Bytes.size());
    FDatabase->ApplyBlobFilter(FSubType, buffer, size, Writing);
    if (buffer != Bytes.data()) Bytes.assign(buffer, static_cast<size_t>(std::max(size, 0)));
    else Bytes.resize(static_cast<size_t>(std::max(size, 0)));
}

// ---------------------------------------------------------------------------------------------
// Loading

void TQORBlobStream::EnsureLoaded()
{
    if (FLoaded) return;
    if (FLocalData) {
        FLoaded = true;
        return;
    }
    // There is nothing to fetch for a value that is to be written anew, so it starts empty.
    // TruncateBody marks it modified, and Finalize therefore stores it as an empty blob even if
    // nothing is written to it.
    if (FMode == bmWrite || (FMode == bmReadWrite && IsNullBlobID(FBlobID))) {
        CheckWritable();
        FBlobID = NullBlobID;
        // Truncate can't be used here: it calls EnsureLoaded, which would come back to this place
        // without end.
        TruncateBody();
    } else {
        LoadFromServer();
    }
    // Must come before SaveToSwap, because SaveToStream calls EnsureLoaded again; with the flag
    // still unset that would start a second load.
    FLoaded = true;
    SaveToSwap();
}

void TQORBlobStream::LoadFromServer()
{
    CheckReadable();
    CheckDatabaseAndTransaction(true);
    IIBClientLibrary& library = Library();
    // Set again by LoadFromSwapFile if the body does come from the cache. Left over from an
    // earlier load, it would keep SaveToSwap from storing this one.
    FFromSwap = false;
    if (IsNullBlobID(FBlobID)) {
        // No blob: the value is empty; the server would refuse to open the id.
        FBody.clear();
        return;
    }
    ISC_QUAD id = FBlobID;
    if (FSubType > 1 && FDatabase->UseBlrToTextFilter()) {
        // Version 1; source type: the subtype; target type: text.
        const ISC_UCHAR parameters[7] = {isc_bpb_version1, isc_bpb_source_type, 1, static_cast<ISC_UCHAR>(FSubType),
                                         isc_bpb_target_type, 1, isc_blob_text};
        Call(library.isc_open_blob2(StatusVectorArray(), FDatabase->Handle(), FTransaction->Handle(), &FHandle, &id,
                                    sizeof parameters, parameters),
             true);
    } else {
        Call(library.isc_open_blob2(StatusVectorArray(), FDatabase->Handle(), FTransaction->Handle(), &FHandle, &id, 0,
                                    nullptr),
             true);
    }
    // From here on the blob is open, so every way out has to close it. The result of the close in
    // the handler is dropped so that the first error is the one the caller sees.
    try {
        int32_t total = 0;
        GetBlobInfo(&library, &FHandle, FNumSegments, FMaxSegmentSize, total, FBlobType);
        // The body gets the server's length before the cache is tried, because LoadFromStream
        // compares the length in the file with FBody.size(). If the cache fails, the same buffer
        // receives the segments.
        FBody.assign(static_cast<size_t>(std::max(total, 0)), '\0');
        if (TryLoadFromSwap()) return;
        ReadBodyFromServer();
    } catch (...) {
        if (FHandle) library.isc_close_blob(StatusVectorArray(), &FHandle);
        FHandle = 0;
        throw;
    }
}

bool TQORBlobStream::TryLoadFromSwap()
{
    if (!SwapActive()) return false;
    // No folders are made for a read; if the folder isn't there the name comes back empty.
    std::string fileName = SwapFileName(false);
    bool canLoad = true;
    // The handler may change the name or forbid the loading, which is why the path is tested after
    // this call and not before.
    if (FDatabase->BeforeLoadBlobFromSwap)
        FDatabase->BeforeLoadBlobFromSwap(FTableName, FFieldName, FKeyValues, fileName, canLoad);
    const std::string swapDir = FDatabase->BlobSwapSupport()->ActualSwapDir();
    if (!canLoad || fileName.empty() || !IsInsideSwapDir(swapDir, fileName)) return false;
    if (!LoadFromSwapFile(fileName)) {
        // A file that can't be used, such as one holding an earlier blob id of the same record, is
        // removed, so that the body read from the server can take its place.
        DeleteSwapFile(swapDir, fileName);
        return false;
    }
    const ISC_STATUS result = Library().isc_close_blob(StatusVectorArray(), &FHandle);
    // Cleared before the status is checked: if that raises, LoadFromServer's handler must not
    // close the handle a second time.
    FHandle = 0;
    FDatabase->Call(result, true);
    if (FDatabase->AfterLoadBlobFromSwap) FDatabase->AfterLoadBlobFromSwap(FTableName, FFieldName, FKeyValues, fileName);
    return true;
}

void TQORBlobStream::ReadBodyFromServer()
{
    IIBClientLibrary& library = Library();
    const int32_t read = ReadBlob(&library, &FHandle, FBody.data(), static_cast<int32_t>(FBody.size()));
    // The filter has to see only the bytes that really came, so the body is cut before it runs.
    FBody.resize(static_cast<size_t>(read));
    FilterBody(FBody, false);
    const ISC_STATUS result = library.isc_close_blob(StatusVectorArray(), &FHandle);
    FHandle = 0;
    FDatabase->Call(result, true);
}

// Only the flag changes; the bytes stay until the next load replaces them.
void TQORBlobStream::Unload() { FLoaded = false; }

void TQORBlobStream::KeepOldValue()
{
    // Finalize with MarkOnly, or RestoreOldValue, sets the pending flag. The first change after
    // that moves the body over to the old value by a swap, without copying, and leaves FBody
    // empty. Later changes find the flag cleared, so the old value is not overwritten.
    if (!FOldValuePending) return;
    FOldValue.swap(FBody);
    FBody.clear();
    FHasOldValue = true;
    FOldValuePending = false;
}

void TQORBlobStream::Truncate()
{
    // Loaded first, so that the present value is there to be kept as the old one.
    EnsureLoaded();
    TruncateBody();
}

void TQORBlobStream::SetSwapKey(const std::string& TableName, const std::string& FieldName,
                                const std::vector<Variant>& KeyValues)
{
    // The body stays loaded: only the name of the cache file and the values its header is checked
    // against change.
    FTableName = TableName;
    FFieldName = FieldName;
    FKeyValues = KeyValues;
}

void TQORBlobStream::TruncateBody()
{
    FModified = true;
    // Moving the body to the old value empties it as well, so either branch leaves an empty body.
    if (FOldValuePending) KeepOldValue();
    else FBody.clear();
}

void TQORBlobStream::CloseBlob()
{
    if (FHandle) {
        const ISC_STATUS result = Library().isc_close_blob(StatusVectorArray(), &FHandle);
        // Forgotten before an error is raised, so that the destructor's call doesn't close it
        // again.
        FHandle = 0;
        if (result > 0) RaiseServerError(Library(), nullptr);
    }
    Unload();
}

// ---------------------------------------------------------------------------------------------
// Stream operations

int64_t TQORBlobStream::Read(void* Buffer, int64_t Count)
{
    CheckReadable();
    EnsureLoaded();
    const auto size = static_cast<int64_t>(FBody.size());
    if (Count <= 0 || FPosition < 0 || FPosition >= size) return 0;
    // With a body of 10 bytes and the position at 8, a Count of 5 moves 2 bytes and leaves the
    // position at 10; the next read gives 0.
    const int64_t moved = std::min(Count, size - FPosition);
    std::memcpy(Buffer, FBody.data() + FPosition, static_cast<size_t>(moved));
    FPosition += moved;
    return moved;
}

int64_t TQORBlobStream::Write(const void* Buffer, int64_t Count)
{
    CheckWritable();
    EnsureLoaded();
    KeepOldValue();
    if (Count < 1) return Count;
    // The client interface counts a blob's size in 32 bits. Subtracting the position from the
    // limit, instead of adding Count to it, keeps the test itself from overflowing. A refused
    // write reports 0 bytes.
    if (FPosition < 0 || Count > std::numeric_limits<int32_t>::max() - FPosition) return 0;
    const int64_t end = FPosition + Count;
    // Writing past the end fills the gap with zeros: 2 bytes at position 5 of a 3-byte body make
    // it 7 bytes long, with zeros at 3 and 4.
    if (end > static_cast<int64_t>(FBody.size())) FBody.resize(static_cast<size_t>(end), '\0');
    std::memcpy(FBody.data() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    FModified = true;
    return Count;
}

int64_t TQORBlobStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    EnsureLoaded();
    // The position is not limited to the body. Read answers 0 for one before the start or past the
    // end; Write refuses a negative one and fills up to one past the end.
    switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = static_cast<int64_t>(FBody.size()) + Offset; break;
    }
    return FPosition;
}

int64_t TQORBlobStream::Size()
{
    EnsureLoaded();
    return static_cast<int64_t>(FBody.size());
}

void TQORBlobStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0 || NewSize > std::numeric_limits<int32_t>::max()) throw EStreamError("Stream size error");
    if (NewSize != static_cast<int64_t>(FBody.size())) FBody.resize(static_cast<size_t>(NewSize), '\0');
}

std::string TQORBlobStream::GetAsString()
{
    CheckReadable();
    EnsureLoaded();
    // The whole body is returned wherever the position stood, and the position ends up as if it
    // had been read through.
    FPosition = static_cast<int64_t>(FBody.size());
    return FBody;
}

// ---------------------------------------------------------------------------------------------
// Writing back and the old value

void TQORBlobStream::Finalize(bool MarkOnly, bool Force)
{
    if (!FLoaded || FMode == bmRead) return;
    // Force stores a value that has not been changed; it doesn't get past the tests above.
    if (!FModified && !Force) return;
    // The body may now differ from the cache file it came from, so SaveToSwap must be free to
    // write it.
    FFromSwap = false;
    // Nothing is sent in this case: the present body is declared the saved state, which the next
    // change will keep as the old value.
    if (MarkOnly) {
        FOldValuePending = true;
        FModified = false;
        return;
    }
    CheckDatabaseAndTransaction(false);
    IIBClientLibrary& library = Library();
    TQORTransaction* transaction = FUpdateTransaction ? FUpdateTransaction : FTransaction;
    ISC_QUAD id{};
    Call(library.isc_create_blob2(StatusVectorArray(), FDatabase->Handle(), transaction->Handle(), &FHandle, &id, 0,
                                  nullptr),
         true);
    try {
        // The filter works on a copy, as FBody has to keep the readable form for further reads.
        std::string bytes = FBody;
        FilterBody(bytes, true);
        WriteBlob(&library, &FHandle, bytes.data(), static_cast<int32_t>(bytes.size()));
    } catch (...) {
        library.isc_close_blob(StatusVectorArray(), &FHandle);
        FHandle = 0;
        throw;
    }
    const ISC_STATUS result = library.isc_close_blob(StatusVectorArray(), &FHandle);
    FHandle = 0;
    Call(result, true);
    // Taken over only once the blob has been closed without an error; until then FBlobID still
    // names the previous blob.
    FBlobID = id;
}

void TQORBlobStream::Save()
{
    // Two passes: the first stores the body, the second marks it as saved. If storing raises, the
    // second is not reached and the value stays modified, so Save can be tried again.
    Finalize(false, false);
    Finalize(true, false);
}

void TQORBlobStream::RestoreOldValue()
{
    if (!FLoaded || !FModified) return;
    if (FHasOldValue) FBody = FOldValue;
    FModified = false;
    // The restored body is the saved state again, so the next change must keep it as the old
    // value.
    FOldValuePending = true;
    FreeOldValue();
}

void TQORBlobStream::FreeOldValue()
{
    FOldValue.clear();
    // clear alone keeps the memory, which can be as large as the blob.
    FOldValue.shrink_to_fit();
    FHasOldValue = false;
}

int64_t TQORBlobStream::ReadOldValue(void* Buffer, int64_t Count)
{
    if (!FHasOldValue) return Read(Buffer, Count);
    // Reads from the start each time and leaves the stream's position alone; ReadOldValueAt serves
    // other places. Without an old value the call becomes a plain Read, which does move the
    // position.
    const int64_t moved = std::clamp<int64_t>(Count, 0, static_cast<int64_t>(FOldValue.size()));
    if (moved > 0) std::memcpy(Buffer, FOldValue.data(), static_cast<size_t>(moved));
    return moved;
}

int64_t TQORBlobStream::ReadOldValueAt(int64_t Position, void* Buffer, int64_t Count) const
{
    const auto size = static_cast<int64_t>(FOldValue.size());
    if (Count <= 0 || Position < 0 || Position >= size) return 0;
    const int64_t moved = std::min(Count, size - Position);
    std::memcpy(Buffer, FOldValue.data() + Position, static_cast<size_t>(moved));
    return moved;
}

int64_t TQORBlobStream::SeekOldValue(int64_t Offset, TSeekOrigin Origin)
{
    if (!FHasOldValue) return Seek(Offset, Origin);
    // The old value has no position of its own, so the answer is its length whatever the arguments
    // are.
    return static_cast<int64_t>(FOldValue.size());
}

void TQORBlobStream::UpdateBlobID(const ISC_QUAD& ID)
{
    // Unlike SetBlobID this keeps the body loaded: the new id names the value already held, which
    // can go straight to the cache under that id.
    FBlobID = ID;
    SaveToSwap();
}

// ---------------------------------------------------------------------------------------------
// Streams with and without the cache-file header

void TQORBlobStream::SaveToStream(TStream& Target, bool WithHeader)
{
    CheckReadable();
    EnsureLoaded();
    // The target is emptied before the body is looked at, so an empty value leaves an empty
    // stream, without a header even when one was asked for.
    Target.SetSize(0);
    Target.SetPosition(0);
    if (FBody.empty()) return;
    if (!WithHeader) {
        Target.WriteBuffer(FBody.data(), static_cast<int64_t>(FBody.size()));
        return;
    }
    std::string body = FBody;
    // The cache file holds the body in the form the server stores, so its length can be compared
    // with the one the server reports.
    FilterBody(body, true);
    Target.WriteBuffer(SwapMarker, SwapMarkerLength);
    // The order from here on must match LoadFromStream: version, id, body length, key count,
    // table, field, key text, body.
    PutInt32(Target, SwapFormatVersion);
    PutBlobID(Target, FBlobID);
    PutInt32(Target, static_cast<int32_t>(body.size()));
    PutInt32(Target, static_cast<int32_t>(FKeyValues.size()));
    PutText(Target, FTableName);
    PutText(Target, FFieldName);
    PutText(Target, KeyText());
    Target.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
}

bool TQORBlobStream::LoadFromStream(TStream& Source, bool WithHeader)
{
    if (!WithHeader) {
        if (!FLocalData) CheckWritable();
        EnsureLoaded();
        // The value as it was stays the old value, as with a write.
        KeepOldValue();
        const int64_t size = Source.Size();
        if (size > std::numeric_limits<int32_t>::max()) throw EStreamError("Stream size error");
        // Read into a string of its own, so a source that fails halfway doesn't leave half a value
        // in FBody.
        std::string body(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
        Source.SetPosition(0);
        if (size > 0) Source.ReadBuffer(body.data(), size);
        FBody.swap(body);
        FModified = true;
        return true;
    }
    TBoundedReader reader(Source);
    ISC_QUAD id{};
    int32_t length = 0, keyCount = 0;
    std::string tableName, fieldName, keyText, body;
    // A record whose blob was replaced has a new id, so a file from before the change stops here.
    if (!reader.Header(id) || !SameBlobID(id, FBlobID)) return false;
    // FBody already has the length reported by the server at this point. All checks work on local
    // variables: after a false, FBody must still have that length for ReadBodyFromServer to fill.
    if (!reader.Int32(length) || length != static_cast<int64_t>(FBody.size())) return false;
    if (!reader.Int32(keyCount) || keyCount != static_cast<int64_t>(FKeyValues.size())) return false;
    // A name left empty in the file is accepted for any table, and likewise for the field below.
    if (!reader.Text(tableName) || (!tableName.empty() && tableName != FTableName)) return false;
    if (!reader.Text(fieldName) || (!fieldName.empty() && fieldName != FFieldName)) return false;
    if (!reader.Text(keyText) || keyText != KeyText()) return false;
    if (!reader.Bytes(body, length)) return false;
    FilterBody(body, false);
    FBody.swap(body);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The blob swap cache

bool TQORBlobStream::SwapActive() const
{
    return FDatabase && !FDatabase->BlobSwapSupport()->ActualSwapDir().empty();
}

std::string TQORBlobStream::SwapFileName(bool Create) const
{
    // Without a table, a field and key values there is nothing to name the file by. The empty name
    // tells the callers to do without the cache.
    if (FTableName.empty() || FFieldName.empty() || FKeyValues.empty()) return std::string();
    const std::string swapDir = FDatabase->BlobSwapSupport()->ActualSwapDir();
    const std::string fileName = BlobSwapFilePath(BlobSwapDatabaseDir(FDatabase), FTableName, FFieldName, KeyText());
    const std::string folder = ExtractFilePath(fileName);
    if (Create) {
        TCriticalSectionGuard guard(SwapLock());
        if (!ForceSwapFolders(NormalPath(swapDir), NormalPath(folder))) return std::string();
    }
    return IsInsideSwapDir(swapDir, fileName) && DirectoryExists(folder) ? fileName : std::string();
}

void TQORBlobStream::SaveToSwap()
{
    // A body that came from the cache is there already and needs no second writing.
    if (FFromSwap || !SwapActive()) return;
    // A body of exactly the minimum size is stored.
    if (FDatabase->BlobSwapSupport()->MinBlobSizeToSwap() > static_cast<int64_t>(FBody.size())) return;
    // An id with a zero high half is not cached; the null id, which EnsureLoaded gives a value to
    // be written anew, is among them.
    if (FBlobID.gds_quad_high == 0) return;
    std::string fileName = SwapFileName(true);
    bool canSave = true;
    if (FDatabase->BeforeSaveBlobToSwap)
        FDatabase->BeforeSaveBlobToSwap(FTableName, FFieldName, FKeyValues, this, fileName, canSave);
    if (!canSave || fileName.empty()) return;
    SaveToSwapFile(fileName);
    if (FDatabase->AfterSaveBlobToSwap) FDatabase->AfterSaveBlobToSwap(FTableName, FFieldName, FKeyValues, fileName);
}

void TQORBlobStream::SaveToSwapFile(const std::string& FileName)
{
    if (FKeyValues.empty() || FTableName.empty()) return;
    const std::string swapDir = FDatabase->BlobSwapSupport()->ActualSwapDir();
    TCriticalSectionGuard guard(SwapLock());
    // Tested here again, under the lock, because the handler before saving may have changed the
    // name.
    if (!IsInsideSwapDir(swapDir, FileName)) return;
    // Written under a temporary name and renamed, so a reader never sees half a file.
    const std::string target = SystemName(FileName);
    // In the same folder, so that the rename stays within one file system and replaces the target
    // in one step. The name doesn't end in .blb, so the validation walk passes over it.
    std::string temporary = std::filesystem::path(target).parent_path().string() + "/.blob-XXXXXX";
    const int handle = mkstemp(temporary.data());
    if (handle < 0) return;
    bool written = false;
    try {
        THandleStream file(handle);
        SaveToStream(file, true);
        // The bytes are forced to disk before the rename; otherwise a crash could leave the final
        // name on a file without its content.
        written = fsync(handle) == 0;
    } catch (...) {
    }
    // close stands first in the condition so that it runs even when the writing failed.
    written = close(handle) == 0 && written;
    // A failure just removes the temporary file and is not reported: the value is still held in
    // memory and on the server.
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) unlink(temporary.c_str());
}

bool TQORBlobStream::LoadFromSwapFile(const std::string& FileName)
{
    TCriticalSectionGuard guard(SwapLock());
    const int handle = open(SystemName(FileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return false;
    bool loaded = false;
    try {
        struct stat info {};
        // Asked of the open handle, not of the name, so the file checked is the file read.
        if (fstat(handle, &info) == 0 && S_ISREG(info.st_mode)) {
            THandleStream file(handle);
            loaded = LoadFromStream(file, true);
        }
    } catch (...) {
        loaded = false;
    }
    close(handle);
    // Tells SaveToSwap, which EnsureLoaded calls next, not to write the same bytes back.
    if (loaded) FFromSwap = true;
    return loaded;
}

// =============================================================================================
// Cache files

std::string BlobSwapDatabaseDir(const TQORDatabase* Database)
{
    const std::string swapDir = Database ? Database->BlobSwapSupport()->ActualSwapDir() : std::string();
    if (swapDir.empty()) return std::string();
    // 64-bit FNV-1a: short, fixed across runs and builds.
    uint64_t digest = 14695981039346656037ull;
    for (const char c : Database->DBName()) {
        // Taken as an unsigned byte: where char is signed, a character from 0x80 up would
        // otherwise set the higher bits and change the digest.
        digest ^= static_cast<uint8_t>(c);
        digest *= 1099511628211ull;
    }
    // The digits are put directly behind the folder name, so that name has to end in a delimiter.
    // Since the digest comes from the name's text, one database reached under two spellings has
    // two folders.
    return swapDir + IntToHex(static_cast<int64_t>(digest), 16) + "/";
}

std::string BlobSwapFilePath(const std::string& SwapDir, const std::string& TableName, const std::string& FieldName,
                             const std::string& KeyText)
{
    if (SwapDir.empty()) return std::string();
    // Folder "/swap", table ORDERS, field NOTE and key text 7_A give "/swap/ORDERS/NOTE/7_A.blb".
    // Each part is encoded by itself, so a slash inside a name can't add a folder level.
    return IncludeTrailingPathDelimiter(SwapDir) + EncodePathPart(TableName) + "/" + EncodePathPart(FieldName) + "/" +
           EncodePathPart(KeyText) + SwapExtension;
}

bool IsInsideSwapDir(const std::string& SwapDir, const std::string& FileName)
{
    if (SwapDir.empty() || FileName.empty()) return false;
    const std::filesystem::path root = NormalPath(SwapDir);
    const std::filesystem::path file = NormalPath(FileName);
    if (root.empty() || file.empty() || !file.has_filename()) return false;
    const std::filesystem::path below = file.lexically_relative(root);
    // Comparing whole parts, not text, matters for neighbours: "/swap2/a" seen from "/swap" is
    // "../swap2/a" and is refused, although the names begin alike.
    if (below.empty() || *below.begin() == ".." || *below.begin() == ".") return false;
    // No part below the folder may be a symbolic link; the parts before the name must be folders.
    std::filesystem::path current = root;
    for (auto part = below.begin(); part != below.end(); ++part) {
        current /= *part;
        struct stat info {};
        // Only the last part may be missing, which is the case of a file about to be written. A
        // missing folder on the way gives false.
        if (lstat(current.c_str(), &info) != 0) return std::next(part) == below.end();
        if (S_ISLNK(info.st_mode)) return false;
        if (std::next(part) != below.end() && !S_ISDIR(info.st_mode)) return false;
        if (std::next(part) == below.end() && !S_ISREG(info.st_mode)) return false;
    }
    return true;
}

// =============================================================================================
// Cache validation

void StartBlobCacheValidation(TQORDatabase* Database)
{
    if (!Database || !Database->Connected()) return;
    const std::string swapDir = BlobSwapDatabaseDir(Database);
    // Before the first value is cached the folder doesn't exist and there is nothing to check.
    if (swapDir.empty() || !DirectoryExists(swapDir)) return;
    // The static makes the registration happen once, with the first validation, however many
    // databases connect.
    static const bool stopAtExit = (std::atexit(StopValidationsAtExit), true);
    (void)stopAtExit;
    auto* thread = new TValidateBlobCacheThread(Database);
    // The thread frees itself when it ends, so the pointer must not be used after this call.
    thread->Start();
}

void WaitForBlobCacheValidations()
{
    std::unique_lock lock(Validations().Lock);
    // The wait gives up the lock while it sleeps, which lets the ending threads leave the set. It
    // lasts until their destructors have run, not just their Execute.
    Validations().Changed.wait(lock, [] { return Validations().Running.empty(); });
}

TValidateBlobCacheThread::TValidateBlobCacheThread(TQORDatabase* Source)
    : FSwapDir(BlobSwapDatabaseDir(Source))
{
    // The source's connection string as it stands: it names the server (and its port) the
    // source reached.
    FDatabase = new TQORDatabase(nullptr);
    FDatabase->SetName("dbValidateBlobCache");
    FDatabase->SetDBName(Source->DBName());
    // The login data comes along with the parameters; it has to, as the prompt is switched off
    // below and a background thread can't ask for it.
    FDatabase->DBParams()->Assign(Source->DBParams());
    FDatabase->SetUseLoginPrompt(false);
    FDatabase->SetSynchronizeTime(false);
    FTransaction = new TQORTransaction(nullptr);
    FTransaction->SetName("trValidateBlobCache");
    FTransaction->SetDefaultDatabase(FDatabase);
    // Reading only, seeing what others have committed, and not waiting for locks: the transaction
    // stays open for the whole walk and should not hold anyone up.
    for (const char* line : {"read", "read_committed", "isc_tpb_nowait", "rec_version"})
        FTransaction->TRParams()->Add(line);
    SetFreeOnTerminate(true);
    std::lock_guard lock(Validations().Lock);
    // Done last, so that a constructor that fails earlier leaves no dead pointer in the set, and
    // before Start, so that a wait at exit already counts this thread.
    Validations().Running.insert(this);
}

TValidateBlobCacheThread::~TValidateBlobCacheThread()
{
    try {
        // Errors on the way down are dropped, as the objects must be freed and the thread signed
        // off in any case. The transaction goes before the database it works on.
        if (FTransaction->Active()) FTransaction->Commit();
    } catch (...) {
    }
    FTransaction->Free();
    try {
        if (FDatabase->Connected()) FDatabase->ForceClose();
    } catch (...) {
    }
    FDatabase->Free();
    std::lock_guard lock(Validations().Lock);
    // Comes after the connection is gone: whoever waits may end the program as soon as the set is
    // empty.
    Validations().Running.erase(this);
    Validations().Changed.notify_all();
}

void TValidateBlobCacheThread::Execute() { WalkFolder(FSwapDir, 0); }

void TValidateBlobCacheThread::WalkFolder(const std::string& Folder, int Depth)
{
    // The start folder has depth 0, so levels 0 to 64 are walked.
    if (Depth > MaxSwapDepth || Terminated()) return;
    const std::string systemFolder = SystemName(IncludeTrailingPathDelimiter(Folder));
    std::vector<std::string> files, folders;
    // A folder that can't be opened is treated as an empty one.
    if (DIR* listing = opendir(systemFolder.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = systemFolder + name;
            struct stat info {};
            // Links are neither regular files nor folders to lstat and drop out here, so the walk
            // can't be led out of the cache folder or round in a circle.
            if (lstat(path.c_str(), &info) != 0) continue;
            if (S_ISREG(info.st_mode) && name.size() > 4 && name.compare(name.size() - 4, 4, SwapExtension) == 0)
                files.push_back(Utf8ToAnsi(path));
            else if (S_ISDIR(info.st_mode))
                folders.push_back(Utf8ToAnsi(path));
        }
        closedir(listing);
    }
    // The files are checked after the listing is closed, so none is deleted while the folder is
    // being read, and deep trees don't keep a handle open per level.
    for (const std::string& file : files) {
        if (Terminated()) return;
        ValidateFile(file);
    }
    for (const std::string& folder : folders) WalkFolder(folder, Depth + 1);
}

void TValidateBlobCacheThread::ValidateFile(const std::string& FileName)
{
    // Held over both the check and the deletion; otherwise a stream could put a fresh file under
    // this name in between and lose it.
    TCriticalSectionGuard guard(SwapLock());
    bool exists = false;
    try {
        exists = CheckFile(FileName);
    } catch (...) {
        exists = false;
    }
    // A deleted file costs no data: the next load of that value reads it from the server.
    if (!exists) DeleteSwapFile(FSwapDir, FileName);
}

bool TValidateBlobCacheThread::CheckFile(const std::string& FileName)
{
    const int handle = open(SystemName(FileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return false;
    ISC_QUAD id{};
    bool headerRead = false;
    try {
        THandleStream file(handle);
        // The header is enough, as only the blob id is needed here; the body is not read.
        headerRead = TBoundedReader(file).Header(id);
    } catch (...) {
    }
    close(handle);
    if (!headerRead) return false;
    // Connected only when the first file with a good header turns up, so an empty cache costs no
    // connection. Connection and transaction then serve the remaining files, and the destructor
    // ends them.
    if (!FDatabase->Connected()) FDatabase->Connect();
    if (!FTransaction->Active()) FTransaction->StartTransaction();
    return BlobExist(&FDatabase->GetClientLibrary(), FDatabase->Handle(), FTransaction->Handle(), id);
}

// Blob values: thin routines over the client library's blob calls, a stream over one blob value,
// and the optional disk cache of blob values (the blob swap cache) with the thread that removes
// cache files whose blob no longer exists.
//
// Threads: a stream belongs to the thread of its user. Every cache-file read, write and delete,
// and each file check of the validation thread, runs under one process-wide lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DBTypes.h"
#include "IB_Intf.h"
#include "QORDatabase.h"
#include "Streams.h"
#include "Threads.h"
#include "Variants.h"
#include "ibase.h"

// The id of no blob (8 zero bytes).
extern const ISC_QUAD NullBlobID;
bool IsNullBlobID(const ISC_QUAD& ID);
// The same blob or array id.
bool SameBlobID(const ISC_QUAD& A, const ISC_QUAD& B);

// The largest piece one segment call moves.
constexpr int32_t MaxBlobSegment = 65535;
// The largest piece one read asks for. The client library keeps a receive buffer of the size asked
// for each open blob; above about 64 KB it takes that buffer from the system and gives it back at
// every close (an unmap that costs more than the reading itself), below it comes from its pool.
constexpr int32_t BlobReadPiece = 32768;

// --- Blob routines. Each takes the connection's client library first; a null library raises
// Exception "Can't perform operation <name>. Unknown client library".

// isc_blob_info over the number of segments, the largest segment, the total length and the blob
// type (0 segmented, 1 stream); a failed call raises the server error.
void GetBlobInfo(IIBClientLibrary* Library, isc_blob_handle* Handle, int32_t& NumSegments, int32_t& MaxSegment,
                 int32_t& TotalSize, int16_t& BlobType);
// Reads up to Size bytes in pieces of at most BlobReadPiece bytes; stops early at the end of the blob.
// Answers the number of bytes read. A failed call raises the server error.
int32_t ReadBlob(IIBClientLibrary* Library, isc_blob_handle* Handle, char* Buffer, int32_t Size);
// Writes Size bytes in segments of 65535 bytes (the last one shorter).
void WriteBlob(IIBClientLibrary* Library, isc_blob_handle* Handle, const char* Buffer, int32_t Size);
// Whether the blob can be opened in the transaction; never raises a server error.
bool BlobExist(IIBClientLibrary* Library, isc_db_handle* DBHandle, isc_tr_handle* TRHandle, const ISC_QUAD& BlobID);

// ---------------------------------------------------------------------------------------------
// TQORBlobStream

// The stream's modes are the platform's TBlobStreamMode (bmRead 0, bmWrite 1, bmReadWrite 2).

// A stream over one blob value. The value is loaded on first use (read, write, seek, save, text):
// from the cache when blob swapping is active and a matching cache file exists, else from the
// server. A changed value is written back as a new blob by Finalize or Save, which replaces the
// stream's blob id; the old blob is never changed.
//
// Errors: reading a write-mode stream raises client error 35 "Blob stream cannot be read.", writing
// a read-mode stream (without local data) client error 36 "Blob stream cannot be written."; without
// an attached connection client error 21 (none set) or 12, without an active transaction client
// error 15 (one set) or 22, each naming "BlobStream"; failed client calls raise the server error.
// Cache problems never fail a read or a write.
//
// Positions: reading before the start or past the end gives nothing; writing before the start is
// refused (nothing written, so WriteBuffer raises EWriteError); writing past the end fills the gap
// with zeros. A value holds at most 2^31 - 1 bytes.
class TQORBlobStream : public TStream {
public:
    // An empty stream, listed in OwnerList (when given) at Index().
    TQORBlobStream(int FieldNumber, const std::vector<Variant>& KeyValues, const std::string& FieldName,
                   const std::string& TableName, std::vector<TQORBlobStream*>* OwnerList);
    // The same with field number -1 and no keys, names or list.
    TQORBlobStream();
    ~TQORBlobStream() override;

    // Each unloads the stream (the next use loads again).
    void SetDatabase(TQORDatabase* Value);
    void SetTransaction(TQORTransaction* Value);
    void SetMode(TBlobStreamMode Value);
    void SetBlobID(const ISC_QUAD& Value);
    // The transaction new blobs are written in; the read transaction when none.
    void SetUpdateTransaction(TQORTransaction* Value) { FUpdateTransaction = Value; }
    void SetSubType(int16_t Value) { FSubType = Value; }
    // The creator supplies the content; never loaded from the server, writable in read mode.
    void SetLocalData(bool Value) { FLocalData = Value; }

    TQORDatabase* Database() const { return FDatabase; }
    TQORTransaction* Transaction() const { return FTransaction; }
    TQORTransaction* UpdateTransaction() const { return FUpdateTransaction; }
    TBlobStreamMode Mode() const { return FMode; }
    const ISC_QUAD& BlobID() const { return FBlobID; }
    int16_t SubType() const { return FSubType; }
    int16_t BlobType() const { return FBlobType; }
    int32_t NumSegments() const { return FNumSegments; }
    int32_t MaxSegmentSize() const { return FMaxSegmentSize; }
    bool Loaded() const { return FLoaded; }
    bool Modified() const { return FModified; }
    bool FromSwap() const { return FFromSwap; }
    bool LocalData() const { return FLocalData; }
    int FieldNumber() const { return FFieldNumber; }
    int Index() const { return FIndex; }
    const std::string& TableName() const { return FTableName; }
    const std::string& FieldName() const { return FFieldName; }
    const std::vector<Variant>& KeyValues() const { return FKeyValues; }
    // The key values as text, joined by "_".
    std::string KeyText() const;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Origin 0 sets the position, 1 adds to it, 2 counts from the end; not clamped.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override;
    // Resizes the body (loaded or not); new bytes are zero.
    void SetSize(int64_t NewSize) override;

    // The whole value as bytes.
    std::string GetAsString();
    // Writes a changed value back as a new blob (see the class notes). MarkOnly only clears the
    // modified flag and makes the next change keep the current value as the old one.
    void Finalize(bool MarkOnly, bool Force);
    // Finalize(false, false), then Finalize(true, false).
    void Save();
    // Cancels the changes since the value was loaded or last saved.
    void RestoreOldValue();
    void FreeOldValue();
    int64_t ReadOldValue(void* Buffer, int64_t Count);
    int64_t SeekOldValue(int64_t Offset, TSeekOrigin Origin);
    // Whether a value from before the current changes is kept, its size, and up to Count of its
    // bytes from Position on (nothing outside it): for readers that go through it in pieces.
    bool HasOldValue() const { return FHasOldValue; }
    int64_t OldValueSize() const { return static_cast<int64_t>(FOldValue.size()); }
    int64_t ReadOldValueAt(int64_t Position, void* Buffer, int64_t Count) const;
    // Empties the value (loading it first when it is not loaded) and marks it modified; the value
    // before stays the old one when this is the first change since loading.
    void Truncate();
    // The names and key values the cache file of the value is found by.
    void SetSwapKey(const std::string& TableName, const std::string& FieldName, const std::vector<Variant>& KeyValues);
    // Takes the id the server gave on posting and offers the value to the cache.
    void UpdateBlobID(const ISC_QUAD& ID);
    // Target emptied first; with header the cache-file layout.
    void SaveToStream(TStream& Target, bool WithHeader);
    // With header: the cache-file layout, checked against this stream (false on any mismatch,
    // and for a file that holds less than it claims). Without: the whole source becomes the value.
    bool LoadFromStream(TStream& Source, bool WithHeader);
    // Closes an open blob handle; the stream is unloaded.
    void CloseBlob();

private:
    void CheckReadable() const;
    void CheckWritable() const;
    void CheckDatabaseAndTransaction(bool Reading) const;
    ISC_STATUS Call(ISC_STATUS Result, bool RaiseOnError) const;
    IIBClientLibrary& Library() const;
    void EnsureLoaded();
    void LoadFromServer();
    void ReadBodyFromServer();
    bool TryLoadFromSwap();
    void TruncateBody();
    // Moves the body into the old value when a change is the first since loading.
    void KeepOldValue();
    void Unload();
    void FilterBody(std::string& Bytes, bool Writing) const;

    // The blob swap cache.
    bool SwapActive() const;
    std::string SwapFileName(bool Create) const;
    void SaveToSwap();
    void SaveToSwapFile(const std::string& FileName);
    bool LoadFromSwapFile(const std::string& FileName);

    TQORDatabase* FDatabase = nullptr;
    TQORTransaction* FTransaction = nullptr;
    TQORTransaction* FUpdateTransaction = nullptr;
    ISC_QUAD FBlobID{};
    int32_t FMaxSegmentSize = 0;
    int32_t FNumSegments = 0;
    int16_t FBlobType = 0;
    int16_t FSubType = 0;
    std::string FBody;
    std::string FOldValue;
    bool FHasOldValue = false;
    bool FLoaded = false;
    isc_blob_handle FHandle = 0;
    TBlobStreamMode FMode = bmRead;
    bool FModified = false;
    int64_t FPosition = 0;
    std::vector<TQORBlobStream*>* FOwnerList = nullptr;
    int FIndex = -1;
    int FFieldNumber = -1;
    bool FOldValuePending = true;
    std::string FTableName;
    std::string FFieldName;
    std::vector<Variant> FKeyValues;
    bool FFromSwap = false;
    bool FLocalData = false;
};

// ---------------------------------------------------------------------------------------------
// Cache files

// The folder of one database's values inside the actual swap folder: a digest of the connection's
// DBName (server and file) as 16 hex digits, then "/", so that two databases with tables of the
// same names (whose first blobs have the same ids) never serve each other's values. Empty when
// swapping is off.
std::string BlobSwapDatabaseDir(const TQORDatabase* Database);
// The cache file of a value: <swap folder><table>/<field>/<key text>.blb. Characters that could
// lead outside the folder ("/", "\", a leading ".", control characters) and "%" are written as
// "%XX" in each part. Empty when the folder is empty.
std::string BlobSwapFilePath(const std::string& SwapDir, const std::string& TableName, const std::string& FieldName,
                             const std::string& KeyText);
// Whether FileName lies inside the folder SwapDir, with no symbolic link on the way below it.
bool IsInsideSwapDir(const std::string& SwapDir, const std::string& FileName);

// ---------------------------------------------------------------------------------------------
// Cache validation

// Starts a TValidateBlobCacheThread over the connection's own folder (BlobSwapDatabaseDir) when
// the connection is connected and that folder exists. Runs after every connect with blob swapping active.
void StartBlobCacheValidation(TQORDatabase* Database);
// Waits until every validation thread started so far has ended (for the end of the program and
// for tests).
void WaitForBlobCacheValidations();

// Walks a swap folder on a connection of its own and deletes every cache file whose blob is gone
// or that cannot be checked. Frees itself when done. It follows no symbolic links and deletes
// only regular ".blb" files.
class TValidateBlobCacheThread : public TThread {
public:
    // Private connection "dbValidateBlobCache" to the source's DBName with its DBParams, and
    // private read-committed transaction "trValidateBlobCache".
    explicit TValidateBlobCacheThread(TQORDatabase* Source);
    ~TValidateBlobCacheThread() override;

protected:
    void Execute() override;

private:
    void WalkFolder(const std::string& Folder, int Depth);
    void ValidateFile(const std::string& FileName);
    bool CheckFile(const std::string& FileName);

    TQORDatabase* FDatabase = nullptr;
    TQORTransaction* FTransaction = nullptr;
    std::string FSwapDir;
};

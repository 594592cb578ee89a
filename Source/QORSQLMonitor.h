// The SQL trace hook and its channel to an outside monitor program.
//
// Connections, transactions and statements tell the process-wide hook of what they do. While at
// least one monitor program is attached to the channel and wants that kind of event, the hook
// builds a text for it and queues it; a writer thread copies each queued text into the channel's
// shared block, chunk by chunk, with a hand-shake over four events and a mutex shared by every
// process that writes. Without a monitor nothing is built, queued or written, and no thread runs.
//
// The channel is a format shared with programs outside this one: the names, the block layout and
// the hand-shake below must not change.
//
// Threads: the hook's operations may be called from any thread. A tracing thread only tests
// counts and appends to the queue; it never waits for the writer thread or for a monitor. The
// writer waits for the mutex and the monitors only in short steps and ends within one of them
// when told to; a channel whose mutex another program made of another kind is not used. A monitor
// that stops answering, also one that said it was ready to read, is counted out after a step; the
// queue is bounded (see MonitorQueueLimit).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Classes.h"
#include "SharedObjects.h"
#include "SysUtils.h"

class TQORDatabase;
class TQORTransaction;
class TQORQuery;

// ---------------------------------------------------------------------------------------------
// The channel's shared objects

// Names of the two segments. The block holds the current chunk and the counts; the other segment
// (layout TSharedSyncBlock) the writers' mutex and the four events.
constexpr const char* MonitorSharedMemName = "/QOR.SQL.MONITOR.SharedMem";
constexpr const char* MonitorSyncName = "/QOR.SQL.MONITOR.Mutex";

// The events, by their index in the sync segment, and their states when it is created.
enum TMonitorEvent { meWriteEvent = 0, meWriteFinishedEvent = 1, meReadEvent = 2, meReadFinishedEvent = 3 };
constexpr bool MonitorEventsInitial[SharedEventCount] = {false, true, false, false};

// Layout of the shared block: 32-bit little-endian integers at fixed offsets.
namespace MonitorBlock {
constexpr size_t Size = 2048;
constexpr size_t Data = 0;               // one chunk of the current message
constexpr size_t DataSize = 2002;        // the longest chunk
constexpr size_t TimeStamp = 2004;       // the message's date-time (double); not 8-aligned
constexpr size_t TransactionWanted = 2012;  // monitors wanting transaction events
constexpr size_t ConnectWanted = 2016;      // ... connect and disconnect events
constexpr size_t FetchWanted = 2020;        // ... fetch events
constexpr size_t ExecuteWanted = 2024;      // ... execute events
constexpr size_t PrepareWanted = 2028;      // ... prepare events
constexpr size_t Length = 2032;          // bytes of the chunk in Data, 1 to DataSize
constexpr size_t DataType = 2036;        // TTraceDataType of the message
constexpr size_t ReaderCount = 2040;     // monitors ready for or reading the current chunk
constexpr size_t MonitorCount = 2044;    // attached monitors
}  // namespace MonitorBlock

enum TTraceDataType { tdPrepare = 0, tdExecute = 1, tdFetch = 2, tdConnect = 3, tdTransaction = 4, tdService = 5 };

// A count of the block as this program sees it: the block is other processes' data, and a count at
// or below 0 counts as 0.
int32_t ReadMonitorCount(const uint8_t* Block, size_t Offset);
// Lowers a count of the block by one unless it is already at or below 0.
void DecrementMonitorCount(uint8_t* Block, size_t Offset);

// Appends Suffix to the names of the channel's objects, for a program that needs a channel of its
// own (tests running side by side). Ends the current hook and its writer thread; the next
// SQLMonitorHook call creates a hook on the new names. Call it while no other thread traces.
void SetMonitorNameSuffix(const std::string& Suffix);
const std::string& MonitorNameSuffix();

// ---------------------------------------------------------------------------------------------
// Hook

// One queued message: its data type, text and the time it was queued.
class TQORTraceObject : public TObject {
public:
    TQORTraceObject(const std::string& Text, int DataType)
        : FDataType(static_cast<uint8_t>(DataType)), FText(Text), FTimeStamp(Now())
    {
    }

    uint8_t DataType() const { return FDataType; }
    const std::string& Text() const { return FText; }
    TDateTime TimeStamp() const { return FTimeStamp; }

private:
    uint8_t FDataType;
    std::string FText;
    TDateTime FTimeStamp;
};

// The process-wide hook. Each operation first tests, cheaply, whether an attached monitor wants
// its kind of event; only then does it build the event's text and queue it. Nothing an operation
// meets while building a text (a value that cannot be read, a server that does not answer) reaches
// its caller.
class TQORSQLMonitorHook : public TObject {
public:
    // Enabled; opens the channel at once. A channel that cannot be opened turns the hook off
    // (Enabled false) without a word: the program runs as without a monitor.
    TQORSQLMonitorHook();
    ~TQORSQLMonitorHook() override;

    // A statement of a dataset is traced under the dataset's name (an execute under
    // "<dataset>.<statement>"), any other under its own.
    virtual void SQLPrepare(TQORQuery* Query);
    virtual void SQLExecute(TQORQuery* Query);
    virtual void SQLFetch(TQORQuery* Query);
    virtual void DBConnect(TQORDatabase* Database);
    virtual void DBDisconnect(TQORDatabase* Database);
    // The transaction events carry the server's id of the transaction, read by the transaction
    // (before its end for the ends).
    virtual void TRStart(TQORTransaction* Transaction, int64_t TransactionID);
    virtual void TRCommit(TQORTransaction* Transaction, int64_t TransactionID);
    // Kind: 0 set, 1 roll back to, 2 release. Reads the id from the transaction.
    virtual void TRSavepoint(TQORTransaction* Transaction, const std::string& SavepointName, int Kind);
    virtual void TRCommitRetaining(TQORTransaction* Transaction, int64_t TransactionID);
    virtual void TRRollback(TQORTransaction* Transaction, int64_t TransactionID);
    virtual void TRRollbackRetaining(TQORTransaction* Transaction, int64_t TransactionID);
    virtual void ServiceAttach(TComponent* Service);
    virtual void ServiceDetach(TComponent* Service);
    virtual void ServiceQuery(TComponent* Service);
    virtual void ServiceStart(TComponent* Service);

    bool Enabled() const { return FEnabled; }
    // Turning the hook off tells the writer thread to end; it is reaped later, never waited for.
    void SetEnabled(bool Value);
    bool ChannelOpen() const { return FChannelOpen; }

    // Whether an event of this data type would be traced now (for transactions: of this
    // transaction, which needs a default database). Costs a few tests, no text and no server call.
    bool Wants(int DataType) const;
    bool WantsTransaction(const TQORTransaction* Transaction) const;
    // A monitor is attached and tracing is on.
    bool IsMonitoring() const;

    // Creates or opens the two segments and marks the channel open; raises client error 54
    // "Cannot create shared resource. (Windows error %d)" with the system's error code.
    void OpenChannel();

    // Queues Text of DataType for the monitors: the line "[Application: <program>]" goes first.
    // Opens the channel when it is not open; a failure turns the hook off and drops the text.
    void SendTraceText(const std::string& Text, int DataType);

    // The monitor count of the block; 0 while the channel is not open.
    int32_t MonitorCount() const;

    // --- Used by the writer thread.
    TSharedSync& Sync() const { return *FSync; }
    uint8_t* Block() const { return FBlock->Data(); }

private:
    // The test of Deciding to trace shared by every kind.
    bool Tracing() const;
    // Queues Text when building it did not fail.
    template <class F>
    void Trace(int DataType, F BuildText);
    void TraceTransaction(TQORTransaction* Transaction, const std::string& Caption, int64_t TransactionID);

    std::atomic<bool> FEnabled{true};
    std::atomic<bool> FChannelOpen{false};
    std::mutex FOpenLock;
    std::unique_ptr<TSharedMemory> FBlock;
    std::unique_ptr<TSharedSync> FSync;
};

// The process-wide hook, created on first use; null while the program ends.
TQORSQLMonitorHook* SQLMonitorHook();
// The monitor count of the process-wide hook's channel; 0 without a hook or an open channel.
int32_t MonitorCount();
// Whether the process-wide hook has a writer thread (started by the first traced message).
bool HasMonitorWriterThread();
// Writer threads still running: the current one and those told to end that have not ended yet.
int RunningMonitorWriterThreads();

// The writer's queue holds at most MonitorQueueLimit texts and MonitorQueueByteLimit bytes of
// text (the newest text always): beyond either, the oldest are dropped and counted, so a monitor
// that holds the channel up costs bounded memory.
constexpr size_t MonitorQueueLimit = 1000;
constexpr size_t MonitorQueueByteLimit = 8 * 1024 * 1024;
// Texts waiting in the current writer's queue (not the one being written), and their bytes.
size_t QueuedMonitorTexts();
size_t QueuedMonitorTextBytes();
// Texts dropped from full queues since the process started.
uint64_t DroppedMonitorTexts();

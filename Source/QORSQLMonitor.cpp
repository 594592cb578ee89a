#include "QORSQLMonitor.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <vector>

#include "CodePage.h"
#include "DataSet.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "Threads.h"
#include "qor.h"

// Referenced from the link line of every program that links the library, so that this unit (and
// its initialiser, which connects it to connections and statements) is never dropped.
extern "C" {
extern const int QORSQLMonitorUnit;
const int QORSQLMonitorUnit = 1;
}

namespace {

const char* const CRLF = "\r\n";

// How long the writer waits for a monitor before counting it out, and how often a wait looks at
// the stop flag.
constexpr uint32_t HandShakeStepMs = 1000;
constexpr uint32_t StopPollMs = 50;
// How often the writer looks at the queue and the monitor count when idle.
constexpr auto IdlePoll = std::chrono::milliseconds(50);

std::atomic_ref<int32_t> BlockWord(const uint8_t* Block, size_t Offset)
{
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(const_cast<uint8_t*>(Block) + Offset));
}

// The program's file name without its folder, in the 8-bit code page.
const std::string& ApplicationName()
{
    static const std::string name = [] {
        std::vector<char> path(4096);
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
        return length > 0 ? Utf8ToAnsi(ExtractFileName(std::string(path.data(), static_cast<size_t>(length))))
                          : std::string();
    }();
    return name;
}

// Control characters other than tab, line feed and carriage return become "#$" and two hex digits.
std::string EscapeTraceText(const std::string& Text)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(Text.size());
    for (const char c : Text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 && code != '\t' && code != '\n' && code != '\r') {
            escaped += "#$";
            escaped += Hex[code >> 4];
            escaped += Hex[code & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

class TMonitorWriterThread;

// The unit's process-wide state. Never destroyed: connections may still be closed (and traced)
// by other units' finalisation after this unit has ended.
struct TMonitorUnit {
    std::mutex CreateLock;  // creating or replacing the hook
    // Texts dropped from a full queue since the process started.
    std::atomic<uint64_t> Dropped{0};
    std::atomic<TQORSQLMonitorHook*> Hook{nullptr};
    std::mutex ThreadLock;  // guards Writer and Retired
    TMonitorWriterThread* Writer = nullptr;
    // Writers told to end, freed once they have (or when the unit ends).
    std::vector<TMonitorWriterThread*> Retired;
    std::atomic<bool> ShuttingDown{false};
    // The monitoring switch: on from the start; nothing in the program turns it off.
    std::atomic<bool> Monitoring{true};
    std::string Suffix;  // guarded by CreateLock
    // The fetch-interest count in the block of the current hook's open channel, or null: the
    // statements' cheap test before they call the fetch trace.
    std::atomic<const int32_t*> FetchWanted{nullptr};
};

TMonitorUnit& Unit()
{
    static TMonitorUnit* unit = new TMonitorUnit;
    return *unit;
}

// ---------------------------------------------------------------------------------------------
// Writer thread

// Moves queued messages into the block. Every wait of it notices the stop flag within
// StopPollMs, so ending it costs one short step at most.
class TMonitorWriterThread : public TThread {
public:
    explicit TMonitorWriterThread(TQORSQLMonitorHook& Hook) : FHook(Hook) {}

    // Appends Message; a full queue drops its oldest texts first, counting them. The tracing
    // thread never waits for the writer, and a writer held up by a monitor costs bounded memory.
    void Enqueue(TObjectPtr<TQORTraceObject> Message)
    {
        {
            std::lock_guard lock(FQueueLock);
            FQueuedBytes += Message->Text().size();
            FQueue.push_back(std::move(Message));
            while (FQueue.size() > MonitorQueueLimit || (FQueuedBytes > MonitorQueueByteLimit && FQueue.size() > 1)) {
                FQueuedBytes -= FQueue.front()->Text().size();
                FQueue.pop_front();
                ++Unit().Dropped;
            }
        }
        FQueueChanged.notify_one();
    }

    size_t QueuedTexts()
    {
        std::lock_guard lock(FQueueLock);
        return FQueue.size();
    }

    size_t QueuedBytes()
    {
        std::lock_guard lock(FQueueLock);
        return FQueuedBytes;
    }

    // Ends once the queue is empty (at once when no monitor is attached).
    void Finish()
    {
        Terminate();
        FQueueChanged.notify_one();
    }

    // Ends at the next step, dropping what is queued.
    void Stop()
    {
        FStop = true;
        Finish();
    }

protected:
    void Execute() override;

private:
    enum class TStep { Signalled, TimedOut, Stopped };

    void WriteTrace(const TQORTraceObject& Message);
    bool TakeMutex();
    void WriteChunk(const TQORTraceObject& Message, const char* Chunk, size_t Length);
    void HandShake();
    TStep WaitStep(int Event);

    // Takes the first message off the queue; null when there is none to write now.
    TObjectPtr<TQORTraceObject> NextMessage(bool& Ended);

    TQORSQLMonitorHook& FHook;
    std::mutex FQueueLock;
    std::condition_variable FQueueChanged;
    std::deque<TObjectPtr<TQORTraceObject>> FQueue;  // guarded by FQueueLock
    size_t FQueuedBytes = 0;                         // text bytes in FQueue
    std::atomic<bool> FStop{false};
};

void TMonitorWriterThread::Execute()
{
    for (;;) {
        bool ended = false;
        // Off the queue while it is written: a full queue drops only messages not begun.
        const TObjectPtr<TQORTraceObject> message = NextMessage(ended);
        if (ended) break;
        if (message) WriteTrace(*message);
    }
}

TObjectPtr<TQORTraceObject> TMonitorWriterThread::NextMessage(bool& Ended)
{
    std::unique_lock lock(FQueueLock);
    Ended = FStop || (FQueue.empty() && (Terminated() || Unit().ShuttingDown));
    if (Ended) return nullptr;
    if (FHook.MonitorCount() == 0) {
        FQueue.clear();
        FQueuedBytes = 0;
    }
    if (FQueue.empty()) {
        FQueueChanged.wait_for(lock, IdlePoll);
        return nullptr;
    }
    TObjectPtr<TQORTraceObject> message = std::move(FQueue.front());
    FQueue.pop_front();
    FQueuedBytes -= message->Text().size();
    return message;
}

// The mutex is taken once, in short steps, and held for the whole message: it is never taken a
// second time, which would wait for ever on a mutex that is not recursive.
void TMonitorWriterThread::WriteTrace(const TQORTraceObject& Message)
{
    if (!TakeMutex()) return;
    if (FHook.MonitorCount() != 0) {
        const std::string escaped = EscapeTraceText(Message.Text());
        for (size_t at = 0; at < escaped.size(); at += MonitorBlock::DataSize) {
            // A monitor may be counted out within a message: the rest is not waited for.
            if (FStop || FHook.MonitorCount() == 0) break;
            WriteChunk(Message, escaped.data() + at, std::min(MonitorBlock::DataSize, escaped.size() - at));
            HandShake();
        }
    }
    FHook.Sync().Unlock();
}

// Waits for the writers' mutex in short steps, giving up when told to stop. A mutex whose owner
// died holding it is taken over.
bool TMonitorWriterThread::TakeMutex()
{
    for (;;) {
        switch (FHook.Sync().Lock(StopPollMs)) {
        case wrSignaled:
        case wrAbandoned:
            return true;
        case wrTimeout:
            if (FStop) return false;
            break;
        default:
            return false;
        }
    }
}

void TMonitorWriterThread::WriteChunk(const TQORTraceObject& Message, const char* Chunk, size_t Length)
{
    uint8_t* block = FHook.Block();
    BlockWord(block, MonitorBlock::DataType).store(Message.DataType());
    const double stamp = Message.TimeStamp();
    std::memcpy(block + MonitorBlock::TimeStamp, &stamp, sizeof stamp);
    BlockWord(block, MonitorBlock::Length).store(static_cast<int32_t>(Length));
    std::memcpy(block + MonitorBlock::Data, Chunk, Length);
}

TMonitorWriterThread::TStep TMonitorWriterThread::WaitStep(int Event)
{
    const uint64_t start = GetTickCount64();
    for (;;) {
        if (FStop) return TStep::Stopped;
        const uint64_t waited = GetTickCount64() - start;
        if (waited >= HandShakeStepMs) return TStep::TimedOut;
        const auto slice = static_cast<uint32_t>(std::min<uint64_t>(StopPollMs, HandShakeStepMs - waited));
        if (FHook.Sync().WaitFor(Event, slice) == wrSignaled) return TStep::Signalled;
    }
}

// The program's half of the hand-shake for the chunk in the block (the caller holds the mutex).
void TMonitorWriterThread::HandShake()
{
    TSharedSync& sync = FHook.Sync();
    uint8_t* block = FHook.Block();
    // 1. Wait until the monitors are ready to read; one that does not answer within a step is
    //    counted out.
    for (;;) {
        const TStep step = WaitStep(meReadEvent);
        if (step == TStep::Signalled) break;
        if (step == TStep::Stopped) return;
        DecrementMonitorCount(block, MonitorBlock::MonitorCount);
        const int32_t monitors = ReadMonitorCount(block, MonitorBlock::MonitorCount);
        const int32_t readers = ReadMonitorCount(block, MonitorBlock::ReaderCount);
        if (monitors == 0 || readers >= monitors) sync.SetEvent(meReadEvent);
    }
    // 2. The chunk is ready.
    sync.ResetEvent(meWriteFinishedEvent);
    sync.ResetEvent(meReadFinishedEvent);
    sync.SetEvent(meWriteEvent);
    // 3. Wait until every reader has read it; a reader that does not answer is counted out, and
    //    so is its monitor: one that said it was ready and then stopped reading (killed, say)
    //    would otherwise stay counted, and every later chunk would wait for it.
    for (;;) {
        const TStep step = WaitStep(meReadFinishedEvent);
        if (step != TStep::TimedOut) break;
        if (ReadMonitorCount(block, MonitorBlock::ReaderCount) != 0) {
            DecrementMonitorCount(block, MonitorBlock::ReaderCount);
            DecrementMonitorCount(block, MonitorBlock::MonitorCount);
            if (ReadMonitorCount(block, MonitorBlock::ReaderCount) != 0) continue;
        }
        sync.SetEvent(meReadFinishedEvent);
    }
    // 4. Done.
    sync.ResetEvent(meWriteEvent);
    sync.SetEvent(meWriteFinishedEvent);
}

// ---------------------------------------------------------------------------------------------
// Writer threads of the unit (callers hold ThreadLock)

void ReapFinishedWriters(TMonitorUnit& U)
{
    std::erase_if(U.Retired, [](TMonitorWriterThread* Thread) {
        if (!Thread->Finished()) return false;
        Thread->Free();
        return true;
    });
}

// Tells the current writer to end and keeps it for reaping; never waits for it.
void RetireWriter(TMonitorUnit& U)
{
    if (!U.Writer) return;
    U.Writer->Finish();
    U.Retired.push_back(U.Writer);
    U.Writer = nullptr;
}

// Stops every writer and waits for them: one short step each at most.
void EndWriters(TMonitorUnit& U)
{
    RetireWriter(U);
    for (TMonitorWriterThread* thread : U.Retired) thread->Stop();
    for (TMonitorWriterThread* thread : U.Retired) thread->Free();
    U.Retired.clear();
}

void FreeHook(TMonitorUnit& U)
{
    {
        std::lock_guard lock(U.ThreadLock);
        EndWriters(U);
    }
    if (TQORSQLMonitorHook* hook = U.Hook.exchange(nullptr)) hook->Free();
}

// ---------------------------------------------------------------------------------------------
// Texts

// The dataset that owns Query (its select, insert, update, delete or refresh statement), or null.
TDataSet* OwningDataSet(TQORQuery* Query) { return dynamic_cast<TDataSet*>(Query->Owner()); }

// What a prepare and a fetch are traced under: the owning dataset's name, else the statement's.
std::string TraceName(TQORQuery* Query)
{
    const TDataSet* dataSet = OwningDataSet(Query);
    return dataSet ? dataSet->Name() : Query->Name();
}

// What an execute is traced under: the owning dataset's name and the statement's, else the
// statement's.
std::string ExecuteTraceName(TQORQuery* Query)
{
    const TDataSet* dataSet = OwningDataSet(Query);
    return dataSet ? dataSet->Name() + "." + Query->Name() : Query->Name();
}

std::string SQLLines(TQORQuery* Query)
{
    std::string lines;
    if (TStrings* sql = Query->SQL())
        for (int i = 0; i < sql->Count(); ++i) lines += sql->Strings(i) + CRLF;
    return lines;
}

std::string ParameterText(TQORXSQLVAR* Var)
{
    try {
        if (Var->GetIsNull()) return "<NULL>";
        switch (Var->GetSQLType()) {
        case SQL_TEXT:
        case SQL_VARYING:
            return "'" + Var->GetAsString() + "'";
        case SQL_BLOB: {
            const ISC_QUAD id = Var->GetAsQuad();
            return "<BLOB> (BLOB_ID=" + IntToStr(static_cast<int32_t>(id.gds_quad_high)) + "," +
                   IntToStr(static_cast<uint32_t>(id.gds_quad_low)) + ")";
        }
        case SQL_ARRAY:
            return "<ARRAY>";
        default:
            return Var->GetAsString();
        }
    } catch (...) {
        return "<Can't print value>";
    }
}

std::string ColumnText(TQORXSQLVAR* Var)
{
    try {
        return Var->GetIsNull() ? std::string("NULL") : Var->GetAsString();
    } catch (...) {
        return "<Can't print value>";
    }
}

// ---------------------------------------------------------------------------------------------
// The unit's connection to connections, transactions and statements

template <class F>
void WithHook(F Call)
{
    try {
        if (TQORSQLMonitorHook* hook = SQLMonitorHook()) Call(*hook);
    } catch (...) {
        // The trace never fails the traced operation.
    }
}

template <class F>
bool AskHook(F Question)
{
    try {
        TQORSQLMonitorHook* hook = SQLMonitorHook();
        return hook && Question(*hook);
    } catch (...) {
        return false;
    }
}

struct TSQLMonitorUnitInit {
    TSQLMonitorUnitInit()
    {
        Unit();
        SQLMonitorCalls.WantsTransaction = [](TQORTransaction* T) {
            return AskHook([T](auto& H) { return H.WantsTransaction(T); });
        };
        SQLMonitorCalls.DBConnect = [](TQORDatabase* D) { WithHook([D](auto& H) { H.DBConnect(D); }); };
        SQLMonitorCalls.DBDisconnect = [](TQORDatabase* D) { WithHook([D](auto& H) { H.DBDisconnect(D); }); };
        SQLMonitorCalls.TRStart = [](TQORTransaction* T, int64_t ID) { WithHook([=](auto& H) { H.TRStart(T, ID); }); };
        SQLMonitorCalls.TRCommit = [](TQORTransaction* T, int64_t ID) {
            WithHook([=](auto& H) { H.TRCommit(T, ID); });
        };
        SQLMonitorCalls.TRCommitRetaining = [](TQORTransaction* T, int64_t ID) {
            WithHook([=](auto& H) { H.TRCommitRetaining(T, ID); });
        };
        SQLMonitorCalls.TRRollback = [](TQORTransaction* T, int64_t ID) {
            WithHook([=](auto& H) { H.TRRollback(T, ID); });
        };
        SQLMonitorCalls.TRRollbackRetaining = [](TQORTransaction* T, int64_t ID) {
            WithHook([=](auto& H) { H.TRRollbackRetaining(T, ID); });
        };
        QuerySQLMonitorCalls.IsMonitoring = [] { return AskHook([](auto& H) { return H.IsMonitoring(); }); };
        QuerySQLMonitorCalls.SQLPrepare = [](TQORQuery* Q) { WithHook([Q](auto& H) { H.SQLPrepare(Q); }); };
        QuerySQLMonitorCalls.SQLExecute = [](TQORQuery* Q) { WithHook([Q](auto& H) { H.SQLExecute(Q); }); };
        QuerySQLMonitorCalls.SQLFetch = [](TQORQuery* Q) { WithHook([Q](auto& H) { H.SQLFetch(Q); }); };
        QuerySQLMonitorCalls.FetchWantedCount = &Unit().FetchWanted;
        QuerySQLMonitorCalls.SendTraceText = [](const std::string& Text, int DataType) {
            WithHook([&](auto& H) { H.SendTraceText(Text, DataType); });
        };
    }

    // The unit's end: no new hook; the writers are stopped and reaped, the hook freed.
    ~TSQLMonitorUnitInit()
    {
        TMonitorUnit& unit = Unit();
        std::lock_guard lock(unit.CreateLock);
        unit.ShuttingDown = true;
        FreeHook(unit);
    }
};

TSQLMonitorUnitInit SQLMonitorUnitInit;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Counts and names

int32_t ReadMonitorCount(const uint8_t* Block, size_t Offset)
{
    const int32_t value = BlockWord(Block, Offset).load();
    return value > 0 ? value : 0;
}

void DecrementMonitorCount(uint8_t* Block, size_t Offset)
{
    std::atomic_ref<int32_t> count = BlockWord(Block, Offset);
    int32_t value = count.load();
    while (value > 0 && !count.compare_exchange_weak(value, value - 1)) {
    }
}

void SetMonitorNameSuffix(const std::string& Suffix)
{
    TMonitorUnit& unit = Unit();
    std::lock_guard lock(unit.CreateLock);
    FreeHook(unit);
    unit.Suffix = Suffix;
}

const std::string& MonitorNameSuffix() { return Unit().Suffix; }

TQORSQLMonitorHook* SQLMonitorHook()
{
    TMonitorUnit& unit = Unit();
    TQORSQLMonitorHook* hook = unit.Hook.load();
    if (hook || unit.ShuttingDown) return hook;
    std::lock_guard lock(unit.CreateLock);
    if (unit.ShuttingDown) return nullptr;
    hook = unit.Hook.load();
    if (!hook) {
        hook = new TQORSQLMonitorHook;
        unit.Hook.store(hook);
    }
    return hook;
}

int32_t MonitorCount()
{
    TQORSQLMonitorHook* hook = Unit().Hook.load();
    return hook ? hook->MonitorCount() : 0;
}

bool HasMonitorWriterThread()
{
    TMonitorUnit& unit = Unit();
    std::lock_guard lock(unit.ThreadLock);
    return unit.Writer != nullptr;
}

size_t QueuedMonitorTexts()
{
    TMonitorUnit& unit = Unit();
    std::lock_guard lock(unit.ThreadLock);
    return unit.Writer ? unit.Writer->QueuedTexts() : 0;
}

size_t QueuedMonitorTextBytes()
{
    TMonitorUnit& unit = Unit();
    std::lock_guard lock(unit.ThreadLock);
    return unit.Writer ? unit.Writer->QueuedBytes() : 0;
}

uint64_t DroppedMonitorTexts() { return Unit().Dropped.load(); }

int RunningMonitorWriterThreads()
{
    TMonitorUnit& unit = Unit();
    std::lock_guard lock(unit.ThreadLock);
    ReapFinishedWriters(unit);
    return static_cast<int>(unit.Retired.size()) + (unit.Writer ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// TQORSQLMonitorHook

TQORSQLMonitorHook::TQORSQLMonitorHook()
{
    try {
        OpenChannel();
    } catch (...) {
        FEnabled = false;
    }
}

TQORSQLMonitorHook::~TQORSQLMonitorHook()
{
    // The statements must not read the count in a block about to be unmapped.
    if (FBlock) {
        const int32_t* mine = reinterpret_cast<const int32_t*>(FBlock->Data() + MonitorBlock::FetchWanted);
        Unit().FetchWanted.compare_exchange_strong(mine, nullptr);
    }
}

void TQORSQLMonitorHook::OpenChannel()
{
    std::lock_guard lock(FOpenLock);
    if (FChannelOpen) return;
    // Created with the hook, under the unit's creation lock: the suffix cannot change meanwhile.
    const std::string blockName = MonitorSharedMemName + Unit().Suffix;
    const std::string syncName = MonitorSyncName + Unit().Suffix;
    try {
        std::unique_ptr<TSharedMemory> block;
        try {
            // A new segment comes zero-filled: every count starts at 0.
            block = TSharedMemory::CreateNew(blockName, MonitorBlock::Size);
        } catch (const EOSError& e) {
            if (e.ErrorCode() != EEXIST) throw;
            block = TSharedMemory::OpenExisting(blockName, MonitorBlock::Size);
        }
        FSync = TSharedSync::Open(syncName, MonitorEventsInitial);
        for (const size_t offset : {MonitorBlock::MonitorCount, MonitorBlock::ReaderCount}) {
            std::atomic_ref<int32_t> count = BlockWord(block->Data(), offset);
            int32_t value = count.load();
            while (value < 0 && !count.compare_exchange_weak(value, 0)) {
            }
        }
        FBlock = std::move(block);
    } catch (const EOSError& e) {
        FSync.reset();
        RaiseClientError(54, {e.ErrorCode()});
    }
    FChannelOpen = true;
    Unit().FetchWanted.store(reinterpret_cast<const int32_t*>(FBlock->Data() + MonitorBlock::FetchWanted));
}

int32_t TQORSQLMonitorHook::MonitorCount() const
{
    return FChannelOpen ? ReadMonitorCount(FBlock->Data(), MonitorBlock::MonitorCount) : 0;
}

bool TQORSQLMonitorHook::Tracing() const { return FEnabled && Unit().Monitoring && MonitorCount() >= 1; }

bool TQORSQLMonitorHook::IsMonitoring() const { return Tracing(); }

bool TQORSQLMonitorHook::Wants(int DataType) const
{
    if (!Tracing()) return false;
    size_t offset;
    switch (DataType) {
    case tdPrepare:
        offset = MonitorBlock::PrepareWanted;
        break;
    case tdExecute:
        offset = MonitorBlock::ExecuteWanted;
        break;
    case tdFetch:
        offset = MonitorBlock::FetchWanted;
        break;
    case tdConnect:
        offset = MonitorBlock::ConnectWanted;
        break;
    case tdTransaction:
        offset = MonitorBlock::TransactionWanted;
        break;
    default:
        return true;
    }
    return ReadMonitorCount(FBlock->Data(), offset) > 0;
}

bool TQORSQLMonitorHook::WantsTransaction(const TQORTransaction* Transaction) const
{
    return Transaction && Transaction->DefaultDatabase() && Wants(tdTransaction);
}

void TQORSQLMonitorHook::SetEnabled(bool Value)
{
    if (FEnabled.exchange(Value) && !Value) {
        TMonitorUnit& unit = Unit();
        std::lock_guard lock(unit.ThreadLock);
        RetireWriter(unit);
    }
}

void TQORSQLMonitorHook::SendTraceText(const std::string& Text, int DataType)
{
    if (!FChannelOpen) {
        try {
            OpenChannel();
        } catch (...) {
            FEnabled = false;
            return;
        }
    }
    TObjectPtr<TQORTraceObject> message(
        new TQORTraceObject(CRLF + std::string("[Application: ") + ApplicationName() + "]" + CRLF + Text, DataType));
    TMonitorUnit& unit = Unit();
    std::lock_guard lock(unit.ThreadLock);
    if (unit.ShuttingDown) return;
    ReapFinishedWriters(unit);
    if (MonitorCount() != 0) {
        if (!unit.Writer) {
            auto* writer = new TMonitorWriterThread(*this);
            try {
                writer->Start();
            } catch (...) {
                writer->Free();
                throw;
            }
            unit.Writer = writer;
        }
        unit.Writer->Enqueue(std::move(message));
    } else {
        RetireWriter(unit);
    }
}

template <class F>
void TQORSQLMonitorHook::Trace(int DataType, F BuildText)
{
    if (!Wants(DataType)) return;
    try {
        SendTraceText(BuildText(), DataType);
    } catch (...) {
        // A text that cannot be built is not sent; the traced operation goes on.
    }
}

void TQORSQLMonitorHook::SQLPrepare(TQORQuery* Query)
{
    Trace(tdPrepare, [Query] {
        std::string plan;
        try {
            plan = "  Plan: " + Query->GetPlan();
        } catch (...) {
            plan = "  Plan: Can't retrieve plan ";
        }
        return TraceName(Query) + ": [Prepare] " + SQLLines(Query) + CRLF + plan;
    });
}

void TQORSQLMonitorHook::SQLExecute(TQORQuery* Query)
{
    Trace(tdExecute, [Query] {
        std::string text = ExecuteTraceName(Query) + ": [Execute] " + SQLLines(Query);
        TQORXSQLDA* params = Query->GetParams();
        for (int i = 0; params && i < params->Count(); ++i) {
            TQORXSQLVAR* var = params->GetVars(i);
            text += CRLF + std::string("  ") + var->Name() + " = " + ParameterText(var);
        }
        const int type = Query->SQLType();
        if (type == SQLInsert || type == SQLUpdate || type == SQLDelete)
            text += CRLF + std::string("Rows Affected:  ") + IntToStr(Query->GetRowsAffected());
        text += CRLF + std::string("Execute tick count ") + IntToStr(Query->LastExecuteDuration());
        return text;
    });
}

void TQORSQLMonitorHook::SQLFetch(TQORQuery* Query)
{
    Trace(tdFetch, [Query] {
        std::string text = CRLF + TraceName(Query) + ": [Fetch] " + SQLLines(Query);
        TQORXSQLDA* columns = Query->Current();
        for (int i = 0; columns && i < columns->Count(); ++i) {
            TQORXSQLVAR* var = columns->GetVars(i);
            text += var->Name() + " = " + ColumnText(var) + CRLF;
        }
        if (Query->EofReached()) text += CRLF + std::string("  End of file reached");
        return text;
    });
}

void TQORSQLMonitorHook::DBConnect(TQORDatabase* Database)
{
    Trace(tdConnect, [Database] { return Database->DBName() + ": [Connect]"; });
}

void TQORSQLMonitorHook::DBDisconnect(TQORDatabase* Database)
{
    Trace(tdConnect, [Database] { return Database->DBName() + ": [Disconnect]"; });
}

void TQORSQLMonitorHook::TraceTransaction(TQORTransaction* Transaction, const std::string& Caption,
                                          int64_t TransactionID)
{
    if (!WantsTransaction(Transaction)) return;
    Trace(tdTransaction, [&] { return Transaction->Name() + ": [" + Caption + "](" + IntToStr(TransactionID) + ")"; });
}

void TQORSQLMonitorHook::TRStart(TQORTransaction* Transaction, int64_t TransactionID)
{
    TraceTransaction(Transaction, "Start transaction", TransactionID);
}

void TQORSQLMonitorHook::TRCommit(TQORTransaction* Transaction, int64_t TransactionID)
{
    TraceTransaction(Transaction, "Commit (Hard commit)", TransactionID);
}

void TQORSQLMonitorHook::TRSavepoint(TQORTransaction* Transaction, const std::string& SavepointName, int Kind)
{
    static const char* const KindTexts[] = {" [SetSavePoint(", " [RollBackToSavePoint(", " [ReleaseSavePoint("};
    if (Kind < 0 || Kind > 2 || !WantsTransaction(Transaction)) return;
    Trace(tdTransaction, [&] {
        return Transaction->Name() + ": Transaction(" + IntToStr(Transaction->GetTransactionID()) + ") -" +
               KindTexts[Kind] + "\"" + SavepointName + "\")]";
    });
}

void TQORSQLMonitorHook::TRCommitRetaining(TQORTransaction* Transaction, int64_t TransactionID)
{
    TraceTransaction(Transaction, "Commit retaining (Soft commit)", TransactionID);
}

void TQORSQLMonitorHook::TRRollback(TQORTransaction* Transaction, int64_t TransactionID)
{
    TraceTransaction(Transaction, "Rollback", TransactionID);
}

void TQORSQLMonitorHook::TRRollbackRetaining(TQORTransaction* Transaction, int64_t TransactionID)
{
    TraceTransaction(Transaction, "Rollback retaining (Soft rollback)", TransactionID);
}

void TQORSQLMonitorHook::ServiceAttach(TComponent* Service)
{
    Trace(tdService, [Service] { return Service->Name() + ": [Attach]"; });
}

void TQORSQLMonitorHook::ServiceDetach(TComponent* Service)
{
    Trace(tdService, [Service] { return Service->Name() + ": [Detach]"; });
}

void TQORSQLMonitorHook::ServiceQuery(TComponent* Service)
{
    Trace(tdService, [Service] { return Service->Name() + ": [Query]"; });
}

void TQORSQLMonitorHook::ServiceStart(TComponent* Service)
{
    Trace(tdService, [Service] { return Service->Name() + ": [Start]"; });
}

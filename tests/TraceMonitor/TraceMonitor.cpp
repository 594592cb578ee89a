// A stand-in for an outside monitor program, run by the trace tests as a child process. It opens
// (or creates) the channel under the names with the given suffix and plays the monitor's half.
//
//   TraceMonitor <suffix> answer <wants>   attach, answer every chunk and report it; detach when
//                                          stdin closes
//   TraceMonitor <suffix> silent <wants> [take]   attach, never answer; report each chunk offered
//                                          (with "take", reset WriteEvent after each, so that
//                                          every chunk is seen); at stdin's end print "seen <n>" and
//                                          go without detaching, as a hung monitor would
//   TraceMonitor <suffix> ready <wants>    attach, say it is ready to read the first chunk, and
//                                          go at once without reading or detaching, as a monitor
//                                          killed at that moment would
//   TraceMonitor <suffix> set <offset> <value>   store value in the block's count at offset, go
//   TraceMonitor <suffix> hold <die|wait>  take the writers' mutex; die at once, or when stdin
//                                          closes, without releasing it
//
// <wants> holds the letters of the kinds wanted: p prepare, e execute, f fetch, c connect,
// t transaction ("-" for none). Output lines: "ready" once attached; per chunk
// "chunk <type> <stamp as hex> <length> <data as hex>", or "badlength <length>" for a chunk
// length outside 1 to 2002.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QORSQLMonitor.h"

namespace {

std::unique_ptr<TSharedMemory> Block;
std::unique_ptr<TSharedSync> Sync;

std::atomic_ref<int32_t> Word(size_t Offset)
{
    return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(Block->Data() + Offset));
}

// Raises a count, taking a count at or below 0 as 0.
void Raise(size_t Offset)
{
    std::atomic_ref<int32_t> count = Word(Offset);
    int32_t value = count.load();
    while (!count.compare_exchange_weak(value, std::max(value, 0) + 1)) {
    }
}

void OpenChannel(const std::string& Suffix)
{
    const std::string blockName = MonitorSharedMemName + Suffix;
    try {
        Block = TSharedMemory::CreateNew(blockName, MonitorBlock::Size);
    } catch (const EOSError& e) {
        if (e.ErrorCode() != EEXIST) throw;
        Block = TSharedMemory::OpenExisting(blockName, MonitorBlock::Size);
    }
    Sync = TSharedSync::Open(MonitorSyncName + Suffix, MonitorEventsInitial);
}

std::vector<size_t> WantedOffsets(const std::string& Wants)
{
    std::vector<size_t> offsets;
    for (const char c : Wants) {
        switch (c) {
        case 'p': offsets.push_back(MonitorBlock::PrepareWanted); break;
        case 'e': offsets.push_back(MonitorBlock::ExecuteWanted); break;
        case 'f': offsets.push_back(MonitorBlock::FetchWanted); break;
        case 'c': offsets.push_back(MonitorBlock::ConnectWanted); break;
        case 't': offsets.push_back(MonitorBlock::TransactionWanted); break;
        default: break;
        }
    }
    return offsets;
}

void Say(const std::string& Line)
{
    std::fputs((Line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool StdinClosed()
{
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0) return false;
    char c;
    return read(STDIN_FILENO, &c, 1) <= 0;
}

void ReportChunk()
{
    const int32_t length = Word(MonitorBlock::Length).load();
    if (length < 1 || length > static_cast<int32_t>(MonitorBlock::DataSize)) {
        Say("badlength " + std::to_string(length));
        return;
    }
    uint64_t stamp;
    std::memcpy(&stamp, Block->Data() + MonitorBlock::TimeStamp, sizeof stamp);
    char number[32];
    std::snprintf(number, sizeof number, "%016llx", static_cast<unsigned long long>(stamp));
    std::string line = "chunk " + std::to_string(Word(MonitorBlock::DataType).load()) + " " + number + " " +
                       std::to_string(length) + " ";
    static const char Hex[] = "0123456789abcdef";
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t byte = Block->Data()[MonitorBlock::Data + static_cast<size_t>(i)];
        line += Hex[byte >> 4];
        line += Hex[byte & 15];
    }
    Say(line);
}

// Waits for Event in short steps; false when stdin closed meanwhile.
bool Await(int Event)
{
    while (Sync->WaitFor(Event, 20) != wrSignaled)
        if (StdinClosed()) return false;
    return true;
}

int Answer(const std::vector<size_t>& Wanted)
{
    for (const size_t offset : Wanted) Raise(offset);
    Raise(MonitorBlock::MonitorCount);
    Say("ready");
    for (;;) {
        if (!Await(meWriteFinishedEvent)) break;
        Raise(MonitorBlock::ReaderCount);
        if (ReadMonitorCount(Block->Data(), MonitorBlock::ReaderCount) >=
            ReadMonitorCount(Block->Data(), MonitorBlock::MonitorCount))
            Sync->SetEvent(meReadEvent);
        if (!Await(meWriteEvent)) {
            // Leaving: the ready signal given above no longer holds.
            DecrementMonitorCount(Block->Data(), MonitorBlock::ReaderCount);
            if (ReadMonitorCount(Block->Data(), MonitorBlock::ReaderCount) == 0) Sync->ResetEvent(meReadEvent);
            break;
        }
        ReportChunk();
        Sync->ResetEvent(meReadEvent);
        DecrementMonitorCount(Block->Data(), MonitorBlock::ReaderCount);
        // The next round waits for WriteFinishedEvent, which the writer sets when the chunk is done.
        if (ReadMonitorCount(Block->Data(), MonitorBlock::ReaderCount) == 0) Sync->SetEvent(meReadFinishedEvent);
    }
    for (const size_t offset : Wanted) DecrementMonitorCount(Block->Data(), offset);
    DecrementMonitorCount(Block->Data(), MonitorBlock::MonitorCount);
    return 0;
}

int ReadyAndGone(const std::vector<size_t>& Wanted)
{
    for (const size_t offset : Wanted) Raise(offset);
    Raise(MonitorBlock::MonitorCount);
    if (!Await(meWriteFinishedEvent)) return 3;
    Raise(MonitorBlock::ReaderCount);
    if (ReadMonitorCount(Block->Data(), MonitorBlock::ReaderCount) >=
        ReadMonitorCount(Block->Data(), MonitorBlock::MonitorCount))
        Sync->SetEvent(meReadEvent);
    Say("ready");
    _exit(0);
}

int Silent(const std::vector<size_t>& Wanted, bool TakeBack)
{
    for (const size_t offset : Wanted) Raise(offset);
    Raise(MonitorBlock::MonitorCount);
    Say("ready");
    // The writer sets WriteEvent for each chunk and resets it only to set it again at once for the
    // next: taking it back (the writer never waits for it) tells the chunks apart. Alone on the
    // channel only: another monitor would miss the chunks taken back.
    int seen = 0;
    bool wasSet = false;
    while (!StdinClosed()) {
        const bool set = Sync->WaitFor(meWriteEvent, 20) == wrSignaled;
        if (set && !wasSet) {
            ++seen;
            ReportChunk();
        }
        wasSet = set;
        if (set && TakeBack) {
            Sync->ResetEvent(meWriteEvent);
            wasSet = false;
        }
        if (set && !TakeBack) usleep(5000);
    }
    Say("seen " + std::to_string(seen));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    const std::string suffix = argv[1];
    const std::string mode = argv[2];
    try {
        OpenChannel(suffix);
        if (mode == "answer") return Answer(WantedOffsets(argv[3]));
        if (mode == "ready") return ReadyAndGone(WantedOffsets(argv[3]));
        if (mode == "silent") return Silent(WantedOffsets(argv[3]), argc >= 5 && std::string(argv[4]) == "take");
        if (mode == "set" && argc >= 5) {
            Word(static_cast<size_t>(std::stoul(argv[3]))).store(std::stoi(argv[4]));
            Say("ready");
            return 0;
        }
        if (mode == "hold") {
            if (Sync->Lock(INFINITE) != wrSignaled) return 3;
            Say("ready");
            if (std::string(argv[3]) == "wait")
                while (!StdinClosed()) usleep(5000);
            _exit(0);
        }
    } catch (const std::exception& e) {
        Say(std::string("error ") + e.what());
        return 1;
    }
    return 2;
}

// The trace channel over segments that another program left damaged: the input fills the shared
// block (counts, lengths) and the segment of the mutex and events, either whole or over a mutex
// made as this program makes it. The hook must open the channel or refuse it, queue a text, and
// end again without waiting for ever (the fuzzer's time-out catches a hang), and nothing may read
// or write outside the segments.
#include <fuzzer/FuzzedDataProvider.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QORSQLMonitor.h"
#include "SharedObjects.h"

namespace {

const std::string& Suffix()
{
    static const std::string suffix = ".fuzz." + std::to_string(getpid());
    return suffix;
}

void Unlink()
{
    shm_unlink((MonitorSharedMemName + Suffix()).c_str());
    shm_unlink((MonitorSyncName + Suffix()).c_str());
}

void Fill(uint8_t* Target, size_t Size, const std::vector<uint8_t>& Bytes)
{
    if (!Bytes.empty()) std::memcpy(Target, Bytes.data(), std::min(Size, Bytes.size()));
}

// Lays the segments out as the input says; the segments are closed again (they outlive this).
void MakeSegments(FuzzedDataProvider& Input)
{
    const int layout = Input.ConsumeIntegralInRange<int>(0, 2);
    {
        auto block = TSharedMemory::CreateNew(MonitorSharedMemName + Suffix(), MonitorBlock::Size);
        // The counts and the chunk fields, with an attached monitor more often than not.
        Fill(block->Data() + MonitorBlock::TimeStamp, MonitorBlock::Size - MonitorBlock::TimeStamp,
             Input.ConsumeBytes<uint8_t>(MonitorBlock::Size - MonitorBlock::TimeStamp));
        if (Input.ConsumeBool()) std::memset(block->Data() + MonitorBlock::MonitorCount, 1, 1);
    }
    if (layout == 0) {
        // Made by this program: a sound mutex, damaged events and sequence.
        const bool initial[SharedEventCount] = {Input.ConsumeBool(), Input.ConsumeBool(), Input.ConsumeBool(),
                                                Input.ConsumeBool()};
        auto sync = TSharedSync::Open(MonitorSyncName + Suffix(), initial);
        TSharedSyncBlock& block = sync->Block();
        block.Sequence = Input.ConsumeIntegral<uint32_t>();
        for (uint32_t& flag : block.Signalled) flag = Input.ConsumeIntegralInRange<uint32_t>(0, 2);
        return;
    }
    auto memory = TSharedMemory::CreateNew(MonitorSyncName + Suffix(), sizeof(TSharedSyncBlock));
    auto* block = reinterpret_cast<TSharedSyncBlock*>(memory->Data());
    Fill(memory->Data(), sizeof(TSharedSyncBlock), Input.ConsumeBytes<uint8_t>(sizeof(TSharedSyncBlock)));
    // Most damaged segments a reader meets carry the version of a finished one.
    if (layout == 1) block->Version = SharedSyncVersion;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    FuzzedDataProvider input(Data, Size);
    Unlink();
    try {
        MakeSegments(input);
    } catch (const Exception&) {
        Unlink();
        return 0;
    }
    SetMonitorNameSuffix(Suffix());
    TQORSQLMonitorHook* hook = SQLMonitorHook();
    const int dataType = input.ConsumeIntegralInRange<int>(0, 5);
    const std::string text = input.ConsumeRemainingBytesAsString();
    if (hook) {
        hook->SendTraceText(text, dataType);
        hook->Wants(dataType);
        MonitorCount();
    }
    // Gives the writer a moment at the segments, then ends the hook and its writer.
    usleep(2000);
    SetMonitorNameSuffix(Suffix() + ".off");
    Unlink();
    return 0;
}

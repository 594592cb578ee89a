// Feeds arbitrary bytes to the readers of the three cache files (schema cache, ".dt" dataset
// repository, ".err" error messages). Besides the sanitizers' checks (no out-of-range read, no
// overflow, no leak, no allocation beyond the input's size), a stream that reads without error
// must survive being written and read again: entries of one key come back in reverse order (a
// sorted list puts an equal key before the ones it holds), so two rounds give the first bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Streams.h"
#include "pQORDataInfo.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

std::string Contents(TMemoryStream& Stream)
{
    return std::string(static_cast<const char*>(Stream.Memory()), static_cast<size_t>(Stream.Size()));
}

// What a fresh collection saves after loading Stream from its start.
template <class TMake>
std::string Resaved(TMemoryStream& Stream, TMake Make)
{
    auto collection = Make();
    Stream.SetPosition(0);
    collection->LoadFromStream(Stream);
    TMemoryStream saved;
    collection->SaveToStream(saved);
    return Contents(saved);
}

// Loads Data; when that succeeds, what is saved must give itself again after two more rounds.
template <class TMake>
void ReadBack(const uint8_t* Data, size_t Size, TMake Make)
{
    TMemoryStream stream;
    stream.WriteBuffer(Data, static_cast<int64_t>(Size));
    std::string first;
    try {
        first = Resaved(stream, Make);
    } catch (const EReadError&) {
        return;
    }
    TStringStream once(first);
    TStringStream twice(Resaved(once, Make));
    Check(Resaved(twice, Make) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadBack(data, size, [] { return TObjectPtr<TpQORTableInfoCollect>(new TpQORTableInfoCollect); });
    ReadBack(data, size, [] { return TObjectPtr<TpDataSetInfoCollect>(new TpDataSetInfoCollect); });
    ReadBack(data, size,
                                     [] { return TObjectPtr<TpErrorMessagesCollect>(new TpErrorMessagesCollect); });
    return 0;
}

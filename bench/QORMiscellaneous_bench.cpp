// Reading blobs through TQORBlobStream next to a plain client-API loop (isc_open_blob2,
// isc_blob_info, isc_get_segment, isc_close_blob), on the private Firebird server: 1,000 blobs of 30 KB, the
// blob swap cache off. Both ways share one attachment and transaction and the same blob ids and
// take turns in blocks within every iteration, each timed apart (wall time and the calling
// thread's CPU time), so a busy machine slows them alike. Run by scripts/bench.
#include <benchmark/benchmark.h>

#include <ibase.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchDatabase.h"
#include "BenchMain.h"
#include "MedianReporter.h"
#include "WayTimes.h"
#include "QORDatabase.h"
#include "QORMiscellaneous.h"
#include "QORQuery.h"

namespace {

constexpr int BlobCount = 1000;
constexpr int BlobBytes = 30 * 1024;
// The ways alternate in blocks of this many blobs.
constexpr int BlockBlobs = 100;
constexpr double Aim = 0.95;

std::vector<std::string> Schema()
{
    return {"CREATE TABLE BLOB_ROWS (ID INTEGER NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE 0)",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
            "  WHILE (I < " + std::to_string(BlobCount) + ") DO BEGIN\n"
            "    INSERT INTO BLOB_ROWS VALUES (:I, CAST(RPAD(:I || ':', " + std::to_string(BlobBytes) +
                ", 'blob body ') AS BLOB SUB_TYPE 0));\n"
            "    I = I + 1;\n"
            "  END\n"
            "END"};
}

// The database, one connection and one transaction, made once for the whole run.
struct BenchEnvironment : BenchConnection {
    std::vector<ISC_QUAD> Ids;

    BenchEnvironment() : BenchConnection(Schema(), {"read", "read_committed", "rec_version", "nowait"}) {}
};

std::unique_ptr<BenchEnvironment> Environment;

// The blob ids of every row, read in the active transaction.
std::vector<ISC_QUAD> ReadIds()
{
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetDatabase(Environment->Connection.get());
    query->SetTransaction(Environment->Transaction.get());
    query->SQL()->SetText("SELECT BODY FROM BLOB_ROWS ORDER BY ID");
    query->ExecQuery();
    std::vector<ISC_QUAD> ids;
    while (!query->Eof()) {
        ids.push_back(query->Fields(0)->GetAsQuad());
        query->Next();
    }
    return ids;
}

// What a pass read: the bytes and a checksum over them, so both ways can be compared.
struct ReadTotals {
    int64_t Bytes = 0;
    uint64_t Sum = 0;

    void Add(const std::string& Body)
    {
        Bytes += static_cast<int64_t>(Body.size());
        for (size_t i = 0; i < Body.size(); i += 97) Sum = Sum * 31 + static_cast<unsigned char>(Body[i]);
    }
    bool operator==(const ReadTotals&) const = default;
};

ReadTotals ReadThroughStream(const ISC_QUAD* First, int Count)
{
    ReadTotals totals;
    for (int i = 0; i < Count; ++i) {
        TObjectPtr<TQORBlobStream> stream(new TQORBlobStream());
        stream->SetDatabase(Environment->Connection.get());
        stream->SetTransaction(Environment->Transaction.get());
        stream->SetMode(bmRead);
        stream->SetBlobID(First[i]);
        totals.Add(stream->GetAsString());
    }
    return totals;
}

void CheckRaw(ISC_STATUS Result, const ISC_STATUS* Status, const char* What)
{
    CheckClientCall(Result, What, Status);
}

// The total length of an open blob, from isc_blob_info.
int64_t RawBlobLength(ISC_STATUS* Status, isc_blob_handle* Blob)
{
    const char items[] = {isc_info_blob_total_length};
    char answer[32] = {};
    CheckRaw(isc_blob_info(Status, Blob, sizeof items, items, sizeof answer, answer), Status, "isc_blob_info");
    if (answer[0] != isc_info_blob_total_length) return 0;
    const short length = static_cast<short>(isc_vax_integer(answer + 1, 2));
    return isc_vax_integer(answer + 3, length);
}

ReadTotals ReadThroughClient(const ISC_QUAD* First, int Count)
{
    ReadTotals totals;
    ISC_STATUS status[20] = {};
    std::string body;
    char segment[65535];
    for (int i = 0; i < Count; ++i) {
        isc_blob_handle blob = 0;
        ISC_QUAD id = First[i];
        CheckRaw(isc_open_blob2(status, Environment->Connection->Handle(), Environment->Transaction->Handle(), &blob,
                                &id, 0, nullptr),
                 status, "isc_open_blob2");
        body.clear();
        // Asks for no more than is left of the length the server gave, as the stream does: a
        // remote client asked for a whole 65535-byte piece of a shorter blob (or on until the
        // end-of-blob answer) is several times slower, which would make this yardstick meaningless.
        const int64_t length = RawBlobLength(status, &blob);
        while (static_cast<int64_t>(body.size()) < length) {
            unsigned short got = 0;
            const auto piece = static_cast<unsigned short>(
                std::min<int64_t>(length - static_cast<int64_t>(body.size()), sizeof segment));
            const ISC_STATUS result = isc_get_segment(status, &blob, &got, piece, segment);
            if (result == isc_segstr_eof) break;
            if (result != 0 && result != isc_segment) CheckRaw(result, status, "isc_get_segment");
            body.append(segment, got);
        }
        CheckRaw(isc_close_blob(status, &blob), status, "isc_close_blob");
        totals.Add(body);
    }
    return totals;
}

const char* const OursRate = "BlobStream_MB/s";
const char* const RawRate = "RawClientAPI_MB/s";
const char* const Ratio = "ratio";
const char* const CPURatio = "cpu_ratio";

void ReadBlobs(benchmark::State& State)
{
    Environment->Transaction->StartTransaction();
    if (Environment->Ids.empty()) Environment->Ids = ReadIds();
    const std::vector<ISC_QUAD>& ids = Environment->Ids;
    // One untimed pass each warms the server's page cache.
    ReadThroughStream(ids.data(), BlobCount);
    ReadThroughClient(ids.data(), BlobCount);
    WayTimes ours, raw;
    ReadTotals ourTotals, rawTotals;
    bool oursFirst = true;
    for (auto _ : State) {
        ourTotals = rawTotals = {};
        for (int first = 0; first < BlobCount; first += BlockBlobs) {
            const int count = std::min(BlockBlobs, BlobCount - first);
            auto oursStep = [&] {
                const ReadTotals block = ReadThroughStream(ids.data() + first, count);
                ourTotals.Bytes += block.Bytes;
                ourTotals.Sum += block.Sum;
            };
            auto rawStep = [&] {
                const ReadTotals block = ReadThroughClient(ids.data() + first, count);
                rawTotals.Bytes += block.Bytes;
                rawTotals.Sum += block.Sum;
            };
            TakeTurns(oursFirst, ours, oursStep, raw, rawStep);
        }
    }
    Environment->Transaction->Commit();
    if (rawTotals.Bytes != static_cast<int64_t>(BlobCount) * BlobBytes || !(ourTotals == rawTotals)) {
        State.SkipWithError("the two ways did not read the same bytes");
        return;
    }
    const double megabytes = static_cast<double>(State.iterations()) * BlobCount * BlobBytes / (1024.0 * 1024.0);
    if (ours.Wall <= 0 || raw.Wall <= 0 || ours.CPU <= 0) return;
    State.counters[OursRate] = megabytes / ours.Wall;
    State.counters[RawRate] = megabytes / raw.Wall;
    State.counters[Ratio] = raw.Wall / ours.Wall;
    State.counters[CPURatio] = raw.CPU / ours.CPU;
}

// The closing line: the medians over the repetitions of both rates, the client CPU ratio and the
// wall-time ratio with its aim.
class RatioReporter : public MedianReporter {
public:
    RatioReporter() : MedianReporter({Ratio, OursRate, RawRate, CPURatio}) {}

protected:
    void PrintClosingLines() override
    {
        const double ratio = Median("BlobRead", Ratio);
        std::printf("\nBlobRead TQORBlobStream %7.1f MB/s, raw client API %7.1f MB/s, client CPU ratio %.3f, "
                    "ratio %.3f (aim >= %.2f: %s)\n",
                    Median("BlobRead", OursRate), Median("BlobRead", RawRate), Median("BlobRead", CPURatio), ratio,
                    Aim, Verdict(ratio, Aim));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return RunBenchmarks(argc, argv, Environment, [] {
        RegisterGuarded("BlobRead", ReadBlobs, [] {
            if (Environment->Transaction->Active()) Environment->Transaction->RollBack();
        })->MinTime(2.0);
    }, reporter);
}

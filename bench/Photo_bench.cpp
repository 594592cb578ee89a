// Photographs per second of the conversion run's photo step next to Pillow doing the same work: a
// 1200 x 1600 JPEG (made here, the same every run) decoded at full size, scaled to 300 x 400 with the
// Lanczos3 filter, encoded again at quality 90. Pillow runs in a python3 child that waits for a line
// per photo and answers with its own wall and CPU times for it. The two take turns in every
// iteration, timed apart, so a busy machine slows both alike; both are single-threaded. Run by
// scripts/bench.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Jpeg.h"
#include "MedianReporter.h"
#include "cnvResampleVorn.h"

// Compares two ways of turning one JPEG into a small one and prints how their speeds relate.
// MakePhoto's bytes go straight to OurPhotoStep and, through a temporary file, to the Python child
// that PillowChild owns. Photo runs both in each iteration, adds up wall and CPU time per way and
// turns the four sums into counters. RatioReporter keeps those counters by name and prints their
// medians once all runs are over.
extern char** environ;

namespace {

constexpr int SourceWidth = 1200;
constexpr int SourceHeight = 1600;
constexpr int TargetWidth = 300;
constexpr int TargetHeight = 400;

// A picture with what photographs have: smooth shading, edges and fine texture.
std::string MakePhoto()
{
    TObjectPtr<TBitmap> bitmap(new TBitmap);
    bitmap->SetSize(SourceWidth, SourceHeight);
    // A fixed start value and arithmetic that wraps at 32 bits give the same grain, and so the
    // same picture, in each run.
    uint32_t noise = 12345;
    for (int y = 0; y < SourceHeight; ++y) {
        uint8_t* line = bitmap->ScanLine(y);
        for (int x = 0; x < SourceWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const double dx = x - SourceWidth / 2.0, dy = y - SourceHeight / 2.5;
            // An ellipse centred at (600, 640), about 400 pixels to each side and 548 up and down.
            const bool face = dx * dx / 1.6e5 + dy * dy / 3.0e5 < 1;
            const double shade = 0.5 + 0.5 * std::sin(x / 97.0) * std::cos(y / 131.0);
            // The top four bits give 0 to 15, so the grain runs from -8 to 7.
            const int grain = static_cast<int>(noise >> 28) - 8;
            const int base = face ? 170 : static_cast<int>(60 + 120 * shade);
            line[3 * x + 0] = static_cast<uint8_t>(std::clamp(base - 40 + grain + ((x / 40 + y / 40) % 2) * 12, 0, 255));
            line[3 * x + 1] = static_cast<uint8_t>(std::clamp(base - 10 + grain, 0, 255));
            line[3 * x + 2] = static_cast<uint8_t>(std::clamp(base + 30 + grain + y / 64, 0, 255));
        }
    }
    TObjectPtr<TJPEGImage> image(new TJPEGImage);
    image->Assign(bitmap.get());
    TStringStream stream;
    image->SaveToStream(stream);
    return stream.DataString();
}

// The photo step of the conversion run; the size of the JPEG it writes.
int64_t OurPhotoStep(const std::string& photo)
{
    TStringStream input(photo);
    TObjectPtr<TJPEGImage> image(new TJPEGImage);
    image->LoadFromStream(input);
    TObjectPtr<TBitmap> decoded(new TBitmap);
    decoded->Assign(image.get());
    TObjectPtr<TBitmap> scaled(new TBitmap);
    // ResampleBitmap is passed no dimensions, so the target's size has to be set before the call.
    scaled->SetSize(TargetWidth, TargetHeight);
    ResampleBitmap(decoded.get(), scaled.get(), Lanczos3Filter, 50.0f);
    // Replaces the full-size picture in the image; without this the save below would encode the
    // large one again.
    image->Assign(scaled.get());
    TMemoryStream output;
    image->SaveToStream(output);
    return output.Size();
}

// Reads the file once, outside the timing, then answers each input line with five numbers in the
// order PhotoStep scans them. The flush matters: output to a pipe is buffered, and both processes
// would otherwise wait for each other. The loop ends when its input is closed.
const char* const PillowScript = R"(
import io, sys, time
from PIL import Image
lanczos = getattr(Image, 'Resampling', Image).LANCZOS
data = open(sys.argv[1], 'rb').read()
for line in sys.stdin:
    wall, cpu = time.perf_counter(), time.process_time()
    small = Image.open(io.BytesIO(data)).resize((300, 400), lanczos)
    out = io.BytesIO()
    small.save(out, 'JPEG', quality=90)
    cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
    print(wall, cpu, len(out.getvalue()), small.size[0], small.size[1], flush=True)
)";

// Debian's python3, for which python3-pil installs Pillow (another python3 may come first on PATH).
const char* const Python = "/usr/bin/python3";

// The python3 child with Pillow; one request line per photo.
class PillowChild {
public:
    explicit PillowChild(const std::string& photo)
    {
        // mkstemp writes the final name over the X's, so this must be a writable array and not a
        // literal.
        char name[] = "/tmp/qor-photo-bench.XXXXXX";
        const int file = mkstemp(name);
        if (file < 0) throw std::runtime_error("cannot create the photo file");
        FPhotoFile = name;
        const bool written = write(file, photo.data(), photo.size()) == static_cast<ssize_t>(photo.size());
        close(file);
        if (!written) throw std::runtime_error("cannot write the photo file");

        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("cannot make pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // The child drops the parent's ends. If it kept the write end of its own input, it would
        // never see that input end.
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        // After -c and the script, the next argument is sys.argv[1], the photo's path. The null
        // pointer ends the list.
        std::vector<char*> args = {const_cast<char*>(Python), const_cast<char*>("-c"),
                                   const_cast<char*>(PillowScript), FPhotoFile.data(), nullptr};
        const int spawned = posix_spawn(&FPid, Python, &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. With fromChild[1] still open here, a child that
        // died would leave PhotoStep blocked instead of at end of file.
        close(toChild[0]);
        close(fromChild[1]);
        if (spawned != 0) throw std::runtime_error("cannot start python3");
        FRequests = fdopen(toChild[1], "w");
        FAnswers = fdopen(fromChild[0], "r");
    }

    ~PillowChild()
    {
        // Closing the requests ends the script's input loop, so the child can exit. This has to
        // come before waitpid, which would otherwise wait forever.
        if (FRequests) std::fclose(FRequests);
        if (FAnswers) std::fclose(FAnswers);
        if (FPid > 0) waitpid(FPid, nullptr, 0);
        unlink(FPhotoFile.c_str());
    }
    // A copy would close the same streams and wait for the same process a second time.
    PillowChild(const PillowChild&) = delete;
    PillowChild& operator=(const PillowChild&) = delete;

    struct Answer {
        double Wall = 0, Cpu = 0;
        long Bytes = 0;
        int Width = 0, Height = 0;
    };

    Answer PhotoStep()
    {
        std::fputs("photo\n", FRequests);
        // Without the flush the request stays in this process's buffer while fscanf waits for its
        // answer.
        std::fflush(FRequests);
        Answer answer;
        // A child that has exited gives end of file here, not five values; the exception reaches
        // the handler in main, which marks the run as failed.
        if (std::fscanf(FAnswers, "%lf %lf %ld %d %d", &answer.Wall, &answer.Cpu, &answer.Bytes, &answer.Width,
                        &answer.Height) != 5)
            throw std::runtime_error("no answer from python3 with Pillow (is python3-pil installed?)");
        return answer;
    }

private:
    std::string FPhotoFile;
    pid_t FPid = -1;
    FILE* FRequests = nullptr;
    FILE* FAnswers = nullptr;
};

double CpuSeconds()
{
    // This clock counts the CPU time of this process alone; the child measures its own and sends
    // it along.
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// These names are both the counter keys and what the reporter looks up, where an unknown name
// yields a median of 0.
const char* const OursRate = "ours_photos/s";
const char* const PillowRate = "Pillow_photos/s";
const char* const WallRatio = "ratio";
const char* const CpuRatio = "cpu_ratio";

void Photo(benchmark::State& State)
{
    // Built on the first call only; the library may call this function several times, while each
    // call starts a child of its own.
    static const std::string photo = MakePhoto();
    PillowChild pillow(photo);
    // One untimed photo each: the first pays for loading code and warming caches.
    const int64_t ourBytes = OurPhotoStep(photo);
    const PillowChild::Answer first = pillow.PhotoStep();
    if (ourBytes <= 0 || first.Width != TargetWidth || first.Height != TargetHeight) {
        State.SkipWithError("the two ways did not make a 300 x 400 photo");
        return;
    }
    double ourWall = 0, ourCpu = 0, pillowWall = 0, pillowCpu = 0;
    bool oursFirst = true;
    for (auto _ : State) {
        for (int turn = 0; turn < 2; ++turn) {
            // With oursFirst true, turn 0 is ours and turn 1 Pillow's; with it false, turn 0 is
            // Pillow's and turn 1 ours.
            if ((turn == 0) == oursFirst) {
                const double wall = WallSeconds(), cpu = CpuSeconds();
                benchmark::DoNotOptimize(OurPhotoStep(photo));
                // CPU is read before wall, the reverse of the start, so the CPU span lies inside
                // the wall span, as in the script.
                ourCpu += CpuSeconds() - cpu;
                ourWall += WallSeconds() - wall;
            } else {
                // Uses the child's own times, which leave out the trip through the pipes.
                const PillowChild::Answer answer = pillow.PhotoStep();
                pillowWall += answer.Wall;
                pillowCpu += answer.Cpu;
            }
        }
        oursFirst = !oursFirst;
    }
    const double photos = static_cast<double>(State.iterations());
    // Avoids dividing by zero. A run that leaves here has no ratio counter, so MedianReporter
    // passes it over.
    if (ourWall <= 0 || pillowWall <= 0 || ourCpu <= 0 || pillowCpu <= 0) return;
    State.counters[OursRate] = photos / ourWall;
    State.counters[PillowRate] = photos / pillowWall;
    // Pillow's time is on top, so above 1 means ours is faster: 100 photos in 2.0 s against 2.5 s
    // give 50 and 40 photos/s and a ratio of 1.25.
    State.counters[WallRatio] = pillowWall / ourWall;
    State.counters[CpuRatio] = pillowCpu / ourCpu;
}

// The closing lines: photos per second both ways and the ratios, medians over the repetitions.
class RatioReporter : public MedianReporter {
public:
    RatioReporter() : MedianReporter({WallRatio, OursRate, PillowRate, CpuRatio}) {}

protected:
    void PrintClosingLines() override
    {
        // The median of the runs' ratios, which can differ slightly from the quotient of the two
        // median rates printed beside it.
        const double wall = Median("Photo", WallRatio);
        const double cpu = Median("Photo", CpuRatio);
        std::printf("\nPhoto step (decode 1200 x 1600, Lanczos3 to 300 x 400, encode at quality 90):\n");
        std::printf("Photo wall time  ours %6.1f photos/s, Pillow %6.1f photos/s, ratio %.3f (aim >= 1.00: %s)\n",
                    Median("Photo", OursRate), Median("Photo", PillowRate), wall, Verdict(wall, 1.0));
        std::printf("Photo CPU time   ratio %.3f (aim >= 1.00: %s)\n", cpu, Verdict(cpu, 1.0));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The name must equal the one PrintClosingLines asks for. Real time governs the minimum of 2
    // seconds, as the child's work does not show in this process's CPU time.
    benchmark::RegisterBenchmark("Photo", [](benchmark::State& State) {
        try {
            Photo(State);
        } catch (const std::exception& e) {
            State.SkipWithError(e.what());
        }
    })->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

#include "cnvResampleVorn.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include <fpu_control.h>
#include <immintrin.h>

namespace {

// Extended (80-bit) constants of the filters.
constexpr long double Pi = 3.141592653589793238462643383279502884L;
constexpr long double TwoThirds = 2.0L / 3.0L;
constexpr long double OneSixth = 1.0L / 6.0L;
constexpr long double SixteenThirds = 16.0L / 3.0L;
constexpr long double MinusSevenThirds = -7.0L / 3.0L;
constexpr long double ThirtyTwoThirds = 32.0L / 3.0L;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filters: "single" steps are rounded to float on purpose; the rest runs in long double.

float BoxFilter(float x)
{
    return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f;
}

float TriangleFilter(float x)
{
    const long double a = std::fabs(x);
    return a < 1 ? static_cast<float>(1.0L - a) : 0.0f;
}

float HermiteFilter(float x)
{
    const long double a = std::fabs(x);
    if (a >= 1) return 0.0f;
    const long double square = static_cast<long double>(x) * x;
    return static_cast<float>((2.0L * a - 3.0L) * square + 1.0L);
}

float BellFilter(float x)
{
    const long double a = std::fabs(x);
    if (a < 0.5L) return static_cast<float>(0.75L - static_cast<long double>(x) * x);
    if (a < 1.5L) {
        const float t = static_cast<float>(a - 1.5L);
        return static_cast<float>(0.5L * (static_cast<long double>(t) * t));
    }
    return 0.0f;
}

float BSplineFilter(float x)
{
    const long double a = std::fabs(x);
    const float t = static_cast<float>(static_cast<long double>(x) * x);
    if (a < 1) return static_cast<float>(0.5L * t * a - t + TwoThirds);
    if (a < 2) {
        const float u = static_cast<float>(2.0L - a);
        return static_cast<float>(static_cast<long double>(u) * u * OneSixth * u);
    }
    return 0.0f;
}

namespace {

// sin of a float in extended precision. Below 64 in magnitude the argument is reduced here by the
// nearest multiple n of pi/2, in three parts: n * P1 and n * P2 are exact and so are both
// differences, only the last step rounds. The library then works on |r| <= pi/4, where it needs no
// reduction of its own (its general reduction is the slow part). Agrees with sinl to within about
// an ulp of extended precision.
long double ExtendedSin(float y)
{
    if (!(std::fabs(y) < 64)) return sinl(y);
    constexpr double TwoOverPi = 0.63661977236758134308;
    constexpr double RoundingShift = 0x1.8p52;  // adding it rounds a double to an integer
    constexpr long double P1 = 0x6487ed51p-30L;
    constexpr long double P2 = 0x2168c235p-63L;
    constexpr long double P3 = -0xece675d1fc8f8cbbp-129L;
    const long double n = (static_cast<double>(y) * TwoOverPi + RoundingShift) - RoundingShift;
    if (n == 0) return sinl(y);
    const long double r = ((y - n * P1) - n * P2) - n * P3;
    switch (static_cast<int>(n) & 3) {
    case 0:
        return sinl(r);
    case 1:
        return cosl(r);
    case 2:
        return -sinl(r);
    default:
        return -cosl(r);
    }
}

}  // namespace

float SinC(float x)
{
    if (x == 0) return 1.0f;
    const float y = static_cast<float>(Pi * x);
    return static_cast<float>(ExtendedSin(y) / y);
}

float Lanczos3Filter(float x)
{
    const float a = std::fabs(x);
    if (a >= 3) return 0.0f;
    return static_cast<float>(static_cast<long double>(SinC(a)) * SinC(static_cast<float>(a / 3.0L)));
}

float MitchellFilter(float x)
{
    const long double a = std::fabs(x);
    const float t = static_cast<float>(static_cast<long double>(x) * x);
    const long double t3 = t * a;
    if (a < 1) {
        const float inner = static_cast<float>(7.0L * t3 - 12.0L * t + SixteenThirds);
        return static_cast<float>(inner / 6.0L);
    }
    if (a < 2) {
        const float inner = static_cast<float>(MinusSevenThirds * t3 + 12.0L * t - 20.0L * a + ThirtyTwoThirds);
        return static_cast<float>(inner / 6.0L);
    }
    return 0.0f;
}

const TResampleFilter ResampleFilters[ResampleFilterCount] = {
    {"Box", BoxFilter, 0.5f},          {"Triangle", TriangleFilter, 1.0f}, {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},        {"B-Spline", BSplineFilter, 2.0f},  {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f},
};

// ---------------------------------------------------------------------------------------------
// Contributors

float ResampleScale(int srcExtent, int dstExtent)
{
    // With one destination pixel, (dst - 1) / (src - 1) would be 0 and every centre 0 / 0.
    if (srcExtent == 1 || dstExtent == 1)
        return static_cast<float>(static_cast<long double>(dstExtent) / srcExtent);
    return static_cast<float>(static_cast<long double>(dstExtent - 1) / (srcExtent - 1));
}

namespace {

[[noreturn]] void RaiseInvalidWidth()
{
    throw Exception("Invalid filter width");
}

// Source index of window position j: mirrored once at the edges, then held inside the source
// (a filter reaching farther than the source is long would otherwise read outside it).
int SourceIndex(int64_t j, int64_t n)
{
    int64_t index = j < 0 ? -j : j >= n ? 2 * n - j - 1 : j;
    index = std::clamp<int64_t>(index, 0, n - 1);
    return static_cast<int>(index);
}

// The table's entry of filter; null for a filter of the caller's own.
const TResampleFilter* TableFilter(TFilterProc filter)
{
    for (const TResampleFilter& known : ResampleFilters)
        if (known.Filter == filter) return &known;
    return nullptr;
}

// How far from the centre (in source positions) a filter of the table can give a weight; positions
// farther out give 0 and need not be asked. Unknown filters are asked everywhere in the window.
long double Reach(TFilterProc filter, float fscale)
{
    if (const TResampleFilter* known = TableFilter(filter))
        return known->Width * static_cast<long double>(fscale) * (1 + 0x1p-10L) + 2;
    return std::numeric_limits<long double>::infinity();
}

}  // namespace

std::vector<TContributorList> ResampleContributors(int srcExtent, int dstExtent, float scale,
                                                   TFilterProc filter, float fwidth)
{
    if (!std::isfinite(fwidth) || fwidth < 0) RaiseInvalidWidth();
    if (!std::isfinite(scale) || scale <= 0) throw Exception("Invalid scale");
    std::vector<TContributorList> lists(static_cast<size_t>(std::max(dstExtent, 0)));
    const bool reducing = scale < 1;
    float width = fwidth;
    float fscale = 1;
    if (reducing) {
        width = static_cast<float>(static_cast<long double>(fwidth) / scale);
        fscale = static_cast<float>(1.0L / scale);
    }
    // Positions are counted in 64 bits; a window that does not fit in 32 bits is refused.
    constexpr long double limit = std::numeric_limits<int32_t>::max();
    if (!std::isfinite(width) || 2.0L * width + 1 > limit) RaiseInvalidWidth();
    const size_t room = static_cast<size_t>(2.0L * width + 1);
    const long double reach = Reach(filter, fscale);

    for (int i = 0; i < dstExtent; ++i) {
        const float center = static_cast<float>(static_cast<long double>(i) / scale);
        const long double left = std::floor(static_cast<long double>(center) - width);
        const long double right = std::ceil(static_cast<long double>(center) + width);
        if (left < -limit || right > limit) RaiseInvalidWidth();
        TContributorList& list = lists[static_cast<size_t>(i)];
        list.reserve(std::min<size_t>(room, 4096));
        const auto first = static_cast<int64_t>(std::max(left, std::floor(center - reach)));
        const auto last = static_cast<int64_t>(std::min(right, std::ceil(center + reach)));
        for (int64_t j = first; j <= last; ++j) {
            const long double distance = static_cast<long double>(center) - j;
            float weight;
            if (!reducing)
                weight = filter(static_cast<float>(distance));
            else
                weight = static_cast<float>(filter(static_cast<float>(distance / fscale)) / static_cast<long double>(fscale));
            if (weight == 0) continue;
            list.push_back({SourceIndex(j, srcExtent), weight});
        }
    }
    return lists;
}

// ---------------------------------------------------------------------------------------------
// Colour sums

float ResampleStep(float sum, int byte, float weight)
{
    return static_cast<float>(static_cast<long double>(byte) * weight + sum);
}

namespace {

// Adding 2^23 to a float in 0 .. 255 rounds it to an integer, to nearest with ties to even.
inline uint8_t ClampedByte(float sum)
{
    if (sum > 255) return 255;
    if (!(sum >= 0)) return 0;  // below 0 (and NaN, which no filter gives)
    constexpr float shift = 8388608.0f;
    return static_cast<uint8_t>(static_cast<int>((sum + shift) - shift));
}

}  // namespace

int ResampleByte(float sum)
{
    return ClampedByte(sum);
}

namespace {

// The fast form of ResampleStep. A byte times a float is exact in double, so byte * weight + sum in
// double differs from the extended sum only by its rounding; both roundings then give the same float
// unless the double lands exactly on the midpoint between two floats (every such midpoint is a double
// and an extended number, so neither rounding can cross one). A midpoint that the double sum reached
// exactly is the true sum and rounds alike; one it was rounded onto is redone in extended precision,
// and so are sums in the float subnormal range, where midpoints sit elsewhere.
inline uint64_t Suspect(double sum)
{
    const uint64_t bits = std::bit_cast<uint64_t>(sum);
    const uint64_t exponent = bits & 0x7FF0000000000000u;
    const bool midpoint = (bits & 0x1FFFFFFFu) == 0x10000000u;
    const bool tiny = exponent - (uint64_t{1} << 52) < (uint64_t{896} << 52);  // normal, below 2^-126
    return static_cast<uint64_t>(midpoint | tiny);
}

// Whether product + sum == total exactly (Knuth's two-sum error term is 0).
inline bool ExactSum(double product, double sum, double total)
{
    const double part = total - product;
    const double error = (product - (total - part)) + (sum - part);
    return error == 0;
}

constexpr int ChunkSize = 64;

// sums[m] := ResampleStep(sums[m], bytes[m], weight) for m < count <= ChunkSize. The bytes come as
// bytes or as floats holding byte values.
template <class Sample>
inline void AccumulateChunk(float* __restrict sums, const Sample* __restrict bytes, int count, float weight)
{
    const double g = weight;
    double next[ChunkSize];
    uint64_t suspects = 0;
    for (int m = 0; m < count; ++m) {
        const double product = static_cast<double>(bytes[m]) * g;
        const double sum = sums[m];
        const double d = product + sum;
        next[m] = d;
        suspects |= Suspect(d) & static_cast<uint64_t>(!ExactSum(product, sum, d));
    }
    if (suspects == 0) {
        for (int m = 0; m < count; ++m) sums[m] = static_cast<float>(next[m]);
        return;
    }
    for (int m = 0; m < count; ++m) {
        const double product = static_cast<double>(bytes[m]) * g;
        if (Suspect(next[m]) && !ExactSum(product, sums[m], next[m]))
            sums[m] = ResampleStep(sums[m], static_cast<int>(bytes[m]), weight);
        else
            sums[m] = static_cast<float>(next[m]);
    }
}

template <class Sample>
inline void Accumulate(float* sums, const Sample* bytes, int count, float weight)
{
    for (int start = 0; start < count; start += ChunkSize)
        AccumulateChunk(sums + start, bytes + start, std::min(ChunkSize, count - start), weight);
}

}  // namespace

__attribute__((target_clones("avx2", "default")))
void ResampleAccumulate(float* sums, const uint8_t* bytes, int count, float weight)
{
    Accumulate(sums, bytes, count, weight);
}

bool ResampleSumsExactInDouble(const TContributorList& list)
{
    // Every weight is a multiple of 2^(e - 23), e its binary exponent, so every product with a byte
    // and (by induction, float rounding included) every running sum is a multiple of q = 2^(emin - 23).
    // A sum below 2^53 q in magnitude is then exact in double, and so also in extended precision: both
    // round the same exact value to float once. The sums stay below 255 times the weights' absolute
    // sum; 1% covers the growth by float rounding over any number of steps met here.
    if (list.empty()) return true;
    int smallestExponent = std::numeric_limits<int>::max();
    long double reach = 0;
    for (const TContributor& c : list) {
        smallestExponent = std::min(smallestExponent, std::ilogb(c.weight));
        reach += std::fabs(c.weight);
    }
    if (list.size() > 100000) return false;
    const long double bound = 255.0L * reach * 1.01L;
    return bound < std::ldexp(1.0L, smallestExponent + 30);
}

namespace {

inline void StoreBytes(uint8_t* target, const float* sums, int count)
{
    for (int m = 0; m < count; ++m) target[m] = ClampedByte(sums[m]);
}

// Sums of 32 neighbouring samples over one contributor list, kept in registers. Only for lists whose
// sums are exact in double: each step is then the plain double sum rounded to float.
void SumBlockPortable(float* out, const float* base, size_t pitch, const TContributorList& list)
{
    double sums[32] = {};
    for (const TContributor& c : list) {
        const double g = c.weight;
        const float* samples = base + static_cast<size_t>(c.pixel) * pitch;
        for (int m = 0; m < 32; ++m) sums[m] = static_cast<float>(static_cast<double>(samples[m]) * g + sums[m]);
    }
    for (int m = 0; m < 32; ++m) out[m] = static_cast<float>(sums[m]);
}

// With fused multiply-add: x * g + sum rounded once to float is what the double sum rounded to float
// gives when that double sum is exact, which these lists guarantee.
__attribute__((target("avx2,fma")))
void SumBlockFma(float* out, const float* base, size_t pitch, const TContributorList& list)
{
    __m256 sums[4];
    for (__m256& sum : sums) sum = _mm256_setzero_ps();
    for (const TContributor& c : list) {
        const __m256 g = _mm256_set1_ps(c.weight);
        const float* samples = base + static_cast<size_t>(c.pixel) * pitch;
        for (int v = 0; v < 4; ++v) sums[v] = _mm256_fmadd_ps(_mm256_loadu_ps(samples + 8 * v), g, sums[v]);
    }
    for (int v = 0; v < 4; ++v) _mm256_storeu_ps(out + 8 * v, sums[v]);
}

bool HasFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool ProcessorHasFma = HasFma();
std::atomic<bool> PortableOnly{false};

void SumBlock(float* out, const float* base, size_t pitch, const TContributorList& list)
{
    if (ProcessorHasFma && !PortableOnly.load(std::memory_order_relaxed))
        SumBlockFma(out, base, pitch, list);
    else
        SumBlockPortable(out, base, pitch, list);
}

// The same for one sample.
inline void SumOne(float* out, const float* base, size_t pitch, const TContributorList& list)
{
    float sum = 0;
    for (const TContributor& c : list)
        sum = static_cast<float>(static_cast<double>(base[static_cast<size_t>(c.pixel) * pitch]) * c.weight + sum);
    *out = sum;
}

// out[m] for m < count: the colour sums over a contributor list, the byte values of source position
// p at base + p * pitch + m.
inline void SumList(float* out, const float* base, size_t pitch, int count, const TContributorList& list, bool exact)
{
    if (!exact) {
        std::fill_n(out, count, 0.0f);
        for (const TContributor& c : list)
            Accumulate(out, base + static_cast<size_t>(c.pixel) * pitch, count, c.weight);
        return;
    }
    int m = 0;
    for (; m + 32 <= count; m += 32) SumBlock(out + m, base + m, pitch, list);
    for (; m < count; ++m) SumOne(out + m, base + m, pitch, list);
}

std::vector<char> ExactLists(const std::vector<TContributorList>& lists)
{
    std::vector<char> exact(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) exact[i] = ResampleSumsExactInDouble(lists[i]);
    return exact;
}

// The contributor lists of one direction, each marked whether its sums are exact in double.
struct TDirectionLists {
    std::vector<TContributorList> Lists;
    std::vector<char> Exact;
};

// The lists of one direction of the thread's last call, used again by a call with the same extents,
// filter and width: a site's photographs mostly share one size, and working the lists out (a sine and
// a cosine for every weight) costs as much as a pass over the pixels. Kept only for the filters of the
// table, which give the same weight for the same distance every time; a caller's own filter is asked
// on every call.
class TKeptLists {
public:
    const TDirectionLists& For(int srcExtent, int dstExtent, TFilterProc filter, float fwidth)
    {
        const uint32_t widthBits = std::bit_cast<uint32_t>(fwidth);
        if (FKept && FSrcExtent == srcExtent && FDstExtent == dstExtent && FFilter == filter && FWidthBits == widthBits)
            return FLists;
        FKept = false;
        FLists.Lists = ResampleContributors(srcExtent, dstExtent, ResampleScale(srcExtent, dstExtent), filter, fwidth);
        FLists.Exact = ExactLists(FLists.Lists);
        FSrcExtent = srcExtent;
        FDstExtent = dstExtent;
        FFilter = filter;
        FWidthBits = widthBits;
        FKept = TableFilter(filter) != nullptr;
        return FLists;
    }

private:
    bool FKept = false;
    int FSrcExtent = 0;
    int FDstExtent = 0;
    TFilterProc FFilter = nullptr;
    uint32_t FWidthBits = 0;
    TDirectionLists FLists;
};

thread_local TKeptLists KeptAcross;
thread_local TKeptLists KeptDown;

// Rows of the source taken together in the first pass, stored column by column so that one weight
// applies to a run of neighbouring values.
constexpr int RowBlock = 32;

// The first pass: source rows into work rows of dstWidth pixels (3 values a pixel, each a byte value
// held as a float, which the second pass reads without converting).
__attribute__((target_clones("avx2", "default")))
void ResampleRows(const TBitmap& src, float* work, int dstWidth, const TDirectionLists& across)
{
    const int srcWidth = src.Width();
    const int srcHeight = src.Height();
    const size_t workStride = static_cast<size_t>(dstWidth) * 3;
    const size_t pitch = RowBlock * 3;
    const std::vector<TContributorList>& lists = across.Lists;
    const std::vector<char>& exact = across.Exact;
    std::vector<float> columns(static_cast<size_t>(srcWidth) * pitch);
    float sums[RowBlock * 3];

    for (int firstRow = 0; firstRow < srcHeight; firstRow += RowBlock) {
        const int rows = std::min(RowBlock, srcHeight - firstRow);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* line = src.ScanLine(firstRow + r);
            float* column = columns.data() + r * 3;
            for (int x = 0; x < srcWidth; ++x, column += pitch, line += 3) {
                column[0] = line[0];
                column[1] = line[1];
                column[2] = line[2];
            }
        }
        for (int i = 0; i < dstWidth; ++i) {
            SumList(sums, columns.data(), pitch, rows * 3, lists[static_cast<size_t>(i)], exact[static_cast<size_t>(i)]);
            float* pixel = work + static_cast<size_t>(firstRow) * workStride + static_cast<size_t>(i) * 3;
            for (int r = 0; r < rows; ++r, pixel += workStride)
                for (int k = 0; k < 3; ++k) pixel[k] = ClampedByte(sums[r * 3 + k]);
        }
    }
}

// The second pass: work rows into the destination's rows.
__attribute__((target_clones("avx2", "default")))
void ResampleColumns(const float* work, TBitmap& dst, const TDirectionLists& down)
{
    const int count = dst.Width() * 3;
    const size_t workStride = static_cast<size_t>(count);
    const std::vector<TContributorList>& lists = down.Lists;
    const std::vector<char>& exact = down.Exact;
    std::vector<float> sums(static_cast<size_t>(count));
    for (int i = 0; i < dst.Height(); ++i) {
        SumList(sums.data(), work, workStride, count, lists[static_cast<size_t>(i)], exact[static_cast<size_t>(i)]);
        StoreBytes(dst.ScanLine(i), sums.data(), count);
    }
}

// Round to nearest and extended precision on the x87 for the call; the caller's settings come back.
class ExtendedArithmetic {
public:
    ExtendedArithmetic()
    {
        std::fegetenv(&FSaved);
        std::fesetround(FE_TONEAREST);
        fpu_control_t control;
        _FPU_GETCW(control);
        control = (control & ~_FPU_EXTENDED) | _FPU_EXTENDED;
        _FPU_SETCW(control);
    }
    ~ExtendedArithmetic() { std::fesetenv(&FSaved); }
    ExtendedArithmetic(const ExtendedArithmetic&) = delete;
    ExtendedArithmetic& operator=(const ExtendedArithmetic&) = delete;

private:
    std::fenv_t FSaved;
};

}  // namespace

void ResampleUsePortableCode(bool portableOnly)
{
    PortableOnly.store(portableOnly, std::memory_order_relaxed);
}

void ResampleBitmap(TBitmap* Src, TBitmap* Dst, TFilterProc Filter, float FWidth)
{
    const int dstWidth = Dst->Width();
    const int dstHeight = Dst->Height();
    const int srcWidth = Src->Width();
    const int srcHeight = Src->Height();
    if (srcWidth < 1 || srcHeight < 1) throw Exception("Source bitmap too small");
    if (!std::isfinite(FWidth) || FWidth < 0) RaiseInvalidWidth();

    // Nothing to write: neither bitmap changes, not even its pixel format.
    if (dstWidth < 1 || dstHeight < 1) return;

    ExtendedArithmetic arithmetic;
    Src->SetPixelFormat(pf24bit);
    Dst->SetPixelFormat(pf24bit);

    // Every byte of the work picture is written by the first pass.
    const std::unique_ptr<float[]> work(new float[static_cast<size_t>(dstWidth) * 3 * static_cast<size_t>(srcHeight)]);
    ResampleRows(*Src, work.get(), dstWidth, KeptAcross.For(srcWidth, dstWidth, Filter, FWidth));
    ResampleColumns(work.get(), *Dst, KeptDown.For(srcHeight, dstHeight, Filter, FWidth));
}

#include "cnvResampleVorn.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fpu_control.h>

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

float SinC(float x)
{
    if (x == 0) return 1.0f;
    const float y = static_cast<float>(Pi * x);
    return static_cast<float>(sinl(y) / y);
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

    for (int i = 0; i < dstExtent; ++i) {
        const float center = static_cast<float>(static_cast<long double>(i) / scale);
        const long double left = std::floor(static_cast<long double>(center) - width);
        const long double right = std::ceil(static_cast<long double>(center) + width);
        if (left < -limit || right > limit) RaiseInvalidWidth();
        TContributorList& list = lists[static_cast<size_t>(i)];
        list.reserve(std::min<size_t>(room, 4096));
        for (auto j = static_cast<int64_t>(left); j <= static_cast<int64_t>(right); ++j) {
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

int ResampleByte(float sum)
{
    if (sum > 255) return 255;
    if (!(sum >= 0)) return 0;  // below 0 (and NaN, which no filter gives)
    return static_cast<int>(std::nearbyint(sum));
}

namespace {

// The fast form of ResampleStep. A byte times a float is exact in double, so byte * weight + sum in
// double differs from the extended sum only by its rounding; both roundings then give the same float
// unless the double lands exactly on the midpoint between two floats (every such midpoint is a double
// and an extended number, so neither rounding can cross one). Those sums, and sums in the float
// subnormal range where midpoints sit elsewhere, are redone in extended precision.
inline bool NeedsExtendedStep(double sum)
{
    const uint64_t bits = std::bit_cast<uint64_t>(sum);
    const uint64_t exponent = (bits >> 52) & 0x7FF;
    const bool midpoint = (bits & 0x1FFFFFFFu) == 0x10000000u;
    const bool tiny = exponent - 1 < 896;  // normal double below 2^-126
    return midpoint | tiny;
}

constexpr int ChunkSize = 64;

// sums[m] := ResampleStep(sums[m], bytes[m], weight) for m < count.
inline void AccumulateChunk(float* sums, const uint8_t* bytes, int count, float weight)
{
    const double g = weight;
    double next[ChunkSize];
    bool redo = false;
    for (int m = 0; m < count; ++m) {
        const double d = static_cast<double>(bytes[m]) * g + static_cast<double>(sums[m]);
        next[m] = d;
        redo |= NeedsExtendedStep(d);
    }
    if (!redo) {
        for (int m = 0; m < count; ++m) sums[m] = static_cast<float>(next[m]);
    } else {
        for (int m = 0; m < count; ++m) sums[m] = ResampleStep(sums[m], bytes[m], weight);
    }
}

inline void Accumulate(float* sums, const uint8_t* bytes, int count, float weight)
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

namespace {

inline void StoreBytes(uint8_t* target, const float* sums, int count)
{
    for (int m = 0; m < count; ++m) target[m] = static_cast<uint8_t>(ResampleByte(sums[m]));
}

// Rows of the source taken together in the first pass, stored column by column so that one weight
// applies to a run of neighbouring bytes.
constexpr int RowBlock = 32;

// The first pass: source rows into work rows of dstWidth pixels (packed, 3 bytes a pixel).
__attribute__((target_clones("avx2", "default")))
void ResampleRows(const TBitmap& src, uint8_t* work, int dstWidth, const std::vector<TContributorList>& lists)
{
    const int srcWidth = src.Width();
    const int srcHeight = src.Height();
    const size_t workStride = static_cast<size_t>(dstWidth) * 3;
    std::vector<uint8_t> columns(static_cast<size_t>(srcWidth) * RowBlock * 3);
    float sums[RowBlock * 3];

    for (int firstRow = 0; firstRow < srcHeight; firstRow += RowBlock) {
        const int rows = std::min(RowBlock, srcHeight - firstRow);
        const int count = rows * 3;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* line = src.ScanLine(firstRow + r);
            for (int x = 0; x < srcWidth; ++x)
                std::memcpy(&columns[(static_cast<size_t>(x) * RowBlock + r) * 3], line + 3 * x, 3);
        }
        for (int i = 0; i < dstWidth; ++i) {
            std::fill_n(sums, count, 0.0f);
            for (const TContributor& c : lists[static_cast<size_t>(i)])
                Accumulate(sums, &columns[static_cast<size_t>(c.pixel) * RowBlock * 3], count, c.weight);
            for (int r = 0; r < rows; ++r) {
                uint8_t* pixel = work + static_cast<size_t>(firstRow + r) * workStride + static_cast<size_t>(i) * 3;
                StoreBytes(pixel, sums + r * 3, 3);
            }
        }
    }
}

// The second pass: work rows into the destination's rows.
__attribute__((target_clones("avx2", "default")))
void ResampleColumns(const uint8_t* work, TBitmap& dst, const std::vector<TContributorList>& lists)
{
    const int count = dst.Width() * 3;
    const size_t workStride = static_cast<size_t>(count);
    std::vector<float> sums(static_cast<size_t>(count));
    for (int i = 0; i < dst.Height(); ++i) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (const TContributor& c : lists[static_cast<size_t>(i)])
            Accumulate(sums.data(), work + static_cast<size_t>(c.pixel) * workStride, count, c.weight);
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

void ResampleBitmap(TBitmap* Src, TBitmap* Dst, TFilterProc Filter, float FWidth)
{
    const int dstWidth = Dst->Width();
    const int dstHeight = Dst->Height();
    const int srcWidth = Src->Width();
    const int srcHeight = Src->Height();
    if (srcWidth < 1 || srcHeight < 1) throw Exception("Source bitmap too small");
    if (!std::isfinite(FWidth) || FWidth < 0) RaiseInvalidWidth();

    ExtendedArithmetic arithmetic;
    Src->SetPixelFormat(pf24bit);
    Dst->SetPixelFormat(pf24bit);
    if (dstWidth < 1 || dstHeight < 1) return;

    std::vector<uint8_t> work(static_cast<size_t>(dstWidth) * 3 * static_cast<size_t>(srcHeight));
    {
        const auto lists = ResampleContributors(srcWidth, dstWidth, ResampleScale(srcWidth, dstWidth), Filter, FWidth);
        ResampleRows(*Src, work.data(), dstWidth, lists);
    }
    const auto lists = ResampleContributors(srcHeight, dstHeight, ResampleScale(srcHeight, dstHeight), Filter, FWidth);
    ResampleColumns(work.data(), *Dst, lists);
}

/*
 * Checks the bitmap resampling from its smallest parts up to whole images: filter functions,
 * rounding of sums, scales and contributor lists, then ResampleBitmap itself. The main yardstick
 * is a slow second implementation kept here, which walks the full filter window in extended
 * precision; the real code has to match it byte for byte, on its normal and its portable path.
 * Bitmaps are filled from fixed seeds, so a failure repeats. The choice of portable code and the
 * weights reused between calls are state that outlives one call, so the order of calls matters in
 * the tests that touch them.
 */
#include "cnvResampleVorn.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestHelpers.h"

namespace {

using TBitmapPtr = TObjectPtr<TBitmap>;

// Three bytes per pixel unless another format is asked for. Sizes of 0 are allowed: they serve as
// the blank target of Assign and as the empty bitmaps of the refusal tests.
TBitmapPtr NewBitmap(int width, int height, TPixelFormat format = pf24bit)
{
    TBitmapPtr bitmap(new TBitmap);
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(width, height);
    return bitmap;
}

// Noise with runs of black and white, so that the filters' negative lobes push sums outside 0..255.
TBitmapPtr RandomBitmap(int width, int height, unsigned seed)
{
    TBitmapPtr bitmap = NewBitmap(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        uint8_t* line = bitmap->ScanLine(y);
        for (int x = 0; x < width * 3; ++x) {
            // Of eight rolls one forces 0 and one forces 255; the other six take the low byte of a
            // new random number. The same seed and size give the same picture.
            const unsigned roll = random() % 8;
            line[x] = roll == 0 ? 0 : roll == 1 ? 255 : static_cast<uint8_t>(random());
        }
    }
    return bitmap;
}

std::vector<uint8_t> PixelsOf(const TBitmap& bitmap)
{
    std::vector<uint8_t> pixels;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* line = bitmap.ScanLine(y);
        // Takes Width * 3 bytes of each line and so leaves out any padding at its end. On a 32-bit
        // bitmap that is only the front of each line: 15 of 20 bytes at width 5.
        pixels.insert(pixels.end(), line, line + bitmap.Width() * 3);
    }
    return pixels;
}

// ---------------------------------------------------------------------------------------------
// The plain form of the resampling: every position of the window, every step in long double,
// one destination pixel after the other. The optimised code must give the same bytes.

struct RefContributor {
    // Index into the source row or column, already reflected and clamped into it.
    int pixel;
    float weight;
};

// For each of the d destination pixels, lists the source pixels out of n that feed it, with their
// weights. The casts to float after single steps are part of the definition: keeping more
// precision in between would change weights, and then bytes.
std::vector<std::vector<RefContributor>> RefContributors(int n, int d, TFilterProc filter, float fwidth)
{
    // Lines up the first and last pixels of both sides: 1000 to 300 gives 299 / 999, about 0.2993,
    // so destination 299 sits on source 999. With one pixel on either side that formula would give
    // 0 or divide by 0, hence the plain ratio d / n.
    const float scale = (n == 1 || d == 1) ? static_cast<float>(static_cast<long double>(d) / n)
                                           : static_cast<float>(static_cast<long double>(d - 1) / (n - 1));
    std::vector<std::vector<RefContributor>> lists(static_cast<size_t>(d));
    for (int i = 0; i < d; ++i) {
        const float center = static_cast<float>(i / static_cast<long double>(scale));
        float w = fwidth;
        float fscale = 1;
        // When reducing, the filter is stretched over more source pixels and its weights are
        // lowered by the same factor. At scale 0.2993 fscale is about 3.34, so a width of 3
        // reaches about 10 pixels to each side and a width of 50 about 167.
        if (scale < 1) {
            w = static_cast<float>(fwidth / static_cast<long double>(scale));
            fscale = static_cast<float>(1 / static_cast<long double>(scale));
        }
        const long left = std::lround(std::floor(center - static_cast<long double>(w)));
        const long right = std::lround(std::ceil(center + static_cast<long double>(w)));
        // Walks the whole window, however wide, and lets the filter itself decide what counts;
        // positions of weight 0 are dropped. The order from left to right has to stay, because the
        // sums are rounded after every step.
        for (long j = left; j <= right; ++j) {
            const float weight = scale >= 1
                ? filter(static_cast<float>(center - static_cast<long double>(j)))
                : static_cast<float>(filter(static_cast<float>((center - static_cast<long double>(j)) / fscale)) /
                                     static_cast<long double>(fscale));
            if (weight == 0) continue;
            // Positions outside the source are mirrored, differently at the two ends: -1 becomes
            // 1, leaving out the edge pixel, while n becomes n - 1, repeating it.
            long index = j < 0 ? -j : j >= n ? 2L * n - j - 1 : j;
            // One reflection may still land outside a short source. With n = 2, position -5
            // becomes 5 and is clamped to 1; position 6 becomes -3 and is clamped to 0.
            index = index < 0 ? 0 : index > n - 1 ? n - 1 : index;
            lists[static_cast<size_t>(i)].push_back({static_cast<int>(index), weight});
        }
    }
    return lists;
}

uint8_t RefByte(float sum)
{
    // Clamped before rounding, so the cast to a byte never sees a value out of range. nearbyint
    // takes halves to the even neighbour in the default rounding mode: 254.5 gives 254.
    if (sum > 255) return 255;
    if (sum < 0) return 0;
    return static_cast<uint8_t>(std::nearbyint(sum));
}

std::vector<uint8_t> ReferenceResample(const TBitmap& src, int dw, int dh, TFilterProc filter, float fwidth)
{
    const int sw = src.Width();
    const int sh = src.Height();
    // The first pass changes only the width, so this holds dw columns but still all sh source
    // rows. Its values are already rounded to bytes; carrying floats into the second pass would
    // give other results.
    std::vector<uint8_t> work(static_cast<size_t>(dw) * sh * 3);
    const auto across = RefContributors(sw, dw, filter, fwidth);
    for (int k = 0; k < sh; ++k)
        for (int i = 0; i < dw; ++i)
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                // The sum is cut back to float after each contributor. Adding in another order, or
                // rounding only at the end, could change the last bit and with it a byte.
                for (const RefContributor& rc : across[static_cast<size_t>(i)])
                    sum = static_cast<float>(static_cast<long double>(src.ScanLine(k)[rc.pixel * 3 + c]) * rc.weight + sum);
                work[(static_cast<size_t>(k) * dw + i) * 3 + c] = RefByte(sum);
            }
    std::vector<uint8_t> result(static_cast<size_t>(dw) * dh * 3);
    const auto down = RefContributors(sh, dh, filter, fwidth);
    // The second pass goes down each column of the intermediate picture, with lists made from the
    // two heights.
    for (int k = 0; k < dw; ++k)
        for (int i = 0; i < dh; ++i)
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                for (const RefContributor& rc : down[static_cast<size_t>(i)])
                    sum = static_cast<float>(
                        static_cast<long double>(work[(static_cast<size_t>(rc.pixel) * dw + k) * 3 + c]) * rc.weight + sum);
                result[(static_cast<size_t>(i) * dw + k) * 3 + c] = RefByte(sum);
            }
    return result;
}

// Resamples a copy of src into a destination filled with a pattern first.
std::vector<uint8_t> Resample(const TBitmap& src, int dw, int dh, TFilterProc filter, float fwidth)
{
    TBitmapPtr source = NewBitmap(0, 0);
    // A copy, because ResampleBitmap may turn its source into 24 bits, and callers use src again
    // for the reference. Assign wants a non-const pointer, hence the cast.
    source->Assign(const_cast<TBitmap*>(&src));
    TBitmapPtr target = NewBitmap(dw, dh);
    // With a known pattern underneath, a pixel that the resampling fails to write shows up as a
    // difference.
    for (int y = 0; y < dh; ++y) std::memset(target->ScanLine(y), 0x5A, static_cast<size_t>(dw) * 3);
    ResampleBitmap(source.get(), target.get(), filter, fwidth);
    return PixelsOf(*target);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filters

TEST(ResampleFiltersTest, TableHoldsTheSevenFiltersInOrder)
{
    const struct {
        const char* name;
        TFilterProc filter;
        float width;
    } expected[] = {
        {"Box", BoxFilter, 0.5f},       {"Triangle", TriangleFilter, 1.0f}, {"Hermite", HermiteFilter, 1.0f},
        {"Bell", BellFilter, 1.5f},     {"B-Spline", BSplineFilter, 2.0f},  {"Lanczos3", Lanczos3Filter, 3.0f},
        {"Mitchell", MitchellFilter, 2.0f},
    };
    // An assertion, not an expectation: with a larger count the loop would read past the end of
    // the expected table.
    ASSERT_EQ(7, ResampleFilterCount);
    for (int i = 0; i < ResampleFilterCount; ++i) {
        EXPECT_STREQ(expected[i].name, ResampleFilters[i].Name);
        EXPECT_EQ(expected[i].filter, ResampleFilters[i].Filter) << expected[i].name;
        EXPECT_EQ(expected[i].width, ResampleFilters[i].Width) << expected[i].name;
    }
}

TEST(ResampleFiltersTest, KnownValues)
{
    // Compared exactly, not within a tolerance, so the expected values round where the filters do:
    // for Mitchell(0), 16 / 3 becomes a float before the division by 6. The box is open at -0.5
    // and closed at 0.5, so a position midway between two pixels counts for only one of them.
    const struct {
        const char* what;
        float actual;
        float expected;
    } cases[] = {
        {"Box(-0.5)", BoxFilter(-0.5f), 0.0f},
        {"Box(0.5)", BoxFilter(0.5f), 1.0f},
        {"Box(0)", BoxFilter(0.0f), 1.0f},
        {"Lanczos3(3)", Lanczos3Filter(3.0f), 0.0f},
        {"Lanczos3(0)", Lanczos3Filter(0.0f), 1.0f},
        {"Lanczos3(1)", Lanczos3Filter(1.0f), Lanczos3Filter(-1.0f)},
        {"Mitchell(0)", MitchellFilter(0.0f), static_cast<float>(static_cast<float>(16.0L / 3.0L) / 6.0L)},
        {"B-Spline(0)", BSplineFilter(0.0f), static_cast<float>(2.0L / 3.0L)},
        {"Bell(0)", BellFilter(0.0f), 0.75f},
        {"Hermite(0)", HermiteFilter(0.0f), 1.0f},
        {"Triangle(0.25)", TriangleFilter(-0.25f), 0.75f},
        {"Bell(1)", BellFilter(1.0f), 0.125f},
        {"B-Spline(1)", BSplineFilter(1.0f), static_cast<float>(1.0L / 6.0L)},
        {"SinC(0)", SinC(0.0f), 1.0f},
        {"SinC(0.5)", SinC(0.5f), static_cast<float>(sinl(static_cast<float>(M_PIl * 0.5L)) / static_cast<float>(M_PIl * 0.5L))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.actual) << c.what;
    EXPECT_NEAR(16.0 / 18.0, MitchellFilter(0.0f), 1e-7);
    // Integer distances of Lanczos3 give only rounding noise, far below one byte's weight.
    EXPECT_LT(std::fabs(Lanczos3Filter(1.0f)), 1e-6f);
    EXPECT_LT(std::fabs(Lanczos3Filter(2.0f)), 1e-6f);
}

TEST(ResampleFiltersTest, SinCIsTheExtendedSineOverItsArgument)
{
    // Over the Lanczos3 range, near the zeros and halfway points too: the same floats as sinl gives.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> anywhere(-3.2f, 3.2f);
    for (int i = 0; i < 50000; ++i) {
        float x = anywhere(random);
        // Every second value is moved next to a multiple of a quarter, at most 3e-7 away: 1.07
        // becomes 1 plus or minus a little. There the sine is near a zero or an extreme, where a
        // shortcut would most easily lose the last bit.
        if (i % 2) x = std::nearbyint(x * 4) / 4 + static_cast<float>(static_cast<int>(random() % 7) - 3) * 1e-7f;
        // The quotient below would be 0 / 0; SinC(0) is checked with the known values.
        if (x == 0) continue;
        // The product with pi is rounded to float first, and the sine is then taken of that float
        // in extended precision. Using the unrounded product would give other results near the
        // zeros.
        const float y = static_cast<float>(3.141592653589793238462643383279502884L * x);
        ASSERT_EQ(static_cast<float>(sinl(y) / y), SinC(x)) << std::hexfloat << x;
    }
    for (float x : {100.5f, -1000.25f, 3e7f}) {  // far arguments take the library's own reduction
        const float y = static_cast<float>(3.141592653589793238462643383279502884L * x);
        EXPECT_EQ(static_cast<float>(sinl(y) / y), SinC(x)) << x;
    }
}

TEST(ResampleFiltersTest, EachIsZeroAtAndBeyondItsSupportAndNotJustInside)
{
    for (const TResampleFilter& f : ResampleFilters) {
        // The first entry, 0, tests the edge of the support itself. Wide windows depend on these
        // exact zeros: a width of 50 may equal a width of 3 only if nothing beyond the support
        // gets a weight.
        for (float beyond : {0.0f, 0.001f, 0.25f, 1.0f, 7.5f, 1000.0f}) {
            const bool boxEdge = f.Filter == BoxFilter && beyond == 0;  // the box is 1 at +0.5, 0 at -0.5
            if (!boxEdge) {
                EXPECT_EQ(0.0f, f.Filter(f.Width + beyond)) << f.Name << " at +" << f.Width + beyond;
            }
            EXPECT_EQ(0.0f, f.Filter(-(f.Width + beyond))) << f.Name << " at -" << f.Width + beyond;
        }
        // A quarter inside the edge avoids the whole-number distances, where Lanczos3 crosses
        // zero.
        EXPECT_NE(0.0f, f.Filter(f.Width - 0.25f)) << f.Name;
        EXPECT_NE(0.0f, f.Filter(-(f.Width - 0.25f))) << f.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// Colour sums

TEST(ResampleSumsTest, BytesAreClampedThenRoundedToNearestEven)
{
    // The two halves 253.5 and 254.5 both give 254, and 0.5 gives 0 while 1.5 gives 2. Sums
    // outside the range end at 0 or 255.
    const struct {
        float sum;
        int byte;
    } cases[] = {{255.4f, 255}, {254.5f, 254}, {253.5f, 254}, {-0.3f, 0}, {300.0f, 255}, {0.5f, 0},
                 {1.5f, 2},     {127.49f, 127}, {255.0f, 255}, {-1000.0f, 0}, {0.0f, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.byte, ResampleByte(c.sum)) << c.sum;
}

TEST(ResampleSumsTest, FastSumsEqualExtendedStepsBitForBit)
{
    // 1 + 2^-24 + 2^-54: a double rounds it onto the midpoint between two floats (and then to even,
    // down), extended precision keeps it above (and rounds up). Beside it, random sums.
    struct Step {
        float sum;
        uint8_t byte;
        float weight;
    };
    // In the first step 130 * 16519105 is 2^31 + 2, so times 2^-55 the product is exactly 2^-24 +
    // 2^-54. The third step works on floats below the normal range, and the fourth adds to a
    // negative sum.
    std::vector<Step> steps = {{1.0f, 130, std::ldexp(16519105.0f, -55)},
                               {1.0f, 1, std::ldexp(1.0f, -24)},  // an exact midpoint
                               {std::ldexp(1.0f, -130), 1, std::ldexp(1.0f, -140)},
                               {-3.5f, 255, 0.013671875f}};
    // The extended sum lies just above the midpoint between 1 and the next float, and so has to
    // round up.
    ASSERT_EQ(std::nextafter(1.0f, 2.0f), ResampleStep(1.0f, 130, std::ldexp(16519105.0f, -55)));
    // Shows that the example bites: the same step in double loses the 2^-54, lands on the midpoint
    // and rounds to 1.
    ASSERT_EQ(1.0f, static_cast<float>(130.0 * std::ldexp(16519105.0, -55) + 1.0));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> weights(-0.4f, 1.2f), sums(-300.0f, 600.0f);
    // The weights are scaled down by up to 2^-29, so that products of very different size meet the
    // sums and many low bits fall to the rounding.
    for (int i = 0; i < 20000; ++i)
        steps.push_back({sums(random), static_cast<uint8_t>(random()), weights(random) * std::ldexp(1.0f, -static_cast<int>(random() % 30))});

    for (const Step& step : steps) {
        // Each step alone and inside a run of other sums with the same weight.
        float sums4[100];
        uint8_t bytes[100];
        for (int m = 0; m < 100; ++m) {
            sums4[m] = step.sum;
            bytes[m] = step.byte;
        }
        // Adds weight times byte to each entry of sums4 in place.
        ResampleAccumulate(sums4, bytes, 100, step.weight);
        const float expected = ResampleStep(step.sum, step.byte, step.weight);
        for (int m = 0; m < 100; ++m) ASSERT_EQ(expected, sums4[m]) << step.sum << " + " << int(step.byte) << " * " << step.weight;
    }
}

// ---------------------------------------------------------------------------------------------
// Scales and contributors

TEST(ResampleContributorsTest, ScaleLinesUpFirstAndLastPixels)
{
    EXPECT_EQ(static_cast<float>(299.0L / 999.0L), ResampleScale(1000, 300));
    EXPECT_EQ(7.0f, ResampleScale(1, 7));    // one source pixel: DstWidth
    EXPECT_EQ(1.0f, ResampleScale(640, 640));
    // The usual formula would give (1 - 1) / 2999 = 0 here, and the centres are found by dividing
    // by the scale.
    EXPECT_EQ(1.0f / 3000, ResampleScale(3000, 1));  // one destination pixel: no 0 / 0
}

TEST(ResampleContributorsTest, WideWindowKeepsOnlyTheFilterSupport)
{
    const float scale = ResampleScale(1000, 300);
    // The same sizes with a window far wider than the filter and with one that just fits; the
    // lists have to agree in length, order and weight.
    const auto wide = ResampleContributors(1000, 300, scale, Lanczos3Filter, 50.0f);
    const auto narrow = ResampleContributors(1000, 300, scale, Lanczos3Filter, 3.0f);
    ASSERT_EQ(300u, wide.size());
    // About 3.34 here, so the expected length is near 2 * 3 * 3.34 = 20, and the bounds below
    // allow 18 to 22.
    const float fscale = 1 / scale;
    for (size_t i = 0; i < wide.size(); ++i) {
        ASSERT_EQ(narrow[i].size(), wide[i].size()) << i;
        for (size_t k = 0; k < wide[i].size(); ++k) {
            EXPECT_EQ(narrow[i][k].pixel, wide[i][k].pixel);
            EXPECT_EQ(narrow[i][k].weight, wide[i][k].weight);
        }
        // About 10 source pixels on each side get a weight, not the 167 the window spans.
        EXPECT_LE(wide[i].size(), static_cast<size_t>(2 * 3 * fscale + 2)) << i;
        EXPECT_GE(wide[i].size(), static_cast<size_t>(2 * 3 * fscale - 2)) << i;
    }
    // Enlarging too.
    const auto up50 = ResampleContributors(7, 23, ResampleScale(7, 23), Lanczos3Filter, 50.0f);
    const auto up3 = ResampleContributors(7, 23, ResampleScale(7, 23), Lanczos3Filter, 3.0f);
    for (size_t i = 0; i < up50.size(); ++i) {
        ASSERT_EQ(up3[i].size(), up50[i].size());
        for (size_t k = 0; k < up3[i].size(); ++k) EXPECT_EQ(up3[i][k].weight, up50[i][k].weight);
    }
}

TEST(ResampleContributorsTest, IndexesStayInsideSourcesShorterThanTheFilterReach)
{
    // Reflecting once is not enough here; every index must still be inside the source.
    const struct {
        int source, target;
    } cases[] = {{1, 1}, {1, 5}, {2, 2}, {2, 9}, {3, 1}, {30, 2}, {300, 3}, {3000, 1}};
    // The reach of Lanczos3 is 3 pixels when enlarging and grows with the reduction, so 3000 to 1
    // reaches about 9000 pixels from the centre, past both ends of the source.
    for (const auto& c : cases) {
        const auto lists = ResampleContributors(c.source, c.target, ResampleScale(c.source, c.target), Lanczos3Filter, 50.0f);
        for (const auto& list : lists) {
            // Every destination pixel needs at least one contributor; an empty list would leave
            // its sum at 0.
            EXPECT_FALSE(list.empty());
            for (const TContributor& contributor : list) {
                EXPECT_GE(contributor.pixel, 0) << c.source << " -> " << c.target;
                EXPECT_LT(contributor.pixel, c.source) << c.source << " -> " << c.target;
                EXPECT_NE(0.0f, contributor.weight);
            }
        }
    }
    // A width below the support: the neighbours at distance 1 get rounding-noise weights, three
    // contributors where 2 w + 1 leaves room for one.
    const auto narrow = ResampleContributors(50, 50, 1.0f, Lanczos3Filter, 0.2f);
    // Destination 10 is centred on source 10, and the window from 9.8 to 10.2 is widened to whole
    // pixels: 9, 10 and 11. The middle one has distance 0 and so weight 1.
    ASSERT_EQ(3u, narrow[10].size());
    EXPECT_EQ(1.0f, narrow[10][1].weight);
}

TEST(ResampleContributorsTest, ExactDoubleSumsAreRecognised)
{
    // Reducing with Lanczos3 nearly every list qualifies; at the same size the neighbours' noise
    // weights (about 1e-8 beside 1) make the sums inexact in double, so those take the checked way;
    // enlarging 7 to 23 most lists qualify, but not all (20 of 23).
    const struct {
        int source, target;
        int atLeastExact, atMostExact;
    } cases[] = {{1200, 300, 280, 300}, {1600, 400, 370, 400}, {200, 200, 0, 10}, {7, 23, 18, 22}};
    for (const auto& c : cases) {
        const auto lists = ResampleContributors(c.source, c.target, ResampleScale(c.source, c.target), Lanczos3Filter, 50.0f);
        int exact = 0;
        // Each true counts as 1. The counts are held between bounds, not to one number; too few
        // would mean that the check has become needlessly strict, too many that it lets inexact
        // lists through.
        for (const auto& list : lists) exact += ResampleSumsExactInDouble(list);
        EXPECT_GE(exact, c.atLeastExact) << c.source << " -> " << c.target;
        EXPECT_LE(exact, c.atMostExact) << c.source << " -> " << c.target;
    }
    // One weight of 2^-40 next to weights near 1: sums need more than 53 bits.
    EXPECT_FALSE(ResampleSumsExactInDouble({{0, 0.75f}, {1, std::ldexp(1.0f, -40)}}));
    // Both weights are multiples of 1/4, so every product with a byte and every sum of them fits
    // easily into a double.
    EXPECT_TRUE(ResampleSumsExactInDouble({{0, 0.75f}, {1, 0.25f}}));
}

// ---------------------------------------------------------------------------------------------
// The whole resampling

TEST(ResampleBitmapTest, EqualsThePlainExtendedReferenceBitForBit)
{
    // The sizes include single pixels, single rows, sources shorter than the filter's reach, and
    // reductions and enlargements with every filter. Widths of 50 go with Lanczos3, where the
    // window is much wider than its support.
    const struct {
        int sw, sh, dw, dh;
        TFilterProc filter;
        float width;
    } cases[] = {
        {1000, 6, 300, 6, Lanczos3Filter, 50.0f},  {640, 480, 300, 225, Lanczos3Filter, 50.0f},
        {304, 190, 300, 187, Lanczos3Filter, 50.0f}, {200, 150, 200, 150, Lanczos3Filter, 50.0f},
        {1, 1, 1, 1, Lanczos3Filter, 50.0f},       {1, 1, 4, 3, Lanczos3Filter, 50.0f},
        {2, 2, 2, 2, Lanczos3Filter, 50.0f},       {2, 2, 5, 7, Lanczos3Filter, 50.0f},
        {2, 2, 1, 1, Lanczos3Filter, 50.0f},       {3, 1, 3, 1, Lanczos3Filter, 50.0f},
        {3, 1, 8, 2, Lanczos3Filter, 50.0f},       {300, 1, 300, 1, Lanczos3Filter, 50.0f},
        {300, 1, 100, 1, Lanczos3Filter, 50.0f},   {300, 10, 300, 1, Lanczos3Filter, 50.0f},
        {37, 29, 3, 2, Lanczos3Filter, 50.0f},     {33, 5, 71, 13, Lanczos3Filter, 3.0f},
        {50, 40, 17, 13, BoxFilter, 0.5f},         {50, 40, 17, 13, TriangleFilter, 1.0f},
        {50, 40, 17, 13, HermiteFilter, 1.0f},     {50, 40, 17, 13, BellFilter, 1.5f},
        {50, 40, 17, 13, BSplineFilter, 2.0f},     {50, 40, 17, 13, MitchellFilter, 2.0f},
        {9, 7, 31, 22, BoxFilter, 0.5f},           {9, 7, 31, 22, TriangleFilter, 1.0f},
        {9, 7, 31, 22, HermiteFilter, 1.0f},       {9, 7, 31, 22, BellFilter, 1.5f},
        {9, 7, 31, 22, BSplineFilter, 2.0f},       {9, 7, 31, 22, MitchellFilter, 2.0f},
    };
    unsigned seed = 1;
    for (const bool portable : {false, true})
    for (const auto& c : cases) {
        ResampleUsePortableCode(portable);
        // The seed runs on over both rounds, so the portable round sees other pictures than the
        // first one.
        TBitmapPtr src = RandomBitmap(c.sw, c.sh, seed++);
        const std::string what = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) +
                                 "x" + std::to_string(c.dh) + " width " + std::to_string(c.width);
        const std::vector<uint8_t> actual = Resample(*src, c.dw, c.dh, c.filter, c.width);
        const std::vector<uint8_t> expected = ReferenceResample(*src, c.dw, c.dh, c.filter, c.width);
        ASSERT_EQ(expected.size(), actual.size()) << what;
        size_t differences = 0;
        // Counts the differing bytes, so a failure prints one number and not two whole pictures.
        for (size_t k = 0; k < expected.size(); ++k) differences += expected[k] != actual[k];
        EXPECT_EQ(0u, differences) << what << (portable ? " (portable code)" : "");
    }
    // The choice stays in force after a call, so it is set back for the tests that follow.
    ResampleUsePortableCode(false);
}

// The weights of one call serve the next one of the same sizes, filter and width: calls that share
// either direction, or neither, or differ only in the filter or the scale, still give the reference.
TEST(ResampleBitmapTest, CallsAfterOneAnotherEqualTheReference)
{
    // The order of the rows is the test: each is meant to share certain sizes with the one before
    // it. Moving or removing a row changes which weights can be reused.
    const struct {
        int sw, sh, dw, dh;
        TFilterProc filter;
    } calls[] = {
        {64, 48, 30, 22, Lanczos3Filter},  {64, 48, 30, 22, Lanczos3Filter},  // both directions again
        {64, 40, 30, 22, Lanczos3Filter},                                     // across again, down new
        {64, 40, 31, 22, Lanczos3Filter},                                     // down again, across new
        {64, 40, 31, 22, MitchellFilter},  {64, 40, 31, 22, BellFilter},      // other filters, same sizes
        {64, 40, 31, 22, Lanczos3Filter},  {12, 9, 31, 22, Lanczos3Filter},   // enlarging to the same size
        {64, 48, 30, 22, Lanczos3Filter},
    };
    unsigned seed = 500;
    for (const auto& c : calls) {
        TBitmapPtr src = RandomBitmap(c.sw, c.sh, seed++);
        // The width is 50 for all three filters, so only the sizes and the filter tell the calls
        // apart. Stale weights from an earlier call would show as differing bytes.
        EXPECT_EQ(ReferenceResample(*src, c.dw, c.dh, c.filter, 50.0f), Resample(*src, c.dw, c.dh, c.filter, 50.0f))
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

// A caller's own filter is asked on every call, also when the sizes repeat.
TEST(ResampleBitmapTest, OwnFilterIsAskedOnEveryCall)
{
    // Static, because a lambda has to be without captures to become a plain function pointer.
    static int asked = 0;
    const TFilterProc counting = [](float x) {
        ++asked;
        return TriangleFilter(x);
    };
    TBitmapPtr src = RandomBitmap(20, 10, 7);
    // Being static, the counter keeps its value if the test is run again in the same process.
    asked = 0;
    Resample(*src, 9, 4, counting, 1.0f);
    const int once = asked;
    EXPECT_GT(once, 0);
    Resample(*src, 9, 4, counting, 1.0f);
    // Exactly twice as many calls: the second resampling has to work out all its weights anew, as
    // a caller's function may answer differently the next time.
    EXPECT_EQ(2 * once, asked);
}

TEST(ResampleBitmapTest, SameSizeGivesTheInputBackAndWidth50EqualsWidth3)
{
    TBitmapPtr src = RandomBitmap(23, 17, 99);
    // At scale 1 each pixel has weight 1 on itself, and its neighbours get only noise of about
    // 1e-8; even times 255 that is too little to change a byte.
    EXPECT_EQ(PixelsOf(*src), Resample(*src, 23, 17, Lanczos3Filter, 50.0f));
    EXPECT_EQ(Resample(*src, 7, 5, Lanczos3Filter, 3.0f), Resample(*src, 7, 5, Lanczos3Filter, 50.0f));
    EXPECT_EQ(Resample(*src, 61, 40, Lanczos3Filter, 3.0f), Resample(*src, 61, 40, Lanczos3Filter, 50.0f));
}

TEST(ResampleBitmapTest, SourceAndDestinationBecome24BitAndAOneColumnSourceSpreads)
{
    TBitmapPtr src = NewBitmap(1, 3, pf32bit);
    for (int y = 0; y < 3; ++y) {
        uint8_t* pixel = src->ScanLine(y);
        // The third byte differs from row to row, so mixed-up rows would be seen. The fourth,
        // 0xEE, has to vanish in the change to 24 bits and must not slip into a neighbouring
        // pixel.
        pixel[0] = 10, pixel[1] = 20, pixel[2] = static_cast<uint8_t>(30 + y), pixel[3] = 0xEE;
    }
    TBitmapPtr dst = NewBitmap(4, 3, pf32bit);
    ResampleBitmap(src.get(), dst.get(), Lanczos3Filter, 50.0f);
    EXPECT_EQ(pf24bit, src->PixelFormat());
    EXPECT_EQ(pf24bit, dst->PixelFormat());
    // xscale = 4: every destination column sits on the one source column (weight 1).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            // Three bytes per pixel, as the destination was made with 32 bits but has become
            // 24-bit by now.
            const uint8_t* pixel = dst->ScanLine(y) + 3 * x;
            EXPECT_EQ(10, pixel[0]);
            EXPECT_EQ(20, pixel[1]);
            EXPECT_EQ(30 + y, pixel[2]);
        }
}

TEST(ResampleBitmapTest, RefusedAndEmptyCallsChangeNothing)
{
    for (const auto& size : std::vector<std::pair<int, int>>{{0, 0}, {0, 5}, {5, 0}}) {
        TBitmapPtr src = NewBitmap(size.first, size.second, pf32bit);
        TBitmapPtr dst = NewBitmap(4, 4, pf32bit);
        EXPECT_EQ("Source bitmap too small",
                  MessageOf<Exception>([&] { ResampleBitmap(src.get(), dst.get(), Lanczos3Filter, 50.0f); }));
        // The formats are unchanged, so the size is checked before either bitmap is converted.
        EXPECT_EQ(pf32bit, src->PixelFormat());
        EXPECT_EQ(pf32bit, dst->PixelFormat());
    }
    TBitmapPtr src = RandomBitmap(5, 5, 3);
    // NAN is listed on its own because every ordered comparison with it is false; a test for a
    // negative width alone would let it through.
    for (float width : {-1.0f, NAN, INFINITY}) {
        TBitmapPtr dst = NewBitmap(4, 4);
        EXPECT_EQ("Invalid filter width",
                  MessageOf<Exception>([&] { ResampleBitmap(src.get(), dst.get(), Lanczos3Filter, width); }));
    }
    // A destination without pixels changes neither bitmap, not even their pixel formats.
    TBitmapPtr wide = NewBitmap(5, 5, pf32bit);
    // Five pixels of four bytes make 20 bytes a line. The largest value is 7 * 19 + 4 = 137, so
    // nothing wraps.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x) wide->ScanLine(y)[x] = static_cast<uint8_t>(7 * x + y);
    const std::vector<uint8_t> widePixels = PixelsOf(*wide);
    for (const auto& size : std::vector<std::pair<int, int>>{{0, 0}, {300, 0}, {0, 4}}) {
        TBitmapPtr dst = NewBitmap(size.first, size.second, pf32bit);
        // An empty destination is a quiet no-op, whereas an empty source is refused with an
        // exception.
        EXPECT_NO_THROW(ResampleBitmap(wide.get(), dst.get(), Lanczos3Filter, 50.0f));
        EXPECT_EQ(size.first, dst->Width());
        EXPECT_EQ(size.second, dst->Height());
        EXPECT_EQ(pf32bit, dst->PixelFormat());
        EXPECT_EQ(pf32bit, wide->PixelFormat());
        EXPECT_EQ(widePixels, PixelsOf(*wide));
    }
}

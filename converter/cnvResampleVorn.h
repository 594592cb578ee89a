// Bitmap resampling: scales a 24-bit bitmap to the size of another with a separable filter, first
// along the rows into a work picture as wide as the destination and as high as the source, then
// along the columns into the destination.
//
// The arithmetic is fixed so that the same photograph always gives the same bytes: filter weights as
// 32-bit floats, each product of a byte and a weight in extended precision, each colour sum rounded
// to a 32-bit float after every addition, contributors added in ascending source position, weights
// used as the filter gives them (not normalised), the sums clamped to 0 .. 255 and rounded to
// nearest with ties to even.
//
// Each thread keeps the filter weights of its last call for a call with the same sizes, filter and
// width (for the filters of the table only): the same bytes come out. Calls on different bitmaps may
// run on different threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics.h"

// A filter: weight of a source pixel at distance x (in source pixels, scaled when reducing).
using TFilterProc = float (*)(float x);

struct TResampleFilter {
    const char* Name;
    TFilterProc Filter;
    float Width;  // the filter's support: it is zero for |x| at or beyond it
};

constexpr int ResampleFilterCount = 7;
// "Box", "Triangle", "Hermite", "Bell", "B-Spline", "Lanczos3", "Mitchell", in this order.
extern const TResampleFilter ResampleFilters[ResampleFilterCount];

float BoxFilter(float x);        // 1 for -0.5 < x <= 0.5
float TriangleFilter(float x);   // support 1
float HermiteFilter(float x);    // support 1
float BellFilter(float x);       // support 1.5
float BSplineFilter(float x);    // support 2
float SinC(float x);             // sin(pi x) / (pi x), 1 at 0
float Lanczos3Filter(float x);   // support 3
float MitchellFilter(float x);   // B = C = 1/3, support 2

// Scales Src into Dst, whose Width and Height the caller has set: every pixel of Dst is
// overwritten. Src becomes pf24bit (the caller's bitmap changes), and so does Dst. FWidth is the
// filter's half-width in source pixels at scale 1, at least the filter's support; a wider one
// scans more positions and gives the same result.
//
// Errors: a source narrower or lower than 1 pixel raises Exception "Source bitmap too small"
// before anything changes; a negative, infinite or NaN FWidth raises Exception "Invalid filter
// width". A destination without pixels changes nothing, neither bitmap (nor its pixel format).
// Rows of one pixel are fine on both sides.
// The x87 unit computes in extended precision, rounding to nearest, for the call; the caller's
// floating-point settings are restored afterwards.
void ResampleBitmap(TBitmap* Src, TBitmap* Dst, TFilterProc Filter, float FWidth);

// ---------------------------------------------------------------------------------------------
// The pieces ResampleBitmap is made of, for tests.

struct TContributor {
    int pixel;     // source column or row, always inside the source
    float weight;  // never 0
};
using TContributorList = std::vector<TContributor>;

// Scale of one direction: (dst - 1) / (src - 1) as a 32-bit float, so that the first and last
// pixels of both line up; dst / src when either extent is 1.
float ResampleScale(int srcExtent, int dstExtent);

// The contributors of each destination position 0 .. dstExtent - 1 for one direction. Positions
// outside the source are mirrored at its edge, then held to it. A bad fwidth, or a window too wide
// to count in 32 bits, raises Exception "Invalid filter width"; a scale not above 0 or not finite,
// Exception "Invalid scale".
std::vector<TContributorList> ResampleContributors(int srcExtent, int dstExtent, float scale,
                                                   TFilterProc filter, float fwidth);

// One step of a colour sum: sum + byte * weight in extended precision, rounded to a 32-bit float.
float ResampleStep(float sum, int byte, float weight);
// ResampleStep over count sums with one weight, as the passes run it (faster, the same floats).
void ResampleAccumulate(float* sums, const uint8_t* bytes, int count, float weight);
// Whether every colour sum over the list is exact in double (so the plain double sum, rounded to
// float after each step, gives the extended-precision result without checks).
bool ResampleSumsExactInDouble(const TContributorList& list);
// Runs the sums without the processor's AVX2 and FMA instructions even where it has them (on for
// the tests that compare both; the results are the same).
void ResampleUsePortableCode(bool portableOnly);
// A finished colour sum as a byte: clamped to 0 .. 255, then rounded to nearest, ties to even.
int ResampleByte(float sum);

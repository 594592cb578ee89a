// JPEG bytes through the photograph step of the conversion: read the header, decode at full size,
// scale to at most 300 pixels wide with the Lanczos3 filter, encode at quality 90 and read the
// result back. Any input must either go through or raise EInvalidGraphic (or the resampler's
// Exception); the sanitizers and the fuzzer's memory limit catch the rest, a bitmap asked for by
// a header that states a huge size among them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Jpeg.h"
#include "Streams.h"
#include "cnvResampleVorn.h"

namespace {

constexpr int PhotoWidth = 300;
// Resampling a large picture to 300 pixels is slow at the step's filter width; larger pictures
// are decoded only.
constexpr int64_t ResampledPixelsAtMost = 1'000'000;

void Check(bool Condition)
{
    if (!Condition) std::abort();
}

void PhotoStep(const std::string& Bytes)
{
    TStringStream input(Bytes);
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    jpeg->LoadFromStream(input);
    Check(static_cast<uint64_t>(jpeg->Width()) * static_cast<uint64_t>(jpeg->Height()) <= TJPEGImage::MaxPixels);
    TObjectPtr<TBitmap> bitmap(new TBitmap);
    bitmap->Assign(jpeg.get());
    Check(bitmap->Width() == jpeg->Width() && bitmap->Height() == jpeg->Height());
    if (static_cast<int64_t>(bitmap->Width()) * bitmap->Height() > ResampledPixelsAtMost) return;

    int width = bitmap->Width();
    int height = bitmap->Height();
    if (width > PhotoWidth) {
        height = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * PhotoWidth / width)));
        width = PhotoWidth;
    }
    TObjectPtr<TBitmap> resampled(new TBitmap);
    resampled->SetPixelFormat(pf24bit);
    resampled->SetSize(width, height);
    ResampleBitmap(bitmap.get(), resampled.get(), Lanczos3Filter, 50.0f);

    jpeg->Assign(resampled.get());
    TStringStream output;
    jpeg->SaveToStream(output);
    TStringStream again(output.DataString());
    TObjectPtr<TJPEGImage> stored(new TJPEGImage);
    stored->LoadFromStream(again);
    Check(stored->Width() == width && stored->Height() == height);
}

// A small sound photograph to damage: a gradient of 40 x 24 pixels.
std::string SeedJpeg()
{
    TObjectPtr<TBitmap> bitmap(new TBitmap);
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(40, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t* pixel = bitmap->ScanLine(y) + 3 * x;
            pixel[0] = static_cast<uint8_t>(6 * x);
            pixel[1] = static_cast<uint8_t>(10 * y);
            pixel[2] = static_cast<uint8_t>(3 * (x + y));
        }
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    jpeg->Assign(bitmap.get());
    TStringStream stream;
    jpeg->SaveToStream(stream);
    return stream.DataString();
}

// The input as it is, the seed with bytes of it written over, or the seed cut and continued by it.
std::string PhotoBytes(FuzzedDataProvider& Input)
{
    static const std::string seed = SeedJpeg();
    switch (Input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return Input.ConsumeRemainingBytesAsString();
    case 1: {
        std::string bytes = seed;
        for (int edits = Input.ConsumeIntegralInRange<int>(1, 8); edits > 0 && Input.remaining_bytes() > 0; --edits)
            bytes[Input.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1)] = static_cast<char>(Input.ConsumeIntegral<uint8_t>());
        return bytes;
    }
    default:
        return seed.substr(0, Input.ConsumeIntegralInRange<size_t>(0, seed.size())) +
               Input.ConsumeRemainingBytesAsString();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    FuzzedDataProvider input(Data, Size);
    try {
        PhotoStep(PhotoBytes(input));
    } catch (const Exception&) {
        // Refused pictures: EInvalidGraphic from the codec, or the resampler's own refusal.
    }
    return 0;
}

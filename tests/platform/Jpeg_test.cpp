/*
 * Checks TJPEGImage by encoding bitmaps, loading the bytes back and comparing the decoded
 * pictures. Loading reads the header, which gives the size, while the picture data is decoded only
 * when the image is assigned to a bitmap; damaged data therefore fails at one step or the other.
 * Encode, Decode and Gradient supply the ordinary round trip, SolidJpeg calls libjpeg directly for
 * other colour spaces, and TPlainStream stands for a stream that is not in memory. Damaged headers
 * are made by patching bytes at fixed offsets from a marker.
 */
#include "Jpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "StringLists.h"
#include "TestHelpers.h"

namespace {

using TBitmapPtr = TObjectPtr<TBitmap>;
using TJPEGImagePtr = TObjectPtr<TJPEGImage>;

// A smooth picture (which JPEG keeps well): blue across, green down, red along the diagonal.
TBitmapPtr Gradient(int width, int height)
{
    TBitmapPtr bitmap(new TBitmap);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Three bytes per pixel rely on a new bitmap being 24-bit.
            uint8_t* pixel = bitmap->ScanLine(y) + 3 * x;
            pixel[0] = static_cast<uint8_t>(255 * x / width);
            pixel[1] = static_cast<uint8_t>(255 * y / height);
            pixel[2] = static_cast<uint8_t>(255 * (x + y) / (width + height));
        }
    return bitmap;
}

// Uses a new image for each call, so the result depends on the picture and the quality alone.
std::string Encode(TBitmap& bitmap, int quality = TJPEGImage::DefaultCompressionQuality)
{
    TJPEGImagePtr image(new TJPEGImage);
    image->SetCompressionQuality(quality);
    image->Assign(&bitmap);
    TStringStream stream;
    image->SaveToStream(stream);
    return stream.DataString();
}

TBitmapPtr Decode(const std::string& bytes)
{
    TStringStream stream(bytes);
    TJPEGImagePtr image(new TJPEGImage);
    image->LoadFromStream(stream);
    TBitmapPtr bitmap(new TBitmap);
    // The pixels are decoded here, not in LoadFromStream, so errors in the picture data are raised
    // by this call.
    bitmap->Assign(image.get());
    return bitmap;
}

// Averages over the colour bytes and leaves out the row padding. Both bitmaps must be 24-bit and b
// at least as large as a, because a's size sets the loops.
double MeanDifference(const TBitmap& a, const TBitmap& b)
{
    long total = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x) total += std::abs(a.ScanLine(y)[x] - b.ScanLine(y)[x]);
    return static_cast<double>(total) / (a.Width() * a.Height() * 3);
}

// A JPEG of one colour in another colour space, written with the codec directly.
std::string SolidJpeg(J_COLOR_SPACE space, int components, const std::vector<uint8_t>& colour)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    // Starting with a null buffer and size 0 makes libjpeg allocate the memory itself, which is
    // why it is released with free below.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // Has to come after in_color_space is set, since libjpeg chooses the colour space of the file
    // from it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row;
    for (int x = 0; x < 16; ++x) row.insert(row.end(), colour.begin(), colour.end());
    // libjpeg advances next_scanline itself, so the same row is written 8 times.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffer and size are final only after jpeg_finish_compress, and the bytes are copied before
    // the buffer is freed.
    std::string bytes(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// The arguments follow the byte order of a pixel. JPEG is lossy, so each channel may be off by 3.
void ExpectSolid(const TBitmap& bitmap, int blue, int green, int red)
{
    ASSERT_EQ(pf24bit, bitmap.PixelFormat());
    ASSERT_EQ(16, bitmap.Width());
    ASSERT_EQ(8, bitmap.Height());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* pixel = bitmap.ScanLine(y) + 3 * x;
            EXPECT_NEAR(blue, pixel[0], 3);
            EXPECT_NEAR(green, pixel[1], 3);
            EXPECT_NEAR(red, pixel[2], 3);
        }
}

}  // namespace

TEST(JpegImageTest, RoundTripKeepsSizeAndPicture)
{
    // Includes sizes that are no multiple of JPEG's 8 x 8 blocks, down to a single pixel, where
    // the edge blocks are only partly used.
    for (const auto& size : std::vector<std::pair<int, int>>{{37, 23}, {1, 1}, {300, 1}, {8, 64}}) {
        TBitmapPtr original = Gradient(size.first, size.second);
        const std::string bytes = Encode(*original);
        // Stops here if the output is too short, as size() - 2 below would wrap round.
        ASSERT_GE(bytes.size(), 4u);
        // A JPEG begins with the marker FF D8 and ends with FF D9.
        EXPECT_EQ("\xFF\xD8", bytes.substr(0, 2));
        EXPECT_EQ("\xFF\xD9", bytes.substr(bytes.size() - 2));

        TStringStream stream(bytes);
        TJPEGImagePtr image(new TJPEGImage);
        image->LoadFromStream(stream);
        EXPECT_EQ(size.first, image->Width());
        EXPECT_EQ(size.second, image->Height());
        TBitmapPtr decoded(new TBitmap);
        // Deliberately another format, to show that Assign switches the bitmap to 24-bit.
        decoded->SetPixelFormat(pf32bit);
        decoded->Assign(image.get());
        // The sizes must match before MeanDifference runs, because it indexes both bitmaps with
        // the size of the first.
        ASSERT_EQ(size.first, decoded->Width());
        ASSERT_EQ(size.second, decoded->Height());
        EXPECT_EQ(pf24bit, decoded->PixelFormat());
        EXPECT_LT(MeanDifference(*original, *decoded), 3.0) << size.first << "x" << size.second;

        // Saving what was loaded writes the same bytes again.
        TStringStream again;
        image->SaveToStream(again);
        EXPECT_EQ(bytes, again.DataString());
    }
}

// A stream that is no memory stream: the image reads it through Read alone.
class TPlainStream : public TStream {
public:
    explicit TPlainStream(std::string Data) : FData(std::move(Data)) {}
    int64_t Read(void* Buffer, int64_t Count) override
    {
        // Seek may leave the position past the end, which makes the remainder negative: with 100
        // bytes and position 103 it is -3, and the outer max turns that into 0 bytes read.
        const int64_t moved = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPosition));
        if (moved > 0) std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(moved));
        FPosition += moved;
        return moved;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        // The position is not limited to the data, so a test can place it beyond the end.
        FPosition = Origin == soBeginning ? Offset : Origin == soCurrent ? FPosition + Offset : static_cast<int64_t>(FData.size()) + Offset;
        return FPosition;
    }
    void SetSize(int64_t) override {}

private:
    std::string FData;
    int64_t FPosition = 0;
};

TEST(JpegImageTest, LoadsTheRestOfAnyStreamFromItsPosition)
{
    TBitmapPtr original = Gradient(40, 30);
    const std::string bytes = "junk" + Encode(*original);
    TStringStream memory(bytes);
    TPlainStream plain(bytes);
    for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&plain)}) {
        // Skips the 4 bytes of junk, so loading must begin at the current position and not at the
        // start.
        stream->SetPosition(4);
        TJPEGImagePtr image(new TJPEGImage);
        image->LoadFromStream(*stream);
        // Loading consumes the stream to its end.
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), stream->Position());
        EXPECT_EQ(40, image->Width());
        TStringStream saved;
        image->SaveToStream(saved);
        EXPECT_EQ(bytes.substr(4), saved.DataString());

        // Past the end there is nothing to load: refused, the image as it was.
        stream->SetPosition(static_cast<int64_t>(bytes.size()) + 3);
        EXPECT_THROW(image->LoadFromStream(*stream), EInvalidGraphic);
        EXPECT_EQ(40, image->Width());
    }
}

TEST(JpegImageTest, QualityDefaultsTo90AndDecidesTheSize)
{
    TJPEGImagePtr image(new TJPEGImage);
    EXPECT_EQ(90, image->CompressionQuality());
    TBitmapPtr picture = Gradient(64, 48);
    const std::string atDefault = Encode(*picture);
    EXPECT_EQ(atDefault, Encode(*picture, 90));
    EXPECT_EQ(atDefault, Encode(*picture));  // the same bytes every time
    // Lower quality must give fewer bytes and higher quality more, for the same picture.
    EXPECT_LT(Encode(*picture, 20).size(), atDefault.size());
    EXPECT_GT(Encode(*picture, 100).size(), atDefault.size());

    // A new quality applies to a bitmap taken before, also after a first save.
    image->Assign(picture.get());
    TStringStream first, second;
    image->SaveToStream(first);
    // The first save must not fix the encoding: the second has to match a fresh one at quality 20.
    image->SetCompressionQuality(20);
    image->SaveToStream(second);
    EXPECT_EQ(atDefault, first.DataString());
    EXPECT_EQ(Encode(*picture, 20), second.DataString());
}

TEST(JpegImageTest, BadStreamsRaiseAndLeaveTheImageUsable)
{
    TBitmapPtr picture = Gradient(40, 30);
    const std::string good = Encode(*picture);
    std::string badPrecision = good;
    // FF C0 opens the baseline frame header. Two length bytes follow the marker, so the sample
    // precision is at offset 4.
    const size_t frame = badPrecision.find("\xFF\xC0");
    ASSERT_NE(std::string::npos, frame);
    badPrecision[frame + 4] = 3;  // sample precision of 3 bits
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"no JPEG", "GIF89a and some more bytes"},
        {"header cut", good.substr(0, 20)},
        {"bad precision", badPrecision},
    };
    for (const auto& c : cases) {
        TJPEGImagePtr image(new TJPEGImage);
        TStringStream first(good);
        // Gives the image a good picture first, so that the failing load has something it could
        // destroy.
        image->LoadFromStream(first);
        TStringStream stream(c.second);
        const std::string message = MessageOf<EInvalidGraphic>([&] { image->LoadFromStream(stream); });
        // Searching backwards from position 0 can only match at the start, so 0 means that the
        // message begins with this prefix.
        EXPECT_EQ(0u, message.rfind("JPEG error #", 0)) << c.first << ": " << message;
        // The image still holds the picture loaded before.
        EXPECT_EQ(40, image->Width()) << c.first;
        TBitmapPtr decoded(new TBitmap);
        decoded->Assign(image.get());
        EXPECT_EQ(30, decoded->Height()) << c.first;
    }
}

TEST(JpegImageTest, DataEndingBeforeThePictureIsRefused)
{
    TBitmapPtr picture = Gradient(64, 64);
    const std::string good = Encode(*picture);
    // FF DA opens the scan header, and the compressed picture data follows that header.
    const size_t scan = good.find("\xFF\xDA");
    ASSERT_NE(std::string::npos, scan);
    // The header's length is two bytes, high byte first, and counts itself but not the marker. A
    // length of 00 0C puts the end at scan + 2 + 12. The casts keep a byte above 127 from turning
    // negative where char is signed.
    const size_t scanHeader = scan + 2 + (static_cast<uint8_t>(good[scan + 2]) << 8 | static_cast<uint8_t>(good[scan + 3]));
    const struct {
        const char* What;
        std::string Bytes;
        bool Refused;
    } cases[] = {
        {"body cut in half", good.substr(0, scan + (good.size() - scan) / 2), true},
        {"header only", good.substr(0, scanHeader), true},
        {"only the end marker missing", good.substr(0, good.size() - 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TStringStream stream(c.Bytes);
        TJPEGImagePtr image(new TJPEGImage);
        image->LoadFromStream(stream);  // the header is whole
        EXPECT_EQ(64, image->Width());
        TBitmapPtr decoded(new TBitmap);
        // Loading went through, so the missing data is noticed only by this decoding step.
        const std::string message = MessageOf<EInvalidGraphic>([&] { decoded->Assign(image.get()); });
        if (c.Refused) {
            EXPECT_EQ(0u, message.rfind("JPEG error #", 0)) << message;
            EXPECT_NE(std::string::npos, message.find("Premature end of JPEG file")) << message;
        } else {
            // MessageOf gives this text when nothing was raised: without the end marker the
            // picture is still complete and is accepted.
            EXPECT_EQ("<no exception>", message);
            EXPECT_LT(MeanDifference(*picture, *decoded), 3.0);
        }
    }
}

// The picture's size as the frame header states it, written over a small picture's.
std::string WithStatedSize(const std::string& Jpeg, int Width, int Height)
{
    std::string bytes = Jpeg;
    // The caller must make sure that the marker is there, because the result is used unchecked.
    // Height comes before width, each with the high byte first: 65500 is stored as FF DC.
    const size_t frame = bytes.find("\xFF\xC0");
    bytes[frame + 5] = static_cast<char>(Height >> 8);
    bytes[frame + 6] = static_cast<char>(Height & 0xFF);
    bytes[frame + 7] = static_cast<char>(Width >> 8);
    bytes[frame + 8] = static_cast<char>(Width & 0xFF);
    return bytes;
}

TEST(JpegImageTest, PicturesAboveThePixelLimitAreRefusedBeforeDecoding)
{
    TBitmapPtr picture = Gradient(16, 16);
    const std::string small = Encode(*picture);
    ASSERT_NE(std::string::npos, small.find("\xFF\xC0"));
    // The limit is inclusive: 10000 x 10000 is exactly 100000000 and passes, 10001 x 10000 is
    // 100010000 and does not, and 65500 x 1526 is 99953000. The product 65500 x 65500 is more than
    // a signed 32-bit integer can hold.
    const struct {
        int Width, Height;
        bool Refused;
    } cases[] = {{65500, 65500, true}, {10001, 10000, true}, {10000, 10000, false}, {65500, 1526, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        TJPEGImagePtr image(new TJPEGImage);
        TStringStream first(small);
        image->LoadFromStream(first);
        TStringStream stream(WithStatedSize(small, c.Width, c.Height));
        const std::string message = MessageOf<EInvalidGraphic>([&] { image->LoadFromStream(stream); });
        if (c.Refused) {
            EXPECT_EQ("JPEG image too large: " + std::to_string(c.Width) + " x " + std::to_string(c.Height) +
                          " pixels, at most 100000000",
                      message);
            EXPECT_EQ(16, image->Width());  // the picture loaded before stays
        } else {
            // Only the header is tried here. The data still belongs to a 16 x 16 picture, so
            // nothing is decoded.
            EXPECT_EQ("<no exception>", message);
            EXPECT_EQ(c.Width, image->Width());
        }
    }
}

TEST(JpegImageTest, GrayscaleAndCmykDecodeToBlueGreenRed)
{
    ExpectSolid(*Decode(SolidJpeg(JCS_GRAYSCALE, 1, {200})), 200, 200, 200);
    // libjpeg takes the colour as red, green, blue, while the bitmap holds blue first, so the
    // numbers appear reversed.
    ExpectSolid(*Decode(SolidJpeg(JCS_RGB, 3, {250, 120, 10})), 10, 120, 250);
    // Written with the Adobe marker, so the inks are stored inverted: red is C 0, M 255, Y 255, K 0.
    ExpectSolid(*Decode(SolidJpeg(JCS_CMYK, 4, {255, 0, 0, 255})), 0, 0, 255);
    // Inverted, this is no coloured ink and about half black, which gives a middle grey.
    ExpectSolid(*Decode(SolidJpeg(JCS_CMYK, 4, {255, 255, 255, 128})), 128, 128, 128);
}

TEST(JpegImageTest, EmptyImagesAndOtherSources)
{
    TJPEGImagePtr image(new TJPEGImage);
    EXPECT_TRUE(image->Empty());
    TBitmapPtr bitmap(new TBitmap);
    bitmap->SetSize(3, 3);
    // An empty source must empty the bitmap and not leave its 3 x 3 pixels.
    bitmap->Assign(image.get());
    EXPECT_TRUE(bitmap->Empty());
    TStringStream stream;
    EXPECT_EQ(0u, MessageOf<EInvalidGraphic>([&] { image->SaveToStream(stream); }).rfind("JPEG error #", 0));
    // A failed save must not have written anything.
    EXPECT_EQ(0, stream.Size());

    TJPEGImagePtr copy(new TJPEGImage);
    TBitmapPtr picture = Gradient(9, 4);
    image->Assign(picture.get());
    copy->Assign(image.get());
    EXPECT_EQ(9, copy->Width());
    // The copy must save the same bytes as a direct encoding of the picture, so it carries the
    // content and not only the size.
    EXPECT_EQ(Encode(*picture), [&] {
        TStringStream out;
        copy->SaveToStream(out);
        return out.DataString();
    }());
    TStringList* list = new TStringList;
    EXPECT_EQ("Cannot assign a TStringList to a TJPEGImage", MessageOf<EConvertError>([&] { image->Assign(list); }));
    // The list is held by a plain pointer and the refused Assign does not take it over, so it is
    // freed by hand.
    list->Free();
}

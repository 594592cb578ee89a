/*
 * Checks TBitmap's memory layout and its handling of size and format changes. Paint gives pixels
 * values derived from their coordinates, so that a later test can tell whether each one survived a
 * resize or a change of format. Rows are reached through ScanLine and are expected one stride
 * apart, from the first downwards. Bad rows, sizes and formats must raise, and a refused size or
 * format must leave the bitmap as it was.
 */
#include "Graphics.h"

#include <cstring>

#include <gtest/gtest.h>

#include "TestHelpers.h"

namespace {

using TBitmapPtr = TObjectPtr<TBitmap>;

void Paint(TBitmap& bitmap)
{
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            // Uses the bitmap's own pixel size, so it works with 3 or 4 bytes per pixel; a fourth
            // byte is left alone.
            uint8_t* pixel = bitmap.ScanLine(y) + x * bitmap.BytesPerPixel();
            pixel[0] = static_cast<uint8_t>(x);
            pixel[1] = static_cast<uint8_t>(y);
            pixel[2] = static_cast<uint8_t>(x + y);
        }
}

}  // namespace

TEST(BitmapTest, RowsAreStrideApartAndPaddedTo4Bytes)
{
    const struct {
        int width;
        TPixelFormat format;
        // Bytes per row rounded up to a multiple of 4: five 24-bit pixels take 15 bytes and get
        // 16, four take 12 and need no padding.
        ptrdiff_t stride;
    } cases[] = {{1, pf24bit, 4}, {5, pf24bit, 16}, {4, pf24bit, 12}, {5, pf32bit, 20}, {3, pfDevice, 12}};
    for (const auto& c : cases) {
        TBitmapPtr bitmap(new TBitmap);
        bitmap->SetPixelFormat(c.format);
        bitmap->SetSize(c.width, 3);
        EXPECT_EQ(c.stride, bitmap->RowStride()) << c.width;
        EXPECT_EQ(bitmap->ScanLine(0) + c.stride, bitmap->ScanLine(1));
        EXPECT_EQ(bitmap->ScanLine(1) + c.stride, bitmap->ScanLine(2));
    }
}

TEST(BitmapTest, ScanLineOutsideTheRowsIsRefused)
{
    TBitmapPtr bitmap(new TBitmap);
    bitmap->SetSize(4, 1);
    EXPECT_NE(nullptr, bitmap->ScanLine(0));  // one row is a whole picture
    for (int row : {-1, 1, 100})
        EXPECT_EQ("Scan line index out of range",
                  MessageOf<EInvalidGraphicOperation>([&] { bitmap->ScanLine(row); }));
    bitmap->SetSize(0, 0);
    EXPECT_EQ("Scan line index out of range", MessageOf<EInvalidGraphicOperation>([&] { bitmap->ScanLine(0); }));
    EXPECT_TRUE(bitmap->Empty());
}

TEST(BitmapTest, ResizingAndReformattingKeepThePixels)
{
    TBitmapPtr bitmap(new TBitmap);
    bitmap->SetSize(6, 5);
    Paint(*bitmap);
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(4, 7);  // narrower and higher
    bitmap->SetPixelFormat(pf24bit);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* pixel = bitmap->ScanLine(y) + 3 * x;
            // The height grew from 5 to 7, so rows 5 and 6 are new and must be zero.
            const bool kept = y < 5;
            EXPECT_EQ(kept ? x : 0, pixel[0]) << x << "," << y;
            EXPECT_EQ(kept ? y : 0, pixel[1]) << x << "," << y;
            EXPECT_EQ(kept ? x + y : 0, pixel[2]) << x << "," << y;
        }

    TBitmapPtr copy(new TBitmap);
    copy->Assign(bitmap.get());
    EXPECT_EQ(4, copy->Width());
    EXPECT_EQ(7, copy->Height());
    // One comparison can cover the seven rows because they are contiguous, and 4 pixels of 3 bytes
    // make 12 with no padding between them.
    EXPECT_EQ(0, std::memcmp(bitmap->ScanLine(0), copy->ScanLine(0), 7 * bitmap->RowStride()));
    EXPECT_NE(bitmap->ScanLine(0), copy->ScanLine(0));
}

TEST(BitmapTest, BadSizesAndFormatsAreRefused)
{
    TBitmapPtr bitmap(new TBitmap);
    bitmap->SetSize(2, 2);
    EXPECT_EQ("Invalid image size", MessageOf<EInvalidGraphic>([&] { bitmap->SetSize(-1, 2); }));
    EXPECT_EQ("Invalid image size", MessageOf<EInvalidGraphic>([&] { bitmap->SetHeight(-5); }));
    EXPECT_EQ("Unsupported pixel format", MessageOf<EInvalidGraphic>([&] { bitmap->SetPixelFormat(pf8bit); }));
    // The failed calls above must not have changed anything.
    EXPECT_EQ(2, bitmap->Width());
    EXPECT_EQ(2, bitmap->Height());
    EXPECT_EQ(pf24bit, bitmap->PixelFormat());
}

/*
 * Keeps a bitmap's pixels in one zero-filled block of rows padded to 4 bytes, and rebuilds that
 * block whenever size, format or content changes. Each change computes a stride, allocates the new
 * block, copies what carries over, and only then replaces the block and its describing fields
 * together. An allocation that throws therefore leaves the bitmap as it was. Row pointers handed
 * out earlier dangle once the block is replaced.
 */
#include "Graphics.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

TPixelFormat CheckedFormat(TPixelFormat format)
{
    if (format == pfDevice) return pf24bit;
    if (format != pf24bit && format != pf32bit) throw EInvalidGraphic("Unsupported pixel format");
    return format;
}

}  // namespace

size_t TBitmap::StrideFor(int width, int bytesPerPixel)
{
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 pixels of 3 bytes
    // give 15, then 18, then 16.
    return (static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel) + 3) & ~size_t{3};
}

std::unique_ptr<uint8_t[]> TBitmap::Allocate(size_t stride, int height)
{
    // An empty bitmap has no block, so callers must not copy through the null pointer.
    if (stride == 0 || height == 0) return nullptr;
    // Dividing avoids the overflow that multiplying first could hide.
    if (stride > std::numeric_limits<size_t>::max() / static_cast<size_t>(height))
        throw EOutOfMemory("Out of memory");
    try {
        // The trailing () zeroes the block, which makes added pixels black and clears the row
        // padding.
        return std::unique_ptr<uint8_t[]>(new uint8_t[stride * static_cast<size_t>(height)]());
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    }
}

void TBitmap::SetSize(int width, int height)
{
    if (width < 0 || height < 0) throw EInvalidGraphic("Invalid image size");
    if (width == FWidth && height == FHeight) return;
    const size_t stride = StrideFor(width, BytesPerPixel());
    std::unique_ptr<uint8_t[]> pixels = Allocate(stride, height);
    const size_t keptBytes = static_cast<size_t>(std::min(width, FWidth)) * BytesPerPixel();
    // With no shared width either block may be null, so no row is copied.
    const int keptRows = keptBytes > 0 ? std::min(height, FHeight) : 0;
    for (int row = 0; row < keptRows; ++row)
        std::memcpy(pixels.get() + row * stride, FPixels.get() + row * FStride, keptBytes);
    FPixels = std::move(pixels);
    FStride = stride;
    FWidth = width;
    FHeight = height;
}

void TBitmap::SetPixelFormat(TPixelFormat value)
{
    // Mapping pfDevice first makes it a no-op on a 24-bit bitmap.
    const TPixelFormat format = CheckedFormat(value);
    if (format == FPixelFormat) return;
    const int fromBytes = BytesPerPixel();
    const int toBytes = format == pf32bit ? 4 : 3;
    const size_t stride = StrideFor(FWidth, toBytes);
    std::unique_ptr<uint8_t[]> pixels = Allocate(stride, FHeight);
    for (int row = 0; row < FHeight; ++row) {
        const uint8_t* from = FPixels.get() + row * FStride;
        uint8_t* to = pixels.get() + row * stride;
        for (int x = 0; x < FWidth; ++x, from += fromBytes, to += toBytes)
            std::memcpy(to, from, 3);  // the fourth byte of a 32-bit pixel stays 0
    }
    FPixels = std::move(pixels);
    FStride = stride;
    FPixelFormat = format;
}

uint8_t* TBitmap::ScanLine(int row)
{
    return const_cast<uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(row));
}

const uint8_t* TBitmap::ScanLine(int row) const
{
    // Zero width means no block exists, even for a row below FHeight.
    if (row < 0 || row >= FHeight || FWidth == 0)
        throw EInvalidGraphicOperation("Scan line index out of range");
    return FPixels.get() + static_cast<size_t>(row) * FStride;
}

void TBitmap::Assign(TPersistent* Source)
{
    auto* bitmap = dynamic_cast<TBitmap*>(Source);
    if (!bitmap) {
        TPersistent::Assign(Source);
        return;
    }
    if (bitmap == this) return;
    std::unique_ptr<uint8_t[]> pixels = Allocate(bitmap->FStride, bitmap->FHeight);
    if (pixels) std::memcpy(pixels.get(), bitmap->FPixels.get(), bitmap->FStride * bitmap->FHeight);
    FPixels = std::move(pixels);
    FStride = bitmap->FStride;
    FWidth = bitmap->FWidth;
    FHeight = bitmap->FHeight;
    FPixelFormat = bitmap->FPixelFormat;
}

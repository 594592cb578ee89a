// Pictures in memory: the graphic base and the bitmap of 24 or 32 bits a pixel.
//
// Not thread-safe: one bitmap belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Components.h"
#include "Exceptions.h"

// A picture that cannot be read or taken (a corrupt file, an unknown colour space).
QOR_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
// An operation a picture cannot carry out in its state ("Scan line index out of range").
QOR_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);

// Pixel layouts. The bitmap holds pf24bit (blue, green, red) and pf32bit (blue, green, red, one
// unused byte); pfDevice is taken as pf24bit. Other formats raise EInvalidGraphic
// "Unsupported pixel format".
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Any picture: its size and whether it holds one.
class TGraphic : public TPersistent {
public:
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;
};

// A picture of Width x Height pixels in rows from top to bottom. A row starts at ScanLine(row);
// rows are RowStride() bytes apart (the row's bytes rounded up to 4), so ScanLine(row + 1) is
// ScanLine(row) + RowStride(). A new bitmap is 0 x 0, pf24bit.
class TBitmap : public TGraphic {
public:
    TBitmap() = default;

    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    bool Empty() const override { return FWidth == 0 || FHeight == 0; }
    // A new size keeps the pixels of the part both sizes share; added pixels are black.
    // A negative size raises EInvalidGraphic "Invalid image size"; one that memory cannot
    // hold raises EOutOfMemory "Out of memory".
    void SetWidth(int value) { SetSize(value, FHeight); }
    void SetHeight(int value) { SetSize(FWidth, value); }
    void SetSize(int width, int height);

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the pixels: 32 to 24 bits drops the unused byte, 24 to 32 bits sets it to 0.
    void SetPixelFormat(TPixelFormat value);
    // Bytes a pixel: 3 or 4.
    int BytesPerPixel() const { return FPixelFormat == pf32bit ? 4 : 3; }
    // Distance in bytes from one row's start to the next one's.
    std::ptrdiff_t RowStride() const { return static_cast<std::ptrdiff_t>(FStride); }

    // The first byte of a row; EInvalidGraphicOperation "Scan line index out of range" for a
    // row outside 0 .. Height - 1. Valid until the size or pixel format changes.
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;

    // Takes a copy of another bitmap (size, format, pixels); other pictures are asked to
    // AssignTo this bitmap (a JPEG image decodes into it).
    void Assign(TPersistent* Source) override;

private:
    static size_t StrideFor(int width, int bytesPerPixel);
    static std::unique_ptr<uint8_t[]> Allocate(size_t stride, int height);

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pf24bit;
    size_t FStride = 0;
    std::unique_ptr<uint8_t[]> FPixels;
};

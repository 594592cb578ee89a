// The JPEG image: compressed data read from a stream, decoded into a bitmap, or made from a bitmap
// and written to a stream.
//
// Errors of the codec raise EInvalidGraphic "JPEG error #<code>: <the codec's text>"; the image (and
// the process) stay usable. Data that ends before the picture's last row of 8 x 8 blocks (16 rows
// for subsampled colour) is such an error ("Premature end of JPEG file"), so a cut file is not
// decoded grey; the codec's other warnings are not errors. A picture of more than MaxPixels pixels
// raises EInvalidGraphic "JPEG image too large: <width> x <height> pixels, at most <MaxPixels>"
// before anything is allocated for it. Not thread-safe: one image belongs to one thread at a
// time; different images may be used on different threads.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics.h"
#include "Streams.h"

class TJPEGImage : public TGraphic {
public:
    static constexpr int DefaultCompressionQuality = 90;
    // The largest picture decoded: 100 megapixels, a bitmap of 300 MB.
    static constexpr uint64_t MaxPixels = 100'000'000;

    TJPEGImage();
    ~TJPEGImage() override;

    // Size of the held picture; 0 x 0 when empty.
    int Width() const override { return FWidth; }
    int Height() const override { return FHeight; }
    bool Empty() const override { return FWidth == 0 || FHeight == 0; }

    // Quality of the next compression, 1 to 100 (values outside are taken as the nearest end). A
    // bitmap taken before is compressed at the new quality when next saved.
    int CompressionQuality() const { return FQuality; }
    void SetCompressionQuality(int value);

    // Takes the bytes from the stream's position to its end and reads their header (size and
    // colour space). A stream that is no JPEG, or a picture above MaxPixels, raises EInvalidGraphic
    // and leaves the image as it was.
    void LoadFromStream(TStream& Stream);
    // Writes the compressed data at the stream's position: the bytes loaded, unchanged, or the
    // bitmap last taken, compressed at CompressionQuality (the same output for the same input).
    void SaveToStream(TStream& Stream);

    // Takes a copy of a bitmap (as 24 bits a pixel) or of another JPEG image.
    void Assign(TPersistent* Source) override;

protected:
    // Decodes at full size into a bitmap, which becomes pf24bit (blue, green, red). Grayscale
    // becomes three equal bytes; CMYK and YCCK are converted to blue, green, red.
    void AssignTo(TPersistent* Dest) override;

private:
    void DecodeInto(TBitmap& bitmap) const;
    void Compress();

    std::vector<uint8_t> FData;  // compressed bytes; empty while only a bitmap is held
    TBitmap* FBitmap = nullptr;  // a bitmap taken and not compressed yet; owned
    int FWidth = 0;
    int FHeight = 0;
    int FQuality = DefaultCompressionQuality;
};

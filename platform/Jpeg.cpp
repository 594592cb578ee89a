#include "Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

// libjpeg reports a fatal error by calling its error exit, which by default ends the process. Ours
// jumps back to the guarded step that called into the codec; the step returns false and the C++
// code around it raises. No C++ object with a destructor lives in the frames the jump leaves:
// the steps only hold plain pointers, and everything they fill is owned by the caller.

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    int code;
};

extern "C" void ExitToCaller(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    manager->code = cinfo->err->msg_code;
    (*cinfo->err->format_message)(cinfo, manager->text);
    std::longjmp(manager->jump, 1);
}

// Warnings and trace messages are not shown: a warning is no error.
extern "C" void IgnoreMessage(j_common_ptr) {}

// Data that ends before the picture does would decode grey: the codec only warns of it, we stop.
// The decoder looks for more data at the end of the last row of blocks too, so data that ends
// there (a file without its end marker) is no error; ending before that row is.
extern "C" void StopAtDataEnd(j_common_ptr cinfo, int msg_level)
{
    if (msg_level >= 0) return;
    ++cinfo->err->num_warnings;
    if (cinfo->err->msg_code != JWRN_JPEG_EOF || !cinfo->is_decompressor) return;
    const auto* decoder = reinterpret_cast<j_decompress_ptr>(cinfo);
    const bool inLastBlockRow = decoder->total_iMCU_rows > 0 && decoder->input_iMCU_row + 1 >= decoder->total_iMCU_rows;
    if (!inLastBlockRow) ExitToCaller(cinfo);
}

void InstallErrorManager(ErrorManager& manager)
{
    jpeg_std_error(&manager.pub);
    manager.pub.error_exit = ExitToCaller;
    manager.pub.output_message = IgnoreMessage;
    manager.text[0] = '\0';
    manager.code = 0;
}

[[noreturn]] void RaiseCodecError(const ErrorManager& manager)
{
    throw EInvalidGraphic("JPEG error #" + std::to_string(manager.code) + ": " + manager.text);
}

// Runs one step of codec calls; false when the codec failed (the error is in the manager).
template <class Step>
bool Guarded(ErrorManager& manager, Step&& step)
{
    if (setjmp(manager.jump) != 0) return false;
    step();
    return true;
}

struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorManager errors;

    Decompressor()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        InstallErrorManager(errors);
        errors.pub.emit_message = StopAtDataEnd;
        cinfo.err = &errors.pub;
        if (!Guarded(errors, [this] { jpeg_create_decompress(&cinfo); })) RaiseCodecError(errors);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Refuses a picture of more than MaxPixels before anything is allocated for it.
    void ReadHeader(const std::vector<uint8_t>& data)
    {
        if (!Guarded(errors, [&] {
                jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
                jpeg_read_header(&cinfo, TRUE);
            }))
            RaiseCodecError(errors);
        const uint64_t pixels = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height;
        if (pixels > TJPEGImage::MaxPixels)
            throw EInvalidGraphic("JPEG image too large: " + std::to_string(cinfo.image_width) + " x " +
                                  std::to_string(cinfo.image_height) + " pixels, at most " +
                                  std::to_string(TJPEGImage::MaxPixels));
    }
};

// Compressed output gathered in a block of memory that grows; owned by the caller's frame, freed
// by its destructor also after a failed step.
struct GrowingDestination {
    jpeg_destination_mgr pub;
    unsigned char* buffer = nullptr;
    size_t capacity = 0;
    size_t used = 0;

    ~GrowingDestination() { std::free(buffer); }

    static GrowingDestination* Of(j_compress_ptr cinfo) { return reinterpret_cast<GrowingDestination*>(cinfo->dest); }

    static void Grow(j_compress_ptr cinfo, size_t newCapacity)
    {
        GrowingDestination* self = Of(cinfo);
        auto* grown = static_cast<unsigned char*>(std::realloc(self->buffer, newCapacity));
        if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        self->pub.next_output_byte = grown + self->capacity;
        self->pub.free_in_buffer = newCapacity - self->capacity;
        self->buffer = grown;
        self->capacity = newCapacity;
    }
};

extern "C" void StartDestination(j_compress_ptr cinfo)
{
    GrowingDestination* self = GrowingDestination::Of(cinfo);
    self->used = 0;
    if (self->capacity == 0) GrowingDestination::Grow(cinfo, 64 * 1024);
    self->pub.next_output_byte = self->buffer;
    self->pub.free_in_buffer = self->capacity;
}

// Called when the whole block is full: it doubles.
extern "C" boolean GrowDestination(j_compress_ptr cinfo)
{
    GrowingDestination::Grow(cinfo, GrowingDestination::Of(cinfo)->capacity * 2);
    return TRUE;
}

extern "C" void EndDestination(j_compress_ptr cinfo)
{
    GrowingDestination* self = GrowingDestination::Of(cinfo);
    self->used = self->capacity - self->pub.free_in_buffer;
}

struct Compressor {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    GrowingDestination destination;

    Compressor()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        InstallErrorManager(errors);
        cinfo.err = &errors.pub;
        if (!Guarded(errors, [this] { jpeg_create_compress(&cinfo); })) RaiseCodecError(errors);
        destination.pub.init_destination = StartDestination;
        destination.pub.empty_output_buffer = GrowDestination;
        destination.pub.term_destination = EndDestination;
        cinfo.dest = &destination.pub;
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// One CMYK pixel to blue, green, red. Files with the Adobe marker (as image editors write them)
// store the inks inverted.
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, bool inverted)
{
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
    bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
    bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
}

}  // namespace

TJPEGImage::TJPEGImage() = default;

TJPEGImage::~TJPEGImage()
{
    if (FBitmap) FBitmap->Free();
}

void TJPEGImage::SetCompressionQuality(int value)
{
    const int quality = value < 1 ? 1 : value > 100 ? 100 : value;
    // A taken bitmap is compressed again at the new quality; loaded bytes stay as they are.
    if (quality != FQuality && FBitmap) FData.clear();
    FQuality = quality;
}

void TJPEGImage::LoadFromStream(TStream& Stream)
{
    const int64_t position = Stream.Position();
    const int64_t size = Stream.Size() - position;
    std::vector<uint8_t> data;
    if (auto* memory = dynamic_cast<TMemoryStream*>(&Stream); memory && size > 0) {
        // Taken straight from the stream's block: one copy, nothing cleared first.
        const auto* first = static_cast<const uint8_t*>(memory->Memory()) + position;
        data.assign(first, first + size);
        memory->SetPosition(position + size);
    } else {
        data.resize(static_cast<size_t>(size > 0 ? size : 0));
        if (!data.empty()) Stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    }

    Decompressor decoder;
    decoder.ReadHeader(data);
    FData = std::move(data);
    FWidth = static_cast<int>(decoder.cinfo.image_width);
    FHeight = static_cast<int>(decoder.cinfo.image_height);
    FreeAndNil(FBitmap);
}

void TJPEGImage::SaveToStream(TStream& Stream)
{
    if (FData.empty()) Compress();
    Stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TJPEGImage::Assign(TPersistent* Source)
{
    if (auto* bitmap = dynamic_cast<TBitmap*>(Source)) {
        auto* copy = new TBitmap;
        try {
            copy->Assign(bitmap);
            copy->SetPixelFormat(pf24bit);
        } catch (...) {
            copy->Free();
            throw;
        }
        FreeAndNil(FBitmap);
        FBitmap = copy;
        FData.clear();
        FWidth = copy->Width();
        FHeight = copy->Height();
        return;
    }
    if (auto* image = dynamic_cast<TJPEGImage*>(Source)) {
        if (image == this) return;
        TBitmap* copy = nullptr;
        if (image->FBitmap) {
            copy = new TBitmap;
            try {
                copy->Assign(image->FBitmap);
            } catch (...) {
                copy->Free();
                throw;
            }
        }
        FreeAndNil(FBitmap);
        FBitmap = copy;
        FData = image->FData;
        FWidth = image->FWidth;
        FHeight = image->FHeight;
        FQuality = image->FQuality;
        return;
    }
    TGraphic::Assign(Source);
}

void TJPEGImage::AssignTo(TPersistent* Dest)
{
    auto* bitmap = dynamic_cast<TBitmap*>(Dest);
    if (!bitmap) {
        TGraphic::AssignTo(Dest);
        return;
    }
    if (FBitmap) {
        bitmap->Assign(FBitmap);
        return;
    }
    if (FData.empty()) {
        bitmap->SetSize(0, 0);
        bitmap->SetPixelFormat(pf24bit);
        return;
    }
    DecodeInto(*bitmap);
}

void TJPEGImage::DecodeInto(TBitmap& bitmap) const
{
    Decompressor decoder;
    decoder.ReadHeader(FData);
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    const bool inverted = cinfo.saw_Adobe_marker;

    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height));
    std::vector<uint8_t> cmykRow(cmyk ? static_cast<size_t>(cinfo.image_width) * 4 : 0);
    uint8_t* const firstRow = bitmap.ScanLine(0);
    const std::ptrdiff_t stride = bitmap.RowStride();
    uint8_t* const cmykBuffer = cmykRow.data();

    if (!Guarded(decoder.errors, [&] {
            jpeg_start_decompress(&cinfo);
            while (cinfo.output_scanline < cinfo.output_height) {
                uint8_t* row = firstRow + stride * static_cast<std::ptrdiff_t>(cinfo.output_scanline);
                JSAMPROW target = cmyk ? cmykBuffer : row;
                if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
                if (cmyk)
                    for (JDIMENSION x = 0; x < cinfo.output_width; ++x)
                        CmykToBgr(cmykBuffer + 4 * x, row + 3 * x, inverted);
            }
            jpeg_finish_decompress(&cinfo);
        }))
        RaiseCodecError(decoder.errors);
}

void TJPEGImage::Compress()
{
    Compressor encoder;
    jpeg_compress_struct& cinfo = encoder.cinfo;
    const TBitmap* source = FBitmap;
    const int width = source ? source->Width() : 0;
    const int height = source ? source->Height() : 0;
    const uint8_t* const firstRow = width > 0 && height > 0 ? source->ScanLine(0) : nullptr;
    const std::ptrdiff_t stride = source ? source->RowStride() : 0;
    const int quality = FQuality;

    if (!Guarded(encoder.errors, [&] {
            cinfo.image_width = static_cast<JDIMENSION>(width);
            cinfo.image_height = static_cast<JDIMENSION>(height);
            cinfo.input_components = 3;
            cinfo.in_color_space = JCS_EXT_BGR;
            jpeg_set_defaults(&cinfo);
            jpeg_set_quality(&cinfo, quality, TRUE);
            jpeg_start_compress(&cinfo, TRUE);
            while (cinfo.next_scanline < cinfo.image_height) {
                JSAMPROW row = const_cast<uint8_t*>(firstRow + stride * static_cast<std::ptrdiff_t>(cinfo.next_scanline));
                jpeg_write_scanlines(&cinfo, &row, 1);
            }
            jpeg_finish_compress(&cinfo);
        }))
        RaiseCodecError(encoder.errors);
    FData.assign(encoder.destination.buffer, encoder.destination.buffer + encoder.destination.used);
}

/*
 * Checks the memory, string and file streams through the interface they share, covering seeking,
 * short reads and writes, resizing and copying, and then file creation and failures. Most tests
 * write some text, move the position and compare the whole content with ReadAll, which itself
 * moves the position. File tests work in a temporary folder of their own and hand the streams
 * 8-bit names, which are expected in UTF-8 on disk.
 */
#include "Streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "CodePage.h"

namespace fs = std::filesystem;

namespace {

// Reads from the start whatever the position was and leaves it at the end. ReadBuffer raises when
// it gets fewer bytes than asked, so a Size that is too large shows up as an exception.
std::string ReadAll(TStream& stream)
{
    std::string text(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
}

void WriteText(TStream& stream, const std::string& text)
{
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Reads without using the stream classes, so a fault shared by their reading and writing cannot
// hide itself.
std::string FileContent(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder for file tests, removed afterwards. Names handed to the streams are 8-bit.
class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "streams_test_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so afterwards pattern holds the real folder
        // name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
    }
    void TearDown() override { fs::remove_all(Folder); }

    // Joined as plain strings because the name is in code page 1251 and the stream does the
    // conversion; Folder / name would give the unconverted bytes to the file system.
    std::string Name(const std::string& ansiName) const { return Folder.string() + "/" + ansiName; }

    fs::path Folder;
};

}  // namespace

TEST(MemoryStream, WriteSeekReadAndSize)
{
    TMemoryStream stream;
    WriteText(stream, "Hello, world");
    EXPECT_EQ(stream.Size(), 12);
    EXPECT_EQ(stream.Position(), 12);

    struct SeekCase {
        int64_t offset;
        TSeekOrigin origin;
        int64_t expectedPosition;
        std::string expectedRest;
    };
    // Offsets from the end are added to the size, so -5 gives 12 - 5 = 7. Seeking past the end is
    // allowed and does not change the size.
    const SeekCase cases[] = {
        {0, soFromBeginning, 0, "Hello, world"},
        {7, soBeginning, 7, "world"},
        {-5, soFromEnd, 7, "world"},
        {0, soEnd, 12, ""},
        {3, soEnd, 15, ""},  // past the end: nothing to read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedPosition);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expectedPosition);
        std::string rest(20, '\0');
        // Read returns the number of bytes it got, and the resize cuts off the unused part of the
        // 20-byte buffer.
        rest.resize(static_cast<size_t>(stream.Read(rest.data(), 20)));
        EXPECT_EQ(rest, c.expectedRest);
    }
    stream.SetPosition(2);
    EXPECT_EQ(stream.Seek(3, soFromCurrent), 5);
}

TEST(MemoryStream, ShortReadRaisesReadError)
{
    TMemoryStream stream;
    WriteText(stream, "abc");
    stream.SetPosition(1);
    char buffer[8];
    try {
        // Only two bytes are left after position 1, so asking for three must raise.
        stream.ReadBuffer(buffer, 3);
        FAIL() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    // A negative position is accepted, but Read and Write then transfer nothing; only the Buffer
    // variants turn that into an exception.
    stream.SetPosition(-1);
    EXPECT_EQ(stream.Read(buffer, 1), 0);
    EXPECT_EQ(stream.Write("x", 1), 0);
    EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
}

TEST(MemoryStream, GapsAndGrowthAreZeroFilled)
{
    TMemoryStream stream;
    WriteText(stream, "abc");
    stream.SetSize(1);
    EXPECT_EQ(stream.Position(), 1);  // was past the new end
    // Growing again must give zeros, not the "bc" that was cut off two lines above.
    stream.SetSize(3);
    EXPECT_EQ(ReadAll(stream), std::string("a\0\0", 3));

    // The position becomes 3 + 2 = 5, so writing "z" there makes the size 6 and bytes 3 and 4 a
    // gap that must be zero.
    stream.Seek(2, soEnd);
    WriteText(stream, "z");
    EXPECT_EQ(ReadAll(stream), std::string("a\0\0\0\0z", 6));
}

TEST(MemoryStream, GrowsAcrossManyWritesAndKeepsContent)
{
    TMemoryStream stream;
    std::string expected;
    // Adds up to 108890 bytes in small pieces, so the buffer has to grow many times while keeping
    // what it holds.
    for (int i = 0; i < 20000; ++i) {
        const std::string piece = std::to_string(i) + ";";
        WriteText(stream, piece);
        expected += piece;
    }
    EXPECT_GE(stream.Capacity(), stream.Size());
    EXPECT_EQ(ReadAll(stream), expected);
    EXPECT_EQ(std::memcmp(stream.Memory(), expected.data(), expected.size()), 0);

    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Memory(), nullptr);
}

TEST(MemoryStream, CopyFromWholeSourceOrFromItsPosition)
{
    TStringStream source("0123456789");
    source.SetPosition(6);

    TMemoryStream whole;
    EXPECT_EQ(whole.CopyFrom(source, 0), 10);  // 0: all of it, from the start
    EXPECT_EQ(ReadAll(whole), "0123456789");

    source.SetPosition(6);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(source, 3), 3);
    EXPECT_EQ(source.Position(), 9);
    EXPECT_EQ(ReadAll(part), "678");

    // Into a stream that already holds bytes: written at its position, growing it.
    TStringStream target("abcdef");
    target.SetPosition(4);
    source.SetPosition(0);
    // Starts at offset 4, so "01" replaces "ef" and "234" extends the stream to 9 bytes.
    EXPECT_EQ(target.CopyFrom(source, 5), 5);
    EXPECT_EQ(target.DataString(), "abcd01234");
    EXPECT_EQ(target.Position(), 9);

    source.SetPosition(8);
    // Two bytes remain after position 8, so a request for five raises instead of copying what
    // there is.
    EXPECT_THROW(part.CopyFrom(source, 5), EReadError);
}

TEST(MemoryStream, LoadFromAndSaveToStream)
{
    TStringStream source("payload");
    source.SetPosition(4);
    TMemoryStream stream;
    // Takes the whole source although its position is 4, and leaves the new stream at its start.
    stream.LoadFromStream(source);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(ReadAll(stream), "payload");

    TStringStream target("<<");
    // A string stream starts at position 0, so without this move the payload would overwrite "<<".
    target.Seek(0, soEnd);
    stream.SetPosition(3);
    // Writes everything from the first byte although the position is 3, and puts that position
    // back afterwards.
    stream.SaveToStream(target);
    EXPECT_EQ(target.DataString(), "<<payload");
    EXPECT_EQ(stream.Position(), 3);
}

TEST(StringStream, DataStringHoldsBinaryText)
{
    // The explicit length keeps the bytes after the embedded zero, which a plain literal would
    // lose.
    const std::string binary("a\0b\xFF", 4);
    TStringStream stream(binary);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.DataString(), binary);
    EXPECT_EQ(TStringStream().DataString(), "");
}

TEST_F(FileStreamTest, CreateWriteAndReopen)
{
    const std::string name = Name("data.bin");
    {
        TFileStream file(name, fmCreate);
        WriteText(file, "first version, long");
    }
    {
        TFileStream file(name, fmCreate | fmShareExclusive);  // an existing file is emptied
        EXPECT_EQ(file.Size(), 0);
        WriteText(file, "0123456789");
    }
    {
        TFileStream file(name, fmOpenReadWrite | fmShareDenyNone);
        // Four back from the end of 10 bytes is offset 6, so "ab" replaces "67" and the size stays
        // 10.
        file.Seek(-4, soEnd);
        WriteText(file, "ab");
        EXPECT_EQ(file.Size(), 10);
    }
    TFileStream file(name, fmOpenRead);
    EXPECT_EQ(file.FileName(), name);
    EXPECT_EQ(ReadAll(file), "012345ab89");
    file.SetPosition(8);
    char buffer[4];
    // Only "89" is left after position 8; Read returns the short count without raising.
    EXPECT_EQ(file.Read(buffer, 4), 2);
    EXPECT_THROW(file.WriteBuffer("x", 1), EWriteError);  // opened for reading only
    // Unlike the memory stream, a file stream refuses a negative position at once.
    EXPECT_THROW(file.Seek(-1, soBeginning), EStreamError);
}

TEST_F(FileStreamTest, SetSizeTruncatesAndMovesPositionBack)
{
    TFileStream file(Name("size.bin"), fmCreate);
    WriteText(file, "0123456789");
    // The position was 10 and must come back to 4; otherwise the next write would leave a gap of
    // zeros before "X".
    file.SetSize(4);
    EXPECT_EQ(file.Size(), 4);
    EXPECT_EQ(file.Position(), 4);
    WriteText(file, "X");
    EXPECT_EQ(ReadAll(file), "0123X");
}

TEST_F(FileStreamTest, OpenAndCreateFailuresNameTheFile)
{
    struct FailureCase {
        std::string name;
        uint16_t mode;
        bool create;
        std::string reason;
    };
    fs::create_directory(Folder / "sub");
    // Opening a folder for reading succeeds at the system level on Linux, so the third row needs
    // the stream to check for a folder itself and report EISDIR.
    const FailureCase cases[] = {
        {Name("missing.bin"), fmOpenRead, false, std::strerror(ENOENT)},
        {Name("missing.bin"), fmOpenReadWrite, false, std::strerror(ENOENT)},
        {Name("sub"), fmOpenRead, false, std::strerror(EISDIR)},
        {Name("no-such-folder/new.bin"), fmCreate, true, std::strerror(ENOENT)},
        {Name("sub"), fmCreate, true, std::strerror(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            TFileStream file(c.name, c.mode);
            ADD_FAILURE() << "no exception";
        } catch (const EFCreateError& e) {
            EXPECT_TRUE(c.create);
            EXPECT_EQ(e.Message(), "Cannot create file \"" + c.name + "\". " + c.reason);
        } catch (const EFOpenError& e) {
            EXPECT_FALSE(c.create);
            EXPECT_EQ(e.Message(), "Cannot open file \"" + c.name + "\". " + c.reason);
        }
    }
}

TEST_F(FileStreamTest, CyrillicFileNameRoundTrip)
{
    const std::string ansiName = "\xD4\xEE\xF2\xEE \xB8\xEB\xEA\xE8.jpg";  // "Фото ёлки.jpg" in 1251
    const std::string payload("\x01\x02\x00\xFE", 4);

    TMemoryStream out;
    WriteText(out, payload);
    out.SaveToFile(Name(ansiName));

    // The expected path is built from the converted name, so the file is found only if SaveToFile
    // converted it the same way.
    const fs::path onDisk = Folder / AnsiToUtf8(ansiName);
    ASSERT_TRUE(fs::exists(onDisk)) << "the file is named in UTF-8 on disk";
    EXPECT_EQ(FileContent(onDisk), payload);

    TMemoryStream in;
    in.LoadFromFile(Name(ansiName));
    EXPECT_EQ(ReadAll(in), payload);

    try {
        // This file does not exist. The text searched for ends with the closing quote, so the
        // message must contain the end of the name unconverted.
        in.LoadFromFile(Name("\xCD\xE5\xF2.bin"));
        FAIL() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find("\xCD\xE5\xF2.bin\""), std::string::npos) << "the message keeps the 8-bit name";
    }
}

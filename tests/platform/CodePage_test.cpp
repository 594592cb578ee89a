/*
 * Checks the conversions between single-byte ANSI text, UTF-8 and wide strings, along with the
 * case folding and comparison that work on the single bytes. The broad tests push one string of
 * byte values through different converters and compare the routes, while the tables pin exact
 * results for chosen and damaged input. A mapping that is wrong the same way in both directions
 * would still round-trip, so the string is also measured against iconv where CP1251 is available.
 */
#include "CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// Gives 254 bytes, 0x01 to 0xFF without 0x98, which converts to a question mark and so could not
// survive a round trip. Zero is left to the table of known characters.
std::string AllBytesExcept98()
{
    std::string s;
    for (int i = 1; i < 256; ++i)
        if (i != 0x98) s += static_cast<char>(i);
    return s;
}

// The system's own converter, as an independent check of our table.
std::string IconvTo(const char* to, const char* from, const std::string& in)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // Four output bytes per input byte is the longest UTF-8 sequence, so the conversion can't run
    // out of room: 254 bytes in give a buffer of 1020.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return {};
    // iconv lowers dstLeft by what it writes, so the difference is the length of the result.
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace

TEST(CodePage, Utf8RoundTripOfEveryMappedByte)
{
    const std::string all = AllBytesExcept98();
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
    EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
    EXPECT_EQ(Utf8ToWide(AnsiToUtf8(all)), AnsiToWide(all));
    EXPECT_EQ(WideToUtf8(AnsiToWide(all)), AnsiToUtf8(all));
}

TEST(CodePage, TableAgreesWithSystemConverter)
{
    const std::string all = AllBytesExcept98();
    const std::string expected = IconvTo("UTF-8", "CP1251", all);
    // IconvTo gives an empty string on failure, which can't be mistaken for a result because the
    // input isn't empty.
    if (expected.empty()) GTEST_SKIP() << "no CP1251 converter installed";
    EXPECT_EQ(AnsiToUtf8(all), expected);
}

TEST(CodePage, KnownCharacters)
{
    struct Case { std::string ansi; std::string utf8; };
    const Case cases[] = {
        {"\xC0\xE1\xFF", "\xD0\x90\xD0\xB1\xD1\x8F"},        // Аб я
        {"\xA8\xB8", "\xD0\x81\xD1\x91"},                    // Ёё
        {"\x88", "\xE2\x82\xAC"},                            // euro sign
        {"\xB9", "\xE2\x84\x96"},                            // numero sign
        {"\xA0", "\xC2\xA0"},                                // no-break space
        {"abc", "abc"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},    // NUL passes through
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
        EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
    }
}

TEST(CodePage, UnmappableAndMalformedBecomeQuestionMarks)
{
    struct Case { std::string utf8; std::string ansi; };
    // A whole character without a counterpart costs one mark however long it is, while malformed
    // input costs one per byte: the four bytes of U+1F600 give one, the three of ED A0 80 give
    // three.
    const Case cases[] = {
        {"\xE4\xB8\xAD", "?"},              // a CJK character
        {"\xF0\x9F\x98\x80x", "?x"},        // outside the BMP
        {"\xC3\xA9", "?"},                  // e acute: not in 1251
        {"\xD0", "?"},                      // truncated sequence
        {"\x80z", "?z"},                    // stray continuation byte
        {"\xC0\xAF", "??"},                 // overlong encoding of '/'
        {"\xED\xA0\x80", "???"},            // encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;

    EXPECT_EQ(AnsiToUtf8("\x98"), "?");
    EXPECT_EQ(WideToAnsi(u"\xD800x"), "?x");                // lone surrogate
    EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");  // pair kept in UTF-8
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
}

TEST(CodePage, CaseFolding)
{
    struct Case { const char* upper; const char* lower; };
    const Case pairs[] = {
        {"ABCXYZ", "abcxyz"},
        {"\xC0\xC1\xDF", "\xE0\xE1\xFF"},   // А Б Я
        {"\xA8", "\xB8"},                   // Ё
        {"\x80", "\x90"}, {"\x81", "\x83"}, {"\x8A", "\x9A"}, {"\x8C", "\x9C"}, {"\x8D", "\x9D"},
        {"\x8E", "\x9E"}, {"\x8F", "\x9F"}, {"\xA1", "\xA2"}, {"\xA3", "\xBC"}, {"\xA5", "\xB4"},
        {"\xAA", "\xBA"}, {"\xAF", "\xBF"}, {"\xB2", "\xB3"}, {"\xBD", "\xBE"},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(AnsiUpperCase(p.lower), p.upper) << p.lower;
        EXPECT_EQ(AnsiLowerCase(p.upper), p.lower) << p.upper;
        EXPECT_TRUE(IsLetter1251(p.upper[0]));
        EXPECT_TRUE(IsLetter1251(p.lower[0]));
    }
    // Non-letters stay as they are, and every byte folds to a byte that folds back consistently.
    for (const char c : std::string("0_ \xB5\xB9\x98\xA0\x88")) {
        EXPECT_EQ(UpCase1251(c), c);
        EXPECT_EQ(LowCase1251(c), c);
    }
    EXPECT_FALSE(IsLetter1251('1'));
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        // Lowering and raising again must return to the same upper form: a goes to A, a, A.
        EXPECT_EQ(UpCase1251(LowCase1251(UpCase1251(c))), UpCase1251(c)) << i;
    }
}

TEST(CodePage, Comparisons)
{
    // text is the expected result without regard to case, str the one on raw bytes: abc against
    // ABC gives 0 and 1, as 0x61 is above 0x41.
    struct Case { std::string a, b; int text; int str; };
    const Case cases[] = {
        {"abc", "ABC", 0, 1},
        {"\xE0\xE1", "\xC0\xC1", 0, 1},     // аб vs АБ
        {"\xB8", "\xA8", 0, 1},             // ё vs Ё
        {"a", "ab", -1, -1},
        {"b", "A", 1, 1},
        {"\xFF", "z", 1, 1},                // bytes compare unsigned
        {"", "", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiCompareText(c.a, c.b), c.text) << c.a << " " << c.b;
        EXPECT_EQ(AnsiCompareText(c.b, c.a), -c.text);
        EXPECT_EQ(AnsiCompareStr(c.a, c.b), c.str);
        EXPECT_EQ(AnsiSameText(c.a, c.b), c.text == 0);
        EXPECT_EQ(AnsiSameStr(c.a, c.b), c.str == 0);
    }
}

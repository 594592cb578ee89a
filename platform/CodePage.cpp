/*
 * Converts text between 1251 bytes, UTF-8 and UTF-16 by way of single Unicode code points, and
 * folds case through byte tables. Each conversion is a loop in which a decoder takes one code
 * point and an encoder appends it; the multi-unit decoders move the caller's index themselves. A
 * broken sequence travels as the marker Invalid: the way to bytes turns it into '?', while the
 * ways to UTF-8 and UTF-16 put U+FFFD in its place before encoding. The sole shared state is the
 * case tables, built on first use and read-only afterwards.
 */
#include "CodePage.h"

#include <array>

namespace {

// Unicode code points of the bytes 0x80..0xBF; 0x98 has no character in 1251 (0 here).
constexpr char16_t HighChars[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Upper/lower pairs among 0x80..0xBF (Ђ/ђ, Ѓ/ѓ, Љ/љ, ... Ё/ё, Ѕ/ѕ).
constexpr unsigned char HighCasePairs[][2] = {
    {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
    {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
    {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE},
};

// The character of a 1251 byte; '?' for the one byte that has none.
char16_t ByteToUnicode(unsigned char b)
{
    // ASCII stands for itself and 0xC0..0xFF run in step with U+0410..U+044F, so a table is needed
    // just for the 64 bytes between. 0xE0 gives 0x0410 + 0x20 = 0x0430.
    if (b < 0x80) return b;
    if (b >= 0xC0) return char16_t(0x0410 + (b - 0xC0));
    return HighChars[b - 0x80] != 0 ? HighChars[b - 0x80] : u'?';
}

// Indexed by the unsigned byte value. A byte counts as a letter when it has a case partner, so
// 0xB5 is none.
struct CaseTables {
    std::array<unsigned char, 256> upper{};
    std::array<unsigned char, 256> lower{};
    std::array<bool, 256> letter{};
};

const CaseTables& Tables()
{
    // A local static is initialised once even when several threads arrive together, so readers
    // need no lock.
    static const CaseTables tables = [] {
        CaseTables t;
        // Start from the identity, so digits, signs and letters already in the wanted case map to
        // themselves.
        for (int i = 0; i < 256; ++i) t.upper[i] = t.lower[i] = static_cast<unsigned char>(i);
        auto pair = [&t](int up, int low) {
            t.upper[low] = static_cast<unsigned char>(up);
            t.lower[up] = static_cast<unsigned char>(low);
            t.letter[up] = t.letter[low] = true;
        };
        for (int i = 0; i < 26; ++i) pair('A' + i, 'a' + i);
        for (int i = 0; i < 32; ++i) pair(0xC0 + i, 0xE0 + i);
        for (const auto& p : HighCasePairs) pair(p[0], p[1]);
        return t;
    }();
    return tables;
}

// Reverse of ByteToUnicode; '?' when 1251 has no such character (a malformed sequence included).
char UnicodeToByte(char32_t cp)
{
    if (cp < 0x80) return static_cast<char>(cp);
    // The inverse of the arithmetic range in ByteToUnicode; U+0430 gives 0xC0 + 0x20 = 0xE0.
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
    // The comparison is made at full width, so a code point above 0xFFFF cannot match by its low
    // bits. Invalid matches nothing and ends as '?'.
    for (int i = 0; i < 64; ++i)
        if (HighChars[i] != 0 && HighChars[i] == cp) return static_cast<char>(0x80 + i);
    return '?';
}

// Expects a real code point: nothing here rejects Invalid, so callers replace it first. U+0416
// takes two bytes: 0xC0 | 0x10 = 0xD0, then 0x80 | 0x16 = 0x96.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Lies above 0x10FFFF, so it cannot be mistaken for a decoded character.
constexpr char32_t Invalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at s[i], advancing i; a malformed sequence yields Invalid and skips one byte.
char32_t NextUtf8(const std::string& s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t cp;
    char32_t minimum;
    if (b0 < 0x80) { ++i; return b0; }
    // The lead byte fixes the length; minimum is the lowest code point that needs that length and
    // serves to refuse overlong forms below.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; minimum = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; minimum = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; minimum = 0x10000; }
    else { ++i; return Invalid; }
    // Tested before the continuation bytes are read, so a sequence cut off at the end of the text
    // is not followed past it.
    if (i + len > s.size()) { ++i; return Invalid; }
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Skipping just the lead byte lets the offending byte be decoded afresh: C3 41 yields
        // Invalid and then 'A'.
        if ((b & 0xC0) != 0x80) { ++i; return Invalid; }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 would decode to 0, below 0x80), values beyond Unicode and
    // encoded surrogates.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return Invalid; }
    i += len;
    return cp;
}

// Decodes one UTF-16 code point at s[i], advancing i; a lone surrogate yields Invalid.
char32_t NextUtf16(const std::u16string& s, size_t& i)
{
    const char16_t c = s[i++];
    if (c < 0xD800 || c > 0xDFFF) return c;
    if (c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        const char16_t low = s[i++];
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (low - 0xDC00);
    }
    // Just the lone surrogate has been consumed; the unit after it is decoded by itself on the
    // next call.
    return Invalid;
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // Splits what NextUtf16 joins: 0x1F600 leaves 0xF600, whose upper ten bits are 0x3D and
        // lower ten 0x200.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

}  // namespace

// The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
// index.
char UpCase1251(char c) { return static_cast<char>(Tables().upper[static_cast<unsigned char>(c)]); }

char LowCase1251(char c) { return static_cast<char>(Tables().lower[static_cast<unsigned char>(c)]); }

bool IsLetter1251(char c) { return Tables().letter[static_cast<unsigned char>(c)]; }

std::string AnsiUpperCase(const std::string& s)
{
    std::string result(s);
    for (char& c : result) c = UpCase1251(c);
    return result;
}

std::string AnsiLowerCase(const std::string& s)
{
    std::string result(s);
    for (char& c : result) c = LowCase1251(c);
    return result;
}

int AnsiCompareStr(const std::string& a, const std::string& b)
{
    const int r = a.compare(b);  // std::string compares char_traits<char>, i.e. unsigned bytes
    // Reduces the library's result, of which the sign alone is defined, to -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int AnsiCompareText(const std::string& a, const std::string& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Order follows the byte values after folding to upper case, not the alphabet: '_' (0x5F)
        // sorts after 'z' (folded to 0x5A), and 0xA8 sorts before 0xC0.
        const auto ca = static_cast<unsigned char>(UpCase1251(a[i]));
        const auto cb = static_cast<unsigned char>(UpCase1251(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With an equal common part the shorter text comes first: "ab" before "ABC".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool AnsiSameText(const std::string& a, const std::string& b)
{
    // Folding maps byte to byte and keeps the length, so texts of different lengths can be refused
    // without comparing.
    return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

bool AnsiSameStr(const std::string& a, const std::string& b) { return a == b; }

std::string AnsiToUtf8(const std::string& s)
{
    std::string result;
    // An estimate, not a limit: some characters, such as U+20AC, need three bytes and the string
    // then grows.
    result.reserve(s.size() * 2);
    for (char c : s) AppendUtf8(result, ByteToUnicode(static_cast<unsigned char>(c)));
    return result;
}

std::string Utf8ToAnsi(const std::string& s)
{
    std::string result;
    result.reserve(s.size());
    // No increment here: NextUtf8 moves i by at least one byte, malformed input included, so the
    // loop ends.
    for (size_t i = 0; i < s.size();) result += UnicodeToByte(NextUtf8(s, i));
    return result;
}

std::string Utf8Prefix(const std::string& s, int Count)
{
    size_t end = 0;
    for (int seen = 0; end < s.size(); ++end) {
        const auto byte = static_cast<unsigned char>(s[end]);
        // Counts the bytes that begin a character and stops at the one after the Count-th, so that
        // character's continuation bytes stay in. For D0 96 D1 83 and Count 1 it stops at index 2.
        if ((byte & 0xC0) != 0x80 && seen++ == Count) break;
    }
    return s.substr(0, end);
}

std::u16string AnsiToWide(const std::string& s)
{
    std::u16string result;
    result.reserve(s.size());
    // Each byte gives exactly one unit, as the code points of 1251 all lie below 0x10000.
    for (char c : s) result += ByteToUnicode(static_cast<unsigned char>(c));
    return result;
}

std::string WideToAnsi(const std::u16string& s)
{
    std::string result;
    result.reserve(s.size());
    for (size_t i = 0; i < s.size();) result += UnicodeToByte(NextUtf16(s, i));
    return result;
}

std::string WideToUtf8(const std::u16string& s)
{
    std::string result;
    result.reserve(s.size() * 2);
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = NextUtf16(s, i);
        // The replacement must come before the encoder, which would write Invalid as a meaningless
        // four-byte sequence.
        AppendUtf8(result, cp == Invalid ? U'\uFFFD' : cp);
    }
    return result;
}

std::u16string Utf8ToWide(const std::string& s)
{
    std::u16string result;
    result.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = NextUtf8(s, i);
        // As in WideToUtf8: AppendUtf16 would split Invalid into two meaningless units.
        AppendUtf16(result, cp == Invalid ? U'\uFFFD' : cp);
    }
    return result;
}

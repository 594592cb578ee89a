// The library's field classes.
#include "QORFields.h"

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <ibase.h>

#include "CodePage.h"
#include "QORDataSet.h"
#include "QORMiscellaneous.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "pQORArray.h"
#include "qor.h"

namespace {

// Null both for a field without a dataset and for one whose dataset is of another class, so
// callers need a single test.
TQORCustomDataSet* QORDataSetOf(const TField* Field)
{
    return dynamic_cast<TQORCustomDataSet*>(Field->DataSet());
}

// RescaleInt64, with one checked multiplication where To adds at most 18 places to From (a
// column's value brought to its field's or a Currency's places): the product leaves the 64-bit
// range exactly when one of the ten-fold steps would. Value is undefined when false.
[[gnu::always_inline]] inline bool RescaleScaled(int64_t& Value, int From, int To)
{
    const int64_t places = static_cast<int64_t>(To) - From;
    // Dropping places, or adding more than 18, is left to RescaleInt64: 10^18 is the largest power
    // of ten an int64_t holds. From 2 to 4 places is 2, so a Value of 1234 becomes 123400 below.
    if (places < 0 || places > 18)
        return RescaleInt64(Value, From, To);
    return !__builtin_mul_overflow(Value, IntegerPowersOfTen[places], &Value);
}

// V := the value Raw of a 64-bit column with -Scale places brought to Size places; false when it
// does not fit.
bool ColumnInt64(int64_t Raw, int Scale, int Size, int64_t& V)
{
    // Scale is negative for decimal places: a column with two has Scale -2. With Size 4 a Raw of
    // 1234 (12.34) becomes 123400; with Size 2 nothing needs converting. V is written only on
    // success.
    if (-Scale != Size && !RescaleScaled(Raw, -Scale, Size))
        return false;
    V = Raw;
    return true;
}

// The descriptor of a data field's column, or null; DataSet is the field's dataset as a
// TQORCustomDataSet.
const TQORFieldDescr* ColumnDescr(const TField* Field, TQORCustomDataSet* dataSet)
{
    // FieldNo counts from 1 and the descriptor list from 0. The test against ColumnCount keeps a
    // field number beyond the present columns from indexing past the list.
    if (!dataSet || Field->FieldKind() != fkData || Field->FieldNo() < 1 || Field->FieldNo() > dataSet->ColumnCount())
        return nullptr;
    return dataSet->FieldDescrs()->Items(Field->FieldNo() - 1);
}

const TQORFieldDescr* ColumnDescr(const TField* Field)
{
    return ColumnDescr(Field, QORDataSetOf(Field));
}

// The server sends the text of a data field's column (a string or a text blob) in the
// connection's character set: UTF-8 on a UTF8 or UNICODE_FSS connection for every column but NONE
// and OCTETS; on a connection without one, the column's own bytes (UTF-8 for ids 3 and 4).
bool ColumnTextIsUtf8(const TField* Field, const TQORCustomDataSet* dataSet, int CharSetId)
{
    const TQORDatabase* connection = dataSet && Field->FieldKind() == fkData ? dataSet->Database() : nullptr;
    if (!connection)
        return false;
    // An id of -1, which TQORStringField::CharacterSetId answers while the column cannot be looked
    // up, fails this test just as NONE and OCTETS do.
    if (connection->IsUnicodeCharSet())
        return CharSetId >= 2;
    return connection->IsNoneOrUnicodeCharSet() && (CharSetId == CharSetUnicodeFss || CharSetId == CharSetUtf8);
}

bool ColumnTextIsUtf8(const TField* Field, int CharSetId) { return ColumnTextIsUtf8(Field, QORDataSetOf(Field), CharSetId); }

// Hands the BCD field's next reads the stored scaled integer unconverted, for its lifetime.
class TRawReadGuard {
public:
    // DataSet must not be null, as both ends call it. The flag and the dataset's raw field are set
    // together and cleared together, also when the read throws. Guards do not nest: the destructor
    // writes false and null, not the former values.
    TRawReadGuard(TQORCustomDataSet* DataSet, const TField* Field, bool& Flag) : FDataSet(DataSet), FFlag(Flag)
    {
        FFlag = true;
        FDataSet->SetRawReadField(Field);
    }
    ~TRawReadGuard()
    {
        FFlag = false;
        FDataSet->SetRawReadField(nullptr);
    }
    // A copy would end the raw read a second time, possibly in the middle of another one.
    TRawReadGuard(const TRawReadGuard&) = delete;
    TRawReadGuard& operator=(const TRawReadGuard&) = delete;

private:
    TQORCustomDataSet* FDataSet;
    bool& FFlag;
};

// The length of a UTF-8 text cut to at most Limit bytes without splitting a character.
size_t Utf8Cut(const std::string& Text, size_t Limit)
{
    if (Text.size() <= Limit)
        return Text.size();
    size_t length = Limit;
    // A byte of the form 10xxxxxx continues a character, so the cut moves back until the first
    // byte left out starts one. For the bytes E2 82 AC and a Limit of 2, both AC and 82 are
    // continuations and the length falls to 0.
    while (length > 0 && (static_cast<unsigned char>(Text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

// Every byte below 0x80: the text reads the same in UTF-8 and in the 8-bit code page.
bool IsASCII(std::string_view Text)
{
    const auto highBits = [&](size_t At) {
        uint64_t word;
        std::memcpy(&word, Text.data() + At, sizeof word);
        return (word & 0x8080808080808080ULL) != 0;
    };
    // With fewer than eight bytes, Text.size() - 8 would wrap around and the word read below would
    // lie outside the text.
    if (Text.size() < 8) {
        for (const char c : Text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        return true;
    }
    // Strictly less, as the last word is tested after the loop. With 13 bytes the loop tests bytes
    // 0 to 7 and the final test bytes 5 to 12.
    for (size_t i = 0; i + 8 < Text.size(); i += 8)
        if (highBits(i))
            return false;
    // The last eight bytes as one word, overlapping the words before.
    return !highBits(Text.size() - 8);
}

// Text cut at its first zero byte, as a read through a buffer ends it; answers whether the bytes
// left are all below 0x80 (IsASCII of the cut text). One pass a block at a time for both: every
// AsString of a text read in place asks both. The last block ends at the text's end, overlapping
// the one before: a zero byte of the overlap would have been found there.
[[gnu::always_inline]] inline bool CutAtZeroIsASCII(std::string_view& Text)
{
    const char* chars = Text.data();
    const size_t size = Text.size();
#if defined(__SSE2__)
    // At least sixteen bytes, so that size - 16 does not wrap and each block lies inside the text.
    // With 40 bytes the blocks start at 0, 16 and 24.
    if (size >= 16) {
        unsigned seen = 0;
        for (size_t at = 0;; at = std::min(at + 16, size - 16)) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
            const auto zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
            const auto highs = static_cast<unsigned>(_mm_movemask_epi8(block));
            if (zeros) {
                const int before = __builtin_ctz(zeros);
                Text = Text.substr(0, at + static_cast<size_t>(before));
                // Only the bytes before the zero count. With the zero at position 5 the mask is
                // 31, bits 0 to 4; at position 0 the mask is 0 and the blocks before decide alone.
                return seen == 0 && (highs & ((1u << before) - 1)) == 0;
            }
            seen |= highs;
            if (at + 16 >= size)
                return seen == 0;
        }
    }
#endif
    // Short texts go byte by byte, and so do big-endian machines: finding the first zero by the
    // lowest set bit needs the text's first byte to be the lowest of the word. The cut comes
    // before the test, so that bytes behind the zero do not count.
    if (size < 8 || std::endian::native != std::endian::little) {
        Text = TextUpToZero(Text);
        return IsASCII(Text);
    }
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highBits = 0x8080808080808080ULL;
    uint64_t seen = 0;
    for (size_t at = 0;; at = std::min(at + 8, size - 8)) {
        uint64_t word;
        std::memcpy(&word, chars + at, sizeof word);
        // The lowest byte flagged is the word's first zero byte (a borrow flags only bytes above it).
        if (const uint64_t zeros = (word - ones) & ~word & highBits) {
            // A flagged byte has its top bit set: a zero in the third byte sets bit 23, and 23 / 8
            // is 2, the number of bytes before it.
            const int before = __builtin_ctzll(zeros) / 8;
            Text = Text.substr(0, at + static_cast<size_t>(before));
            // The mask keeps the bytes before the zero: for 2 the shift is 48 and the mask 0xFFFF.
            // For 0 the shift would be 64, which is undefined for a 64-bit value, hence the test.
            if (before > 0)
                seen |= word & (~uint64_t{0} >> (64 - 8 * before));
            return (seen & highBits) == 0;
        }
        seen |= word;
        if (at + 8 >= size)
            return (seen & highBits) == 0;
    }
}

// N must not be above 18, since 10^19 overflows int64_t; the callers clamp or test Size() for
// that. Zero or a negative N gives 1.
int64_t Power10(int N)
{
    int64_t p = 1;
    for (int i = 0; i < N; ++i)
        p *= 10;
    return p;
}

}  // namespace

std::string GuidText(const TGUID& G)
{
    // Two braces, four hyphens and 32 hexadecimal digits make 38 characters; the ending zero takes
    // the 39th. ParseGuid accepts this layout back.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2, G.D3, G.D4[0],
                  G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
    return text;
}

// Checks the text against the pattern while gathering the 32 digit values, then joins them group
// by group. Braces and hyphens must stand at their places; any mismatch, or another length than
// 38, throws EConvertError.
TGUID ParseGuid(const std::string& Text)
{
    static const char* const Pattern = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    bool ok = Text.size() == 38;
    std::vector<int> digits;
    for (size_t i = 0; ok && i < 38; ++i) {
        if (Pattern[i] == 'x') {
            const int d = HexDigitValue(Text[i]);
            ok = d >= 0;
            // A refused digit is pushed too, but ok is then false and the function throws before
            // the digits are read.
            digits.push_back(d);
        } else {
            ok = Text[i] == Pattern[i];
        }
    }
    if (!ok)
        throw EConvertError("'" + Text + "' is not a valid GUID value");
    // From is a position among the digits, where braces and hyphens no longer count. The bytes of
    // D4 start at digit 16 with two digits each, so D4[1] is made of digits 18 and 19.
    auto take = [&](size_t From, int Count) {
        uint64_t value = 0;
        for (int i = 0; i < Count; ++i)
            value = value * 16 + static_cast<uint64_t>(digits[From + static_cast<size_t>(i)]);
        return value;
    };
    TGUID g;
    g.D1 = static_cast<uint32_t>(take(0, 8));
    g.D2 = static_cast<uint16_t>(take(8, 4));
    g.D3 = static_cast<uint16_t>(take(12, 4));
    for (size_t i = 0; i < 8; ++i)
        g.D4[i] = static_cast<uint8_t>(take(16 + i * 2, 2));
    return g;
}

namespace {

bool IsZeroGuid(const TGUID& G)
{
    return G == TGUID();
}

// Takes off control characters as well as blanks. The unsigned comparison keeps bytes from 0x80
// up, negative in a signed char, from being trimmed.
std::string Trimmed(const std::string& S)
{
    size_t from = 0;
    size_t to = S.size();
    while (from < to && static_cast<unsigned char>(S[from]) <= ' ')
        ++from;
    while (to > from && static_cast<unsigned char>(S[to - 1]) <= ' ')
        --to;
    return S.substr(from, to - from);
}

// Reaches the dataset's temporary states, which the platform keeps to datasets themselves.
struct TStateAccess : TDataSet {
    using TDataSet::RestoreState;
    using TDataSet::SetTempState;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQORDataSetLink

TQORCustomDataSet* TQORDataSetLink::Attach(const TDataSet* DataSet) const
{
    // FSeen is the dataset the cast was made for and FDataSet its outcome, which is null for a
    // dataset of another class. Both are set together, so one always belongs to the other.
    FSeen = DataSet;
    FDataSet = dynamic_cast<TQORCustomDataSet*>(const_cast<TDataSet*>(DataSet));
    return FDataSet;
}

// ---------------------------------------------------------------------------------------------
// TQORStringField

TQORStringField::TQORStringField(TComponent* AOwner) : TStringField(AOwner) {}

TQORStringField::~TQORStringField() = default;

// GetValue asks this to choose between text and a binary key. A field without a column descriptor
// counts as text.
bool TQORStringField::IsDBKey() const
{
    const TQORFieldDescr* descr = ColumnDescr(this, FQORDataSet.Of(DataSet()));
    return descr && descr->IsDBKey;
}

// The id is the low byte of the column's sqlsubtype in the prepared select statement: 0x0104 gives
// 4. It is kept once found. While there is no dataset, data column or prepared statement, -1 is
// answered and not kept, so that a later call tries again. SetDataSet and SetSize drop the kept
// id.
int TQORStringField::CharacterSetId() const
{
    if (FCharacterSetId >= 0)
        return FCharacterSetId;
    TQORCustomDataSet* dataSet = FQORDataSet.Of(DataSet());
    if (!dataSet || FieldKind() != fkData || FieldNo() < 1)
        return -1;
    TQORQuery* query = dataSet->SelectQuery();
    if (!query->Prepared() || FieldNo() > query->Current()->Count())
        return -1;
    FCharacterSetId = query->Current()->GetVars(FieldNo() - 1)->GetSqlVar()->sqlsubtype & 0xFF;
    return FCharacterSetId;
}

// Answers whether the read was settled here: true with either Null set or Text filled, false when
// the caller must read through GetData. Text is a view, valid only as long as the bytes it refers
// to, and it may still contain a zero byte.
inline bool TQORStringField::ReadStoredTextInPlace(std::string_view& Text, bool& Null) const
{
    // A validating field reads through GetValue: ReadColumnText answers ctrApart for it.
    TQORCustomDataSet* dataSet = FQORDataSet.Of(DataSet());
    if (!dataSet)
        return false;
    switch (dataSet->ReadColumnText(this, Text)) {
    case TQORCustomDataSet::ctrNull:
        Null = true;
        return true;
    case TQORCustomDataSet::ctrText:
        Null = false;
        return true;
    case TQORCustomDataSet::ctrApart:
        break;
    }
    return false;
}

inline bool TQORStringField::ReadTextInPlace(std::string_view& Text, bool& Null) const
{
    std::string_view text;
    if (!ReadStoredTextInPlace(text, Null))
        return false;
    if (!Null)
        Text = TextUpToZero(text);
    return true;
}

bool TQORStringField::TextInPlace(std::string_view& Text, bool& Null) const
{
    return ReadTextInPlace(Text, Null);
}

// Gives the column's bytes undecoded; GetAsString does the decoding. False stands for null, and
// Value may then still hold its former content, so callers must not use it.
bool TQORStringField::GetValue(std::string& Value) const
{
    // A column's text is taken straight from the active record where it can be.
    std::string_view text;
    bool null = false;
    if (ReadTextInPlace(text, null)) {
        if (null)
            return false;
        Value.assign(text);
        return true;
    }
    // Most values fit a buffer on the stack.
    char local[256];
    std::string large;
    // One zeroed byte more than the data size, so that the text is ended even where the data fill
    // the whole size. A data size of 255 still fits the stack buffer.
    const size_t size = static_cast<size_t>(DataSize()) + 1;
    char* buffer = local;
    if (size > sizeof local) {
        large.assign(size, '\0');
        buffer = large.data();
    } else {
        std::memset(local, 0, size);
    }
    if (IsDBKey()) {
        Value.clear();
        if (!GetData(buffer))
            return false;
        // Each group of four bytes is read lowest byte first and written as eight hexadecimal
        // digits: the bytes 01 02 00 00 make the number 0x201 and the text 00000201. A Size of 8
        // gives two groups, sixteen digits.
        for (int group = 0; group * 4 < Size(); ++group) {
            uint32_t number = 0;
            for (int i = 3; i >= 0; --i)
                number = number * 256 + static_cast<uint8_t>(buffer[static_cast<size_t>(group * 4 + i)]);
            char hex[16];
            std::snprintf(hex, sizeof hex, "%-8.8x", number);
            Value += hex;
        }
        // A Size of zero builds no group and so reads as null.
        return !Value.empty();
    }
    if (!GetData(buffer))
        return false;
    Value.assign(buffer, strnlen(buffer, static_cast<size_t>(Size())));
    return true;
}

bool TQORStringField::TextIsUtf8() const
{
    return ColumnTextIsUtf8(this, FQORDataSet.Of(DataSet()), CharacterSetId());
}

std::string TQORStringField::GetAsString() const
{
    // A text read in place is copied once, straight into the answer.
    std::string_view text;
    bool null = false;
    if (ReadStoredTextInPlace(text, null)) {
        if (null)
            return std::string();
        // The cut of ReadTextInPlace and the test of DecodesUtf8 in one pass.
        const bool ascii = CutAtZeroIsASCII(text);
        // Text below 0x80 reads the same either way and skips the conversion; the connection and
        // the column are asked about only for the rest.
        return !ascii && TextIsUtf8() ? WideToAnsi(Utf8ToWide(std::string(text))) : std::string(text);
    }
    std::string value;
    if (!GetValue(value))
        return std::string();
    return DecodesUtf8(value) ? WideToAnsi(Utf8ToWide(value)) : value;
}

bool TQORStringField::DecodesUtf8(std::string_view Text) const
{
    return !IsASCII(Text) && TextIsUtf8();
}

void TQORStringField::SetAsStringValue(const std::string& Value)
{
    std::string text = Value;
    size_t length;
    // Size limits bytes, counted after the conversion. With Size 3, a text of two two-byte
    // characters keeps just the first, as Utf8Cut does not split the second.
    if (TextIsUtf8()) {
        text = WideToUtf8(AnsiToWide(Value));
        length = Utf8Cut(text, static_cast<size_t>(Size()));
    } else {
        length = std::min(text.size(), static_cast<size_t>(Size()));
    }
    // The whole data size is handed over: a validation handler reads that many bytes.
    std::string buffer(static_cast<size_t>(DataSize()) + 1, '\0');
    std::memcpy(buffer.data(), text.data(), length);
    // The buffer is filled with zeros behind the text, so the text's length cannot be told from it
    // for certain. These members hold the length while SetData runs and are withdrawn on both ways
    // out; left set, they would describe a text already gone.
    FValueLengthKnown = true;
    FValueLength = static_cast<int>(length);
    try {
        SetData(buffer.data());
    } catch (...) {
        FValueLengthKnown = false;
        throw;
    }
    FValueLengthKnown = false;
}

Variant TQORStringField::GetAsVariant() const
{
    // Asked first because GetAsString gives the same empty string for a null and for an empty
    // text.
    if (IsNull())
        return Variant::NullValue();
    return GetAsString();
}

void TQORStringField::SetDataSet(TDataSet* Value)
{
    // The link and the character set id belong to the former dataset, so both are dropped, the
    // link before the inherited call so that a lookup made during it finds no stale answer.
    // FEmptyStrToNull is a copy of the option as it stands at this moment.
    FQORDataSet.Reset();
    TStringField::SetDataSet(Value);
    FCharacterSetId = -1;
    if (auto* dataSet = dynamic_cast<TQORCustomDataSet*>(Value))
        FEmptyStrToNull = dataSet->PrepareOptions().Contains(psSetEmptyStrToNull);
}

// The empty body accepts any size, zero and negative ones included.
void TQORStringField::CheckTypeSize(int /*Value*/) const {}

void TQORStringField::SetSize(int Value)
{
    TStringField::SetSize(Value);
    FCharacterSetId = -1;
}

TQORWideStringField::TQORWideStringField(TComponent* AOwner) : TWideStringField(AOwner) {}

// ---------------------------------------------------------------------------------------------
// Integers

TQORIntegerField::TQORIntegerField(TComponent* AOwner) : TIntegerField(AOwner) {}

// Only numbers above zero are true: -1 reads as false here, while TQORBooleanField takes any flag
// but zero as true.
bool TQORIntegerField::GetAsBoolean() const
{
    return GetAsInteger() > 0;
}

void TQORIntegerField::SetAsBooleanValue(bool Value)
{
    SetAsIntegerValue(Value ? 1 : 0);
}

TQORSmallIntField::TQORSmallIntField(TComponent* AOwner) : TSmallintField(AOwner) {}

// The rule of TQORIntegerField: above zero is true, and a bool is written as 1 or 0.
bool TQORSmallIntField::GetAsBoolean() const
{
    return GetAsInteger() > 0;
}

void TQORSmallIntField::SetAsBooleanValue(bool Value)
{
    SetAsIntegerValue(Value ? 1 : 0);
}

TQORLargeIntField::TQORLargeIntField(TComponent* AOwner) : TLargeintField(AOwner) {}

// Null, a field of another class and a field that is neither data nor internally calculated all
// give 0, so the caller cannot tell them from a stored zero.
int64_t LargeIntOldValue(TField* Field)
{
    auto* field = dynamic_cast<TLargeintField*>(Field);
    if (!field || !(Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc))
        return 0;
    int64_t value = 0;
    return ReadFieldValue(Field, true, &value) ? value : 0;
}

// ---------------------------------------------------------------------------------------------
// TQORFloatField

TQORFloatField::TQORFloatField(TComponent* AOwner) : TFloatField(AOwner) {}

// Without a dataset of the library, or for a field that is not a data field, the answer is -15,
// and SetAsFloatValue then rounds to 15 places if FRoundByScale is set.
int TQORFloatField::Scale() const
{
    TQORCustomDataSet* dataSet = QORDataSetOf(this);
    if (!dataSet || FieldKind() != fkData)
        return -15;
    return dataSet->FieldScale(const_cast<TQORFloatField*>(this));
}

void TQORFloatField::SetAsFloatValue(double Value)
{
    // With a scale of -2 a Value of 1.239 is rounded to two places, 1.24, before it is stored. A
    // scale of 0 or above, one below -18, and infinities or NaN leave the value as given.
    const int scale = FRoundByScale ? Scale() : 0;
    if (scale < 0 && scale >= -18 && std::isfinite(Value))
        Value = static_cast<double>(RoundExtended(-scale, Value));
    TFloatField::SetAsFloatValue(Value);
}

void TQORFloatField::GetText(std::string& Text, bool DisplayText) const
{
    TFloatField::GetText(Text, DisplayText);
    Text = Trimmed(Text);
}

// ---------------------------------------------------------------------------------------------
// TQORBCDField

TQORBCDField::TQORBCDField(TComponent* AOwner) : TBCDField(AOwner)
{
    // Size means decimal places in this class, not bytes; a new field starts with 8.
    SetSizeUnchecked(8);
}

void TQORBCDField::CheckTypeSize(int /*Value*/) const {}

void TQORBCDField::SetDataSet(TDataSet* Value)
{
    FQORDataSet.Reset();
    TBCDField::SetDataSet(Value);
}

bool TQORBCDField::IsOwnColumn() const
{
    return ColumnDescr(this, FQORDataSet.Of(DataSet())) != nullptr;
}

// The result tells whether the column could be read in place, and Present whether it gave a value.
// V is 0 for a null and for a number that does not fit Size places. When the result is false, V
// and Present are not set, so callers must not read them.
inline bool TQORBCDField::Int64InPlace(int64_t& V, bool& Present) const
{
    TQORCustomDataSet* dataSet = FQORDataSet.Of(DataSet());
    const uint8_t* stored = nullptr;
    const TInPlaceColumn* inPlace =
        dataSet && FieldKind() == fkData ? dataSet->InPlaceColumnOfForm(this, ipfInt64, stored) : nullptr;
    if (!inPlace)
        return false;
    V = 0;
    Present = stored && ColumnInt64(QORRecordBytes::Load<int64_t>(stored), inPlace->Scale, Size(), V);
    return true;
}

bool TQORBCDField::GetInt64Value(int64_t& V) const
{
    // A 64-bit column read in place brings its description along: its descriptor is not looked up.
    if (bool present; Int64InPlace(V, present))
        return present;
    TQORCustomDataSet* dataSet = FQORDataSet.Of(DataSet());
    return GetInt64Value(V, dataSet, ColumnDescr(this, dataSet));
}

// Gives the value as an integer at Size places: 12.34 at Size 2 is 1234. False covers both a null
// and a number that does not fit, and V is then 0, which several callers use without looking at
// the result. A Column must come with its dataset, since the guard calls OwnDataSet.
bool TQORBCDField::GetInt64Value(int64_t& V, TQORCustomDataSet* OwnDataSet, const TQORFieldDescr* Column) const
{
    V = 0;
    if (Column && Column->SQLType == SQL_INT64) {
        int64_t raw = 0;
        // Without the guard GetData would deliver a TBcd, as in the way below, and that is larger
        // than raw.
        TRawReadGuard rawRead(OwnDataSet, this, FRawRead);
        return GetData(&raw) && ColumnInt64(raw, Column->Scale, Size(), V);
    }
    TBcd bcd;
    if (!GetData(&bcd))
        return false;
    int64_t digits = 0;
    int places = 0;
    // The BCD value is taken apart into digits and places: 12.5 is 125 with 1 place, and at Size 4
    // it becomes 125000.
    if (!BcdToInt64Scaled(bcd, digits, places) || !RescaleInt64(digits, places, Size()))
        return false;
    V = digits;
    return true;
}

int64_t TQORBCDField::GetInt64(bool& IsNull) const
{
    int64_t v = 0;
    IsNull = !GetInt64Value(v);
    return v;
}

// Reads the field with the dataset switched to its old-value state and puts the former state back
// on both ways out; left in place, the temporary state would make later reads answer old values
// too. A dataset already in that state is read directly, with nothing to restore.
int64_t TQORBCDField::OldInt64(bool& IsNull) const
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || dataSet->State() == dsOldValue)
        return GetInt64(IsNull);
    // The using-declarations of TStateAccess make the protected methods nameable here. The
    // pointers obtained are still pointers to members of TDataSet, so they apply to any dataset
    // without a cast.
    const TDataSetState saved = (dataSet->*(&TStateAccess::SetTempState))(dsOldValue, nullptr);
    try {
        const int64_t v = GetInt64(IsNull);
        (dataSet->*(&TStateAccess::RestoreState))(saved);
        return v;
    } catch (...) {
        (dataSet->*(&TStateAccess::RestoreState))(saved);
        throw;
    }
}

Variant TQORBCDField::ValueForSQL(bool Old) const
{
    // The variant carries the bare scaled integer, 1234 for 12.34 at Size 2, so whoever receives
    // it must apply the scale.
    bool isNull = false;
    const int64_t v = Old ? OldInt64(isNull) : GetInt64(isNull);
    return isNull ? Variant::NullValue() : Variant(v);
}

long double TQORBCDField::GetAsExtended() const
{
    // In the calls of ByColumn the first function works on the scaled integer and the second is
    // the inherited behaviour. A null gives 0 here because GetInt64Value leaves v at 0; Size is
    // capped at 18 to keep Power10 in range.
    return ByColumn([&]() -> long double {
        int64_t v = 0;
        GetInt64Value(v);
        return static_cast<long double>(v) / static_cast<long double>(Power10(std::min(Size(), 18)));
    }, [&] { return static_cast<long double>(TBCDField::GetAsFloat()); });
}

void TQORBCDField::ScaledRangeError(long double Value) const
{
    // The limits reported are the 64-bit range at the field's places: at Size 2 about -9.2e16 to
    // 9.2e16.
    const long double unit = Size() <= 18 ? static_cast<long double>(Power10(Size())) : 1e18L;
    RangeError(static_cast<double>(Value),
               static_cast<double>(static_cast<long double>(std::numeric_limits<int64_t>::min()) / unit),
               static_cast<double>(static_cast<long double>(std::numeric_limits<int64_t>::max()) / unit));
}

void TQORBCDField::CheckMinMax(int64_t V) const
{
    // Both limits at zero mean that none are set, so a range of exactly 0 to 0 cannot be asked
    // for. One zero limit does count: 0 with a maximum of 100 refuses negative numbers.
    if (MinValue().Scaled == 0 && MaxValue().Scaled == 0)
        return;
    // MinValue and MaxValue have 4 places; compare at the larger of the two scales.
    const int places = std::max(Size(), 4);
    int64_t value = V;
    int64_t min = MinValue().Scaled;
    int64_t max = MaxValue().Scaled;
    // With Size 2, V 1234 and a MaxValue of 10, places is 4 and 123400 is compared with 100000:
    // the value is refused. A value too large for the common scale is refused as well.
    if (!RescaleInt64(value, Size(), places) || !RescaleInt64(min, 4, places) || !RescaleInt64(max, 4, places) || value < min ||
        value > max) {
        const long double unit = static_cast<long double>(Power10(std::min(Size(), 18)));
        RangeError(static_cast<double>(V / unit), MinValue().ToDouble(), MaxValue().ToDouble());
    }
}

// Value stands for Value / 10^Places: 125 with 1 place is 12.5 and becomes 1250 at Size 2.
// Rescaling comes first, since CheckMinMax and SetAsInt64 both expect Size places.
void TQORBCDField::StoreScaled(int64_t Value, int Places)
{
    int64_t v = Value;
    if (!RescaleInt64(v, Places, Size()))
        ScaledRangeError(static_cast<long double>(Value) / powl(10.0L, Places));
    CheckMinMax(v);
    SetAsInt64(v);
}

void TQORBCDField::SetAsExtended(long double X)
{
    ByColumn([&] {
        // Rounds by the current floating-point mode, by default halves to even: 0.125 at Size 2
        // gives 12.5 and is stored as 12, that is 0.12.
        const long double scaled = std::nearbyint(X * powl(10.0L, Size()));
        // The 64-bit range ends at 2^63; beyond it the value cannot be held.
        if (!std::isfinite(scaled) || scaled < -9223372036854775808.0L || scaled >= 9223372036854775808.0L)
            ScaledRangeError(X);
        // The range test must stay before this cast: converting a long double outside the range of
        // int64_t is undefined.
        const int64_t v = static_cast<int64_t>(scaled);
        CheckMinMax(v);
        SetAsInt64(v);
    }, [&] { TBCDField::SetAsFloatValue(static_cast<double>(X)); });
}

// The scaled integer, not the number: 12.34 at Size 2 gives 1234, where GetAsLargeInt takes the
// places off. A null gives 0.
int64_t TQORBCDField::GetAsInt64() const
{
    int64_t v = 0;
    GetInt64Value(v);
    return v;
}

// V must already have Size places. MinValue and MaxValue are not looked at here; StoreScaled and
// SetAsExtended call CheckMinMax first, and a direct caller has to do the same if the limits
// matter.
void TQORBCDField::SetAsInt64(int64_t V)
{
    TBcd bcd;
    Int64ToBcdScaled(Size(), bcd, V);
    SetData(&bcd);
}

std::string TQORBCDField::GetAsString() const
{
    return ByColumn([&]() -> std::string {
        int64_t v = 0;
        if (!GetInt64Value(v))
            return std::string();
        // Neither this way nor the one through TBcd passes a floating-point type, so all digits of
        // a 64-bit value are kept.
        if (Size() <= 0)
            return Int64ToText(v);
        TBcd bcd;
        Int64ToBcdScaled(Size(), bcd, v);
        return BcdToStr(bcd);
    }, [&] { return TBCDField::GetAsString(); });
}

void TQORBCDField::SetAsStringValue(const std::string& Value)
{
    if (Value.empty()) {
        Clear();
        return;
    }
    // Only a 64-bit column is handled here. With decimal places the text goes through BCD, which
    // keeps its digits exact; without places it is parsed as an integer.
    const TQORFieldDescr* descr = ColumnDescr(this);
    if (!descr || descr->SQLType != SQL_INT64) {
        TBCDField::SetAsStringValue(Value);
        return;
    }
    if (Size() > 0)
        SetAsBCDValue(StrToBcd(Value));
    else
        StoreScaled(StrToInt64(Value), 0);
}

int32_t TQORBCDField::GetAsInteger() const
{
    return ByColumn([&]() -> int32_t {
        // Halves are rounded away from zero: 2.5 gives 3 and -2.5 gives -3.
        return static_cast<int32_t>(std::lround(GetAsExtended()));
    }, [&] { return TBCDField::GetAsInteger(); });
}

void TQORBCDField::SetAsIntegerValue(int32_t Value)
{
    ByColumn([&] { StoreScaled(Value, 0); }, [&] { TBCDField::SetAsIntegerValue(Value); });
}

int64_t TQORBCDField::GetAsLargeInt() const
{
    return ByColumn([&]() -> int64_t {
        int64_t v = 0;
        GetInt64Value(v);
        RescaleInt64(v, Size(), 0);
        return v;
    }, [&] { return TBCDField::GetAsLargeInt(); });
}

void TQORBCDField::SetAsLargeIntValue(int64_t Value)
{
    ByColumn([&] { StoreScaled(Value, 0); }, [&] { TBCDField::SetAsLargeIntValue(Value); });
}

double TQORBCDField::GetAsFloat() const
{
    return static_cast<double>(GetAsExtended());
}

void TQORBCDField::SetAsFloatValue(double Value)
{
    SetAsExtended(Value);
}

Currency TQORBCDField::GetAsCurrency() const
{
    int64_t v = 0;
    // Only a column read in place (a data field of the library's dataset) answers here.
    if (bool present; !Int64InPlace(v, present)) {
        TQORCustomDataSet* dataSet = FQORDataSet.Of(DataSet());
        const TQORFieldDescr* descr = ColumnDescr(this, dataSet);
        if (!descr)
            return TBCDField::GetAsCurrency();
        // The descriptor already found is passed on, which saves a second attempt to read in place
        // and a second lookup.
        GetInt64Value(v, dataSet, descr);
    }
    // A Currency is a 64-bit integer with four places: 1234 at Size 2 becomes 123400. A number
    // that does not fit throws, while a null stays 0.
    if (!RescaleScaled(v, Size(), 4))
        throw EOverflow("Floating point overflow");
    return Currency::FromScaled(v);
}

void TQORBCDField::SetAsCurrencyValue(Currency Value)
{
    // A Currency is already scaled by four places, so it is stored without passing through a
    // floating-point type.
    ByColumn([&] { StoreScaled(Value.Scaled, 4); }, [&] { TBCDField::SetAsCurrencyValue(Value); });
}

TBcd TQORBCDField::GetAsBCD() const
{
    return ByColumn([&]() -> TBcd {
        int64_t v = 0;
        GetInt64Value(v);
        TBcd bcd;
        Int64ToBcdScaled(Size(), bcd, v);
        return bcd;
    }, [&] { return TBCDField::GetAsBCD(); });
}

void TQORBCDField::SetAsBCDValue(const TBcd& Value)
{
    ByColumn([&] {
        int64_t digits = 0;
        int places = 0;
        // The conversion to long double serves only the range message, for a value whose digits do
        // not fit 64 bits.
        if (!BcdToInt64Scaled(Value, digits, places)) {
            long double x = 0;
            BcdToExtended(Value, x);
            ScaledRangeError(x);
        }
        StoreScaled(digits, places);
    }, [&] { TBCDField::SetAsBCDValue(Value); });
}

Variant TQORBCDField::GetAsVariant() const
{
    return ByColumn([&]() -> Variant {
        int64_t v = 0;
        if (!GetInt64Value(v))
            return Variant::NullValue();
        // The variant's type follows Size: a 64-bit integer at 0, a Currency at 4, where v already
        // has the right scale, and a double for the rest, which may round a long value.
        if (Size() == 0)
            return Variant(v);
        if (Size() == 4)
            return Variant(Currency::FromScaled(v));
        return Variant(static_cast<double>(GetAsExtended()));
    }, [&] { return TBCDField::GetAsVariant(); });
}

void TQORBCDField::SetVarValue(const Variant& Value)
{
    ByColumn([&] {
        try {
            // Currency and whole numbers are stored as scaled integers, so a large Int64 keeps all
            // its digits. Other types, text among them, go through a double and are rounded to
            // Size places. A failed variant conversion is reported with the field's name.
            switch (Value.Type()) {
            case varCurrency:
                StoreScaled(Value.AsCurrency().Scaled, 4);
                return;
            case varShortInt:
            case varByte:
            case varSmallint:
            case varWord:
            case varInteger:
            case varLongWord:
            case varInt64:
                StoreScaled(Value.AsInt64(), 0);
                return;
            default:
                break;
            }
            SetAsExtended(Value.AsDouble());
        } catch (const EVariantError&) {
            DatabaseErrorFmt(DBText::FieldValueError, {DisplayName()});
        }
    }, [&] { TBCDField::SetVarValue(Value); });
}

void TQORBCDField::GetText(std::string& Text, bool DisplayText) const
{
    ByColumn([&] {
        int64_t v = 0;
        if (!GetInt64Value(v)) {
            Text.clear();
            return;
        }
        // EditFormat applies only to text for editing and only when it is set; otherwise
        // DisplayFormat serves both.
        const std::string& format = DisplayText || EditFormat().empty() ? DisplayFormat() : EditFormat();
        const int places = std::min(Size(), 18);
        if (!format.empty()) {
            if (Size() == 4)
                Text = FormatFloat(format, static_cast<long double>(v) / 10000.0L);
            else
                Text = FormatNumberText(format, ScaledInt64ToStr(places, v));
            return;
        }
        // The number of decimals shown comes from the format settings, not from Size.
        if (IsCurrency()) {
            Text = FloatToStrF(static_cast<long double>(v) / powl(10.0L, places), ffCurrency, 18,
                               FormatSettings().CurrencyDecimals);
            return;
        }
        // Plain decimal text with Size places.
        const bool negative = v < 0;
        // Negated in unsigned arithmetic: -v would overflow for the smallest int64_t, whose
        // magnitude 2^63 does fit a uint64_t.
        const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        std::string digits = std::to_string(magnitude);
        if (places > 0) {
            // Leading zeros leave at least one digit before the separator: 5 with 2 places is
            // filled to 005 and becomes 0.05 where the separator is a point.
            if (digits.size() <= static_cast<size_t>(places))
                digits.insert(0, static_cast<size_t>(places) + 1 - digits.size(), '0');
            digits.insert(digits.size() - static_cast<size_t>(places), 1, FormatSettings().DecimalSeparator);
        }
        Text = negative ? "-" + digits : digits;
    }, [&] { TBCDField::GetText(Text, DisplayText); });
}

void TQORBCDField::Assign(TPersistent* Source)
{
    if (auto* field = dynamic_cast<TBCDField*>(Source)) {
        SetValue(field->Value());
        return;
    }
    TBCDField::Assign(Source);
}

// ---------------------------------------------------------------------------------------------
// TQORBooleanField

TQORBooleanField::TQORBooleanField(TComponent* AOwner) : TBooleanField(AOwner) {}

// The size is the column's own, as flag columns come in different widths; without a column
// descriptor the inherited size holds.
int TQORBooleanField::DataSize() const
{
    const TQORFieldDescr* descr = ColumnDescr(this);
    return descr ? descr->Size : TBooleanField::DataSize();
}

bool TQORBooleanField::ReadFlag(bool& Value) const
{
    // Zeroed, so that a column narrower than the 16-bit flag leaves the rest of it 0. For a null
    // the answer is false and Value is untouched, which makes GetAsBoolean answer false and
    // GetAsString an empty string.
    uint8_t data[8] = {};
    if (!GetData(data))
        return false;
    uint16_t flag;
    std::memcpy(&flag, data, sizeof flag);
    Value = flag != 0;
    return true;
}

std::string TQORBooleanField::GetAsString() const
{
    bool value = false;
    if (!ReadFlag(value))
        return std::string();
    return value ? FStringTrue : FStringFalse;
}

void TQORBooleanField::SetAsStringValue(const std::string& Value)
{
    // 1 and T must match exactly, FStringTrue in any letter case. True is tried first, so it wins
    // if both texts are equal. The tests for an empty Value keep an empty FStringTrue or
    // FStringFalse from matching; empty text goes to the inherited method.
    if (Value == "1" || Value == "T" || (!Value.empty() && AnsiSameText(Value, FStringTrue)))
        SetAsBooleanValue(true);
    else if (Value == "0" || Value == "F" || (!Value.empty() && AnsiSameText(Value, FStringFalse)))
        SetAsBooleanValue(false);
    else
        TBooleanField::SetAsStringValue(Value);
}

bool TQORBooleanField::GetAsBoolean() const
{
    bool value = false;
    ReadFlag(value);
    return value;
}

void TQORBooleanField::SetAsBooleanValue(bool Value)
{
    // Room for the widest column; the dataset keeps the column's length of it.
    const int32_t data[2] = {Value ? 1 : 0, 0};
    SetData(data);
}

int32_t TQORBooleanField::GetAsInteger() const
{
    return GetAsBoolean() ? 1 : 0;
}

void TQORBooleanField::SetAsIntegerValue(int32_t Value)
{
    SetAsBooleanValue(Value != 0);
}

Variant TQORBooleanField::GetAsVariant() const
{
    bool value = false;
    if (!ReadFlag(value))
        return Variant::NullValue();
    return Variant(value);
}

// ---------------------------------------------------------------------------------------------
// Blobs

TQORBlobField::TQORBlobField(TComponent* AOwner) : TBlobField(AOwner) {}

bool TQORBlobField::IsNull() const
{
    // A client field counts as null when it has no content, so an empty value and a null cannot be
    // told apart there.
    if (FIsClientField)
        return BlobSize() == 0;
    return TBlobField::IsNull();
}

Variant TQORBlobField::GetAsVariant() const
{
    if (IsNull())
        return Variant::NullValue();
    return TBlobField::GetAsVariant();
}

TQORMemoField::TQORMemoField(TComponent* AOwner) : TMemoField(AOwner) {}

bool TQORMemoField::TextIsUtf8() const
{
    return ColumnTextIsUtf8(this, FCharacterSetId);
}

// The bytes are converted once, and UTF-8 goes directly to wide text without the 8-bit code page,
// so characters missing from that page are kept. SetAsWideString makes the same choice the other
// way round.
std::u16string TQORMemoField::GetAsWideString() const
{
    const std::string bytes = TMemoField::GetAsString();
    if (TextIsUtf8())
        return Utf8ToWide(bytes);
    return AnsiToWide(bytes);
}

void TQORMemoField::SetAsWideString(const std::u16string& Value)
{
    if (TextIsUtf8())
        TMemoField::SetAsStringValue(WideToUtf8(Value));
    else
        TMemoField::SetAsStringValue(WideToAnsi(Value));
}

Variant TQORMemoField::GetAsVariant() const
{
    if (IsNull())
        return Variant::NullValue();
    // UTF-8 memos answer a wide string and others the inherited variant, so callers must be ready
    // for either type.
    if (TextIsUtf8())
        return Variant(GetAsWideString());
    return TMemoField::GetAsVariant();
}

// ---------------------------------------------------------------------------------------------
// TQORGuidField

TQORGuidField::TQORGuidField(TComponent* AOwner) : TGuidField(AOwner) {}

void TQORGuidField::CheckTypeSize(int Value) const
{
    // 16 is the size of a binary GUID, 38 the length of its text with braces and hyphens.
    if (Value != 16 && Value != 38)
        DatabaseError(DBText::InvalidFieldSize);
}

void TQORGuidField::GetGuid(TGUID& G) const
{
    uint8_t data[40] = {};
    // Set before the read, so that a null leaves the zero GUID, the value SetGuid writes as null.
    G = TGUID();
    if (GetData(data))
        std::memcpy(&G, data, sizeof G);
}

void TQORGuidField::SetGuid(const TGUID& G)
{
    // The zero GUID is stored as null and so cannot be kept as a value of its own.
    if (IsZeroGuid(G)) {
        Clear();
        return;
    }
    // The whole data size and then some: a validation handler reads the native size.
    uint8_t data[40] = {};
    std::memcpy(data, &G, sizeof G);
    SetData(data);
}

bool TQORGuidField::GetValue(std::string& Value) const
{
    uint8_t data[40] = {};
    if (!GetData(data))
        return false;
    TGUID g;
    std::memcpy(&g, data, sizeof g);
    Value = GuidText(g);
    return true;
}

std::string TQORGuidField::GetAsString() const
{
    std::string value;
    return GetValue(value) ? value : std::string();
}

void TQORGuidField::SetAsStringValue(const std::string& Value)
{
    if (Value.empty())
        Clear();
    else
        SetGuid(ParseGuid(Value));
}

Variant TQORGuidField::GetAsVariant() const
{
    std::string value;
    if (!GetValue(value))
        return Variant::NullValue();
    return value;
}

void TQORGuidField::SetVarValue(const Variant& Value)
{
    // The variant goes through its text, which must be empty, to clear the field, or have the form
    // ParseGuid accepts.
    SetAsStringValue(Value.AsString());
}

// ---------------------------------------------------------------------------------------------
// TQORArrayField

TQORArrayField::TQORArrayField(TComponent* AOwner) : TBytesField(AOwner) {}

TQORArrayField::~TQORArrayField() = default;

TQORFieldDescr TQORArrayField::ColumnVar() const
{
    TQORCustomDataSet* dataSet = QORDataSetOf(this);
    if (!dataSet) {
        TQORFieldDescr none;
        none.SQLType = 65535;
        return none;
    }
    return dataSet->GetColumnVar(const_cast<TQORArrayField*>(this));
}

// Null until the select statement is prepared and has the column. The pointer is taken from the
// statement's current variables, and the methods here fetch it anew on each call instead of
// keeping it.
TpQORArray* TQORArrayField::ArrayObject() const
{
    TQORCustomDataSet* dataSet = QORDataSetOf(this);
    if (!dataSet || FieldKind() != fkData || FieldNo() < 1)
        return nullptr;
    TQORQuery* query = dataSet->SelectQuery();
    if (!query->Prepared() || FieldNo() > query->Current()->Count())
        return nullptr;
    return query->Current()->GetVars(FieldNo() - 1)->ArrayObject();
}

int TQORArrayField::ArraySize() const
{
    const TpQORArray* array = ArrayObject();
    return array ? array->GetSliceSize() : 0;
}

void TQORArrayField::LoadBuffer()
{
    // At least DataSize() bytes, the room GetData needs, and more when the array's slice is
    // larger.
    FBuffer.assign(static_cast<size_t>(std::max({ArraySize(), DataSize(), 8})), '\0');
    GetData(FBuffer.data());
}

void TQORArrayField::StoreBuffer()
{
    // The buffer may have become shorter than the data size; it is filled up with zeros, so that
    // SetData does not read past its end.
    if (FBuffer.size() < static_cast<size_t>(DataSize()))
        FBuffer.resize(static_cast<size_t>(DataSize()), '\0');
    SetData(FBuffer.data());
}

// The record holds the array's eight-byte id, not its elements. A null gives an id of zeros.
ISC_QUAD TQORArrayField::HeldId() const
{
    ISC_QUAD held{};
    std::string data(static_cast<size_t>(std::max<int>(DataSize(), sizeof held)), '\0');
    if (GetData(data.data()))
        std::memcpy(&held, data.data(), sizeof held);
    return held;
}

Variant TQORArrayField::GetAsVariant() const
{
    const TpQORArray* array = ArrayObject();
    if (!array)
        return Variant();
    if (IsNull())
        return Variant::NullValue();
    // A value set through SetVarValue is answered from memory as long as the record still holds
    // the id it was written under; with another id in the record the array is fetched. The fetch
    // uses the dataset's own transaction handle, which may differ from the update transaction the
    // array was written in.
    if (FWritten && SameBlobID(HeldId(), FWrittenId))
        return FWrittenValue;
    TQORCustomDataSet& dataSet = *QORDataSetOf(this);
    return array->GetFieldArrayValues(const_cast<TQORArrayField*>(this), dataSet.GetDBHandle(), dataSet.GetTRHandle());
}

void TQORArrayField::SetVarValue(const Variant& Value)
{
    const TpQORArray* array = ArrayObject();
    if (!array)
        RaiseClientError(59, {ComponentFullName(DataSet()) + "." + FieldName()});
    TQORCustomDataSet& dataSet = *QORDataSetOf(this);
    // Checked before the array is written, so that a refused change leaves nothing behind.
    dataSet.CheckEditKind();
    // Must come before the write, which needs the handle of a running update transaction.
    dataSet.StartUpdateTransaction();
    // The id, the value and the flag are taken over only once the write has succeeded; if it
    // throws, GetAsVariant goes on with what they held before.
    FWrittenId = array->PutFieldArrayValues(Value, this, dataSet.GetDBHandle(), dataSet.UpdateTransaction()->Handle());
    FWrittenValue = Value;
    FWritten = true;
}

void TQORArrayField::GetText(std::string& Text, bool /*DisplayText*/) const
{
    // The elements are not shown; only the letter case tells a null, (Array), from a value,
    // (ARRAY).
    Text = IsNull() ? "(Array)" : "(ARRAY)";
}

// ---------------------------------------------------------------------------------------------
// Class choice and preparation

TFieldClass QORFieldClassFor(TFieldType Type)
{
    // A type not listed gives null, so callers must test the answer. ftBytes leads to the array
    // field, and five binary types share TQORBlobField, while ftMemo and ftGraphic have classes of
    // their own.
    switch (Type) {
    case ftString:
        return FieldClassOf<TQORStringField>();
    case ftSmallint:
        return FieldClassOf<TQORSmallIntField>();
    case ftInteger:
        return FieldClassOf<TQORIntegerField>();
    case ftWord:
        return FieldClassOf<TWordField>();
    case ftBoolean:
        return FieldClassOf<TQORBooleanField>();
    case ftFloat:
        return FieldClassOf<TQORFloatField>();
    case ftCurrency:
        return FieldClassOf<TCurrencyField>();
    case ftBCD:
        return FieldClassOf<TQORBCDField>();
    case ftDate:
        return FieldClassOf<TQORDateField>();
    case ftTime:
        return FieldClassOf<TQORTimeField>();
    case ftDateTime:
        return FieldClassOf<TQORDateTimeField>();
    case ftBytes:
        return FieldClassOf<TQORArrayField>();
    case ftVarBytes:
        return FieldClassOf<TVarBytesField>();
    case ftAutoInc:
        return FieldClassOf<TAutoIncField>();
    case ftGraphic:
        return FieldClassOf<TGraphicField>();
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
        return FieldClassOf<TQORBlobField>();
    case ftMemo:
        return FieldClassOf<TQORMemoField>();
    case ftWideString:
        return FieldClassOf<TQORWideStringField>();
    case ftLargeint:
        return FieldClassOf<TQORLargeIntField>();
    case ftGuid:
        return FieldClassOf<TQORGuidField>();
    default:
        return nullptr;
    }
}

// Answers whether the field's class is one that takes a default here: the boolean and string
// fields of the library. For others it does nothing and returns false.
bool QORApplyColumnDefault(TField* Field, const std::string& DefaultText, bool DefaultIsEmptyText)
{
    if (dynamic_cast<TQORBooleanField*>(Field)) {
        // Only the text 1, with blanks around it ignored, gives T; any other text, an empty one
        // included, gives F.
        Field->SetDefaultExpression(Trimmed(DefaultText) == "1" ? "T" : "F");
        return true;
    }
    if (auto* field = dynamic_cast<TQORStringField*>(Field)) {
        // An empty DefaultText does not say whether the default is an empty text or absent, so the
        // flag carries that; a default expression is set only for text that is not empty.
        field->SetEmptyStrDefault(DefaultIsEmptyText);
        if (!DefaultText.empty())
            field->SetDefaultExpression("'" + DefaultText + "'");
        return true;
    }
    return false;
}

void QORApplyMemoCharSet(TField* Field, int CharSetId)
{
    // Memo fields are handed their id here, while string fields look theirs up in CharacterSetId.
    // Fields of other classes are left alone.
    if (auto* memo = dynamic_cast<TQORMemoField*>(Field))
        memo->SetCharacterSetId(CharSetId);
}

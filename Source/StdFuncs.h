// Number, date and component routines: exact decimal values (64-bit integers with a scale, BCD,
// decimal text) where money-like values are concerned, display formatting of decimal text, the full
// name of a component used in every library message, bit and random helpers, and the timer
// component used for deferred work.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Components.h"
#include "FmtBcd.h"
#include "SysUtils.h"
#include "Variants.h"

class TEventLoop;
class TField;
class TStream;

// ---------------------------------------------------------------------------------------------
// Components

// Names along the owner chain, outermost owner first, joined by "."; unnamed components are left
// out; empty for no component.
std::string ComponentFullName(const TComponent* Component);
// True when the component or any of its owners is being loaded.
bool OwnerIsLoading(const TComponent* Component);

// ---------------------------------------------------------------------------------------------
// Dates

// The words a date value may be given as instead of a date (case-sensitive).
bool IsDateMacro(const std::string& S);
TTimeStamp MakeTimeStamp(int Day, int TimeMs);
// The date-time of TS; day 0 (the day before 0001-01-01) is accepted as day 1 less one day.
TDateTime TimeStampToDateTimeEx(const TTimeStamp& TS);
// The date-time of the start of a day number.
TDateTime DaysToDateTime(int Day);

// ---------------------------------------------------------------------------------------------
// Extended values

// 10^Exponent from the library's table of the powers 10^-18 .. 10^18; other exponents raise
// ERangeError "Range check error".
long double PowerOfTen(int Exponent);
// Int(X) + Round(Frac(X) x 10^Digits) / 10^Digits, Round taking halves to the even neighbour (so
// with 0 digits a half fraction goes to 0). Digits below 0 leave the integer part; above 18 leave X
// as it is.
long double RoundExtended(int Digits, long double X);
// Decimal digits of the integer part of X: 0 below 1 (in absolute value), at most 19.
int IntDigitCount(long double X);

// ---------------------------------------------------------------------------------------------
// BCD and scaled 64-bit integers

// A BCD of value Value / 10^Scale (32 digits, more when Scale needs them). Scale below 0 raises
// EBcdException "Invalid BCD value", above 63 EBcdOverflowException "BCD overflow".
void Int64ToBcdScaled(int Scale, TBcd& Bcd, int64_t Value);
// The BCD's digits as a signed 64-bit integer and its places as Scale. A BCD of precision 0 is 0.
// False when the digits leave the 64-bit range or the BCD is invalid.
bool BcdToInt64Scaled(const TBcd& Bcd, int64_t& Value, int& Scale);
// A scaled integer of From places after the point brought to To places, halves to even (more than
// 18 places dropped give 0); false when it leaves the 64-bit range.
bool RescaleInt64(int64_t& Value, int From, int To);
// 10^0 .. 10^18 as integers.
inline constexpr int64_t IntegerPowersOfTen[19] = {1LL,
                                                   10LL,
                                                   100LL,
                                                   1000LL,
                                                   10000LL,
                                                   100000LL,
                                                   1000000LL,
                                                   10000000LL,
                                                   100000000LL,
                                                   1000000000LL,
                                                   10000000000LL,
                                                   100000000000LL,
                                                   1000000000000LL,
                                                   10000000000000LL,
                                                   100000000000000LL,
                                                   1000000000000000LL,
                                                   10000000000000000LL,
                                                   100000000000000000LL,
                                                   1000000000000000000LL};
// X = the BCD's value; false for BCDs that BcdToInt64Scaled refuses or with more than 18 places.
bool BcdToExtended(const TBcd& Bcd, long double& X);
// 1 when A > B, -1 when A < B, 0 when equal.
int CompareBcd(const TBcd& A, const TBcd& B);
// The BCD's text with "." as decimal separator whatever the settings say.
std::string BcdToStrPoint(const TBcd& Bcd);
std::string BcdToStrPoint(const TBcd& Bcd, const TFormatSettings& Settings);

// Decimal text of a 64-bit integer.
std::string Int64ToText(int64_t Value);
// Value with Scale implied decimal places, written with Separator; trailing fraction zeros and a
// separator left last are dropped. Scale 0 or less: the integer text.
std::string ScaledInt64ToStrSep(int Scale, char Separator, int64_t Value);
// The same with the settings' decimal separator.
std::string ScaledInt64ToStr(int Scale, int64_t Value);
std::string ScaledInt64ToStr(int Scale, int64_t Value, const TFormatSettings& Settings);

// ---------------------------------------------------------------------------------------------
// Field values

// Reads Field's value into Buffer (native format; null Buffer: only whether there is one) through
// its dataset's field-data operation; with Old the value before editing, the dataset switched to
// the old-value state for the read and back (unless it already is in it). False for null.
bool ReadFieldValue(TField* Field, bool Old, void* Buffer);
// V = the BCD value of Field (a BCD field) as text with the settings' decimal separator, or "."
// with PointSeparator; V is left as it was (unassigned) when there is no value.
void BcdFieldValueToVariant(TField* Field, bool Old, bool PointSeparator, Variant& V);
void BcdFieldValueAsVariant(TField* Field, bool Old, Variant& V);

// ---------------------------------------------------------------------------------------------
// Decimal text (optional sign, digits, the settings' decimal separator)

// S rounded to Digits fraction digits, halves away from zero; S unchanged when it has no more
// fraction digits than that. Digits 0 drops the separator; negative Digits count as 0.
std::string RoundDecimalText(const std::string& S, int Digits);
std::string RoundDecimalText(const std::string& S, int Digits, const TFormatSettings& Settings);
// S is not empty and holds only "0" and the decimal separator.
bool IsZeroNumberText(const std::string& S);
bool IsZeroNumberText(const std::string& S, const TFormatSettings& Settings);
// Value formatted by a display format: placeholders "#", ",", "." and "0", every other character
// a literal; up to three sections "positive;negative;zero". Nested: Format is one section (its own
// sign is written by the format).
std::string FormatNumberText(const std::string& Format, const std::string& Value, bool Nested = false);
std::string FormatNumberText(const std::string& Format, const std::string& Value, bool Nested,
                             const TFormatSettings& Settings);

// ---------------------------------------------------------------------------------------------
// Streams, integers, bits, random numbers

// Writes the data of an array variant with at least one element to Stream from position 0 (the
// stream's size becomes the data size) and answers the bytes written; 0 for anything else or no
// stream. Arrays of Variants or of wide strings have no plain data: EVariantError
// "Invalid variant type".
int64_t VariantToStream(const Variant& V, TStream* Stream);

int MinInt(int A, int B);
// 1, -1 or 0 by the sign of N.
int SignOf(int64_t N);

// From + a pseudo-random number in 0 .. To - From - 1; From when To <= From.
int RandomRange(int From, int To);
// Len random decimal digits.
std::string RandomDigits(int Len);

// Sets the x87 precision control to extended (64-bit mantissa).
void SetExtendedFPUPrecision();

// Bit 0..7 of a byte; other bit numbers raise ERangeError "Range check error".
bool IsBitSet(uint8_t B, int Bit);
uint8_t ChangeBit(uint8_t B, int Bit, bool State);

// ---------------------------------------------------------------------------------------------
// TQORTimer

// A timer on the event loop of the thread that creates it. The loop's timer exists only while
// Enabled, Interval is not 0 and OnTimer is assigned, and is armed anew whenever one of them
// changes. When the loop refuses a timer the setter raises EOutOfResources
// "Not enough timers available" and the property keeps its new value.
class TQORTimer : public TComponent {
public:
    explicit TQORTimer(TComponent* AOwner);
    ~TQORTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(const TNotifyEvent& Value);

protected:
    // Called by the loop when the interval has passed: calls OnTimer when assigned.
    virtual void Timer();

private:
    void UpdateTimer();
    void KillLoopTimer();

    bool FEnabled = true;
    uint32_t FInterval = 1000;
    TNotifyEvent FOnTimer;
    std::shared_ptr<TEventLoop> FLoop;
};

// Values at any byte position of a buffer (a record buffer, an array slice): packed without alignment.
namespace QORRecordBytes {
template <class T>
T Load(const void* P)
{
    T value;
    std::memcpy(&value, P, sizeof value);
    return value;
}

template <class T>
void Store(void* P, T Value)
{
    std::memcpy(P, &Value, sizeof Value);
}
}  // namespace QORRecordBytes

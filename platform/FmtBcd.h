// The platform's binary-coded decimal: up to 64 decimal digits with up to 63 of them after the point.
#pragma once

#include <cstdint>
#include <string>

#include "Exceptions.h"
#include "SysUtils.h"
#include "Variants.h"

// Precision digits, two per byte of Fraction, the first digit in the high nibble of Fraction[0];
// the last `places` of them follow the decimal point. SignSpecialPlaces: bit 0x80 is the sign
// (negative), the low 6 bits the places. A Precision of 0 is the value 0.
struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    uint8_t Fraction[32] = {};
};

constexpr int MaxFMTBcdFractionSize = 64;
constexpr uint8_t BcdSignBit = 0x80;
constexpr uint8_t BcdPlacesMask = 0x3F;

// Decimal text: blanks around it, an optional sign, digits with the settings' decimal separator.
// Leading integer zeros are dropped, fraction digits kept as written (trailing zeros only when
// the digits would not fit otherwise). StrToBcd raises EBcdException
// "'%s' is not a valid BCD value", or EBcdOverflowException "BCD overflow" when more than 64
// digits or 63 places are needed.
bool TryStrToBcd(const std::string& text, TBcd& bcd);
bool TryStrToBcd(const std::string& text, TBcd& bcd, const TFormatSettings& settings);
TBcd StrToBcd(const std::string& text);
TBcd StrToBcd(const std::string& text, const TFormatSettings& settings);
// Shortest text: no leading integer zeros (one "0" before the separator at least), no trailing
// fraction zeros, no separator without fraction, "-" only for a value other than 0.
// A BCD with more than 64 digits or a digit above 9 raises EBcdException "Invalid BCD value".
std::string BcdToStr(const TBcd& bcd);
std::string BcdToStr(const TBcd& bcd, const TFormatSettings& settings);

// The value with exactly `precision` digits (left-padded with zeros) and `decimals` places,
// rounded half away from zero; false (bcd untouched) when the integer part does not fit or
// precision / decimals are out of range.
bool CurrToBCD(Currency value, TBcd& bcd, int precision = 32, int decimals = 4);
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places);
// Rounded half away from zero to 4 places; false when the value leaves the currency's range or the
// BCD is invalid.
bool BCDToCurr(const TBcd& bcd, Currency& value);

// 15 significant digits, as the floating-point text conversion gives them; digits past 63 places
// are rounded away. NaN and infinities raise EBcdException, values of more than 64 integer digits
// EBcdOverflowException.
TBcd DoubleToBcd(double value);
void DoubleToBcd(double value, TBcd& bcd);
// The nearest double.
double BcdToDouble(const TBcd& bcd);
TBcd IntegerToBcd(int32_t value);

// Digits needed to write the value: integer digits without leading zeros plus the places (at
// least 1).
int BcdPrecision(const TBcd& bcd);
int BcdScale(const TBcd& bcd);
// -1, 0 or 1 by value (places and padding do not matter; -0 equals 0).
int BcdCompare(const TBcd& a, const TBcd& b);

// Number, date and text routines of the platform, and the type-checked Format.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "Exceptions.h"

using TDateTime = double;  // days since 1899-12-30; negative dates are day minus fraction

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '.';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "dd.mm.yyyy";
    std::string LongDateFormat = "d MMMM yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    int CurrencyDecimals = 2;
    int TwoDigitYearCenturyWindow = 50;
    // Currency texts (%m, ffCurrency): CurrencyFormat 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"; NegCurrFormat
    // 0..15 as the platform numbers its negative patterns, from "($1)" to "(1 $)".
    std::string CurrencyString;
    int CurrencyFormat = 0;
    int NegCurrFormat = 1;
    std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames = {"January", "February", "March",     "April",
                                                  "May",     "June",     "July",      "August",
                                                  "September", "October", "November", "December"};
    // Sunday first, as DayOfWeek counts.
    std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
};

// The one process-wide settings object; routines without an explicit settings argument use it.
TFormatSettings& FormatSettings();

// One argument of Format, as the platform's "array of const" carries it.
class TFormatArg {
public:
    enum class Kind { Int, UInt, Float, String, Char, Pointer };
    TFormatArg(int v) : FKind(Kind::Int), FInt(v) {}
    TFormatArg(long v) : FKind(Kind::Int), FInt(v), FWide(sizeof v > 4) {}
    TFormatArg(long long v) : FKind(Kind::Int), FInt(v), FWide(true) {}
    TFormatArg(unsigned v) : FKind(Kind::UInt), FUInt(v) {}
    TFormatArg(unsigned long v) : FKind(Kind::UInt), FUInt(v) {}
    TFormatArg(unsigned long long v) : FKind(Kind::UInt), FUInt(v) {}
    TFormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
    TFormatArg(long double v) : FKind(Kind::Float), FFloat(v) {}
    TFormatArg(char v) : FKind(Kind::Char), FString(1, v) {}
    TFormatArg(const char* v) : FKind(Kind::String), FString(v ? v : "") {}
    TFormatArg(const std::string& v) : FKind(Kind::String), FString(v) {}
    TFormatArg(const void* v) : FKind(Kind::Pointer), FPointer(v) {}

    Kind GetKind() const { return FKind; }
    int64_t AsInt() const { return FInt; }
    // A 64-bit integer argument: %u and %x show a negative one as its 64-bit pattern.
    bool IsWide() const { return FWide; }
    uint64_t AsUInt() const { return FUInt; }
    long double AsFloat() const { return FFloat; }
    const std::string& AsString() const { return FString; }
    const void* AsPointer() const { return FPointer; }

private:
    Kind FKind;
    int64_t FInt = 0;
    bool FWide = false;
    uint64_t FUInt = 0;
    long double FFloat = 0;
    std::string FString;
    const void* FPointer = nullptr;
};

// printf-style placeholders as the platform has them: %s %d %u %x (upper case) %f %g %e %n %m %p,
// index ("%1:s"), "-", width, precision and "*". A placeholder without a fitting argument raises
// EConvertError "Format '%s' invalid or incompatible with argument".
std::string Format(const std::string& fmt, std::initializer_list<TFormatArg> args);
std::string Format(const std::string& fmt, std::initializer_list<TFormatArg> args,
                   const TFormatSettings& settings);

// --- Text

// Without leading and/or trailing blanks (characters 0..32).
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
// The same, trimming the given string in place (no copy of a string that is dropped anyway).
std::string TrimRight(std::string&& s);

// --- Integers

std::string IntToStr(int value);
std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hex, at least `digits` digits; negative values as their 32-bit (int) or 64-bit pattern.
std::string IntToHex(int value, int digits);
std::string IntToHex(int64_t value, int digits);

// Other integer types (unsigned, size_t, short...) without ambiguity between the two overloads.
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, int> && !std::is_same_v<T, int64_t> &&
             !std::is_same_v<T, bool>)
std::string IntToStr(T value)
{
    if constexpr (std::is_signed_v<T>)
        return IntToStr(static_cast<int64_t>(value));
    else
        return UIntToStr(static_cast<uint64_t>(value));
}
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, int> && !std::is_same_v<T, int64_t> &&
             !std::is_same_v<T, bool>)
std::string IntToHex(T value, int digits)
{
    return IntToHex(static_cast<int64_t>(value), digits);
}
// Decimal or hex ("$FF", "0xFF") with an optional sign; leading blanks are skipped, anything after
// the digits is an error. StrToInt raises EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(const std::string& s, int& value);
int StrToInt(const std::string& s);
int StrToIntDef(const std::string& s, int defaultValue);
bool TryStrToInt64(const std::string& s, int64_t& value);
int64_t StrToInt64(const std::string& s);
int64_t StrToInt64Def(const std::string& s, int64_t defaultValue);

// --- Floating point

// Digits, an optional sign, the settings' decimal separator and an exponent ("1,5E-3"); blanks around
// the number allowed. StrToFloat raises EConvertError "'%s' is not a valid floating point value".
bool TryStrToFloat(const std::string& s, double& value);
bool TryStrToFloat(const std::string& s, double& value, const TFormatSettings& settings);
double StrToFloat(const std::string& s);
double StrToFloat(const std::string& s, const TFormatSettings& settings);
double StrToFloatDef(const std::string& s, double defaultValue);
double StrToFloatDef(const std::string& s, double defaultValue, const TFormatSettings& settings);

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
// precision = significant digits (at most 18); digits = exponent digits (ffGeneral, ffExponent) or
// decimals (ffFixed, ffNumber, ffCurrency). Rounding is half away from zero on the decimal digits.
// Values with more integer digits than `precision` fall back to ffGeneral. NaN and infinities give
// "NAN", "INF", "-INF".
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits);
std::string FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                        const TFormatSettings& settings);
// 15 significant digits, ffGeneral: "0.1", "1.5", "1E20", "1E-5".
std::string FloatToStr(long double value);
std::string FloatToStr(long double value, const TFormatSettings& settings);
// Picture formats: up to three sections "positive;negative;zero" of "0" (digit), "#" (optional digit),
// "." (decimal separator), "," (thousand separators), "E+", "E-" (exponent) and literals, quoted with
// '...' or "..." where needed. An empty format is FloatToStr.
std::string FormatFloat(const std::string& format, long double value);
std::string FormatFloat(const std::string& format, long double value, const TFormatSettings& settings);

// --- Date and time

// TTimeStamp: Time = milliseconds since midnight, Date = days since 0001-01-01 (that day = 1).
struct TTimeStamp {
    int Time = 0;
    int Date = 0;
};

constexpr int MSecsPerDay = 86400000;
constexpr int DateDelta = 693594;  // TTimeStamp.Date of 1899-12-30, TDateTime 0

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
int DaysInMonth(TDateTime value);
// EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
// The local date, time of day and both.
TDateTime Date();
TDateTime Time();
TDateTime Now();

TTimeStamp DateTimeToTimeStamp(TDateTime value);
[[noreturn]] void RaiseInvalidTimeStamp(const TTimeStamp& value);
// EConvertError "'%d.%d' is not a valid timestamp" (Date, Time) for a day below 1 or a time outside
// the day. Inline: every date-time read from a dataset passes here.
inline TDateTime TimeStampToDateTime(const TTimeStamp& value)
{
    if (value.Date < 1 || value.Time < 0 || value.Time >= MSecsPerDay) RaiseInvalidTimeStamp(value);
    const double days = value.Date - DateDelta;
    const double time = value.Time / static_cast<double>(MSecsPerDay);
    return days < 0 ? days - time : days + time;
}
// Date 0 (invalid) for a negative count or one beyond the day range.
inline TTimeStamp MSecsToTimeStamp(int64_t msecs)
{
    TTimeStamp stamp;
    if (msecs < 0 || msecs / MSecsPerDay > INT_MAX) return stamp;
    stamp.Date = static_cast<int>(msecs / MSecsPerDay);
    stamp.Time = static_cast<int>(msecs % MSecsPerDay);
    return stamp;
}
int64_t TimeStampToMSecs(const TTimeStamp& value);

// Minutes added on the time line (negative dates handled); the year of a value; the value with its
// year replaced, raising EConvertError "'%s' is not a valid date and time" when the day does not exist
// in that year.
TDateTime IncMinute(TDateTime value, int64_t minutes = 1);
int YearOf(TDateTime value);
TDateTime RecodeYear(TDateTime value, int year);

// Text to date: numbers separated by the settings' DateSeparator in the order of ShortDateFormat
// (day-month-year, month-day-year or year-month-day); without the year the current one; years of one
// or two digits go through TwoDigitYearCenturyWindow. Time: h[:n[:s[.z]]] with the TimeSeparator and
// an optional AM/PM. Date and time: a date, then a time after blanks, or a time alone.
// EConvertError "'%s' is not a valid date", "'%s' is not a valid time", "'%s' is not a valid date and time".
bool TryStrToDate(const std::string& s, TDateTime& value);
bool TryStrToDate(const std::string& s, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToDate(const std::string& s);
TDateTime StrToDate(const std::string& s, const TFormatSettings& settings);
TDateTime StrToDateDef(const std::string& s, TDateTime defaultValue);
TDateTime StrToDateDef(const std::string& s, TDateTime defaultValue, const TFormatSettings& settings);
bool TryStrToTime(const std::string& s, TDateTime& value);
bool TryStrToTime(const std::string& s, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToTime(const std::string& s);
TDateTime StrToTime(const std::string& s, const TFormatSettings& settings);
TDateTime StrToTimeDef(const std::string& s, TDateTime defaultValue);
TDateTime StrToTimeDef(const std::string& s, TDateTime defaultValue, const TFormatSettings& settings);
bool TryStrToDateTime(const std::string& s, TDateTime& value);
bool TryStrToDateTime(const std::string& s, TDateTime& value, const TFormatSettings& settings);
TDateTime StrToDateTime(const std::string& s);
TDateTime StrToDateTime(const std::string& s, const TFormatSettings& settings);
TDateTime StrToDateTimeDef(const std::string& s, TDateTime defaultValue);
TDateTime StrToDateTimeDef(const std::string& s, TDateTime defaultValue, const TFormatSettings& settings);

// Date-time pictures (letters in either case): d dd ddd dddd ddddd (short date) dddddd (long date),
// m mm mmm mmmm (minutes right after an hour), yy yyyy, h hh, n nn, s ss, z zzz, t (short time),
// tt (long time), c (short date, then long time unless it is midnight), am/pm, a/p, ampm
// (12-hour clock), "/" and ":" as the settings' separators, '...' and "..." literals.
std::string FormatDateTime(const std::string& format, TDateTime value);
std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& settings);
std::string DateToStr(TDateTime value);
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);

// --- Files (names are 1251 text; the file system sees them as UTF-8)

constexpr char PathDelim = '/';

std::string ExtractFileName(const std::string& fileName);
std::string ExtractFilePath(const std::string& fileName);  // with the trailing delimiter
std::string ExtractFileExt(const std::string& fileName);   // with the dot; empty when none
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);
std::string IncludeTrailingPathDelimiter(const std::string& path);
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& directory);
// Creates the directory and its missing parents; false when that fails or the name is empty.
bool ForceDirectories(const std::string& directory);
bool DeleteFile(const std::string& fileName);

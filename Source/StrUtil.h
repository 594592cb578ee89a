// The library's string routines on 8-bit (Windows-1251) strings: parameter-name prefixes, SQL
// identifier quoting by dialect over the reserved-word table, searches, replacing, word splitting,
// mask, wildcard and SQL LIKE matching, trimming, string-list helpers and date-text conversion.
// Positions are 1-based as in the rest of the library; a blank is any character of code 0 to 32.
#pragma once

#include <bitset>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils.h"

class TStrings;

// A set of 8-bit characters, as the delimiter and boundary arguments below take it.
class TCharSet {
public:
    TCharSet() = default;
    TCharSet(std::string_view chars) { Add(chars); }
    TCharSet(const char* chars) : TCharSet(std::string_view(chars)) {}
    TCharSet(const std::string& chars) : TCharSet(std::string_view(chars)) {}
    TCharSet(std::initializer_list<char> chars) { Add(std::string_view(chars.begin(), chars.size())); }

    TCharSet& Add(char c)
    {
        FBits.set(static_cast<unsigned char>(c));
        return *this;
    }
    TCharSet& Add(std::string_view chars)
    {
        for (char c : chars)
            Add(c);
        return *this;
    }
    bool Contains(char c) const { return FBits.test(static_cast<unsigned char>(c)); }

private:
    std::bitset<256> FBits;
};

// --- Parameter-name prefixes of dataset statements ("OLD_", "NEW_", "MAS_", letters in either case)
bool IsOldParamName(const std::string& Name);
bool IsNewParamName(const std::string& Name);
bool IsMasterParamName(const std::string& Name);

// --- SQL identifiers
// The reserved words, sorted by ordinal comparison with a..z folded to upper case ("ROWS" twice).
const std::vector<std::string>& SQLReservedWords();
// Whether Name must be written in double quotes in dialect 3. AllowLower: lower-case letters are
// acceptable because the name will be folded to upper case.
bool NeedsQuotes(const std::string& Name, bool AllowLower);
bool NeedsQuotesStrict(const std::string& Name);
bool NeedsQuotesLoose(const std::string& Name);
// Dialect 1: trimmed and upper-cased. Other dialects: quoted (inner double quotes doubled) when
// needed, else upper-cased; an empty name or one that begins with a double quote is left alone.
std::string FormatIdentifier(int Dialect, const std::string& Name, bool FoldLowerCase);
void FormatIdentifier(int Dialect, const std::string& Name, bool FoldLowerCase, std::string& Result);
// Dialect 1: trimmed and upper-cased. Other dialects: quoted when needed, else unchanged.
std::string QuoteIdentifierIfNeeded(int Dialect, const std::string& Name);
void QuoteIdentifierIfNeeded(int Dialect, const std::string& Name, std::string& Result);

// --- "Name=Value" texts
std::string GetAfterEquals(const std::string& S);
void SplitAtEquals(const std::string& S, std::string& Name, std::string& Value);

// --- Hex digits
// The value of a hex digit (either case); -1 for any other character.
int HexDigitValue(char C);
// The upper-case digit of the low four bits of Value.
char HexDigitChar(int Value);

// --- UTF-8
// Bytes of the first Count characters of a UTF-8 text (all of it when it has fewer).
size_t Utf8PrefixLength(std::string_view Text, int Count);

// --- Tests, case and trimming
bool IsPrefix(const std::string& Prefix, const std::string& S);
bool IsBlank(const std::string& S);
void LowerASCIIInPlace(std::string& S);
std::string UpperASCII(const std::string& S);
// Upper-cases a..z at positions From..To; To 0 or beyond the end means up to the end.
void UpperCaseRange(std::string& S, int From, int To);
std::string TrimStr(const std::string& S);
void TrimInPlace(std::string& S);
void TrimRightInPlace(std::string& S);
// First and last non-blank positions; First 0 and Last -1 when S holds no non-blank character.
void TrimBounds(const std::string& S, int& First, int& Last);

// --- Pieces of strings
// Count characters from Index (an Index below 1 counts as 1); Count is clamped to the end.
std::string SubString(const std::string& S, int Index, int Count);
void CopyInto(const std::string& S, std::string& Target, int Index, int Count);
std::string MakeCharString(char C, int Count);
int StrLength(const char* P);

// --- Comparisons
bool StrInArray(const std::string& S, std::initializer_list<std::string_view> Items);
bool StrEqual(bool LocaleInsensitive, const std::string& A, const std::string& B);
bool EqualStrings(const std::string& A, const std::string& B, bool CaseSensitive);
std::string IIfStr(bool Condition, const std::string& A, const std::string& B);

// --- Searches; all return a 1-based position or 0
int PosChar(char C, const std::string& S);
int PosCharFrom(char C, const std::string& S, int From);
int PosCaseInsensitive(const std::string& SubStr, const std::string& S);
// First position at or after From where SubStr lies wholly within the first Limit characters of S.
int PosInRange(const std::string& SubStr, const std::string& S, int From, int Limit);
int PosFrom(const std::string& SubStr, const std::string& S, int From);
// First occurrence standing at the start or after a character of Before, and ending at the end or
// before a character of After.
int PosWord(const std::string& SubStr, const std::string& S, const TCharSet& Before, const TCharSet& After);
int PosWordCI(const std::string& SubStr, const std::string& S, const TCharSet& Before, bool LocaleUpper,
              const TCharSet& After);
int FirstPosOfAny(const TCharSet& Chars, const std::string& S);

// --- Replacing (left to right, no overlaps, replacements not searched again)
std::string ReplaceStr(const std::string& S, const std::string& Old, const std::string& New);
std::string ReplaceStrCI(const std::string& S, const std::string& Old, const std::string& New, bool LocaleUpper);
// ReplaceStr applied to positions FromPos..ToPos only (note the argument order).
std::string ReplaceStrInRange(const std::string& S, const std::string& Old, const std::string& New, int ToPos,
                              int FromPos);

// --- Words: maximal runs of characters outside Delimiters
std::string ExtractWord(int N, const std::string& S, const TCharSet& Delimiters);
int WordCount(const std::string& S, const TCharSet& Delimiters);
std::string StripQuotes(const std::string& S);

// --- String lists
bool StringsAreBlank(const TStrings& List);
void DeleteEmptyStrings(TStrings& List);
void CopyStringsExcept(const TStrings& Source, const TStrings& Exclude, TStrings& Dest);
int IndexOfMask(const TStrings& List, const std::string& Mask, bool CaseSensitive);

// --- Matching
// "*" any run, "?" one character; both texts may hold wildcards.
bool MatchesMask(const std::string& S, const std::string& Mask);
// Only Pattern holds wildcards: AnyRun stands for any run of characters, One for exactly one.
bool MatchesWildcards(const std::string& S, const std::string& Pattern, char AnyRun, char One);
bool MatchesSQLLike(const std::string& S, const std::string& Pattern);

// --- Date texts
// Replaces the first month abbreviation found ("JAN".."DEC") by its number and then every "-" by
// the process-wide date separator; returns whether a month was found.
bool ReplaceMonthNames(std::string& S);
// Rewrites a date ("dd.mm.yyyy", "mm/dd/yyyy", "dd-MON-yyyy", "yyyy-mm-dd") or a time ("h:m:s")
// into the form of the process-wide settings. Kind: 1 date, 2 time, any other date and time.
// A text without ".", "/" or "-" (such as "NOW") comes back upper-cased; a blank one as empty.
std::string ConvertDateTimeText(const std::string& Text, int Kind);
void ConvertDateTimeText(const std::string& Text, int Kind, std::string& Result);
// Text read as a date and time with Format as the short date format.
TDateTime StrToDateTimeFmt(const std::string& Text, const std::string& Format);

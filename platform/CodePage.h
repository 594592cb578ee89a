// Windows-1251 is the system's 8-bit code page. Conversions to UTF-8 and UTF-16 happen only at the
// edges (file names, the user interface, UTF8/UNICODE_FSS connections); case folding goes through a
// 1251 table, never the C locale.
#pragma once

#include <string>

char UpCase1251(char c);
char LowCase1251(char c);
bool IsLetter1251(char c);

std::string AnsiUpperCase(const std::string& s);
std::string AnsiLowerCase(const std::string& s);
// Case-sensitive and case-insensitive (1251 table) comparisons; < 0, 0, > 0. Bytes compare unsigned.
int AnsiCompareStr(const std::string& a, const std::string& b);
int AnsiCompareText(const std::string& a, const std::string& b);
bool AnsiSameText(const std::string& a, const std::string& b);
bool AnsiSameStr(const std::string& a, const std::string& b);

// 1251 <-> UTF-8 / UTF-16. Characters 1251 cannot hold become '?'.
std::string AnsiToUtf8(const std::string& s);
std::string Utf8ToAnsi(const std::string& s);
std::u16string AnsiToWide(const std::string& s);
std::string WideToAnsi(const std::u16string& s);
std::string WideToUtf8(const std::u16string& s);
std::u16string Utf8ToWide(const std::string& s);
// The first Count characters of a UTF-8 text (all of it when it has fewer).
std::string Utf8Prefix(const std::string& s, int Count);

// Lists of named values in the registry, read and written through one registry object of the
// process. A key path is a list of key names, each opened relative to the one before.
#pragma once

#include <string>
#include <vector>

#include "Registry.h"
#include "Variants.h"

// Writes Values[i] under Names[i] (as many as both lists hold) into the key path below RootKey,
// creating missing keys. By the Variant's type: Boolean as a Boolean, 8-bit text as a string, a
// date as a date-time, 16- and 32-bit integers as an integer, single and double as a floating
// value, currency as a currency value; values of other types are not written. Registry failures
// raise ERegistryException.
void WriteRegistryValues(HKEY RootKey, const std::vector<std::string>& KeyPath, const std::vector<std::string>& Names,
                         const std::vector<Variant>& Values);
void WriteUserRegistryValues(const std::vector<std::string>& KeyPath, const std::vector<std::string>& Names,
                             const std::vector<Variant>& Values);

// Values becomes an array [0..1, 0..n-1] for the n names: row 0 the value (string and integer
// values), row 1 True where one was read (for a string: whether it exists). Values of other kinds
// and missing ones leave both cells empty; a value that fails to read gets False in row 1. When a
// key of the path does not exist, Values is left as it was.
void ReadRegistryValues(HKEY RootKey, const std::vector<std::string>& KeyPath, const std::vector<std::string>& Names,
                        Variant& Values);
void ReadUserRegistryValues(const std::vector<std::string>& KeyPath, const std::vector<std::string>& Names,
                            Variant& Values);

// The sub-key names of the key path as an array [0..count-1] of wide strings, in the registry's
// order; False when the path does not exist or has no sub-keys.
Variant ListRegistrySubKeys(HKEY RootKey, const std::vector<std::string>& KeyPath);
Variant ListUserRegistrySubKeys(const std::vector<std::string>& KeyPath);

// The name of the first sub-key of KeyPath (below HKEY_CURRENT_USER, names separated by "\") whose
// string value ValueName equals Text exactly (case-sensitive); empty when none does.
std::string FindRegistrySubKeyByValue(const std::string& KeyPath, const std::string& ValueName,
                                      const std::string& Text);

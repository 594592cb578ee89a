// The system registry: a tree of keys holding named values, kept in files of the user's
// configuration folder.
//
// Each root key is one file, "<root folder>/HKEY_CURRENT_USER.reg" and so on. The root folder is the
// one given to SetRegistryRoot, else $QOR_REGISTRY_ROOT, else "$XDG_CONFIG_HOME/qor/registry" (with
// ~/.config when XDG_CONFIG_HOME is not set). Key and value names compare without regard to case
// (1251 table) and keep the case they were created with; sub-keys are listed in alphabetical order
// without regard to case, values in the order they were created. Names and texts are 1251 in the
// program and UTF-8 in the file.
//
// Every change rewrites its file at once: under an exclusive lock on "<file>.lock", into a temporary
// file renamed over the old one, so processes sharing a file never see or leave half a file. Every
// operation first re-reads a file that changed on disk, so registry objects of this and of other
// processes see each other's writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"
#include "SysUtils.h"
#include "Variants.h"

using HKEY = uint32_t;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int DataSize = 0;
};

// The folder of the registry files (a file-system path); empty goes back to the default.
void SetRegistryRoot(const std::string& Folder);
std::string RegistryRoot();

// Access to one key at a time below a root key.
//
// Key paths are names separated by "\"; a path that begins with "\" starts at the root key, any
// other starts at the open key (or at the root key when none is open).
//
// Errors (ERegistryException): reading a value of another kind "Invalid data type for '%s'";
// reading a missing number, date or currency "Failed to get data for '%s'"; writing without an open
// key, to a key opened read-only or deleted meanwhile, or when the file cannot be written
// "Failed to set data for '%s'"; a registry file that cannot be read or parsed
// "Cannot read registry file %s". ReadString gives "" and ReadBinaryData 0 for a missing value.
//
// Values are stored as the kinds of TRegDataType: a Boolean as an integer 0 or 1; floating values,
// dates and currency as 8 binary bytes (a double, a double, a 64-bit integer of 1/10000 units).
class TRegistry : public TObject {
public:
    TRegistry() = default;

    HKEY RootKey() const { return FRootKey; }
    // Closes the open key.
    void SetRootKey(HKEY Value);
    // The path of the open key below the root, without a leading "\"; empty when none is open.
    const std::string& CurrentPath() const { return FCurrentPath; }

    // Opens the key, creating it (and missing parents) when CanCreate; false when it does not exist
    // or cannot be created. A failed open keeps the key that was open.
    bool OpenKey(const std::string& Key, bool CanCreate);
    // Opens an existing key for reading only.
    bool OpenKeyReadOnly(const std::string& Key);
    void CloseKey();
    bool KeyExists(const std::string& Key);
    // Deletes the key with all its sub-keys; false when it does not exist or the file cannot be
    // written.
    bool DeleteKey(const std::string& Key);

    // The names of the open key's sub-keys or values; an empty list when no key is open.
    void GetKeyNames(TStrings* Strings);
    void GetValueNames(TStrings* Strings);

    bool ValueExists(const std::string& Name);
    bool DeleteValue(const std::string& Name);
    // False (rdUnknown, 0) for a missing value. Sizes count bytes; a string's counts its
    // terminating zero.
    bool GetDataInfo(const std::string& ValueName, TRegDataInfo& Value);
    TRegDataType GetDataType(const std::string& ValueName);
    // -1 for a missing value.
    int GetDataSize(const std::string& ValueName);

    std::string ReadString(const std::string& Name);
    void WriteString(const std::string& Name, const std::string& Value);
    void WriteExpandString(const std::string& Name, const std::string& Value);
    int32_t ReadInteger(const std::string& Name);
    void WriteInteger(const std::string& Name, int32_t Value);
    bool ReadBool(const std::string& Name);
    void WriteBool(const std::string& Name, bool Value);
    double ReadFloat(const std::string& Name);
    void WriteFloat(const std::string& Name, double Value);
    TDateTime ReadDate(const std::string& Name);
    void WriteDate(const std::string& Name, TDateTime Value);
    TDateTime ReadDateTime(const std::string& Name);
    void WriteDateTime(const std::string& Name, TDateTime Value);
    Currency ReadCurrency(const std::string& Name);
    void WriteCurrency(const std::string& Name, Currency Value);
    // Copies the value into Buffer and answers its size; 0 for a missing value. A value that is not
    // binary or does not fit in BufSize bytes raises "Invalid data type for '%s'".
    int ReadBinaryData(const std::string& Name, void* Buffer, int BufSize);
    void WriteBinaryData(const std::string& Name, const void* Buffer, int BufSize);

private:
    std::vector<std::string> PathOf(const std::string& Key) const;
    void OpenPath(const std::vector<std::string>& Path, bool ReadOnly);
    void WriteValue(const std::string& Name, TRegDataType Kind, std::string Data);
    // The value's kind and bytes; false when it (or the open key) does not exist.
    bool ReadValue(const std::string& Name, TRegDataType& Kind, std::string& Data);
    std::string ReadFixed(const std::string& Name, size_t Size);

    HKEY FRootKey = HKEY_CURRENT_USER;
    bool FKeyOpen = false;
    bool FReadOnly = false;
    std::vector<std::string> FKeyPath;
    std::string FCurrentPath;
};

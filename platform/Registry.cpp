#include "Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "CodePage.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The tree of keys

struct TRegValue {
    std::string Name;
    TRegDataType Kind = rdUnknown;
    std::string Data;  // 1251 text for strings; the value's bytes for the other kinds
};

struct TNameLess {
    bool operator()(const std::string& a, const std::string& b) const { return AnsiCompareText(a, b) < 0; }
};

struct TRegKey {
    std::vector<TRegValue> Values;  // in the order they were created
    std::map<std::string, std::unique_ptr<TRegKey>, TNameLess> SubKeys;  // by name, case kept

    const TRegValue* FindValue(const std::string& name) const
    {
        for (const TRegValue& value : Values)
            if (AnsiSameText(value.Name, name)) return &value;
        return nullptr;
    }
    // An existing value keeps the case of its name.
    void SetValue(const std::string& name, TRegDataType kind, std::string data)
    {
        TRegValue* value = nullptr;
        for (TRegValue& candidate : Values)
            if (AnsiSameText(candidate.Name, name)) value = &candidate;
        if (!value) value = &Values.emplace_back(TRegValue{name, kind, {}});
        value->Kind = kind;
        value->Data = std::move(data);
    }
    bool DeleteValue(const std::string& name)
    {
        const TRegValue* value = FindValue(name);
        if (!value) return false;
        Values.erase(Values.begin() + (value - Values.data()));
        return true;
    }
    TRegKey& SubKey(const std::string& name)
    {
        std::unique_ptr<TRegKey>& sub = SubKeys[name];
        if (!sub) sub = std::make_unique<TRegKey>();
        return *sub;
    }
};

const TRegKey* FindKey(const TRegKey& root, const std::vector<std::string>& path)
{
    const TRegKey* key = &root;
    for (const std::string& name : path) {
        auto found = key->SubKeys.find(name);
        if (found == key->SubKeys.end()) return nullptr;
        key = found->second.get();
    }
    return key;
}

TRegKey* FindKey(TRegKey& root, const std::vector<std::string>& path)
{
    return const_cast<TRegKey*>(FindKey(static_cast<const TRegKey&>(root), path));
}

// ---------------------------------------------------------------------------------------------
// The file format: a header line, then one "K" line per key (its path) followed by one "V" line
// per value (name, kind, data), fields separated by tabs. Texts are UTF-8; control characters,
// "%", "\" and 1251 bytes without a character are written as %XX (the 1251 byte).

const char* const kHeader = "# qor registry 1";

const char* KindName(TRegDataType kind)
{
    switch (kind) {
    case rdString: return "sz";
    case rdExpandString: return "expand_sz";
    case rdInteger: return "dword";
    default: return "binary";
    }
}

bool KindOfName(const std::string& name, TRegDataType& kind)
{
    for (TRegDataType candidate : {rdString, rdExpandString, rdInteger, rdBinary}) {
        if (name == KindName(candidate)) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void AppendEscaped(std::string& out, unsigned char byte)
{
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
}

std::string EncodeText(const std::string& ansi)
{
    std::string out;
    for (char c : ansi) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%' || c == '\\') {
            AppendEscaped(out, byte);
        } else if (byte < 0x80) {
            out += c;
        } else {
            const std::string utf8 = AnsiToUtf8(std::string(1, c));
            if (utf8 == "?")
                AppendEscaped(out, byte);
            else
                out += utf8;
        }
    }
    return out;
}

bool DecodeText(const std::string& text, std::string& ansi)
{
    ansi.clear();
    std::string utf8Run;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            utf8Run += text[i++];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        ansi += Utf8ToAnsi(utf8Run);
        utf8Run.clear();
        ansi += static_cast<char>(high * 16 + low);
        i += 3;
    }
    ansi += Utf8ToAnsi(utf8Run);
    return true;
}

std::string EncodeData(const TRegValue& value)
{
    switch (value.Kind) {
    case rdString:
    case rdExpandString: return EncodeText(value.Data);
    case rdInteger: {
        int32_t number = 0;
        std::memcpy(&number, value.Data.data(), sizeof number);
        return std::to_string(number);
    }
    default: {
        std::string hex;
        for (char c : value.Data) {
            const auto byte = static_cast<unsigned char>(c);
            hex += kHexDigits[byte >> 4];
            hex += kHexDigits[byte & 15];
        }
        return hex;
    }
    }
}

bool DecodeData(TRegDataType kind, const std::string& text, std::string& data)
{
    switch (kind) {
    case rdString:
    case rdExpandString: return DecodeText(text, data);
    case rdInteger: {
        if (text.empty()) return false;
        char* end = nullptr;
        errno = 0;
        const long long number = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || number < INT32_MIN || number > UINT32_MAX) return false;
        const auto bits = static_cast<uint32_t>(number);
        data.assign(reinterpret_cast<const char*>(&bits), sizeof bits);
        return true;
    }
    default: {
        if (text.size() % 2 != 0) return false;
        data.clear();
        for (size_t i = 0; i < text.size(); i += 2) {
            const int high = HexValue(text[i]);
            const int low = HexValue(text[i + 1]);
            if (high < 0 || low < 0) return false;
            data += static_cast<char>(high * 16 + low);
        }
        return true;
    }
    }
}

void SerializeKey(std::string& out, const TRegKey& key, const std::string& path)
{
    out += "K\t" + path + "\n";
    for (const TRegValue& value : key.Values)
        out += "V\t" + EncodeText(value.Name) + "\t" + KindName(value.Kind) + "\t" + EncodeData(value) + "\n";
    for (const auto& [name, sub] : key.SubKeys)
        SerializeKey(out, *sub, path.empty() ? EncodeText(name) : path + "\\" + EncodeText(name));
}

std::string Serialize(const TRegKey& root)
{
    std::string out = std::string(kHeader) + "\n";
    SerializeKey(out, root, "");
    return out;
}

std::vector<std::string> SplitFields(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

// The key a "K" line names, created in root; null when the line is malformed.
TRegKey* ParseKeyLine(TRegKey& root, const std::vector<std::string>& fields)
{
    if (fields.size() != 2) return nullptr;
    TRegKey* key = &root;
    if (fields[1].empty()) return key;
    for (const std::string& encoded : SplitFields(fields[1], '\\')) {
        std::string name;
        if (encoded.empty() || !DecodeText(encoded, name)) return nullptr;
        key = &key->SubKey(name);
    }
    return key;
}

bool ParseValueLine(TRegKey* key, const std::vector<std::string>& fields)
{
    TRegDataType kind = rdUnknown;
    std::string name;
    std::string data;
    if (!key || fields.size() != 4 || !KindOfName(fields[2], kind) || !DecodeText(fields[1], name) ||
        !DecodeData(kind, fields[3], data))
        return false;
    key->SetValue(name, kind, std::move(data));
    return true;
}

// The tree written in text; the number of the first bad line (1-based), 0 when all is well.
int Parse(const std::string& text, TRegKey& root)
{
    if (text.empty()) return 0;
    std::vector<std::string> lines = SplitFields(text, '\n');
    TRegKey* key = nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const int lineNumber = static_cast<int>(i) + 1;
        if (i == 0) {
            if (line != kHeader) return lineNumber;
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = SplitFields(line, '\t');
        if (fields[0] == "K") {
            key = ParseKeyLine(root, fields);
            if (!key) return lineNumber;
        } else if (fields[0] != "V" || !ParseValueLine(key, fields)) {
            return lineNumber;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Files

// Creates the folder and its missing parents (owner only).
bool ForceFolder(const std::string& folder)
{
    if (folder.empty()) return false;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !ForceFolder(folder.substr(0, slash))) return false;
    return mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// What tells one version of a file from another: every write renames a new file into place.
struct TFileSignature {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;

    static TFileSignature Of(const struct stat& info)
    {
        TFileSignature signature;
        signature.Exists = true;
        signature.Device = info.st_dev;
        signature.Inode = info.st_ino;
        signature.Size = info.st_size;
        signature.ModifiedNs = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
        signature.ChangedNs = int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
        return signature;
    }
    friend bool operator==(const TFileSignature&, const TFileSignature&) = default;
};

// An exclusive lock on a lock file, held while the object lives.
class TFileLock {
public:
    explicit TFileLock(const std::string& path)
    {
        FHandle = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FHandle < 0) return;
        while (flock(FHandle, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(FHandle);
                FHandle = -1;
                return;
            }
        }
    }
    ~TFileLock()
    {
        if (FHandle >= 0) close(FHandle);  // closing releases the lock
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    bool Held() const { return FHandle >= 0; }

private:
    int FHandle = -1;
};

bool WriteAll(int handle, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(handle, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

bool ReadAll(int handle, std::string& text)
{
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(handle, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<size_t>(got));
    }
}

[[noreturn]] void RaiseUnreadable(const std::string& path, int line = 0)
{
    std::string message = "Cannot read registry file " + Utf8ToAnsi(path);
    if (line > 0) message += " (line " + std::to_string(line) + ")";
    throw ERegistryException(message);
}

// The tree of one root key, shared by every registry object of the process.
class TRegistryFile {
public:
    explicit TRegistryFile(std::string path) : FPath(std::move(path)) {}

    // Inspect sees the current tree.
    template <class F>
    auto Read(F&& inspect)
    {
        std::lock_guard<std::mutex> guard(FLock);
        Refresh();
        return inspect(static_cast<const TRegKey&>(FRoot));
    }

    // Change works on the current tree under the file lock and answers whether it changed
    // anything; a change is written at once. False when the file could not be written (the change
    // is then dropped).
    bool Modify(const std::function<bool(TRegKey&)>& change)
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!ForceFolder(FolderOf(FPath))) return false;
        TFileLock lock(FPath + ".lock");
        if (!lock.Held()) return false;
        Refresh();
        if (!change(FRoot)) return true;
        if (Save()) return true;
        FLoaded = false;  // read the file again instead of keeping what it does not hold
        return false;
    }

private:
    void Refresh()
    {
        struct stat info {};
        if (stat(FPath.c_str(), &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) RaiseUnreadable(FPath);
            SetEmpty();
            return;
        }
        if (FLoaded && FSignature == TFileSignature::Of(info)) return;
        Load();
    }

    void SetEmpty()
    {
        if (FLoaded && !FSignature.Exists) return;
        FRoot = TRegKey();
        FSignature = TFileSignature();
        FLoaded = true;
    }

    void Load()
    {
        const int handle = open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle < 0) {
            if (errno != ENOENT && errno != ENOTDIR) RaiseUnreadable(FPath);
            SetEmpty();
            return;
        }
        struct stat info {};
        std::string text;
        const bool read = fstat(handle, &info) == 0 && ReadAll(handle, text);
        close(handle);
        if (!read) RaiseUnreadable(FPath);
        TRegKey root;
        if (const int badLine = Parse(text, root)) RaiseUnreadable(FPath, badLine);
        FRoot = std::move(root);
        FSignature = TFileSignature::Of(info);
        FLoaded = true;
    }

    bool Save()
    {
        const std::string temporary = FPath + ".tmp";
        const int handle = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (handle < 0) return false;
        const bool written = WriteAll(handle, Serialize(FRoot)) && fsync(handle) == 0;
        const bool closed = close(handle) == 0;
        struct stat info {};
        if (!written || !closed || rename(temporary.c_str(), FPath.c_str()) != 0 || stat(FPath.c_str(), &info) != 0) {
            unlink(temporary.c_str());
            return false;
        }
        FSignature = TFileSignature::Of(info);
        return true;
    }

    std::mutex FLock;
    std::string FPath;
    TRegKey FRoot;
    TFileSignature FSignature;
    bool FLoaded = false;
};

std::mutex& RootFolderLock()
{
    static std::mutex lock;
    return lock;
}

std::string& RootFolderSetting()
{
    static std::string folder;
    return folder;
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir ? user->pw_dir : "/tmp";
}

const char* RootKeyName(HKEY root)
{
    switch (root) {
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    default: return nullptr;
    }
}

// The shared tree of a root key; null for a root key that is not kept.
TRegistryFile* RegistryFileOf(HKEY root)
{
    const char* name = RootKeyName(root);
    if (!name) return nullptr;
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<TRegistryFile>> files;
    const std::string path = RegistryRoot() + "/" + name + ".reg";
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<TRegistryFile>& file = files[path];
    if (!file) file = std::make_unique<TRegistryFile>(path);
    return file.get();
}

// Empties Strings, then fills it with the names NamesOf lists for the key at KeyPath of File; no
// names without a file or a key.
template <class F>
void ListNames(TStrings* Strings, TRegistryFile* File, const std::vector<std::string>& KeyPath, F NamesOf)
{
    if (!Strings) return;
    Strings->Clear();
    if (!File) return;
    const std::vector<std::string> names = File->Read([&](const TRegKey& root) {
        const TRegKey* key = FindKey(root, KeyPath);
        return key ? NamesOf(*key) : std::vector<std::string>();
    });
    for (const std::string& name : names) Strings->Add(name);
}

[[noreturn]] void RaiseRegistryError(const char* text, const std::string& name)
{
    throw ERegistryException(std::string(text) + " '" + name + "'");
}

template <class T>
std::string BytesOf(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
T ValueOf(const std::string& bytes)
{
    T value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void SetRegistryRoot(const std::string& Folder)
{
    std::lock_guard<std::mutex> guard(RootFolderLock());
    RootFolderSetting() = Folder;
    while (RootFolderSetting().size() > 1 && RootFolderSetting().back() == '/') RootFolderSetting().pop_back();
}

std::string RegistryRoot()
{
    {
        std::lock_guard<std::mutex> guard(RootFolderLock());
        if (!RootFolderSetting().empty()) return RootFolderSetting();
    }
    const char* overridden = std::getenv("QOR_REGISTRY_ROOT");
    if (overridden && *overridden) return overridden;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string configFolder = config && config[0] == '/' ? std::string(config) : HomeFolder() + "/.config";
    return configFolder + "/qor/registry";
}

// ---------------------------------------------------------------------------------------------
// TRegistry

void TRegistry::SetRootKey(HKEY Value)
{
    CloseKey();
    FRootKey = Value;
}

std::vector<std::string> TRegistry::PathOf(const std::string& Key) const
{
    const bool fromRoot = !Key.empty() && Key[0] == '\\';
    std::vector<std::string> path = fromRoot || !FKeyOpen ? std::vector<std::string>() : FKeyPath;
    for (std::string& name : SplitFields(Key, '\\'))
        if (!name.empty()) path.push_back(std::move(name));
    return path;
}

void TRegistry::OpenPath(const std::vector<std::string>& Path, bool ReadOnly)
{
    FKeyPath = Path;
    FCurrentPath.clear();
    for (const std::string& name : Path) FCurrentPath += (FCurrentPath.empty() ? "" : "\\") + name;
    FKeyOpen = true;
    FReadOnly = ReadOnly;
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate)
{
    TRegistryFile* file = RegistryFileOf(FRootKey);
    if (!file) return false;
    const std::vector<std::string> path = PathOf(Key);
    const bool exists = file->Read([&](const TRegKey& root) { return FindKey(root, path) != nullptr; });
    if (!exists) {
        if (!CanCreate) return false;
        const bool created = file->Modify([&](TRegKey& root) {
            if (FindKey(root, path)) return false;
            TRegKey* key = &root;
            for (const std::string& name : path) key = &key->SubKey(name);
            return true;
        });
        if (!created) return false;
    }
    OpenPath(path, false);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key)
{
    TRegistryFile* file = RegistryFileOf(FRootKey);
    if (!file) return false;
    const std::vector<std::string> path = PathOf(Key);
    if (!file->Read([&](const TRegKey& root) { return FindKey(root, path) != nullptr; })) return false;
    OpenPath(path, true);
    return true;
}

void TRegistry::CloseKey()
{
    FKeyOpen = false;
    FReadOnly = false;
    FKeyPath.clear();
    FCurrentPath.clear();
}

bool TRegistry::KeyExists(const std::string& Key)
{
    TRegistryFile* file = RegistryFileOf(FRootKey);
    if (!file) return false;
    const std::vector<std::string> path = PathOf(Key);
    return file->Read([&](const TRegKey& root) { return FindKey(root, path) != nullptr; });
}

bool TRegistry::DeleteKey(const std::string& Key)
{
    TRegistryFile* file = RegistryFileOf(FRootKey);
    std::vector<std::string> path = PathOf(Key);
    if (!file || path.empty()) return false;
    const std::string name = path.back();
    path.pop_back();
    bool deleted = false;
    const bool saved = file->Modify([&](TRegKey& root) {
        TRegKey* parent = FindKey(root, path);
        deleted = parent && parent->SubKeys.erase(name) > 0;
        return deleted;
    });
    return saved && deleted;
}

void TRegistry::GetKeyNames(TStrings* Strings)
{
    ListNames(Strings, FKeyOpen ? RegistryFileOf(FRootKey) : nullptr, FKeyPath, [](const TRegKey& key) {
        std::vector<std::string> names;
        for (const auto& sub : key.SubKeys) names.push_back(sub.first);
        return names;
    });
}

void TRegistry::GetValueNames(TStrings* Strings)
{
    ListNames(Strings, FKeyOpen ? RegistryFileOf(FRootKey) : nullptr, FKeyPath, [](const TRegKey& key) {
        std::vector<std::string> names;
        for (const TRegValue& value : key.Values) names.push_back(value.Name);
        return names;
    });
}

bool TRegistry::ReadValue(const std::string& Name, TRegDataType& Kind, std::string& Data)
{
    TRegistryFile* file = RegistryFileOf(FRootKey);
    if (!FKeyOpen || !file) return false;
    return file->Read([&](const TRegKey& root) {
        const TRegKey* key = FindKey(root, FKeyPath);
        const TRegValue* value = key ? key->FindValue(Name) : nullptr;
        if (!value) return false;
        Kind = value->Kind;
        Data = value->Data;
        return true;
    });
}

void TRegistry::WriteValue(const std::string& Name, TRegDataType Kind, std::string Data)
{
    TRegistryFile* file = RegistryFileOf(FRootKey);
    bool keyFound = false;
    const bool saved = FKeyOpen && !FReadOnly && file && file->Modify([&](TRegKey& root) {
        TRegKey* key = FindKey(root, FKeyPath);
        keyFound = key != nullptr;
        if (keyFound) key->SetValue(Name, Kind, std::move(Data));
        return keyFound;
    });
    if (!saved || !keyFound) RaiseRegistryError("Failed to set data for", Name);
}

bool TRegistry::ValueExists(const std::string& Name)
{
    TRegDataType kind = rdUnknown;
    std::string data;
    return ReadValue(Name, kind, data);
}

bool TRegistry::DeleteValue(const std::string& Name)
{
    TRegistryFile* file = RegistryFileOf(FRootKey);
    if (!FKeyOpen || FReadOnly || !file) return false;
    bool deleted = false;
    const bool saved = file->Modify([&](TRegKey& root) {
        TRegKey* key = FindKey(root, FKeyPath);
        deleted = key && key->DeleteValue(Name);
        return deleted;
    });
    return saved && deleted;
}

bool TRegistry::GetDataInfo(const std::string& ValueName, TRegDataInfo& Value)
{
    std::string data;
    Value = TRegDataInfo();
    if (!ReadValue(ValueName, Value.RegData, data)) {
        Value = TRegDataInfo();
        return false;
    }
    const bool text = Value.RegData == rdString || Value.RegData == rdExpandString;
    Value.DataSize = static_cast<int>(data.size()) + (text ? 1 : 0);
    return true;
}

TRegDataType TRegistry::GetDataType(const std::string& ValueName)
{
    TRegDataInfo info;
    GetDataInfo(ValueName, info);
    return info.RegData;
}

int TRegistry::GetDataSize(const std::string& ValueName)
{
    TRegDataInfo info;
    return GetDataInfo(ValueName, info) ? info.DataSize : -1;
}

std::string TRegistry::ReadString(const std::string& Name)
{
    TRegDataType kind = rdUnknown;
    std::string data;
    if (!ReadValue(Name, kind, data)) return "";
    if (kind != rdString && kind != rdExpandString) RaiseRegistryError("Invalid data type for", Name);
    return data;
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value)
{
    WriteValue(Name, rdString, Value);
}

void TRegistry::WriteExpandString(const std::string& Name, const std::string& Value)
{
    WriteValue(Name, rdExpandString, Value);
}

int32_t TRegistry::ReadInteger(const std::string& Name)
{
    TRegDataType kind = rdUnknown;
    std::string data;
    if (!ReadValue(Name, kind, data)) RaiseRegistryError("Failed to get data for", Name);
    if (kind != rdInteger || data.size() != sizeof(int32_t)) RaiseRegistryError("Invalid data type for", Name);
    return ValueOf<int32_t>(data);
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value)
{
    WriteValue(Name, rdInteger, BytesOf(Value));
}

bool TRegistry::ReadBool(const std::string& Name)
{
    return ReadInteger(Name) != 0;
}

void TRegistry::WriteBool(const std::string& Name, bool Value)
{
    WriteInteger(Name, Value ? 1 : 0);
}

std::string TRegistry::ReadFixed(const std::string& Name, size_t Size)
{
    TRegDataType kind = rdUnknown;
    std::string data;
    if (!ReadValue(Name, kind, data)) RaiseRegistryError("Failed to get data for", Name);
    if (kind != rdBinary || data.size() != Size) RaiseRegistryError("Invalid data type for", Name);
    return data;
}

double TRegistry::ReadFloat(const std::string& Name)
{
    return ValueOf<double>(ReadFixed(Name, sizeof(double)));
}

void TRegistry::WriteFloat(const std::string& Name, double Value)
{
    WriteValue(Name, rdBinary, BytesOf(Value));
}

TDateTime TRegistry::ReadDate(const std::string& Name)
{
    return ReadDateTime(Name);
}

void TRegistry::WriteDate(const std::string& Name, TDateTime Value)
{
    WriteDateTime(Name, Value);
}

TDateTime TRegistry::ReadDateTime(const std::string& Name)
{
    return ValueOf<TDateTime>(ReadFixed(Name, sizeof(TDateTime)));
}

void TRegistry::WriteDateTime(const std::string& Name, TDateTime Value)
{
    WriteValue(Name, rdBinary, BytesOf(Value));
}

Currency TRegistry::ReadCurrency(const std::string& Name)
{
    return Currency::FromScaled(ValueOf<int64_t>(ReadFixed(Name, sizeof(int64_t))));
}

void TRegistry::WriteCurrency(const std::string& Name, Currency Value)
{
    WriteValue(Name, rdBinary, BytesOf(Value.Scaled));
}

int TRegistry::ReadBinaryData(const std::string& Name, void* Buffer, int BufSize)
{
    TRegDataType kind = rdUnknown;
    std::string data;
    if (!ReadValue(Name, kind, data)) return 0;
    const int size = static_cast<int>(data.size());
    if (kind != rdBinary || size > BufSize || (size > 0 && !Buffer)) RaiseRegistryError("Invalid data type for", Name);
    if (size > 0) std::memcpy(Buffer, data.data(), data.size());
    return size;
}

void TRegistry::WriteBinaryData(const std::string& Name, const void* Buffer, int BufSize)
{
    if (BufSize < 0 || (BufSize > 0 && !Buffer)) RaiseRegistryError("Failed to set data for", Name);
    std::string data;
    if (BufSize > 0) data.assign(static_cast<const char*>(Buffer), static_cast<size_t>(BufSize));
    WriteValue(Name, rdBinary, std::move(data));
}

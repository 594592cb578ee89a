/*
 * Reads, writes, lists and searches registry values through one TRegistry object shared by the
 * process. An operation opens a TOpenKeyScope, which takes the lock, sets the root key and closes
 * the current key on the way out; it then walks the key path name by name and works in the key
 * where the path ends. Values travel as Variants, so the Variant's type on writing, and the stored
 * type on reading, picks the registry call. The current key is state of the shared object, so code
 * that touches Registry() must hold the lock.
 */
#include "RegUtils.h"

#include <algorithm>
#include <mutex>

#include "CodePage.h"

namespace {

// The process's registry object. Callers run on the user-interface thread; the lock only keeps a
// stray caller from another thread from mixing its keys into theirs.
std::recursive_mutex& RegistryLock()
{
    // Recursive because FindRegistrySubKeyByValue holds it while the listing it calls, and then
    // its own scope, lock it again on the same thread. A plain mutex would deadlock there.
    static std::recursive_mutex lock;
    return lock;
}

TRegistry& Registry()
{
    static TRegistry registry;
    return registry;
}

// Closes the registry object's key when the operation ends, however it ends.
class TOpenKeyScope {
public:
    // FGuard is constructed before this body runs and released after the destructor's body, so
    // SetRootKey and CloseKey both happen under the lock.
    explicit TOpenKeyScope(HKEY RootKey) : FGuard(RegistryLock()) { Registry().SetRootKey(RootKey); }
    ~TOpenKeyScope() { Registry().CloseKey(); }
    TOpenKeyScope(const TOpenKeyScope&) = delete;
    TOpenKeyScope& operator=(const TOpenKeyScope&) = delete;

private:
    std::lock_guard<std::recursive_mutex> FGuard;
};

bool OpenPath(const std::vector<std::string>& KeyPath)
{
    // Stops at the first key that does not open, and creates none, unlike the loop in
    // WriteRegistryValues. An empty path counts as opened.
    return std::all_of(KeyPath.begin(), KeyPath.end(),
                       [](const std::string& name) { return Registry().OpenKey(name, false); });
}

void WriteValue(const std::string& Name, const Variant& Value)
{
    TRegistry& registry = Registry();
    switch (VarType(Value)) {
    case varBoolean: registry.WriteBool(Name, Value.AsBoolean()); break;
    case varString: registry.WriteString(Name, Value.AsString()); break;
    case varDate: registry.WriteDateTime(Name, Value.AsDateTime()); break;
    case varSmallint:
    case varInteger: registry.WriteInteger(Name, Value.AsInteger()); break;
    case varSingle:
    case varDouble: registry.WriteFloat(Name, Value.AsDouble()); break;
    case varCurrency: registry.WriteCurrency(Name, Value.AsCurrency()); break;
    default: break;  // other kinds have no registry form here
    }
}

// The cells of one name: row 0 the value, row 1 whether it was read; empty for other kinds.
void ReadValue(const std::string& Name, Variant& Value, Variant& WasRead)
{
    TRegistry& registry = Registry();
    switch (registry.GetDataType(Name)) {
    case rdString:
    case rdExpandString:
        // If ReadString raises after this, the handler in ReadRegistryValues overwrites the cell
        // with False.
        WasRead = registry.ValueExists(Name);
        Value = registry.ReadString(Name);
        break;
    case rdInteger:
        Value = registry.ReadInteger(Name);
        WasRead = true;
        break;
    default: break;
    }
}

}  // namespace

void WriteRegistryValues(HKEY RootKey, const std::vector<std::string>& KeyPath, const std::vector<std::string>& Names,
                         const std::vector<Variant>& Values)
{
    TOpenKeyScope scope(RootKey);
    for (const std::string& name : KeyPath)
        if (!Registry().OpenKey(name, true)) throw ERegistryException("Failed to create key " + name);
    const size_t count = std::min(Names.size(), Values.size());
    // Values written before a failure stay written; nothing here undoes them.
    for (size_t i = 0; i < count; ++i) WriteValue(Names[i], Values[i]);
}

void WriteUserRegistryValues(const std::vector<std::string>& KeyPath, const std::vector<std::string>& Names,
                             const std::vector<Variant>& Values)
{
    WriteRegistryValues(HKEY_CURRENT_USER, KeyPath, Names, Values);
}

void ReadRegistryValues(HKEY RootKey, const std::vector<std::string>& KeyPath, const std::vector<std::string>& Names,
                        Variant& Values)
{
    TOpenKeyScope scope(RootKey);
    if (!OpenPath(KeyPath)) return;
    const auto count = static_cast<int32_t>(Names.size());
    // Filled as a local and moved out at the end, so an early return or an exception leaves the
    // caller's Values untouched.
    Variant result = VarArrayCreate({0, 1, 0, count - 1}, varVariant);
    for (int32_t i = 0; i < count; ++i) {
        Variant value;
        Variant wasRead;
        // One unreadable value must not cost the others: its value cell stays empty, because the
        // assignment was not reached, and the loop goes on.
        try {
            ReadValue(Names[static_cast<size_t>(i)], value, wasRead);
        } catch (const Exception&) {
            wasRead = false;
        }
        VarArrayPut(result, value, {0, i});
        VarArrayPut(result, wasRead, {1, i});
    }
    Values = std::move(result);
}

void ReadUserRegistryValues(const std::vector<std::string>& KeyPath, const std::vector<std::string>& Names,
                            Variant& Values)
{
    ReadRegistryValues(HKEY_CURRENT_USER, KeyPath, Names, Values);
}

Variant ListRegistrySubKeys(HKEY RootKey, const std::vector<std::string>& KeyPath)
{
    TOpenKeyScope scope(RootKey);
    if (!OpenPath(KeyPath)) return Variant(false);
    TStringList names;
    Registry().GetKeyNames(&names);
    if (names.Count() == 0) return Variant(false);
    Variant result = VarArrayCreate({0, names.Count() - 1}, varOleStr);
    for (int32_t i = 0; i < names.Count(); ++i) VarArrayPut(result, Variant(AnsiToWide(names[i])), {i});
    return result;
}

Variant ListUserRegistrySubKeys(const std::vector<std::string>& KeyPath)
{
    return ListRegistrySubKeys(HKEY_CURRENT_USER, KeyPath);
}

std::string FindRegistrySubKeyByValue(const std::string& KeyPath, const std::string& ValueName,
                                      const std::string& Text)
{
    // Keeps other threads off the shared object between the listing and the search, each of which
    // has a scope of its own.
    std::lock_guard<std::recursive_mutex> guard(RegistryLock());
    const Variant subKeys = ListUserRegistrySubKeys({KeyPath});
    if (!VarIsArray(subKeys)) return "";
    TOpenKeyScope scope(HKEY_CURRENT_USER);
    TRegistry& registry = Registry();
    for (int32_t i = VarArrayLowBound(subKeys, 1); i <= VarArrayHighBound(subKeys, 1); ++i) {
        const std::string name = VarArrayGet(subKeys, {i}).AsString();
        if (!registry.OpenKey(KeyPath + "\\" + name, false)) continue;
        // Only a string value can equal the text.
        const TRegDataType kind = registry.GetDataType(ValueName);
        if ((kind == rdString || kind == rdExpandString) && registry.ReadString(ValueName) == Text) return name;
        // Keys open relative to the current one. Without this, after trying Software\App\One the
        // next path, Software\App\Two, would be looked for below One.
        registry.CloseKey();
    }
    return "";
}

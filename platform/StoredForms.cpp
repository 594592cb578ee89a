/*
 * Converts between tagged form values and C++ values, and keeps the process-wide registries of
 * enumeration names and class descriptions that this needs. Conversions check the value's Kind
 * first, and those for enumerations and sets then look up the names registered for the type, so
 * registration has to come first. Class descriptions link to their parent by type, and property
 * lookups walk that chain through the registry. Each registry has its own mutex, and entries are
 * never removed, so the references and pointers handed out remain usable after the lock is
 * released.
 */
#include "StoredForms.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "CodePage.h"
#include "StringLists.h"

// ---------------------------------------------------------------------------------------------
// Form values

TFormValue TFormValue::MakeInteger(int64_t Value) { return {.Kind = TKind::Integer, .Integer = Value}; }

TFormValue TFormValue::MakeString(std::string Value) { return {.Kind = TKind::String, .Text = std::move(Value)}; }

// Strings, identifiers and binary data all sit in Text; Kind alone tells them apart.
TFormValue TFormValue::MakeIdent(std::string Value) { return {.Kind = TKind::Ident, .Text = std::move(Value)}; }

TFormValue TFormValue::MakeSet(std::vector<std::string> Value)
{
    return {.Kind = TKind::Set, .Names = std::move(Value)};
}

TFormValue TFormValue::MakeList(std::vector<TFormValue> Value)
{
    return {.Kind = TKind::List, .Items = std::move(Value)};
}

TFormValue TFormValue::MakeBinary(std::string Bytes) { return {.Kind = TKind::Binary, .Text = std::move(Bytes)}; }

// Gives the readable name of a type without its enclosing scopes, for use in messages. If
// demangling fails, the raw name from the type information is used instead.
std::string TypeNameOf(const std::type_info& Type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : Type.name();
    // The demangler allocates its result with malloc, and the text has been copied into name by
    // now. Freeing a null pointer does nothing.
    std::free(demangled);
    // Searching backwards from the first '<' ignores scopes inside template arguments:
    // "ns::List<ns2::Item>" gives "List<ns2::Item>". Without a '<' the search covers the whole
    // name.
    const size_t scopeEnd = name.rfind("::", name.find('<'));
    return scopeEnd == std::string::npos ? name : name.substr(scopeEnd + 2);
}

// ---------------------------------------------------------------------------------------------
// Enumeration names

namespace {

// The map never moves its elements when it grows, so a list returned by EnumNames stays where it
// is while other types are added.
struct TEnumRegistry {
    std::mutex Lock;
    std::unordered_map<std::type_index, std::vector<std::string>> Names;
};

TEnumRegistry& EnumRegistry()
{
    // Built on first use, so registering works even from static initialisers that run before those
    // of this unit.
    static TEnumRegistry registry;
    return registry;
}

[[noreturn]] void RaiseValueError(const std::string& Message)
{
    throw EReadError(Message);
}

}  // namespace

bool RegisterEnumNames(const std::type_info& Type, std::vector<std::string> Names)
{
    TEnumRegistry& registry = EnumRegistry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    // emplace keeps an existing entry, so a second registration of a type changes nothing and
    // returns false.
    return registry.Names.emplace(std::type_index(Type), std::move(Names)).second;
}

const std::vector<std::string>& EnumNames(const std::type_info& Type)
{
    TEnumRegistry& registry = EnumRegistry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    auto found = registry.Names.find(std::type_index(Type));
    if (found == registry.Names.end())
        throw EFilerError("The values of " + TypeNameOf(Type) + " have no registered names");
    return found->second;
}

int64_t FormValueToInteger(const TFormValue& Value, int64_t Min, int64_t Max)
{
    if (Value.Kind != TFormValue::TKind::Integer) RaiseValueError("Integer expected");
    // Both limits are inclusive.
    if (Value.Integer < Min || Value.Integer > Max)
        RaiseValueError(std::to_string(Value.Integer) + " is not within the range " + std::to_string(Min) + ".." +
                        std::to_string(Max));
    return Value.Integer;
}

bool FormValueToBoolean(const TFormValue& Value)
{
    // Booleans are stored as identifiers, not as a kind of their own; other identifiers fall
    // through to the error.
    if (Value.Kind == TFormValue::TKind::Ident) {
        if (AnsiSameText(Value.Text, "True")) return true;
        if (AnsiSameText(Value.Text, "False")) return false;
    }
    RaiseValueError("True or False expected");
}

std::string FormValueToString(const TFormValue& Value)
{
    if (Value.Kind != TFormValue::TKind::String) RaiseValueError("String expected");
    return Value.Text;
}

namespace {

// The position in the registered list is the ordinal, so names have to be registered in value
// order, from 0 and without gaps. If a name occurs twice, the first one wins.
int EnumOrdinal(const std::string& Name, const std::type_info& Type)
{
    const std::vector<std::string>& names = EnumNames(Type);
    for (size_t i = 0; i < names.size(); ++i)
        if (AnsiSameText(names[i], Name)) return static_cast<int>(i);
    RaiseValueError("'" + Name + "' is not a value of " + TypeNameOf(Type));
}

// The writing counterpart of EnumOrdinal, failing with EWriteError where that one raises
// EReadError. The reference points into the registry.
const std::string& EnumName(int Ordinal, const std::type_info& Type)
{
    const std::vector<std::string>& names = EnumNames(Type);
    if (Ordinal < 0 || static_cast<size_t>(Ordinal) >= names.size())
        throw EWriteError(std::to_string(Ordinal) + " is not a value of " + TypeNameOf(Type));
    return names[static_cast<size_t>(Ordinal)];
}

}  // namespace

int FormValueToEnum(const TFormValue& Value, const std::type_info& Type)
{
    if (Value.Kind != TFormValue::TKind::Ident) RaiseValueError("A value of " + TypeNameOf(Type) + " expected");
    return EnumOrdinal(Value.Text, Type);
}

uint64_t FormValueToSet(const TFormValue& Value, const std::type_info& ElementType)
{
    if (Value.Kind != TFormValue::TKind::Set) RaiseValueError("Set expected");
    uint64_t bits = 0;
    for (const std::string& name : Value.Names) {
        const int ordinal = EnumOrdinal(name, ElementType);
        // Shifting a 64-bit value by 64 or more is undefined, so this has to come before the
        // shift.
        if (ordinal >= 64) RaiseValueError("'" + name + "' cannot be an element of a set");
        // Elements with ordinals 0 and 3 give 1 | 8 = 9. A repeated name sets the same bit again,
        // and an empty set gives 0.
        bits |= uint64_t{1} << ordinal;
    }
    return bits;
}

TFormValue EnumToFormValue(int Ordinal, const std::type_info& Type)
{
    return TFormValue::MakeIdent(EnumName(Ordinal, Type));
}

TFormValue SetToFormValue(uint64_t Bits, const std::type_info& ElementType)
{
    std::vector<std::string> names;
    // Reverses FormValueToSet: 9 yields the names of ordinals 0 and 3, in ascending order. A bit
    // beyond the registered names raises EWriteError through EnumName.
    for (int i = 0; i < 64; ++i)
        if (Bits & (uint64_t{1} << i)) names.push_back(EnumName(i, ElementType));
    return TFormValue::MakeSet(std::move(names));
}

// ---------------------------------------------------------------------------------------------
// Properties

namespace {

// Common end of the TPropertyInfo methods below. As it never returns, those with a result type
// need no return statement.
[[noreturn]] void RaiseNotOfKind(const std::string& Property)
{
    throw EFilerError("Property " + Property + " does not offer this access");
}

}  // namespace

bool TPropertyInfo::DiffersFrom(TPersistent*, TPersistent*) const
{
    RaiseNotOfKind(FName);
}

TFormValue TPropertyInfo::GetValue(TPersistent*) const
{
    RaiseNotOfKind(FName);
}

void TPropertyInfo::SetValue(TPersistent*, const TFormValue&) const
{
    RaiseNotOfKind(FName);
}

TComponent* TPropertyInfo::GetReference(TPersistent*) const
{
    RaiseNotOfKind(FName);
}

void TPropertyInfo::SetReference(TPersistent*, TComponent*) const
{
    RaiseNotOfKind(FName);
}

TPersistent* TPropertyInfo::GetObject(TPersistent*) const
{
    RaiseNotOfKind(FName);
}

const std::type_info& TPropertyInfo::ObjectType() const
{
    RaiseNotOfKind(FName);
}

namespace StoredFormsDetail {

void RaiseWrongInstance(const std::string& Property)
{
    throw EFilerError("Property " + Property + " does not belong to the object's class");
}

// Component is dereferenced for its name, so it must not be null.
void RaiseWrongReference(const TComponent* Component, const std::type_info& Expected)
{
    throw EReadError("Component " + Component->Name() + " is not a " + TypeNameOf(Expected));
}

bool SameComponentName(const TComponent* A, const TComponent* B)
{
    // Two nulls count as equal, while a null and a component do not. Otherwise names decide rather
    // than addresses, so distinct components with the same name compare as equal.
    if (!A || !B) return A == B;
    return AnsiSameText(A->Name(), B->Name());
}

}  // namespace StoredFormsDetail

// ---------------------------------------------------------------------------------------------
// Classes

TClassInfo::TClassInfo(std::string Name, const std::type_info& Type, const std::type_info* ParentType,
                       TComponentFactory Factory)
    : FName(std::move(Name)), FType(Type), FParentType(ParentType), FFactory(std::move(Factory))
{
}

// Looked up at each call, so a class may be registered before its parent as long as both are there
// when the chain is walked. A missing parent raises an error, because ending the chain quietly
// would hide inherited properties.
const TClassInfo* TClassInfo::Parent() const
{
    if (!FParentType) return nullptr;
    const TClassInfo* parent = GetClassInfo(*FParentType);
    if (!parent)
        throw EFilerError("Class " + FName + " descends from " + TypeNameOf(*FParentType) +
                          ", which is not registered");
    return parent;
}

// A class counts as inheriting from itself. Comparing addresses is enough because the registry
// holds one description per type; a null Other gives false.
bool TClassInfo::InheritsFrom(const TClassInfo* Other) const
{
    for (const TClassInfo* info = this; info; info = info->Parent())
        if (info == Other) return true;
    return false;
}

TComponent* TClassInfo::Create(TComponent* Owner) const
{
    // Classes registered without a factory, such as TPersistent and TStrings, can be described but
    // not created.
    if (!FFactory) throw EFilerError("Class " + FName + " cannot be created from a stored form");
    return FFactory(Owner);
}

const TPropertyInfo* TClassInfo::FindProperty(const std::string& Name) const
{
    // Walks from the class towards the root, so a property declared again in a descendant hides
    // the inherited one.
    for (const TClassInfo* info = this; info; info = info->Parent())
        for (const auto& property : info->FProperties)
            if (AnsiSameText(property->Name(), Name)) return property.get();
    return nullptr;
}

std::vector<const TPropertyInfo*> TClassInfo::Properties() const
{
    std::vector<const TClassInfo*> chain;
    // Inserting at the front puts the root class first, so ancestors' properties lead the list.
    for (const TClassInfo* info = this; info; info = info->Parent()) chain.insert(chain.begin(), info);
    std::vector<const TPropertyInfo*> result;
    for (const TClassInfo* info : chain) {
        for (const auto& property : info->FProperties) {
            auto same = std::find_if(result.begin(), result.end(), [&](const TPropertyInfo* p) {
                return AnsiSameText(p->Name(), property->Name());
            });
            // A redeclared property takes over its ancestor's place. If the base has Tag and
            // Caption and the descendant has Caption and Width, the result is Tag, the
            // descendant's Caption, Width.
            if (same != result.end())
                *same = property.get();
            else
                result.push_back(property.get());
        }
    }
    return result;
}

namespace {

// The registered classes; the platform's own are there from the start.
class TClassRegistry {
public:
    TClassRegistry()
    {
        // Uses AddUnlocked, not RegisterClassInfo: that would call ClassRegistry() again while its
        // static object is still being constructed.
        AddUnlocked(std::make_unique<TClassInfo>("TPersistent", typeid(TPersistent), nullptr, nullptr));
        auto component = std::make_unique<TClassInfo>("TComponent", typeid(TComponent), &typeid(TPersistent),
                                                      ComponentFactoryOf<TComponent>());
        // Properties are added before the description is moved into the registry, which hands it
        // out only as const.
        TClassProperties<TComponent> properties(*component);
        properties.Property("Tag", &TComponent::Tag, &TComponent::SetTag, 0);
        AddUnlocked(std::move(component));
        AddUnlocked(std::make_unique<TClassInfo>("TStrings", typeid(TStrings), &typeid(TPersistent), nullptr));
        AddUnlocked(std::make_unique<TClassInfo>("TStringList", typeid(TStringList), &typeid(TStrings), nullptr));
    }

    bool Add(std::unique_ptr<TClassInfo> Info)
    {
        std::lock_guard<std::mutex> guard(FLock);
        return AddUnlocked(std::move(Info));
    }
    const TClassInfo* ByName(const std::string& Name)
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Keys are stored through AnsiUpperCase, so the name sought must be converted in the same
        // way.
        auto found = FByName.find(AnsiUpperCase(Name));
        return found == FByName.end() ? nullptr : found->second;
    }
    const TClassInfo* ByType(const std::type_info& Type)
    {
        std::lock_guard<std::mutex> guard(FLock);
        auto found = FByType.find(std::type_index(Type));
        return found == FByType.end() ? nullptr : found->second;
    }

private:
    // The caller holds FLock, except in the constructor, where no other thread can reach the
    // object yet.
    bool AddUnlocked(std::unique_ptr<TClassInfo> Info)
    {
        const std::string key = AnsiUpperCase(Info->Name());
        // Both the name and the type must be new. On a refusal Info is destroyed on return and the
        // earlier registration stands.
        if (FByName.count(key) || FByType.count(std::type_index(Info->Type()))) return false;
        // The raw pointers are taken before the move below, which leaves Info null.
        FByName[key] = Info.get();
        FByType.emplace(std::type_index(Info->Type()), Info.get());
        FClasses.push_back(std::move(Info));
        return true;
    }

    // Not recursive: code running under it must not call TClassInfo::Parent, which takes it again
    // through GetClassInfo.
    std::mutex FLock;
    // Owns the descriptions. Growth moves only the unique_ptrs, not the objects, so the pointers
    // in both maps stay good.
    std::vector<std::unique_ptr<TClassInfo>> FClasses;
    std::map<std::string, const TClassInfo*> FByName;
    std::unordered_map<std::type_index, const TClassInfo*> FByType;
};

TClassRegistry& ClassRegistry()
{
    static TClassRegistry registry;
    return registry;
}

}  // namespace

bool RegisterClassInfo(std::unique_ptr<TClassInfo> Info)
{
    // Returns false when the name or the type is already taken, and the description passed in is
    // then gone.
    return ClassRegistry().Add(std::move(Info));
}

const TClassInfo* GetClass(const std::string& ClassName)
{
    return ClassRegistry().ByName(ClassName);
}

// For callers that cannot go on without the class: raises EClassNotFound where GetClass returns
// null.
const TClassInfo& FindClass(const std::string& ClassName)
{
    const TClassInfo* info = GetClass(ClassName);
    if (!info) throw EClassNotFound("Class " + ClassName + " not found");
    return *info;
}

const TClassInfo* GetClassInfo(const std::type_info& Type)
{
    // Matches the exact type only; an unregistered descendant of a registered class gives null.
    return ClassRegistry().ByType(Type);
}

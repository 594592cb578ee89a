// Stored forms, the class side: the values a form's text holds, the names of enumeration values,
// the table of stored properties of each streamable class and the registry that finds a class by
// its name. The reading and writing of the text is Filer.h.
//
// Declaring a streamable class:
//
//   class TQORDatabase : public TComponent {
//   public:
//       static void DeclareProperties(TClassProperties<TQORDatabase>& P)
//       {
//           P.Property("SQLDialect", &TQORDatabase::SQLDialect, &TQORDatabase::SetSQLDialect, 1);
//           P.Property("DBName", &TQORDatabase::DBName, &TQORDatabase::SetDBName);
//           P.Property("Connected", &TQORDatabase::Connected, &TQORDatabase::SetConnected)
//               .Stored(&TQORDatabase::IsConnectedStored);
//           P.Property("DefaultTransaction", &TQORDatabase::DefaultTransaction,
//                      &TQORDatabase::SetDefaultTransaction);          // a reference by name
//           P.Property("DBParams", &TQORDatabase::DBParams);           // an owned sub-object
//       }
//   };
//   inline const bool TQORDatabaseRegistered = RegisterClass<TQORDatabase, TComponent>();
//   inline const bool TDesignDBOptionNamed =
//       RegisterEnum<TDesignDBOption>({"ddoIsDefaultDatabase", "ddoStoreConnected", "ddoNotSavePassword"});
//
// Registering from the header makes every program that uses the class know it before a form is
// read. A class's table holds its parent's properties; a derived class may declare a property of
// its parent again (for another default or stored rule).
//
// An owned object is stored through the table of its own class or, when that class is not
// registered, of the class its property declares (which must be).
//
// When a property is written (no ancestor): when it differs from its default; without a default,
// a string, set or reference when it is not empty, any other value always. With an ancestor: when
// it differs from the ancestor's value. In every case only when its stored rule allows it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "Components.h"
#include "Exceptions.h"

// One value of a stored form as its text holds it.
struct TFormValue {
    enum class TKind { Integer, String, Ident, Set, List, Binary };

    TKind Kind = TKind::Integer;
    int64_t Integer = 0;
    std::string Text{};                // String: its bytes; Ident: the identifier; Binary: the bytes
    std::vector<std::string> Names{};  // Set: its elements
    std::vector<TFormValue> Items{};   // List: its values
    int Line = 0;                      // where the value starts in the text; 0 when not read from text

    static TFormValue MakeInteger(int64_t Value);
    static TFormValue MakeString(std::string Value);
    static TFormValue MakeIdent(std::string Value);
    static TFormValue MakeSet(std::vector<std::string> Value);
    static TFormValue MakeList(std::vector<TFormValue> Value);
    static TFormValue MakeBinary(std::string Bytes);
};

// The class name of a C++ type without namespaces, as TObject::ClassName gives it.
std::string TypeNameOf(const std::type_info& Type);

// ---------------------------------------------------------------------------------------------
// Names of enumeration values.

// Registers the names of E's values, the name of ordinal 0 first. Answers false (and keeps the
// names it has) when E already has names.
bool RegisterEnumNames(const std::type_info& Type, std::vector<std::string> Names);
template <class E>
bool RegisterEnum(std::initializer_list<const char*> Names)
{
    static_assert(std::is_enum_v<E>, "RegisterEnum takes an enumeration");
    return RegisterEnumNames(typeid(E), std::vector<std::string>(Names.begin(), Names.end()));
}
// The names of E's values; raises EFilerError when none are registered.
const std::vector<std::string>& EnumNames(const std::type_info& Type);

// Conversions between property values and form values. The From... routines raise EReadError
// with the reason when the form value does not fit ("Integer expected", ...).
int64_t FormValueToInteger(const TFormValue& Value, int64_t Min, int64_t Max);
bool FormValueToBoolean(const TFormValue& Value);
std::string FormValueToString(const TFormValue& Value);
int FormValueToEnum(const TFormValue& Value, const std::type_info& Type);
uint64_t FormValueToSet(const TFormValue& Value, const std::type_info& ElementType);
TFormValue EnumToFormValue(int Ordinal, const std::type_info& Type);
TFormValue SetToFormValue(uint64_t Bits, const std::type_info& ElementType);

template <class T>
struct IsTSet : std::false_type {};
template <class E>
struct IsTSet<TSet<E>> : std::true_type {
    using Element = E;
};

template <class T>
TFormValue ToFormValue(const T& Value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return TFormValue::MakeIdent(Value ? "True" : "False");
    } else if constexpr (std::is_integral_v<T>) {
        static_assert(!std::is_same_v<T, char>, "a char property is not supported");
        return TFormValue::MakeInteger(static_cast<int64_t>(Value));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return TFormValue::MakeString(Value);
    } else if constexpr (std::is_enum_v<T>) {
        return EnumToFormValue(static_cast<int>(Value), typeid(T));
    } else if constexpr (IsTSet<T>::value) {
        using E = typename IsTSet<T>::Element;
        const size_t count = EnumNames(typeid(E)).size();
        uint64_t bits = 0;
        for (size_t i = 0; i < count && i < 64; ++i)
            if (Value.Contains(static_cast<E>(i))) bits |= uint64_t{1} << i;
        return SetToFormValue(bits, typeid(E));
    } else {
        static_assert(sizeof(T) == 0, "no stored form for this property type");
    }
}

template <class T>
T FromFormValue(const TFormValue& Value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return FormValueToBoolean(Value);
    } else if constexpr (std::is_integral_v<T>) {
        constexpr int64_t kMin = static_cast<int64_t>(std::numeric_limits<T>::min());
        constexpr int64_t kMax = sizeof(T) >= sizeof(int64_t) && std::is_unsigned_v<T>
                                     ? std::numeric_limits<int64_t>::max()
                                     : static_cast<int64_t>(std::numeric_limits<T>::max());
        return static_cast<T>(FormValueToInteger(Value, kMin, kMax));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return FormValueToString(Value);
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(FormValueToEnum(Value, typeid(T)));
    } else if constexpr (IsTSet<T>::value) {
        using E = typename IsTSet<T>::Element;
        const uint64_t bits = FormValueToSet(Value, typeid(E));
        T result;
        for (unsigned i = 0; i < 64; ++i)
            if (bits & (uint64_t{1} << i)) result.Include(static_cast<E>(i));
        return result;
    } else {
        static_assert(sizeof(T) == 0, "no stored form for this property type");
    }
}

// ---------------------------------------------------------------------------------------------
// Stored properties.

enum class TPropertyKind {
    Value,      // an integer, Boolean, string, enumeration or set
    Reference,  // another component of the form, stored by its name
    Object,     // a persistent object the instance owns, stored by its own properties
};

// One stored property of a class. Instances passed in are of the declaring class or derived
// from it; an ancestor that is not counts as no ancestor.
class TPropertyInfo {
public:
    TPropertyInfo(std::string Name, TPropertyKind Kind) : FName(std::move(Name)), FKind(Kind) {}
    virtual ~TPropertyInfo() = default;
    TPropertyInfo(const TPropertyInfo&) = delete;
    TPropertyInfo& operator=(const TPropertyInfo&) = delete;

    const std::string& Name() const { return FName; }
    TPropertyKind Kind() const { return FKind; }

    // The stored-or-not rule; stored when the class gave none.
    bool IsStored(TPersistent* Instance) const { return !FStored || FStored(Instance); }
    void SetStoredRule(std::function<bool(TPersistent*)> Rule) { FStored = std::move(Rule); }

    // Value and Reference: whether the value differs from the ancestor's, or without ancestor
    // from the default (see the top of this file).
    virtual bool DiffersFrom(TPersistent* Instance, TPersistent* Ancestor) const;
    // Value.
    virtual TFormValue GetValue(TPersistent* Instance) const;
    virtual void SetValue(TPersistent* Instance, const TFormValue& Value) const;
    // Reference. SetReference raises EReadError when the component is not of the property's class.
    virtual TComponent* GetReference(TPersistent* Instance) const;
    virtual void SetReference(TPersistent* Instance, TComponent* Component) const;
    // Object: the owned object (null when it has none or Instance is not of the declaring class)
    // and the type the property declares for it.
    virtual TPersistent* GetObject(TPersistent* Instance) const;
    virtual const std::type_info& ObjectType() const;

private:
    std::string FName;
    TPropertyKind FKind;
    std::function<bool(TPersistent*)> FStored;
};

namespace StoredFormsDetail {

template <class C>
C* As(TPersistent* Instance)
{
    return dynamic_cast<C*>(Instance);
}
// Raises EFilerError: an instance not of the declaring class reached a property.
[[noreturn]] void RaiseWrongInstance(const std::string& Property);

template <class C>
C& Require(TPersistent* Instance, const std::string& Property)
{
    C* typed = As<C>(Instance);
    if (!typed) RaiseWrongInstance(Property);
    return *typed;
}

template <class C, class T>
class TValuePropertyInfo : public TPropertyInfo {
public:
    TValuePropertyInfo(std::string Name, std::function<T(C&)> Getter, std::function<void(C&, const T&)> Setter,
                       std::optional<T> Default)
        : TPropertyInfo(std::move(Name), TPropertyKind::Value),
          FGetter(std::move(Getter)),
          FSetter(std::move(Setter)),
          FDefault(std::move(Default))
    {
    }

    bool DiffersFrom(TPersistent* Instance, TPersistent* Ancestor) const override
    {
        const T value = FGetter(Require<C>(Instance, Name()));
        if (C* ancestor = As<C>(Ancestor)) return !(value == FGetter(*ancestor));
        if (FDefault) return !(value == *FDefault);
        if constexpr (std::is_same_v<T, std::string>)
            return !value.empty();
        else if constexpr (IsTSet<T>::value)
            return !value.Empty();
        else
            return true;
    }
    TFormValue GetValue(TPersistent* Instance) const override
    {
        return ToFormValue<T>(FGetter(Require<C>(Instance, Name())));
    }
    void SetValue(TPersistent* Instance, const TFormValue& Value) const override
    {
        FSetter(Require<C>(Instance, Name()), FromFormValue<T>(Value));
    }

private:
    std::function<T(C&)> FGetter;
    std::function<void(C&, const T&)> FSetter;
    std::optional<T> FDefault;
};

// Raises EReadError "Component <name> is not a <class>".
[[noreturn]] void RaiseWrongReference(const TComponent* Component, const std::type_info& Expected);

template <class C, class T>
class TReferencePropertyInfo : public TPropertyInfo {
public:
    TReferencePropertyInfo(std::string Name, std::function<T*(C&)> Getter, std::function<void(C&, T*)> Setter)
        : TPropertyInfo(std::move(Name), TPropertyKind::Reference),
          FGetter(std::move(Getter)),
          FSetter(std::move(Setter))
    {
    }

    bool DiffersFrom(TPersistent* Instance, TPersistent* Ancestor) const override
    {
        const T* value = FGetter(Require<C>(Instance, Name()));
        if (C* ancestor = As<C>(Ancestor)) return !SameReference(value, FGetter(*ancestor));
        return value != nullptr;
    }
    TComponent* GetReference(TPersistent* Instance) const override { return FGetter(Require<C>(Instance, Name())); }
    void SetReference(TPersistent* Instance, TComponent* Component) const override
    {
        T* typed = dynamic_cast<T*>(Component);
        if (Component && !typed) RaiseWrongReference(Component, typeid(T));
        FSetter(Require<C>(Instance, Name()), typed);
    }

private:
    // Two forms refer to the same component when the names are the same.
    static bool SameReference(const T* A, const T* B);

    std::function<T*(C&)> FGetter;
    std::function<void(C&, T*)> FSetter;
};

bool SameComponentName(const TComponent* A, const TComponent* B);

template <class C, class T>
bool TReferencePropertyInfo<C, T>::SameReference(const T* A, const T* B)
{
    return SameComponentName(A, B);
}

template <class C, class T>
class TObjectPropertyInfo : public TPropertyInfo {
public:
    TObjectPropertyInfo(std::string Name, std::function<T*(C&)> Getter)
        : TPropertyInfo(std::move(Name), TPropertyKind::Object), FGetter(std::move(Getter))
    {
    }

    TPersistent* GetObject(TPersistent* Instance) const override
    {
        C* typed = As<C>(Instance);
        return typed ? FGetter(*typed) : nullptr;
    }
    const std::type_info& ObjectType() const override { return typeid(T); }

private:
    std::function<T*(C&)> FGetter;
};

}  // namespace StoredFormsDetail

// Further rules for a property just declared.
template <class C>
class TDeclaredProperty {
public:
    explicit TDeclaredProperty(TPropertyInfo& Info) : FInfo(Info) {}

    // Stored(false): never written; Stored(&C::IsXStored) or Stored([](C& c) { ... }): written
    // only when the rule answers true (and the value differs as usual).
    TDeclaredProperty& Stored(bool Value)
    {
        FInfo.SetStoredRule([Value](TPersistent*) { return Value; });
        return *this;
    }
    template <class F>
        requires std::is_invocable_r_v<bool, F, C&>
    TDeclaredProperty& Stored(F Rule)
    {
        FInfo.SetStoredRule([Rule](TPersistent* Instance) {
            C* typed = dynamic_cast<C*>(Instance);
            return typed && std::invoke(Rule, *typed);
        });
        return *this;
    }

private:
    TPropertyInfo& FInfo;
};

class TClassInfo;

// The declaration of one class's stored properties; getters and setters are member functions
// of C or callables taking a C&.
template <class C>
class TClassProperties {
public:
    explicit TClassProperties(TClassInfo& Info) : FInfo(Info) {}

    // A value property (integer, Boolean, string, enumeration, set) without default, or a
    // reference to another component when the getter answers a pointer to a component class.
    template <class G, class S>
    TDeclaredProperty<C> Property(const std::string& Name, G Getter, S Setter)
    {
        using T = std::remove_cvref_t<std::invoke_result_t<G, C&>>;
        if constexpr (std::is_pointer_v<T>) {
            using R = std::remove_pointer_t<T>;
            static_assert(std::is_base_of_v<TComponent, R>, "a pointer property refers to a component");
            return Add(std::make_unique<StoredFormsDetail::TReferencePropertyInfo<C, R>>(
                Name, [Getter](C& c) -> R* { return std::invoke(Getter, c); },
                [Setter](C& c, R* v) { std::invoke(Setter, c, v); }));
        } else {
            return AddValue<T>(Name, Getter, Setter, std::nullopt);
        }
    }
    // A value property with its default.
    template <class G, class S, class D>
    TDeclaredProperty<C> Property(const std::string& Name, G Getter, S Setter, const D& Default)
    {
        using T = std::remove_cvref_t<std::invoke_result_t<G, C&>>;
        return AddValue<T>(Name, Getter, Setter, std::optional<T>(T(Default)));
    }
    // An owned persistent object, stored through its own properties ("DBParams.Strings = ...").
    template <class G>
    TDeclaredProperty<C> Property(const std::string& Name, G Getter)
    {
        using T = std::remove_cvref_t<std::invoke_result_t<G, C&>>;
        static_assert(std::is_pointer_v<T> && std::is_base_of_v<TPersistent, std::remove_pointer_t<T>>,
                      "a property with a getter only is an owned persistent object");
        using R = std::remove_pointer_t<T>;
        return Add(std::make_unique<StoredFormsDetail::TObjectPropertyInfo<C, R>>(
            Name, [Getter](C& c) -> R* { return std::invoke(Getter, c); }));
    }

private:
    template <class T, class G, class S>
    TDeclaredProperty<C> AddValue(const std::string& Name, G Getter, S Setter, std::optional<T> Default)
    {
        return Add(std::make_unique<StoredFormsDetail::TValuePropertyInfo<C, T>>(
            Name, [Getter](C& c) -> T { return std::invoke(Getter, c); },
            [Setter](C& c, const T& v) { std::invoke(Setter, c, v); }, std::move(Default)));
    }
    TDeclaredProperty<C> Add(std::unique_ptr<TPropertyInfo> Info);

    TClassInfo& FInfo;
};

// ---------------------------------------------------------------------------------------------
// Classes.

using TComponentFactory = std::function<TComponent*(TComponent* Owner)>;

// A registered class: its name, its parent, how to create it and its stored properties.
class TClassInfo {
public:
    TClassInfo(std::string Name, const std::type_info& Type, const std::type_info* ParentType,
               TComponentFactory Factory);
    TClassInfo(const TClassInfo&) = delete;
    TClassInfo& operator=(const TClassInfo&) = delete;

    const std::string& Name() const { return FName; }
    const std::type_info& Type() const { return FType; }
    // The parent's registration; null for the root of the hierarchy. Raises EFilerError when
    // the parent was never registered.
    const TClassInfo* Parent() const;
    bool InheritsFrom(const TClassInfo* Other) const;

    bool CanCreate() const { return static_cast<bool>(FFactory); }
    // A new component of this class owned by Owner; EFilerError for a class that is not a
    // component that can be created.
    TComponent* Create(TComponent* Owner) const;

    // The property of that name (without regard to case), the class's own first, then its
    // parents'; null when none.
    const TPropertyInfo* FindProperty(const std::string& Name) const;
    // All properties, the parents' first; a redeclared property stands at its first place.
    std::vector<const TPropertyInfo*> Properties() const;

    void AddProperty(std::unique_ptr<TPropertyInfo> Info) { FProperties.push_back(std::move(Info)); }

private:
    std::string FName;
    const std::type_info& FType;
    const std::type_info* FParentType;
    TComponentFactory FFactory;
    std::vector<std::unique_ptr<TPropertyInfo>> FProperties;
};

template <class C>
TDeclaredProperty<C> TClassProperties<C>::Add(std::unique_ptr<TPropertyInfo> Info)
{
    TPropertyInfo& added = *Info;
    FInfo.AddProperty(std::move(Info));
    return TDeclaredProperty<C>(added);
}

// Adds a class to the registry. Answers false (and keeps the first) when the type or its name is
// registered already.
bool RegisterClassInfo(std::unique_ptr<TClassInfo> Info);

template <class C>
TComponentFactory ComponentFactoryOf()
{
    if constexpr (std::is_base_of_v<TComponent, C> && std::is_constructible_v<C, TComponent*> &&
                  !std::is_abstract_v<C>)
        return [](TComponent* Owner) -> TComponent* { return new C(Owner); };
    else
        return nullptr;
}

// Registers C, whose stored properties extend those of Parent. Declare (a callable taking
// TClassProperties<C>&) lists C's own properties; without it, C::DeclareProperties does when C
// has one taking TClassProperties<C>&. A component class constructible from its owner can be
// created by name.
template <class C, class Parent, class F>
bool RegisterClass(F Declare)
{
    static_assert(std::is_base_of_v<TPersistent, Parent> && std::is_base_of_v<Parent, C>,
                  "a stored class descends from its parent and from TPersistent");
    auto info =
        std::make_unique<TClassInfo>(TypeNameOf(typeid(C)), typeid(C), &typeid(Parent), ComponentFactoryOf<C>());
    TClassProperties<C> properties(*info);
    Declare(properties);
    return RegisterClassInfo(std::move(info));
}
template <class C, class Parent>
bool RegisterClass()
{
    return RegisterClass<C, Parent>([](TClassProperties<C>& Properties) {
        if constexpr (requires { C::DeclareProperties(Properties); }) C::DeclareProperties(Properties);
    });
}

// The class of that name (without regard to case), or null.
const TClassInfo* GetClass(const std::string& ClassName);
// The class of that name; raises EClassNotFound "Class <name> not found".
const TClassInfo& FindClass(const std::string& ClassName);
// The registration of exactly that type, or null.
const TClassInfo* GetClassInfo(const std::type_info& Type);

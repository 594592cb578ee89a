// The platform's object model: the root object, persistent objects that copy themselves by
// Assign, method-pointer events, and components with owners, names and removal notices.
//
// Lifetime and threads, for every component of the program:
// - A component is created on the heap with new and ended by Free (FreeAndNil, TObjectPtr) or by
//   its owner; never by delete and never as a local or member variable. Free sends the removal
//   notices while the object is whole. Debug and sanitizer builds stop the program with a message
//   naming a component destroyed any other way (StopOnLifetimeErrors).
// - An owned object that is not a component (a string list, a stream, a helper) is held by
//   TObjectPtr (or std::unique_ptr for plain C++ types), so it goes with its holder.
// - A raw pointer never owns: it refers to an object whose lifetime someone else keeps (an owner,
//   a TObjectPtr), and a component that must hear of that object's end asks for a free
//   notification.
// - A component belongs to the thread that created it: only that thread calls it, frees it and
//   runs its event loop's timers. Classes that say otherwise in their header (the thread lists)
//   are the exceptions.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "Exceptions.h"

// A small set of enumeration values (at most 64), as the platform's sets.
template <class E>
class TSet {
    static_assert(std::is_enum_v<E>, "TSet holds enumeration values");

public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items)
    {
        for (E item : items) Include(item);
    }

    constexpr bool Contains(E item) const { return (FBits & Bit(item)) != 0; }
    constexpr TSet& Include(E item)
    {
        FBits |= Bit(item);
        return *this;
    }
    constexpr TSet& Exclude(E item)
    {
        FBits &= ~Bit(item);
        return *this;
    }
    constexpr bool Empty() const { return FBits == 0; }

    friend constexpr TSet operator+(TSet a, TSet b) { return FromBits(a.FBits | b.FBits); }
    friend constexpr TSet operator*(TSet a, TSet b) { return FromBits(a.FBits & b.FBits); }
    friend constexpr TSet operator-(TSet a, TSet b) { return FromBits(a.FBits & ~b.FBits); }
    friend constexpr bool operator==(TSet a, TSet b) { return a.FBits == b.FBits; }

private:
    static constexpr uint64_t Bit(E item) { return uint64_t{1} << static_cast<unsigned>(item); }
    static constexpr TSet FromBits(uint64_t bits)
    {
        TSet result;
        result.FBits = bits;
        return result;
    }

    uint64_t FBits = 0;
};

// Whether a component destroyed without Free or its owner stops the program (debug and sanitizer
// builds) or is only unlinked as well as a destructor can (release builds).
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool StopOnLifetimeErrors = true;
#else
inline constexpr bool StopOnLifetimeErrors = false;
#endif

// Raises EListError "List index out of bounds (%d)", the error of every list of the platform.
[[noreturn]] void RaiseListIndexError(int Index);

// Root of the class hierarchy.
//
// Objects are destroyed through Free() (or FreeAndNil, or TObjectPtr). Free first calls the virtual
// BeforeDestruction while the object is still whole, so work that needs virtual calls or tells
// other objects (a component's removal notices) happens before any destructor runs; destructors
// only release what the object holds.
class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    // The name of the object's class without namespaces, e.g. "TStringList".
    virtual std::string ClassName() const;

    // BeforeDestruction, then delete. An exception from BeforeDestruction still deletes the object
    // (the destructors finish what was left) and is passed on.
    void Free();

protected:
    virtual void BeforeDestruction() {}
};

// Frees the object (when there is one) and clears the reference first.
template <class T>
void FreeAndNil(T*& object)
{
    T* doomed = object;
    object = nullptr;
    if (doomed) doomed->Free();
}

// Lets std::unique_ptr destroy an object through Free.
// Frees the object at the end of a scope. A failure there cannot be passed on (the scope is being
// left, perhaps by another exception): it goes to the thread's event loop like that of any handler.
struct TFreeDeleter {
    void operator()(TObject* object) const noexcept;
};
template <class T>
using TObjectPtr = std::unique_ptr<T, TFreeDeleter>;

class TFiler;

// An object that can be copied into another by Assign.
class TPersistent : public TObject {
public:
    // Stored forms: defines the values that are not plain properties (Filer.h). For the stream
    // reader and writer; overrides call the parent's unless they replace its definitions.
    virtual void DefineProperties(TFiler* /*Filer*/) {}

    // Copies Source into this object: asks Source to AssignTo this one. Classes that know how to
    // take a given source override Assign; the base raises EConvertError
    // "Cannot assign a <source class> to a <this class>" ("nil" for no source).
    virtual void Assign(TPersistent* Source);

protected:
    // Copies this object into Dest; the base raises the error above.
    virtual void AssignTo(TPersistent* Dest);
    [[noreturn]] void AssignError(const TPersistent* Source) const;
    // The object this one belongs to, for naming and storing; none by default.
    virtual TPersistent* GetOwner() { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// Events: method pointers with identity.
//
// An event holds a handler: an object with one of its member functions, a plain function, or a
// callable (lambda). Two events are equal when they hold the same signature, the same data object
// and the same code: for a member function the object and the member, for a plain function the
// function. A callable has no identity but its stored copy: copies of one event are equal, two
// events made from lambdas are never equal (keep the event to remove it from a list later).
// A callable may be given a data object, so that lists of handlers can tell which object's
// destruction makes it invalid.

// The untyped part of an event, as lists of handlers of any signature keep it.
class TMethod {
public:
    TMethod() = default;
    TMethod(std::nullptr_t) {}

    bool Assigned() const { return FInvoker != nullptr; }
    explicit operator bool() const { return Assigned(); }
    // The object the handler runs on; null for a plain function or a callable without one.
    const void* Data() const { return FData; }
    // The same object when it is a TObject (lists use it to watch for its destruction).
    TObject* Object() const { return FObject; }

    friend bool operator==(const TMethod& a, const TMethod& b);
    friend bool operator==(const TMethod& a, std::nullptr_t) { return !a.Assigned(); }

protected:
    // Large enough for a member-function pointer of any class.
    static constexpr size_t kCodeSize = 2 * sizeof(void*);
    using TCode = std::array<unsigned char, kCodeSize>;
    using TErasedInvoker = void (*)();

    template <class P>
    static TCode CodeOf(const P& pointer)
    {
        static_assert(sizeof(P) <= kCodeSize, "code pointer too large");
        TCode code{};
        std::memcpy(code.data(), &pointer, sizeof(P));
        return code;
    }
    template <class P>
    P CodeAs() const
    {
        P pointer;
        std::memcpy(&pointer, FCode.data(), sizeof(P));
        return pointer;
    }

    void* FData = nullptr;
    TObject* FObject = nullptr;
    TCode FCode{};
    std::shared_ptr<void> FCallable;
    TErasedInvoker FInvoker = nullptr;
    const std::type_info* FSignature = nullptr;
};

template <class Sig>
class TEvent;

template <class R, class... Args>
class TEvent<R(Args...)> : public TMethod {
    using TInvoker = R (*)(const TMethod&, Args...);

public:
    TEvent() = default;
    TEvent(std::nullptr_t) {}

    // Object and member function: TEvent(this, &TMyForm::DatabaseConnected).
    template <class C, class M>
        requires std::is_base_of_v<M, C>
    TEvent(C* object, R (M::*method)(Args...))
    {
        if (object && method) SetMember<M>(object, ObjectOf(object), method);
    }
    template <class C, class M>
        requires std::is_base_of_v<M, C>
    TEvent(C* object, R (M::*method)(Args...) const)
    {
        if (object && method) SetMember<M>(object, ObjectOf(object), method);
    }

    // A plain function; equal to every other event of the same function.
    TEvent(R (*function)(Args...))
    {
        if (!function) return;
        FCode = CodeOf(function);
        SetInvoker(&CallFunction);
    }

    // A callable (lambda); see above for its identity. Data is an optional object the handler
    // belongs to.
    template <class F>
        requires(!std::is_base_of_v<TMethod, std::decay_t<F>> && !std::is_pointer_v<std::decay_t<F>> &&
                 !std::is_member_pointer_v<std::decay_t<F>> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    TEvent(F&& callable, TObject* data = nullptr)
    {
        auto stored = std::make_shared<std::decay_t<F>>(std::forward<F>(callable));
        FCode = CodeOf(static_cast<const void*>(stored.get()));
        FCallable = std::move(stored);
        FData = data;
        FObject = data;
        SetInvoker(&CallCallable<std::decay_t<F>>);
    }

    // Takes back an event kept as TMethod; raises EInvalidCast when it holds another signature.
    static TEvent FromMethod(const TMethod& method)
    {
        TEvent event;
        static_cast<TMethod&>(event) = method;
        if (event.Assigned() && *event.FSignature != typeid(R(Args...)))
            throw EInvalidCast("Invalid class typecast");
        return event;
    }

    // Calls the handler; an unassigned event raises EInvalidOperation.
    R operator()(Args... args) const
    {
        if (!FInvoker) throw EInvalidOperation("Call of an unassigned event");
        return reinterpret_cast<TInvoker>(FInvoker)(*this, std::forward<Args>(args)...);
    }

private:
    template <class C>
    static TObject* ObjectOf(C* object)
    {
        if constexpr (std::is_base_of_v<TObject, C>)
            return object;
        else
            return nullptr;
    }
    template <class M, class P>
    void SetMember(M* target, TObject* object, P method)
    {
        FData = target;
        FObject = object;
        FCode = CodeOf(method);
        SetInvoker(&CallMember<M, P>);
    }
    void SetInvoker(TInvoker invoker)
    {
        FInvoker = reinterpret_cast<TErasedInvoker>(invoker);
        FSignature = &typeid(R(Args...));
    }

    template <class M, class P>
    static R CallMember(const TMethod& self, Args... args)
    {
        const auto& event = static_cast<const TEvent&>(self);
        M* target = static_cast<M*>(event.FData);
        return (target->*event.template CodeAs<P>())(std::forward<Args>(args)...);
    }
    static R CallFunction(const TMethod& self, Args... args)
    {
        const auto& event = static_cast<const TEvent&>(self);
        return event.template CodeAs<R (*)(Args...)>()(std::forward<Args>(args)...);
    }
    template <class F>
    static R CallCallable(const TMethod& self, Args... args)
    {
        const auto& event = static_cast<const TEvent&>(self);
        return (*static_cast<F*>(event.FCallable.get()))(std::forward<Args>(args)...);
    }
};

// The plain event: a handler told who sent it.
using TNotifyEvent = TEvent<void(TObject* Sender)>;

// ---------------------------------------------------------------------------------------------
// Components.

enum TComponentStateItem {
    csLoading,     // being read from a stored form; Loaded() clears it
    csReading,     // its properties are being read
    csWriting,     // its properties are being written
    csDestroying,  // being destroyed: set before the removal notices go out
    csDesigning,   // being designed: set only through SetDesigning (the system has no designer)
    csUpdating,
};
using TComponentState = TSet<TComponentStateItem>;

enum TOperation { opInsert, opRemove };

class TComponent;
using TGetChildProc = std::function<void(TComponent* Child)>;

// A component: named, owned by another component, and told when components it cares about come
// or go.
//
// Ownership: an owner destroys the components it owns when it is destroyed. The owner is told
// (Notification with opInsert / opRemove) when a component joins or leaves it, and the base
// Notification passes each notice on to all owned components, so siblings learn of each other.
// opInsert arrives from the new component's constructor, before its derived part exists: a
// handler may only keep the pointer.
//
// Free notification: A->FreeNotification(B) links A and B both ways; whichever is destroyed
// first sends opRemove to the other, so neither keeps a dangling reference.
//
// Destruction: always through Free() (FreeAndNil, TObjectPtr, or the owner). BeforeDestruction
// sets csDestroying (here and in every owned component), sends opRemove to every free-notification
// partner, frees the owned components (each by the same path) and leaves the owner, which is told
// opRemove; all of this while the object is whole. A derived class that must do its own work
// before that overrides BeforeDestruction, calls Destroying() first and TComponent's
// BeforeDestruction last. A component destroyed without Free (deleted, or a variable leaving its
// scope) stops the program where StopOnLifetimeErrors holds, with a message naming it. Elsewhere
// it still releases all links in its destructor, but by then its derived part is gone: the
// partners are told with a pointer to a half-destroyed object and its own Notification override
// is no longer called.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    const std::string& Name() const { return FName; }
    // Raises EComponentError for a name that is not an identifier or that another component of
    // the same owner already has (compared without regard to case).
    virtual void SetName(const std::string& NewName);

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // Raises EListError "List index out of bounds (%d)" outside 0 .. ComponentCount - 1.
    TComponent* Components(int Index) const;
    // Position in the owner's list; -1 without owner.
    int ComponentIndex() const;
    // The owned component of that name (case-insensitive), or null.
    TComponent* FindComponent(const std::string& AName) const;

    // Makes this component the owner of AComponent (taking it from its former owner).
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    // Frees every owned component, the last first.
    void DestroyComponents();

    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    TComponentState ComponentState() const { return FComponentState; }
    // Sets csDestroying here and in the owned components.
    void Destroying();
    // The stream reader marks a component as loading, then calls Loaded once it is complete.
    void Loading() { FComponentState.Include(csLoading); }
    virtual void Loaded() { FComponentState.Exclude(csLoading); }
    // For the stream reader and writer: csReading, csWriting, csUpdating. csDestroying and
    // csDesigning are not set this way.
    void SetComponentStateItem(TComponentStateItem Item, bool On);
    // Marks the component (with SetChildren also every component it owns, and theirs) as being
    // designed or not: for a design environment, which the system itself does not have.
    void SetDesigning(bool Value, bool SetChildren = true);

    // Stored forms: the component that holds this one in the form's tree (a control's parent);
    // none by default. The stream reader sets it to the enclosing object of the form.
    virtual TComponent* GetParentComponent() const { return nullptr; }
    virtual void SetParentComponent(TComponent* /*Value*/) {}
    // Stored forms: calls Proc for each component written nested in this one. By default these
    // are Root's components whose parent component is this one; for Root itself, those without
    // a parent component.
    virtual void GetChildren(const TGetChildProc& Proc, TComponent* Root)
    {
        if (!Root) return;
        const std::vector<TComponent*> candidates = Root->FComponents;
        for (TComponent* owned : candidates) {
            TComponent* parent = owned->GetParentComponent();
            if (parent == this || (this == Root && !parent)) Proc(owned);
        }
    }

    intptr_t Tag() const { return FTag; }
    void SetTag(intptr_t Value) { FTag = Value; }

    // AComponent joins (opInsert) or leaves (opRemove) this component's owner, or a
    // free-notification partner is destroyed. Overrides call the base, which passes the notice on
    // to the owned components.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

protected:
    void BeforeDestruction() override;
    TPersistent* GetOwner() override { return FOwner; }
    // Raises EComponentError when NewName is not acceptable for AComponent among this owner's
    // components (AComponent may be null for a component about to join).
    void ValidateRename(const TComponent* AComponent, const std::string& NewName) const;

private:
    void ReleaseLinks();
    void RemoveFreeNotifications();

    std::string FName;
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    TComponentState FComponentState;
    intptr_t FTag = 0;
    bool FDestructionStarted = false;
};

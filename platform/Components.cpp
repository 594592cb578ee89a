/*
 * Carries out the life of objects and of component trees: ownership, mutual free notices, naming
 * and orderly destruction. Free runs BeforeDestruction while the object is still whole, then
 * deletes it; for a component that first step marks its subtree as destroying and releases
 * partners, owned components and owner, in this order. Owner links and free notices are kept on
 * both sides, and both sides must change together. Handlers run in the middle of these steps and
 * may free or unlink components, so the loops read their lists anew after each call. The
 * destructor finishes whatever a failed handler left linked.
 */
#include "Components.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "CodePage.h"
#include "EventLoop.h"
#include "Exceptions.h"

namespace {

// Compares addresses without following them; an absent item is no error, so unlinking twice does
// no harm.
void EraseFrom(std::vector<TComponent*>& list, const TComponent* item)
{
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

// Accepts ASCII letters, digits and underscore, whatever the locale; 1251 letters above 0x7F are
// refused. A digit cannot come first.
bool IsIdentifier(const std::string& name)
{
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (name.empty() || !isLetter(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(), [&](char c) { return isLetter(c) || (c >= '0' && c <= '9'); });
}

// The object whose Free is deleting it on this thread (nested frees restore the outer one).
thread_local const TObject* ObjectBeingFreed = nullptr;

void DeleteFreedObject(TObject* Object)
{
    // The saved value makes a stack of nested frees: once an owned object is gone, the mark points
    // to its owner again. The destructor reads the mark to recognise a deletion that came through
    // Free.
    const TObject* outer = ObjectBeingFreed;
    ObjectBeingFreed = Object;
    delete Object;
    ObjectBeingFreed = outer;
}

// Ends the program instead of throwing, since it is called from a destructor.
[[noreturn]] void StopForLifetimeError(const std::string& Name)
{
    std::fprintf(stderr,
                 "Component \"%s\" was destroyed without Free or its owner (deleted, or a variable that "
                 "left its scope). Create components with new and end them with Free, FreeAndNil, "
                 "TObjectPtr or their owner.\n",
                 Name.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void RaiseListIndexError(int Index)
{
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

// ---------------------------------------------------------------------------------------------
// TObject

std::string TObject::ClassName() const
{
    // typeid follows the dynamic type, so a derived object reports its own class; inside a
    // destructor it reports the class whose destructor is running.
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    // The demangled text is allocated with malloc and belongs to the caller; free accepts the null
    // of a failed call.
    std::free(demangled);
    // Searches for the scope before the first '<', so scopes inside template arguments are passed
    // over: "a::TList<b::T>" becomes "TList<b::T>".
    const size_t scopeEnd = name.rfind("::", name.find('<'));
    return scopeEnd == std::string::npos ? name : name.substr(scopeEnd + 2);
}

void TObject::Free()
{
    try {
        BeforeDestruction();
    } catch (...) {
        // The object goes even when its preparation failed, and the caller still gets the
        // exception. In either case the object must not be touched after Free.
        DeleteFreedObject(this);
        throw;
    }
    DeleteFreedObject(this);
}

// For smart pointers, whose cleanup may run during unwinding: no failure of Free may leave here.
// EAbort is dropped silently, anything else goes to the current event loop's handler.
void TFreeDeleter::operator()(TObject* object) const noexcept
{
    if (!object) return;
    try {
        object->Free();
    } catch (const EAbort&) {
    } catch (...) {
        TEventLoop::Current().HandleException(std::current_exception());
    }
}

// ---------------------------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(TPersistent* Source)
{
    // AssignError throws, so a null Source is not followed on the next line.
    if (!Source) AssignError(nullptr);
    // The source is asked to copy itself into this object; if it does not know how either, the
    // base AssignTo raises the error.
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest)
{
    // Raised on the destination, so the message names the source first and the target second.
    Dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* Source) const
{
    const std::string sourceName = Source ? Source->ClassName() : std::string("nil");
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

// ---------------------------------------------------------------------------------------------
// TMethod

bool operator==(const TMethod& a, const TMethod& b)
{
    // Two unassigned methods are equal, and an unassigned one differs from any assigned one; the
    // signatures are compared only once both are assigned.
    if (!a.Assigned() || !b.Assigned()) return a.Assigned() == b.Assigned();
    return *a.FSignature == *b.FSignature && a.FData == b.FData && a.FCode == b.FCode;
}

// ---------------------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner)
{
    // The owner's opInsert notice goes out from here, before the constructors of derived classes
    // have run, so a handler must not rely on their fields.
    if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    // Reached without BeforeDestruction only when the component was deleted instead of freed (or a
    // BeforeDestruction override failed before reaching the base one).
    if (StopOnLifetimeErrors && !FDestructionStarted && ObjectBeingFreed != this)
        StopForLifetimeError(FName.empty() ? std::string("(unnamed)") : FName);
    // Each step below unlinks before it tells anyone, so every pass makes progress.
    FComponentState.Include(csDestroying);
    // Set before any handler runs, so an owner freed by one lets this component go instead of
    // freeing it again.
    FDestructionStarted = true;
    // After a normal Free the links are already gone and the loop is skipped. Otherwise a throwing
    // handler cuts one pass short and the next takes up the remaining links.
    while (!FFreeNotifies.empty() || !FComponents.empty() || FOwner) {
        try {
            ReleaseLinks();
        } catch (...) {
            // A handler failed; a destructor cannot pass it on, and the links must still go.
        }
    }
}

void TComponent::BeforeDestruction()
{
    // The whole subtree is marked before the first notice, so handlers can already see which
    // components are going.
    Destroying();
    FDestructionStarted = true;
    ReleaseLinks();
}

// Partners hear first, while the owned components still exist; the owner is left last. An
// exception skips the later steps, which the destructor then makes up for.
void TComponent::ReleaseLinks()
{
    RemoveFreeNotifications();
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying()
{
    // Stops the walk at a subtree already marked, as when an owned component is freed in the
    // course of its owner's destruction.
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (TComponent* owned : FComponents) owned->Destroying();
}

void TComponent::RemoveFreeNotifications()
{
    while (!FFreeNotifies.empty()) {
        TComponent* partner = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // Both lists are cleared before the partner is told, so a handler that frees the partner
        // does not lead back to this component.
        EraseFrom(partner->FFreeNotifies, this);
        partner->Notification(this, opRemove);
    }
}

void TComponent::DestroyComponents()
{
    // Works from the newest to the oldest. The list shrinks because Free makes the owned component
    // call RemoveComponent on this owner.
    while (!FComponents.empty()) {
        TComponent* owned = FComponents.back();
        // One already on its way out (a handler of its own destruction freed this owner) is only
        // let go; freeing it again would destroy it twice.
        if (owned->FDestructionStarted)
            RemoveComponent(owned);
        else
            owned->Free();
    }
}

TComponent* TComponent::Components(int Index) const
{
    if (Index < 0 || Index >= ComponentCount())
        RaiseListIndexError(Index);
    return FComponents[static_cast<size_t>(Index)];
}

int TComponent::ComponentIndex() const
{
    if (!FOwner) return -1;
    auto found = std::find(FOwner->FComponents.begin(), FOwner->FComponents.end(), this);
    // The search finds the component, as FOwner is set only while the owner lists it.
    return static_cast<int>(found - FOwner->FComponents.begin());
}

TComponent* TComponent::FindComponent(const std::string& AName) const
{
    // Without this an empty name would match the first unnamed component. The search covers direct
    // children, not their own components.
    if (AName.empty()) return nullptr;
    for (TComponent* owned : FComponents)
        if (AnsiSameText(owned->FName, AName)) return owned;
    return nullptr;
}

void TComponent::SetName(const std::string& NewName)
{
    if (NewName == FName) return;
    if (!NewName.empty() && !IsIdentifier(NewName))
        throw EComponentError("'" + NewName + "' is not a valid component name");
    // The check comes before the assignment, so a refused name leaves the old one in place.
    if (FOwner) FOwner->ValidateRename(this, NewName);
    FName = NewName;
}

void TComponent::ValidateRename(const TComponent* AComponent, const std::string& NewName) const
{
    if (NewName.empty()) return;
    TComponent* holder = FindComponent(NewName);
    // A component may hold its own name, which allows a change of case alone, such as "edit1" to
    // "Edit1".
    if (holder && holder != AComponent) throw EComponentError("A component named " + NewName + " already exists");
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner == this) return;
    // Walks up from the new owner; a ring of owners would make the recursive walks over owned
    // components endless.
    for (const TComponent* chain = this; chain; chain = chain->FOwner)
        if (chain == AComponent) throw EComponentError("A component cannot own itself or its owner");
    // Null means that no holder is excused, as the newcomer is not listed here yet. Checked before
    // it leaves its old owner, so a name clash changes nothing.
    ValidateRename(nullptr, AComponent->FName);
    if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    // Sent after linking, so the new component is among the owned ones that receive the notice.
    Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent)
{
    if (!AComponent || AComponent->FOwner != this) return;
    // The owner and the siblings hear of it while the component is still listed; it leaves even
    // when a handler fails.
    std::exception_ptr failure;
    try {
        Notification(AComponent, opRemove);
    } catch (...) {
        failure = std::current_exception();
    }
    // Asked again because a handler may already have unlinked the component or given it another
    // owner.
    if (AComponent->FOwner == this) {
        EraseFrom(FComponents, AComponent);
        AComponent->FOwner = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    if (!AComponent || AComponent == this) return;
    // Looking in one list is enough, since both are changed together. The link works both ways:
    // whichever is freed first tells the other.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end()) return;
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
}

// Drops the link on both sides without sending a notice.
void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (!AComponent) return;
    EraseFrom(FFreeNotifies, AComponent);
    EraseFrom(AComponent->FFreeNotifies, this);
}

void TComponent::SetComponentStateItem(TComponentStateItem Item, bool On)
{
    // These two are ignored here because they go with whole subtrees, through Destroying and
    // SetDesigning.
    if (Item == csDestroying || Item == csDesigning) return;
    if (On)
        FComponentState.Include(Item);
    else
        FComponentState.Exclude(Item);
}

void TComponent::SetDesigning(bool Value, bool SetChildren)
{
    if (Value)
        FComponentState.Include(csDesigning);
    else
        FComponentState.Exclude(csDesigning);
    if (SetChildren)
        for (TComponent* child : FComponents)
            child->SetDesigning(Value, true);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    // Pass the notice on to the owned components, the last first; a handler may free some of them.
    for (size_t i = FComponents.size(); i > 0;) {
        // Stepping down before the call keeps the index valid when the visited component removes
        // itself.
        --i;
        FComponents[i]->Notification(AComponent, Operation);
        // If a handler leaves two of five components while i is 4, i drops to 2 and the next visit
        // is index 1, inside the list.
        if (i > FComponents.size()) i = FComponents.size();
    }
}

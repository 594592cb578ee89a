/*
 * Keeps a locked vector of method pointers and drops a component's handlers once that component is
 * destroyed. Add asks the handler's component for a free notification; the destruction then
 * arrives in Notification, which erases the matching entries. The lock covers one call at a time,
 * so an index may be stale by the next call.
 */
#include "pQOREventLists.h"

#include <algorithm>

TCallBackList::TCallBackList(TComponent* AOwner) : TComponent(AOwner) {}

int TCallBackList::Add(const TMethod& Method)
{
    if (!Method.Assigned()) return -1;
    TCriticalSectionGuard guard(FLock);
    auto found = std::find(FEntries.begin(), FEntries.end(), Method);
    if (found != FEntries.end()) return static_cast<int>(found - FEntries.begin());
    FEntries.push_back(Method);
    // An object that is not a component sends no notification, so its handlers stay until Remove.
    if (auto* target = dynamic_cast<TComponent*>(Method.Object())) FreeNotification(target);
    return static_cast<int>(FEntries.size()) - 1;
}

void TCallBackList::Remove(const TMethod& Method)
{
    TCriticalSectionGuard guard(FLock);
    for (size_t i = FEntries.size(); i > 0; --i)
        if (FEntries[i - 1] == Method) FEntries.erase(FEntries.begin() + static_cast<ptrdiff_t>(i - 1));
}

TMethod TCallBackList::GetEntry(int Index) const
{
    TCriticalSectionGuard guard(FLock);
    if (Index < 0 || Index >= static_cast<int>(FEntries.size())) return TMethod();
    return FEntries[static_cast<size_t>(Index)];
}

int TCallBackList::Count() const
{
    TCriticalSectionGuard guard(FLock);
    return static_cast<int>(FEntries.size());
}

void TCallBackList::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove) {
        const TObject* doomed = AComponent;
        TCriticalSectionGuard guard(FLock);
        // Walking downwards keeps the indexes still to be visited valid after an erase.
        for (size_t i = FEntries.size(); i > 0; --i)
            if (FEntries[i - 1].Object() == doomed) FEntries.erase(FEntries.begin() + static_cast<ptrdiff_t>(i - 1));
    }
    TComponent::Notification(AComponent, Operation);
}

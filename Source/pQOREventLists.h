// Thread-safe lists of event handlers that forget the handlers of a component when it is destroyed.
#pragma once

#include <vector>

#include "Classes.h"

// A list of handlers of any one signature, each held once. When a handler's object is a component,
// the list asks to hear of its destruction and then drops every handler of it; a list destroyed
// first unregisters from those components (the component's free-notification links).
//
// Every operation takes the list's lock. A caller walking the list (Count, GetEntry) must still
// not race with changes made on another thread.
class TCallBackList : public TComponent {
public:
    explicit TCallBackList(TComponent* AOwner);

    // The index of an equal handler already held, else of the appended one. An unassigned handler
    // is not added (-1).
    int Add(const TMethod& Method);
    // Removes every handler equal to Method.
    void Remove(const TMethod& Method);
    // The handler at Index; an unassigned one outside 0 .. Count - 1.
    TMethod GetEntry(int Index) const;
    int Count() const;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    mutable TCriticalSection FLock;
    std::vector<TMethod> FEntries;
};

// A list of notification events (handlers taking a sender).
class TNotifyEventList : public TCallBackList {
public:
    using TCallBackList::TCallBackList;

    int Add(const TNotifyEvent& Event) { return TCallBackList::Add(Event); }
    void Remove(const TNotifyEvent& Event) { TCallBackList::Remove(Event); }
    // The event at Index; an empty event outside 0 .. Count - 1.
    TNotifyEvent GetEvent(int Index) const { return TNotifyEvent::FromMethod(GetEntry(Index)); }
};

#include "pQOREventLists.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A component whose handlers record who called them.
class TListener : public TComponent {
public:
    using TComponent::TComponent;

    void Connected(TObject* Sender) { Calls.push_back(Sender); }
    void Disconnected(TObject* Sender) { Calls.push_back(Sender); }

    std::vector<TObject*> Calls;
};

// A handler object that is not a component: nothing tells the list of its end.
class TPlainHandler : public TObject {
public:
    void Handle(TObject*) {}
};

// Calls every handler of the list, the last first, as the connection and transaction do.
void CallAll(const TNotifyEventList& list, TObject* sender)
{
    for (int i = list.Count() - 1; i >= 0; --i) {
        const TNotifyEvent event = list.GetEvent(i);
        if (event.Assigned()) event(sender);
    }
}

}  // namespace

TEST(NotifyEventList, SameHandlerIsHeldOnce)
{
    TObjectPtr<TListener> listener(new TListener(nullptr));
    TObjectPtr<TNotifyEventList> list(new TNotifyEventList(nullptr));
    const int first = list->Add(TNotifyEvent(listener.get(), &TListener::Connected));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(list->Add(TNotifyEvent(listener.get(), &TListener::Connected)), first);
    EXPECT_EQ(list->Add(TNotifyEvent(listener.get(), &TListener::Disconnected)), 1);
    EXPECT_EQ(list->Count(), 2);

    CallAll(*list, list.get());
    EXPECT_EQ(listener->Calls.size(), 2u);

    list->Remove(TNotifyEvent(listener.get(), &TListener::Connected));
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->GetEvent(0), TNotifyEvent(listener.get(), &TListener::Disconnected));
    list->Remove(TNotifyEvent(listener.get(), &TListener::Connected));  // no longer there
    EXPECT_EQ(list->Count(), 1);
}

TEST(NotifyEventList, OutOfRangeGivesEmptyEvents)
{
    TObjectPtr<TNotifyEventList> list(new TNotifyEventList(nullptr));
    TPlainHandler handler;
    list->Add(TNotifyEvent(&handler, &TPlainHandler::Handle));
    for (int index : {-1, 1, 100}) {
        EXPECT_FALSE(list->GetEvent(index).Assigned()) << index;
        EXPECT_FALSE(list->GetEntry(index).Assigned()) << index;
    }
    EXPECT_TRUE(list->GetEvent(0).Assigned());
    EXPECT_EQ(list->Add(TNotifyEvent()), -1);  // an empty handler is not kept
    EXPECT_EQ(list->Count(), 1);
}

TEST(NotifyEventList, DestroyedTargetLosesItsHandlers)
{
    TObjectPtr<TNotifyEventList> list(new TNotifyEventList(nullptr));
    TObjectPtr<TListener> stays(new TListener(nullptr));
    auto* freed = new TListener(nullptr);
    auto* owner = new TComponent(nullptr);
    auto* owned = new TListener(owner);
    TPlainHandler plain;

    list->Add(TNotifyEvent(freed, &TListener::Connected));
    list->Add(TNotifyEvent(stays.get(), &TListener::Connected));
    list->Add(TNotifyEvent(freed, &TListener::Disconnected));
    list->Add(TNotifyEvent(owned, &TListener::Connected));
    list->Add(TNotifyEvent([](TObject*) {}, freed));  // a callable given the target as its object
    list->Add(TNotifyEvent(&plain, &TPlainHandler::Handle));
    ASSERT_EQ(list->Count(), 6);

    freed->Free();
    EXPECT_EQ(list->Count(), 3);
    owner->Free();  // takes the owned listener with it
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetEvent(0), TNotifyEvent(stays.get(), &TListener::Connected));
    EXPECT_EQ(list->GetEvent(1), TNotifyEvent(&plain, &TPlainHandler::Handle));

    CallAll(*list, list.get());  // only live handlers are left to call
    EXPECT_EQ(stays->Calls, std::vector<TObject*>{list.get()});
}

TEST(NotifyEventList, ListDestroyedFirstLeavesTargetsAlone)
{
    // Counts the removal notices a component hears, by the component removed.
    struct TWatcher : TListener {
        using TListener::TListener;
        void Notification(TComponent* AComponent, TOperation Operation) override
        {
            TListener::Notification(AComponent, Operation);
            if (Operation == opRemove) Removed.push_back(AComponent);
        }
        std::vector<TComponent*> Removed;
    };
    auto* target = new TWatcher(nullptr);
    auto* list = new TNotifyEventList(nullptr);
    TObjectPtr<TNotifyEventList> other(new TNotifyEventList(nullptr));
    list->Add(TNotifyEvent(target, &TListener::Connected));
    other->Add(TNotifyEvent(target, &TListener::Connected));
    list->Free();
    // The target let go of the freed list: it heard of its end once, and its own end reaches only
    // the list still alive (a call into the freed one would stop the sanitizer).
    EXPECT_EQ(target->Removed, std::vector<TComponent*>{list});
    target->Free();
    EXPECT_EQ(other->Count(), 0);

    // Also when the list belongs to the target and goes with it; the target's end still reaches
    // the other lists that hold its handlers.
    auto* owner = new TWatcher(nullptr);
    auto* ownedList = new TNotifyEventList(owner);
    ownedList->Add(TNotifyEvent(owner, &TListener::Connected));
    TObjectPtr<TNotifyEventList> outside(new TNotifyEventList(nullptr));
    outside->Add(TNotifyEvent(owner, &TListener::Connected));
    owner->Free();
    EXPECT_EQ(outside->Count(), 0);
}

TEST(CallBackList, HoldsHandlersOfAnySignature)
{
    using TEndEvent = TEvent<void(TObject*, int, bool)>;
    struct TEnder : TComponent {
        using TComponent::TComponent;
        void Ended(TObject*, int Action, bool Force) { Last = Action * (Force ? -1 : 1); }
        int Last = 0;
    };
    TObjectPtr<TCallBackList> list(new TCallBackList(nullptr));
    auto* ender = new TEnder(nullptr);
    EXPECT_EQ(list->Add(TEndEvent(ender, &TEnder::Ended)), 0);
    EXPECT_EQ(list->Add(TEndEvent(ender, &TEnder::Ended)), 0);
    TEndEvent::FromMethod(list->GetEntry(0))(nullptr, 3, true);
    EXPECT_EQ(ender->Last, -3);
    ender->Free();
    EXPECT_EQ(list->Count(), 0);
}

TEST(CallBackList, ConcurrentAddAndRemove)
{
    TObjectPtr<TNotifyEventList> list(new TNotifyEventList(nullptr));
    constexpr int kThreads = 4;
    constexpr int kHandlers = 200;
    std::vector<std::vector<TNotifyEvent>> events(kThreads);
    for (auto& perThread : events)
        for (int i = 0; i < kHandlers; ++i) perThread.emplace_back([](TObject*) {});

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (const TNotifyEvent& event : events[static_cast<size_t>(t)]) list->Add(event);
            for (int i = 0; i < kHandlers; i += 2) list->Remove(events[static_cast<size_t>(t)][static_cast<size_t>(i)]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(list->Count(), kThreads * kHandlers / 2);
}

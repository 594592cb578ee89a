/*
 * Exercises component ownership, naming, removal notices and destruction, then assignment between
 * persistent objects, typed events, and the deleter that frees objects at the end of a scope. The
 * component tests build small trees of probes, which log the notices they hear and write their
 * names to one shared list when destroyed. Comparing that list with an expected order shows who
 * died first, and the fixture empties it before each of its tests. Many of the pointers are dead
 * by the time they are checked, so they are compared but not followed.
 */
#include "Classes.h"
#include "EventLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// What a probe heard: the operation, the component it was about, whether that component was still
// whole (its derived part alive) and whether it was marked as destroying.
struct TNotice {
    TOperation Operation;
    // Kept for identity only. The component may be freed before the notice is examined, which is
    // why the two flags below are taken when the notice arrives.
    TComponent* Subject;
    bool SubjectWhole;
    bool SubjectDestroying;
};

// The list lives outside the probes, so it can still be read after the probe that wrote to it is
// gone.
std::vector<std::string>& DestroyedNames()
{
    static std::vector<std::string> names;
    return names;
}

// A component that records its notices and its destruction, and may hold a reference to another
// component which it drops on opRemove.
class TProbe : public TComponent {
public:
    // An owner hears opInsert while the TComponent part is being built, so at that moment the
    // probe has no name yet and isn't a TProbe to dynamic_cast. Probes without a name are logged
    // as empty strings.
    explicit TProbe(TComponent* AOwner, const std::string& AName = "") : TComponent(AOwner)
    {
        if (!AName.empty()) SetName(AName);
    }
    ~TProbe() override
    {
        // The name is logged before the base destructor runs. With a plain delete, an owner
        // therefore appears ahead of the children that its base destructor releases.
        FAlive = false;
        DestroyedNames().push_back(Name());
    }

    bool Alive() const { return FAlive; }
    // Registers with the target so that its removal reaches Notification, which clears Referenced.
    // Without the registration an unrelated target would die unheard and leave a dangling pointer.
    void Refer(TComponent* Target)
    {
        Referenced = Target;
        FreeNotification(Target);
    }

    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        auto* probe = dynamic_cast<TProbe*>(AComponent);
        // The cast yields null while the subject is only a TComponent, during base construction or
        // base destruction, so such a notice is recorded as not whole.
        Notices.push_back({Operation, AComponent, probe && probe->Alive(),
                           AComponent->ComponentState().Contains(csDestroying)});
        // The reference is dropped before OnRemove runs, since that handler may free further
        // components and lead back into this method.
        if (Operation == opRemove && AComponent == Referenced) Referenced = nullptr;
        if (OnRemove && Operation == opRemove) OnRemove(AComponent);
        TComponent::Notification(AComponent, Operation);
    }

    // Compares addresses and never follows Subject, so it may be asked about a component that has
    // already been freed.
    int CountOf(TOperation Operation, const TComponent* Subject) const
    {
        int count = 0;
        for (const TNotice& notice : Notices)
            if (notice.Operation == Operation && notice.Subject == Subject) ++count;
        return count;
    }

    std::vector<TNotice> Notices;
    TComponent* Referenced = nullptr;
    TEvent<void(TComponent*)> OnRemove;

private:
    bool FAlive = true;
};

class ComponentsTest : public ::testing::Test {
protected:
    // The list is static and outlives a test. Probes held by TObjectPtr are logged after the last
    // check of a test, and those entries must not leak into the next one.
    void SetUp() override { DestroyedNames().clear(); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Ownership

TEST_F(ComponentsTest, OwnedComponentsAreDestroyedWithTheOwnerDeepestAndLastFirst)
{
    auto* owner = new TProbe(nullptr, "Owner");
    auto* first = new TProbe(owner, "First");
    new TProbe(first, "Grandchild");
    new TProbe(owner, "Second");
    // Only direct children count: Grandchild belongs to First, so the owner has two components
    // although three live beneath it.
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), first);
    EXPECT_EQ(first->Owner(), owner);
    EXPECT_EQ(first->ComponentIndex(), 0);

    owner->Free();

    // Second goes first as the last one added. First comes next, but its own Grandchild must go
    // before it, and Owner closes the list.
    EXPECT_EQ(DestroyedNames(), (std::vector<std::string>{"Second", "Grandchild", "First", "Owner"}));
}

TEST_F(ComponentsTest, OwnerAndSiblingsHearOfComponentsJoiningAndLeaving)
{
    TObjectPtr<TProbe> owner(new TProbe(nullptr));
    auto* a = new TProbe(owner.get());
    auto* b = new TProbe(owner.get());

    EXPECT_EQ(owner->CountOf(opInsert, a), 1);
    EXPECT_EQ(owner->CountOf(opInsert, b), 1);
    // a was there before b, so it hears of b's arrival.
    EXPECT_EQ(a->CountOf(opInsert, b), 1);  // passed on by the owner

    b->Free();
    EXPECT_EQ(owner->CountOf(opRemove, b), 1);
    EXPECT_EQ(a->CountOf(opRemove, b), 1);
    EXPECT_EQ(owner->ComponentCount(), 1);
    // b was behind a in the list, so a keeps index 0 after b has gone.
    EXPECT_EQ(a->ComponentIndex(), 0);
}

TEST_F(ComponentsTest, InsertComponentMovesAComponentBetweenOwners)
{
    TObjectPtr<TProbe> left(new TProbe(nullptr));
    TObjectPtr<TProbe> right(new TProbe(nullptr));
    auto* moved = new TProbe(left.get(), "Moved");

    // One call does the whole move: left hears opRemove and right hears opInsert, with no separate
    // removal by the caller.
    right->InsertComponent(moved);

    EXPECT_EQ(moved->Owner(), right.get());
    EXPECT_EQ(left->ComponentCount(), 0);
    EXPECT_EQ(left->CountOf(opRemove, moved), 1);
    EXPECT_EQ(right->CountOf(opInsert, moved), 1);
    EXPECT_EQ(right->FindComponent("moved"), moved);
}

TEST_F(ComponentsTest, OwnershipCyclesAreRefused)
{
    TObjectPtr<TProbe> top(new TProbe(nullptr));
    auto* middle = new TProbe(top.get());
    auto* bottom = new TProbe(middle);

    // top owns middle and middle owns bottom, so putting top into bottom would close the chain
    // into a ring with no root left to free it from.
    EXPECT_THROW(bottom->InsertComponent(top.get()), EComponentError);
    EXPECT_THROW(middle->InsertComponent(middle), EComponentError);
    // A refused insertion leaves the owners as they were.
    EXPECT_EQ(top->Owner(), nullptr);
    EXPECT_EQ(bottom->Owner(), middle);
}

TEST_F(ComponentsTest, ComponentsOutsideTheListRaise)
{
    TObjectPtr<TProbe> owner(new TProbe(nullptr));
    new TProbe(owner.get());
    // With one component only index 0 is valid: -1 lies before the list, 1 equals the count and is
    // just past the end, and 5 is far outside.
    for (int index : {-1, 1, 5}) {
        try {
            owner->Components(index);
            FAIL() << index;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Names

TEST_F(ComponentsTest, NamesMustBeIdentifiers)
{
    struct Case {
        const char* Name;
        bool Valid;
    };
    // The empty name is allowed and means unnamed. Letters outside ASCII are refused, as the last
    // row shows with bytes that are Cyrillic letters in 1251.
    const Case cases[] = {{"Database1", true}, {"_x", true}, {"a1_b2", true}, {"", true},
                          {"1abc", false}, {"a b", false}, {"a-b", false}, {"\xC1\xE0\xE7\xE0", false}};
    TObjectPtr<TProbe> probe(new TProbe(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Valid) {
            probe->SetName(c.Name);
            EXPECT_EQ(probe->Name(), c.Name);
        } else {
            try {
                probe->SetName(c.Name);
                FAIL();
            } catch (const EComponentError& e) {
                EXPECT_EQ(e.Message(), "'" + std::string(c.Name) + "' is not a valid component name");
            }
        }
    }
}

TEST_F(ComponentsTest, NamesAreUniqueWithinAnOwnerRegardlessOfCase)
{
    TObjectPtr<TProbe> owner(new TProbe(nullptr));
    TObjectPtr<TProbe> other(new TProbe(nullptr));
    auto* first = new TProbe(owner.get(), "Db1");
    auto* second = new TProbe(owner.get(), "Tr1");
    new TProbe(other.get(), "DB1");  // another owner: no clash

    try {
        second->SetName("DB1");
        FAIL();
    } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message(), "A component named DB1 already exists");
    }
    // The refused rename must leave the old name in place.
    EXPECT_EQ(second->Name(), "Tr1");
    // Db1 and DB1 are equal without regard to case, so the search for a clash has to pass over the
    // component being renamed.
    first->SetName("DB1");  // renaming itself is no clash
    EXPECT_EQ(owner->FindComponent("db1"), first);
    EXPECT_EQ(owner->FindComponent("tr1"), second);
    EXPECT_EQ(owner->FindComponent("none"), nullptr);
    EXPECT_EQ(owner->FindComponent(""), nullptr);

    auto* stray = other->FindComponent("DB1");
    // owner already holds DB1 since the rename above. The clash has to be found before the
    // component leaves its old owner, or it would end up with neither.
    EXPECT_THROW(owner->InsertComponent(stray), EComponentError);
    EXPECT_EQ(stray->Owner(), other.get());
}

// ---------------------------------------------------------------------------------------------
// Free notification and the order of destruction

TEST_F(ComponentsTest, FreeNotificationWorksWhicheverSideDiesFirst)
{
    enum class Dies { TargetFirst, ReferrerFirst };
    for (Dies order : {Dies::TargetFirst, Dies::ReferrerFirst}) {
        SCOPED_TRACE(order == Dies::TargetFirst ? "target first" : "referrer first");
        // Raw pointers, because each branch frees the two by hand in its own order.
        auto* referrer = new TProbe(nullptr, "Referrer");
        auto* target = new TProbe(nullptr, "Target");
        referrer->Refer(target);
        referrer->FreeNotification(target);  // asking twice links once

        if (order == Dies::TargetFirst) {
            target->Free();
            EXPECT_EQ(referrer->Referenced, nullptr);
            // Exactly one notice, although the link was requested twice.
            ASSERT_EQ(referrer->Notices.size(), 1u);
            EXPECT_EQ(referrer->Notices[0].Operation, opRemove);
            EXPECT_TRUE(referrer->Notices[0].SubjectWhole);
            EXPECT_TRUE(referrer->Notices[0].SubjectDestroying);
            referrer->Free();  // must not touch the dead target
        } else {
            referrer->Free();
            // target never asked to hear about referrer; the single request from the other side
            // was enough.
            EXPECT_EQ(target->CountOf(opRemove, referrer), 1);  // the link runs both ways
            target->Free();  // must not tell the dead referrer
        }
    }
}

TEST_F(ComponentsTest, RemovedFreeNotificationSendsNothing)
{
    auto* referrer = new TProbe(nullptr);
    auto* target = new TProbe(nullptr);
    referrer->Refer(target);
    // The link was made by calling referrer and is undone by calling target, so either end may cut
    // it. No notice arrives to clear Referenced, which keeps its old address and isn't used again.
    target->RemoveFreeNotification(referrer);  // from the other side
    target->Free();
    EXPECT_TRUE(referrer->Notices.empty());
    referrer->Free();
}

TEST_F(ComponentsTest, RemovalNoticesReachWholeObjectsOnly)
{
    // Freed through the owner: the owner's own handler hears of every owned component, the
    // partner hears of the owned component while it is whole and marked as destroying, and the
    // owner is marked as destroying too.
    auto* owner = new TProbe(nullptr, "Owner");
    auto* owned = new TProbe(owner, "Owned");
    TObjectPtr<TProbe> partner(new TProbe(nullptr, "Partner"));
    partner->Refer(owned);
    bool ownerDestroyingSeen = false;
    partner->OnRemove = TEvent<void(TComponent*)>([&](TComponent* subject) {
        // Reading the owner through the subject requires that the component is still attached to
        // it when its partner hears of the removal.
        ownerDestroyingSeen = subject->Owner() && subject->Owner()->ComponentState().Contains(csDestroying);
    });

    owner->Free();

    EXPECT_EQ(partner->Referenced, nullptr);
    // partner is linked to Owned alone, so the removal of Owner adds no second notice.
    ASSERT_EQ(partner->Notices.size(), 1u);
    EXPECT_TRUE(partner->Notices[0].SubjectWhole);
    EXPECT_TRUE(partner->Notices[0].SubjectDestroying);
    EXPECT_TRUE(ownerDestroyingSeen);
    // The owner's handler ran before its destructor (TProbe records into its own vector, so a
    // late call would be a use after free under the sanitizer).
    EXPECT_EQ(DestroyedNames(), (std::vector<std::string>{"Owned", "Owner"}));
}

TEST_F(ComponentsTest, DeletedInsteadOfFreedStillReleasesEveryLink)
{
    auto* owner = new TProbe(nullptr, "Owner");
    new TProbe(owner, "Owned");
    TObjectPtr<TProbe> partner(new TProbe(nullptr, "Partner"));
    partner->Refer(owner);

    // The constant is known at compile time and picks which of the two behaviours this build is
    // expected to show.
    if constexpr (StopOnLifetimeErrors) {
        // Debug and sanitizer builds stop at the mistake, naming the component.
        EXPECT_DEATH(delete owner, "Component \"Owner\" was destroyed without Free or its owner");
        // The death test ran its statement in a child process, so in this process the owner is
        // still alive and has to be freed.
        owner->Free();
        return;
    }
    delete owner;

    EXPECT_EQ(partner->Referenced, nullptr);
    EXPECT_EQ(partner->CountOf(opRemove, owner), 1);
    // The reverse of what Free gives: the probe's destructor logs Owner first, and Owned follows
    // when the base destructor releases the children.
    EXPECT_EQ(DestroyedNames(), (std::vector<std::string>{"Owner", "Owned"}));
}

TEST(ComponentLifetime, AComponentLeavingItsScopeStopsDebugBuilds)
{
    if constexpr (!StopOnLifetimeErrors)
        GTEST_SKIP() << "release builds only unlink it";
    // The whole block runs in a child process, where the end of the scope destroys the local
    // component and stops that process with the expected message.
    EXPECT_DEATH(
        {
            TComponent local(nullptr);
            local.SetName("Local");
        },
        "Component \"Local\" was destroyed without Free or its owner");
    // Freed, owned and held components end quietly.
    TObjectPtr<TComponent> owner(new TComponent(nullptr));
    new TComponent(owner.get());
    (new TComponent(nullptr))->Free();
}

TEST_F(ComponentsTest, HandlersMayFreeOtherComponentsDuringNotices)
{
    // A sibling's handler frees another sibling while the owner passes a notice around.
    auto* owner = new TProbe(nullptr, "Owner");
    auto* watcher = new TProbe(owner, "Watcher");
    auto* leaving = new TProbe(owner, "Leaving");
    TProbe* victim = new TProbe(owner, "Victim");
    // Freeing the victim sends watcher a notice about it too, so the handler is entered again. The
    // test on the subject keeps that inner call from freeing anything.
    watcher->OnRemove = TEvent<void(TComponent*)>([&](TComponent* subject) {
        if (subject == leaving) FreeAndNil(victim);
    });

    leaving->Free();
    // The victim dies while its owner is still passing the notice about Leaving around, so that
    // pass must cope with its list shrinking.
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(owner->ComponentCount(), 1);

    // A partner's handler frees the owner of the component being destroyed.
    auto* child = new TProbe(owner, "Child");
    TObjectPtr<TProbe> partner(new TProbe(nullptr, "Partner"));
    partner->Refer(child);
    // Here the owner is freed in the middle of its child's own Free. The check on owner keeps a
    // later call from using a null pointer.
    partner->OnRemove = TEvent<void(TComponent*)>([&](TComponent* subject) {
        if (subject == child && owner) FreeAndNil(owner);
    });
    child->Free();

    EXPECT_EQ(owner, nullptr);
    // Each victim of a handler is logged ahead of the component whose removal set it off: Victim
    // before Leaving, then Watcher and Owner before Child. Child appears once, so the owner
    // doesn't destroy a child that is already on its way out.
    EXPECT_EQ(DestroyedNames(), (std::vector<std::string>{"Victim", "Leaving", "Watcher", "Owner", "Child"}));
}

TEST_F(ComponentsTest, LoadingStateAndLoaded)
{
    TObjectPtr<TProbe> probe(new TProbe(nullptr));
    EXPECT_TRUE(probe->ComponentState().Empty());
    probe->Loading();
    EXPECT_TRUE(probe->ComponentState().Contains(csLoading));
    probe->Loaded();
    EXPECT_FALSE(probe->ComponentState().Contains(csLoading));

    probe->SetComponentStateItem(csReading, true);
    // Requests for csDesigning and csDestroying have no effect through this setter, so only
    // csReading remains in the set.
    probe->SetComponentStateItem(csDesigning, true);
    probe->SetComponentStateItem(csDestroying, true);
    EXPECT_EQ(probe->ComponentState(), TComponentState{csReading});
}

TEST_F(ComponentsTest, TagAndClassName)
{
    TObjectPtr<TProbe> probe(new TProbe(nullptr));
    probe->SetTag(-7);
    EXPECT_EQ(probe->Tag(), -7);
    // The class name comes without the unnamed namespace that encloses the class.
    EXPECT_EQ(probe->ClassName(), "TProbe");
    TStringList list;
    EXPECT_EQ(list.ClassName(), "TStringList");
}

// ---------------------------------------------------------------------------------------------
// Assign

namespace {

class TPen : public TPersistent {
public:
    int Width = 1;

protected:
    // Assign on the destination ends up here, in the source, which knows how to write itself into
    // a pen. Other destinations go on to the base method, which raises the conversion error.
    void AssignTo(TPersistent* Dest) override
    {
        if (auto* pen = dynamic_cast<TPen*>(Dest)) {
            pen->Width = Width;
            // Without this return a successful copy would fall through to the base method and be
            // reported as a failure.
            return;
        }
        TPersistent::AssignTo(Dest);
    }
};

// Has no AssignTo of its own, so as a source it gets the base refusal.
class TBrush : public TPersistent {};

}  // namespace

TEST(Persistent, AssignGoesThroughTheSourcesAssignTo)
{
    TPen source;
    source.Width = 5;
    TPen copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.Width, 5);

    struct Case {
        TPersistent* Source;
        TPersistent* Dest;
        const char* Message;
    };
    TBrush brush;
    const Case cases[] = {{&source, &brush, "Cannot assign a TPen to a TBrush"},
                          {&brush, &copy, "Cannot assign a TBrush to a TPen"},
                          {nullptr, &copy, "Cannot assign a nil to a TPen"}};
    for (const Case& c : cases) {
        try {
            c.Dest->Assign(c.Source);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << c.Message;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Events

namespace {

// Logs which handler was reached. Peek is const and counts in a mutable member, which shows that
// events accept const member functions too.
class THandler : public TComponent {
public:
    THandler() : TComponent(nullptr) {}
    void Connected(TObject* Sender) { Log.push_back("connected " + Sender->ClassName()); }
    void Other(TObject*) { Log.push_back("other"); }
    void Peek(TObject*) const { ++Peeks; }
    virtual void Overridable(TObject*) { Log.push_back("base"); }

    std::vector<std::string> Log;
    mutable int Peeks = 0;
};

class TDerivedHandler : public THandler {
public:
    void Overridable(TObject*) override { Log.push_back("derived"); }
};

// Not a TObject: events work with any class.
struct TPlain {
    int Calls = 0;
    void Handle(TObject*) { ++Calls; }
};

// A free function has no object to count in, so the count is global and the test that uses it
// resets it first.
int FreeCalls = 0;
void FreeHandler(TObject*) { ++FreeCalls; }
void OtherFreeHandler(TObject*) {}

}  // namespace

TEST(Events, EqualityIsObjectAndCode)
{
    // Components may not simply go out of scope in debug builds, so a TObjectPtr holds each one
    // and frees it, and the reference keeps the lines below short.
    TObjectPtr<THandler> oneOwned(new THandler());
    THandler& one = *oneOwned;
    TObjectPtr<THandler> twoOwned(new THandler());
    THandler& two = *twoOwned;
    TObjectPtr<TDerivedHandler> derivedOwned(new TDerivedHandler());
    TDerivedHandler& derived = *derivedOwned;
    TPlain plain;
    const TNotifyEvent lambda([](TObject*) {});
    // A copy keeps the identity of the lambda it was made from, so the two compare equal. Two
    // lambdas written separately differ even when their text is the same.
    const TNotifyEvent lambdaCopy = lambda;

    struct Case {
        const char* What;
        TNotifyEvent A;
        TNotifyEvent B;
        bool Equal;
    };
    const Case cases[] = {
        {"same object and member", TNotifyEvent(&one, &THandler::Connected), TNotifyEvent(&one, &THandler::Connected), true},
        {"other object", TNotifyEvent(&one, &THandler::Connected), TNotifyEvent(&two, &THandler::Connected), false},
        {"other member", TNotifyEvent(&one, &THandler::Connected), TNotifyEvent(&one, &THandler::Other), false},
        {"virtual member through base and derived",
         TNotifyEvent(&derived, &THandler::Overridable),
         TNotifyEvent(static_cast<THandler*>(&derived), &THandler::Overridable), true},
        {"plain class", TNotifyEvent(&plain, &TPlain::Handle), TNotifyEvent(&plain, &TPlain::Handle), true},
        {"free function", TNotifyEvent(&FreeHandler), TNotifyEvent(&FreeHandler), true},
        {"other free function", TNotifyEvent(&FreeHandler), TNotifyEvent(&OtherFreeHandler), false},
        {"copies of one lambda", lambda, lambdaCopy, true},
        {"two lambdas", TNotifyEvent([](TObject*) {}), TNotifyEvent([](TObject*) {}), false},
        {"empty and empty", TNotifyEvent(), nullptr, true},
        {"empty and assigned", TNotifyEvent(), TNotifyEvent(&one, &THandler::Connected), false},
        {"null object is empty", TNotifyEvent(static_cast<THandler*>(nullptr), &THandler::Connected), nullptr, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.A == c.B, c.Equal) << c.What;
        // Both directions are tried, so the comparison can't depend on which side is empty or
        // which was built through a base pointer.
        EXPECT_EQ(c.B == c.A, c.Equal) << c.What;
        EXPECT_EQ(c.A != c.B, !c.Equal) << c.What;
    }
}

TEST(Events, CallsReachTheirHandler)
{
    TObjectPtr<TDerivedHandler> handlerOwned(new TDerivedHandler());
    TDerivedHandler& handler = *handlerOwned;
    TPlain plain;
    TStringList sender;

    TNotifyEvent onConnect;
    EXPECT_FALSE(onConnect);
    EXPECT_TRUE(onConnect == nullptr);
    // Calling an empty event raises an exception, so callers test the event first where a handler
    // is optional.
    EXPECT_THROW(onConnect(&sender), EInvalidOperation);

    onConnect = TNotifyEvent(&handler, &THandler::Connected);
    ASSERT_TRUE(onConnect);
    if (onConnect) onConnect(&sender);
    TNotifyEvent(&handler, &THandler::Overridable)(&sender);  // virtual: the derived override
    TNotifyEvent(&handler, &THandler::Peek)(&sender);
    TNotifyEvent(&plain, &TPlain::Handle)(&sender);
    FreeCalls = 0;
    // The braces are needed. With parentheses the statement would be read as the declaration of a
    // reference named FreeHandler.
    TNotifyEvent{&FreeHandler}(&sender);
    int lambdaCalls = 0;
    // Counts only when the argument is the very sender that was passed in.
    TNotifyEvent([&](TObject* s) { lambdaCalls += s == &sender; })(&sender);

    // Connected logs the sender's class name, and Overridable logs derived because a pointer to a
    // virtual member dispatches on the actual object. Peek adds no entry.
    EXPECT_EQ(handler.Log, (std::vector<std::string>{"connected TStringList", "derived"}));
    EXPECT_EQ(handler.Peeks, 1);
    EXPECT_EQ(plain.Calls, 1);
    EXPECT_EQ(FreeCalls, 1);
    EXPECT_EQ(lambdaCalls, 1);

    onConnect = nullptr;
    EXPECT_FALSE(onConnect);
}

TEST(Events, ResultsAndReferenceArguments)
{
    using TLoginEvent = TEvent<bool(TObject* Sender, std::string& User, bool& DoConnect)>;
    // The two reference parameters let the handler answer through the caller's variables, beside
    // its return value: the empty user becomes SYSDBA and doConnect turns false.
    TLoginEvent onLogin([](TObject*, std::string& user, bool& doConnect) {
        user = "SYSDBA";
        doConnect = false;
        return true;
    });
    std::string user;
    bool doConnect = true;
    EXPECT_TRUE(onLogin(nullptr, user, doConnect));
    EXPECT_EQ(user, "SYSDBA");
    EXPECT_FALSE(doConnect);
}

TEST(Events, DataObjectAndTheUntypedForm)
{
    TObjectPtr<THandler> handlerOwned(new THandler());
    THandler& handler = *handlerOwned;
    TPlain plain;
    EXPECT_EQ(TNotifyEvent(&handler, &THandler::Connected).Object(), &handler);
    // TPlain isn't a TObject, so Object has nothing to return, while Data still gives the raw
    // address.
    EXPECT_EQ(TNotifyEvent(&plain, &TPlain::Handle).Object(), nullptr);
    EXPECT_EQ(TNotifyEvent(&plain, &TPlain::Handle).Data(), &plain);
    // A lambda carries no object of its own; the second argument names the one it is to be
    // associated with.
    EXPECT_EQ(TNotifyEvent([](TObject*) {}, &handler).Object(), &handler);
    EXPECT_EQ(TNotifyEvent(&FreeHandler).Object(), nullptr);

    // Kept untyped in a list of handlers, then taken back.
    std::vector<TMethod> handlers{TNotifyEvent(&handler, &THandler::Connected)};
    EXPECT_EQ(handlers[0], TNotifyEvent(&handler, &THandler::Connected));
    TNotifyEvent::FromMethod(handlers[0])(&handler);
    EXPECT_EQ(handler.Log.size(), 1u);
    // The untyped form remembers the signature it came from. This handler takes a TObject*, so
    // taking it back as an event on int is refused instead of being called with the wrong
    // argument.
    EXPECT_THROW((TEvent<void(int)>::FromMethod(handlers[0])), EInvalidCast);
    // An empty method has no signature to disagree with, so it turns into an empty event of the
    // requested type.
    EXPECT_FALSE(TEvent<void(int)>::FromMethod(TMethod()));

}

TEST_F(ComponentsTest, FreeAndNilAndTheDeleterFreeComponents)
{
    TObjectPtr<TProbe> owner(new TProbe(nullptr, "Owner"));
    TProbe* child = new TProbe(owner.get(), "Child");
    FreeAndNil(child);
    EXPECT_EQ(child, nullptr);
    FreeAndNil(child);  // nothing to free
    EXPECT_EQ(owner->ComponentCount(), 0);
    new TProbe(owner.get(), "Second");
    owner.reset();
    // Second precedes Owner, which is the order Free gives. A plain delete would have logged Owner
    // first, so this shows that the deleter goes through Free.
    EXPECT_EQ(DestroyedNames(), (std::vector<std::string>{"Child", "Second", "Owner"}));
}

namespace {
// A component whose destruction fails, as a connection whose closing fails would.
class TFailingOnFree : public TComponent {
public:
    explicit TFailingOnFree(bool Silently) : TComponent(nullptr), FSilently(Silently) {}

protected:
    void BeforeDestruction() override
    {
        TComponent::BeforeDestruction();
        // EAbort stands for a silent failure: it must not reach the handler, while the ordinary
        // exception below must.
        if (FSilently) throw EAbort("");
        throw Exception("closing failed");
    }

private:
    bool FSilently;
};
}  // namespace

TEST(FreeDeleter, AFailureAtTheEndOfAScopeGoesToTheLoopsHandler)
{
    std::vector<std::string> handled;
    // The handler receives only a pointer to the exception, so it has to be thrown again to read
    // its message.
    TEventLoop::Current().SetExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            handled.push_back(e.Message());
        }
    });
    {
        // Both objects fail as this scope closes, silent first because it was declared last. The
        // failures can't leave the scope as exceptions from a destructor, so they are expected in
        // the loop's handler.
        TObjectPtr<TFailingOnFree> failing(new TFailingOnFree(false));
        TObjectPtr<TFailingOnFree> silent(new TFailingOnFree(true));
    }
    // The handler refers to a local variable, so it must be taken off the loop before the test
    // returns.
    TEventLoop::Current().SetExceptionHandler(nullptr);
    EXPECT_EQ(handled, std::vector<std::string>{"closing failed"});
}

// Dataset containers against the private test server: the order in which containers hear a
// dataset's events, the master chain and its membership, user events by masks, post errors,
// default values and comparisons, the per-thread global container and the protected-edit marks.
#include "DSContainer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "QORDataSetFixture.h"

namespace {

class ContainerTest : public DataSetFixture {
protected:
    // The server is created once for the whole suite, while SetUp and TearDown run around each
    // test.
    static void SetUpTestSuite() { CreateServer("dscontainer", ""); }

    void SetUp() override
    {
        // The base must run first, as it provides the DataSet that the next line configures.
        DataSetFixture::SetUp();
        // Posting an edit runs this statement; :OLD_ID is the key as it was before the edit, so
        // the right row is found.
        DataSet->UpdateSQL()->SetText("update T set NAME = :NAME where ID = :OLD_ID");
    }

    void TearDown() override
    {
        // Containers go before the base tears down the rest. This also ends a global container
        // made by the test, which would otherwise stay the thread's global one and hear the events
        // of the next test.
        Containers.clear();
        DataSetFixture::TearDown();
    }

    // A container named Name that logs "<Name>:<event code>" for the events in Logged.
    TDataSetsContainer* NewContainer(const std::string& Name, std::vector<TKindDataSetEvent> Logged = {dseAfterPost})
    {
        // The container has no owner, so the list alone frees it. Positions follow the order of
        // creation, which lets a test destroy a chosen container by index.
        Containers.emplace_back(new TDataSetsContainer(nullptr));
        TDataSetsContainer* container = Containers.back().get();
        container->SetName(Name);
        // Name and Logged are captured by value because the handler outlives this call. Events are
        // logged by number, so an after-post event heard by G reads "G:9".
        container->OnDataSetEvent = TOnDataSetEvent([this, Name, Logged](TDataSet*, TKindDataSetEvent Event) {
            if (std::find(Logged.begin(), Logged.end(), Event) != Logged.end())
                Log.push_back(Name + ":" + std::to_string(Event));
        });
        return container;
    }

    void PostName(const std::string& Name)
    {
        // The dataset is opened only when closed, so open events occur on the first call alone and
        // later calls edit whatever record is current. An error in Post passes on to the caller.
        if (!DataSet->Active())
            DataSet->Open();
        DataSet->Edit();
        DataSet->FieldByName("NAME")->SetAsString(Name);
        DataSet->Post();
    }

    std::vector<TObjectPtr<TDataSetsContainer>> Containers;
    // Handlers write here through the fixture, so the log must outlive the containers; TearDown
    // clears them while it still exists.
    std::vector<std::string> Log;
};

TEST_F(ContainerTest, AfterPostReachesGlobalThenMasterThenOwnContainer)
{
    TDataSetsContainer* global = NewContainer("G");
    TDataSetsContainer* master = NewContainer("M");
    TDataSetsContainer* own = NewContainer("C");
    global->SetIsGlobalContainer(true);
    // Only the own container is attached to the dataset; the master hears the event through this
    // link and the global one through its flag.
    own->SetMasterContainer(master);
    DataSet->SetContainer(own);
    PostName("first");
    EXPECT_EQ((std::vector<std::string>{"G:9", "M:9", "C:9"}), Log);

    Log.clear();
    // An inactive container silences only itself: its master and the global container still hear
    // the dataset.
    own->SetActive(false);
    PostName("second");
    EXPECT_EQ((std::vector<std::string>{"G:9", "M:9"}), Log);
}

// The global container standing in the own container's chain used to hear each event twice.
TEST_F(ContainerTest, GlobalContainerInTheChainHearsAnEventOnce)
{
    TDataSetsContainer* global = NewContainer("G");
    TDataSetsContainer* own = NewContainer("C");
    global->SetIsGlobalContainer(true);
    own->SetMasterContainer(global);
    DataSet->SetContainer(own);
    PostName("once");
    EXPECT_EQ((std::vector<std::string>{"G:9", "C:9"}), Log);
}

TEST_F(ContainerTest, EventsOfEachHookInOrder)
{
    TDataSetsContainer* own = NewContainer(
        "C", {dseBeforeOpen, dseAfterOpen, dseBeforeEdit, dseAfterEdit, dseBeforePost, dseAfterPost, dseBeforeCancel,
              dseAfterCancel, dseBeforeClose, dseAfterClose});
    // The container is attached while the dataset is still closed, or the two open events would be
    // missed.
    DataSet->SetContainer(own);
    PostName("x");
    DataSet->Edit();
    DataSet->Cancel();
    DataSet->Close();
    // PostName accounts for open (0, 1), edit (6, 7) and post (8, 9). The second edit adds 6 and 7
    // again, cancelling gives 10 and 11, and closing gives 2 and 3, which shows that the numbers
    // do not follow the order in time.
    EXPECT_EQ((std::vector<std::string>{"C:0", "C:1", "C:6", "C:7", "C:8", "C:9", "C:6", "C:7", "C:10", "C:11",
                                        "C:2", "C:3"}),
              Log);
}

TEST_F(ContainerTest, CircularMasterContainerIsRefused)
{
    TDataSetsContainer* a = NewContainer("A");
    TDataSetsContainer* b = NewContainer("B");
    // A container naming itself is the shortest circle; the case below closes one over two
    // containers. A refused assignment changes nothing, so the former master, or none, remains.
    EXPECT_EQ("Circular link is not allowed.", MessageOf<Exception>([&] { a->SetMasterContainer(a); }));
    EXPECT_EQ(nullptr, a->MasterContainer());
    a->SetMasterContainer(b);
    EXPECT_EQ("Circular link is not allowed.", MessageOf<Exception>([&] { b->SetMasterContainer(a); }));
    EXPECT_EQ(nullptr, b->MasterContainer());
    EXPECT_EQ(b, a->MasterContainer());
}

TEST_F(ContainerTest, MasterContainerTakesAndGivesBackTheDataSets)
{
    TDataSetsContainer* own = NewContainer("C");
    TDataSetsContainer* master = NewContainer("M");
    DataSet->SetContainer(own);
    own->SetMasterContainer(master);
    // The dataset joined its container before the master was linked, so linking must hand over the
    // members already present, not just those that come later.
    EXPECT_EQ((std::vector<TDataSet*>{DataSet.get()}), master->DataSets());
    own->SetMasterContainer(nullptr);
    EXPECT_TRUE(master->DataSets().empty());
    // Unlinking takes the dataset from the master only; its own container keeps it.
    EXPECT_EQ((std::vector<TDataSet*>{DataSet.get()}), own->DataSets());

    // Either side's destruction ends the link.
    own->SetMasterContainer(master);
    // The dataset is destroyed while both containers still list it, and each must drop it, or
    // their lists would hold a dangling pointer.
    DataSet.reset();
    EXPECT_TRUE(own->DataSets().empty());
    EXPECT_TRUE(master->DataSets().empty());
    DataSet.reset(NewDataSet("select * from T order by ID"));
    DataSet->SetContainer(own);
    // Index 0 is the container named C, created first. Its slot stays in the list as null, and the
    // dataset must stop pointing to it.
    Containers[0].reset();
    EXPECT_EQ(nullptr, DataSet->Container());
}

TEST_F(ContainerTest, UserEventsReachTheDataSetsOfTheMaskedOwner)
{
    // The two components exist for their names: a mask is matched against the owner's name and the
    // dataset's name joined by a point, as in "Form1.All".
    TObjectPtr<TComponent> form(new TComponent(nullptr));
    form->SetName("Form1");
    TObjectPtr<TComponent> other(new TComponent(nullptr));
    other->SetName("Other");
    TDataSetsContainer* container = NewContainer("C");
    std::vector<std::string> heard;
    container->OnUserEvent = TUserEvent([&heard](TObject*, TDataSet* Receiver, const std::string& Name, std::string&) {
        heard.push_back("C:" + Receiver->Name() + ":" + Name);
    });
    struct TReceiver {
        TComponent* Owner;
        const char* Name;
        const char* Patterns;
    };
    // These pointers do not own; the form and the other component free their datasets.
    std::vector<TpQORDataSet*> dataSets;
    // ReceiveEvents holds one mask per line and an empty list takes every event. In the third
    // entry "other" does not match "close", but "clo?e" does, since the question mark stands for
    // one character.
    for (const TReceiver& r : {TReceiver{form.get(), "All", ""}, TReceiver{form.get(), "Refreshing", "REFRESH*"},
                               TReceiver{form.get(), "Closing", "other\r\nclo?e"}, TReceiver{other.get(), "Apart", ""}}) {
        TpQORDataSet* dataSet = NewDataSet("select * from T order by ID", r.Owner);
        dataSet->SetName(r.Name);
        dataSet->ReceiveEvents()->SetText(r.Patterns);
        dataSet->OnUserEvent = TUserEvent([&heard](TObject*, TDataSet* Receiver, const std::string& Name, std::string&) {
            heard.push_back(Receiver->Name() + ":" + Name);
        });
        dataSet->SetContainer(container);
        // All four start open, so the ones that obey "close" can be told by their state.
        dataSet->Open();
        dataSets.push_back(dataSet);
    }
    std::string info;
    // Three datasets belong to Form1, but Refreshing accepts only names beginning with "refresh"
    // and stays open; Apart has another owner. The dataset acts on "close" itself, and the
    // container's handler is not called for it, so no entry begins with "C:".
    container->NotifyUserEvent(nullptr, "form1.*", "close", info);
    EXPECT_EQ((std::vector<bool>{false, true, false, true}),
              (std::vector<bool>{dataSets[0]->Active(), dataSets[1]->Active(), dataSets[2]->Active(),
                                 dataSets[3]->Active()}));
    EXPECT_EQ((std::vector<std::string>{"All:close", "Closing:close"}), heard);

    heard.clear();
    // An empty mask reaches datasets of every owner. Closing is left out because neither of its
    // masks fits "RefreshAll", while REFRESH* does, as case is ignored. For each receiver the
    // container's handler runs before the dataset's own.
    container->NotifyUserEvent(nullptr, "", "RefreshAll", info);
    EXPECT_EQ((std::vector<std::string>{"C:All:RefreshAll", "All:RefreshAll", "C:Refreshing:RefreshAll",
                                        "Refreshing:RefreshAll", "C:Apart:RefreshAll", "Apart:RefreshAll"}),
              heard);

    heard.clear();
    // A mask without wildcards names one dataset, again whatever the case. That dataset was closed
    // by the first event, so being active now proves that "open" was carried out.
    container->NotifyUserEvent(nullptr, "FORM1.ALL", "open", info);
    EXPECT_TRUE(dataSets[0]->Active());
    EXPECT_EQ((std::vector<std::string>{"All:open"}), heard);
}

TEST_F(ContainerTest, PostErrorGoesToTheContainerThenTheDataSetWithOneAction)
{
    TDataSetsContainer* global = NewContainer("G");
    global->SetIsGlobalContainer(true);
    std::vector<std::string> seen;
    // The action is passed by reference through both handlers: the container receives 0 and sets
    // daAbort, and the dataset's handler then sees 1.
    global->OnDataSetError = TOnDataSetError([&seen](TDataSet*, TKindDataSetError Kind, EDatabaseError&, TDataAction& Action) {
        seen.push_back("G:" + std::to_string(Kind) + ":" + std::to_string(Action));
        Action = daAbort;
    });
    DataSet->OnPostError = TDataSetErrorEvent([&seen](TDataSet*, EDatabaseError&, TDataAction& Action) {
        seen.push_back("DS:" + std::to_string(Action));
    });
    // Setting the key to null makes the server refuse the statement, which gives Post a genuine
    // database error to report.
    DataSet->UpdateSQL()->SetText("update T set ID = NULL where ID = :OLD_ID");
    // The final action daAbort turns the database error into EAbort.
    EXPECT_THROW(PostName("refused"), EAbort);
    EXPECT_EQ((std::vector<std::string>{"G:1:0", "DS:1"}), seen);
}

// The destroyed global container used to stay the thread's global one: the next event of any
// dataset reached freed memory.
TEST_F(ContainerTest, DestroyedGlobalContainerIsForgotten)
{
    TDataSetsContainer* global = NewContainer("G");
    global->SetIsGlobalContainer(true);
    EXPECT_EQ(global, GlobalDataSetsContainer());
    // The fixture's list holds the only owning pointer, so this destroys the container while it is
    // still the global one.
    Containers.clear();
    EXPECT_EQ(nullptr, GlobalDataSetsContainer());
    PostName("after");
    EXPECT_EQ("after", DataSet->FieldByName("NAME")->AsString());

    // Setting another global container clears the flag of the one before.
    TDataSetsContainer* first = NewContainer("F");
    TDataSetsContainer* second = NewContainer("S");
    first->SetIsGlobalContainer(true);
    second->SetIsGlobalContainer(true);
    // A thread has at most one global container, so flagging the second takes the flag from the
    // first.
    EXPECT_FALSE(first->IsGlobalContainer());
    EXPECT_EQ(second, GlobalDataSetsContainer());
    // Clearing the flag leaves no global container; the one before it is not restored.
    second->SetIsGlobalContainer(false);
    EXPECT_EQ(nullptr, GlobalDataSetsContainer());
}

TEST_F(ContainerTest, DefaultValueHandlersSeeTheAppliedOfTheOneBefore)
{
    TDataSetsContainer* global = NewContainer("G");
    TDataSetsContainer* own = NewContainer("C");
    global->SetIsGlobalContainer(true);
    DataSet->SetContainer(own);
    std::vector<std::string> seen;
    // The flag runs through all handlers, and a true value does not stop the later ones. The
    // global handler gets 0 and sets it, so the own container and the dataset both see 1, and the
    // dataset's false is the final answer.
    global->OnApplyDefaultValue = TOnApplyDefaultValue([&seen](TDataSet*, TField*, bool& Applied) {
        seen.push_back("G:" + std::to_string(Applied));
        Applied = true;
    });
    own->OnApplyDefaultValue = TOnApplyDefaultValue([&seen](TDataSet*, TField*, bool& Applied) {
        seen.push_back("C:" + std::to_string(Applied));
    });
    DataSet->OnApplyDefaultValue = TOnApplyDefaultValue([&seen](TDataSet*, TField*, bool& Applied) {
        seen.push_back("DS:" + std::to_string(Applied));
        Applied = false;
    });
    DataSet->Open();
    // Starting from true shows that the call resets the flag before the first handler, which logs
    // 0.
    bool applied = true;
    DataSet->DoApplyDefaultValue(DataSet->FieldByName("NAME"), applied);
    EXPECT_EQ((std::vector<std::string>{"G:0", "C:1", "DS:1"}), seen);
    EXPECT_FALSE(applied);
}

TEST_F(ContainerTest, OwnContainersComparisonOverridesTheGlobalOne)
{
    TDataSetsContainer* global = NewContainer("G");
    global->SetIsGlobalContainer(true);
    // Setting Compared makes the returned number the result; 7 is no ordinary outcome for 1
    // against 2, so it can only come from this handler.
    global->OnCompareFieldValues = TOnCompareFieldValues([](TField*, const Variant&, const Variant&, bool& Compared) {
        Compared = true;
        return 7;
    });
    DataSet->Open();
    TField* field = DataSet->FieldByName("ID");
    EXPECT_EQ(7, DataSet->CompareFieldValues(field, Variant(1), Variant(2)));

    TDataSetsContainer* own = NewContainer("C");
    DataSet->SetContainer(own);
    // An own container takes precedence even without a handler: the global one is not asked and
    // the ordinary comparison puts 1 before 2. In that comparison null comes before any value.
    EXPECT_LT(DataSet->CompareFieldValues(field, Variant(1), Variant(2)), 0);
    EXPECT_LT(DataSet->CompareFieldValues(field, Null(), Variant(2)), 0);
    own->OnCompareFieldValues = TOnCompareFieldValues([](TField*, const Variant&, const Variant&, bool& Compared) {
        Compared = true;
        return -3;
    });
    EXPECT_EQ(-3, DataSet->CompareFieldValues(field, Variant(1), Variant(2)));
}

// A rolled-back protected edit used to leave its record marked locked, so the next edit took no
// lock.
TEST_F(ContainerTest, ProtectedEditMarksEndWithTheUpdateTransaction)
{
    // Both endings of a transaction must clear the mark, and the second round starts from the
    // state the first one left.
    for (const TTransactionAction action : {TACommit, TARollback}) {
        SCOPED_TRACE(action);
        DataSet->SetOptions(DataSet->Options() + TpQORDsOptions{poProtectedEdit});
        PostName("locked");
        // The posted record stays marked as modified until the update transaction ends.
        EXPECT_EQ(usModified, DataSet->UpdateStatus());
        // The dataset's reaction to the end of the transaction is called directly, with the action
        // under test.
        DataSet->DoAfterEndUpdateTransaction(Transaction.get(), action, false);
        EXPECT_EQ(usUnmodified, DataSet->UpdateStatus());
    }
}

TEST_F(ContainerTest, ParameterLinksAreBuiltOncePerSelectText)
{
    TStrings* links = DataSet->AutoUpdateOptions()->ParamsToFieldsLinks();
    // Links are built during Open, so the option has to be set before it.
    DataSet->AutoUpdateOptions()->SetAutoParamsToFields(true);
    DataSet->SelectSQL()->SetText("select * from T where ID = :P order by ID");
    DataSet->GetParams()->ByName("P")->SetAsInteger(1);
    DataSet->Open();
    // The where clause compares ID with :P, which yields the link "ID=P", field first.
    EXPECT_EQ("ID=P", Trim(links->Text()));

    // Opened again over the same text, the links stay as they are (here: emptied by hand).
    links->Clear();
    DataSet->Close();
    DataSet->Open();
    // Still empty after the second Open, which shows that an unchanged text does not cause the
    // links to be built again.
    EXPECT_EQ(0, links->Count());

    DataSet->Close();
    // A different select text makes the next Open build the links anew, now from NAME and :N.
    DataSet->SelectSQL()->SetText("select * from T where NAME = :N order by ID");
    DataSet->GetParams()->ByName("N")->SetAsString("N1");
    DataSet->Open();
    EXPECT_EQ("NAME=N", Trim(links->Text()));
}

TEST(FormatWithDecimalsTest, PointFormatsGainDecimals)
{
    struct TCase {
        const char* Format;
        int N;
        const char* Result;
    };
    // Decimals are added only when at most one character follows the point: "0.0" with 3 becomes
    // "0.000" and "0.#" with 2 becomes "0.##", repeating the character found. A bare point is
    // filled with zeros. A format without a point, or with two decimals already, stays as it is
    // even if more are asked for.
    for (const TCase& c : {TCase{"", 2, ""}, TCase{"#,##0.", 2, "#,##0.00"}, TCase{"0.", 0, "0."},
                           TCase{"0.0", 3, "0.000"}, TCase{"0.#", 2, "0.##"}, TCase{"#,##0", 2, "#,##0"},
                           TCase{"0.00", 3, "0.00"}}) {
        EXPECT_EQ(c.Result, FormatWithDecimals(c.Format, c.N)) << c.Format;
    }
}

TEST(AboutTest, NamesTheLibraryRelease)
{
    TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
    // Assigning the property has no effect; it goes on answering the release text.
    dataSet->SetAbout("other");
    EXPECT_EQ("6.45.0 Release", dataSet->About());
}

}  // namespace

// How a statement reaches the fetch entry point of its client library: through the slot that the
// library offers, bound when the cursor opens, and through the library's operation where it offers
// none or has emptied the slot since (an unloaded library), whose error then reaches the caller.
#include "QORQuery.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "Exceptions.h"
#include "FakeClientLibrary.h"
#include "TestHelpers.h"
#include "QORConsts.h"
#include "QORDatabase.h"
#include "SysUtils.h"

namespace {

// The stand-in library with slots (unless OffersSlots is false): every operation is the
// stand-in's; the fetch slot holds a function that counts its calls and fetches as the stand-in
// does. The fetch operation counts its calls too and, while its slot is empty, raises as an
// unbound entry point does.
class TSlottedLibrary final : public IIBClientLibrary {
public:
    explicit TSlottedLibrary(std::shared_ptr<TFakeClientLibrary> Inner) : FInner(std::move(Inner))
    {
        FetchSlot() = reinterpret_cast<void*>(&FetchThroughSlot);
        Current = this;
    }
    ~TSlottedLibrary() override { Current = nullptr; }

    const std::string& LibraryName() const override { return FInner->LibraryName(); }
    int ClientMajorVersion() const override { return FInner->ClientMajorVersion(); }
    int ClientMinorVersion() const override { return FInner->ClientMinorVersion(); }
#define QOR_EVENT_NAME_ARGUMENTS(names, count) names
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments) \
    Result Name Parameters const override                                       \
    {                                                                            \
        Operation(TClientEntryPoint::Name, #Name);                               \
        return FInner->Name Arguments;                                           \
    }
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
#undef QOR_EVENT_NAME_ARGUMENTS
    void UnloadClientLibrary() override { FSlots.fill(nullptr); }
    void* const* EntryPointSlot(TClientEntryPoint EntryPoint) const override
    {
        return OffersSlots ? &FSlots[static_cast<size_t>(EntryPoint)] : nullptr;
    }

    void*& FetchSlot() { return FSlots[static_cast<size_t>(TClientEntryPoint::isc_dsql_fetch)]; }

    bool OffersSlots = true;
    mutable int SlotFetches = 0;
    mutable int OperationFetches = 0;

private:
    static ISC_STATUS FetchThroughSlot(ISC_STATUS* Status, isc_stmt_handle* Statement, unsigned short Dialect,
                                       const XSQLDA* Area)
    {
        ++Current->SlotFetches;
        return Current->FInner->isc_dsql_fetch(Status, Statement, Dialect, Area);
    }

    void Operation(TClientEntryPoint EntryPoint, const char* Name) const
    {
        if (EntryPoint != TClientEntryPoint::isc_dsql_fetch)
            return;
        ++OperationFetches;
        if (OffersSlots && !FSlots[static_cast<size_t>(EntryPoint)])
            throw Exception(Format(SCantFindProcedure, {Name, LibraryName()}));
    }

    static inline TSlottedLibrary* Current = nullptr;
    std::shared_ptr<TFakeClientLibrary> FInner;
    std::array<void*, ClientEntryPointCount> FSlots{};
};

const char* const Select = "select N from FAKE";

class QueryFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto inner = std::make_shared<TFakeClientLibrary>("fake-fetch-slots");
        inner->Select = Select;
        inner->Columns = {{SQL_LONG, 4, 0, 0, false, "N", ""}};
        for (int32_t n = 1; n <= 4; ++n)
            inner->Rows.push_back({{false, std::string(reinterpret_cast<const char*>(&n), sizeof n)}});
        Library = std::make_shared<TSlottedLibrary>(inner);
        RegisterClientLibrary(Library);
        Database.reset(new TQORDatabase(nullptr));
        Transaction.reset(new TQORTransaction(nullptr));
        ConnectThroughLibrary(*Database, *Transaction, Library->LibraryName());
        // The connection's own statements count for nothing here.
        Library->SlotFetches = Library->OperationFetches = 0;
        Query.reset(new TQORQuery(nullptr));
        Query->SetDatabase(Database.get());
        Query->SetTransaction(Transaction.get());
        Query->SQL()->SetText(Select);
    }

    void TearDown() override
    {
        Query.reset();
        Transaction.reset();
        Database.reset();
        // Later tests of the program get no library of that name.
        RegisterClientLibrary(std::make_shared<TFakeClientLibrary>("fake-fetch-slots"));
        Library.reset();
    }

    std::shared_ptr<TSlottedLibrary> Library;
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
    TObjectPtr<TQORQuery> Query;
};

TEST_F(QueryFetchTest, RowsComeThroughTheSlotBoundWhenTheCursorOpens)
{
    Query->ExecQuery();
    int sum = 0;
    for (; !Query->Eof(); Query->Next())
        sum += Query->FieldByName("N")->GetAsInteger();
    EXPECT_EQ(10, sum);
    EXPECT_EQ(5, Library->SlotFetches);  // four rows and the end
    EXPECT_EQ(0, Library->OperationFetches);
}

TEST_F(QueryFetchTest, LibraryWithoutSlotsIsFetchedThroughItsOperation)
{
    Library->OffersSlots = false;
    Query->ExecQuery();
    int sum = 0;
    for (; !Query->Eof(); Query->Next())
        sum += Query->FieldByName("N")->GetAsInteger();
    EXPECT_EQ(10, sum);
    EXPECT_EQ(0, Library->SlotFetches);
    EXPECT_EQ(5, Library->OperationFetches);
}

TEST_F(QueryFetchTest, SlotEmptiedWhileTheCursorIsOpenRaisesTheUnboundEntryPointsError)
{
    Query->ExecQuery();
    Query->Next();
    EXPECT_EQ(2, Query->FieldByName("N")->GetAsInteger());
    Library->UnloadClientLibrary();
    try {
        Query->Next();
        FAIL() << "the fetch raised nothing";
    } catch (const Exception& e) {
        EXPECT_EQ("Can't find procedure isc_dsql_fetch in fake-fetch-slots", e.Message());
    }
    EXPECT_EQ(2, Library->SlotFetches);
    EXPECT_EQ(1, Library->OperationFetches);
}

}  // namespace

// A client library that passes every call on to another one (as a rule the real client library,
// so the calls reach the server) and counts the calls of each entry point: for a test that must
// show which client calls an operation makes, or that it makes none. Registered by a name of its
// own, so that a connection whose LibraryName is that name goes through it.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "IB_Intf.h"

class TCountingClientLibrary final : public IIBClientLibrary {
public:
    // A library of that name over Inner, registered so that connections naming it get it.
    static std::shared_ptr<TCountingClientLibrary> Register(const std::string& Name,
                                                            std::shared_ptr<IIBClientLibrary> Inner)
    {
        auto library = std::make_shared<TCountingClientLibrary>(Name, std::move(Inner));
        RegisterClientLibrary(library);
        return library;
    }

    TCountingClientLibrary(std::string Name, std::shared_ptr<IIBClientLibrary> Inner)
        : FName(std::move(Name)), FInner(std::move(Inner))
    {
    }

    // The calls of the entry point since the counts were last cleared.
    int Calls(TClientEntryPoint EntryPoint) const { return FCalls[static_cast<size_t>(EntryPoint)]; }
    int TotalCalls() const
    {
        int total = 0;
        for (const auto& calls : FCalls)
            total += calls;
        return total;
    }
    void ClearCalls()
    {
        for (auto& calls : FCalls)
            calls = 0;
    }

    const std::string& LibraryName() const override { return FName; }
    int ClientMajorVersion() const override { return FInner->ClientMajorVersion(); }
    int ClientMinorVersion() const override { return FInner->ClientMinorVersion(); }
#define QOR_EVENT_NAME_ARGUMENTS(names, count) names
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments) \
    Result Name Parameters const override                                       \
    {                                                                            \
        ++FCalls[static_cast<size_t>(TClientEntryPoint::Name)];                  \
        return FInner->Name Arguments;                                           \
    }
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
#undef QOR_EVENT_NAME_ARGUMENTS
    // The library passed through belongs to others too: it stays loaded.
    void UnloadClientLibrary() override {}
    // No address slots: a caller that would call through one comes through the counted operation.
    void* const* EntryPointSlot(TClientEntryPoint /*EntryPoint*/) const override { return nullptr; }

private:
    std::string FName;
    std::shared_ptr<IIBClientLibrary> FInner;
    mutable std::array<std::atomic<int>, ClientEntryPointCount> FCalls{};
};

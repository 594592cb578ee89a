// The client library, loaded at run time by file name, and the process-wide list of loaded ones.
#pragma once

#include "ibase.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>

// Index of every entry point in declaration order; it numbers the address slots.
enum class TClientEntryPoint {
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments) Name,
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
    Count
};

constexpr std::size_t ClientEntryPointCount = static_cast<std::size_t>(TClientEntryPoint::Count);

// One loaded client library: its file name, client version and one operation per entry point.
// An operation whose entry point is not bound raises Exception "Can't find procedure %s in %s".
class IIBClientLibrary {
public:
    virtual ~IIBClientLibrary() = default;

    virtual const std::string& LibraryName() const = 0;
    virtual int ClientMajorVersion() const = 0;
    virtual int ClientMinorVersion() const = 0;
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments) \
    virtual Result Name Parameters const = 0;
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
    virtual void UnloadClientLibrary() = 0;
    // The slot that holds the entry point's address while it is bound (null once unbound), for a
    // caller that calls the entry point very often and reads the slot before each call; null when
    // the library has no such slots (a stand-in): such a caller goes through the operation. A
    // slot lives as long as the library.
    virtual void* const* EntryPointSlot(TClientEntryPoint /*EntryPoint*/) const { return nullptr; }
};

class TIBClientLibrary final : public IIBClientLibrary {
public:
    // Loads the file and binds its entry points; raises when the file or a mandatory entry point
    // is missing.
    explicit TIBClientLibrary(const std::string& FileName);
    ~TIBClientLibrary() override;
    TIBClientLibrary(const TIBClientLibrary&) = delete;
    TIBClientLibrary& operator=(const TIBClientLibrary&) = delete;

    const std::string& LibraryName() const override { return FLibraryName; }
    int ClientMajorVersion() const override { return FClientMajorVersion; }
    int ClientMinorVersion() const override { return FClientMinorVersion; }
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments) \
    Result Name Parameters const override;
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
    // Forgets the module and every entry point; later operations raise as for unbound ones.
    void UnloadClientLibrary() override;
    void* const* EntryPointSlot(TClientEntryPoint EntryPoint) const override
    {
        return &FEntryPoints[static_cast<std::size_t>(EntryPoint)];
    }

private:
    void LoadClientEntryPoints();
    void* BoundEntryPoint(TClientEntryPoint entryPoint) const;

    void* FModule = nullptr;
    std::string FLibraryName;
    int FClientMajorVersion = 0;
    int FClientMinorVersion = 0;
    std::array<void*, ClientEntryPointCount> FEntryPoints{};
};

// The loaded library of exactly this file name (case-sensitive), loading it on first use.
std::shared_ptr<IIBClientLibrary> ClientLibraryByName(const std::string& FileName);
// Makes Library the one that ClientLibraryByName answers for Library->LibraryName() from now on,
// for a program that brings a client of its own in the process (a stand-in under test).
void RegisterClientLibrary(std::shared_ptr<IIBClientLibrary> Library);

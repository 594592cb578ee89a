/*
 * Binds the functions of a client library by name at run time and offers each as an operation that
 * calls through a table of addresses. IB_Intf.inc is expanded with a different macro for the row
 * table, the enum that indexes it and the operation bodies, which keeps them in step. Construction
 * opens the file, looks the names up in an order checked at compile time and settles the version;
 * an operation then fetches its address and raises if the slot is null. A process-wide list
 * guarded by a mutex shares the libraries by file name.
 */
#include "IB_Intf.h"

#include <dlfcn.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "QORConsts.h"
#include "StdFuncs.h"
#include "SysUtils.h"

namespace {

// The binding decides what a missing function means. ebMandatory ones must be present, ebVersion6
// ones once isc_rollback_retaining is found, and ebWithClientVersion ones once
// isc_get_client_version is found. No look-up sequence is built for ebOptional and ebNever; a slot
// that is not looked up stays null and its operation raises.
enum TEntryPointBinding { ebMandatory, ebVersion6, ebOptional, ebWithClientVersion, ebNever };

struct TEntryPointRow {
    const char* Name;
    TEntryPointBinding Binding;
    int LoadOrder;
};

constexpr TEntryPointRow EntryPointRows[] = {
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments) \
    {#Name, Binding, LoadOrder},
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
};
// TClientEntryPoint values index this table directly, so both must have the same length.
static_assert(std::size(EntryPointRows) == ClientEntryPointCount);

constexpr const TEntryPointRow& RowOf(TClientEntryPoint entryPoint)
{
    return EntryPointRows[static_cast<std::size_t>(entryPoint)];
}

constexpr std::size_t CountOf(TEntryPointBinding binding)
{
    std::size_t count = 0;
    for (const TEntryPointRow& row : EntryPointRows)
        count += row.Binding == binding ? 1 : 0;
    return count;
}

// The look-up order of a binding's entry points: each load order 1..count appears exactly once.
template <TEntryPointBinding Binding>
constexpr auto LookUpSequence()
{
    std::array<TClientEntryPoint, CountOf(Binding)> sequence{};
    std::array<int, CountOf(Binding)> hits{};
    for (std::size_t index = 0; index < ClientEntryPointCount; ++index) {
        const TEntryPointRow& row = EntryPointRows[index];
        if (row.Binding != Binding)
            continue;
        // A throw reached during constant evaluation stops the build, so a bad table does not
        // compile. The range test must come before the order is used as an index.
        if (row.LoadOrder < 1 || row.LoadOrder > static_cast<int>(sequence.size()))
            throw "load order out of range";
        sequence[row.LoadOrder - 1] = static_cast<TClientEntryPoint>(index);
        ++hits[row.LoadOrder - 1];
    }
    // With two rows both numbered 1, the hits are 2 and 0, and the first one already fails here.
    for (int hit : hits)
        if (hit != 1)
            throw "load order repeated";
    return sequence;
}

constexpr auto MandatorySequence = LookUpSequence<ebMandatory>();
constexpr auto Version6Sequence = LookUpSequence<ebVersion6>();
constexpr auto ClientVersionSequence = LookUpSequence<ebWithClientVersion>();
// These totals add up to 69 entry points. Adding a row or changing its binding stops the build
// until the numbers are brought in line.
static_assert(MandatorySequence.size() == 44 && Version6Sequence.size() == 11 &&
              ClientVersionSequence.size() == 2 && CountOf(ebOptional) == 2 && CountOf(ebNever) == 10);

// dlsym gives no error code of its own; ENOENT stands for "no such entry point".
constexpr int MissingEntryPointCode = ENOENT;

// isc_event_block is variadic: the operation always passes this many name positions.
constexpr ISC_USHORT MaxEventNames = 15;

const ISC_SCHAR* EventNameAt(const ISC_SCHAR* const* eventNames, ISC_USHORT count, ISC_USHORT position)
{
    // The client would read more names than the operation can pass.
    if (count > MaxEventNames)
        throw Exception(Format("isc_event_block takes at most %d event names, %d given",
                               {int(MaxEventNames), int(count)}));
    // Positions past count are not read from the array, which need not be longer: with 3 names,
    // positions 0 to 2 give names and 3 to 14 give null.
    return position < count ? eventNames[position] : nullptr;
}

// The operation's signature must be the client API header's; isc_event_block takes its variadic
// names as an array.
template <class Operation, class EntryPoint>
constexpr bool SameSignature = std::is_same_v<Operation*, EntryPoint>;
// Needed because an array parameter and an ellipsis are different types, so the general comparison
// would reject this one operation.
template <>
constexpr bool SameSignature<ISC_LONG(ISC_UCHAR**, ISC_UCHAR**, ISC_USHORT, const ISC_SCHAR* const*),
                             ISC_LONG (*)(ISC_UCHAR**, ISC_UCHAR**, ISC_USHORT, ...)> = true;

class TClientLibraryList {
public:
    std::shared_ptr<IIBClientLibrary> Find(const std::string& fileName) const
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (const auto& library : FItems)
            if (library->LibraryName() == fileName)
                return library;
        return nullptr;
    }

    void Add(std::shared_ptr<IIBClientLibrary> library)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FItems.push_back(std::move(library));
    }

    // Takes the place of a library of the same name, or is added.
    void Replace(std::shared_ptr<IIBClientLibrary> library)
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (auto& item : FItems)
            if (item->LibraryName() == library->LibraryName()) {
                // Callers that already hold the replaced library keep it alive through their own
                // shared pointer; later lookups get the new one.
                item = std::move(library);
                return;
            }
        FItems.push_back(std::move(library));
    }

private:
    mutable std::mutex FLock;
    std::vector<std::shared_ptr<IIBClientLibrary>> FItems;
};

TClientLibraryList& ClientLibraries()
{
    static TClientLibraryList list;
    return list;
}

}  // namespace

TIBClientLibrary::TIBClientLibrary(const std::string& FileName) : FLibraryName(FileName)
{
    LoadClientEntryPoints();
}

TIBClientLibrary::~TIBClientLibrary()
{
    UnloadClientLibrary();
}

void TIBClientLibrary::LoadClientEntryPoints()
{
    // An empty name would make dlopen hand back the program itself.
    if (!FLibraryName.empty())
        FModule = dlopen(FLibraryName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // An empty name and a failed dlopen both leave the module null and end here.
    if (!FModule)
        throw Exception(Format(SCantLoadLibrary, {FLibraryName}));

    auto lookUp = [this](TClientEntryPoint entryPoint) {
        // Clears an error left from before, so that dlerror after a failed look-up speaks of that
        // look-up.
        dlerror();
        void* address = dlsym(FModule, RowOf(entryPoint).Name);
        // A missing function is stored as null too, which is what BoundEntryPoint tests for.
        FEntryPoints[static_cast<std::size_t>(entryPoint)] = address;
        return address != nullptr;
    };
    auto bindMandatory = [&lookUp](const auto& sequence) {
        for (TClientEntryPoint entryPoint : sequence)
            if (!lookUp(entryPoint)) {
                const char* systemText = dlerror();
                // dlerror may have no text to give; the function's name then stands in for it.
                RaiseLastOSError(MissingEntryPointCode, systemText ? systemText : RowOf(entryPoint).Name);
            }
    };

    bindMandatory(MandatorySequence);
    // The presence of this function tells version 6 from version 5. On version 5 the other version
    // 6 slots stay null, so loading succeeds and a call to one of them raises.
    if (lookUp(TClientEntryPoint::isc_rollback_retaining)) {
        FClientMajorVersion = 6;
        bindMandatory(Version6Sequence);
    } else {
        FClientMajorVersion = 5;
    }
    FClientMinorVersion = 0;
    if (lookUp(TClientEntryPoint::isc_get_client_version)) {
        // The two version operations go through BoundEntryPoint, so they must be bound before the
        // calls below. Their answers replace the 6 or 5 guessed above.
        bindMandatory(ClientVersionSequence);
        FClientMajorVersion = isc_get_client_major_version();
        FClientMinorVersion = isc_get_client_minor_version();
    }
    SetExtendedFPUPrecision();
}

void TIBClientLibrary::UnloadClientLibrary()
{
    // The module is never closed (loaded with RTLD_NODELETE): the client library's exit handlers
    // break once it is unmapped. Forgetting it is the unload.
    FModule = nullptr;
    // Code that reads a slot before its calls sees null from here on, while the slot itself stays
    // in place.
    FEntryPoints.fill(nullptr);
}

void* TIBClientLibrary::BoundEntryPoint(TClientEntryPoint entryPoint) const
{
    void* address = FEntryPoints[static_cast<std::size_t>(entryPoint)];
    if (!address)
        throw Exception(Format(SCantFindProcedure, {RowOf(entryPoint).Name, FLibraryName}));
    return address;
}

// A variadic call needs its number of arguments fixed at compile time, so the names are spelled
// out as 15 positions, with null for the unused ones.
#define QOR_EVENT_NAME_ARGUMENTS(names, count)                                                    \
    EventNameAt(names, count, 0), EventNameAt(names, count, 1), EventNameAt(names, count, 2),     \
        EventNameAt(names, count, 3), EventNameAt(names, count, 4), EventNameAt(names, count, 5), \
        EventNameAt(names, count, 6), EventNameAt(names, count, 7), EventNameAt(names, count, 8), \
        EventNameAt(names, count, 9), EventNameAt(names, count, 10),                              \
        EventNameAt(names, count, 11), EventNameAt(names, count, 12),                             \
        EventNameAt(names, count, 13), EventNameAt(names, count, 14)

// The header marks isc_interprete deprecated; naming its type here is no use of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments)                \
    static_assert(SameSignature<Result Parameters, decltype(&::Name)>,                           \
                  #Name " differs from the client API header");                                  \
    Result TIBClientLibrary::Name Parameters const                                               \
    {                                                                                            \
        return reinterpret_cast<decltype(&::Name)>(BoundEntryPoint(TClientEntryPoint::Name)) \
            Arguments;                                                                           \
    }
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
#pragma GCC diagnostic pop
#undef QOR_EVENT_NAME_ARGUMENTS

std::shared_ptr<IIBClientLibrary> ClientLibraryByName(const std::string& FileName)
{
    if (auto loaded = ClientLibraries().Find(FileName))
        return loaded;
    // The list's lock is not held while the library loads, as Find and Add each take it for
    // themselves. A load that raises adds nothing, so the next call for that name tries again.
    auto library = std::make_shared<TIBClientLibrary>(FileName);
    ClientLibraries().Add(library);
    return library;
}

void RegisterClientLibrary(std::shared_ptr<IIBClientLibrary> Library) { ClientLibraries().Replace(std::move(Library)); }

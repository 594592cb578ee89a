/*
 * Checks how a client library is loaded by file name, which of its entry points get bound, and
 * what a call does when its entry point is not. Stub libraries lacking chosen symbols drive the
 * version detection and the load errors, while the installed client library shows that bound calls
 * really reach it. MessageOf and ExpectUnbound carry the error checks: they run an action and
 * compare both the exact exception class and its text. The last tests build a TIBClientLibrary
 * directly to watch loading and unloading themselves.
 */
#include "IB_Intf.h"

#include <dlfcn.h>
#include <fpu_control.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Exceptions.h"

using ::testing::HasSubstr;

namespace {

// Bare name and full path are kept apart because libraries are looked up by the exact text of the
// name, so the two give different objects.
const std::string RealClientLibrary = "libfbclient.so.2";
const std::string RealClientLibraryPath = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";

// The result need not name an existing file: "no_such_client" becomes a path ending in
// /libno_such_client.so, which is used to make a load fail.
std::string StubPath(const std::string& name)
{
    return std::string(QOR_STUB_DIR) + "/lib" + name + ".so";
}

// The message of the exception an action raises, with a check of its exact class.
template <class ExpectedException>
std::string MessageOf(const std::function<void()>& action)
{
    // typeid on the caught reference gives the dynamic type, so a class derived from the expected
    // one fails as well. The message is still returned after such a mismatch, letting the caller's
    // text check run too. An exception outside the Exception hierarchy is not caught here.
    try {
        action();
    } catch (const Exception& error) {
        EXPECT_EQ(typeid(error), typeid(ExpectedException)) << error.Message();
        return error.Message();
    }
    ADD_FAILURE() << "no exception raised";
    return {};
}

// Name has to be spelled exactly as the exported symbol, because it is compared with the error
// text and, for the installed library, also passed to dlsym. Call may pass null arguments, as the
// error has to come before any of them is used.
struct TUnboundCase {
    const char* Name;
    std::function<void(const IIBClientLibrary&)> Call;
};

// The whole text is compared, for example "Can't find procedure isc_vax_integer in
// libfbclient.so.2".
void ExpectUnbound(const IIBClientLibrary& library, const TUnboundCase& unbound)
{
    SCOPED_TRACE(unbound.Name);
    EXPECT_EQ(MessageOf<Exception>([&] { unbound.Call(library); }),
              std::string("Can't find procedure ") + unbound.Name + " in " + library.LibraryName());
}

}  // namespace

TEST(XSQLDA_LENGTH, FollowsTheInstalledLayout)
{
    // The sizes follow 24 bytes of header plus 160 per column: 10 columns take 24 + 1600 = 1624.
    // XSQLDA itself already holds one column, hence its size equals the length for 1.
    struct {
        int Columns;
        int Bytes;
    } const cases[] = {{0, 24}, {1, 184}, {2, 344}, {10, 1624}};
    for (const auto& c : cases)
        EXPECT_EQ(XSQLDA_LENGTH(c.Columns), c.Bytes) << c.Columns;
    EXPECT_EQ(XSQLDA_LENGTH(1), static_cast<int>(sizeof(XSQLDA)));
}

TEST(DefaultClientLibraryName, IsTheInstalledClientLibrary)
{
    EXPECT_EQ(DefaultClientLibraryName(), RealClientLibrary);
}

TEST(ClientLibraryByName, FileThatCannotBeLoaded)
{
    const std::string missing = StubPath("no_such_client");
    // The message ends with a blank after the file name, so an empty name leaves two blanks in a
    // row.
    struct {
        std::string FileName;
        std::string Message;
    } const cases[] = {
        {missing, "Can't load library " + missing + " "},
        // dlopen("") would hand back the program itself, which is no client library.
        {"", "Can't load library  "},
    };
    for (const auto& c : cases) {
        // Tried afresh each time: a failed load leaves nothing behind in the list.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(MessageOf<Exception>([&] { ClientLibraryByName(c.FileName); }), c.Message);
    }
}

TEST(ClientLibraryByName, MissingMandatoryEntryPointRaisesTheSystemError)
{
    struct {
        const char* Stub;
        const char* MissingEntryPoint;
    } const cases[] = {
        {"stubfb_no_transaction_info", "isc_transaction_info"},
        {"stubfb_no_portable_integer", "isc_portable_integer"},
        {"stubfb_no_minor_version", "isc_get_client_minor_version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stub);
        const std::string file = StubPath(c.Stub);
        // The second attempt has to fail just like the first, which shows that a half-bound
        // library is not kept for later callers.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The class is EOSError here, whereas a file that cannot be loaded at all raises a
            // plain Exception.
            const std::string message = MessageOf<EOSError>([&] { ClientLibraryByName(file); });
            EXPECT_THAT(message, HasSubstr(file));
            EXPECT_THAT(message, HasSubstr(std::string("undefined symbol: ") + c.MissingEntryPoint));
        }
    }
}

TEST(ClientLibraryByName, LibraryWithoutRollbackRetainingIsVersion5)
{
    const std::string file = StubPath("stubfb_v5");
    auto library = ClientLibraryByName(file);
    EXPECT_EQ(library->LibraryName(), file);
    EXPECT_EQ(library->ClientMajorVersion(), 5);
    EXPECT_EQ(library->ClientMinorVersion(), 0);

    // These gaps do not stop the load; each surfaces when its operation is called. For
    // isc_portable_integer that differs from stubfb_no_portable_integer, where the load itself
    // fails.
    const TUnboundCase unbound[] = {
        {"isc_rollback_retaining", [](const IIBClientLibrary& l) { l.isc_rollback_retaining(nullptr, nullptr); }},
        {"isc_service_attach",
         [](const IIBClientLibrary& l) { l.isc_service_attach(nullptr, 0, nullptr, nullptr, 0, nullptr); }},
        {"isc_encode_timestamp", [](const IIBClientLibrary& l) { l.isc_encode_timestamp(nullptr, nullptr); }},
        {"isc_portable_integer", [](const IIBClientLibrary& l) { l.isc_portable_integer(nullptr, 0); }},
        {"isc_get_client_version", [](const IIBClientLibrary& l) { l.isc_get_client_version(nullptr); }},
        {"isc_get_client_major_version", [](const IIBClientLibrary& l) { l.isc_get_client_major_version(); }},
        {"isc_get_client_minor_version", [](const IIBClientLibrary& l) { l.isc_get_client_minor_version(); }},
    };
    for (const auto& c : unbound)
        ExpectUnbound(*library, c);
}

TEST(ClientLibraryByName, ClientVersionEntryPointsDecideTheVersion)
{
    // This stub reports 7.9 through its own version functions, so the numbers cannot come from the
    // fallback that gives 5.0 for stubfb_v5.
    auto library = ClientLibraryByName(StubPath("stubfb_version"));
    EXPECT_EQ(library->ClientMajorVersion(), 7);
    EXPECT_EQ(library->ClientMinorVersion(), 9);
    EXPECT_EQ(library->isc_get_client_major_version(), 7);
}

TEST(ClientLibraryByName, OneLibraryPerExactFileName)
{
    auto first = ClientLibraryByName(RealClientLibrary);
    auto again = ClientLibraryByName(RealClientLibrary);
    auto byPath = ClientLibraryByName(RealClientLibraryPath);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, byPath);
    EXPECT_EQ(first->LibraryName(), RealClientLibrary);
    EXPECT_EQ(byPath->LibraryName(), RealClientLibraryPath);
    EXPECT_EQ(byPath, ClientLibraryByName(RealClientLibraryPath));
}

TEST(ClientLibraryByName, InstalledClientLibraryReportsItsVersion)
{
    auto library = ClientLibraryByName(RealClientLibrary);
    EXPECT_EQ(library->ClientMajorVersion(), 6);
    EXPECT_EQ(library->ClientMinorVersion(), 3);
    // The call takes no buffer size, so the array must be large enough for the whole version text
    // and its final zero.
    char version[256] = {};
    library->isc_get_client_version(version);
    EXPECT_THAT(version, HasSubstr("3."));
}

TEST(ClientLibraryByName, EntryPointsMarkedNeverAreNotBoundAlthoughExported)
{
    auto library = ClientLibraryByName(RealClientLibrary);
    // RTLD_NOLOAD gives a handle only if the library is already in memory, so the symbols are
    // looked up in the very module that the line above has loaded.
    void* module = dlopen(RealClientLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // Has to stop the test: dlsym takes a null handle as the default search scope and would look
    // in other modules too.
    ASSERT_NE(module, nullptr);

    const TUnboundCase never[] = {
        {"isc_array_lookup_desc",
         [](const IIBClientLibrary& l) { l.isc_array_lookup_desc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"isc_array_set_desc",
         [](const IIBClientLibrary& l) { l.isc_array_set_desc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"isc_blob_lookup_desc",
         [](const IIBClientLibrary& l) {
             l.isc_blob_lookup_desc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        {"isc_blob_set_desc",
         [](const IIBClientLibrary& l) { l.isc_blob_set_desc(nullptr, nullptr, nullptr, 0, 0, 0, nullptr); }},
        {"isc_cancel_blob", [](const IIBClientLibrary& l) { l.isc_cancel_blob(nullptr, nullptr); }},
        {"isc_prepare_transaction2",
         [](const IIBClientLibrary& l) { l.isc_prepare_transaction2(nullptr, nullptr, 0, nullptr); }},
        {"isc_add_user", [](const IIBClientLibrary& l) { l.isc_add_user(nullptr, nullptr); }},
        {"isc_delete_user", [](const IIBClientLibrary& l) { l.isc_delete_user(nullptr, nullptr); }},
        {"isc_modify_user", [](const IIBClientLibrary& l) { l.isc_modify_user(nullptr, nullptr); }},
        {"isc_prepare_transaction", [](const IIBClientLibrary& l) { l.isc_prepare_transaction(nullptr, nullptr); }},
    };
    for (const auto& c : never) {
        // The export is checked first, so the error that follows can only mean that the entry
        // point was left unbound on purpose, not that it is absent.
        EXPECT_NE(dlsym(module, c.Name), nullptr) << c.Name;
        ExpectUnbound(*library, c);
    }
}

TEST(ClientLibraryByName, OperationsForwardToTheClientLibrary)
{
    auto library = ClientLibraryByName(RealClientLibrary);
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Both calls read the lowest byte first: the bytes 1, 2, 3, 4 give 0x04030201.
    EXPECT_EQ(library->isc_vax_integer(reinterpret_cast<const ISC_SCHAR*>(bytes), 4), 0x04030201);
    EXPECT_EQ(library->isc_portable_integer(bytes, 8), 0x0807060504030201LL);

    // A zeroed status vector carries no error code, and the client library answers -999 for it.
    ISC_STATUS status[ISC_STATUS_LENGTH] = {};
    EXPECT_EQ(library->isc_sqlcode(status), -999);

    std::tm day{};
    // tm_year counts from 1900 and tm_mon from 0, so 124, 1 and 29 mean 29 February 2024, a leap
    // day.
    day.tm_year = 2024 - 1900;
    day.tm_mon = 1;
    day.tm_mday = 29;
    ISC_DATE encoded = 0;
    library->isc_encode_sql_date(&day, &encoded);
    EXPECT_EQ(encoded, 60369);  // days since 1858-11-17
    std::tm decoded{};
    library->isc_decode_sql_date(&encoded, &decoded);
    EXPECT_EQ(decoded.tm_year, day.tm_year);
    EXPECT_EQ(decoded.tm_mon, day.tm_mon);
    EXPECT_EQ(decoded.tm_mday, day.tm_mday);
}

TEST(ClientLibraryByName, EventBlockPassesOnlyTheGivenNames)
{
    auto library = ClientLibraryByName(RealClientLibrary);
    const ISC_SCHAR* names[] = {"AB", "CDE"};
    ISC_UCHAR* eventBuffer = nullptr;
    ISC_UCHAR* resultBuffer = nullptr;
    const ISC_LONG length = library->isc_event_block(&eventBuffer, &resultBuffer, 2, names);
    // Version byte, then per name its length, its characters and a 4-byte count.
    const std::vector<ISC_UCHAR> expected = {1, 2, 'A', 'B', 0, 0, 0, 0, 3, 'C', 'D', 'E', 0, 0, 0, 0};
    // Stops the test on a wrong length, because the next line reads that many bytes from the
    // buffer. Here it is 1 + (1 + 2 + 4) + (1 + 3 + 4) = 16.
    ASSERT_EQ(length, static_cast<ISC_LONG>(expected.size()));
    EXPECT_EQ(std::vector<ISC_UCHAR>(eventBuffer, eventBuffer + length), expected);
    // Both buffers were allocated by the client library, so they go back through its isc_free and
    // not through delete or free.
    library->isc_free(reinterpret_cast<ISC_SCHAR*>(eventBuffer));
    library->isc_free(reinterpret_cast<ISC_SCHAR*>(resultBuffer));
}

TEST(ClientLibraryByName, EventBlockRefusesMoreNamesThanItCanPass)
{
    auto library = ClientLibraryByName(RealClientLibrary);
    const ISC_SCHAR* names[16] = {};
    // Every slot gets a valid name, so the count of 16 is the sole reason for the refusal.
    for (auto& name : names)
        name = "E";
    ISC_UCHAR* eventBuffer = nullptr;
    ISC_UCHAR* resultBuffer = nullptr;
    EXPECT_THAT(MessageOf<Exception>([&] { library->isc_event_block(&eventBuffer, &resultBuffer, 16, names); }),
                HasSubstr("at most 15"));
    // Still null, so the refusal came before the client library allocated anything and there is
    // nothing to free.
    EXPECT_EQ(eventBuffer, nullptr);
}

TEST(TIBClientLibrary, LoadingSetsExtendedPrecisionAndKeepsOtherControlBits)
{
    fpu_control_t saved;
    _FPU_GETCW(saved);
    // Double precision and rounding toward zero, so both the precision field and another field
    // differ from the usual settings.
    const fpu_control_t before = (saved & ~(_FPU_EXTENDED | _FPU_RC_ZERO)) | _FPU_DOUBLE | _FPU_RC_ZERO;
    _FPU_SETCW(before);
    // Built directly, because ClientLibraryByName could hand back a library loaded earlier, and
    // then no load would take place here.
    TIBClientLibrary library(StubPath("stubfb_v5"));
    fpu_control_t after;
    _FPU_GETCW(after);
    // The saved word is restored before the comparison, so later code in this process does not run
    // with the changed rounding and precision.
    _FPU_SETCW(saved);
    EXPECT_EQ(after, before | _FPU_EXTENDED);
}

TEST(TIBClientLibrary, UnloadLeavesEveryOperationUnbound)
{
    TIBClientLibrary library(RealClientLibrary);
    // The library name has to outlive the unloading, as the error text expected below still
    // contains it.
    library.UnloadClientLibrary();
    ExpectUnbound(library, {"isc_vax_integer", [](const IIBClientLibrary& l) { l.isc_vax_integer("", 0); }});
}

// Small helpers several tests share: the failures an action raises, decimal-separator settings, a
// registry of a test's own, and connections to the test server with a logger that keeps what it
// hears.
#pragma once

#include <ibase.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "QORDatabase.h"
#include "SysUtils.h"
#include "qor.h"

// ---------------------------------------------------------------------------------------------
// Expected failures

// The message of the exception E that Action raises, or a note that it raised none.
template <class E>
std::string MessageOf(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const E& e) {
        return e.Message();
    }
    return "<no exception>";
}

// The exception E that Action raises; fails the test (and throws) when it raises none.
template <class E, class F>
E CaptureError(F Action)
{
    try {
        Action();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    throw std::logic_error("no exception");
}

// Expects Action to raise the client error Code with the text Text (left unchecked when empty).
template <class F>
void ExpectClientError(int Code, const std::string& Text, F&& Action)
{
    try {
        Action();
        ADD_FAILURE() << "expected client error " << Code;
    } catch (const EQORClientError& e) {
        EXPECT_EQ(Code, e.ErrorCode());
        if (!Text.empty()) {
            EXPECT_EQ(Text, e.RawMessage());
        }
    }
}

// The texts of a client status vector, each followed by "; ".
std::string StatusText(const ISC_STATUS* Status);

// ---------------------------------------------------------------------------------------------
// Time

// Runs the calling thread's event loop on a manual clock while it lives, the system clock again
// after; Tick moves the clock on and runs what became due.
class TManualLoopClock {
public:
    TManualLoopClock() : FLoop(TEventLoop::Current()) { FLoop.SetClock(FClock.AsClock()); }
    ~TManualLoopClock() { FLoop.SetClock(nullptr); }
    TManualLoopClock(const TManualLoopClock&) = delete;
    TManualLoopClock& operator=(const TManualLoopClock&) = delete;

    void Tick(uint64_t Milliseconds)
    {
        FClock.Advance(Milliseconds);
        FLoop.ProcessMessages();
    }

private:
    TManualClock FClock;
    TEventLoop& FLoop;
};

// ---------------------------------------------------------------------------------------------
// Format settings

// Default settings with "." as the decimal separator.
TFormatSettings PointSettings();
// Default settings with "," as the decimal separator.
TFormatSettings CommaSettings();

// ---------------------------------------------------------------------------------------------
// Registry

// A fixture whose every test works in a registry of its own, in a fresh temporary folder.
class PrivateRegistryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path FFolder;
};

// ---------------------------------------------------------------------------------------------
// Connections to the test server

// The test server's user name and password, and the connection's character set.
void SetCredentials(TQORDatabase& Database, const std::string& CharSet = "WIN1251");

// A connection named "DB" to DBName with the test credentials, not connected yet. It does not
// synchronise the time, so connecting runs no query of its own.
TObjectPtr<TQORDatabase> NewConnection(const std::string& DBName, TComponent* Owner = nullptr);

// The server's number of the connection's attachment.
int32_t AttachmentID(TQORDatabase& Database);

// Connects Database to "fake.fdb" through the client library registered under LibraryName (one
// inside the process, no server) and starts Transaction on it.
void ConnectThroughLibrary(TQORDatabase& Database, TQORTransaction& Transaction, const std::string& LibraryName);

// Keeps every entry a connection writes, and the connection it was attached to.
class TRecordingLogger : public TComponent, public ISQLLogger {
public:
    struct TEntry {
        std::string Sender;
        std::string Caption;
        std::string Text;
        int Kind;
    };

    explicit TRecordingLogger(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

    uint32_t GetLogFlags() override { return Flags; }
    TObject* GetInstance() override { return this; }
    void AttachDatabase(TQORDatabase* Database) override { Attached = Database; }
    void WriteData(const std::string& SenderName, const std::string& Caption, const std::string& Text,
                   int Kind) override
    {
        Entries.push_back({SenderName, Caption, Text, Kind});
    }

    // How many entries have this caption.
    int Count(const std::string& Caption) const;
    // The last entry with this caption; null when there is none.
    const TEntry* Last(const std::string& Caption) const;

    uint32_t Flags = 0;
    TQORDatabase* Attached = nullptr;
    std::vector<TEntry> Entries;
};

// Hears of the destruction of the components it watches.
class TFreeWatcher : public TComponent {
public:
    TFreeWatcher() : TComponent(nullptr) {}

    void Watch(TComponent* Component) { Component->FreeNotification(this); }
    bool Freed(const TComponent* Component) const
    {
        return std::find(FFreed.begin(), FFreed.end(), Component) != FFreed.end();
    }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        if (Operation == opRemove) FFreed.push_back(AComponent);
        TComponent::Notification(AComponent, Operation);
    }

private:
    std::vector<const TComponent*> FFreed;
};

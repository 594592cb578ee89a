/*
 * Turns client status vectors into text, gives registry tests a temporary folder, and sets up
 * connections and the logger's searches. Connections take their credentials from TestServer(), so
 * building one needs the test server's environment even before it connects.
 */
#include "TestHelpers.h"

#include <cstdlib>

#include "Registry.h"
#include "TestServer.h"

std::string StatusText(const ISC_STATUS* Status)
{
    // fb_interpret moves Status past each message it formats and returns 0 at the end. Only this
    // function's own copy of the pointer moves, so the caller can read the vector again.
    std::string text;
    char line[1024];
    while (fb_interpret(line, sizeof line, &Status) > 0) text += std::string(line) + "; ";
    return text;
}

TFormatSettings PointSettings()
{
    TFormatSettings settings;
    settings.DecimalSeparator = '.';
    return settings;
}

TFormatSettings CommaSettings()
{
    TFormatSettings settings;
    settings.DecimalSeparator = ',';
    return settings;
}

void PrivateRegistryTest::SetUp()
{
    // mkdtemp overwrites the six X characters in place, so the template must be a writable array,
    // not a pointer to a literal.
    char folder[] = "/tmp/registry_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    FFolder = folder;
    SetRegistryRoot(FFolder.string());
}

void PrivateRegistryTest::TearDown()
{
    SetRegistryRoot("");
    std::filesystem::remove_all(FFolder);
}

void SetCredentials(TQORDatabase& Database, const std::string& CharSet)
{
    Database.ConnectParams()->SetUserName(TestServer().User);
    Database.ConnectParams()->SetPassword(TestServer().Password);
    Database.ConnectParams()->SetCharSet(CharSet);
}

TObjectPtr<TQORDatabase> NewConnection(const std::string& DBName, TComponent* Owner)
{
    TObjectPtr<TQORDatabase> database(new TQORDatabase(Owner));
    database->SetName("DB");
    database->SetDBName(DBName);
    database->SetSynchronizeTime(false);
    SetCredentials(*database);
    return database;
}

void ConnectThroughLibrary(TQORDatabase& Database, TQORTransaction& Transaction, const std::string& LibraryName)
{
    // The library and the database name have to be set before Connect, and the transaction needs
    // its database before it starts.
    Database.SetLibraryName(LibraryName);
    Database.SetDBName("fake.fdb");
    Transaction.SetDefaultDatabase(&Database);
    Database.Connect();
    Transaction.StartTransaction();
}

int32_t AttachmentID(TQORDatabase& Database)
{
    bool answered = false;
    return Database.GetDBInfoInteger(isc_info_attachment_id, answered);
}

int TRecordingLogger::Count(const std::string& Caption) const
{
    int count = 0;
    for (const TEntry& entry : Entries)
        if (entry.Caption == Caption) ++count;
    return count;
}

const TRecordingLogger::TEntry* TRecordingLogger::Last(const std::string& Caption) const
{
    // Searches from the newest entry back. The pointer goes into Entries, so a later WriteData may
    // invalidate it.
    for (auto entry = Entries.rbegin(); entry != Entries.rend(); ++entry)
        if (entry->Caption == Caption) return &*entry;
    return nullptr;
}

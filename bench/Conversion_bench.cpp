// The whole conversion of a generated site, run as the whole-run tests run it (the window offscreen,
// Convert pressed), beside its lower bound in the same process: the rows the conversion left in the
// Vorn database inserted into a fresh copy of the Vorn schema by a prepared raw client-API loop in one
// transaction, plus the photographs through ResampleBitmap alone. Wall time and the client's CPU
// time (the whole process: the server runs in its own) for each; the peak memory the conversion
// adds, per employee. Beside them, untimed against any aim: what the conversion must do beyond the
// bound, each alone (the large photographs read through the raw API as the conversion reads them,
// and their JPEG decoding and encoding), and the conversion against the bound plus these.
//
// The site: the sample Tamsk database of the test fixtures plus N generated employees (4 cards, a
// staff reference, an additional-data row and a 640x480 photograph each), 200 subdivisions and 300
// time zones. Sizes: QOR_CONVERSION_SIZES (default "1000,5000"; e.g. "200,1000" for a quick run).
// Arguments (those scripts/bench gives every benchmark) are ignored.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>

#include "BenchDatabase.h"
#include "CodePage.h"
#include "Graphics.h"
#include "Jpeg.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "RawClientLoops.h"
#include "SqlScript.h"
#include "Streams.h"
#include "SysUtils.h"
#include "WayTimes.h"
#include "cnvMainVorn_FM.h"
#include "cnvMainWindow.h"
#include "cnvResampleVorn.h"

namespace {

// Employees are spread over the subdivisions by i % Subdivisions, so with N=1000 each generated
// subdivision gets 5 of them.
constexpr int Subdivisions = 200;
constexpr int TimeZones = 300;
constexpr int CardsPerEmployee = 4;
// Employee i gets picture i % DistinctPhotos. The resampling and JPEG loops pick their pictures
// with the same expression, so they work through the same mix of photographs as the generated site
// holds.
constexpr int DistinctPhotos = 8;
constexpr int FirstKey = 200000;  // generated keys start above every key of the sample
// Judged at the last size of the run; the smaller sizes print their ratio without a verdict.
constexpr double RatioAim = 1.5;
// Compares the client CPU per employee at the last size with that at the first, so 1.1 allows the
// cost of one employee to rise by a tenth.
constexpr double GrowthAim = 1.1;

// Client CPU: every thread of the process (the server runs in its own).
struct TTimes : WayTimes {
    TTimes() { WholeProcess = true; }
};

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
long StatusKilobytes(const std::string& Name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind with start 0 is a test for the beginning of the line. For "VmRSS:   5120 kB" the
    // number is read from just after the colon: atol skips the blanks, stops at " kB" and gives
    // 5120. A name that is not in the file gives 0.
    while (std::getline(status, line))
        if (line.rfind(Name + ":", 0) == 0) return std::atol(line.c_str() + Name.size() + 1);
    return 0;
}

// Starts the peak resident size afresh from the present one.
// The peak resident size starts again from the present one. Free heap memory of an earlier size
// goes back to the system first, so that a later conversion's memory shows as new pages.
void ResetPeakMemory()
{
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 makes the kernel set VmHWM back to the current resident size. The heap has to be
    // trimmed before this, or the new peak would start from pages that are no longer in use.
    clear << "5";
}

// Opened in binary so that the bytes arrive unchanged. A missing fixture throws, which ends the
// whole run through the handler in main.
std::string ReadFixture(const std::string& FileName)
{
    std::ifstream in(std::string(QOR_FIXTURE_DIR) + "/" + FileName, std::ios::binary);
    if (!in) throw std::runtime_error("fixture not found: " + FileName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fixture script, its texts in code page 1251 as the converter's databases hold them.
void RunFixture(BenchDatabase& Database, const std::string& FileName)
{
    // The text is converted as a whole before it is split into statements, and the statements of
    // one file share a transaction.
    Database.ExecuteInOneTransaction(SplitScript(Utf8ToAnsi(ReadFixture(FileName))));
}

// Stem.sql, then every Stem_*.sql in name order.
void RunFixtureSet(BenchDatabase& Database, const std::string& Stem)
{
    RunFixture(Database, Stem + ".sql");
    std::vector<std::string> parts;
    for (const auto& entry : std::filesystem::directory_iterator(QOR_FIXTURE_DIR)) {
        const std::string name = entry.path().filename().string();
        // The underscore keeps Stem.sql itself out of the list, as it has already been run.
        if (name.starts_with(Stem + "_") && name.ends_with(".sql")) parts.push_back(name);
    }
    // A directory iterator gives its entries in no particular order, so the parts are sorted to
    // make the load order the same in each run. The order is by characters: a part ending in _10
    // would come before one ending in _2.
    std::sort(parts.begin(), parts.end());
    for (const std::string& part : parts) RunFixture(Database, part);
}

// Makes a repeatable picture without an image file. Each byte of a row grows with x and y and
// wraps at 256, and Seed changes both slopes, so different seeds give different pictures. At x=10,
// y=20 seed 0 gives 10*7 + 20*3 = 130 and seed 1 gives 10*8 + 20*4 = 160. The loop writes 3 *
// Width bytes into a row, so it relies on three bytes per pixel.
std::string MakeJpeg(int Width, int Height, int Seed)
{
    TObjectPtr<TBitmap> bitmap(new TBitmap);
    bitmap->SetSize(Width, Height);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < 3 * Width; ++x) row[x] = static_cast<uint8_t>((x * (7 + Seed) + y * (3 + Seed)) % 256);
    }
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    jpeg->Assign(bitmap.get());
    TObjectPtr<TMemoryStream> stream(new TMemoryStream);
    jpeg->SaveToStream(*stream);
    // The string copies the encoded bytes, so the result outlives the stream.
    return std::string(static_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->Size()));
}

// Statements of one generating transaction, each prepared once.
class TGenerator {
public:
    // The transaction is tied to the connection and started here, because Statement prepares its
    // queries inside it.
    explicit TGenerator(BenchDatabase& Tamsk) : FDatabase(NewConnection(Tamsk)), FTransaction(new TQORTransaction(nullptr))
    {
        FTransaction->SetDefaultDatabase(FDatabase.get());
        FTransaction->StartTransaction();
    }
    // Returns a prepared query that stays owned by FStatements. The pointer remains good while the
    // generator lives, also when later calls make the vector grow, since only the owning pointers
    // move. Callers fill the parameters and execute it as often as they need.
    TQORQuery* Statement(const std::string& SQL)
    {
        FStatements.emplace_back(new TQORQuery(nullptr));
        TQORQuery* query = FStatements.back().get();
        query->SetDatabase(FDatabase.get());
        query->SetTransaction(FTransaction.get());
        query->SQL()->SetText(SQL);
        query->Prepare();
        return query;
    }
    // Other connections, the conversion's among them, can see the generated rows only after this,
    // so GenerateSite calls it as its last step.
    void Commit() { FTransaction->Commit(); }

private:
    TObjectPtr<TQORDatabase> FDatabase;
    TObjectPtr<TQORTransaction> FTransaction;
    // Declared last so that the queries are destroyed first, before the transaction and the
    // connection they refer to.
    std::vector<TObjectPtr<TQORQuery>> FStatements;
};

// Index counts the named parameters of the statement from 0, in the order they appear; literals
// and NULLs between them do not count. In the STAFF insert :BEGIN_AT is 5, :TEMP is 6 and :PHOTO
// is 7.
void Put(TQORQuery* Query, int Index, int32_t Value) { Query->Params()->GetVars(Index)->SetAsInteger(Value); }
void Put(TQORQuery* Query, int Index, const std::string& Value) { Query->Params()->GetVars(Index)->SetAsString(Value); }
// Has its own name because a double passed to Put would quietly convert to int32_t and lose its
// fraction.
void PutDate(TQORQuery* Query, int Index, double Value) { Query->Params()->GetVars(Index)->SetAsDateTime(Value); }

// N employees, the subdivisions and the time zones, added to the sample Tamsk rows.
void GenerateSite(BenchDatabase& Tamsk, int Employees, const std::vector<std::string>& Photos)
{
    TGenerator site(Tamsk);
    // The subdivisions go under the sample's first subdivision (2, 9) as leaves: everything from its
    // right edge on moves up by two places per leaf.
    const int room = 2 * Subdivisions;
    // REFERENCE holds its tree as nested left and right numbers. With 200 leaves room is 400: the
    // parent (2, 9) becomes (2, 409), and what lay to the right of it moves by 400. Both updates
    // have to run before the inserts, or they would move the new leaves as well.
    site.Statement("update REFERENCE set N_LEFT = N_LEFT + " + std::to_string(room) + " where N_LEFT > 9")->ExecQuery();
    site.Statement("update REFERENCE set N_RIGHT = N_RIGHT + " + std::to_string(room) + " where N_RIGHT >= 9")->ExecQuery();
    TQORQuery* subdivision = site.Statement("insert into REFERENCE values (:ID, 1, :L, :R, :NAME, '', 1, NULL)");
    for (int i = 0; i < Subdivisions; ++i) {
        Put(subdivision, 0, FirstKey + i);
        // Leaf i takes the pair (9 + 2i, 10 + 2i): the first is (9, 10), the last (407, 408),
        // which fills the gap just below the parent's new right edge of 409.
        Put(subdivision, 1, 9 + 2 * i);
        Put(subdivision, 2, 10 + 2 * i);
        Put(subdivision, 3, "Subdivision " + std::to_string(i));
        subdivision->ExecQuery();
    }

    TQORQuery* zone = site.Statement("insert into TIME_ZONE_UNCOMMIT values (:ID, :GUID, :INNER, :NAME, '')");
    TQORQuery* interval = site.Statement("insert into TIME_ZONE_INT_UNCOMMIT values (:GUID, 1, '08:00', '17:00')");
    for (int i = 0; i < TimeZones; ++i) {
        char guid[40], inner[40];
        // The counter makes both texts unique: zone 7 ends in 000000000007 in guid and begins with
        // the same twelve digits in inner. The braced form has 38 characters, so it fits the
        // buffer with its terminator.
        std::snprintf(guid, sizeof guid, "{20000000-0000-0000-0000-%012d}", i);
        std::snprintf(inner, sizeof inner, "%012d20000000000000000000", i);
        Put(zone, 0, FirstKey + i);
        Put(zone, 1, guid);
        Put(zone, 2, inner);
        Put(zone, 3, "Zone " + std::to_string(i));
        zone->ExecQuery();
        // The zone's one interval is linked to it by the same guid.
        Put(interval, 0, guid);
        interval->ExecQuery();
    }

    TQORQuery* staff = site.Statement(
        "insert into STAFF values (:ID, :LAST, :FIRST, :MIDDLE, :TABEL, :BEGIN_AT, NULL, 1, :TEMP, NULL, :PHOTO)");
    TQORQuery* reference = site.Statement("insert into STAFF_REF values (:ID, :STAFF, :AT_DATE, 1, NULL, :SUBDIV, 8, NULL)");
    TQORQuery* card = site.Statement("insert into STAFF_CARDS values (:ID, :STAFF, :F, :N, :B, :E, NULL, :TEMP, NULL, 0, 1)");
    TQORQuery* info = site.Statement("insert into STAFF_INFO values (:ID, :STAFF, :REF, :DATA)");
    TObjectPtr<TMemoryStream> photo(new TMemoryStream);
    const double day = 43466;  // 2019-01-01
    for (int i = 0; i < Employees; ++i) {
        const int id = FirstKey + i;
        // Every fourth employee (i = 3, 7, 11 and so on) is a guest. The flag goes into the STAFF
        // row and into the cards, and it selects the reference of the additional-data row, so all
        // three must use the same value.
        const int guest = i % 4 == 3 ? 1 : 0;
        Put(staff, 0, id);
        // The three moduli are different primes, so the full name repeats only after 977 * 131 *
        // 61 = 7,807,207 employees, while each part alone repeats often.
        Put(staff, 1, "Surname" + std::to_string(i % 977));
        Put(staff, 2, "Name" + std::to_string(i % 131));
        Put(staff, 3, "Middle" + std::to_string(i % 61));
        Put(staff, 4, std::to_string(id));
        // The dates run through the 365 days of 2019 and start again: i = 364 gives 31 December, i
        // = 365 gives 1 January.
        PutDate(staff, 5, day + i % 365);
        Put(staff, 6, guest);
        const std::string& bytes = Photos[static_cast<size_t>(i % DistinctPhotos)];
        photo->Clear();
        photo->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        // Writing leaves the position at the end of the stream; it goes back to the start so that
        // the parameter is loaded from the first byte.
        photo->SetPosition(0);
        staff->Params()->GetVars(7)->LoadFromStream(*photo);
        staff->ExecQuery();

        // The reference row takes the employee's own key as its ID. STAFF_REF and STAFF_INFO are
        // separate tables, so the same number can serve in both.
        Put(reference, 0, id);
        Put(reference, 1, id);
        PutDate(reference, 2, day + i % 365);
        Put(reference, 3, FirstKey + i % Subdivisions);
        reference->ExecQuery();

        for (int k = 0; k < CardsPerEmployee; ++k) {
            // Keys run on without gaps from one employee to the next: employee 5, card 2 gets
            // 200000 + 4*5 + 2 = 200022. They stay unique because k is always below
            // CardsPerEmployee.
            Put(card, 0, FirstKey + CardsPerEmployee * i + k);
            Put(card, 1, id);
            Put(card, 2, 100 + i % 150);
            // The number wraps at 65536, that is from employee 16384 on. Together with the value
            // 100 + i % 150 before it, the pair first repeats after 1,228,800 employees, so the
            // cards of any usual size differ.
            Put(card, 3, (CardsPerEmployee * i + k) % 65536);
            PutDate(card, 4, day);
            PutDate(card, 5, day + 3650);
            Put(card, 6, guest);
            card->ExecQuery();
        }

        Put(info, 0, id);
        Put(info, 1, id);
        Put(info, 2, guest ? 14 : 13);
        Put(info, 3, "Data " + std::to_string(i));
        info->ExecQuery();
    }
    site.Commit();
}

// ---------------------------------------------------------------------------------------------
// The conversion, as the whole-run tests press Convert

QApplication& App()
{
    // QApplication keeps references to argc and argv for its whole life, so they are static. There
    // can be only one application object in a process; it is made at the first call and shared by
    // the conversions of all sizes.
    static int argc = 1;
    static char name[] = "Conversion_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Has to be set before the application is constructed, as the platform is chosen there.
        // The last argument 0 leaves a value already in the environment alone, so a run can be
        // watched on a real screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the conversion of Tamsk into Vorn with both card boxes ticked; throws with the text of a
// box that is not the success message.
void Convert(const BenchDatabase& Tamsk, const BenchDatabase& Vorn)
{
    // The application object must exist before any widget is made.
    App();
    SetApplicationTitle(ConvMainTexts::Title);
    TObjectPtr<TConvMainFM> form(TConvMainFM::Create(nullptr));
    form->SetServerPart(TheBenchServer().Server);
    // The window works on the form by reference. It is declared after the form, so it is destroyed
    // before it, also when this function throws.
    auto window = std::make_unique<TConvMainWindow>(*form);
    window->show();
    window->lePathDBTamsk->setText(QString::fromStdString(Tamsk.FilePath()));
    window->lePathDBVorn->setText(QString::fromStdString(Vorn.FilePath()));
    window->leAdminPasswVorn->setText(QString::fromStdString(TheBenchServer().Password));
    window->cxCopyStaffCards->setChecked(true);
    window->cxCopyGuestCards->setChecked(true);
    window->Idle();

    std::vector<QMessageBox::Icon> icons;
    std::vector<std::string> texts;
    QTimer answer;
    // The click on Convert returns only when the conversion is over, so a message box shown
    // meanwhile has to be answered from inside its own event loop. The timer fires there, notes
    // the icon and text while the box is still open, and then presses Ok. This relies on the box
    // having an Ok button.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            icons.push_back(box->icon());
            texts.push_back(box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(5);
    window->btnConvert->click();
    answer.stop();
    // Success means exactly one box, and that without an icon. No box at all throws "no message";
    // a box with an icon, or more than one box, throws with the text of the last one.
    if (icons.size() != 1 || icons[0] != QMessageBox::NoIcon)
        throw std::runtime_error("the conversion failed: " + (texts.empty() ? std::string("no message") : texts.back()));
}

// ---------------------------------------------------------------------------------------------
// The lower bound: raw inserts of the converted rows and the resampling alone

void Check(ISC_STATUS Result, const std::string& What, const ISC_STATUS* Status) { CheckClientCall(Result, What, Status); }

// Makes a zeroed descriptor area with room for Columns entries, at least one. sqln tells the
// client library how many entries there are; the library reports the number it needs in sqld,
// which ReadTable compares with it.
TRawArea NewArea(int Columns)
{
    TRawArea area(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(std::max(Columns, 1)))));
    area->version = SQLDA_VERSION1;
    area->sqln = static_cast<short>(std::max(Columns, 1));
    return area;
}

size_t ValueSize(const XSQLVAR& Column)
{
    // The lowest bit of sqltype only says that the column may be null, so it is masked off before
    // comparing. A varchar's sqllen leaves out the 2-byte length stored in front of the text: with
    // sqllen 20 the value takes 22 bytes.
    return (Column.sqltype & ~1) == SQL_VARYING ? static_cast<size_t>(Column.sqllen) + 2 : static_cast<size_t>(Column.sqllen);
}

bool IsBlob(const XSQLVAR& Column) { return (Column.sqltype & ~1) == SQL_BLOB; }

// Every row of one table as fetched: per column the value's bytes (a blob's contents), or null.
struct TTableRows {
    // Goes into the SQL text as it stands, so it may also be a select in parentheses, as
    // UserTables uses it.
    std::string Name;
    // Once ReadTable has returned, the data and indicator pointers in here refer to buffers that
    // no longer exist. Only the types, lengths and scales may be used, and InsertRows sets its own
    // pointers.
    TRawArea Columns;  // the select's descriptions
    std::vector<std::vector<std::string>> Values;
    // Has the same shape as Values. It is needed because a null and an empty blob both have an
    // empty string there.
    std::vector<std::vector<bool>> Nulls;
};

std::string ReadBlob(isc_db_handle* Database, isc_tr_handle* Transaction, ISC_QUAD Id)
{
    ISC_STATUS_ARRAY status{};
    isc_blob_handle blob = 0;
    Check(isc_open_blob2(status, Database, Transaction, &blob, &Id, 0, nullptr), "open blob", status);
    std::string bytes;
    char segment[32768];
    unsigned short length = 0;
    for (;;) {
        // A result of 0 means a whole segment was read, isc_segment that the buffer took only part
        // of one and the rest follows. Both carry data; the end of the blob comes as another code
        // and leaves the loop. The segment boundaries are not kept.
        const ISC_STATUS result = isc_get_segment(status, &blob, &length, sizeof segment, segment);
        if (result != 0 && result != isc_segment) break;
        bytes.append(segment, length);
    }
    Check(isc_close_blob(status, &blob), "close blob", status);
    return bytes;
}

TTableRows ReadTable(isc_db_handle* Database, isc_tr_handle* Transaction, const std::string& Table)
{
    ISC_STATUS_ARRAY status{};
    TTableRows rows;
    rows.Name = Table;
    isc_stmt_handle statement = 0;
    Check(isc_dsql_allocate_statement(status, Database, &statement), "allocate", status);
    const std::string select = "select * from " + Table;
    rows.Columns = NewArea(1);
    Check(isc_dsql_prepare(status, Transaction, &statement, 0, select.c_str(), 3, rows.Columns.get()), select, status);
    // The first prepare has room for one column. For a table of 12 columns sqld comes back as 12
    // with sqln at 1, so a larger area is made and the statement is described again, without
    // preparing it twice.
    if (rows.Columns->sqld > rows.Columns->sqln) {
        rows.Columns = NewArea(rows.Columns->sqld);
        Check(isc_dsql_describe(status, &statement, 1, rows.Columns.get()), "describe", status);
    }
    const int count = rows.Columns->sqld;
    std::vector<std::vector<char>> buffers(static_cast<size_t>(count));
    std::vector<short> indicators(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        XSQLVAR& column = rows.Columns->sqlvar[i];
        // The outer vector already has its final size, so the addresses given to the client
        // library stay valid for all fetches.
        buffers[static_cast<size_t>(i)].resize(ValueSize(column));
        column.sqldata = buffers[static_cast<size_t>(i)].data();
        column.sqlind = &indicators[static_cast<size_t>(i)];
    }
    Check(isc_dsql_execute(status, Transaction, &statement, 3, nullptr), "execute " + select, status);
    for (;;) {
        const ISC_STATUS fetched = isc_dsql_fetch(status, &statement, 3, rows.Columns.get());
        // 100 is the fetch's code for no more rows; any other nonzero result is an error.
        if (fetched == 100) break;
        Check(fetched, "fetch " + select, status);
        std::vector<std::string> values;
        std::vector<bool> nulls;
        for (int i = 0; i < count; ++i) {
            const XSQLVAR& column = rows.Columns->sqlvar[i];
            const bool null = (column.sqltype & 1) && indicators[static_cast<size_t>(i)] < 0;
            nulls.push_back(null);
            // A blob column's buffer holds only the blob's id, so the contents are read at once,
            // in the same transaction. Other values are copied at full width, a varchar with its
            // length prefix, so that InsertRows can hand the bytes back under the same description
            // without converting them.
            if (null)
                values.emplace_back();
            else if (IsBlob(column))
                values.push_back(ReadBlob(Database, Transaction, *reinterpret_cast<const ISC_QUAD*>(column.sqldata)));
            else
                values.emplace_back(column.sqldata, ValueSize(column));
        }
        rows.Values.push_back(std::move(values));
        rows.Nulls.push_back(std::move(nulls));
    }
    Check(isc_dsql_free_statement(status, &statement, DSQL_drop), "free", status);
    return rows;
}

// The user tables of a database.
std::vector<std::string> UserTables(isc_db_handle* Database, isc_tr_handle* Transaction)
{
    // The select in parentheses takes the place of a table name. Views are left out, as their rows
    // come from the tables. Trimming removes the padding of the system column and makes the result
    // a varchar.
    TTableRows names = ReadTable(Database, Transaction,
                                 "(select trim(RDB$RELATION_NAME) as NAME from RDB$RELATIONS where RDB$SYSTEM_FLAG = 0 and "
                                 "RDB$VIEW_BLR is null)");
    std::vector<std::string> tables;
    for (const auto& row : names.Values) {
        const std::string& value = row[0];
        // varchar: a 2-byte length first.
        const unsigned short length = static_cast<unsigned short>(static_cast<unsigned char>(value[0]) |
                                                                  (static_cast<unsigned char>(value[1]) << 8));
        tables.push_back(value.substr(2, length));
    }
    return tables;
}

// Inserts Rows into their table through one prepared statement in Transaction.
void InsertRows(isc_db_handle* Database, isc_tr_handle* Transaction, TTableRows& Rows)
{
    // An empty table costs the bound nothing, not even a prepare.
    if (Rows.Values.empty()) return;
    ISC_STATUS_ARRAY status{};
    isc_stmt_handle statement = 0;
    Check(isc_dsql_allocate_statement(status, Database, &statement), "allocate", status);
    const int count = Rows.Columns->sqld;
    std::string insert = "insert into " + Rows.Name + " values (";
    // Three columns give "?, ?, ?". No column names are listed, so the values go in by position,
    // and the target table must have its columns in the order in which the select returned them.
    for (int i = 0; i < count; ++i) insert += i ? ", ?" : "?";
    insert += ")";
    Check(isc_dsql_prepare(status, Transaction, &statement, 0, insert.c_str(), 3, nullptr), insert, status);
    TRawArea input = NewArea(count);
    input->sqld = static_cast<short>(count);
    std::vector<short> indicators(static_cast<size_t>(count));
    std::vector<ISC_QUAD> blobIds(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        input->sqlvar[i] = Rows.Columns->sqlvar[i];
        // The null bit is set on all columns so that the indicators are taken into account,
        // whatever the select said about the column.
        input->sqlvar[i].sqltype = static_cast<short>(Rows.Columns->sqlvar[i].sqltype | 1);
        input->sqlvar[i].sqlind = &indicators[static_cast<size_t>(i)];
    }
    for (size_t r = 0; r < Rows.Values.size(); ++r) {
        for (int i = 0; i < count; ++i) {
            XSQLVAR& column = input->sqlvar[i];
            const size_t c = static_cast<size_t>(i);
            indicators[c] = Rows.Nulls[r][c] ? -1 : 0;
            if (Rows.Nulls[r][c]) continue;
            std::string& value = Rows.Values[r][c];
            if (!IsBlob(column)) {
                // Points straight at the fetched bytes without a copy, so the bound contains no
                // work of its own here. Rows must stay unchanged until the execute.
                column.sqldata = value.data();
                continue;
            }
            isc_blob_handle blob = 0;
            blobIds[c] = {};
            // A row stores just the blob's id, so the blob is created, filled and closed before
            // the row is inserted.
            Check(isc_create_blob2(status, Database, Transaction, &blob, &blobIds[c], 0, nullptr), "create blob", status);
            // The length of a segment is an unsigned short, so longer values go in pieces: 70000
            // bytes become 32768, 32768 and 4464. An empty value skips the loop and leaves an
            // empty blob, which is not the same as null.
            for (size_t at = 0; at < value.size(); at += 32768) {
                const auto length = static_cast<unsigned short>(std::min<size_t>(32768, value.size() - at));
                Check(isc_put_segment(status, &blob, length, value.data() + at), "put segment", status);
            }
            Check(isc_close_blob(status, &blob), "close blob", status);
            column.sqldata = reinterpret_cast<char*>(&blobIds[c]);
        }
        Check(isc_dsql_execute(status, Transaction, &statement, 3, input.get()), "execute " + insert, status);
    }
    Check(isc_dsql_free_statement(status, &statement, DSQL_drop), "free", status);
}

// The large photographs of the generated employees, each read as the conversion reads it: one
// prepared select per employee, its row fetched and the blob read in 32 KB pieces.
void ReadLargePhotos(isc_db_handle* Database, int Employees)
{
    ISC_STATUS_ARRAY status{};
    isc_tr_handle transaction = 0;
    Check(isc_start_transaction(status, &transaction, 1, Database, 0, nullptr), "start", status);
    isc_stmt_handle statement = 0;
    Check(isc_dsql_allocate_statement(status, Database, &statement), "allocate", status);
    const char* select = "select PORTRET_LARGE from STAFF where ID_STAFF = ?";
    TRawArea output = NewArea(1);
    Check(isc_dsql_prepare(status, &transaction, &statement, 0, select, 3, output.get()), select, status);
    ISC_QUAD blobId{};
    short blobNull = 0;
    output->sqlvar[0].sqldata = reinterpret_cast<char*>(&blobId);
    output->sqlvar[0].sqlind = &blobNull;
    TRawArea input = NewArea(1);
    Check(isc_dsql_describe_bind(status, &statement, 1, input.get()), "describe bind", status);
    int32_t key = 0;
    // Whatever type the server described for the key, the value is sent as a plain 32-bit integer.
    // The null bit is not set, so no indicator is needed. The area points at key, and changing key
    // is enough to aim the next execute at another employee.
    input->sqlvar[0].sqltype = SQL_LONG;
    input->sqlvar[0].sqllen = sizeof key;
    input->sqlvar[0].sqlscale = 0;
    input->sqlvar[0].sqldata = reinterpret_cast<char*>(&key);
    input->sqlvar[0].sqlind = nullptr;
    for (int i = 0; i < Employees; ++i) {
        key = FirstKey + i;
        Check(isc_dsql_execute(status, &transaction, &statement, 3, input.get()), "execute", status);
        // The bytes are dropped, since only the time of reading counts. An employee without a row
        // or with a null photograph is passed over.
        if (isc_dsql_fetch(status, &statement, 3, output.get()) == 0 && blobNull >= 0) ReadBlob(Database, &transaction, blobId);
        // Closes the cursor but keeps the statement prepared. Without this the next execute would
        // meet a cursor that is still open.
        Check(isc_dsql_free_statement(status, &statement, DSQL_close), "close", status);
    }
    Check(isc_dsql_free_statement(status, &statement, DSQL_drop), "free", status);
    Check(isc_commit_transaction(status, &transaction), "commit", status);
}

// The photographs' JPEG work of the conversion: each decoded at full size and a picture of its
// stored size encoded again.
void CodePhotos(const std::vector<std::string>& Photos, int Employees)
{
    TObjectPtr<TMemoryStream> stream(new TMemoryStream);
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    TObjectPtr<TBitmap> decoded(new TBitmap);
    TObjectPtr<TBitmap> stored(new TBitmap);
    stored->SetPixelFormat(pf24bit);
    for (int i = 0; i < Employees; ++i) {
        const std::string& bytes = Photos[static_cast<size_t>(i % DistinctPhotos)];
        stream->Clear();
        stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        stream->SetPosition(0);
        jpeg->LoadFromStream(*stream);
        decoded->Assign(jpeg.get());
        const TPhotoSize size = StoredPhotoSize(decoded->Width(), decoded->Height());
        stored->SetSize(size.Width, size.Height);
        // Copies the upper left corner instead of scaling, which gives the encoder a picture of
        // the right size while the resampling stays out of this measurement. The stored size must
        // not exceed the decoded one, and the decoded rows must have three bytes per pixel too.
        for (int y = 0; y < size.Height; ++y) std::memcpy(stored->ScanLine(y), decoded->ScanLine(y), 3 * static_cast<size_t>(size.Width));
        jpeg->Assign(stored.get());
        // The stream still holds the source picture, so it is emptied before the encoded one is
        // written into it.
        stream->Clear();
        jpeg->SaveToStream(*stream);
    }
}

struct TSizeResult {
    int Employees = 0;
    TTimes Conversion;
    TTimes RawInserts;
    TTimes Resampling;
    // Not part of the lower bound: work the conversion cannot leave out, measured alone to show
    // how much of the distance to the bound it accounts for.
    TTimes PhotoReads;
    TTimes PhotoCoding;
    // What the conversion added at its highest point, over the resident size just before it, for
    // all employees together.
    double PeakKilobytes = 0;
    // The lower bound is the sum of two measurements taken one after the other. The aims are
    // judged against its CPU time; the Floor sums, which add the photograph work, are only
    // printed.
    double LowerWall() const { return RawInserts.Wall + Resampling.Wall; }
    double LowerCPU() const { return RawInserts.CPU + Resampling.CPU; }
    double FloorWall() const { return LowerWall() + PhotoReads.Wall + PhotoCoding.Wall; }
    double FloorCPU() const { return LowerCPU() + PhotoReads.CPU + PhotoCoding.CPU; }
};

TSizeResult RunSize(int Employees, const std::vector<std::string>& Photos)
{
    TSizeResult result;
    result.Employees = Employees;
    BenchDatabase tamsk("conv_tamsk");
    BenchDatabase vorn("conv_vorn");
    BenchDatabase copy("conv_copy");
    RunFixture(tamsk, "tamsk_schema.sql");
    RunFixture(vorn, "vorn_schema.sql");
    // The copy gets the schema alone. The rows read from vorn later include its precreated ones,
    // so loading those here as well would insert them twice.
    RunFixture(copy, "vorn_schema.sql");
    RunFixtureSet(tamsk, "tamsk_sample");
    RunFixtureSet(vorn, "vorn_precreated");
    GenerateSite(tamsk, Employees, Photos);

    ResetPeakMemory();
    // The order matters: the peak is reset, the starting size taken, the conversion run, and the
    // peak read before the tables are loaded into memory. A start of 200000 kB and a peak of
    // 260000 kB give 60000 kB, or 12.0 kB per employee at N=5000.
    const long before = StatusKilobytes("VmRSS");
    // The time covers all of Convert, so making the form and the window and answering the message
    // box are part of it.
    result.Conversion.Add([&] { Convert(tamsk, vorn); });
    result.PeakKilobytes = static_cast<double>(StatusKilobytes("VmHWM") - before);

    // The rows the conversion left, read untimed, inserted timed.
    ISC_STATUS_ARRAY status{};
    isc_tr_handle reading = 0;
    Check(isc_start_transaction(status, &reading, 1, vorn.Handle(), 0, nullptr), "start", status);
    std::vector<TTableRows> tables;
    for (const std::string& table : UserTables(vorn.Handle(), &reading)) tables.push_back(ReadTable(vorn.Handle(), &reading, table));
    Check(isc_commit_transaction(status, &reading), "commit", status);
    // Starting the transaction, preparing one insert per filled table and the commit are timed
    // along with the inserts.
    result.RawInserts.Add([&] {
        isc_tr_handle writing = 0;
        Check(isc_start_transaction(status, &writing, 1, copy.Handle(), 0, nullptr), "start", status);
        for (TTableRows& rows : tables) InsertRows(copy.Handle(), &writing, rows);
        Check(isc_commit_transaction(status, &writing), "commit", status);
    });

    // The pictures are decoded before the timing starts, so that Resampling measures
    // ResampleBitmap without any JPEG work.
    std::vector<TObjectPtr<TBitmap>> decoded;
    for (const std::string& bytes : Photos) {
        TObjectPtr<TMemoryStream> stream(new TMemoryStream);
        stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        stream->SetPosition(0);
        TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
        jpeg->LoadFromStream(*stream);
        decoded.emplace_back(new TBitmap);
        decoded.back()->Assign(jpeg.get());
    }
    TObjectPtr<TBitmap> resampled(new TBitmap);
    resampled->SetPixelFormat(pf24bit);
    result.Resampling.Add([&] {
        for (int i = 0; i < Employees; ++i) {
            TBitmap* source = decoded[static_cast<size_t>(i % DistinctPhotos)].get();
            const TPhotoSize size = StoredPhotoSize(source->Width(), source->Height());
            resampled->SetSize(size.Width, size.Height);
            ResampleBitmap(source, resampled.get(), Lanczos3Filter, 50.0f);
        }
    });
    // Reads from the source database, where the large photographs were generated.
    result.PhotoReads.Add([&] { ReadLargePhotos(tamsk.Handle(), Employees); });
    result.PhotoCoding.Add([&] { CodePhotos(Photos, Employees); });
    return result;
}

std::vector<int> Sizes()
{
    const char* given = std::getenv("QOR_CONVERSION_SIZES");
    // A variable that is set but empty counts as not set.
    std::string text = given && *given ? given : "1000,5000";
    std::vector<int> sizes;
    std::stringstream list(text);
    std::string item;
    // Entries that are not positive numbers are dropped: "200,,x,1000" gives 200 and 1000. The
    // order is kept, and main takes the last entry for the largest, so the sizes have to be given
    // in ascending order.
    while (std::getline(list, item, ','))
        if (std::atoi(item.c_str()) > 0) sizes.push_back(std::atoi(item.c_str()));
    return sizes;
}

const char* Verdict(bool Met) { return Met ? "met" : "NOT met"; }

}  // namespace

int main()
{
    try {
        std::vector<std::string> photos;
        // Made once and shared by all sizes, so that the sizes differ in the number of employees
        // and not in the pictures.
        for (int i = 0; i < DistinctPhotos; ++i) photos.push_back(MakeJpeg(640, 480, i));
        std::vector<TSizeResult> results;
        for (int employees : Sizes()) {
            results.push_back(RunSize(employees, photos));
            const TSizeResult& r = results.back();
            std::printf("N=%d: conversion wall %.2f s, CPU %.2f s; lower bound wall %.2f s, CPU %.2f s "
                        "(raw inserts wall %.2f s, CPU %.2f s; resampling CPU %.2f s); client CPU per employee %.2f ms; "
                        "peak memory per employee %.1f kB\n",
                        r.Employees, r.Conversion.Wall, r.Conversion.CPU, r.LowerWall(), r.LowerCPU(), r.RawInserts.Wall,
                        r.RawInserts.CPU, r.Resampling.CPU, 1000 * r.Conversion.CPU / r.Employees,
                        r.PeakKilobytes / r.Employees);
            std::printf("N=%d: beyond the lower bound, large photographs read alone (raw API) wall %.2f s, CPU %.2f s; "
                        "photographs decoded and encoded alone CPU %.2f s; conversion / (lower bound + both) by client "
                        "CPU %.3f (wall %.3f)\n",
                        r.Employees, r.PhotoReads.Wall, r.PhotoReads.CPU, r.PhotoCoding.CPU, r.Conversion.CPU / r.FloorCPU(),
                        r.Conversion.Wall / r.FloorWall());
            // Shows the lines of a finished size before the next, longer one starts, also when the
            // output goes to a file or a pipe.
            std::fflush(stdout);
        }
        // When no usable size was given there is nothing to judge, and back() must not be called
        // on an empty vector.
        if (results.empty()) return 0;
        const int largest = results.back().Employees;
        for (const TSizeResult& r : results) {
            // The verdict uses the unrounded ratio: 1.5004 is printed as 1.500 and still counts as
            // not met.
            const double ratio = r.Conversion.CPU / r.LowerCPU();
            const double wallRatio = r.Conversion.Wall / r.LowerWall();
            if (r.Employees == largest)
                std::printf("Conversion N=%d, conversion / lower bound by client CPU (wall %.3f): ratio %.3f (aim <= %.1f: %s)\n",
                            r.Employees, wallRatio, ratio, RatioAim, Verdict(ratio <= RatioAim));
            else
                std::printf("Conversion N=%d, conversion / lower bound by client CPU (wall %.3f): ratio %.3f (aim <= %.1f at N=%d only)\n",
                            r.Employees, wallRatio, ratio, RatioAim, largest);
        }
        if (results.size() >= 2) {
            const TSizeResult& small = results.front();
            const TSizeResult& large = results.back();
            // Dividing by the employees first makes the sizes comparable: 1.0 s for 200 is 5.0 ms
            // each, 5.4 s for 1000 is 5.4 ms each, so the growth is 1.08 and the aim is met.
            const double growth = (large.Conversion.CPU / large.Employees) / (small.Conversion.CPU / small.Employees);
            std::printf("Conversion growth of client CPU per employee, N=%d to N=%d: ratio %.3f (aim <= %.1f: %s)\n",
                        small.Employees, large.Employees, growth, GrowthAim, Verdict(growth <= GrowthAim));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Conversion_bench: %s\n", error.what());
        return 1;
    }
    // A missed aim shows only in the printed lines and does not change the exit code; 1 is
    // returned when an exception ended the run.
    return 0;
}

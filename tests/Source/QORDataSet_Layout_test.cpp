// The buffered dataset's record layout, fetching and field data against the private test server:
// how each column type lies in a record buffer and reads back through the platform's fields,
// writing scaled numbers and strings, the slot reuse of a uni-directional dataset, blob-stream
// ids, stopping a fetch, stepping over hidden records, and the wide-string conversion.
#include "QORDataSet.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StdFuncs.h"
#include "Streams.h"
#include "SysUtils.h"
#include "TestHelpers.h"
#include "TestServer.h"

namespace {

// Row 1 fills every column of T, row 2 has only its ID so the others are null, and row 3 holds the
// edge values: a time just before midnight, a CHAR shorter than its column and a VARCHAR filled to
// its full length. The tests quote these literals in their raw and scaled forms, so a changed
// value here must be changed there too.
const char* const Schema = R"(
CREATE TABLE T (
  ID INTEGER NOT NULL,
  SI SMALLINT, NUM42 NUMERIC(4,2), N92 NUMERIC(9,2), BI BIGINT, N152 NUMERIC(15,2), N186 NUMERIC(18,6),
  F FLOAT, D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP,
  C10 CHAR(10), VC20 VARCHAR(20), VC5 VARCHAR(5), C20 CHAR(20), B BOOLEAN, BL BLOB SUB_TYPE 0);
INSERT INTO T VALUES (1, -5, 12.34, -1234567.89, 9000000000000000001, 1234567890123.45, 123.456789,
  1.5, 2.25, '2024-02-29', '13:45:30.1234', '1858-11-17 00:00:00',
  '          ', 'Ab', 'xyz', 'Hello', TRUE, 'blob');
INSERT INTO T (ID) VALUES (2);
INSERT INTO T (ID, TM, C10, VC20) VALUES (3, '23:59:59.9999', 'abc', '12345678901234567890');
CREATE TABLE U (ID INTEGER, C3 CHAR(3) CHARACTER SET UTF8, F3 CHAR(3) CHARACTER SET UNICODE_FSS);
)";

// Field types for the columns of T, as the dataset's field definitions will give them.
struct TColumnDef {
    const char* Name;
    TFieldType Type;
    // Passed unchanged to FieldDefs()->Add: the length for a string field, the number of decimals
    // for an ftBCD field, and 0 for types that need no size.
    int Size;
};
// The order must be that of the columns in T, since the select is "select *" and Descr() finds a
// column by its field's position. One test also addresses VC5 by its index, 14.
const std::vector<TColumnDef> Columns = {
    {"ID", ftInteger, 0},      {"SI", ftSmallint, 0},   {"NUM42", ftFloat, 0},   {"N92", ftFloat, 0},
    {"BI", ftLargeint, 0},     {"N152", ftBCD, 2},      {"N186", ftFloat, 0},    {"F", ftFloat, 0},
    {"D", ftFloat, 0},         {"DT", ftDate, 0},       {"TM", ftTime, 0},       {"TS", ftDateTime, 0},
    {"C10", ftString, 10},     {"VC20", ftString, 20},  {"VC5", ftString, 5},    {"C20", ftString, 20},
    {"B", ftBoolean, 0},       {"BL", ftBlob, 8},
};

// Opens the layout and the cache the way opening the dataset does, without the platform's
// buffers; fields are read through record-index mode or a new-value buffer.
class TLayoutDataSet : public TQORCustomDataSet {
public:
    using TQORCustomDataSet::TQORCustomDataSet;

    // Defs must list the columns of the select statement in its order. The definitions are added
    // by hand here, so a test can pass a type or size that differs from the column's own, as the
    // BCD and the too-short string tests do.
    void OpenLayout(const std::vector<TColumnDef>& Defs)
    {
        // The steps depend on each other: the statement is prepared before fields are bound to it,
        // and the layout is built last, when the fields are bound and the statement is executed.
        // No row is fetched yet; tests do that through FetchRecords.
        SelectQuery()->Prepare();
        for (const TColumnDef& def : Defs)
            FieldDefs()->Add(def.Name, def.Type, def.Size);
        CreateFields();
        BindFields(true);
        SelectQuery()->ExecQuery();
        FCursorOpen = true;
        CreateRecordLayoutAndCache();
    }
    // Undoes OpenLayout in reverse, so the cache goes before the statement is closed and the
    // fields are unbound before they are destroyed. A test needs it only when it goes on with a
    // closed dataset; the others leave the layout open until the dataset is destroyed in TearDown.
    void CloseLayout()
    {
        FCursorOpen = false;
        ClearRecordLayoutAndCache();
        SelectQuery()->Close();
        BindFields(false);
        DestroyFields();
    }

    // Reads cached record K through the fields.
    template <class F>
    auto AtRecord(int K, F Read)
    {
        // In this mode the fields take their data from cached record K, so no current record or
        // platform buffer is needed. Read must return a value, since its result is held until the
        // mode is ended; that is why lambdas that only check end with "return 0".
        BeginRecordIndexMode(K);
        auto result = Read();
        EndRecordIndexMode();
        return result;
    }

    // Runs Action with Buffer as the record being edited.
    template <class F>
    void Editing(TRecordBuffer Buffer, F Action)
    {
        // Two states are nested: dsEdit is the state the dataset is really in, and dsNewValue on
        // top of it directs field reads and writes to Buffer. SetTempState returns the state to go
        // back to.
        SetState(dsEdit);
        const TDataSetState saved = SetTempState(dsNewValue, Buffer);
        try {
            Action();
        } catch (...) {
            // Both states are undone before the exception goes on, so a test that expects a
            // refused value can call Editing again on the same dataset.
            RestoreState(saved);
            SetState(dsInactive);
            throw;
        }
        RestoreState(saved);
        SetState(dsInactive);
    }

    // The caller owns the buffer. The tests either hold it in a unique_ptr to an array or give it
    // back through FreeBuffer.
    TRecordBuffer NewBuffer() { return AllocRecordBuffer(); }
    void CalcFields(TRecordBuffer Buffer) { GetCalcFields(Buffer); }
    void SetDataSetState(TDataSetState Value) { SetState(Value); }
    void InitBuffer(TRecordBuffer Buffer) { InternalInitRecord(Buffer); }
    void FreeBuffer(TRecordBuffer Buffer) { FreeRecordBuffer(Buffer); }
    using TQORCustomDataSet::FetchRecordToCache;
    void SetCurrentIndex(int Value) { FCurrentIndex = Value; }
    uint32_t RegisterStream(TObject* Stream)
    {
        // The number is raised before it is used, so the returned id is the key just stored. Tests
        // write this id into a record's blob slot to tie the stream to that record.
        FBlobStreams[++FLastBlobStreamId] = Stream;
        return FLastBlobStreamId;
    }
    size_t StreamCount() const { return FBlobStreams.size(); }
    using TQORCustomDataSet::BlobStreamOf;
};

class DataSetLayoutTest : public ::testing::Test {
protected:
    // One database serves the whole suite, so a test must leave its tables as it found them. Edits
    // made through the dataset here reach only buffers and the cache, and the test that inserts
    // into U rolls back.
    static void SetUpTestSuite()
    {
        Server = new TestDatabase("dslayout");
        Server->Execute(Schema);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override
    {
        Database = NewConnection(Server->ConnectString());
        // Set before connecting. In dialect 3 DATE holds a date without a time, TIME is a type of
        // its own and large NUMERIC columns are 64-bit integers, which is what the expected layout
        // rests on.
        Database->SetSQLDialect(3);
        Transaction.reset(new TQORTransaction(nullptr));
        Transaction->SetDefaultDatabase(Database.get());
        Transaction->TRParams()->Add("read_committed");
        Transaction->TRParams()->Add("rec_version");
        Database->Connect();
        Transaction->StartTransaction();
        DataSet.reset(new TLayoutDataSet(nullptr));
        DataSet->SetName("DS");
        DataSet->SetDatabase(Database.get());
        DataSet->SetTransaction(Transaction.get());
        // The ordering makes cached record K the row with ID K + 1, which the tests rely on
        // whenever they name a record by its index.
        DataSet->SelectSQL()->SetText("select * from T order by ID");
    }

    void TearDown() override
    {
        // Released from the user to the used: the dataset works in the transaction, and the
        // transaction on the connection. Queries made inside a test are locals and are gone before
        // this runs.
        DataSet.reset();
        Transaction.reset();
        Database.reset();
    }

    TField* F(const char* Name) { return DataSet->FieldByName(Name); }
    // FieldNo counts from 1 in the order of the select list while the descriptors count from 0. It
    // is meant for fields bound to a column, not for calculated ones.
    const TQORFieldDescr& Descr(const char* Name) { return *DataSet->FieldDescrs()->Items(F(Name)->FieldNo() - 1); }

    // The bytes of a column's value in the buffer of cached record K.
    template <class T>
    T RawValue(int K, const char* Name)
    {
        // The record is copied from the cache into a fresh buffer, so the bytes seen are those
        // stored, without any conversion by a field. T must have the width of the stored value:
        // int16_t for NUMERIC(4,2), for example.
        std::unique_ptr<uint8_t[]> buffer(DataSet->NewBuffer());
        DataSet->ReadRecord(K, buffer.get());
        T value;
        // Copied bytewise because values are packed without padding. With 18 columns the values
        // start at 24, and BI follows 4 + 2 + 2 + 4 bytes later at 36, which is no multiple of 8.
        std::memcpy(&value, buffer.get() + Descr(Name).Offset, sizeof value);
        return value;
    }

    static TestDatabase* Server;
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
    TObjectPtr<TLayoutDataSet> DataSet;
};

TestDatabase* DataSetLayoutTest::Server = nullptr;

TEST_F(DataSetLayoutTest, LayoutPlacesInLineValuesThenStringsThenBlobSlots)
{
    DataSet->OpenLayout(Columns);
    const int n = static_cast<int>(Columns.size());
    ASSERT_EQ(n, DataSet->ColumnCount());
    struct TCase {
        const char* Name;
        int SQLType;
        int Size;
        // True for a string kept apart from the in-line values, with a four-byte length before its
        // text. Of the string columns here, those of 5 and 10 bytes stay in line and those of 20
        // do not.
        bool Long;
    };
    const std::vector<TCase> cases = {
        {"ID", SQL_LONG, 4, false},      {"SI", SQL_SHORT, 2, false},    {"NUM42", SQL_SHORT, 2, false},
        {"BI", SQL_INT64, 8, false},     {"F", SQL_FLOAT, 4, false},     {"DT", SQL_TYPE_DATE, 4, false},
        {"TS", SQL_TIMESTAMP, 8, false}, {"C10", SQL_TEXT, 10, false},   {"VC5", SQL_VARYING, 5, false},
        {"VC20", SQL_VARYING, 20, true}, {"C20", SQL_TEXT, 20, true},    {"B", 590, 1, false},
        {"BL", SQL_BLOB, 8, false},
    };
    // Summed from the descriptors, so the offsets checked below follow from the sizes in use; long
    // strings are left out because they lie behind this block.
    int inLine = 0;
    for (const TColumnDef& def : Columns) {
        const TQORFieldDescr& descr = Descr(def.Name);
        if (!descr.IsLongString)
            inLine += descr.Size;
    }
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        const TQORFieldDescr& descr = Descr(test.Name);
        EXPECT_EQ(test.SQLType, descr.SQLType);
        EXPECT_EQ(test.Size, descr.Size);
        EXPECT_EQ(test.Long, descr.IsLongString);
        if (!test.Long) {
            // The index numbers the long strings alone, so -1 marks a column that has none.
            EXPECT_EQ(-1, descr.StringIndex);
        }
    }
    // Six bytes come first: the record number in bytes 0 to 3, then byte 4 and the status in byte
    // 5. One null flag for each column follows, so with 18 columns the first value is at 24 and
    // SI, after the four bytes of ID, at 28.
    EXPECT_EQ(6 + n, Descr("ID").Offset);
    EXPECT_EQ(6 + n + 4, Descr("SI").Offset);
    EXPECT_TRUE(Descr("SI").Nullable);
    EXPECT_FALSE(Descr("ID").Nullable);
    // The strings follow every in-line value, in column order.
    EXPECT_EQ(0, Descr("VC20").StringIndex);
    EXPECT_EQ(1, Descr("C20").StringIndex);
    EXPECT_EQ(6 + n + inLine, Descr("VC20").Offset);
    // A long string takes its four-byte length plus its declared size, here 4 + 20 = 24, so C20
    // starts 24 bytes after VC20 and the blob slots 48 bytes after it.
    EXPECT_EQ(6 + n + inLine + 4 + 20, Descr("C20").Offset);
    EXPECT_EQ(6 + n + inLine + 24 + 24, DataSet->BlobSlotOffset());
    // T has one blob column and so one four-byte slot for a stream id. This is apart from the
    // eight bytes of the blob column itself, which count among the in-line values. No field is
    // calculated, so the record ends where calculated values would begin.
    EXPECT_EQ(DataSet->BlobSlotOffset() + 4, DataSet->CalcFieldsOffset());
    EXPECT_EQ(DataSet->CalcFieldsOffset(), DataSet->RecordSize());
    // The cached form keeps the status byte, the null flags, the in-line values and the blob slot.
    // The record number, byte 4 and the long strings are not counted in it, which makes it 5 + 48
    // = 53 bytes shorter than the buffer.
    EXPECT_EQ(1 + n + inLine + 4, DataSet->CacheRecordSize());
    EXPECT_FALSE(DataSet->IsDBKeyColumn(F("ID")));
    EXPECT_EQ("T", DataSet->GetRelationName(F("SI")));
    EXPECT_EQ("NUM42", DataSet->GetFieldOrigin(F("NUM42")));
    // The scale is the server's negative power of ten: -2 means the stored integer is divided by
    // 100.
    EXPECT_EQ(-2, DataSet->FieldScale(F("NUM42")));
    // A null field is accepted and answered with a variable of this type rather than an error.
    EXPECT_EQ(65535, DataSet->GetColumnVar(nullptr).SQLType);
}

TEST_F(DataSetLayoutTest, ColumnTypesReadBackThroughTheFields)
{
    DataSet->OpenLayout(Columns);
    // Asking for more rows than there are is no error: the result is the number really fetched,
    // and a further call at the end gives 0.
    ASSERT_EQ(3, DataSet->FetchRecords(10));
    EXPECT_EQ(0, DataSet->FetchRecords(10));
    EXPECT_EQ(3, DataSet->CachedRows());

    // Stored bytes.
    EXPECT_EQ(-5, RawValue<int16_t>(0, "SI"));
    // NUMERIC columns are held as scaled integers of the column's width: 12.34 is 1234 in two
    // bytes and -1234567.89 is -123456789 in four. N186 is the exception with these options, being
    // held as a double.
    EXPECT_EQ(1234, RawValue<int16_t>(0, "NUM42"));
    EXPECT_EQ(-123456789, RawValue<int32_t>(0, "N92"));
    EXPECT_EQ(9000000000000000001LL, RawValue<int64_t>(0, "BI"));
    EXPECT_EQ(123456789012345LL, RawValue<int64_t>(0, "N152"));
    EXPECT_DOUBLE_EQ(123.456789, RawValue<double>(0, "N186"));
    EXPECT_EQ(1.5f, RawValue<float>(0, "F"));
    EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(2024, 2, 29)).Date, RawValue<int32_t>(0, "DT"));
    // Times are held in whole milliseconds, while the server keeps ten-thousandths of a second.
    // 13:45:30 is 49530 seconds, and .1234 gives 123, so the value is 49530123; the last digit is
    // cut off.
    EXPECT_EQ(49530123, RawValue<int32_t>(0, "TM"));
    // A timestamp is held as a double counting milliseconds: the day number of 1858-11-17, 678576,
    // times the 86400000 milliseconds of a day.
    EXPECT_EQ(678576 * 86400000.0, RawValue<double>(0, "TS"));
    // Cutting off matters here: rounding 23:59:59.9999 would give 86400000, which is no longer a
    // time within the day.
    EXPECT_EQ(86399999, RawValue<int32_t>(2, "TM"));
    EXPECT_EQ(1, RawValue<uint8_t>(0, "B"));

    // Values through the platform's fields.
    DataSet->AtRecord(0, [&] {
        EXPECT_EQ(-5, F("SI")->AsInteger());
        EXPECT_DOUBLE_EQ(12.34, F("NUM42")->AsFloat());
        EXPECT_DOUBLE_EQ(-1234567.89, F("N92")->AsFloat());
        EXPECT_EQ(9000000000000000001LL, F("BI")->AsLargeInt());
        EXPECT_DOUBLE_EQ(1234567890123.45, F("N152")->AsFloat());
        EXPECT_DOUBLE_EQ(123.456789, F("N186")->AsFloat());
        EXPECT_EQ(1.5, F("F")->AsFloat());
        EXPECT_EQ(2.25, F("D")->AsFloat());
        EXPECT_EQ(EncodeDate(2024, 2, 29), F("DT")->AsDateTime());
        // A time is a fraction of a day, so it is compared with a tolerance. 1e-9 of a day is
        // under 0.1 millisecond, which still tells neighbouring milliseconds apart.
        EXPECT_NEAR(EncodeTime(13, 45, 30, 123), F("TM")->AsDateTime(), 1e-9);
        EXPECT_EQ(EncodeDate(1858, 11, 17), F("TS")->AsDateTime());
        EXPECT_EQ("", F("C10")->AsString());  // blanks only, trimmed
        // An empty string after trimming must stay distinct from null, which is decided by the
        // flag and not by the text.
        EXPECT_FALSE(F("C10")->IsNull());
        EXPECT_EQ("Ab", F("VC20")->AsString());
        EXPECT_EQ("xyz", F("VC5")->AsString());
        EXPECT_EQ("Hello", F("C20")->AsString());
        EXPECT_TRUE(F("B")->AsBoolean());
        EXPECT_FALSE(F("BL")->IsNull());
        return 0;
    });
    DataSet->AtRecord(1, [&] {
        for (const TColumnDef& def : Columns)
            EXPECT_EQ(std::string(def.Name) != "ID", F(def.Name)->IsNull()) << def.Name;
        return 0;
    });
    DataSet->AtRecord(2, [&] {
        EXPECT_EQ("abc", F("C10")->AsString());
        // The text fills its column to the last byte, so reading must not depend on spare room
        // behind it.
        EXPECT_EQ("12345678901234567890", F("VC20")->AsString());
        return 0;
    });
    // Beyond the cached rows nothing is read.
    EXPECT_TRUE(DataSet->AtRecord(3, [&] { return F("ID")->IsNull(); }));

    // Without trimming, a CHAR keeps its blanks.
    DataSet->SetOptions({});
    // The rows were fetched before the option was dropped, yet the ten blanks are there: the cache
    // keeps them, and trimming is done when the field is read.
    EXPECT_EQ("          ", DataSet->AtRecord(0, [&] { return F("C10")->AsString(); }));
}

TEST_F(DataSetLayoutTest, BigScaledIntegersAsDoublesOrExactly)
{
    // Chosen before the layout is opened, because it decides how the column is stored. With it
    // N186 is kept as the scaled 64-bit integer instead of a double, so its field must be a BCD
    // field with six decimals.
    DataSet->SetPrepareOptions(DataSet->PrepareOptions() + TpPrepareOptions{psSQLINT64ToBCD});
    std::vector<TColumnDef> defs = Columns;
    for (TColumnDef& def : defs)
        if (std::string(def.Name) == "N186") {
            def.Type = ftBCD;
            def.Size = 6;
        }
    DataSet->OpenLayout(defs);
    DataSet->FetchRecords(1);
    EXPECT_EQ(123456789LL, RawValue<int64_t>(0, "N186"));
    const TBcd bcd = DataSet->AtRecord(0, [&] { return F("N186")->AsBCD(); });
    int64_t digits = 0;
    int scale = 0;
    // The digits and scale are compared as integers, 123456789 with scale 6, so a detour through a
    // double could not go unnoticed.
    ASSERT_TRUE(BcdToInt64Scaled(bcd, digits, scale));
    EXPECT_EQ(123456789, digits);
    EXPECT_EQ(6, scale);
}

TEST_F(DataSetLayoutTest, StringFieldShorterThanItsColumnIsRefused)
{
    std::vector<TColumnDef> defs = Columns;
    defs[14].Size = 3;  // VC5
    DataSet->OpenLayout(defs);
    DataSet->FetchRecords(1);
    // Opening and fetching succeed with the short field; the mismatch of 3 against the column's 5
    // is reported when the value is read.
    ExpectClientError(74, "Field Size too small. Field DS.VC5",
                      [&] { DataSet->AtRecord(0, [&] { return F("VC5")->AsString(); }); });
}

TEST_F(DataSetLayoutTest, WritingValuesIntoARecordBuffer)
{
    DataSet->OpenLayout(Columns);
    DataSet->FetchRecords(3);
    std::unique_ptr<uint8_t[]> buffer(DataSet->NewBuffer());
    // Record 1 is the row with nothing but an ID, so each value found later must have come from
    // the writes below, and writing must also clear the null flags.
    DataSet->ReadRecord(1, buffer.get());
    auto raw16 = [&](const char* Name) {
        int16_t value;
        std::memcpy(&value, buffer.get() + Descr(Name).Offset, 2);
        return value;
    };
    DataSet->Editing(buffer.get(), [&] {
        // Scaled integers: multiplied by the power of ten, halves to even.
        const std::vector<std::pair<double, int16_t>> scaled = {
            {0.125, 12}, {0.375, 38}, {12.34, 1234}, {-0.125, -12}, {327.67, 32767}};
        // 0.125 scales to 12.5 and goes to the even 12, while 0.375 scales to 37.5 and goes to the
        // even 38. 327.67 becomes 32767, the largest value a two-byte column can hold.
        for (const auto& [value, stored] : scaled) {
            F("NUM42")->SetAsFloat(value);
            EXPECT_EQ(stored, raw16("NUM42")) << value;
        }
        F("SI")->SetAsInteger(-300);
        EXPECT_EQ(-300, raw16("SI"));
        F("VC20")->SetAsString("Hi  ");
        // Ten characters fill the in-line column completely and leave no byte for an end mark, so
        // reading back must stop at the column's size.
        F("C10")->SetAsString("abcdefghij");
        F("VC5")->SetAsString("ab");
        F("F")->SetAsFloat(0.5);
        F("N152")->SetAsFloat(7.25);
        F("B")->SetAsBoolean(false);
        EXPECT_EQ("Hi", F("VC20")->AsString());
        EXPECT_EQ("abcdefghij", F("C10")->AsString());
        EXPECT_EQ("ab", F("VC5")->AsString());
        EXPECT_EQ(0.5, F("F")->AsFloat());
        EXPECT_EQ(7.25, F("N152")->AsFloat());
        EXPECT_FALSE(F("B")->AsBoolean());
        // Cleared after its value was checked, so that the null flag, and not a missing write,
        // makes the field null here and again after the trip through the cache.
        F("SI")->Clear();
        EXPECT_TRUE(F("SI")->IsNull());
    });
    int32_t length;
    std::memcpy(&length, buffer.get() + Descr("VC20").Offset, 4);
    // The two trailing blanks of "Hi  " are gone from the stored value itself: the length says 2,
    // and a zero byte follows the text.
    EXPECT_EQ(2, length);
    EXPECT_EQ(0, buffer[Descr("VC20").Offset + 4 + 2]);
    int64_t n152;
    std::memcpy(&n152, buffer.get() + Descr("N152").Offset, 8);
    EXPECT_EQ(725, n152);
    // The low three bits of byte 5 hold the record's update status; the mask leaves out the mark
    // for cached calculated values. The many writes above changed one record, so the count of
    // changed records is 1.
    EXPECT_EQ(cusModified, buffer[5] & 7);
    EXPECT_EQ(1, DataSet->ChangedCount());

    // The written record goes to the cache and reads back from there.
    DataSet->WriteRecord(1, buffer.get());
    DataSet->AtRecord(1, [&] {
        EXPECT_EQ("Hi", F("VC20")->AsString());
        EXPECT_EQ(7.25, F("N152")->AsFloat());
        EXPECT_TRUE(F("SI")->IsNull());
        return 0;
    });
    // Long strings are kept outside the fixed part of a cached record, so the neighbour's string
    // is checked to show that writing record 1 did not disturb it.
    DataSet->AtRecord(2, [&] {
        EXPECT_EQ("12345678901234567890", F("VC20")->AsString());
        return 0;
    });
    // A further change counts no second time and marks cached calculated values as stale.
    buffer[5] |= 0x80;
    DataSet->Editing(buffer.get(), [&] { F("SI")->SetAsInteger(7); });
    // Compared without a mask on purpose: the 0x80 bit set above must be gone, because calculated
    // values may depend on the field just changed.
    EXPECT_EQ(cusModified, buffer[5]);
    EXPECT_EQ(1, DataSet->ChangedCount());
}

TEST_F(DataSetLayoutTest, ScaledIntegersOutOfTheirColumnsRangeAreRefused)
{
    DataSet->OpenLayout(Columns);
    DataSet->FetchRecords(1);
    std::unique_ptr<uint8_t[]> buffer(DataSet->NewBuffer());
    DataSet->ReadRecord(0, buffer.get());
    struct TCase {
        const char* Name;
        double Value;
    };
    // Each value misses its column's range after scaling: 400.0 becomes 40000 and -327.69 becomes
    // -32769 in two bytes, 3e7 becomes 3000000000 in four, and 40000 is too large for SI without
    // scaling.
    for (const TCase& test : std::vector<TCase>{{"NUM42", 400.0}, {"NUM42", -327.69}, {"N92", 3e7}, {"SI", 40000}}) {
        SCOPED_TRACE(test.Name);
        DataSet->Editing(buffer.get(), [&] {
            // The refusal must come as ERangeError and name the field in quotes, so that a user
            // can tell which value was wrong.
            const std::string message = MessageOf<ERangeError>([&] { F(test.Name)->SetAsFloat(test.Value); });
            EXPECT_NE(std::string::npos, message.find(std::string("'") + test.Name + "'")) << message;
        });
    }
    // The stored values are untouched.
    DataSet->Editing(buffer.get(), [&] {
        EXPECT_DOUBLE_EQ(12.34, F("NUM42")->AsFloat());
        EXPECT_DOUBLE_EQ(-1234567.89, F("N92")->AsFloat());
        EXPECT_EQ(-5, F("SI")->AsInteger());
    });
}

TEST_F(DataSetLayoutTest, UniDirectionalSlotsAreReusedAndNullsKeepOldBytes)
{
    DataSet->SetUniDirectional(true);
    // Both settings come before OpenLayout creates the cache. With two slots, the third record has
    // to take over the place of the first.
    DataSet->CacheModelOptions()->SetBufferChunks(2);
    DataSet->OpenLayout(Columns);
    ASSERT_EQ(3, DataSet->FetchRecords(3));
    // Record 2 (ID 3) went to slot 1, over record 0; its null SI leaves the old bytes.
    EXPECT_EQ(-5, RawValue<int16_t>(2, "SI"));
    DataSet->AtRecord(2, [&] {
        EXPECT_EQ(3, F("ID")->AsInteger());
        EXPECT_TRUE(F("SI")->IsNull());
        return 0;
    });
    // Index 0 now leads to the slot that record 2 took over, so the row with ID 3 is read. Older
    // indexes of a uni-directional dataset do not give their former rows.
    EXPECT_EQ(3, DataSet->AtRecord(0, [&] { return F("ID")->AsInteger(); }));
}

TEST_F(DataSetLayoutTest, RefetchingARecordFreesItsBlobStreamsByTheirIds)
{
    DataSet->SetUniDirectional(true);
    DataSet->CacheModelOptions()->SetBufferChunks(2);
    DataSet->OpenLayout(Columns);
    DataSet->FetchRecords(1);
    // Not deleted by the test: once registered and named in a record's slot, the stream is freed
    // by the dataset when that record is fetched over.
    auto* stream = new TMemoryStream();
    const uint32_t id = DataSet->RegisterStream(stream);
    const uint32_t stale = id + 100;  // never registered
    std::unique_ptr<uint8_t[]> buffer(DataSet->NewBuffer());
    // Record 0 gets the id of a real stream and record 1 an id unknown to the map. Record 1 has
    // not been fetched yet; writing it just prepares its slot for the next fetch.
    for (int k : {0, 1}) {
        DataSet->ReadRecord(k, buffer.get());
        std::memcpy(buffer.get() + DataSet->BlobSlotOffset(), k == 0 ? &id : &stale, 4);
        DataSet->WriteRecord(k, buffer.get());
    }
    EXPECT_EQ(stream, DataSet->BlobStreamOf(id));
    EXPECT_EQ(nullptr, DataSet->BlobStreamOf(stale));
    // Rows 2 and 3 land in the same two slots: the registered stream is freed, the stale id only
    // cleared.
    ASSERT_EQ(2, DataSet->FetchRecords(2));
    EXPECT_EQ(0u, DataSet->StreamCount());
    EXPECT_EQ(nullptr, DataSet->BlobStreamOf(id));
    for (int k : {1, 2}) {
        DataSet->ReadRecord(k, buffer.get());
        uint32_t slot;
        std::memcpy(&slot, buffer.get() + DataSet->BlobSlotOffset(), 4);
        // Zero means that no stream belongs to the record. Clearing the slot matters as much as
        // freeing the stream, since a leftover id would tie the new row to a stream of the old
        // one.
        EXPECT_EQ(0u, slot);
    }
}

TEST_F(DataSetLayoutTest, StoppingAfterARowCountsItAndAbortsSilently)
{
    DataSet->OpenLayout(Columns);
    std::vector<int> seen;
    // The handler runs once the row is numbered, and stopping at record 1 keeps that row. The
    // third row stays unfetched although ten were asked for.
    DataSet->AfterFetchRecord = [&](TQORQuery* FromQuery, int RecordNumber, bool& StopFetching) {
        EXPECT_EQ(DataSet->SelectQuery(), FromQuery);
        seen.push_back(RecordNumber);
        StopFetching = RecordNumber == 1;
    };
    // The stop is reported by EAbort, the platform's exception for ending an operation without a
    // message, so no count is returned and CachedRows has to be asked instead.
    EXPECT_THROW(DataSet->FetchRecords(10), EAbort);
    EXPECT_EQ((std::vector<int>{0, 1}), seen);
    EXPECT_EQ(2, DataSet->CachedRows());
    EXPECT_EQ(2, DataSet->AtRecord(1, [&] { return F("ID")->AsInteger(); }));
}

TEST_F(DataSetLayoutTest, FetchNextStepsOverHiddenRecords)
{
    DataSet->OpenLayout(Columns);
    DataSet->FetchRecords(2);
    std::unique_ptr<uint8_t[]> buffer(DataSet->NewBuffer());
    // The first four bytes of a buffer hold its record number. The ID is then read from the cache
    // by that number, which checks that FetchNext put the right record into the buffer.
    auto idIn = [&](TRecordBuffer Buffer) {
        int32_t number;
        std::memcpy(&number, Buffer, 4);
        return DataSet->AtRecord(number, [&] { return F("ID")->AsInteger(); });
    };
    // Record 1 (ID 2) is deleted and not among the shown kinds.
    DataSet->ReadRecord(1, buffer.get());
    // Overwrites the whole status byte; once written to the cache, it makes the record count as
    // deleted without any change on the server.
    buffer[5] = cusDeleted;
    DataSet->WriteRecord(1, buffer.get());

    // FetchNext starts from the current index, so index and buffer are both set to the record the
    // step starts at. From 1 it goes on to 2, which is not cached yet and is fetched.
    DataSet->SetCurrentIndex(1);
    EXPECT_EQ(grOK, DataSet->FetchNext(buffer.get(), gmNext));  // fetches row 3 at the cache's end
    EXPECT_EQ(2, DataSet->CurrentIndex());
    EXPECT_EQ(3, DataSet->CachedRows());
    EXPECT_EQ(3, idIn(buffer.get()));

    DataSet->ReadRecord(1, buffer.get());
    DataSet->SetCurrentIndex(1);
    EXPECT_EQ(grOK, DataSet->FetchNext(buffer.get(), gmPrior));
    EXPECT_EQ(0, DataSet->CurrentIndex());
    EXPECT_EQ(1, idIn(buffer.get()));

    // Hidden at both ends.
    DataSet->SetUpdateRecordTypes({cusDeleted});
    DataSet->ReadRecord(0, buffer.get());
    DataSet->SetCurrentIndex(0);
    // Running off the front leaves the index at -1, one before the first record, while the step in
    // the other direction ends with grEOF because no further row is left to fetch.
    EXPECT_EQ(grBOF, DataSet->FetchNext(buffer.get(), gmPrior));
    EXPECT_EQ(-1, DataSet->CurrentIndex());
    DataSet->ReadRecord(2, buffer.get());
    DataSet->SetCurrentIndex(2);
    EXPECT_EQ(grEOF, DataSet->FetchNext(buffer.get(), gmNext));
    DataSet->SetUpdateRecordTypes({cusUnmodified, cusModified, cusInserted});
}

TEST_F(DataSetLayoutTest, CachedCalculatedFieldsAreComputedOnce)
{
    // The dataset owns the field, so the test does not delete it. It must be attached before
    // OpenLayout, which reserves the room for calculated values.
    auto* twice = new TIntegerField(DataSet.get());
    twice->SetFieldName("TWICE");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(DataSet.get());
    int computed = 0;
    DataSet->OnCalcFields = [&](TDataSet*) {
        ++computed;
        twice->SetAsInteger(F("ID")->AsInteger() * 2);
    };
    // With this option the cache keeps calculated values too, so each cached record grows by
    // CalcFieldsSize().
    DataSet->SetOptions(DataSet->Options() + TpQORDsOptions{poCacheCalcFields});
    DataSet->OpenLayout(Columns);
    DataSet->FetchRecords(3);
    EXPECT_EQ(DataSet->CacheRecordSize() + DataSet->CalcFieldsSize(), DataSet->RecordsCache()->RecordSize());
    std::unique_ptr<uint8_t[]> buffer(DataSet->NewBuffer());
    DataSet->ReadRecord(2, buffer.get());
    // The first call computes the value, sets 0x80 in byte 5 and stores both in the cache. The
    // second finds the mark and does not call the handler, so the count stays at 1.
    DataSet->CalcFields(buffer.get());
    DataSet->CalcFields(buffer.get());
    EXPECT_EQ(1, computed);
    EXPECT_NE(0, buffer[5] & 0x80);
    // The cache keeps the value and its mark: reading by index computes nothing.
    EXPECT_EQ(6, DataSet->AtRecord(2, [&] { return twice->AsInteger(); }));
    EXPECT_EQ(1, computed);
    // A record without cached values is computed on the fly, and not marked.
    EXPECT_EQ(2, DataSet->AtRecord(0, [&] { return twice->AsInteger(); }));
    // The count goes from 1 to 2 for record 0, read by index, and to 3 for record 1 below,
    // computed during an edit. Neither leaves the mark in the cache.
    EXPECT_EQ(2, computed);
    DataSet->ReadRecord(0, buffer.get());
    EXPECT_EQ(0, buffer[5] & 0x80);
    // While a record is edited its buffer is computed but not written to the cache.
    DataSet->ReadRecord(1, buffer.get());
    DataSet->SetDataSetState(dsEdit);
    DataSet->CalcFields(buffer.get());
    DataSet->SetDataSetState(dsInactive);
    EXPECT_EQ(3, computed);
    EXPECT_NE(0, buffer[5] & 0x80);
    DataSet->ReadRecord(1, buffer.get());
    // Reading the record again brings back the unmarked cached copy, so values computed for an
    // edit that may yet be cancelled do not reach the cache.
    EXPECT_EQ(0, buffer[5] & 0x80);
    EXPECT_EQ("CALCULATED", DataSet->GetRelationName(twice));
    EXPECT_EQ("TWICE", DataSet->GetFieldOrigin(twice));
    EXPECT_EQ(100, DataSet->FieldScale(twice));
}

TEST_F(DataSetLayoutTest, AnotherStatementsRowFillsTheColumnsOfItsNames)
{
    DataSet->OpenLayout(Columns);
    DataSet->FetchRecords(1);
    TObjectPtr<TQORQuery> refresh(new TQORQuery(nullptr));
    refresh->SetDatabase(Database.get());
    refresh->SetTransaction(Transaction.get());
    refresh->SQL()->SetText("select VC20, 'x' as NOT_A_COLUMN, ID, SI from T where ID = 3");
    // Executing then leaves the first row to Next(), which the test calls itself before handing
    // the statement over.
    refresh->SetGoToFirstRecordOnExecute(false);
    refresh->ExecQuery();
    ASSERT_NE(nullptr, refresh->Next());
    // Columns are matched by name and not by position: VC20 comes first here and ID third, the
    // unknown name is passed over, and columns the statement lacks keep their cached values.
    // Record 0, the row with ID 1, so becomes a mix of both rows.
    DataSet->FetchRecordToCache(refresh.get(), 0);
    DataSet->AtRecord(0, [&] {
        EXPECT_EQ(3, F("ID")->AsInteger());
        EXPECT_EQ("12345678901234567890", F("VC20")->AsString());
        EXPECT_TRUE(F("SI")->IsNull());
        EXPECT_EQ("xyz", F("VC5")->AsString());  // not in the other statement: kept
        return 0;
    });
}

TEST_F(DataSetLayoutTest, AShorterTextColumnOfAnotherStatementFillsOnlyItsOwnBytes)
{
    DataSet->SelectSQL()->SetText("select ID, C20 from T order by ID");
    DataSet->OpenLayout({{"ID", ftInteger, 0}, {"C20", ftString, 20}});
    DataSet->FetchRecords(1);
    ASSERT_TRUE(Descr("C20").IsLongString);
    TObjectPtr<TQORQuery> other(new TQORQuery(nullptr));
    other->SetDatabase(Database.get());
    other->SetTransaction(Transaction.get());
    struct TCase {
        const char* Value;
        const char* Expected;
    };
    // Without blanks the row's 15 bytes fill the whole column; with them a zero byte ends the
    // text inside those bytes.
    for (const TCase& test : std::vector<TCase>{{"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"}, {"ABC", "ABC"}}) {
        SCOPED_TRACE(test.Value);
        // The statement is still open from the previous round, and an open statement refuses a new
        // text.
        other->Close();
        other->SQL()->SetText(std::string("select 1 as ID, cast('") + test.Value +
                              "' as char(15)) as C20 from rdb$database");
        other->SetGoToFirstRecordOnExecute(false);
        other->ExecQuery();
        ASSERT_NE(nullptr, other->Next());
        DataSet->FetchRecordToCache(other.get(), 0);
        EXPECT_EQ(test.Expected, DataSet->AtRecord(0, [&] { return F("C20")->AsString(); }));
    }
}

// CHAR columns of several bytes a character, in line, read back as their declared number of
// characters, not as the bytes the server pads them to.
TEST_F(DataSetLayoutTest, WideCharColumnsReadTheirDeclaredCharacters)
{
    TObjectPtr<TQORDatabase> database = NewConnection(Server->ConnectString());
    database->SetSQLDialect(3);
    // Set before connecting, so texts travel as UTF-8, where a character can take several bytes
    // and the byte length of a column exceeds its number of characters.
    database->ConnectParams()->SetCharSet("UTF8");
    database->Connect();
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    transaction->StartTransaction();
    TObjectPtr<TQORQuery> insert(new TQORQuery(nullptr));
    insert->SetDatabase(database.get());
    insert->SetTransaction(transaction.get());
    insert->SQL()->SetText("insert into U (ID, C3, F3) values (1, :C3, :F3)");
    insert->ParamByName("C3")->SetAsString("\xE0\xE1");  // two Cyrillic letters
    insert->ParamByName("F3")->SetAsString("\xE0");
    insert->ExecQuery();
    for (bool trim : {false, true}) {
        SCOPED_TRACE(trim ? "trimmed" : "as stored");
        TObjectPtr<TQORCustomDataSet> dataSet(new TQORCustomDataSet(nullptr));
        dataSet->SetDatabase(database.get());
        dataSet->SetTransaction(transaction.get());
        dataSet->SelectSQL()->SetText("select C3, F3 from U where ID = 1");
        dataSet->SetOptions(trim ? TpQORDsOptions{poTrimCharFields} : TpQORDsOptions{});
        // Opened through the platform and not through OpenLayout, so the field definitions and
        // sizes are those the dataset works out itself.
        dataSet->Open();
        ASSERT_FALSE(dataSet->FieldDescrs()->Items(0)->IsLongString);
        // CHAR(3) holds three characters: two letters and one blank in C3, one letter and two
        // blanks in F3. More blanks would mean that the server's padding in bytes was taken for
        // characters.
        EXPECT_EQ(trim ? u"\u0430\u0431" : u"\u0430\u0431 ", dataSet->FieldByName("C3")->Value().AsWideString());
        EXPECT_EQ(trim ? u"\u0430" : u"\u0430  ", dataSet->FieldByName("F3")->Value().AsWideString());
        dataSet->Close();
    }
    // Takes back the inserted row, so U stays empty in the database the suite shares.
    transaction->RollBack();
}

TEST_F(DataSetLayoutTest, DbKeyColumnReadsAllItsBytes)
{
    DataSet->SelectSQL()->SetText("select rdb$db_key, ID from T order by ID");
    DataSet->OpenLayout({{"DB_KEY", ftString, 8}, {"ID", ftInteger, 0}});
    DataSet->FetchRecords(3);
    EXPECT_TRUE(DataSet->FieldDescrs()->Items(0)->IsDBKey);
    EXPECT_FALSE(DataSet->FieldDescrs()->Items(0)->IsLongString);
    EXPECT_TRUE(DataSet->IsDBKeyColumn(F("DB_KEY")));
    EXPECT_FALSE(DataSet->IsDBKeyColumn(F("ID")));
    EXPECT_EQ("RDB$DB_KEY", DataSet->GetFieldOrigin(F("DB_KEY")));
    std::set<std::string> keys;
    for (int k = 0; k < 3; ++k) {
        // One byte more than the key, filled with a letter, so the check of the ninth byte proves
        // that GetData ends the eight bytes with a zero.
        std::vector<char> bytes(9, 'x');
        DataSet->AtRecord(k, [&] { return F("DB_KEY")->GetData(bytes.data()); });
        // Built with an explicit length, because a key is binary and may contain zero bytes that
        // would cut a plain C string short. Three different keys show that no bytes were lost.
        keys.insert(std::string(bytes.data(), 8));
        EXPECT_EQ(0, bytes[8]);
    }
    EXPECT_EQ(3u, keys.size());
}

TEST_F(DataSetLayoutTest, OldValuesWhileInserting)
{
    auto* twice = new TIntegerField(DataSet.get());
    twice->SetFieldName("TWICE");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(DataSet.get());
    DataSet->OpenLayout(Columns);
    DataSet->FetchRecords(1);
    DataSet->SetDataSetState(dsInsert);
    // A record being inserted has no earlier version, so the old values are null for column and
    // calculated fields alike, even though a row is cached.
    EXPECT_TRUE(F("ID")->OldValue().IsNull());
    EXPECT_TRUE(twice->OldValue().IsNull());
    DataSet->SetDataSetState(dsInactive);
    EXPECT_EQ(nullptr, DataSet->ActiveRecordBuffer());
    EXPECT_EQ(nullptr, DataSet->OldRecordBuffer(-1));
    // Hands out a separate buffer with the cached record, which the caller has to free; an index
    // before the first record gives null instead.
    TRecordBuffer old = DataSet->OldRecordBuffer(0);
    ASSERT_NE(nullptr, old);
    int32_t number;
    std::memcpy(&number, old, 4);
    EXPECT_EQ(0, number);
    int16_t si;
    std::memcpy(&si, old + Descr("SI").Offset, 2);
    EXPECT_EQ(-5, si);
    DataSet->FreeBuffer(old);
}

TEST_F(DataSetLayoutTest, ConnectionAndSelectTextAreFixedWhileOpen)
{
    DataSet->OpenLayout(Columns);
    TStringList text;
    text.SetText("select ID from T");
    // The messages are compared exactly, including their double blanks. Each change is tried on an
    // open dataset and must be refused before it has any effect, which the checks after the loop
    // confirm.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"Can't  change SelectSQL  because DS dataset open.", [&] { DataSet->SetSelectSQL(&text); }},
        // The open select statement refuses first.
        {"Can't change sql text because DS.SelectQuery dataset open.",
         [&] { DataSet->SelectSQL()->SetText("select SI from T"); }},
        {"Can't  change database  because DS dataset open.", [&] { DataSet->SetDatabase(nullptr); }},
        {"Can't  change transaction  because DS dataset open.", [&] { DataSet->SetTransaction(nullptr); }},
        {"Can't  change Unidirectional property  because DS dataset open.",
         [&] { DataSet->SetUniDirectional(true); }},
    };
    for (const auto& [message, change] : changes) {
        SCOPED_TRACE(message);
        ExpectClientError(28, message, change);
    }
    EXPECT_EQ("select * from T order by ID\r\n", DataSet->SelectSQL()->Text());
    EXPECT_EQ(Database.get(), DataSet->Database());
    EXPECT_EQ(Transaction.get(), DataSet->Transaction());
    EXPECT_FALSE(DataSet->UniDirectional());
    // The other statements take their texts while open.
    DataSet->SetDeleteSQL(&text);
    EXPECT_EQ(text.Text(), DataSet->DeleteSQL()->Text());

    DataSet->CloseLayout();
    DataSet->SetSelectSQL(&text);
    // A new select text makes the old field definitions meaningless, so they are dropped with it
    // and can be built anew for the next opening.
    EXPECT_EQ(0, DataSet->FieldDefs()->Count());
}

TEST_F(DataSetLayoutTest, InitialisedRecordHasEveryColumnNull)
{
    DataSet->OpenLayout(Columns);
    std::unique_ptr<uint8_t[]> buffer(DataSet->NewBuffer());
    // A pattern that is neither 0 nor 1, so a byte that initialising leaves untouched fails the
    // checks below.
    std::memset(buffer.get(), 0x77, static_cast<size_t>(DataSet->RecordSize()));
    DataSet->InitBuffer(buffer.get());
    const int n = DataSet->ColumnCount();
    // The null flag of column k, counted from 1, is byte 5 + k, so the flags run from byte 6 to 5
    // + n. Everything behind them must be zero, including string lengths and blob slots.
    for (int k = 1; k <= n; ++k)
        EXPECT_EQ(1, buffer[5 + k]);
    for (int i = 6 + n; i < DataSet->RecordSize(); ++i)
        ASSERT_EQ(0, buffer[i]) << i;
}

TEST(DataSetWideStrings, ConvertedTextEndsInsideTheFieldOnACharacterBoundary)
{
    struct TCase {
        const char* CharSet;  // empty: no connection
        std::u16string Value;
        std::string Native;
    };
    // A field of size 3 has 8 bytes of data: at most 7 bytes of text.
    const std::u16string zhe(4, u'\u0416');          // four two-byte letters in UTF-8
    const std::u16string mixed = u"ab\u20AC\u20ACc";  // two three-byte letters
    // Seven bytes cut the four two-byte letters after the third, at 6 bytes, and "ab" with two
    // three-byte letters after the first, at 5, since the next would end at 8. In WIN1251 a letter
    // is one byte and all four fit.
    const std::vector<TCase> cases = {
        {"UTF8", zhe, "\xD0\x96\xD0\x96\xD0\x96"},
        {"UTF8", mixed, "ab\xE2\x82\xAC"},
        {"UTF8", u"abc", "abc"},
        {"WIN1251", zhe, "\xC6\xC6\xC6\xC6"},
        {"", u"abcdefghij", "abcdefg"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.CharSet);
        TObjectPtr<TQORCustomDataSet> dataSet(new TQORCustomDataSet(nullptr));
        TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
        if (*test.CharSet) {
            // The character set is taken from the connection's parameters; the database is not
            // connected, so the test needs no server.
            database->ConnectParams()->SetCharSet(test.CharSet);
            dataSet->SetDatabase(database.get());
        }
        TObjectPtr<TWideStringField> field(new TWideStringField(nullptr));
        field->SetSize(3);
        // Four bytes more than the field's data, filled with a letter, to show that the conversion
        // stops at DataSize() and clears the rest of the field's own bytes.
        std::vector<char> native(static_cast<size_t>(field->DataSize()) + 4, 'x');
        // The last argument gives the direction: true turns the UTF-16 string into the field's
        // bytes, false turns those bytes back.
        dataSet->DataConvert(field.get(), &test.Value, native.data(), true);
        EXPECT_EQ(test.Native, std::string(native.data()));
        for (size_t i = test.Native.size(); i < static_cast<size_t>(field->DataSize()); ++i)
            EXPECT_EQ(0, native[i]);
        EXPECT_EQ('x', native[static_cast<size_t>(field->DataSize())]);
        std::u16string back;
        dataSet->DataConvert(field.get(), native.data(), &back, false);
        // What comes back must be a beginning of the original text, so a cut in the middle of a
        // character would show as a wrong last one.
        EXPECT_EQ(test.Value.substr(0, back.size()), back);
        // Locals are destroyed in reverse order, which would leave the dataset until after the
        // database it points to; it is released first by hand.
        dataSet.reset();
    }
}

}  // namespace

// Blob columns of the buffered dataset: reading through the platform's blob fields and the
// provider, writing while editing, saving and cancelling, cached updates and client fields.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "ClientDataSet.h"
#include "CountingClientLibrary.h"
#include "Graphics.h"
#include "Jpeg.h"
#include "Provider.h"
#include "QORDataSet.h"
#include "QORDataSetFixture.h"
#include "QORFields.h"
#include "QORMiscellaneous.h"
#include "SysUtils.h"

namespace {

// Bytes 0..255 over and over, with a drift so that pieces of the value differ from each other.
std::string Pattern(size_t Size)
{
    std::string bytes(Size, '\0');
    // i / 251 adds one more step at each multiple of 251: index 250 holds 250, index 251 holds
    // 252, and index 256 holds 257 & 0xFF = 1 where a plain repeat would hold 0. A piece read from
    // the wrong offset therefore shows up in a comparison.
    for (size_t i = 0; i < Size; ++i)
        bytes[i] = static_cast<char>((i + i / 251) & 0xFF);
    return bytes;
}

// Lower-case letters only, for the text blob. Steps of 7 visit all 26 letters before repeating,
// since 7 and 26 share no factor, and i / 26 shifts each run by one letter: index 0 is 'a', 1 is
// 'h', 26 is (182 + 1) % 26 = 1, so 'b'.
std::string TextPattern(size_t Size)
{
    std::string text(Size, ' ');
    for (size_t i = 0; i < Size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}

// The length has to be given because the value starts with a zero byte and has another inside;
// built from the bare literal the string would end at the first one. The count of 16 is also what
// the calculated size test expects.
const std::string SmallBinary = std::string("\0\1\2binary\0\xFF\xFE end", 16);
// 70000 is more than 65535, the most a 16-bit segment length can carry, so one isc_get_segment
// call cannot return the whole value and the loading has to put pieces together.
const std::string BigBinary = Pattern(70000);
const std::string BigText = TextPattern(70000);

// Every byte of a stream from its start.
std::string ReadAll(TStream& Stream)
{
    // The position is set back to 0 after the size is taken, so the result does not depend on what
    // was read from the stream before. The stream is left at its end.
    std::string bytes(static_cast<size_t>(Stream.Size()), '\0');
    Stream.SetPosition(0);
    if (!bytes.empty())
        Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// Tables are created once for the suite, while rows, connection and dataset are made anew for each
// test. The helpers and the dataset share the fixture's one transaction, so statements see each
// other's uncommitted work and no helper commits.
class DataSetBlobTest : public DataSetFixture {
protected:
    static void SetUpTestSuite()
    {
        // B has a primary key and NOKEY has none, a difference the swap key test depends on. Both
        // are added after the fixture's own table T.
        CreateServer("dsblobs",
                     "CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, BIN BLOB SUB_TYPE 0, "
                     "TXT BLOB SUB_TYPE 1, NAME VARCHAR(20));\n"
                     "CREATE TABLE NOKEY (ID INTEGER, BIN BLOB SUB_TYPE 0);\n");
    }

    void SetUp() override
    {
        // Has to come first: it makes the connection and starts the transaction that the
        // statements below run in.
        DataSetFixture::SetUp();
        // A test that commits, as the cached updates one does, leaves its rows in the shared
        // database. Without this delete the inserts below would then break the primary key.
        Execute("DELETE FROM B");
        // The four rows are the cases the tests choose by ID: 1 is small, 2 is null, 3 is larger
        // than one segment and 4 is empty but not null. Ordered by ID they have the record indexes
        // 0 to 3.
        StoreRow(1, SmallBinary, "a short text", false);
        StoreRow(2, "", "", true);
        StoreRow(3, BigBinary, BigText, false);
        StoreRow(4, "", "", false);
        // Replaces the dataset over T that the fixture's SetUp made. It is left closed, so a test
        // can still add fields or change properties before opening.
        DataSet.reset(NewDataSet("select * from B order by ID"));
        // An existing record can be edited only with a modify statement present; without one Edit
        // aborts.
        DataSet->UpdateSQL()->SetText("update B set BIN = :BIN, TXT = :TXT where ID = :OLD_ID");
    }

    // Runs in the fixture's transaction and does not commit.
    void Execute(const std::string& SQL)
    {
        TObjectPtr<TQORQuery> query(NewQuery(SQL));
        query->ExecQuery();
    }

    // The query has no owner component, so the caller has to free it; the callers here hold it in
    // a TObjectPtr.
    TQORQuery* NewQuery(const std::string& SQL)
    {
        auto* query = new TQORQuery(nullptr);
        query->SetDatabase(Database.get());
        query->SetTransaction(Transaction.get());
        query->SQL()->SetText(SQL);
        return query;
    }

    // A row of B; with Null both blobs are null, otherwise they hold the texts given (empty
    // texts make empty, not null, blobs).
    void StoreRow(int ID, const std::string& Bin, const std::string& Txt, bool Null)
    {
        TObjectPtr<TQORQuery> query(NewQuery("INSERT INTO B (ID, BIN, TXT, NAME) VALUES (:ID, :BIN, :TXT, :NAME)"));
        query->ParamByName("ID")->SetAsInteger(ID);
        query->ParamByName("NAME")->SetAsString("row " + std::to_string(ID));
        if (Null) {
            query->ParamByName("BIN")->SetIsNull(true);
            query->ParamByName("TXT")->SetIsNull(true);
        } else {
            query->ParamByName("BIN")->SetAsString(Bin);
            query->ParamByName("TXT")->SetAsString(Txt);
        }
        query->ExecQuery();
    }

    // The row's BIN column as the server has it now, read by a statement of its own.
    std::pair<bool, std::string> ServerValue(int ID, const char* Column = "BIN")
    {
        // A column name cannot be a statement parameter, so it is put into the text, while the ID
        // is passed as one. The result is a pair of the null flag and the value, which keeps null
        // and empty apart.
        TObjectPtr<TQORQuery> query(NewQuery(std::string("SELECT ") + Column + " FROM B WHERE ID = :ID"));
        query->ParamByName("ID")->SetAsInteger(ID);
        query->ExecQuery();
        // No Next is called, so this relies on the query standing on its first row after
        // ExecQuery, which ServerText in the fixture switches off. The row asked for must exist.
        if (query->Fields(0)->GetIsNull())
            return {true, std::string()};
        return {false, query->Fields(0)->GetAsString()};
    }

    // Opens only a closed dataset, so on an open one the buffered records and their blob streams
    // survive the call. A failed assertion leaves this function but not the calling test, which
    // goes on with whatever record is current.
    void OpenAt(int ID)
    {
        if (!DataSet->Active())
            DataSet->Open();
        ASSERT_TRUE(DataSet->Locate("ID", Variant(ID), {}));
    }

    // The field is looked up at each call, so the result follows a replaced or reopened dataset.
    // It is null if the column's field is not a blob field.
    TBlobField* Bin() { return dynamic_cast<TBlobField*>(DataSet->FieldByName("BIN")); }
    TBlobField* Txt() { return dynamic_cast<TBlobField*>(DataSet->FieldByName("TXT")); }
};

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(DataSetBlobTest, BlobColumnsReadThroughTheFieldsAndTheirStreams)
{
    struct Case {
        int ID;
        const char* Field;
        bool Null;
        std::string Value;
    };
    const Case cases[] = {
        {1, "BIN", false, SmallBinary}, {1, "TXT", false, "a short text"}, {2, "BIN", true, ""},
        {2, "TXT", true, ""},           {3, "BIN", false, BigBinary},      {3, "TXT", false, BigText},
    };
    DataSet->Open();
    // With no fields added beforehand the dataset makes its own: the binary column must get the
    // library's blob class and the text column its memo class.
    EXPECT_NE(nullptr, dynamic_cast<TQORBlobField*>(Bin()));
    EXPECT_NE(nullptr, dynamic_cast<TQORMemoField*>(Txt()));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ID) + " " + c.Field);
        OpenAt(c.ID);
        auto* field = dynamic_cast<TBlobField*>(DataSet->FieldByName(c.Field));
        EXPECT_EQ(c.Null, field->IsNull());
        EXPECT_EQ(c.Value, field->AsString());
        EXPECT_EQ(static_cast<int64_t>(c.Value.size()), field->BlobSize());
        EXPECT_EQ(c.Null, field->AsVariant().IsNull());

        TMemoryStream saved;
        field->SaveToStream(saved);
        // The memory pointer may be null when nothing was saved, and a std::string must not be
        // built from a null pointer, so an empty literal takes its place.
        EXPECT_EQ(c.Value, std::string(static_cast<const char*>(saved.Memory()) ? static_cast<const char*>(saved.Memory()) : "",
                                       static_cast<size_t>(saved.Size())));

        // In small pieces from the middle, as a reader that seeks would.
        TObjectPtr<TStream> stream(DataSet->CreateBlobStream(field, bmRead));
        ASSERT_TRUE(stream);
        EXPECT_EQ(static_cast<int64_t>(c.Value.size()), stream->Size());
        // Null values are skipped here, as bytes 5 to 8 must exist. For SmallBinary those four
        // bytes are "nary", for "a short text" they are "rt t".
        if (c.Value.size() > 10) {
            stream->Seek(5, soBeginning);
            char piece[4] = {};
            EXPECT_EQ(4, stream->Read(piece, 4));
            EXPECT_EQ(c.Value.substr(5, 4), std::string(piece, 4));
        }
    }
}

TEST_F(DataSetBlobTest, AnEmptyBlobIsNotNullAndReadsEmpty)
{
    OpenAt(4);
    EXPECT_FALSE(Bin()->IsNull());
    EXPECT_EQ("", Bin()->AsString());
    EXPECT_EQ(0, Bin()->BlobSize());
}

// The connection goes through a library that counts the client calls and passes them on to the
// real client library.
class DataSetBlobCallTest : public DataSetBlobTest {
protected:
    void SetUp() override
    {
        // The library must be registered and its name stored before the base SetUp runs, because
        // that is where the name is handed to the connection, ahead of Connect.
        Library = TCountingClientLibrary::Register("counting-blob-calls",
                                                   ClientLibraryByName(DefaultClientLibraryName()));
        ClientLibraryName = Library->LibraryName();
        DataSetBlobTest::SetUp();
    }

    // The entry points that open, read, ask after and close a blob.
    static constexpr std::pair<TClientEntryPoint, const char*> BlobReading[] = {
        {TClientEntryPoint::isc_open_blob2, "isc_open_blob2"},
        {TClientEntryPoint::isc_get_segment, "isc_get_segment"},
        {TClientEntryPoint::isc_blob_info, "isc_blob_info"},
        {TClientEntryPoint::isc_close_blob, "isc_close_blob"}};

    // Kept so that a test can clear and read the counts while the connection is calling through
    // the same object.
    std::shared_ptr<TCountingClientLibrary> Library;
};

TEST_F(DataSetBlobCallTest, ANullBlobOpenedForReadingMakesNoStreamAndNoServerCall)
{
    OpenAt(2);
    const int streams = DataSet->BlobStreamCount();
    // Cleared after the row has been fetched, so that what is counted from here on comes from the
    // blob access alone.
    Library->ClearCalls();
    for (TBlobField* field : {Bin(), Txt()}) {
        SCOPED_TRACE(field->FieldName());
        ASSERT_TRUE(field->IsNull());
        TObjectPtr<TStream> stream(DataSet->CreateBlobStream(field, bmRead));
        ASSERT_TRUE(stream);
        EXPECT_EQ(0, stream->Size());
        char byte = 0;
        EXPECT_EQ(0, stream->Read(&byte, 1));
        EXPECT_EQ("", field->AsString());
    }
    // The streams handed out for the null fields were usable but were not added to the ones the
    // dataset keeps.
    EXPECT_EQ(streams, DataSet->BlobStreamCount());
    for (const auto& [entryPoint, name] : BlobReading)
        EXPECT_EQ(0, Library->Calls(entryPoint)) << name;
    EXPECT_EQ(0, Library->TotalCalls()) << "no client call at all";

    // The counting sees a value that is not null loaded from the server.
    OpenAt(1);
    Library->ClearCalls();
    TObjectPtr<TStream> stream(DataSet->CreateBlobStream(Bin(), bmRead));
    EXPECT_EQ(SmallBinary, ReadAll(*stream));
    EXPECT_EQ(streams + 1, DataSet->BlobStreamCount());
    // At least one call of each kind is asked for, not an exact number, since the number of
    // segment reads depends on how the value is divided.
    for (const auto& [entryPoint, name] : BlobReading)
        EXPECT_LE(1, Library->Calls(entryPoint)) << name;
    EXPECT_EQ(Library->Calls(TClientEntryPoint::isc_open_blob2), Library->Calls(TClientEntryPoint::isc_close_blob))
        << "every blob opened is closed";
}

TEST_F(DataSetBlobTest, ARecordKeepsItsStreamWhileTheDatasetStaysOpen)
{
    OpenAt(3);
    EXPECT_EQ(BigBinary, Bin()->AsString());
    const int streams = DataSet->BlobStreamCount();
    EXPECT_EQ(1, streams);
    // Leaves the record and comes back without closing, so the next read meets a record whose blob
    // is already loaded.
    DataSet->First();
    OpenAt(3);
    EXPECT_EQ(BigBinary, Bin()->AsString());
    EXPECT_EQ(streams, DataSet->BlobStreamCount()) << "the second read used the record's stream";

    // A stream handed out before the dataset closed outlives the record's stream: it reads as empty.
    TObjectPtr<TStream> stale(DataSet->CreateBlobStream(Bin(), bmRead));
    // Closing frees the streams of the records, while the one held by stale belongs to the test
    // and must still answer calls.
    DataSet->Close();
    EXPECT_EQ(0, DataSet->BlobStreamCount());
    char byte = 0;
    EXPECT_EQ(0, stale->Read(&byte, 1));
    EXPECT_EQ(0, stale->Size());
    OpenAt(3);
    EXPECT_EQ(BigBinary, Bin()->AsString());
}

TEST_F(DataSetBlobTest, ReadingByRecordIndexGivesThatRecordsValue)
{
    DataSet->Open();
    // Last makes the dataset fetch all rows, so that records 1 and 2 are buffered before they are
    // read by index; First then makes ID 1 the current record.
    DataSet->Last();
    DataSet->First();
    // The index counts from 0, so 2 is the record with ID 3. The second call below moves to index
    // 1, ID 2, without ending the mode first, and ending it returns to the current record, ID 1.
    DataSet->BeginRecordIndexMode(2);
    EXPECT_EQ(BigText, Txt()->AsString());
    EXPECT_EQ(BigBinary, Bin()->AsString());
    DataSet->BeginRecordIndexMode(1);
    EXPECT_TRUE(Bin()->IsNull());
    EXPECT_EQ("", Bin()->AsString());
    DataSet->EndRecordIndexMode();
    EXPECT_EQ("a short text", Txt()->AsString());
    // The cache keeps what was loaded for the records read by index.
    DataSet->Locate("ID", Variant(3), {});
    const int streams = DataSet->BlobStreamCount();
    EXPECT_EQ(BigText, Txt()->AsString());
    EXPECT_EQ(streams, DataSet->BlobStreamCount());
}

TEST_F(DataSetBlobTest, PicturesLeaveThroughTheProviderIntoAClientDataSet)
{
    TObjectPtr<TComponent> form(new TComponent(nullptr));
    // The form owns source, provider and client alike. The shared owner is what lets the client
    // dataset find its provider by name, and freeing the form frees all three.
    TpQORDataSet* source = NewDataSet("select * from B order by ID", form.get());
    auto* provider = new TDataSetProvider(form.get());
    auto* client = new TClientDataSet(form.get());
    provider->SetName("BlobProv");
    provider->SetDataSet(source);
    client->SetProviderName("BlobProv");
    client->Open();
    std::vector<std::pair<bool, std::string>> bins;
    std::vector<std::string> texts;
    for (client->First(); !client->Eof(); client->Next()) {
        TField* bin = client->FieldByName("BIN");
        bins.emplace_back(bin->IsNull(), bin->AsString());
        texts.push_back(client->FieldByName("TXT")->AsString());
    }
    // Rows 2 and 4 both read as empty text and differ only in the null flag, which has to survive
    // the trip through the data packet.
    const std::vector<std::pair<bool, std::string>> expectedBins{
        {false, SmallBinary}, {true, ""}, {false, BigBinary}, {false, ""}};
    EXPECT_EQ(expectedBins, bins);
    EXPECT_EQ((std::vector<std::string>{"a short text", "", BigText, ""}), texts);
}

TEST_F(DataSetBlobTest, AJpegPhotographComesBackThroughTheBlobFieldAndSaveToStream)
{
    TObjectPtr<TBitmap> picture(new TBitmap());
    picture->SetPixelFormat(pf24bit);
    picture->SetSize(48, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            // A 24-bit row holds three bytes a pixel. The factors keep the gradients from wrapping
            // round: 47 * 5 = 235 and 31 * 7 = 217 both fit a byte.
            uint8_t* pixel = picture->ScanLine(y) + 3 * x;
            pixel[0] = static_cast<uint8_t>(x * 5);
            pixel[1] = static_cast<uint8_t>(y * 7);
            pixel[2] = static_cast<uint8_t>(x < 24 ? 200 : 40);
        }
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage());
    jpeg->Assign(picture.get());
    TMemoryStream encoded;
    jpeg->SaveToStream(encoded);
    const std::string photo(static_cast<const char*>(encoded.Memory()), static_cast<size_t>(encoded.Size()));
    Execute("DELETE FROM B WHERE ID = 9");
    StoreRow(9, photo, "photo", false);

    OpenAt(9);
    TMemoryStream saved;
    Bin()->SaveToStream(saved);
    // Must stop the test on a mismatch, because the comparison below reads that many bytes from
    // both buffers.
    ASSERT_EQ(encoded.Size(), saved.Size());
    EXPECT_EQ(0, std::memcmp(encoded.Memory(), saved.Memory(), static_cast<size_t>(saved.Size())));

    // Saving left the position behind the last byte, and the decoder reads from the current
    // position.
    saved.SetPosition(0);
    TObjectPtr<TJPEGImage> decoded(new TJPEGImage());
    decoded->LoadFromStream(saved);
    EXPECT_EQ(48, decoded->Width());
    EXPECT_EQ(32, decoded->Height());
    TObjectPtr<TBitmap> back(new TBitmap());
    back->Assign(decoded.get());
    // The same pixels as the photograph stored decodes to, and near the picture it was made of.
    encoded.SetPosition(0);
    TObjectPtr<TJPEGImage> reference(new TJPEGImage());
    reference->LoadFromStream(encoded);
    TObjectPtr<TBitmap> expected(new TBitmap());
    expected->Assign(reference.get());
    // JPEG loses detail, so the source picture is compared with a tolerance of 48 for each colour
    // byte. Against the decoded reference the match is exact, as both come from the same bytes.
    int farOff = 0;
    for (int y = 0; y < 32; ++y) {
        EXPECT_EQ(0, std::memcmp(expected->ScanLine(y), back->ScanLine(y), 48 * 3)) << "row " << y;
        for (int i = 0; i < 48 * 3; ++i)
            if (std::abs(back->ScanLine(y)[i] - picture->ScanLine(y)[i]) > 48)
                ++farOff;
    }
    EXPECT_EQ(0, farOff);
}

TEST_F(DataSetBlobTest, CalculatingFromBlobValuesGathersNoStreams)
{
    // Setting the dataset comes last, so kind and size are already in place when a field joins it.
    // Fields must be added while the dataset is closed.
    auto add = [&](TField* Field, const char* Name) {
        Field->SetFieldName(Name);
        Field->SetDataSet(DataSet.get());
        return Field;
    };
    add(new TIntegerField(DataSet.get()), "ID");
    auto* bin = dynamic_cast<TBlobField*>(add(new TQORBlobField(DataSet.get()), "BIN"));
    add(new TQORMemoField(DataSet.get()), "TXT");
    auto* name = new TQORStringField(DataSet.get());
    name->SetSize(20);
    add(name, "NAME");
    auto* size = new TIntegerField(DataSet.get());
    size->SetFieldKind(fkCalculated);
    add(size, "BIN_SIZE");
    // Runs while the dataset calculates a record, so reading BlobSize here loads a blob in that
    // state and not in the browse state.
    DataSet->OnCalcFields = [&](TDataSet*) { size->SetAsInteger(static_cast<int>(bin->BlobSize())); };
    DataSet->Open();
    std::vector<int> sizes;
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next())
        sizes.push_back(size->AsInteger());
    EXPECT_EQ((std::vector<int>{16, 0, 70000, 0}), sizes);
    // The handler asked for the blob size of each record, yet none of them kept a stream: walking
    // a large table does not pile up blob values in memory.
    EXPECT_EQ(0, DataSet->BlobStreamCount());
    // Read in the browse state, the record keeps its stream; an old value read leaves none behind.
    DataSet->First();
    EXPECT_EQ(SmallBinary, bin->AsString());
    EXPECT_EQ(1, DataSet->BlobStreamCount());
    DataSet->Locate("ID", Variant(3), {});
    EXPECT_EQ(BigBinary, bin->OldValue().AsString());
    // Still the one stream of ID 1; reading the old value of ID 3 added nothing.
    EXPECT_EQ(1, DataSet->BlobStreamCount());
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(DataSetBlobTest, WritingOutsideEditingIsRefused)
{
    OpenAt(1);
    // A write stream is refused when it is created. A read stream can be had at any time, and the
    // refusal comes when something is written to it.
    ExpectClientError(42, "", [&] { TObjectPtr<TStream> stream(DataSet->CreateBlobStream(Bin(), bmWrite)); });
    TObjectPtr<TStream> reader(DataSet->CreateBlobStream(Bin(), bmRead));
    ExpectClientError(43, "Not editing.", [&] { reader->Write("x", 1); });
    EXPECT_EQ(SmallBinary, Bin()->AsString());

    // Without a modify statement an existing record takes no change: the edit ends silently, and
    // a statement cleared during the edit refuses the write.
    const std::string updateText = DataSet->UpdateSQL()->Text();
    DataSet->Close();
    DataSet->UpdateSQL()->Clear();
    DataSet->InsertSQL()->SetText("insert into B (ID) values (:ID)");
    OpenAt(1);
    // The insert statement set above does not help, since the current record already exists.
    EXPECT_THROW(DataSet->Edit(), EAbort);
    DataSet->UpdateSQL()->SetText(updateText);
    DataSet->Edit();
    // Edit was allowed with the statement in place, so this shows that the write checks for it
    // again and does not rely on the check made by Edit.
    DataSet->UpdateSQL()->Clear();
    ExpectClientError(46, "", [&] { Bin()->SetAsString("x"); });
}

TEST_F(DataSetBlobTest, AnEditShowsTheNewValueKeepsTheOldOneAndCancelRestoresIt)
{
    // The order matters. The dataset stays open between the passes and the read after Cancel
    // leaves the record with a stream, so the pass that expects 0 streams has to be the first.
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "read before the edit" : "first use in the edit");
        OpenAt(3);
        if (readFirst) {
            EXPECT_EQ(BigBinary, Bin()->AsString());
        }
        DataSet->Edit();
        Bin()->SetAsString("new body");
        EXPECT_EQ("new body", Bin()->AsString());
        EXPECT_TRUE(Bin()->Modified());
        EXPECT_TRUE(DataSet->Modified());
        // The value before the edit, 70 KB read in pieces.
        EXPECT_EQ(BigBinary, Bin()->OldValue().AsString());
        TObjectPtr<TStream> current(DataSet->CreateBlobStream(Bin(), bmRead));
        EXPECT_EQ("new body", ReadAll(*current));
        current.reset();
        DataSet->Cancel();
        // The record's own stream stays; one the edit made is freed.
        EXPECT_EQ(readFirst ? 1 : 0, DataSet->BlobStreamCount());
        EXPECT_EQ(BigBinary, Bin()->AsString());
        EXPECT_EQ(BigBinary, ServerValue(3).second);
        // Clears the field's flag so that the check in the second pass can be met only by that
        // pass's own write.
        Bin()->SetModified(false);
    }
}

TEST_F(DataSetBlobTest, AFreshValueInAnInsertedRecordGoesWithTheCancel)
{
    DataSet->InsertSQL()->SetText("insert into B (ID, BIN) values (:ID, :BIN)");
    DataSet->Open();
    const int before = DataSet->RecordCount();
    DataSet->Insert();
    EXPECT_TRUE(Bin()->IsNull());
    Bin()->SetAsString("inserted");
    EXPECT_FALSE(Bin()->IsNull());
    EXPECT_EQ("inserted", Bin()->AsString());
    const int streams = DataSet->BlobStreamCount();
    EXPECT_LE(1, streams);
    DataSet->Cancel();
    // The inserted record's stream goes with the record. The cursor then returns to ID 1, whose
    // value is read below.
    EXPECT_EQ(streams - 1, DataSet->BlobStreamCount());
    EXPECT_EQ(before, DataSet->RecordCount());
    EXPECT_EQ(SmallBinary, Bin()->AsString());
}

TEST_F(DataSetBlobTest, SavingWritesChangedValuesAndAnEmptyOneBecomesNull)
{
    OpenAt(1);
    DataSet->Edit();
    TMemoryStream empty;
    // Loading an empty stream during an edit makes the field null, unlike row 4, whose empty blob
    // came from the server and is not null.
    Bin()->LoadFromStream(empty);
    Txt()->SetAsString("changed text");
    EXPECT_TRUE(Bin()->IsNull());
    TRecordBuffer buffer = DataSet->ActiveRecordBuffer();
    // Called directly in place of Post, so the step that writes the blobs can be looked at before
    // any update statement runs.
    DataSet->SaveRecordBlobs(buffer, 1, false, false, nullptr);
    EXPECT_TRUE(Bin()->IsNull());
    EXPECT_FALSE(Txt()->IsNull());

    // What posting does with the record's ids.
    ISC_QUAD textId{};
    // For a blob field the record buffer holds the blob's id, not its contents. After the save it
    // must be the id of a blob that now exists on the server.
    ASSERT_TRUE(DataSet->GetFieldData(Txt(), &textId));
    EXPECT_FALSE(IsNullBlobID(textId));
    TObjectPtr<TQORQuery> update(NewQuery("update B set BIN = :BIN, TXT = :TXT where ID = 1"));
    update->ParamByName("BIN")->SetIsNull(true);
    // The id of a new blob is valid in the transaction that created it, which is why the update
    // runs in the dataset's own transaction.
    update->ParamByName("TXT")->SetAsQuad(textId);
    update->ExecQuery();
    EXPECT_EQ((std::pair<bool, std::string>{true, ""}), ServerValue(1));
    EXPECT_EQ((std::pair<bool, std::string>{false, "changed text"}), ServerValue(1, "TXT"));
}

TEST_F(DataSetBlobTest, AClearedBlobStaysNullWhenItsStreamIsBroughtInLine)
{
    OpenAt(1);
    EXPECT_EQ(SmallBinary, Bin()->AsString());
    DataSet->Edit();
    Bin()->Clear();
    EXPECT_TRUE(Bin()->IsNull());
    // The stream loaded before the edit still exists, and this call must not bring its old
    // contents back into the cleared field.
    DataSet->SaveRecordBlobs(DataSet->ActiveRecordBuffer(), 0, false, false, nullptr);
    EXPECT_TRUE(Bin()->IsNull());
    EXPECT_EQ("", Bin()->AsString());
    DataSet->Cancel();
    EXPECT_FALSE(Bin()->IsNull());
    EXPECT_EQ(SmallBinary, Bin()->AsString());
}

TEST_F(DataSetBlobTest, AValueAlreadyStoredIsOnlyMarkedWhenSavedWithMarkStored)
{
    struct Case {
        bool MarkStored;
        bool NewBlob;
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.MarkStored ? "mark stored" : "write");
        OpenAt(3);
        ISC_QUAD before{};
        // The id of the blob stored in row 3, taken before the edit. Comparing it with the id
        // after the save tells whether a new blob was written: with MarkStored it stays the same,
        // otherwise it changes.
        ASSERT_TRUE(DataSet->GetFieldData(Bin(), &before));
        DataSet->Edit();
        Bin()->SetAsString("stored elsewhere");
        DataSet->SaveRecordBlobs(DataSet->ActiveRecordBuffer(), 1, c.MarkStored, false, Bin());
        ISC_QUAD after{};
        ASSERT_TRUE(DataSet->GetFieldData(Bin(), &after));
        const bool changed = std::memcmp(&before, &after, sizeof before) != 0;
        EXPECT_EQ(c.NewBlob, changed);
        EXPECT_EQ("stored elsewhere", Bin()->AsString());
        // Saved: the old value is freed by mode 3, and a cancel has nothing left to undo.
        DataSet->SaveRecordBlobs(DataSet->ActiveRecordBuffer(), 3, false, false, Bin());
        EXPECT_EQ("stored elsewhere", Bin()->OldValue().AsString());
        DataSet->Cancel();
        // Closing drops the records and their streams, so the second pass loads row 3 from the
        // server again. The row itself was not updated, as nothing was posted.
        DataSet->Close();
    }
}

TEST_F(DataSetBlobTest, AWrittenValueTellsTheFieldOnceTheStreamIsFreed)
{
    OpenAt(1);
    int changes = 0;
    Bin()->OnChange = [&](TField*) { ++changes; };
    DataSet->Edit();
    // Held as a plain pointer because the moment of freeing is what is tested: two writes, no
    // notification, then exactly one from Free.
    TStream* stream = DataSet->CreateBlobStream(Bin(), bmReadWrite);
    stream->WriteBuffer("++", 2);
    stream->WriteBuffer("--", 2);
    EXPECT_EQ(0, changes);
    stream->Free();
    EXPECT_EQ(1, changes);
    // The first write of an edit starts the value afresh.
    EXPECT_EQ("++--", Bin()->AsString());

    // A failing handler reaches whoever frees the stream; the stream is gone all the same.
    Bin()->OnChange = [&](TField*) { throw EDatabaseError("refused"); };
    stream = DataSet->CreateBlobStream(Bin(), bmWrite);
    stream->WriteBuffer("x", 1);
    EXPECT_EQ("refused", MessageOf<EDatabaseError>([&] { stream->Free(); }));
    // Taken away before the cancel so that the throwing handler cannot be called again.
    Bin()->OnChange = nullptr;
    DataSet->Cancel();
}

// ---------------------------------------------------------------------------------------------
// The blob swap cache

TEST_F(DataSetBlobTest, TheSwapKeyIsTheTableColumnAndPrimaryKeyValues)
{
    struct Case {
        const char* SQL;
        bool Found;
        const char* Table;
    };
    const Case cases[] = {
        {"select * from B order by ID", true, "B"},
        {"select BIN, NAME from B order by ID", false, "B"},   // the key field is missing
        {"select * from NOKEY", false, "NOKEY"},               // the table has no primary key
    };
    // Gives the NOKEY case a record to stand on, so that its failure is due to the missing key and
    // not to an empty result.
    Execute("INSERT INTO NOKEY VALUES (3, 'x')");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.SQL);
        DataSet.reset(NewDataSet(c.SQL));
        DataSet->Open();
        // Stands on ID 4 for table B, the key value expected below.
        DataSet->Last();
        std::string table, field;
        std::vector<Variant> keys;
        // Table and field names are filled in even when no key can be formed; the result tells
        // whether the key values may be used.
        EXPECT_EQ(c.Found, DataSet->BlobSwapKey(Bin(), table, keys, field));
        EXPECT_EQ(c.Table, table);
        EXPECT_EQ("BIN", field);
        if (c.Found) {
            ASSERT_EQ(1u, keys.size());
            EXPECT_EQ(4, keys[0].AsInteger());
        }
    }
}

TEST_F(DataSetBlobTest, WithBlobSwappingAValueReadIsKeptInTheCacheFolderOfItsRecord)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const fs::path folder = fs::temp_directory_path() / ("qor-dsswap-" + std::to_string(getpid()));
    fs::remove_all(folder);
    Database->BlobSwapSupport()->SetSwapDir(folder.string());
    Database->BlobSwapSupport()->SetActive(true);
    OpenAt(3);
    EXPECT_EQ(BigBinary, Bin()->AsString());
    // The path is built from the database's folder, table, column and key value, the same parts
    // the swap key consists of.
    const std::string file = BlobSwapFilePath(BlobSwapDatabaseDir(Database.get()), "B", "BIN", "3");
    EXPECT_TRUE(FileExists(file)) << file;

    // A fresh dataset finds the value there.
    DataSet.reset(NewDataSet("select * from B order by ID"));
    OpenAt(3);
    TObjectPtr<TStream> stream(DataSet->CreateBlobStream(Bin(), bmRead));
    EXPECT_EQ(BigBinary, ReadAll(*stream));
    // The matching contents alone could have come from the server; this shows that they were read
    // from the file.
    EXPECT_TRUE(DataSet->BlobStreamInSlot(DataSet->ActiveRecordBuffer(), Bin())->FromSwap());
    stream.reset();
    // The dataset goes before swapping is switched off, and pending validations are waited for
    // before the folder is deleted, so none of them works on files that are being removed.
    DataSet.reset();
    Database->BlobSwapSupport()->SetActive(false);
    WaitForBlobCacheValidations();
    fs::remove_all(folder);
}

// ---------------------------------------------------------------------------------------------
// Cached updates and client fields

TEST_F(DataSetBlobTest, UnderCachedUpdatesAValueReadOnceStaysReadableAfterTheTransactionEnded)
{
    // Set before opening, and it is what keeps the dataset active with its records after the
    // commit below.
    DataSet->SetCachedUpdates(true);
    OpenAt(3);
    EXPECT_EQ(BigText, Txt()->AsString());
    Transaction->Commit();
    ASSERT_TRUE(DataSet->Active());
    EXPECT_EQ(BigText, Txt()->AsString());
    // A value not read yet: the read transaction is started for it and ended again.
    EXPECT_EQ(BigBinary, Bin()->AsString());
    // The read above needed a transaction for the server call and must not leave it running. The
    // repeated read is then served from the stream already loaded.
    EXPECT_FALSE(Transaction->Active());
    EXPECT_EQ(BigBinary, Bin()->AsString());
}

TEST_F(DataSetBlobTest, AClientFieldIsFilledByTheDatasetsEventAndIsNullWhileEmpty)
{
    OpenAt(1);
    auto* field = dynamic_cast<TQORBlobField*>(Bin());
    ASSERT_TRUE(field);
    field->SetIsClientField(true);
    int fills = 0;
    DataSet->OnFillClientBlob = [&](TDataSet* Sender, TField* Field, TStream* Stream) {
        ++fills;
        EXPECT_EQ(DataSet.get(), Sender);
        EXPECT_EQ(field, Field);
        // 9 is the length of "made here" without the closing zero, which must not become part of
        // the value.
        Stream->WriteBuffer("made here", 9);
    };
    EXPECT_EQ("made here", field->AsString());
    EXPECT_FALSE(field->IsNull());
    EXPECT_TRUE(field->ReadOnly());
    EXPECT_EQ("made here", field->AsString());
    // The second read used the value already filled in for this record, so the handler ran once
    // for it.
    EXPECT_EQ(1, fills);

    // Without a handler the value is empty, so the field is null.
    DataSet->OnFillClientBlob = nullptr;
    // Another record is needed, as ID 1 already holds its filled value. The 70000 bytes the server
    // has for ID 3 do not show, because a client field does not take its value from there.
    DataSet->Locate("ID", Variant(3), {});
    EXPECT_TRUE(field->IsNull());
    EXPECT_EQ("", field->AsString());
}

}  // namespace

// The library's field classes over real server columns: strings (trimming, DB_KEY, empty text to
// null, character sets), Booleans stored as integers, scaled 64-bit BCD values, GUIDs, arrays, the
// class chosen for each field type, and the field value routines.
#include "QORFields.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodePage.h"
#include "QORDataSet.h"
#include "StdFuncs.h"
#include "SysUtils.h"
#include "TestHelpers.h"
#include "TestServer.h"

namespace {

// Takes UTF-16 text and gives the 8-bit string that a field's SetAsString accepts and AsString
// answers. The Cyrillic tests use it on both sides, so input and expectation go through one
// conversion and differ only if the field changes the text.
std::string Cp1251(const std::u16string& Text)
{
    return WideToAnsi(Text);
}

// Two rows serve the tests in this suite. Row 1 (cached record 0) holds a value in each column but
// G and AR; row 2 (cached record 1) gives only ID and VNN, so its other columns are null. Several
// tests compare against these exact numbers, for example 12.34 in N182 and 65536 in BI, so a
// changed value here must be followed there.
std::string Schema()
{
    return R"(
CREATE TABLE T (
  ID INTEGER NOT NULL,
  C8 CHAR(8), VC VARCHAR(20), VNN VARCHAR(20) DEFAULT '' NOT NULL,
  CYR VARCHAR(8) CHARACTER SET UTF8,
  SI SMALLINT, BS SMALLINT, BI INTEGER, BB BOOLEAN,
  N180 NUMERIC(18,0), N182 NUMERIC(18,2), N184 NUMERIC(18,4), N188 NUMERIC(18,8), N92 NUMERIC(9,2),
  G CHAR(16) CHARACTER SET OCTETS, AR INTEGER[3]);
INSERT INTO T VALUES (1, '        ', 'Ab', 'x', _UTF8 'Привет',
  -5, 1, 65536, TRUE,
  -42, 12.34, 12.3456, 0.12345678, 1.25, NULL, NULL);
INSERT INTO T (ID, VNN) VALUES (2, '');
)";
}

// Columns and the field types the dataset's definitions give them; Size -1 takes the column's
// length as the statement describes it.
struct TColumnDef {
    const char* Name;
    TFieldType Type;
    // A negative size is resolved in OpenLayout from sqllen, which counts bytes and not
    // characters: the eight UTF8 characters of CYR come to 32 on a UTF8 connection.
    int Size;
};
// The types are chosen to put a field class over a column it can serve, not to mirror the SQL
// type: BS and BI are integer columns read as Booleans. G is defined with 38, the length of a
// GUID's text with braces, though the column holds 16 bytes, and AR with 8, the length of an array
// id.
const std::vector<TColumnDef> Columns = {
    {"ID", ftInteger, 0},   {"C8", ftString, -1},   {"VC", ftString, -1},   {"VNN", ftString, -1},
    {"CYR", ftString, -1},  {"SI", ftSmallint, 0},  {"BS", ftBoolean, 0},   {"BI", ftBoolean, 0},
    {"BB", ftBoolean, 0},   {"N180", ftBCD, 0},     {"N182", ftBCD, 2},     {"N184", ftBCD, 4},
    {"N188", ftBCD, 8},     {"N92", ftFloat, 0},    {"G", ftGuid, 38},      {"AR", ftBytes, 8},
};

// Lays out and fetches rows the way opening does, with the library's field classes.
class TFieldsDataSet : public TQORCustomDataSet {
public:
    using TQORCustomDataSet::TQORCustomDataSet;

    // The steps depend on each other. Preparing describes the columns, which the lengths are taken
    // from; the definitions must stand before CreateFields makes fields of them; and the fields
    // are bound before the query runs and the cache is laid out. Rows are not read here:
    // FetchRecords does that afterwards.
    void OpenLayout(const std::vector<TColumnDef>& Defs)
    {
        SelectQuery()->Prepare();
        for (const TColumnDef& def : Defs) {
            int size = def.Size;
            if (size < 0) {
                const int index = SelectQuery()->FieldIndex(def.Name);
                size = SelectQuery()->Current()->GetVars(index)->GetSqlVar()->sqllen;
            }
            FieldDefs()->Add(def.Name, def.Type, size);
        }
        CreateFields();
        BindFields(true);
        SelectQuery()->ExecQuery();
        // Set by hand, since this method takes the place of the dataset's normal opening.
        FCursorOpen = true;
        CreateRecordLayoutAndCache();
    }

    // Field creation asks this method for the class, so the fields are the library's own. The As
    // helper of the fixture relies on that when it casts a field to a TQOR class.
    TFieldClass GetFieldClass(TFieldType FieldType) const override { return QORFieldClassFor(FieldType); }

    // Runs Action with cached record K in a buffer being edited; the buffer is freed afterwards.
    template <class F>
    void Editing(int K, F Action)
    {
        // The edits go into a buffer of their own that is filled from the cached record and freed
        // without posting. That lets a test call Editing(0, ...) again and again and start from
        // the fetched row each time.
        TRecordBuffer buffer = AllocRecordBuffer();
        ReadRecord(K, buffer);
        SetState(dsEdit);
        // While Action runs, State is dsNewValue and the fields work on this buffer. The state
        // saved here has to be restored before the buffer is freed, or the fields would be left
        // pointing at released memory.
        const TDataSetState saved = SetTempState(dsNewValue, buffer);
        try {
            Action();
        } catch (...) {
            // The same three steps in the same order as on the normal way out, so that an
            // exception leaves neither the temporary state nor the buffer behind. A failed gtest
            // assertion does not come this way: it returns from Action without throwing.
            RestoreState(saved);
            SetState(dsInactive);
            FreeRecordBuffer(buffer);
            throw;
        }
        RestoreState(saved);
        SetState(dsInactive);
        FreeRecordBuffer(buffer);
    }

    // Reads cached record K through the fields.
    template <class F>
    void AtRecord(int K, F Read)
    {
        // No buffer is allocated here; the fields read the cached record directly. A fatal
        // assertion inside Read only returns from that lambda, so the index mode is still ended
        // and the next read starts clean.
        BeginRecordIndexMode(K);
        Read();
        EndRecordIndexMode();
    }
};

class FieldsTest : public ::testing::Test {
protected:
    // One database is created for the whole suite and shared by its tests. That works because the
    // tests read the rows or edit them in a buffer and post nothing.
    static void SetUpTestSuite()
    {
        Server = new TestDatabase("fields");
        Server->Execute(Schema());
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    // Builds a fresh connection, transaction and dataset with the given character set. The dialect
    // is set before connecting, the transaction starts only on an open connection, and the prepare
    // options are set before OpenLayout prepares the statement. A test that calls this twice
    // resets DataSet first, because the old connection is replaced here.
    void Open(const std::string& CharSet = "WIN1251", const char* Select = "select * from T order by ID",
              const std::vector<TColumnDef>& Defs = Columns, bool ScaledAsBcd = true)
    {
        Database = NewConnection(Server->ConnectString());
        SetCredentials(*Database, CharSet);
        Database->SetSQLDialect(3);
        Transaction.reset(new TQORTransaction(nullptr));
        Transaction->SetDefaultDatabase(Database.get());
        Transaction->TRParams()->Add("read_committed");
        Transaction->TRParams()->Add("rec_version");
        Database->Connect();
        Transaction->StartTransaction();
        DataSet.reset(new TFieldsDataSet(nullptr));
        DataSet->SetName("DS");
        DataSet->SetDatabase(Database.get());
        DataSet->SetTransaction(Transaction.get());
        // The option is added to those the dataset already has instead of replacing them; one test
        // relies on the default ones to find EmptyStrToNull switched on.
        if (ScaledAsBcd)
            DataSet->SetPrepareOptions(DataSet->PrepareOptions() + TpPrepareOptions{psSQLINT64ToBCD});
        DataSet->SelectSQL()->SetText(Select);
        DataSet->OpenLayout(Defs);
        // Ten is more than the two rows of the table, so both are in the cache and can be
        // addressed as records 0 and 1.
        DataSet->FetchRecords(10);
    }

    void TearDown() override
    {
        // Released from the user to the used: the dataset refers to the transaction and the
        // connection, and the transaction refers to the connection.
        DataSet.reset();
        Transaction.reset();
        Database.reset();
    }

    TField* F(const char* Name) { return DataSet->FieldByName(Name); }
    // A field of another class is recorded as a failure with the column's name, and null is
    // returned. EXPECT is used because the fatal ASSERT macros cannot stand in a function that
    // returns a value.
    template <class T>
    T* As(const char* Name)
    {
        auto* field = dynamic_cast<T*>(F(Name));
        EXPECT_NE(nullptr, field) << Name;
        return field;
    }

    static TestDatabase* Server;
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
    TObjectPtr<TFieldsDataSet> DataSet;
};

TestDatabase* FieldsTest::Server = nullptr;

// Restores the process-wide decimal separator.
class TDecimalSeparator {
public:
    // The old separator is saved in the initializer, before the body overwrites it. The destructor
    // puts it back at the end of the scope, also when an exception leaves it, so a comma cannot
    // leak into later tests.
    explicit TDecimalSeparator(char Value) : FSaved(FormatSettings().DecimalSeparator)
    {
        FormatSettings().DecimalSeparator = Value;
    }
    ~TDecimalSeparator() { FormatSettings().DecimalSeparator = FSaved; }

private:
    char FSaved;
};

TEST(QORFieldClasses, EachFieldTypeGetsItsClass)
{
    struct TCase {
        TFieldType Type;
        // A plain function pointer is enough, since the lambdas in the table capture nothing. The
        // checks use dynamic_cast, so a class derived from the named one would pass as well.
        bool (*IsRight)(TField*);
    };
    const std::vector<TCase> cases = {
        {ftString, [](TField* f) { return dynamic_cast<TQORStringField*>(f) != nullptr; }},
        {ftSmallint, [](TField* f) { return dynamic_cast<TQORSmallIntField*>(f) != nullptr; }},
        {ftInteger, [](TField* f) { return dynamic_cast<TQORIntegerField*>(f) != nullptr; }},
        {ftWord, [](TField* f) { return dynamic_cast<TWordField*>(f) != nullptr; }},
        {ftBoolean, [](TField* f) { return dynamic_cast<TQORBooleanField*>(f) != nullptr; }},
        {ftFloat, [](TField* f) { return dynamic_cast<TQORFloatField*>(f) != nullptr; }},
        {ftCurrency, [](TField* f) { return dynamic_cast<TCurrencyField*>(f) != nullptr; }},
        {ftBCD, [](TField* f) { return dynamic_cast<TQORBCDField*>(f) != nullptr; }},
        {ftDate, [](TField* f) { return dynamic_cast<TQORDateField*>(f) != nullptr; }},
        {ftTime, [](TField* f) { return dynamic_cast<TQORTimeField*>(f) != nullptr; }},
        {ftDateTime, [](TField* f) { return dynamic_cast<TQORDateTimeField*>(f) != nullptr; }},
        {ftBytes, [](TField* f) { return dynamic_cast<TQORArrayField*>(f) != nullptr; }},
        {ftVarBytes, [](TField* f) { return dynamic_cast<TVarBytesField*>(f) != nullptr; }},
        {ftAutoInc, [](TField* f) { return dynamic_cast<TAutoIncField*>(f) != nullptr; }},
        {ftGraphic, [](TField* f) { return dynamic_cast<TGraphicField*>(f) != nullptr; }},
        {ftBlob, [](TField* f) { return dynamic_cast<TQORBlobField*>(f) != nullptr; }},
        {ftTypedBinary, [](TField* f) { return dynamic_cast<TQORBlobField*>(f) != nullptr; }},
        {ftMemo, [](TField* f) { return dynamic_cast<TQORMemoField*>(f) != nullptr; }},
        {ftWideString, [](TField* f) { return dynamic_cast<TQORWideStringField*>(f) != nullptr; }},
        {ftLargeint, [](TField* f) { return dynamic_cast<TQORLargeIntField*>(f) != nullptr; }},
        {ftGuid, [](TField* f) { return dynamic_cast<TQORGuidField*>(f) != nullptr; }},
    };
    for (const TCase& c : cases) {
        // The routine answers a function that makes the field, and it is checked for null before
        // the call. The fields are made without an owner, which is why each is freed by hand. For
        // ftUnknown the answer is null, as checked after the loop.
        const TFieldClass make = QORFieldClassFor(c.Type);
        ASSERT_NE(nullptr, make) << FieldTypeName(c.Type);
        TField* field = make(nullptr);
        EXPECT_TRUE(c.IsRight(field)) << FieldTypeName(c.Type);
        field->Free();
    }
    EXPECT_EQ(nullptr, QORFieldClassFor(ftUnknown));
}

// C8 holds eight blanks, so trimming leaves an empty text that is still not null. In the second
// row VC is null: Value tells that apart, while AsString gives an empty string for it.
TEST_F(FieldsTest, StringsTrimKeepNullsApartAndShowDbKeysAsHex)
{
    Open();
    DataSet->AtRecord(0, [&] {
        EXPECT_EQ("", F("C8")->AsString());
        EXPECT_FALSE(F("C8")->IsNull());
        EXPECT_EQ("Ab", F("VC")->AsString());
        EXPECT_EQ("Ab", F("VC")->Value().AsString());
    });
    DataSet->AtRecord(1, [&] {
        EXPECT_TRUE(F("VC")->Value().IsNull());
        EXPECT_EQ("", F("VC")->AsString());
    });
    EXPECT_FALSE(As<TQORStringField>("VC")->IsDBKey());
    EXPECT_EQ(52, As<TQORStringField>("VC")->CharacterSetId());  // WIN1251 on this connection

    // The dataset goes first, because Open is about to replace the connection and the transaction
    // it refers to.
    DataSet.reset();
    Open("WIN1251", "select rdb$db_key, ID from T order by ID", {{"DB_KEY", ftString, 8}, {"ID", ftInteger, 0}});
    auto* key = As<TQORStringField>("DB_KEY");
    ASSERT_TRUE(key->IsDBKey());
    DataSet->AtRecord(1, [&] {
        // One byte more than the eight of the key, which leaves room for a terminating zero.
        uint8_t bytes[9] = {};
        ASSERT_TRUE(key->GetData(bytes));
        std::string expected;
        // The expected text is built from the raw key as two 32-bit numbers in the machine's byte
        // order, each padded to eight hex digits, 16 in all. On a little-endian machine the bytes
        // 2A 00 00 00 give 0000002a. The cast to int64_t from an unsigned number keeps a set top
        // bit from turning the value negative.
        for (int group = 0; group < 2; ++group) {
            uint32_t number;
            std::memcpy(&number, bytes + group * 4, 4);
            expected += Format("%.8x", {static_cast<int64_t>(number)});
        }
        EXPECT_EQ(16u, key->AsString().size());
        EXPECT_EQ(expected, key->AsString());
    });
}

TEST_F(FieldsTest, EmptyTextBecomesNullUnlessTheColumnDefaultsToIt)
{
    Open();
    // An empty text turns into null when EmptyStrToNull is on, unless the column is NOT NULL and
    // its default is the empty string. Both switches are set again for each case, since they stay
    // on the field from one case to the next.
    struct TCase {
        const char* Column;
        bool EmptyStrToNull;
        bool EmptyStrDefault;
        bool ExpectNull;
    };
    const std::vector<TCase> cases = {
        {"VC", true, false, true},    // nullable column
        {"VC", false, false, false},  // switch off
        {"VC", true, true, true},     // an empty default keeps the text only on NOT NULL columns
        {"VNN", true, true, false},   // NOT NULL with an empty-string default
        {"VNN", true, false, true},
    };
    EXPECT_TRUE(As<TQORStringField>("VC")->EmptyStrToNull());  // from the dataset's prepare options
    for (const TCase& c : cases) {
        auto* field = As<TQORStringField>(c.Column);
        field->SetEmptyStrToNull(c.EmptyStrToNull);
        field->SetEmptyStrDefault(c.EmptyStrDefault);
        DataSet->Editing(0, [&] {
            field->SetAsString("");
            EXPECT_EQ(c.ExpectNull, field->IsNull()) << c.Column << " " << c.EmptyStrToNull << c.EmptyStrDefault;
            // Text that is not empty has to come through unchanged under each setting, inner blank
            // included.
            field->SetAsString("a b");
            EXPECT_EQ("a b", field->AsString());
        });
    }
}

// Shows how a column default becomes a field's DefaultExpression: 1 and 0 turn into T and F for
// Booleans, and abc is put in quotes. An empty-string default, marked by the last argument, sets
// EmptyStrDefault and leaves the expression empty. An integer field is not handled, and the answer
// is false.
TEST_F(FieldsTest, ColumnDefaultsPrepareBooleanAndStringFields)
{
    Open();
    EXPECT_TRUE(QORApplyColumnDefault(F("BS"), "1", false));
    EXPECT_EQ("T", F("BS")->DefaultExpression());
    EXPECT_TRUE(QORApplyColumnDefault(F("BI"), "0", false));
    EXPECT_EQ("F", F("BI")->DefaultExpression());
    EXPECT_TRUE(QORApplyColumnDefault(F("VNN"), "", true));
    EXPECT_TRUE(As<TQORStringField>("VNN")->EmptyStrDefault());
    EXPECT_EQ("", F("VNN")->DefaultExpression());
    EXPECT_TRUE(QORApplyColumnDefault(F("VC"), "abc", false));
    EXPECT_EQ("'abc'", F("VC")->DefaultExpression());
    EXPECT_FALSE(QORApplyColumnDefault(F("ID"), "1", false));
}

TEST_F(FieldsTest, CyrillicTextThroughWin1251AndUtf8Connections)
{
    // The expected bytes are the same for both connections, though a UTF8 connection hands the
    // field two bytes for each Cyrillic letter. The first check decodes what the server sent; the
    // second sends a text through the field's own encoding and back without the server.
    for (const char* charSet : {"WIN1251", "UTF8"}) {
        SCOPED_TRACE(charSet);
        Open(charSet);
        auto* field = As<TQORStringField>("CYR");
        DataSet->AtRecord(0, [&] { EXPECT_EQ(Cp1251(u"Привет"), field->AsString()); });
        DataSet->Editing(0, [&] {
            field->SetAsString(Cp1251(u"Ёжик"));
            EXPECT_EQ(Cp1251(u"Ёжик"), field->AsString());
        });
        DataSet.reset();
    }
}

TEST_F(FieldsTest, Utf8TextIsDecodedWhereverItsFirstLetterBeyondAsciiLies)
{
    Open("UTF8");
    auto* field = As<TQORStringField>("CYR");
    // Byte lengths around the eight-byte words the text is checked in; the letter (two bytes in
    // UTF-8) first, across a word's end, in the last word and after the last whole word.
    const std::u16string texts[] = {u"Ж", u"abcdefЖ", u"abcdefgЖ", u"abcdefghЖ", u"abcdefghijklmnoЖ",
                                    u"abcdefghijklmnopЖ", u"Жabcdefghijklmnop", u"abcdefghijklmnopq"};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(WideToUtf8(text));
        DataSet->Editing(0, [&] {
            field->SetAsString(Cp1251(text));
            EXPECT_EQ(Cp1251(text), field->AsString());
        });
    }
}

TEST_F(FieldsTest, Utf8TextLongerThanTheColumnIsCutOnACharacterBoundary)
{
    Open("UTF8");
    auto* field = As<TQORStringField>("CYR");
    ASSERT_EQ(32, field->Size());
    // One ASCII letter and 16 two-byte letters: 33 bytes; byte 32 would split the 16th letter.
    const std::u16string letters = u"aЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ";
    DataSet->Editing(0, [&] {
        field->SetAsString(Cp1251(letters));
        std::string raw;
        // GetValue gives the stored UTF-8 bytes, before they are converted for AsString. One byte
        // for the letter a and 15 times two make 31; the 16th letter is dropped whole, so the text
        // read back is the first 16 characters.
        field->GetValue(raw);
        EXPECT_EQ(31u, raw.size());
        EXPECT_EQ(Cp1251(letters.substr(0, 16)), field->AsString());
    });
}

TEST_F(FieldsTest, BooleansAreIntegersOfTheColumnsLength)
{
    Open();
    struct TColumn {
        const char* Name;
        int DataSize;
        bool Stored;
    };
    // BI holds 65536: not 0, so true, though its low 16 bits are 0.
    for (const TColumn& column : std::vector<TColumn>{{"BS", 2, true}, {"BI", 4, true}, {"BB", 1, true}}) {
        auto* field = As<TQORBooleanField>(column.Name);
        // The field's size follows the column: 2 bytes for SMALLINT, 4 for INTEGER and 1 for
        // BOOLEAN. Reading with the wrong width would take in neighbouring bytes of the record or
        // leave part of the number out.
        EXPECT_EQ(column.DataSize, field->DataSize()) << column.Name;
        DataSet->AtRecord(0, [&] {
            EXPECT_EQ(column.Stored, field->AsBoolean()) << column.Name;
            EXPECT_EQ(varBoolean, field->Value().Type()) << column.Name;
            EXPECT_TRUE(field->Value().AsBoolean()) << column.Name;
            EXPECT_EQ("True", field->AsString()) << column.Name;
        });
        DataSet->AtRecord(1, [&] {
            EXPECT_TRUE(field->Value().IsNull());
            EXPECT_EQ("", field->AsString());
        });
    }

    struct TText {
        const char* Text;
        bool Expected;
    };
    auto* field = As<TQORBooleanField>("BI");
    field->SetStringTrue("Yes");
    field->SetStringFalse("No");
    const std::vector<TText> texts = {{"1", true},  {"T", true},  {"yes", true}, {"YES", true}, {"0", false},
                                      {"F", false}, {"no", false}, {"t", true} /* the platform's prefix of "True" */,
                                      {"f", false}};
    DataSet->Editing(0, [&] {
        for (const TText& t : texts) {
            // The opposite value is stored first, so a text that SetAsString ignored would show up
            // as a failure instead of passing by chance.
            field->SetAsBoolean(!t.Expected);
            field->SetAsString(t.Text);
            EXPECT_EQ(t.Expected, field->AsBoolean()) << t.Text;
            EXPECT_EQ(t.Expected ? 1 : 0, field->AsInteger()) << t.Text;
            EXPECT_EQ(t.Expected ? "Yes" : "No", field->AsString()) << t.Text;
        }
        // A text that stands for neither value raises an error and is not taken as false.
        EXPECT_THROW(field->SetAsString("maybe"), EDatabaseError);
        F("BB")->SetAsString("F");
        EXPECT_FALSE(F("BB")->AsBoolean());
        // Like the 65536 read above, 7 shows that a number other than 0 counts as true, not just
        // 1.
        F("BS")->SetAsInteger(7);
        EXPECT_TRUE(F("BS")->AsBoolean());
    });
}

// Plain integer fields follow another rule than Boolean fields: they are true only above zero, so
// -5 reads as false. Setting them from a Boolean stores 1 or 0.
TEST_F(FieldsTest, IntegerFieldsReadAsBooleansAboveZero)
{
    Open();
    DataSet->AtRecord(0, [&] {
        EXPECT_TRUE(F("ID")->AsBoolean());   // 1
        EXPECT_FALSE(F("SI")->AsBoolean());  // -5
    });
    DataSet->Editing(0, [&] {
        F("SI")->SetAsBoolean(true);
        EXPECT_EQ(1, F("SI")->AsInteger());
        F("ID")->SetAsBoolean(false);
        EXPECT_EQ(0, F("ID")->AsInteger());
    });
    EXPECT_EQ(-2, As<TQORFloatField>("N92")->Scale());
    // A field made in code and bound to no column has no scale to take over and answers -15, while
    // N92 gets -2 from its NUMERIC(9,2).
    auto* calculated = new TQORFloatField(DataSet.get());
    EXPECT_EQ(-15, calculated->Scale());
    calculated->Free();
}

// The number of places decides the kind of value: none gives a 64-bit integer, four a currency,
// and two or eight a double. The raw integer is the value times ten to the power of the places, so
// 12.34 with two places is 1234 and 0.12345678 with eight is 12345678.
TEST_F(FieldsTest, BcdValuesByTheirPlaces)
{
    Open();
    struct TCase {
        const char* Name;
        TVarType Kind;
        int64_t Raw;
        const char* Text;
        const char* CommaDisplay;
    };
    const std::vector<TCase> cases = {
        {"N180", varInt64, -42, "-42", "-42"},
        {"N182", varDouble, 1234, "12.34", "12,34"},
        {"N184", varCurrency, 123456, "12.3456", "12,3456"},
        {"N188", varDouble, 12345678, "0.12345678", "0,12345678"},
    };
    DataSet->AtRecord(0, [&] {
        for (const TCase& c : cases) {
            auto* field = As<TQORBCDField>(c.Name);
            EXPECT_EQ(c.Kind, field->Value().Type()) << c.Name;
            EXPECT_EQ(c.Raw, field->GetAsInt64()) << c.Name;
            EXPECT_EQ(c.Text, field->AsString()) << c.Name;
            // From here to the end of the pass the separator is a comma. DisplayText and
            // BcdFieldValueAsVariant follow it, while BcdFieldValueToVariant goes on writing a
            // point.
            TDecimalSeparator comma(',');
            EXPECT_EQ(c.CommaDisplay, field->DisplayText()) << c.Name;
            Variant v;
            BcdFieldValueToVariant(field, false, true, v);
            EXPECT_EQ(c.Text, v.AsString()) << c.Name;
            BcdFieldValueAsVariant(field, false, v);
            EXPECT_EQ(c.CommaDisplay, v.AsString()) << c.Name;
        }
        EXPECT_EQ(Currency::FromScaled(123456), F("N184")->AsCurrency());
        EXPECT_DOUBLE_EQ(12.34, F("N182")->AsFloat());
        EXPECT_EQ(12.34, F("N182")->Value().AsDouble());
        // The value meant for a statement is the scaled integer itself, 1234 for 12.34, so no
        // rounding through a double comes in between.
        EXPECT_EQ(varInt64, As<TQORBCDField>("N182")->ValueForSQL(false).Type());
        EXPECT_EQ(1234, As<TQORBCDField>("N182")->ValueForSQL(false).AsInt64());
    });
    DataSet->AtRecord(1, [&] {
        Variant v;
        // For a null field this routine leaves the variant empty, whereas Value and ValueForSQL
        // answer null. Callers have to test for the right one of the two.
        BcdFieldValueToVariant(F("N182"), false, true, v);
        EXPECT_TRUE(v.IsEmpty());
        EXPECT_TRUE(F("N182")->Value().IsNull());
        EXPECT_EQ("", F("N182")->AsString());
        EXPECT_TRUE(As<TQORBCDField>("N182")->ValueForSQL(false).IsNull());
    });
    auto* n182 = As<TQORBCDField>("N182");
    n182->SetDisplayFormat("#,##0.000");
    DataSet->AtRecord(0, [&] { EXPECT_EQ("12.340", n182->DisplayText()); });
}

TEST_F(FieldsTest, SettingBcdValues)
{
    Open();
    auto* n182 = As<TQORBCDField>("N182");
    auto* n180 = As<TQORBCDField>("N180");
    DataSet->Editing(0, [&] {
        struct TCase {
            Variant Value;
            int64_t Raw;
        };
        // A 64-bit integer is a number like any other: 5 is 5.00, not 0.05.
        const std::vector<TCase> cases = {{Variant(int64_t{5}), 500},       {Variant(7), 700},
                                          {Variant(1.235), 124},            {Variant(Currency::FromScaled(12345)), 123},
                                          {Variant(std::string("2.5")), 250}, {Variant(-0.004), 0}};
        for (const TCase& c : cases) {
            n182->SetValue(c.Value);
            EXPECT_EQ(c.Raw, n182->GetAsInt64()) << c.Value.AsString();
        }
        n182->SetAsString("3.14159");
        EXPECT_EQ(314, n182->GetAsInt64());
        n182->SetAsString("");
        EXPECT_TRUE(n182->IsNull());
        // This number has more digits than a double can hold exactly, so the check would fail if
        // the text went through floating point on its way to the integer.
        n180->SetAsString("-9000000000000000001");
        EXPECT_EQ(-9000000000000000001LL, n180->GetAsInt64());
        n182->SetAsExtended(1.5L);
        EXPECT_EQ(150, n182->GetAsInt64());

        // From a field of no places the value is taken as what it is.
        n180->SetAsInteger(5);
        n182->Assign(n180);
        EXPECT_EQ(500, n182->GetAsInt64());
        n180->SetAsString("-9000000000000000001");
        // Two more places would need the number times 100, which does not fit 64 bits. The
        // assignment raises an error and does not wrap around.
        EXPECT_THROW(n182->Assign(n180), ERangeError);

        EXPECT_THROW(n182->SetValue(Variant(std::string("abc"))), EDatabaseError);

        // Beyond the 64-bit range of the scaled integer: refused, the value kept.
        n182->SetAsInt64(77);
        // With two places 1e17 would have to be stored as 1e19, above the 64-bit limit of about
        // 9.22e18. For N180, which has no places, 1e19 itself is the first value tried that is too
        // large.
        EXPECT_THROW(n182->SetAsFloat(1e17), ERangeError);
        EXPECT_THROW(n182->SetAsExtended(-1e30L), ERangeError);
        EXPECT_THROW(n182->SetValue(Variant(int64_t{1} << 62)), ERangeError);
        EXPECT_THROW(n180->SetAsFloat(1e19), ERangeError);
        EXPECT_EQ(77, n182->GetAsInt64());

        // The limits are compared with the value as it will be stored: 10.01 and -10.01 are
        // refused.
        n182->SetMinValue(Currency::FromInt64(-10));
        n182->SetMaxValue(Currency::FromInt64(10));
        EXPECT_THROW(n182->SetAsCurrency(Currency::FromScaled(100100)), ERangeError);
        EXPECT_THROW(n182->SetAsFloat(-10.01), ERangeError);
        n182->SetAsCurrency(Currency::FromScaled(99999));  // 9.9999 rounds to 10.00: inside
        EXPECT_EQ(1000, n182->GetAsInt64());
    });
}

// NUMERIC(18,8) without psSQLINT64ToBCD is kept as a double.
TEST_F(FieldsTest, ScaledColumnsKeptAsDoubles)
{
    Open("WIN1251", "select N188, N188 as B188 from T order by ID", {{"N188", ftFloat, 0}, {"B188", ftBCD, 8}}, false);
    auto* bcd = As<TQORBCDField>("B188");
    auto* number = As<TQORFloatField>("N188");
    DataSet->AtRecord(0, [&] {
        // The column arrives as a double here, yet the BCD field still answers the integer scaled
        // by its eight places.
        EXPECT_EQ(12345678, bcd->GetAsInt64());
        EXPECT_EQ("0.12345678", bcd->AsString());
    });
    EXPECT_EQ(-8, number->Scale());
    struct TCase {
        bool RoundByScale;
        double Expected;
    };
    // With RoundByScale on, the number is rounded to the column's eight places, so 0.123456789
    // becomes 0.12345679. With it off, all nine digits stay.
    for (const TCase& c : std::vector<TCase>{{true, 0.12345679}, {false, 0.123456789}}) {
        number->SetRoundByScale(c.RoundByScale);
        DataSet->Editing(0, [&] {
            number->SetAsFloat(0.123456789);
            EXPECT_DOUBLE_EQ(c.Expected, number->AsFloat()) << c.RoundByScale;
        });
    }
    EXPECT_EQ(0, LargeIntOldValue(number));
}

TEST_F(FieldsTest, GuidsAreSixteenBinaryBytes)
{
    Open();
    auto* field = As<TQORGuidField>("G");
    EXPECT_EQ(16, field->DataSize());
    DataSet->Editing(0, [&] {
        // The second begins with a zero byte, which must not read as an empty value.
        for (const char* text : {"{12345678-9ABC-DEF0-1122-334455667788}", "{11223300-0000-0000-0000-000000000001}"}) {
            field->SetAsString(text);
            EXPECT_EQ(text, field->AsString());
            EXPECT_EQ(text, field->Value().AsString());
            TGUID g;
            field->GetGuid(g);
            EXPECT_EQ(text, field->AsString());
        }
        // Storing a default-constructed GUID makes the field null. GetGuid on the null field must
        // then overwrite its argument: D1 is set to 5 beforehand so that a leftover value would be
        // noticed.
        field->SetGuid(TGUID());
        EXPECT_TRUE(field->IsNull());
        TGUID g;
        g.D1 = 5;
        field->GetGuid(g);
        EXPECT_EQ(TGUID(), g);
        field->SetAsString("{12345678-9ABC-DEF0-1122-334455667788}");
        field->SetAsString("");
        EXPECT_TRUE(field->IsNull());
        EXPECT_THROW(field->SetAsString("{not a guid}"), EConvertError);
    });
    struct TSize {
        int Size;
        bool Valid;
    };
    // Two sizes are accepted: 16, the binary length, and 38, the text with 32 digits, four hyphens
    // and two braces.
    for (const TSize& s : std::vector<TSize>{{16, true}, {38, true}, {20, false}, {0, false}}) {
        if (s.Valid)
            EXPECT_NO_THROW(field->CheckTypeSize(s.Size)) << s.Size;
        else
            EXPECT_THROW(field->CheckTypeSize(s.Size), EDatabaseError) << s.Size;
    }
}

TEST_F(FieldsTest, NullArrayFieldsShowTheirKind)
{
    Open();
    auto* field = As<TQORArrayField>("AR");
    DataSet->AtRecord(0, [&] {
        EXPECT_EQ("(Array)", field->DisplayText());
        EXPECT_TRUE(field->Value().IsNull());
    });
    EXPECT_NE(nullptr, field->ArrayObject());
    // Three elements of four bytes each. The array's description is available even though the
    // value in the row is null.
    EXPECT_EQ(12, field->ArraySize());
    EXPECT_EQ(SQL_ARRAY, field->ColumnVar().SQLType);
}

TEST_F(FieldsTest, ReadFieldValueReadsTheCurrentValueAndRestoresTheState)
{
    Open();
    DataSet->Editing(0, [&] {
        F("ID")->SetAsInteger(9);
        int32_t value = 0;
        EXPECT_TRUE(ReadFieldValue(F("ID"), false, &value));
        EXPECT_EQ(9, value);
        // Without the platform's record buffers there is no old image to read; the state comes back.
        EXPECT_FALSE(ReadFieldValue(F("ID"), true, &value));
        EXPECT_EQ(dsNewValue, DataSet->State());
    });
}

}  // namespace

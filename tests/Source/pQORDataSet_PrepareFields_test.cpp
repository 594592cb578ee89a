// What the extended dataset's fields take from their columns after opening, against the private
// test server: default expressions, required and read-only flags, the memo fields' character set.
#include "pQORDataSet.h"

#include <string>
#include <vector>

#include "QORDataSetFixture.h"
#include "QORFields.h"
#include "SysUtils.h"

namespace {

// The PF row is inserted with ID alone, so the NOT NULL columns NAME, EMPTYDEF and QTY must be
// filled by their defaults; a further NOT NULL column without a default would make this insert
// fail. OTHER's row has the same key 1, which gives the join below its one row.
const char* const Schema = R"(
CREATE DOMAIN D_BOOLEAN SMALLINT;
CREATE TABLE PF (
  ID INTEGER NOT NULL,
  NAME VARCHAR(20) DEFAULT 'abc' NOT NULL,
  EMPTYDEF VARCHAR(10) DEFAULT '' NOT NULL,
  AMOUNT NUMERIC(9,2) DEFAULT 1.5,
  BIG NUMERIC(18,2) DEFAULT 2.25,
  QTY INTEGER DEFAULT 7 NOT NULL,
  FLAG D_BOOLEAN DEFAULT 1,
  OFF D_BOOLEAN,
  D DATE DEFAULT '2020-01-15',
  DOT DATE DEFAULT '15.01.2020',
  TM TIME DEFAULT '10:30:15',
  TS TIMESTAMP DEFAULT '2020-01-15 10:30:00',
  NOWTS TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  NOTE BLOB SUB_TYPE 1 CHARACTER SET UTF8,
  NOTE1251 BLOB SUB_TYPE 1 CHARACTER SET WIN1251,
  NULLTEXT VARCHAR(10) DEFAULT NULL,
  NULLNUM INTEGER DEFAULT null,
  NULLWORD VARCHAR(10) DEFAULT 'NULL',
  TOTAL COMPUTED BY (QTY * 2));
CREATE TABLE OTHER (OID INTEGER NOT NULL, ONAME VARCHAR(10));
INSERT INTO PF (ID) VALUES (1);
INSERT INTO OTHER VALUES (1, 'one');
)";

// Fields of two tables and a computed one in a single select, so that naming one table as the
// update table leaves the other's fields outside it. The alias p is what the cases with "PF P" and
// "PF X" are compared with.
const char* const JoinSelect = "select p.ID, p.QTY, p.TOTAL, o.ONAME from PF p join OTHER o on o.OID = p.ID";

class PrepareFieldsTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsprepare", Schema); }

    // The options are set before Open because the fields take their flags and defaults while the
    // dataset opens. Each call replaces the previous dataset, so a field fetched earlier must be
    // fetched again.
    void OpenWith(const std::string& SQL, TpPrepareOptions Options)
    {
        DataSet.reset(NewDataSet(SQL));
        DataSet->SetPrepareOptions(Options);
        DataSet->Open();
    }
    TField* F(const char* Name) { return DataSet->FieldByName(Name); }
};

TEST_F(PrepareFieldsTest, DefaultExpressionsFromColumnDefaults)
{
    // A reference to settings shared by the whole process, hence the copy on the next line and its
    // return before the second opening; otherwise the comma would leak into later tests.
    TFormatSettings& settings = FormatSettings();
    const TFormatSettings saved = settings;
    settings.DecimalSeparator = ',';
    OpenWith("select * from PF", {pfImportDefaultValues, psUseBooleanField});
    struct TCase {
        const char* Column;
        std::string Expression;
    };
    // Date and time expectations are built with the formatting functions, not written out, so they
    // hold under any date format. OFF declares no default and still expects F, as a boolean field
    // does here while defaults are imported.
    const std::vector<TCase> cases = {
        {"ID", ""},
        {"NAME", "'abc'"},
        {"EMPTYDEF", ""},
        {"AMOUNT", "1,5"},  // numbers with the locale's decimal separator
        {"BIG", "2,25"},
        {"QTY", "7"},
        {"FLAG", "T"},
        {"OFF", "F"},
        {"D", DateToStr(EncodeDate(2020, 1, 15))},  // dates as the locale writes them
        {"DOT", DateToStr(EncodeDate(2020, 1, 15))},
        {"TM", TimeToStr(EncodeTime(10, 30, 15, 0))},
        {"TS", DateTimeToStr(EncodeDate(2020, 1, 15) + EncodeTime(10, 30, 0, 0))},
        {"NOWTS", "CURRENT_TIMESTAMP"},  // a date macro stays as it is
        {"NULLTEXT", ""},                // DEFAULT NULL offers no value
        {"NULLNUM", ""},
        {"NULLWORD", "'NULL'"},          // the word as a text is a value
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Expression, F(c.Column)->DefaultExpression()) << c.Column;
    // EMPTYDEF and NULLTEXT both show an empty expression; only this flag tells a default of empty
    // text from no default.
    EXPECT_TRUE(dynamic_cast<TQORStringField*>(F("EMPTYDEF"))->EmptyStrDefault());
    EXPECT_FALSE(dynamic_cast<TQORStringField*>(F("NAME"))->EmptyStrDefault());
    EXPECT_FALSE(dynamic_cast<TQORStringField*>(F("NULLTEXT"))->EmptyStrDefault());
    settings = saved;

    // Without the option nothing is imported.
    OpenWith("select * from PF", {psUseBooleanField});
    for (const TCase& c : cases)
        EXPECT_EQ("", F(c.Column)->DefaultExpression()) << c.Column;
}

TEST_F(PrepareFieldsTest, RequiredForNotNullColumnsWithoutDefault)
{
    // NAME and QTY are NOT NULL yet not required, since the server can fill them in. AMOUNT and
    // TOTAL accept null and are not required either.
    OpenWith("select ID, NAME, EMPTYDEF, AMOUNT, QTY, TOTAL from PF", {pfSetRequiredFields});
    struct TCase {
        const char* Column;
        bool Required;
    };
    const std::vector<TCase> cases = {
        {"ID", true},  {"NAME", false},  {"EMPTYDEF", true},  // an empty-text default is no default
        {"AMOUNT", false}, {"QTY", false}, {"TOTAL", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Required, F(c.Column)->Required()) << c.Column;
    // Without the option even a NOT NULL column with no default stays optional.
    OpenWith("select ID from PF", {});
    EXPECT_FALSE(F("ID")->Required());
}

TEST_F(PrepareFieldsTest, ReadOnlyOutsideTheUpdateTableAndForComputedColumns)
{
    struct TCase {
        const char* Title;
        const char* UpdateTable;
        const char* UpdateSQL;
        const char* InsertSQL;
        TpPrepareOptions Options;
        std::vector<bool> ReadOnly;  // ID, QTY, TOTAL, ONAME
    };
    const TpPrepareOptions readOnly{pfSetReadOnlyFields};
    // The cases show an order of precedence: a given update table name wins over the statements,
    // then the update statement's table counts, then the insert's. With "OTHER" named, the update
    // of PF is ignored and ONAME alone is writable. An alias must agree with the select's, letter
    // case aside: "PF P" finds p, "PF X" finds nothing and leaves the four fields read-only.
    const std::vector<TCase> cases = {
        {"update statement's table", "", "update PF set QTY = :QTY where ID = :OLD_ID", "", readOnly,
         {false, false, true, true}},
        {"computed columns editable", "", "update PF set QTY = :QTY where ID = :OLD_ID", "",
         {pfSetReadOnlyFields, psCanEditComputedFields}, {false, false, false, true}},
        {"insert statement's table", "", "", "insert into OTHER (OID) values (:OID)", readOnly,
         {true, true, true, false}},
        {"no modify statements", "", "", "", readOnly, {true, true, true, true}},
        {"update table", "OTHER", "update PF set QTY = :QTY where ID = :OLD_ID", "", readOnly,
         {true, true, true, false}},
        {"update table with its alias", "PF P", "", "", readOnly, {false, false, true, true}},
        {"update table with another alias", "PF X", "", "", readOnly, {true, true, true, true}},
        {"option off", "", "", "", {}, {false, false, false, false}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        DataSet.reset(NewDataSet(JoinSelect));
        DataSet->SetPrepareOptions(c.Options);
        // Table name and statements have to be in place before Open, which works out the read-only
        // flags from them.
        DataSet->AutoUpdateOptions()->SetUpdateTableName(c.UpdateTable);
        DataSet->UpdateSQL()->SetText(c.UpdateSQL);
        DataSet->InsertSQL()->SetText(c.InsertSQL);
        DataSet->Open();
        const char* const names[] = {"ID", "QTY", "TOTAL", "ONAME"};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.ReadOnly[static_cast<size_t>(i)], F(names[i])->ReadOnly()) << names[i];
    }
}

TEST_F(PrepareFieldsTest, MemoFieldTakesItsColumnsCharacterSet)
{
    // NOTE is declared as UTF8 and its field reports 4 under the option; without the option the
    // same column reports 0.
    OpenWith("select NOTE from PF", {psSupportUnicodeBlobs});
    EXPECT_EQ(4, dynamic_cast<TQORMemoField*>(F("NOTE"))->CharacterSetId());
    OpenWith("select NOTE from PF", {});
    EXPECT_EQ(0, dynamic_cast<TQORMemoField*>(F("NOTE"))->CharacterSetId());
}

// The server sends text blobs in the connection's character set, whatever the column's: a memo
// reads its text by the connection's.
TEST_F(PrepareFieldsTest, MemoTextFollowsTheConnectionsCharacterSet)
{
    // The same three letters as single bytes and as UTF-16. In UTF-8 they take six bytes, so a
    // memo decoding by the wrong character set yields a different text and fails the comparison.
    const std::string letters = "\xE0\xE1\xE2";  // three Cyrillic letters in code page 1251
    const std::u16string wide = u"\u0430\u0431\u0432";
    // Each character set needs a connection of its own, since the set is chosen before Connect.
    // The caller owns the connection returned.
    auto connect = [&](const char* CharSet) {
        TObjectPtr<TQORDatabase> database = NewConnection(Server->ConnectString());
        database->SetSQLDialect(3);
        database->ConnectParams()->SetCharSet(CharSet);
        database->Connect();
        return database;
    };
    {
        // Written over a WIN1251 connection, the bytes of letters mean the same text for both
        // columns, and the server converts them to each column's own set. The commit makes the row
        // visible to the connections opened below.
        TObjectPtr<TQORDatabase> database = connect("WIN1251");
        TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
        transaction->SetDefaultDatabase(database.get());
        transaction->StartTransaction();
        TObjectPtr<TQORQuery> update(new TQORQuery(nullptr));
        update->SetDatabase(database.get());
        update->SetTransaction(transaction.get());
        update->SQL()->SetText("update PF set NOTE = :N, NOTE1251 = :W where ID = 1");
        update->ParamByName("N")->SetAsString(letters);
        update->ParamByName("W")->SetAsString(letters);
        update->ExecQuery();
        transaction->Commit();
    }
    // Two connections times two columns give four readings, and each must yield the same wide
    // text. NOTE over WIN1251 is the telling one: its column is UTF8, but the bytes that arrive
    // are not.
    for (const char* charSet : {"WIN1251", "UTF8"}) {
        SCOPED_TRACE(charSet);
        TObjectPtr<TQORDatabase> database = connect(charSet);
        TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
        transaction->SetDefaultDatabase(database.get());
        TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
        dataSet->SetDatabase(database.get());
        dataSet->SetTransaction(transaction.get());
        dataSet->SelectSQL()->SetText("select NOTE, NOTE1251 from PF where ID = 1");
        dataSet->SetPrepareOptions({psSupportUnicodeBlobs});
        dataSet->Open();
        for (const char* column : {"NOTE", "NOTE1251"}) {
            SCOPED_TRACE(column);
            auto* memo = dynamic_cast<TQORMemoField*>(dataSet->FieldByName(column));
            // Stops the test before a null memo is used, should the column get another field
            // class.
            ASSERT_NE(nullptr, memo);
            EXPECT_EQ(wide, memo->GetAsWideString());
            EXPECT_EQ(wide, memo->Value().AsWideString());
        }
        dataSet->Close();
    }
}

}  // namespace

// What the extended dataset's fields take from their columns after opening, against the private
// test server: default expressions, required and read-only flags, the memo fields' character set.
#include "pQORDataSet.h"

#include <string>
#include <vector>

#include "QORDataSetFixture.h"
#include "QORFields.h"
#include "SysUtils.h"

namespace {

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
  TOTAL COMPUTED BY (QTY * 2));
CREATE TABLE OTHER (OID INTEGER NOT NULL, ONAME VARCHAR(10));
INSERT INTO PF (ID) VALUES (1);
INSERT INTO OTHER VALUES (1, 'one');
)";

const char* const JoinSelect = "select p.ID, p.QTY, p.TOTAL, o.ONAME from PF p join OTHER o on o.OID = p.ID";

class PrepareFieldsTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dsprepare", Schema); }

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
    TFormatSettings& settings = FormatSettings();
    const TFormatSettings saved = settings;
    settings.DecimalSeparator = ',';
    OpenWith("select * from PF", {pfImportDefaultValues, psUseBooleanField});
    struct TCase {
        const char* Column;
        std::string Expression;
    };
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
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.Expression, F(c.Column)->DefaultExpression()) << c.Column;
    EXPECT_TRUE(dynamic_cast<TQORStringField*>(F("EMPTYDEF"))->EmptyStrDefault());
    EXPECT_FALSE(dynamic_cast<TQORStringField*>(F("NAME"))->EmptyStrDefault());
    settings = saved;

    // Without the option nothing is imported.
    OpenWith("select * from PF", {psUseBooleanField});
    for (const TCase& c : cases)
        EXPECT_EQ("", F(c.Column)->DefaultExpression()) << c.Column;
}

TEST_F(PrepareFieldsTest, RequiredForNotNullColumnsWithoutDefault)
{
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
    OpenWith("select NOTE from PF", {psSupportUnicodeBlobs});
    EXPECT_EQ(4, dynamic_cast<TQORMemoField*>(F("NOTE"))->CharacterSetId());
    OpenWith("select NOTE from PF", {});
    EXPECT_EQ(0, dynamic_cast<TQORMemoField*>(F("NOTE"))->CharacterSetId());
}

}  // namespace

// Array columns against the private test server: descriptors looked up at prepare, whole arrays
// written through statement parameters and read back through select columns for every element
// type, bounds and dimensions, refused values and the errors of failed look-ups and transfers.
#include "pQORArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ClientDataSet.h"
#include "CodePage.h"
#include "Provider.h"
#include "QORFields.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "pQORDataSet.h"
#include "TestServer.h"
#include "VariantRtn.h"
#include "qor.h"

namespace {

// Table shapes are picked for what they exercise. The ELEMS columns share the bounds [-1:0, 0:2],
// so they hold 2 x 3 = 6 elements with a negative lower bound. "lower" has quoted names that
// differ from their upper-case forms. HUGE declares 32767 x 32767 doubles, 8,589,410,312 bytes,
// which no 32-bit size can express.
const char* const Schema = R"(
CREATE TABLE ELEMS (ID INTEGER NOT NULL PRIMARY KEY,
  SI SMALLINT[-1:0, 0:2], IT INTEGER[-1:0, 0:2], BI BIGINT[-1:0, 0:2],
  FL FLOAT[-1:0, 0:2], DP DOUBLE PRECISION[-1:0, 0:2],
  DT DATE[-1:0, 0:2], TM TIME[-1:0, 0:2], TS TIMESTAMP[-1:0, 0:2],
  CH CHAR(5)[-1:0, 0:2], VC VARCHAR(5)[-1:0, 0:2],
  N4 NUMERIC(4,2)[-1:0, 0:2], N9 NUMERIC(9,2)[-1:0, 0:2], N15 NUMERIC(15,2)[-1:0, 0:2]);
CREATE TABLE SHAPES (ID INTEGER NOT NULL PRIMARY KEY, PLAIN INTEGER,
  ROW3 INTEGER[1:3], GRID CHAR(5)[0:1, 0:2], WORDS VARCHAR(5)[1:3], MONEY NUMERIC(15,2)[1:2]);
CREATE TABLE "lower" (ID INTEGER NOT NULL PRIMARY KEY, "vals" INTEGER[1:2]);
CREATE TABLE HUGE (ID INTEGER NOT NULL PRIMARY KEY, CELLS DOUBLE PRECISION[1:32767, 1:32767]);
CREATE TABLE TEXTS (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER[0:1, 1:2],
  VN VARCHAR(5)[1:3] CHARACTER SET NONE, VW VARCHAR(5)[1:3] CHARACTER SET WIN1251,
  VU VARCHAR(5)[1:3] CHARACTER SET UTF8, CN CHAR(5)[1:3] CHARACTER SET NONE,
  CW CHAR(5)[1:3] CHARACTER SET WIN1251, CU CHAR(5)[1:3] CHARACTER SET UTF8);
)";

// The real client library, except that isc_array_lookup_bounds raises an exception of its own,
// after writing a server error into the status vector when asked to.
class TRaisingLookupLibrary final : public IIBClientLibrary {
public:
    // FillStatus picks one of two failures: with false the status vector is left as the caller
    // passed it, with true it holds a complete server error when the exception leaves the call.
    TRaisingLookupLibrary(std::shared_ptr<IIBClientLibrary> Real, bool FillStatus)
        : FReal(std::move(Real)), FFillStatus(FillStatus)
    {
    }

    // The name and version queries go to the real library, so code that depends on the client
    // version behaves as it does on the test's own connection.
    const std::string& LibraryName() const override { return FReal->LibraryName(); }
    int ClientMajorVersion() const override { return FReal->ClientMajorVersion(); }
    int ClientMinorVersion() const override { return FReal->ClientMinorVersion(); }
// Event names are passed on as the one array they came in.
#define QOR_EVENT_NAME_ARGUMENTS(names, count) names
// IB_Intf.inc is expanded with this definition, giving one override per listed entry point.
// Intercept runs before the forwarding call, so when it throws the real function isn't reached.
// Both macros are undefined afterwards so that their names stay free for another inclusion.
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments) \
    Result Name Parameters const override                                          \
    {                                                                              \
        Intercept<TClientEntryPoint::Name> Arguments;                              \
        return FReal->Name Arguments;                                              \
    }
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
#undef QOR_EVENT_NAME_ARGUMENTS
    void UnloadClientLibrary() override {}

private:
    // The entry point is a template argument so that the condition below is decided at compile
    // time. For the other entry points the body is discarded, which matters because std::get<0>
    // wouldn't compile for a function without parameters.
    template <TClientEntryPoint EntryPoint, class... Args>
    void Intercept(Args... Arguments) const
    {
        if constexpr (EntryPoint == TClientEntryPoint::isc_array_lookup_bounds) {
            // The arguments were taken by value, but the first one is a pointer, so writing
            // through this copy still fills the caller's status vector.
            ISC_STATUS* status = std::get<0>(std::tie(Arguments...));
            if (FFillStatus) {
                // A status vector is a list of tagged entries: the gds tag with the error code,
                // the string tag with a text pointer, then the end tag. The text is a literal, so
                // the pointer stays valid after the exception has unwound this function.
                const ISC_STATUS error[] = {isc_arg_gds, isc_random, isc_arg_string,
                                            reinterpret_cast<ISC_STATUS>("lookup refused by the server"), isc_arg_end};
                std::copy(std::begin(error), std::end(error), status);
            }
            // Thrown in both modes. What differs between them is the state of the status vector
            // that the catching code finds.
            throw Exception("entry point missing");
        }
    }

    // Shared ownership keeps the real library alive for as long as this wrapper can forward calls
    // to it.
    std::shared_ptr<IIBClientLibrary> FReal;
    bool FFillStatus;
};

// A one-dimensional Variant array of the values, bounds 0 .. n - 1.
Variant ArrayOf(const std::vector<Variant>& Values) { return VarArrayOf(Values); }

// The elements of a Variant array in row order (last dimension fastest).
std::vector<Variant> Elements(const Variant& Array)
{
    // The bounds are dropped and the values flattened, so a 2 x 3 array with bounds [-1:0, 0:2]
    // gives six entries with [0, 0] at position 3. Tests that care about the bounds check them
    // separately.
    std::vector<Variant> elements;
    ForEachVariantArrayElement(Array, [&](const Variant& Element, const TVariantArrayIndexes&, int, bool&) {
        elements.push_back(Element);
    });
    return elements;
}

TDateTime Stamp(int Year, int Month, int Day, int Hour, int Minute, int Second, int Ms)
{
    // The time is set as milliseconds since midnight instead of being added to the date. In a
    // TDateTime before day 0 the fraction still counts forward: noon on 29 December 1899 is -1.5,
    // whereas -1 + 0.5 would be noon on the 30th. For 12:00:00.250 the field gets 43200250.
    TTimeStamp stamp = DateTimeToTimeStamp(EncodeDate(Year, Month, Day));
    stamp.Time = ((Hour * 60 + Minute) * 60 + Second) * 1000 + Ms;
    return TimeStampToDateTime(stamp);
}

// Fixture with one database for the whole suite and a fresh connection, transaction and owner
// component for each test. The helpers write through statement parameters and read through select
// columns, so a round trip covers both directions of the array code.
class ArrayTest : public ::testing::Test {
protected:
    // Runs once per suite, and a derived fixture is a suite of its own. It therefore creates the
    // database again for that suite, after the previous suite's tear-down has deleted it and reset
    // the pointer.
    static void SetUpTestSuite()
    {
        Server = new TestDatabase("arrays");
        Server->Execute(Schema);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override { Connect("WIN1251"); }

    // The test's connection and transaction, on a connection of CharSet.
    void Connect(const std::string& CharSet)
    {
        // A second call within a test has to keep the rows written so far, since they are read
        // back over the next connection. The commit must come before Form is replaced, because
        // Form owns the transaction. On the first call Transaction is still null.
        if (Transaction && Transaction->Active())
            Transaction->Commit();
        // Replacing the owner frees the queries and the transaction of the previous connection,
        // before the database they use is replaced. Query and field pointers obtained before a
        // call to Connect are dangling after it.
        Form.reset(new TComponent(nullptr));
        Database = NewConnection(Server->ConnectString());
        // The character set and the dialect are connection settings, so both are given before
        // Connect. Dialect 3 is what makes double quotes delimit names, as the "lower" table
        // needs, and DATE a type without a time.
        SetCredentials(*Database, CharSet);
        Database->SetSQLDialect(3);
        Transaction = new TQORTransaction(Form.get());
        Transaction->SetName("TR");
        Transaction->SetDefaultDatabase(Database.get());
        // With nowait a lock conflict is reported at once instead of hanging the test. With
        // read_committed this transaction sees what another one has committed after it started,
        // which the test with a separate update transaction relies on.
        for (const char* line : {"write", "nowait", "rec_version", "read_committed"})
            Transaction->TRParams()->Add(line);
        Database->Connect();
        Transaction->StartTransaction();
    }

    void TearDown() override
    {
        // Rows a test wrote disappear here unless it reconnected or committed on the way.
        // Transaction may have been ended by the test itself, hence the check.
        if (Transaction->Active())
            Transaction->RollBack();
    }

    // Form owns the query, so callers don't delete it. The pointer stays valid until the test ends
    // or Connect is called again.
    TQORQuery* NewQuery(const std::string& SQL)
    {
        auto* query = new TQORQuery(Form.get());
        // The counter keeps component names distinct under their common owner, which refuses two
        // components of the same name.
        query->SetName("Q" + std::to_string(++QueryCount));
        query->SetDatabase(Database.get());
        query->SetTransaction(Transaction);
        query->SQL()->SetText(SQL);
        return query;
    }

    // Inserts row Id with Value in Column through a parameter.
    void InsertArray(const std::string& Table, const std::string& Column, int Id, const Variant& Value)
    {
        // Prepare comes before the array value because the parameter gets its array descriptor
        // there, and the descriptor is needed to turn the Variant into a slice. The plain integer
        // ID has no such need. The columns not named in the statement stay null.
        TQORQuery* insert = NewQuery("insert into " + Table + " (ID, " + Column + ") values (:ID, :V)");
        insert->ParamByName("ID")->SetAsInteger(Id);
        insert->Prepare();
        insert->ParamByName("V")->SetAsVariant(Value);
        insert->ExecQuery();
    }

    // The array of Column in row Id, read through the select column's descriptor.
    Variant ReadArray(const std::string& Table, const std::string& Column, int Id)
    {
        // The row itself carries just an 8-byte array id. The elements are fetched by the second
        // call, GetSlice, which is given the same connection and transaction the select ran on.
        TQORQuery* select = NewQuery("select " + Column + " from " + Table + " where ID = " + std::to_string(Id));
        select->ExecQuery();
        TQORXSQLVAR* field = select->Fields(0);
        // The ASSERT macros return without a value and can't be used in a function that returns a
        // Variant. The failure is recorded here, and the check below then returns an empty Variant
        // instead of dereferencing null.
        EXPECT_NE(nullptr, field->ArrayObject());
        if (!field->ArrayObject())
            return Variant();
        return field->ArrayObject()->GetSlice(field->GetAsQuad(), Database->Handle(), Transaction->Handle());
    }

    // One value of a select run on the test's transaction.
    Variant SelectValue(const std::string& SQL)
    {
        // Runs a query whose first column is an ordinary value, so a test can let the server
        // itself pick out or cast an element without going through the client's slice code.
        TQORQuery* select = NewQuery(SQL);
        select->ExecQuery();
        return select->Fields(0)->GetAsVariant();
    }

    static TestDatabase* Server;
    TObjectPtr<TComponent> Form{new TComponent(nullptr)};
    TObjectPtr<TQORDatabase> Database;
    TQORTransaction* Transaction = nullptr;
    int QueryCount = 0;
    // Static, so that ids go on rising from test to test. Some tests commit their rows, and a
    // restarted counter would collide with those on the primary key.
    static int NextId;
};

TestDatabase* ArrayTest::Server = nullptr;
int ArrayTest::NextId = 1;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Descriptors

TEST_F(ArrayTest, DescriptorsOfTheColumns)
{
    TQORQuery* select = NewQuery("select ROW3, GRID, WORDS, MONEY, PLAIN from SHAPES");
    select->Prepare();
    struct Case {
        int Column;
        TFieldType FieldType;
        int Scale;
        int Dimensions;
        int SliceSize;
    };
    // The sizes follow from elements times bytes per element on a WIN1251 connection: ROW3 is 3 x
    // 4 = 12, GRID is 6 x 5 = 30, WORDS is 3 x (2 + 5) = 21 with a 2-byte length before each text,
    // and MONEY is 2 x 8 = 16.
    const Case cases[] = {
        {0, ftInteger, 0, 1, 12},  {1, ftString, 0, 2, 30}, {2, ftString, 0, 1, 21},
        {3, ftBCD, 2, 1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Column);
        TQORXSQLVAR* field = select->Fields(c.Column);
        ASSERT_NE(nullptr, field->ArrayObject());
        const TpQORArray& array = *field->ArrayObject();
        EXPECT_EQ(c.FieldType, array.FieldType());
        EXPECT_EQ(c.Scale, array.Scale());
        EXPECT_EQ(c.Dimensions, array.GetDimensions());
        EXPECT_EQ(c.SliceSize, array.GetSliceSize());
        EXPECT_EQ(c.SliceSize, field->GetArraySliceSize());
        EXPECT_EQ("SHAPES", array.TableName());
        // Must return without an exception for a real array column. The opposite case is PLAIN, at
        // the end of this test.
        field->CheckArrayField();
    }
    // Dimensions are numbered from 0 here, while the Variant array functions used in other tests
    // number them from 1. Index 0 is the row dimension [0:1], index 1 the column dimension [0:2].
    const ISC_ARRAY_BOUND rows = select->Fields(1)->ArrayObject()->CheckDimension(0);
    const ISC_ARRAY_BOUND columns = select->Fields(1)->ArrayObject()->CheckDimension(1);
    EXPECT_EQ(0, rows.array_bound_lower);
    EXPECT_EQ(1, rows.array_bound_upper);
    EXPECT_EQ(0, columns.array_bound_lower);
    EXPECT_EQ(2, columns.array_bound_upper);

    // ARRAY columns of other element types read from the ELEMS table.
    TQORQuery* elems = NewQuery("select SI, FL, DP, DT, TM, TS, BI, N4, N9 from ELEMS");
    elems->Prepare();
    // The field type reflects how the element is stored: NUMERIC(4,2) is a 2-byte integer and
    // NUMERIC(9,2) a 4-byte one. Their decimals are kept apart in Scale, which is checked below
    // for N4. BIGINT is reported as ftBCD although it has no decimals.
    const TFieldType types[] = {ftSmallint, ftFloat, ftFloat, ftDate, ftTime, ftDateTime, ftBCD, ftSmallint, ftInteger};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, elems->Fields(i)->ArrayObject());
        EXPECT_EQ(types[i], elems->Fields(i)->ArrayObject()->FieldType());
    }
    EXPECT_EQ(2, elems->Fields(7)->ArrayObject()->Scale());

    // A column that is no array has no descriptor.
    EXPECT_EQ(nullptr, select->Fields(4)->ArrayObject());
    ExpectClientError(59, "Column types \"SHAPES.PLAIN\" is not array field", [&] { select->Fields(4)->CheckArrayField(); });
    ExpectClientError(59, "", [&] { select->Fields(4)->GetArraySliceSize(); });
}

TEST_F(ArrayTest, CheckDimensionOutsideTheDimensions)
{
    TQORQuery* select = NewQuery("select GRID from SHAPES");
    select->Prepare();
    const TpQORArray& grid = *select->Fields(0)->ArrayObject();
    // GRID has the dimensions 0 and 1, so these are the nearest wrong values on either side.
    for (int dimension : {-1, 2}) {
        ExpectClientError(60, "Dimension " + std::to_string(dimension) + " don't exist in \"SHAPES.GRID\" ",
                          [&] { grid.CheckDimension(dimension); });
    }
}

TEST_F(ArrayTest, DescriptorsAreMadeAtPrepareAndFreedWithTheHandle)
{
    TQORQuery* select = NewQuery("select ROW3 from SHAPES");
    select->Prepare();
    EXPECT_NE(nullptr, select->Fields(0)->ArrayObject());
    // The first cycle shows that a descriptor can be looked up again after the handle was freed.
    // The second keeps the column object across FreeHandle: the object itself remains usable, but
    // its descriptor is gone.
    select->FreeHandle();
    select->Prepare();
    ASSERT_NE(nullptr, select->Fields(0)->ArrayObject());
    TQORXSQLVAR* kept = select->Fields(0);
    select->FreeHandle();
    EXPECT_EQ(nullptr, kept->ArrayObject());
}

TEST_F(ArrayTest, QuotedNamesAndAliasesFindTheirColumn)
{
    const int id = NextId++;
    InsertArray("\"lower\"", "\"vals\"", id, ArrayOf({Variant(5), Variant(6)}));
    // The table alias and the column alias both differ from the stored names. The look-up has to
    // use the underlying table and column, while FieldByName finds the field by its alias.
    TQORQuery* select = NewQuery("select L.\"vals\" as ANOTHER_NAME from \"lower\" L where ID = " + std::to_string(id));
    select->ExecQuery();
    TQORXSQLVAR* field = select->FieldByName("ANOTHER_NAME");
    ASSERT_NE(nullptr, field->ArrayObject());
    // The names are held without their quotes and in their stored case.
    EXPECT_EQ("lower", field->ArrayObject()->TableName());
    EXPECT_EQ("vals", field->ArrayObject()->ColumnName());
    const Variant values = field->ArrayObject()->GetSlice(field->GetAsQuad(), Database->Handle(), Transaction->Handle());
    const std::vector<Variant> elements = Elements(values);
    ASSERT_EQ(2u, elements.size());
    EXPECT_EQ(5, elements[0].AsInteger());
    EXPECT_EQ(6, elements[1].AsInteger());
}

// ---------------------------------------------------------------------------------------------
// Element types

TEST_F(ArrayTest, EveryElementTypeReadsBackWhatWasWritten)
{
    using Check = std::function<void(const Variant& Written, const Variant& Read)>;
    // Compared as 64-bit integers, since a double can't tell 9223372036854775807 from its
    // neighbours. The type check also catches a value that took a detour through floating point
    // but happened to survive it.
    const Check exact = [](const Variant& written, const Variant& read) {
        EXPECT_EQ(written.AsInt64(), read.AsInt64());
        EXPECT_FALSE(VarIsFloat(read)) << VarTypeAsText(read.Type());
    };
    const Check asDouble = [](const Variant& written, const Variant& read) {
        EXPECT_DOUBLE_EQ(written.AsDouble(), read.AsDouble());
    };
    // The written double is first rounded to single precision, as storing it does. 0.1 comes back
    // as the float nearest to 0.1 widened to double, which isn't equal to the double 0.1.
    const Check asSingle = [](const Variant& written, const Variant& read) {
        EXPECT_EQ(static_cast<double>(static_cast<float>(written.AsDouble())), read.AsDouble());
    };
    // A millisecond is about 1.16e-8 of a day, so a tolerance of 1e-10 absorbs rounding but still
    // fails on a value that is one millisecond off.
    const Check asDate = [](const Variant& written, const Variant& read) {
        EXPECT_EQ(varDate, read.Type());
        EXPECT_NEAR(written.AsDateTime(), read.AsDateTime(), 1e-10) << DateTimeToStr(read.AsDateTime());
    };
    // A CHAR element seen through SQL keeps the zero bytes that end its text.
    const Check asText = [](const Variant& written, const Variant& read) {
        // When the text has no zero byte, find returns npos and substr keeps the whole string, so
        // the same check serves values that aren't padded.
        const std::string text = read.AsString();
        EXPECT_EQ(written.AsString(), text.substr(0, text.find('\0')));
    };
    // A Time value of the platform: a day fraction.
    const auto time = [](int h, int m, int s, int ms) { return Variant::FromDate(EncodeTime(h, m, s, ms)); };
    const auto date = [](int y, int m, int d) { return Variant::FromDate(EncodeDate(y, m, d)); };
    const auto stamp = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return Variant::FromDate(Stamp(y, mo, d, h, mi, s, ms));
    };
    struct Case {
        std::string Column;
        std::vector<Variant> Values;  // six elements, row order of [-1:0, 0:2]
        Check Compare;
    };
    // The values sit on the limits of their storage. N4 takes 327.67, stored as 32767, and N9
    // takes 21474836.47, stored as 2147483647. The lowest integers are written as a subtraction
    // because the positive literal in front of the minus sign would already exceed the type. The
    // dates fall on both sides of 30 December 1899, where the day number changes sign.
    const Case cases[] = {
        {"SI", {Variant(-32768), Variant(32767), Variant(0), Variant(1), Variant(-1), Variant(7)}, exact},
        {"IT", {Variant(-2147483647 - 1), Variant(2147483647), Variant(0), Variant(1), Variant(-1), Variant(7)}, exact},
        {"BI",
         {Variant(9223372036854775807LL), Variant(-9223372036854775807LL - 1), Variant(0), Variant(1),
          Variant(123456789012345LL), Variant(-7)},
         exact},
        {"FL", {Variant(1.5), Variant(-0.25), Variant(0.1), Variant(3.0e10), Variant(0.0), Variant(-7.0)}, asSingle},
        {"DP", {Variant(0.1), Variant(1e300), Variant(-2.5), Variant(0.0), Variant(1.0 / 3), Variant(-1e-300)}, asDouble},
        {"DT",
         {date(2024, 2, 29), date(1850, 1, 1), date(1899, 12, 29), date(1899, 12, 30), date(1, 1, 1),
          date(9999, 12, 31)},
         asDate},
        {"TM",
         {time(13, 45, 30, 123), time(0, 0, 0, 1), time(23, 59, 59, 999), time(0, 0, 0, 0), time(12, 0, 0, 500),
          time(6, 7, 8, 9)},
         asDate},
        {"TS",
         {stamp(1899, 12, 29, 12, 0, 0, 250), stamp(1858, 11, 17, 0, 0, 0, 0), stamp(1800, 6, 1, 23, 59, 59, 999),
          stamp(1899, 12, 30, 6, 0, 0, 0), stamp(2024, 2, 29, 13, 45, 30, 123), stamp(1, 1, 1, 0, 0, 1, 0)},
         asDate},
        {"CH", {Variant("ab"), Variant("abcde"), Variant(""), Variant("\xCF\xF0"), Variant(" x "), Variant("z")}, asText},
        {"VC", {Variant(""), Variant("abcde"), Variant("a"), Variant("\xCF\xF0\xE8"), Variant("a b  "), Variant("")}, asText},
        {"N4", {Variant(0.29), Variant(12.34), Variant(-99.99), Variant(327.67), Variant(0.0), Variant(-0.01)}, asDouble},
        {"N9", {Variant(123.45), Variant(0.29), Variant(-1234567.89), Variant(21474836.47), Variant(0.01), Variant(1.0)},
         asDouble},
        {"N15",
         {Variant(123.45), Variant(0.29), Variant(-9876543210123.45), Variant(0.0), Variant(0.01), Variant(1.5)},
         asDouble},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Column);
        // The bounds are given as low and high pairs for each dimension, and the last argument is
        // the number of dimensions. They match the column's own bounds, but the read value takes
        // its bounds from the descriptor.
        Variant written = CreateVariantArray(std::vector<int32_t>{-1, 0, 0, 2}, varVariant, 2);
        int n = 0;
        UpdateVariantArrayElements(written, [&](Variant& element, const TVariantArrayIndexes&, int, bool&) {
            element = c.Values[static_cast<size_t>(n++)];
        });
        const int id = NextId++;
        InsertArray("ELEMS", c.Column, id, written);
        const Variant read = ReadArray("ELEMS", c.Column, id);
        // The dimension and bound checks matter apart from the values: a flat array of six
        // elements would pass the comparison loop below just as well.
        ASSERT_EQ(2u, VarArrayDimCount(read));
        EXPECT_EQ(-1, VarArrayLowBound(read, 1));
        EXPECT_EQ(0, VarArrayHighBound(read, 1));
        EXPECT_EQ(0, VarArrayLowBound(read, 2));
        EXPECT_EQ(2, VarArrayHighBound(read, 2));
        const std::vector<Variant> elements = Elements(read);
        ASSERT_EQ(6u, elements.size());
        for (size_t i = 0; i < elements.size(); ++i) {
            SCOPED_TRACE(i);
            c.Compare(c.Values[i], elements[i]);
        }
        // The server sees the elements where they were written: element [0, 0] is the fourth.
        const Variant fourth = SelectValue("select " + c.Column + "[0, 0] from ELEMS where ID = " + std::to_string(id));
        c.Compare(c.Values[3], fourth);
    }
}

TEST_F(ArrayTest, ScaledElementsAreStoredWithTheirDecimals)
{
    // A written 123.45 is the server's 123.45 (not 1.23) and reads back as 123.45 (not 12345);
    // 0.29 is stored as 29 hundredths (the product is rounded, not cut).
    for (const char* column : {"N4", "N9", "N15"}) {
        SCOPED_TRACE(column);
        const int id = NextId++;
        // Creates the row with six unassigned elements first, so the update below replaces an
        // array that already exists.
        InsertArray("ELEMS", column, id, CreateVariantArray(std::vector<int32_t>{-1, 0, 0, 2}, varVariant, 2));
        TQORQuery* update = NewQuery(std::string("update ELEMS set ") + column + " = :V where ID = :ID");
        update->ParamByName("ID")->SetAsInteger(id);
        update->Prepare();
        // Three elements fill row -1 of the six. The Currency holds ten-thousandths, so 1234500 is
        // 123.45, and it must be rescaled to hundredths. In doubles 0.29 x 100 is
        // 28.999999999999996, so cutting it would store 28 and show as 0.28.
        update->ParamByName("V")->SetAsVariant(ArrayOf({Variant(12.5), Variant(0.29), Variant(Currency::FromScaled(1234500))}));
        update->ExecQuery();
        const std::string where = " from ELEMS where ID = " + std::to_string(id);
        // The casts run on the server and show what was really stored. Had both directions left
        // out the scaling, reading back through the client would still look right.
        EXPECT_EQ("12.50", SelectValue(std::string("select cast(") + column + "[-1, 0] as varchar(20))" + where).AsString());
        EXPECT_EQ("0.29", SelectValue(std::string("select cast(") + column + "[-1, 1] as varchar(20))" + where).AsString());
        EXPECT_EQ("123.45", SelectValue(std::string("select cast(") + column + "[-1, 2] as varchar(20))" + where).AsString());
        // After the server's view, the same elements are read through the slice code to check that
        // the scale is applied on the way back too.
        const std::vector<Variant> elements = Elements(ReadArray("ELEMS", column, id));
        EXPECT_DOUBLE_EQ(0.29, elements[1].AsDouble());
        EXPECT_DOUBLE_EQ(123.45, elements[2].AsDouble());
    }
}

// ---------------------------------------------------------------------------------------------
// Shapes, null and missing elements

TEST_F(ArrayTest, ShapesOfTheVariantArrays)
{
    const int id = NextId++;
    TQORQuery* insert = NewQuery("insert into SHAPES (ID, ROW3, GRID, WORDS) values (:ID, :ROW3, :GRID, :WORDS)");
    insert->ParamByName("ID")->SetAsInteger(id);
    insert->Prepare();
    // Three arrays go through one statement. Setting a value writes that array and leaves its id
    // in the parameter, so the columns don't disturb one another before the insert runs.
    insert->ParamByName("ROW3")->SetAsVariant(ArrayOf({Variant(10), Variant(20), Variant(30)}));
    // A 2 x 3 Variant array fills the grid row by row.
    Variant grid = CreateVariantArray(std::vector<int32_t>{0, 1, 0, 2}, varVariant, 2);
    const char* const texts[] = {"r0c0", "r0c1", "r0c2", "r1c0", "r1c1", "r1c2"};
    int n = 0;
    UpdateVariantArrayElements(grid, [&](Variant& element, const TVariantArrayIndexes&, int, bool&) {
        element = Variant(texts[n++]);
    });
    insert->ParamByName("GRID")->SetAsVariant(grid);
    // A shorter array, with a null and an empty element: the rest is zero.
    insert->ParamByName("WORDS")->SetAsVariant(ArrayOf({Null()}));
    insert->ExecQuery();

    const Variant row3 = ReadArray("SHAPES", "ROW3", id);
    ASSERT_EQ(1u, VarArrayDimCount(row3));
    EXPECT_EQ(1, VarArrayLowBound(row3, 1));
    EXPECT_EQ(3, VarArrayHighBound(row3, 1));
    // Subscripts are the column's own, so {2} is the second element of [1:3], which is 20.
    EXPECT_EQ(20, VarArrayGet(row3, {2}).AsInteger());
    EXPECT_EQ(varInteger, VarArrayGet(row3, {2}).Type());

    const Variant readGrid = ReadArray("SHAPES", "GRID", id);
    // These two elements are neighbours in row order, at positions 2 and 3, and lie on either side
    // of the row change. Filling column by column would put other texts in both places.
    EXPECT_EQ("r0c2", VarArrayGet(readGrid, {0, 2}).AsString());
    EXPECT_EQ("r1c0", VarArrayGet(readGrid, {1, 0}).AsString());

    for (const Variant& word : Elements(ReadArray("SHAPES", "WORDS", id)))
        EXPECT_EQ("", word.AsString());
    // The MONEY column was never written: a null array id reads as zeros.
    TQORQuery* select = NewQuery("select MONEY from SHAPES where ID = " + std::to_string(id));
    // The check stops at the null flag of the column; no slice is fetched, as there is no array id
    // to fetch one with.
    select->ExecQuery();
    EXPECT_TRUE(select->Fields(0)->GetIsNull());
}

TEST_F(ArrayTest, NullAndMissingElementsReadAsZero)
{
    struct Case {
        std::string Column;
        std::vector<Variant> Values;
        std::vector<std::string> Expected;  // texts of all six elements
    };
    // The values are one-dimensional and shorter than the six elements of the column, which is
    // accepted: they fill it in row order and the rest stays zero. In the IT case the null and the
    // unassigned element give 0 at positions 1 and 2, and 4 still lands at position 3.
    const Case cases[] = {
        {"IT", {Variant(1), Null(), Variant(), Variant(4)}, {"1", "0", "0", "4", "0", "0"}},
        {"N9", {Null(), Variant(2.5)}, {"0", "2.5", "0", "0", "0", "0"}},
        {"CH", {Variant("a"), Null(), Variant("c")}, {"a", "", "c", "", "", ""}},
        {"VC", {Null(), Variant("bb")}, {"", "bb", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Column);
        const int id = NextId++;
        InsertArray("ELEMS", c.Column, id, ArrayOf(c.Values));
        std::vector<std::string> texts;
        // The format settings are passed explicitly so that 2.5 is written with a point whatever
        // the locale of the machine.
        for (const Variant& element : Elements(ReadArray("ELEMS", c.Column, id)))
            texts.push_back(element.AsString(PointSettings()));
        EXPECT_EQ(c.Expected, texts);
    }
    // Date elements never written are the server's day 0.
    const int id = NextId++;
    // A zero in a date slot is a valid date for the server and can't be told from a null element.
    // On the client's scale it is day -15018, not day 0.
    InsertArray("ELEMS", "DT", id, ArrayOf({Null()}));
    EXPECT_EQ(EncodeDate(1858, 11, 17), Elements(ReadArray("ELEMS", "DT", id))[0].AsDateTime());
}

// ---------------------------------------------------------------------------------------------
// Parameters

TEST_F(ArrayTest, ParametersBoundToArrayColumns)
{
    // Insert and update values carry the column's descriptor, also through the execution area of
    // a statement with a macro; a parameter compared with an array column has none.
    TQORQuery* insert = NewQuery("insert into @T%SHAPES (ID, ROW3) values (:ID, :V)");
    const int id = NextId++;
    insert->ParamByName("ID")->SetAsInteger(id);
    insert->Prepare();
    // Guards the test itself: if the macro no longer led to separate execution parameters, the
    // checks below would pass without covering that path.
    EXPECT_TRUE(insert->UseExecParams());
    ASSERT_NE(nullptr, insert->ParamByName("V")->ArrayObject());
    EXPECT_EQ("ROW3", insert->ParamByName("V")->ArrayObject()->ColumnName());
    insert->ParamByName("V")->SetAsVariant(ArrayOf({Variant(1), Variant(2), Variant(3)}));
    insert->ExecQuery();
    EXPECT_EQ(2, VarArrayGet(ReadArray("SHAPES", "ROW3", id), {2}).AsInteger());

    // A parameter that held a string before takes the array id as an array.
    TQORQuery* update = NewQuery("update SHAPES set ROW3 = :V where ID = :ID");
    update->Prepare();
    update->ParamByName("ID")->SetAsInteger(id);
    update->ParamByName("V")->SetAsString("text first");
    // SetAsString has turned the parameter into a text one. Assigning an array has to restore the
    // SQL type as well as the data, or the server would take the eight bytes of the id for text.
    update->ParamByName("V")->SetAsVariant(ArrayOf({Variant(7), Variant(8), Variant(9)}));
    EXPECT_EQ(SQL_ARRAY, update->ParamByName("V")->GetSQLType());
    update->ExecQuery();
    EXPECT_EQ(9, VarArrayGet(ReadArray("SHAPES", "ROW3", id), {3}).AsInteger());

    // Values of a non-array parameter are refused by name.
    ExpectClientError(59, "", [&] { update->ParamByName("ID")->SetArrayValue(ArrayOf({Variant(1)})); });
}

TEST_F(ArrayTest, ParameterWithoutColumnNamesIsNoArray)
{
    TQORQuery* select = NewQuery("select ID from SHAPES where ROW3 = :V");
    select->SetOptions(TpQORQueryOptions{qoNoForceIsNull});
    try {
        select->Prepare();
    } catch (const EQORInterBaseError& e) {
        // Whether an array may be compared with a parameter is up to the server. If it refuses at
        // prepare there is no parameter to examine, so the test is skipped rather than failed.
        GTEST_SKIP() << "the server refuses the comparison: " << e.Message();
    }
    TQORXSQLVAR* param = select->ParamByName("V");
    // The parameter stands in a condition and not as the value of a column, so there is nothing to
    // look a descriptor up by. Without one a Variant array can't be converted, and the assignment
    // below is refused.
    EXPECT_EQ(nullptr, param->ArrayObject());
    ExpectClientError(59, "", [&] { param->SetAsVariant(ArrayOf({Variant(1), Variant(2), Variant(3)})); });
}

// ---------------------------------------------------------------------------------------------
// Refused values and failed transfers

TEST_F(ArrayTest, ValuesTheColumnCannotHoldAreRefused)
{
    TQORQuery* insert = NewQuery("insert into SHAPES (ID, ROW3, GRID, WORDS, MONEY) values (:ID, :ROW3, :GRID, :WORDS, :MONEY)");
    insert->ParamByName("ID")->SetAsInteger(NextId++);
    insert->Prepare();
    // A 1 x 3 grid has exactly the three elements ROW3 can hold. It is still refused because it
    // has one dimension more than the column, so the element count alone doesn't decide.
    Variant twoDimensions = CreateVariantArray(std::vector<int32_t>{1, 1, 1, 3}, varVariant, 2);
    ExpectClientError(60, "Dimension 2 don't exist in \"SHAPES.ROW3\" ",
                      [&] { insert->ParamByName("ROW3")->SetAsVariant(twoDimensions); });
    // The element count is held against the whole column, not against one dimension: seven flat
    // values are too many for the 2 x 3 grid, while up to six would fill it row by row.
    ExpectClientError(-1, "Array \"SHAPES.ROW3\" holds 3 elements, the value has 4",
                      [&] { insert->ParamByName("ROW3")->SetAsVariant(ArrayOf({1, 2, 3, 4})); });
    ExpectClientError(-1, "Array \"SHAPES.GRID\" holds 6 elements, the value has 7", [&] {
        insert->ParamByName("GRID")->SetAsVariant(ArrayOf({"a", "b", "c", "d", "e", "f", "g"}));
    });
    ExpectClientError(-1, "An element of array \"SHAPES.GRID\" holds 5 bytes, the text has 6",
                      [&] { insert->ParamByName("GRID")->SetAsVariant(ArrayOf({"abcdef"})); });
    // The first text fits and the second doesn't, so the refusal comes after conversion has begun.
    // The null checks further down show that the parameter isn't left with a half-written array.
    ExpectClientError(-1, "An element of array \"SHAPES.WORDS\" holds 5 bytes, the text has 9",
                      [&] { insert->ParamByName("WORDS")->SetAsVariant(ArrayOf({"ok", "too long!"})); });
    // The scaled value has to fit 64 bits: 9.3e16 x 100 is 9.3e18, just above the limit of about
    // 9.22e18. 1e300 is far outside, and NaN is no number at all and fails no ordinary range
    // comparison written as "greater than".
    for (const Variant& tooLarge : {Variant(1e300), Variant(9.3e16), Variant(std::nan(""))}) {
        SCOPED_TRACE(tooLarge.AsString());
        ExpectClientError(33, "Invalid data conversion.",
                          [&] { insert->ParamByName("MONEY")->SetAsVariant(ArrayOf({tooLarge})); });
    }
    // 2147483648 is one more than a 4-byte integer holds. It must be refused and not wrapped round
    // to -2147483648.
    ExpectClientError(33, "", [&] { insert->ParamByName("ROW3")->SetAsVariant(ArrayOf({Variant(2147483648LL)})); });
    // Nothing was written: the parameters are still null.
    for (const char* name : {"ROW3", "GRID", "WORDS", "MONEY"})
        EXPECT_TRUE(insert->ParamByName(name)->GetIsNull()) << name;

    TQORQuery* elems = NewQuery("insert into ELEMS (ID, SI, N4, FL, DT) values (:ID, :SI, :N4, :FL, :DT)");
    elems->ParamByName("ID")->SetAsInteger(NextId++);
    elems->Prepare();
    struct Case {
        const char* Param;
        Variant Value;
    };
    // Each value lies just or well outside the storage of its column: N4 would need 32768 or
    // -40000 in two bytes, 1e39 exceeds the largest float of about 3.4e38, and the date is the day
    // before 1 January of year 1.
    const Case cases[] = {
        {"SI", Variant(32768)}, {"SI", Variant(-32769.0)}, {"N4", Variant(327.68)}, {"N4", Variant(-400)},
        {"FL", Variant(1e39)},  {"DT", Variant::FromDate(EncodeDate(1, 1, 1) - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Param) + " " + c.Value.AsString());
        ExpectClientError(33, "", [&] { elems->ParamByName(c.Param)->SetAsVariant(ArrayOf({c.Value})); });
    }
}

TEST_F(ArrayTest, FailedTransfersRaiseTheServerError)
{
    TQORQuery* select = NewQuery("select ROW3 from SHAPES");
    select->Prepare();
    const TpQORArray& row3 = *select->Fields(0)->ArrayObject();
    // An id the server never gave.
    ISC_QUAD bogus{12345, 678};
    EXPECT_THROW(row3.GetSlice(bogus, Database->Handle(), Transaction->Handle()), EQORInterBaseError);

    // A write without a transaction leaves the id as it was.
    std::vector<char> buffer(static_cast<size_t>(row3.GetSliceSize()) + 1, '\0');
    // A recognisable id, so that the checks below can tell whether the failed write touched it.
    ISC_QUAD id{1, 2};
    // A zero handle means that no transaction was started. PutSlice takes a pointer to the handle,
    // so the failure comes from the value behind it and not from a null pointer.
    isc_tr_handle noTransaction = 0;
    EXPECT_THROW(row3.PutSlice(buffer.data(), id, Database->Handle(), &noTransaction), EQORInterBaseError);
    EXPECT_EQ(1, id.gds_quad_high);
    EXPECT_EQ(2u, id.gds_quad_low);
}

TEST_F(ArrayTest, FailedLookupRaisesWhenTheArrayIsUsed)
{
    // A look-up that the server answers with an error doesn't throw from the constructor. The
    // object remembers the failure, reports no dimensions and an unknown type, and raises the
    // server error when a size or a slice is asked for.
    TpQORArray missing(Database->ClientLibrary(), Database->Handle(), Transaction->Handle(), "SHAPES", "NO_SUCH");
    EXPECT_EQ(0, missing.GetDimensions());
    EXPECT_EQ(ftUnknown, missing.FieldType());
    EXPECT_THROW(missing.GetSliceSize(), EQORInterBaseError);
    EXPECT_THROW(missing.GetSlice(ISC_QUAD{}, Database->Handle(), Transaction->Handle()), EQORInterBaseError);
    // Asking for a dimension is the exception: with a count of 0 the index is simply out of range,
    // so error 60 is raised and not the server's.
    ExpectClientError(60, "Dimension 0 don't exist in \"SHAPES.NO_SUCH\" ", [&] { missing.CheckDimension(0); });
    // The case of the names counts.
    TpQORArray folded(Database->ClientLibrary(), Database->Handle(), Transaction->Handle(), "LOWER", "VALS");
    EXPECT_THROW(folded.GetSliceSize(), EQORInterBaseError);
    TpQORArray exact(Database->ClientLibrary(), Database->Handle(), Transaction->Handle(), "lower", "vals");
    EXPECT_EQ(8, exact.GetSliceSize());
}

TEST_F(ArrayTest, LookupThatRaisesKeepsItsFailure)
{
    // Without a server error in the status vector the exception of the call itself is raised;
    // with one, the server error.
    auto plain = std::make_shared<TRaisingLookupLibrary>(Database->ClientLibrary(), false);
    // Position 1 holds the error code, and a nonzero value there reads as a failure. The stale
    // code must not be mistaken for the outcome of this look-up, or a server error would be raised
    // instead of "entry point missing".
    StatusVectorArray()[1] = isc_random;  // left over from an earlier call
    EXPECT_EQ("entry point missing", MessageOf<Exception>([&] {
                  TpQORArray array(plain, Database->Handle(), Transaction->Handle(), "SHAPES", "ROW3");
              }));
    auto filling = std::make_shared<TRaisingLookupLibrary>(Database->ClientLibrary(), true);
    const std::string message = MessageOf<EQORInterBaseError>(
        [&] { TpQORArray array(filling, Database->Handle(), Transaction->Handle(), "SHAPES", "ROW3"); });
    // The search text leaves out the first letter, so it matches whether or not the message was
    // capitalised on its way through the exception.
    EXPECT_NE(std::string::npos, message.find("ookup refused by the server")) << message;
}

TEST_F(ArrayTest, ArraysBeyondOneSliceAreRefused)
{
    TQORQuery* insert = NewQuery("insert into HUGE (ID, CELLS) values (:ID, :V)");
    insert->ParamByName("ID")->SetAsInteger(NextId++);
    insert->Prepare();
    TQORXSQLVAR* cells = insert->ParamByName("V");
    // The descriptor exists in spite of the size. The limit is enforced where a slice is needed,
    // so preparing a statement on such a table still works.
    ASSERT_NE(nullptr, cells->ArrayObject());
    const std::string text = "Array \"HUGE.CELLS\" is too large to be moved in one slice";
    ExpectClientError(-1, text, [&] { cells->GetArraySliceSize(); });
    // One element is enough to be refused, because a write moves the slice of the whole array and
    // not just the elements supplied.
    ExpectClientError(-1, text, [&] { cells->SetAsVariant(ArrayOf({Variant(1.0)})); });
    ExpectClientError(-1, text, [&] {
        cells->ArrayObject()->GetSlice(ISC_QUAD{}, Database->Handle(), Transaction->Handle());
    });
}

TEST_F(ArrayTest, AValueThatIsNoArrayWritesZeros)
{
    const int id = NextId++;
    // The row starts with nonzero values, so the zeros found at the end must come from the update.
    InsertArray("SHAPES", "ROW3", id, ArrayOf({Variant(1), Variant(2), Variant(3)}));
    TQORQuery* update = NewQuery("update SHAPES set ROW3 = :V where ID = :ID");
    update->Prepare();
    update->ParamByName("ID")->SetAsInteger(id);
    TQORXSQLVAR* row3 = update->ParamByName("V");
    // Called directly on the descriptor, with the parameter that is to receive the array id. A
    // scalar supplies no elements, so the buffer goes out as zeros and the 5 is not stored.
    row3->ArrayObject()->PutColumnArrayValues(Variant(5), *row3, Database->Handle(), Transaction->Handle());
    update->ExecQuery();
    for (const Variant& element : Elements(ReadArray("SHAPES", "ROW3", id)))
        EXPECT_EQ(0, element.AsInteger());
}

TEST_F(ArrayTest, VarcharLengthsOfARawSliceAreHeldToTheDeclaredLength)
{
    TQORQuery* insert = NewQuery("insert into SHAPES (ID, WORDS) values (:ID, :V)");
    const int id = NextId++;
    insert->ParamByName("ID")->SetAsInteger(id);
    insert->Prepare();
    TQORXSQLVAR* words = insert->ParamByName("V");
    const TpQORArray& array = *words->ArrayObject();
    // Three elements of 2 + 5 bytes; the last claims far more text than its slot holds.
    std::vector<char> slice(static_cast<size_t>(array.GetSliceSize()), '\0');
    // A slot is 7 bytes: a 2-byte length in the machine's byte order, then up to 5 bytes of text.
    // Slots 1 and 2 start at offsets 7 and 14, so a length can lie at an odd address, which is why
    // it is copied with memcpy and not stored through a pointer.
    const auto put = [&](int index, uint16_t length, const std::string& text) {
        std::memcpy(slice.data() + index * 7, &length, sizeof length);
        std::memcpy(slice.data() + index * 7 + 2, text.data(), text.size());
    };
    put(0, 2, "ab");
    put(1, 0, "");
    // The stored length says 65535, but the slot has room for 5 bytes and is the last of the 21.
    // Reading must stop at 5, or it would run past the end of the slice.
    put(2, 0xFFFF, "abcde");
    ISC_QUAD arrayId{};
    // The zero id asks for a new array, and PutSlice fills in the id it got. SetAsQuad then binds
    // that id as it is, so the handmade slice bypasses the conversion of Variants.
    array.PutSlice(slice.data(), arrayId, Database->Handle(), Transaction->Handle());
    words->SetAsQuad(arrayId);
    insert->ExecQuery();
    std::vector<std::string> texts;
    for (const Variant& element : Elements(ReadArray("SHAPES", "WORDS", id)))
        texts.push_back(element.AsString());
    EXPECT_EQ((std::vector<std::string>{"ab", "", "abcde"}), texts);
}

// ---------------------------------------------------------------------------------------------
// Text elements and the connection's character set

namespace {

struct TTextColumn {
    const char* Name;
    std::vector<Variant> Values;  // three elements
};

// Texts each column holds on either connection: a NONE column keeps the bytes the connection
// sends, so on a UTF8 connection a Cyrillic letter takes two of its five.
const std::vector<TTextColumn> TextColumns = {
    {"VN", {Variant("abcde"), Variant("\xE0\xE1"), Variant("")}},
    {"VW", {Variant("\xCF\xF0\xE8\xE2\xE5"), Variant("a b  "), Variant("")}},
    {"VU", {Variant("\xCF\xF0\xE8\xE2\xE5"), Variant("\xA8\xB8"), Variant("z")}},
    {"CN", {Variant("abcde"), Variant("\xE0\xE1"), Variant(" x ")}},
    {"CW", {Variant("\xCF\xF0\xE8\xE2\xE5"), Variant("ab"), Variant("")}},
    {"CU", {Variant("\xCF\xF0\xE8\xE2\xE5"), Variant(" \xFF"), Variant("abcde")}},
};

// Name must be one of the names in TextColumns, since the search result is dereferenced without a
// check. The comparison is by content because Name is a std::string.
const TTextColumn& TextColumn(const std::string& Name)
{
    return *std::find_if(TextColumns.begin(), TextColumns.end(), [&](const TTextColumn& t) { return t.Name == Name; });
}

// Values are compared as texts, so a mismatch is printed readably and one helper serves both text
// and integer arrays. The overload below does the same for the values a test started from.
std::vector<std::string> Texts(const Variant& Array)
{
    std::vector<std::string> texts;
    for (const Variant& element : Elements(Array))
        texts.push_back(element.AsString());
    return texts;
}

std::vector<std::string> Texts(const std::vector<Variant>& Values)
{
    std::vector<std::string> texts;
    for (const Variant& value : Values)
        texts.push_back(value.AsString());
    return texts;
}

// A 2 x 2 array of integers, bounds [0:1, 1:2], filled with First, First + 1, ... in row order.
Variant IntegerGrid(int First)
{
    // The two dimensions have different lower bounds, 0 and 1, so mixing them up would show.
    // IntegerGrid(7) holds 7 and 8 in row 0, 9 and 10 in row 1.
    Variant grid = CreateVariantArray(std::vector<int32_t>{0, 1, 1, 2}, varVariant, 2);
    UpdateVariantArrayElements(grid, [&](Variant& element, const TVariantArrayIndexes&, int, bool&) {
        element = Variant(First++);
    });
    return grid;
}

}  // namespace

TEST_F(ArrayTest, TextElementsRoundTripOnWin1251Utf8AndNoneConnections)
{
    for (const char* charSet : {"WIN1251", "UTF8", "NONE"}) {
        SCOPED_TRACE(charSet);
        // Each pass reconnects, which commits the rows of the pass before and frees its queries.
        // Values are given and compared in the program's single-byte encoding, so on UTF8 they are
        // converted in both directions.
        Connect(charSet);
        for (const TTextColumn& column : TextColumns) {
            SCOPED_TRACE(column.Name);
            const int id = NextId++;
            InsertArray("TEXTS", column.Name, id, ArrayOf(column.Values));
            EXPECT_EQ(Texts(column.Values), Texts(ReadArray("TEXTS", column.Name, id)));
        }
        const int id = NextId++;
        InsertArray("TEXTS", "N", id, IntegerGrid(7));
        const Variant grid = ReadArray("TEXTS", "N", id);
        ASSERT_EQ(2u, VarArrayDimCount(grid));
        // {1, 2} is the last element of [0:1, 1:2], the fourth in row order: 7 + 3 = 10.
        EXPECT_EQ(10, VarArrayGet(grid, {1, 2}).AsInteger());
        EXPECT_EQ((std::vector<std::string>{"7", "8", "9", "10"}), Texts(grid));
    }
}

TEST_F(ArrayTest, TextWrittenOnOneConnectionReadsTheSameOnTheOther)
{
    // The WIN1251 and UTF8 columns keep characters, whatever the connection sends them in.
    struct Case {
        const char* Writer;
        const char* Reader;
    };
    for (const Case& c : {Case{"WIN1251", "UTF8"}, Case{"UTF8", "WIN1251"}}) {
        SCOPED_TRACE(std::string(c.Writer) + " -> " + c.Reader);
        Connect(c.Writer);
        std::vector<int> ids;
        // VN and CN are left out because a NONE column hands back the bytes of the writing
        // connection, which mean something else on a connection with another character set.
        for (const char* name : {"VW", "VU", "CW", "CU"}) {
            ids.push_back(NextId++);
            InsertArray("TEXTS", name, ids.back(), ArrayOf(TextColumn(name).Values));
        }
        // Commits the writer's rows and frees its queries. The ids are plain integers kept in a
        // local vector, so they outlive the switch.
        Connect(c.Reader);
        // Walks the ids in step with the names, so both loops have to list the columns in the same
        // order.
        size_t i = 0;
        for (const char* name : {"VW", "VU", "CW", "CU"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Texts(TextColumn(name).Values), Texts(ReadArray("TEXTS", name, ids[i++])));
        }
    }
}

TEST_F(ArrayTest, TextElementsAreSizedByTheConnectionsBytesPerCharacter)
{
    struct Case {
        const char* CharSet;
        const char* Column;
        int SliceSize;
    };
    // Three elements of five characters: one byte each on WIN1251, up to four on UTF8; VARCHAR
    // elements carry their 2-byte length.
    const Case cases[] = {
        {"WIN1251", "VN", 21}, {"WIN1251", "VU", 21}, {"WIN1251", "CU", 15},
        {"UTF8", "VN", 66},    {"UTF8", "VW", 66},    {"UTF8", "CW", 60}, {"UTF8", "CU", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.CharSet) + " " + c.Column);
        Connect(c.CharSet);
        TQORQuery* select = NewQuery(std::string("select ") + c.Column + " from TEXTS");
        select->Prepare();
        ASSERT_NE(nullptr, select->Fields(0)->ArrayObject());
        EXPECT_EQ(c.SliceSize, select->Fields(0)->GetArraySliceSize());
    }
    // A raw slice on UTF8 holds UTF-8 texts; a CHAR slot's zero bytes end its text.
    Connect("UTF8");
    TQORQuery* insert = NewQuery("insert into TEXTS (ID, CW, VW) values (:ID, :CW, :VW)");
    const int id = NextId++;
    insert->ParamByName("ID")->SetAsInteger(id);
    insert->Prepare();
    for (const char* name : {"CW", "VW"}) {
        TQORXSQLVAR* param = insert->ParamByName(name);
        const TpQORArray& array = *param->ArrayObject();
        const bool varying = std::string(name) == "VW";
        // Distance from one element to the next: 20 bytes of text, plus the 2-byte length for
        // VARCHAR.
        const size_t element = varying ? 22 : 20;
        std::vector<char> slice(static_cast<size_t>(array.GetSliceSize()), '\0');
        const std::string text = AnsiToUtf8("\xE0\xE1");
        // Offset of the text inside its slot: a VARCHAR text follows its length, a CHAR text
        // starts at once. The two letters take 4 bytes in UTF-8, so the length written below is 4.
        const size_t at = varying ? 2 : 0;
        if (varying)
            slice[0] = static_cast<char>(text.size());
        std::memcpy(slice.data() + at, text.data(), text.size());
        // The second element gets a single letter and, for VARCHAR, the length 1. Just the first
        // length byte is set, which is the low one on a little-endian machine; the other is still
        // zero. The third element stays zero and reads as an empty text.
        slice[element + at] = 'x';
        if (varying)
            slice[element] = 1;
        ISC_QUAD arrayId{};
        array.PutSlice(slice.data(), arrayId, Database->Handle(), Transaction->Handle());
        param->SetAsQuad(arrayId);
    }
    insert->ExecQuery();
    for (const char* name : {"CW", "VW"})
        EXPECT_EQ((std::vector<std::string>{"\xE0\xE1", "x", ""}), Texts(ReadArray("TEXTS", name, id))) << name;
}

TEST_F(ArrayTest, TextsTheColumnCannotHoldAreRefused)
{
    Connect("UTF8");
    TQORQuery* insert = NewQuery("insert into TEXTS (ID, VN, CU) values (:ID, :VN, :CU)");
    insert->ParamByName("ID")->SetAsInteger(NextId++);
    insert->Prepare();
    // Three Cyrillic letters are six bytes in a NONE column of five.
    ExpectClientError(-1, "An element of array \"TEXTS.VN\" holds 5 bytes, the text has 6",
                      [&] { insert->ParamByName("VN")->SetAsVariant(ArrayOf({"\xE0\xE1\xE2"})); });
    // This limit counts characters. Six letters are 12 bytes in UTF-8 and would fit the 20-byte
    // slot, so a check of the slot size alone would let them through to a column of five
    // characters.
    ExpectClientError(-1, "An element of array \"TEXTS.CU\" holds 5 bytes, the text has 6",
                      [&] { insert->ParamByName("CU")->SetAsVariant(ArrayOf({"\xE0\xE1\xE2\xE3\xE4\xE5"})); });
}

// ---------------------------------------------------------------------------------------------
// Array fields of a dataset, and array columns through a provider

namespace {

// A 2 x 3 array of Variants with the bounds of the ELEMS columns, [-1:0, 0:2], in row order.
Variant ElemsGrid(const std::vector<Variant>& Values)
{
    Variant grid = CreateVariantArray(std::vector<int32_t>{-1, 0, 0, 2}, varVariant, 2);
    size_t n = 0;
    UpdateVariantArrayElements(grid, [&](Variant& element, const TVariantArrayIndexes&, int, bool&) {
        // A short list leaves the remaining elements unassigned, so ElemsGrid({Variant("abcdef")})
        // is a full 2 x 3 grid with one text in [-1, 0].
        element = n < Values.size() ? Values[n++] : Variant();
    });
    return grid;
}

const std::vector<Variant> FirstNumbers = {Variant(1), Variant(-2), Variant(3), Variant(40), Variant(0), Variant(6)};
const std::vector<Variant> LaterNumbers = {Variant(9), Variant(8), Variant(7), Variant(6), Variant(5), Variant(-4)};
const std::vector<Variant> FirstWords = {Variant("a"), Variant("\xE0\xE1"), Variant(""), Variant("abcde"), Variant(" x"), Variant("z")};
const std::vector<Variant> LaterWords = {Variant("\xCF\xF0\xE8"), Variant(""), Variant("q"), Variant("r s"), Variant("t"), Variant("\xFF")};

}  // namespace

// Adds datasets to the fixture. An array field's buffer holds the array id and not the elements,
// so these tests separate two steps: writing an array, which gives the field a new id, and storing
// that id in the row.
class ArrayDataSetTest : public ArrayTest {
protected:
    // A row of ELEMS with IT and VC written, and a dataset on it (not open), whose update
    // transaction is UpdateTransaction (the read transaction when null).
    TpQORDataSet* NewElemsDataSet(int Id, TQORTransaction* UpdateTransaction = nullptr)
    {
        // The row isn't committed here. A dataset reading through Transaction sees it, but another
        // transaction doesn't until a commit.
        TQORQuery* insert = NewQuery("insert into ELEMS (ID, IT, VC) values (:ID, :IT, :VC)");
        insert->ParamByName("ID")->SetAsInteger(Id);
        insert->Prepare();
        insert->ParamByName("IT")->SetAsVariant(ElemsGrid(FirstNumbers));
        insert->ParamByName("VC")->SetAsVariant(ElemsGrid(FirstWords));
        insert->ExecQuery();
        auto* dataSet = new TpQORDataSet(Form.get());
        dataSet->SetName("ELEMS_DS");
        dataSet->SetDatabase(Database.get());
        dataSet->SetTransaction(Transaction);
        dataSet->SetUpdateTransaction(UpdateTransaction ? UpdateTransaction : Transaction);
        // N4 is selected although the insert leaves it out, which gives the tests an array field
        // that is null.
        dataSet->SelectSQL()->SetText("select ID, IT, VC, N4 from ELEMS where ID = " + std::to_string(Id));
        dataSet->UpdateSQL()->SetText("update ELEMS set IT = :IT, VC = :VC where ID = :OLD_ID");
        return dataSet;
    }

    // The dataset of NewElemsDataSet, open, and its two array fields.
    struct TOpenElems {
        TpQORDataSet* DataSet;
        TQORArrayField* Numbers;
        TQORArrayField* Words;
    };
    TOpenElems OpenElems(int Id, TQORTransaction* UpdateTransaction = nullptr)
    {
        TpQORDataSet* dataSet = NewElemsDataSet(Id, UpdateTransaction);
        dataSet->Open();
        // The field pointers belong to the open dataset. ArrayField returns null for a field of
        // another class, so callers assert on the pointers before using them.
        return {dataSet, ArrayField(dataSet, "IT"), ArrayField(dataSet, "VC")};
    }

    static TQORArrayField* ArrayField(TDataSet* DataSet, const std::string& Name)
    {
        auto* field = dynamic_cast<TQORArrayField*>(DataSet->FieldByName(Name));
        EXPECT_NE(nullptr, field) << Name;
        return field;
    }

    // The id an array field holds.
    static ISC_QUAD HeldId(TField* Field)
    {
        // GetData copies the raw content of the field, which for an array field is its 8-byte id.
        // It returns false for a null field, and the zero id is then returned along with the
        // recorded failure.
        ISC_QUAD id{};
        EXPECT_TRUE(Field->GetData(&id));
        return id;
    }

    // Stores the ids the fields hold into row Id through Through (what posting the record does).
    void StoreIds(int Id, TField* Numbers, TField* Words, TQORTransaction* Through)
    {
        // Built by hand because NewQuery ties its queries to the test's main transaction, and here
        // the caller chooses. The ids must be stored in the transaction in which their arrays were
        // written.
        auto* update = new TQORQuery(Form.get());
        update->SetDatabase(Database.get());
        update->SetTransaction(Through);
        update->SQL()->SetText("update ELEMS set IT = :IT, VC = :VC where ID = :ID");
        update->Prepare();
        update->ParamByName("ID")->SetAsInteger(Id);
        // Passes the id on without reading or rewriting the elements.
        update->ParamByName("IT")->SetAsQuad(HeldId(Numbers));
        update->ParamByName("VC")->SetAsQuad(HeldId(Words));
        update->ExecQuery();
    }
};

TEST_F(ArrayDataSetTest, FieldValuesAreTheWholeArrays)
{
    const auto [dataSet, numbers, words] = OpenElems(NextId++);
    TQORArrayField* never = ArrayField(dataSet, "N4");
    ASSERT_TRUE(numbers && words && never);
    // The declared type describes the stored id, not the elements. Value is what fetches the array
    // and returns it as a Variant.
    EXPECT_EQ(ftBytes, numbers->DataType());

    const Variant grid = numbers->Value();
    ASSERT_EQ(2u, VarArrayDimCount(grid));
    EXPECT_EQ(-1, VarArrayLowBound(grid, 1));
    EXPECT_EQ(2, VarArrayHighBound(grid, 2));
    EXPECT_EQ(40, VarArrayGet(grid, {0, 0}).AsInteger());
    EXPECT_EQ(Texts(FirstNumbers), Texts(grid));
    EXPECT_EQ(Texts(FirstWords), Texts(words->Value()));
    // The display text tells the two states apart by case alone: "(ARRAY)" for a field with an
    // array, "(Array)" for a null one.
    EXPECT_EQ("(ARRAY)", words->DisplayText());

    // A column never written is null.
    EXPECT_TRUE(never->Value().IsNull());
    EXPECT_EQ("(Array)", never->DisplayText());

    // Outside the edit and insert states nothing is written.
    ExpectClientError(42, "", [&] { numbers->SetValue(ElemsGrid(LaterNumbers)); });
    // Reads the value again after the refused write, to show that the held id wasn't changed
    // before the state was checked.
    EXPECT_EQ(Texts(FirstNumbers), Texts(numbers->Value()));
    dataSet->Close();
}

TEST_F(ArrayDataSetTest, FieldValuesWrittenWhileEditingRoundTrip)
{
    const int id = NextId++;
    const auto [dataSet, numbers, words] = OpenElems(id);
    ASSERT_TRUE(numbers && words);
    dataSet->Edit();
    // The new array goes to the server at once and the field takes its id. The table row still
    // refers to the old array until the id is stored by an update.
    numbers->SetValue(ElemsGrid(LaterNumbers));
    words->SetValue(ElemsGrid(LaterWords));
    EXPECT_TRUE(dataSet->Modified());
    EXPECT_EQ(Texts(LaterNumbers), Texts(numbers->Value()));
    EXPECT_EQ(Texts(LaterWords), Texts(words->Value()));
    // A value the column cannot hold changes nothing.
    ExpectClientError(-1, "An element of array \"ELEMS.VC\" holds 5 bytes, the text has 6",
                      [&] { words->SetValue(ElemsGrid({Variant("abcdef")})); });
    // The text was refused before the field got a new id, so it still leads to the array set just
    // before.
    EXPECT_EQ(Texts(LaterWords), Texts(words->Value()));

    // The ids have to be stored before Cancel, which restores the record buffer and with it the
    // old ids. The row keeps the new arrays even though the dataset has dropped its edit.
    StoreIds(id, numbers, words, Transaction);
    dataSet->Cancel();
    EXPECT_EQ(Texts(LaterNumbers), Texts(ReadArray("ELEMS", "IT", id)));
    EXPECT_EQ(Texts(LaterWords), Texts(ReadArray("ELEMS", "VC", id)));

    // Null clears the field.
    dataSet->Edit();
    // Null is stored as a null id. No array of zeros is written, which sets it apart from
    // assigning an array of null elements.
    numbers->SetValue(Null());
    EXPECT_TRUE(numbers->IsNull());
    EXPECT_TRUE(numbers->Value().IsNull());
    dataSet->Cancel();
    dataSet->Close();
}

TEST_F(ArrayDataSetTest, AnArrayWrittenInTheUpdateTransactionReadsThere)
{
    // The second transaction is configured but not started, so the test can see whether writing a
    // field starts it.
    TQORTransaction* update = new TQORTransaction(Form.get());
    update->SetDefaultDatabase(Database.get());
    for (const char* line : {"write", "nowait", "rec_version", "read_committed"})
        update->TRParams()->Add(line);
    const int id = NextId++;
    const auto [dataSet, numbers, words] = OpenElems(id, update);
    ASSERT_TRUE(numbers && words);
    // The row is seen by the update transaction.
    Transaction->CommitRetaining();
    // Edit comes after the commit because the row was inserted by Transaction, and the update
    // transaction couldn't change a row it doesn't see.
    dataSet->Edit();
    // The update transaction starts for the write.
    numbers->SetValue(ElemsGrid(LaterNumbers));
    EXPECT_TRUE(update->Active());
    // Until its id is stored in a row, the new array belongs to the transaction that wrote it. The
    // field therefore has to read it through the update transaction, while VC, not written, goes
    // on using the read transaction.
    EXPECT_EQ(Texts(LaterNumbers), Texts(numbers->Value()));
    // The other field still reads its value in the read transaction.
    EXPECT_EQ(Texts(FirstWords), Texts(words->Value()));
    // Goes through the same update transaction that wrote the array. The VC id is passed along
    // too, though it was read in the other transaction, because the statement sets both columns.
    StoreIds(id, numbers, words, update);
    // Has to come before the read below, which runs in Transaction and finds the new array just
    // because it was committed and that transaction is read_committed.
    update->Commit();
    dataSet->Cancel();
    Transaction->CommitRetaining();
    EXPECT_EQ(Texts(LaterNumbers), Texts(ReadArray("ELEMS", "IT", id)));
    dataSet->Close();
}

TEST_F(ArrayDataSetTest, ProviderCarriesTheElementsIntoAClientDataSet)
{
    const int id = NextId++;
    TpQORDataSet* source = NewElemsDataSet(id);
    // N4 is left out, so the client dataset gets the key and the two arrays that have values.
    source->SelectSQL()->SetText("select ID, IT, VC from ELEMS where ID = " + std::to_string(id));
    // The provider generates the statements, as for the converter's datasets.
    source->UpdateSQL()->Clear();
    auto* provider = new TDataSetProvider(Form.get());
    provider->SetName("ArrayProvider");
    provider->SetDataSet(source);
    auto* client = new TClientDataSet(Form.get());
    // The client finds the provider by its component name, so the name must match and both are
    // given the same owner.
    client->SetProviderName("ArrayProvider");
    client->Open();
    ASSERT_EQ(1, client->RecordCount());
    TField* numbers = client->FieldByName("IT");
    TField* words = client->FieldByName("VC");
    // The client dataset holds the elements themselves as a Variant. An array id would be of no
    // use there, since it means something just to the connection it came from.
    EXPECT_EQ(ftVariant, numbers->DataType());
    const Variant grid = numbers->Value();
    ASSERT_EQ(2u, VarArrayDimCount(grid));
    EXPECT_EQ(-1, VarArrayLowBound(grid, 1));
    EXPECT_EQ(0, VarArrayLowBound(grid, 2));
    EXPECT_EQ(Texts(FirstNumbers), Texts(grid));
    EXPECT_EQ(Texts(FirstWords), Texts(words->Value()));

    // Changed and inserted arrays reach the server through the provider.
    client->Edit();
    words->SetValue(ElemsGrid(LaterWords));
    client->Post();
    const int added = NextId++;
    client->Append();
    client->FieldByName("ID")->SetAsInteger(added);
    // The field objects belong to the dataset, not to a record. After Append the same pointer
    // writes into the new record, and VC is left unset there.
    numbers->SetValue(ElemsGrid(LaterNumbers));
    client->Post();
    // -1 sets no limit on errors, so the whole delta is tried, and the result is the number of
    // records that failed. The first error text is added to the message if there is one.
    EXPECT_EQ(0, client->ApplyUpdates(-1)) << (client->UpdateErrors().empty() ? "" : client->UpdateErrors()[0]);
    EXPECT_EQ(Texts(LaterWords), Texts(ReadArray("ELEMS", "VC", id)));
    // IT wasn't changed in the edited record and must come through the update untouched.
    EXPECT_EQ(Texts(FirstNumbers), Texts(ReadArray("ELEMS", "IT", id)));
    EXPECT_EQ(Texts(LaterNumbers), Texts(ReadArray("ELEMS", "IT", added)));
    TQORQuery* select = NewQuery("select VC from ELEMS where ID = " + std::to_string(added));
    select->ExecQuery();
    // The appended record had no VC, which must arrive as null and not as an array of zeros.
    EXPECT_TRUE(select->Fields(0)->GetIsNull());
}

TEST_F(ArrayDataSetTest, TheSourcesOwnStatementTakesArraysOfTheDelta)
{
    const int id = NextId++;
    TpQORDataSet* source = NewElemsDataSet(id);
    // Unlike the test above, UpdateSQL is kept here, so the changes go through the dataset's own
    // statement. It sets both IT and VC and finds the row by :OLD_ID.
    source->SelectSQL()->SetText("select ID, IT, VC from ELEMS where ID = " + std::to_string(id));
    auto* provider = new TDataSetProvider(Form.get());
    provider->SetName("OwnProvider");
    provider->SetDataSet(source);
    auto* client = new TClientDataSet(Form.get());
    client->SetProviderName("OwnProvider");
    client->Open();
    client->Edit();
    client->FieldByName("IT")->SetValue(ElemsGrid(LaterNumbers));
    client->Post();
    EXPECT_EQ(0, client->ApplyUpdates(-1)) << (client->UpdateErrors().empty() ? "" : client->UpdateErrors()[0]);
    EXPECT_EQ(Texts(LaterNumbers), Texts(ReadArray("ELEMS", "IT", id)));
    // VC wasn't edited, yet the statement assigns it. Its parameter has to be given the unchanged
    // elements, or the update would wipe the column.
    EXPECT_EQ(Texts(FirstWords), Texts(ReadArray("ELEMS", "VC", id)));
}

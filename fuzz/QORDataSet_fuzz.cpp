// A buffered dataset over a client library that describes its columns and fills its rows from the
// input: types, lengths, scales, character sets and nullability of up to eight columns, then the
// bytes of a few rows. Opening the dataset, walking it both ways and reading every value as text
// and as a variant must either work or raise one of the library's exceptions; the sanitizers
// catch every read or write outside a buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/support/FakeClientLibrary.h"
#include "QORDatabase.h"
#include "SysUtils.h"
#include "pQORDataSet.h"

namespace {

using TColumn = TFakeClientLibrary::TColumn;
using TCell = TFakeClientLibrary::TCell;

const char* const Select = "select * from FUZZ";

// The types a server describes, and their lengths.
struct TTypeLength {
    int Type;
    int Length;
};
const TTypeLength Types[] = {
    {SQL_TEXT, 10},   {SQL_VARYING, 20},    {SQL_SHORT, 2},   {SQL_LONG, 4},         {SQL_FLOAT, 4},
    {SQL_DOUBLE, 8},  {SQL_TIMESTAMP, 8},   {SQL_BLOB, 8},    {SQL_TYPE_DATE, 4},    {SQL_TYPE_TIME, 4},
    {SQL_INT64, 8},   {SQL_BOOLEAN, 1},     {SQL_TEXT, 0},    {SQL_VARYING, 0},      {SQL_TEXT, 16},
    {SQL_D_FLOAT, 8}, {SQL_ARRAY, 8},       {SQL_QUAD, 8},    {SQL_NULL, 0},         {32764, 1},
};
const char* const CharSets[] = {"NONE", "WIN1251", "UTF8", "UNICODE_FSS", "OCTETS"};

TColumn FuzzedColumn(FuzzedDataProvider& Input, int Index)
{
    TColumn column;
    const TTypeLength& type = Types[Input.ConsumeIntegralInRange<size_t>(0, std::size(Types) - 1)];
    column.Type = type.Type;
    column.Length = type.Length;
    switch (Input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:  // any length at all
        column.Length = Input.ConsumeIntegral<int16_t>();
        break;
    case 1:  // a text of another length
        column.Length = Input.ConsumeIntegralInRange<int>(0, 300);
        break;
    default:
        break;
    }
    column.Scale = Input.ConsumeBool() ? 0 : Input.ConsumeIntegralInRange<int>(-20, 2);
    column.SubType = Input.ConsumeIntegralInRange<int>(0, 5);
    column.Nullable = Input.ConsumeBool();
    column.Name = "C" + std::to_string(Index);
    column.Relation = Input.ConsumeBool() ? std::string() : "T";
    return column;
}

TCell FuzzedCell(FuzzedDataProvider& Input, const TColumn& Column)
{
    TCell cell;
    cell.Null = Input.ConsumeIntegralInRange<int>(0, 4) == 0;
    cell.Bytes = Input.ConsumeBytesAsString(static_cast<size_t>(
        Input.ConsumeIntegralInRange<int>(0, TFakeClientLibrary::BufferSize(Column))));
    return cell;
}

void ReadRow(TpQORDataSet& DataSet)
{
    for (int i = 0; i < DataSet.FieldCount(); ++i) {
        TField* field = DataSet.Fields()->Fields(i);
        try {
            field->AsString();
            field->Value();
            field->IsNull();
        } catch (const Exception&) {
            // A value the field cannot show is refused with the library's or the platform's error.
        }
    }
}

void Walk(TQORDatabase& Database, TQORTransaction& Transaction, bool TrimCharFields)
{
    TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
    dataSet->SetName("DS");
    dataSet->SetDatabase(&Database);
    dataSet->SetTransaction(&Transaction);
    dataSet->SelectSQL()->SetText(Select);
    if (TrimCharFields) dataSet->SetOptions(dataSet->Options() + TpQORDsOptions{poTrimCharFields});
    dataSet->Open();
    for (; !dataSet->Eof(); dataSet->Next()) ReadRow(*dataSet);
    for (dataSet->Last(); !dataSet->Bof(); dataSet->Prior()) ReadRow(*dataSet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const std::shared_ptr<TFakeClientLibrary> library = [] {
        auto fake = TFakeClientLibrary::Register("fuzz-client");
        fake->Select = Select;
        return fake;
    }();
    FuzzedDataProvider input(Data, Size);
    const std::string charSet = CharSets[input.ConsumeIntegralInRange<size_t>(0, std::size(CharSets) - 1)];
    const bool trim = input.ConsumeBool();
    library->Columns.clear();
    library->Rows.clear();
    const int columns = input.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < columns; ++i) library->Columns.push_back(FuzzedColumn(input, i));
    const int rows = input.ConsumeIntegralInRange<int>(0, 4);
    for (int r = 0; r < rows; ++r) {
        TFakeClientLibrary::TRow row;
        for (const TColumn& column : library->Columns) row.push_back(FuzzedCell(input, column));
        library->Rows.push_back(std::move(row));
    }

    TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
    database->SetName("DB");
    database->SetLibraryName(library->LibraryName());
    database->SetDBName("fuzz.fdb");
    database->ConnectParams()->SetCharSet(charSet);
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    try {
        database->Connect();
        transaction->StartTransaction();
        Walk(*database, *transaction, trim);
    } catch (const Exception&) {
        // Refused descriptions and values: the library's clear errors are the expected outcome.
    }
    return 0;
}

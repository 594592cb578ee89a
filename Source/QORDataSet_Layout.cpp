// The buffered dataset: record layout, fetching rows into the records cache, reading and writing
// cache records, record buffers and calculated fields.
#include <algorithm>
#include <cstring>
#include <memory>

#include <ibase.h>

#include "QORConsts.h"
#include "QORDataSet.h"
#include "QORFields.h"
#include "StrUtil.h"
#include "qor.h"

namespace {

// The server's day number of 0001-01-01 less one: day numbers count from 1858-11-17.
constexpr int32_t DayOffset = 678576;
// Firebird 3 describes BOOLEAN columns as SQL_BOOLEAN; the layout keeps them as SQL_BOOLEAN16.
int ColumnType(const XSQLVAR& Var)
{
    const int type = Var.sqltype & ~1;
    return type == SQL_BOOLEAN ? SQL_BOOLEAN16 : type;
}

// A BOOLEAN of the newer servers, laid out as code 590, keeps its described byte.
int ColumnSize(int Type, const XSQLVAR& Var)
{
    const int fixed = Type == SQL_BOOLEAN16 ? -1 : FixedSQLTypeSize(Type);
    return fixed >= 0 ? fixed : Var.sqllen;
}

// A text longer than its column: the client library's row cannot be trusted.
[[noreturn]] void RaiseColumnTextTooLong(const TQORXSQLVAR& Var, int Length)
{
    RaiseClientErrorFmt(SColumnTextTooLong, {Var.FullColumnName(), Length, static_cast<int>(Var.GetSqlVar()->sqllen)});
}

// The characters a CHAR column holds when each takes several bytes (UTF8 four, UNICODE_FSS
// three); 0 for one byte a character.
int DeclaredChars(const XSQLVAR& Var)
{
    switch (Var.sqlsubtype & 0xFF) {
    case CharSetUtf8:
        return Var.sqllen / 4;
    case CharSetUnicodeFss:
        return Var.sqllen / 3;
    default:
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout

void TQORCustomDataSet::BuildRecordLayout()
{
    TQORXSQLDA* row = FSelectQuery->Current();
    const int columns = row->Count();
    FFieldDescrs->SetCapacity(columns);
    int offset = RecordHeaderSize + columns;
    FCacheRecordSize = 1 + columns;
    int stringCount = 0;
    for (int i = 0; i < columns; ++i) {
        TQORXSQLVAR* var = row->GetVars(i);
        const XSQLVAR& x = *var->GetSqlVar();
        const int type = ColumnType(x);
        const int size = ColumnSize(type, x);
        TFieldType defType = ftUnknown;
        for (int d = 0; d < FieldDefs()->Count(); ++d)
            if (FieldDefs()->Items(d)->FieldNo() == i + 1)
                defType = FieldDefs()->Items(d)->DataType();
        const bool longString = (type == SQL_TEXT || type == SQL_VARYING) && defType != ftGuid && size > 12;
        const uint8_t kind = defType == ftWideString ? fdkWideString : defType == ftGuid ? fdkGuid : fdkOrdinary;
        TQORFieldDescr* descr = FFieldDescrs->Add(static_cast<uint16_t>(type), static_cast<int16_t>(x.sqlscale),
                                                  static_cast<int16_t>(size), (x.sqltype & 1) != 0,
                                                  IsDBKeyName(var->GetSQLName()), longString, kind);
        if (type == SQL_TEXT && !longString && kind != fdkGuid)
            descr->CharLength = static_cast<int16_t>(DeclaredChars(x));
        if (longString) {
            descr->StringIndex = stringCount++;
        } else {
            descr->StringIndex = -1;
            descr->Offset = offset;
            offset += size;
            FCacheRecordSize += size;
        }
    }
    for (int i = 0; i < FFieldDescrs->Count(); ++i) {
        TQORFieldDescr* descr = FFieldDescrs->Items(i);
        if (!descr->IsLongString)
            continue;
        descr->Offset = offset;
        offset += 4 + descr->Size;
    }
    FBlobSlotOffset = offset;
    FCacheBlobSlotOffset = FCacheRecordSize;
    FLongStringCount = stringCount;
    BuildInPlaceColumns();
    BuildFetchPlan();
}

void TQORCustomDataSet::CreateRecordLayoutAndCache()
{
    ClearRecordLayoutAndCache();
    if (TQORDatabase* database = Database()) {
        const std::string charSet = UpperASCII(database->ConnectParams()->CharSet());
        FIsUnicode = charSet == "UNICODE_FSS" || charSet == "UTF8";
    }
    BuildRecordLayout();
    FCalcFieldsOffset = FBlobSlotOffset + 4 * BlobFieldCount();
    FRecordBufferSize = FCalcFieldsOffset + CalcFieldsSize();
    FCacheRecordSize += 4 * BlobFieldCount();
    FCalcFieldsCached = FOptions.Contains(poCacheCalcFields);
    const int cacheRecordSize = FCacheRecordSize + (FCalcFieldsCached ? CalcFieldsSize() : 0);
    FCache.reset(new TRecordsCache(FCacheModelOptions->BufferChunks(), FRecordBufferSize, cacheRecordSize,
                                   FLongStringCount));
    FCache->AddBlock();
    FCache->SetCachedUpdates(FCachedUpdates);
    int number = 0;
    for (int i = 0; i < FFieldDescrs->Count(); ++i) {
        const TQORFieldDescr* descr = FFieldDescrs->Items(i);
        if (descr->IsLongString)
            FCache->SetStringFieldInfo(++number, descr->Offset - StatusByteOffset, descr->Size);
    }
    FCachedRows = 0;
    FCurrentIndex = -1;
}

void TQORCustomDataSet::ClearRecordLayoutAndCache()
{
    FreeBlobStreams();
    FCache.reset();
    FFieldDescrs->Clear();
    FInPlaceColumns.clear();
    FInPlaceColumnCount = 0;
    FFetchPlan.clear();
    FCachedRows = 0;
    FCurrentIndex = -1;
    FRecordBufferSize = 0;
    FCacheRecordSize = 0;
    FBlobSlotOffset = 0;
    FCacheBlobSlotOffset = 0;
    FCalcFieldsOffset = 0;
    FLongStringCount = 0;
}

int TQORCustomDataSet::CacheSlot(int RecIndex) const
{
    if (FUniDirectional || IsLimitedModel())
        return RecIndex % FCacheModelOptions->BufferChunks() + 1;
    return RecIndex + 1;
}

// ---------------------------------------------------------------------------------------------
// Blob slots

void TQORCustomDataSet::FreeBlobStream(uint32_t Id)
{
    const auto found = FBlobStreams.find(Id);
    if (found == FBlobStreams.end()) return;
    TObject* stream = found->second;
    FBlobStreams.erase(found);
    stream->Free();
}

TObject* TQORCustomDataSet::BlobStreamOf(uint32_t Id) const
{
    const auto found = FBlobStreams.find(Id);
    return found == FBlobStreams.end() ? nullptr : found->second;
}

void TQORCustomDataSet::ReleaseBlobSlots(uint8_t* CacheRecord)
{
    for (int i = 0; i < BlobFieldCount(); ++i) {
        uint8_t* slot = CacheRecord + FCacheBlobSlotOffset + 4 * i;
        uint32_t id;
        std::memcpy(&id, slot, sizeof id);
        if (id == 0)
            continue;
        FreeBlobStream(id);
        std::memset(slot, 0, sizeof id);
    }
}

// ---------------------------------------------------------------------------------------------
// Fetching

inline void TQORCustomDataSet::PutStringCell(TRecordBuffer Buffer, const TQORFieldDescr& Descr, std::string_view Value)
{
    WriteStringCell(Buffer + Descr.Offset, Descr.Size, Value);
}

// Inline: the fetch passes here once per VARCHAR column of every row.
[[gnu::always_inline]] inline void TQORCustomDataSet::StoreFetchedVarying(const TQORFieldDescr& Descr, XSQLVAR& X,
                                                                          const TQORXSQLDA& Row, int J, uint8_t* Target,
                                                                          int K, TRecordBuffer Strings)
{
    int16_t length;
    std::memcpy(&length, X.sqldata, sizeof length);
    if (length < 0 || length > X.sqllen)
        RaiseColumnTextTooLong(*Row.GetVars(J), length);
    // Another statement's column may be shorter than the select statement's.
    const int available = std::min<int>(Descr.Size, X.sqllen);
    const int chars = std::min<int>(length, available);
    if (chars == 0) {
        if (Descr.IsLongString) {
            FCache->SetStringValue(Descr.StringIndex, K, std::string());
            if (Strings)
                PutStringCell(Strings, Descr, std::string_view());
        } else {
            std::memset(Target, 0, static_cast<size_t>(Descr.Size));
        }
        return;
    }
    char* text = X.sqldata + 2;
    if (chars < X.sqllen)
        text[chars] = 0;
    if (Descr.IsLongString) {
        const std::string_view stored = FCache->SetFetchedStringBuf(Descr.StringIndex, K, chars, text);
        if (Strings)
            PutStringCell(Strings, Descr, stored);
    } else {
        std::memset(Target, 0, static_cast<size_t>(Descr.Size));
        std::memcpy(Target, text, static_cast<size_t>(available));
    }
}

// Column I of cache record K (at Record) from X, entry J of Row, in the select column's form.
// Inlined into the loops of both kinds of row: the select's own row, the common one, then goes
// through its columns without a test of which row it is.
[[gnu::always_inline]] inline void TQORCustomDataSet::StoreFetchedColumn(const TFetchColumn& Column, int I, XSQLVAR& X,
                                                                         bool IsNull, uint8_t* Record, int K,
                                                                         TRecordBuffer Strings, const TQORXSQLDA& Row,
                                                                         int J)
{
    const TQORFieldDescr& descr = *Column.Descr;
    Record[1 + I] = IsNull ? 1 : 0;
    if (IsNull) {
        if (descr.IsLongString) {
            FCache->SetStringValue(descr.StringIndex, K, std::string());
            if (Strings)
                PutStringCell(Strings, descr, std::string_view());
        }
        if (Column.Store != fsBlobId)
            return;
    }
    uint8_t* target = Record + Column.Target;
    const char* data = X.sqldata;
    switch (Column.Store) {
    case fsDate: {
        ISC_DATE day;
        std::memcpy(&day, data, sizeof day);
        const int32_t value = day + DayOffset;
        std::memcpy(target, &value, sizeof value);
        break;
    }
    case fsTime: {
        ISC_TIME time;
        std::memcpy(&time, data, sizeof time);
        const uint32_t value = static_cast<uint32_t>(time) / 10;
        std::memcpy(target, &value, sizeof value);
        break;
    }
    case fsTimeStamp: {
        ISC_TIMESTAMP stamp;
        std::memcpy(&stamp, data, sizeof stamp);
        // Whole milliseconds: exact in 64-bit integers and, far below 2^53, in the double too.
        const int64_t msecsPerDay = 86400000;
        const int64_t sum = static_cast<int64_t>(stamp.timestamp_date + DayOffset) * msecsPerDay +
                            static_cast<int64_t>(static_cast<uint32_t>(stamp.timestamp_time) / 10);
        const double value = static_cast<double>(sum);
        std::memcpy(target, &value, sizeof value);
        break;
    }
    case fsWideInt64:
        if (!FPrepareOptions.Contains(psSQLINT64ToBCD)) {
            // As the column's GetAsDouble reads it: the stored integer over the exact power of ten.
            int64_t stored;
            std::memcpy(&stored, data, sizeof stored);
            const double value = static_cast<double>(stored) / Column.Divisor;
            std::memcpy(target, &value, sizeof value);
            break;
        }
        [[fallthrough]];
    case fsInt64:
        std::memcpy(target, data, 8);
        break;
    case fsVarying:
        StoreFetchedVarying(descr, X, Row, J, target, K, Strings);
        break;
    case fsText: {
        // Another statement's column may be shorter than the select statement's.
        const int available = std::min<int>(descr.Size, X.sqllen);
        if (descr.IsLongString) {
            const std::string_view stored = FCache->SetStringValueBuf(descr.StringIndex, K, true, available, X.sqldata);
            if (Strings)
                PutStringCell(Strings, descr, stored);
        } else {
            std::memset(target, 0, static_cast<size_t>(descr.Size));
            std::memcpy(target, data, static_cast<size_t>(available));
        }
        break;
    }
    case fsCopy4:
        std::memcpy(target, data, 4);
        break;
    case fsCopy8:
        std::memcpy(target, data, 8);
        break;
    case fsCopy:
    case fsBlobId:
        std::memcpy(target, data, static_cast<size_t>(std::min<int>(descr.Size, X.sqllen)));
        break;
    }
}

// The cache record of RecIndex made ready for a fetched row: its slot K, blob slots released
// (unless streams are kept), status 0.
[[gnu::always_inline]] inline uint8_t* TQORCustomDataSet::BeginFetchedRecord(int RecIndex, int& K)
{
    const int slot = CacheSlot(RecIndex);
    K = slot - 1;
    uint8_t* record = FCache->PrepareRecordSpace(slot);
    if (!FKeepBlobStreams)
        ReleaseBlobSlots(record);
    record[0] = 0;
    return record;
}

// AfterFetchRecord, then Buffer (when given) filled as ReadRecord fills it; Strings is Buffer when
// the row put the out-of-line strings there already.
[[gnu::always_inline]] inline void TQORCustomDataSet::EndFetchedRecord(TQORQuery* Query, int RecIndex, int K,
                                                                       TRecordBuffer Buffer, const uint8_t* Record,
                                                                       TRecordBuffer Strings)
{
    if (AfterFetchRecord) {
        bool stop = false;
        AfterFetchRecord(Query, K, stop);
        if (stop) {
            ++FCachedRows;
            throw EAbort();
        }
    }
    if (!Buffer)
        return;
    if (!Strings) {
        ReadRecord(RecIndex, Buffer);
        return;
    }
    // As ReadRecord reads the record: its header, the cache record (status, null bytes, in-line
    // values, then blob slots and kept calculated values) around the strings placed above.
    StartRecordBuffer(RecIndex, Buffer);
    CopyFewBytes(Buffer + StatusByteOffset, Record, static_cast<size_t>(FCacheBlobSlotOffset));
    if (const int rest = FCache->RecordSize() - FCacheBlobSlotOffset; rest > 0)
        std::memcpy(Buffer + FBlobSlotOffset, Record + FCacheBlobSlotOffset, static_cast<size_t>(rest));
}

void TQORCustomDataSet::FetchRecordToCache(TQORQuery* Query, int RecIndex, TRecordBuffer Buffer)
{
    if (!SameColumnsAsSelect(Query)) {
        FetchOtherRowToCache(Query, RecIndex, Buffer);
        return;
    }
    int k;
    uint8_t* record = BeginFetchedRecord(RecIndex, k);
    TQORXSQLDA* row = Query->Current();
    const int columns = row->Count();
    // The select's own row fills every column: Buffer takes the out-of-line strings from the row
    // as they are stored, the rest from the cache record below.
    const TRecordBuffer strings = Buffer;
    // The row's entries lie one after another in its descriptor area.
    XSQLVAR* vars = columns > 0 ? row->GetXSQLDA()->sqlvar : nullptr;
    const TFetchColumn* plan = FFetchPlan.data();
    const int planned = static_cast<int>(FFetchPlan.size());
    // The select's own row is stored as far as the layout goes; a column beyond it raises the
    // list's index error.
    const int storedColumns = std::min(columns, planned);
    for (int j = 0; j < storedColumns; ++j) {
        const TFetchColumn& column = plan[j];
        XSQLVAR& x = vars[j];
        const ISC_SHORT* indicator = x.sqlind;
        const bool isNull = column.Nullable && indicator && *indicator == -1;
        StoreFetchedColumn(column, j, x, isNull, record, k, strings, *row, j);
    }
    if (columns > planned)
        FFieldDescrs->Items(planned);
    EndFetchedRecord(Query, RecIndex, k, Buffer, record, strings);
}

// The column of another statement matched to select column Index: its own entry when it has the
// select column's form, else its value brought into that form.
struct TQORCustomDataSet::TOtherColumn {
    int Index = 0;
    int Entry = 0;
    XSQLVAR* Var = nullptr;
    bool IsNull = false;
    std::unique_ptr<TShapedValue> Shaped;
};

bool TQORCustomDataSet::SameColumnShape(const TQORFieldDescr& Descr, const XSQLVAR& X)
{
    const int type = ColumnType(X);
    return type == Descr.SQLType && X.sqlscale == Descr.Scale && ColumnSize(type, X) == Descr.Size;
}

[[gnu::noinline]] void TQORCustomDataSet::FetchOtherRowToCache(TQORQuery* Query, int RecIndex, TRecordBuffer Buffer)
{
    TQORXSQLDA* row = Query->Current();
    const int columns = row->Count();
    const int planned = static_cast<int>(FFetchPlan.size());
    // Columns by name; every value is brought into its select column's form before the record is
    // touched, so that a value without such a form leaves the record as it was.
    std::vector<TOtherColumn> matched;
    for (int j = 0; j < columns; ++j) {
        TQORXSQLVAR& var = *row->GetVars(j);
        const int i = FSelectQuery->FieldIndex(var.Name());
        if (i < 0 || i >= planned)
            continue;
        TOtherColumn& column = matched.emplace_back();
        column.Index = i;
        column.Entry = j;
        column.Var = var.GetSqlVar();
        const TFetchColumn& plan = FFetchPlan[static_cast<size_t>(i)];
        if (SameColumnShape(*plan.Descr, *column.Var)) {
            column.IsNull = plan.Nullable && column.Var->sqlind && *column.Var->sqlind == -1;
            continue;
        }
        column.Shaped = std::make_unique<TShapedValue>();
        ShapeAsSelectColumn(*plan.Descr, var, *column.Shaped);
        column.Var = &column.Shaped->Var;
        column.IsNull = column.Shaped->IsNull;
    }
    int k;
    uint8_t* record = BeginFetchedRecord(RecIndex, k);
    // Columns the row does not have keep what they were, which only the cache knows: Buffer is
    // read from it afterwards.
    for (TOtherColumn& column : matched)
        StoreFetchedColumn(FFetchPlan[static_cast<size_t>(column.Index)], column.Index, *column.Var, column.IsNull,
                           record, k, nullptr, *row, column.Entry);
    EndFetchedRecord(Query, RecIndex, k, Buffer, record, nullptr);
}

void TQORCustomDataSet::StoreFetchedRecord(TQORQuery* Query, int RecIndex, TRecordBuffer Buffer)
{
    if (RecIndex < 0) {
        FFieldDescrs->Clear();
        BuildRecordLayout();
        return;
    }
    FetchRecordToCache(Query, RecIndex, Buffer);
}

int TQORCustomDataSet::FetchRecords(int N)
{
    if (!FSelectQuery->Open() || FSelectQuery->GetEof())
        return 0;
    int fetched = 0;
    while (fetched < N && FSelectQuery->Next()) {
        FetchRecordToCache(FSelectQuery, FCachedRows);
        ++FCachedRows;
        ++fetched;
    }
    return fetched;
}

TGetResult TQORCustomDataSet::FetchNext(TRecordBuffer Buffer, TGetMode GetMode)
{
    while (!ReadRecordVisible(Buffer)) {
        if (GetMode == gmPrior) {
            if (FCurrentIndex >= 0)
                --FCurrentIndex;
            if (FCurrentIndex < 0)
                return grBOF;
            ReadRecord(FCurrentIndex, Buffer);
            continue;
        }
        ++FCurrentIndex;
        if (FCurrentIndex < FCachedRows) {
            ReadRecord(FCurrentIndex, Buffer);
            continue;
        }
        if (FSelectQuery->GetEof() || !FSelectQuery->Next())
            return grEOF;
        StoreFetchedRecord(FSelectQuery, FCurrentIndex, Buffer);
        ++FCachedRows;
    }
    return grOK;
}

// ---------------------------------------------------------------------------------------------
// Cache records and buffers

void TQORCustomDataSet::StartRecordBuffer(int RecIndex, TRecordBuffer Buffer)
{
    const int32_t number = RecIndex;
    std::memcpy(Buffer, &number, sizeof number);
    if (CalcFieldsSize() > 0)
        std::memset(Buffer + FCalcFieldsOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TQORCustomDataSet::ReadRecord(int RecIndex, TRecordBuffer Buffer, bool FromOldImage)
{
    if (RecIndex < 0 || !FCache)
        return;
    StartRecordBuffer(RecIndex, Buffer);
    const int slot = CacheSlot(RecIndex);
    if (FromOldImage) {
        const uint8_t* image = FCache->CurrentRecord(slot);
        std::memcpy(Buffer + StatusByteOffset, image, static_cast<size_t>(FRecordBufferSize - StatusByteOffset));
    } else {
        FCache->ReadRecord(slot, Buffer + StatusByteOffset);
    }
}

void TQORCustomDataSet::WriteRecord(int RecIndex, TRecordBuffer Buffer)
{
    FCache->WriteRecord(CacheSlot(RecIndex), Buffer + StatusByteOffset, true);
}

TRecordBuffer TQORCustomDataSet::AllocRecordBuffer()
{
    const size_t size = static_cast<size_t>(std::max(FRecordBufferSize, RecordHeaderSize));
    return new uint8_t[size]();
}

void TQORCustomDataSet::FreeRecordBuffer(TRecordBuffer& Buffer)
{
    delete[] Buffer;
    Buffer = nullptr;
}

TRecordBuffer TQORCustomDataSet::OldRecordBuffer(int RecIndex)
{
    if (RecIndex == -1) {
        const TRecordBuffer active = ActiveRecordBuffer();
        if (!active)
            return nullptr;
        int32_t number;
        std::memcpy(&number, active, sizeof number);
        RecIndex = number;
    }
    TRecordBuffer buffer = AllocRecordBuffer();
    const int32_t number = RecIndex;
    std::memcpy(buffer, &number, sizeof number);
    ReadRecord(RecIndex, buffer, true);
    return buffer;
}

bool TQORCustomDataSet::IsVisible(TRecordBuffer Buffer) const { return RecordShown(Buffer); }

void TQORCustomDataSet::InternalInitRecord(TRecordBuffer Buffer)
{
    std::memset(Buffer, 0, static_cast<size_t>(FRecordBufferSize));
    for (int k = 1; k <= FFieldDescrs->Count(); ++k)
        Buffer[StatusByteOffset + k] = 1;
}

// ---------------------------------------------------------------------------------------------
// Calculated fields

void TQORCustomDataSet::ClearCalcFields(TRecordBuffer /*Buffer*/) {}

void TQORCustomDataSet::ComputeCalcFields(TRecordBuffer Buffer)
{
    if (!FCalcFieldsCached) {
        TDataSet::GetCalcFields(Buffer);
        return;
    }
    if ((Buffer[StatusByteOffset] & CalcFieldsCachedBit) && !FRefreshingCalcFields)
        return;
    TDataSet::GetCalcFields(Buffer);
    Buffer[StatusByteOffset] |= CalcFieldsCachedBit;
    int32_t number;
    std::memcpy(&number, Buffer, sizeof number);
    // Only a record the cache holds is written back, and not while it is being edited: an edit
    // reaches the cache when it is posted, and cancelling it must find the record unchanged.
    if (HoldsRecord(number) && State() != dsEdit && State() != dsInsert)
        WriteRecord(number, Buffer);
}

// ---------------------------------------------------------------------------------------------
// Reading cached records by index

void TQORCustomDataSet::BeginRecordIndexMode(int RecIndex)
{
    FRecordIndexMode = true;
    FRecordIndex = RecIndex;
}

void TQORCustomDataSet::EndRecordIndexMode()
{
    FRecordIndexMode = false;
    FRecordIndex = FCurrentIndex;
}

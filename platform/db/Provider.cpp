// TDataSetProvider: reading a source dataset into packets and applying logged changes.
#include "Provider.h"

#include <cstring>
#include <memory>

namespace {

bool IsBlobType(TFieldType Type)
{
    // The range test relies on the order of TFieldType, with the blob kinds side by side from
    // ftBlob to ftTypedBinary.
    return (Type >= ftBlob && Type <= ftTypedBinary) || Type == ftOraBlob || Type == ftOraClob;
}

// Columns left out of a where clause: "=" on a blob is unsound, and times are held to the
// millisecond, so a finer stored fraction would never match.
bool InWhereClause(TFieldType Type)
{
    // A column left out here plays no part in telling whether the stored row has changed.
    return !IsBlobType(Type) && Type != ftTime && Type != ftDateTime && Type != ftTimeStamp && Type != ftVariant;
}

bool IsNullValue(const Variant& Value)
{
    return Value.IsNull() || Value.IsEmpty();
}

// Turns a field of the current row into one of four forms: tagged variant bytes, blob contents,
// GUID text or native bytes. A null is reported by returning the value with IsNull never cleared,
// so each branch clears it only once there is data.
TPacketValue ReadValue(TDataSet* Source, TField* Field)
{
    TPacketValue value;
    if (Field->PacketDataType() == ftVariant) {
        const Variant held = Field->Value();
        if (IsNullValue(held)) return value;
        value.IsNull = false;
        value.Bytes = VariantToPacketBytes(held);
        return value;
    }
    if (Field->IsBlob()) {
        if (Field->IsNull()) return value;
        TStream* stream = Source->CreateBlobStream(Field, bmRead);
        try {
            stream->SetPosition(0);
            value.Bytes.resize(static_cast<size_t>(stream->Size()));
            if (!value.Bytes.empty()) stream->ReadBuffer(value.Bytes.data(), static_cast<int64_t>(value.Bytes.size()));
        } catch (...) {
            // The stream is owned here, so the failing path has to free it as well.
            stream->Free();
            throw;
        }
        stream->Free();
        // An empty blob gets here with no bytes and still counts as a value, distinct from null.
        value.IsNull = false;
        return value;
    }
    if (Field->DataType() == ftGuid) {
        // The platform's GUID value is its text; a source may keep the 16 bytes instead.
        if (Field->IsNull()) return value;
        value.IsNull = false;
        value.Bytes = Field->AsString();
        // Gives the text a fixed size: GuidTextSize characters and a closing zero byte, with
        // shorter text padded by zeros.
        value.Bytes.resize(GuidTextSize + 1, '\0');
        return value;
    }
    const size_t size = static_cast<size_t>(Field->NativeDataSize());
    // GetData is not told the buffer's length, so the room is the largest of both sizes and 8:
    // with 2 and 2 it is still 8 bytes. Only the native size is kept afterwards.
    std::string buffer(std::max<size_t>({size, static_cast<size_t>(Field->DataSize()), 8}), '\0');
    if (!Field->GetData(buffer.data(), true)) return value;
    buffer.resize(size);
    value.IsNull = false;
    value.Bytes = std::move(buffer);
    return value;
}

// --- Variants in packet bytes: a 16-bit kind, then the value.

constexpr const char* UnheldVariant = "Field value of type %s cannot be held in a data packet";
constexpr const char* DamagedValue = "Data packet value is damaged";

// Copies the value's memory as it stands, in the machine's byte order. T sets the width in the
// packet, so callers name it outright and Get must use the same T.
template <class T>
void Put(std::string& Bytes, T Value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &Value, sizeof(T));
    Bytes.append(raw, sizeof(T));
}

// Reads the packet bytes in order; running past their end raises.
class TPacketReader {
public:
    // Only a reference is kept, so the string must outlive the reader.
    explicit TPacketReader(const std::string& Bytes) : FBytes(Bytes) {}

    template <class T>
    T Get()
    {
        T value;
        std::memcpy(&value, Take(sizeof(T)), sizeof(T));
        return value;
    }
    std::string Text(size_t Length) { return std::string(Take(Length), Length); }
    bool AtEnd() const { return FPosition == FBytes.size(); }

private:
    const char* Take(size_t Count)
    {
        // FPosition never passes the size, so this subtraction cannot wrap, whereas adding a huge
        // Count to FPosition could.
        if (Count > FBytes.size() - FPosition) DatabaseError(DamagedValue);
        const char* at = FBytes.data() + FPosition;
        FPosition += Count;
        return at;
    }

    const std::string& FBytes;
    size_t FPosition = 0;
};

// Visits every index of an array with Bounds (low, high per dimension), last dimension fastest.
template <class Visit>
void ForEachIndex(const std::vector<int32_t>& Bounds, Visit&& Visitor)
{
    const size_t dims = Bounds.size() / 2;
    // A dimension whose high bound is below its low one holds no elements, so nothing is visited.
    for (size_t d = 0; d < dims; ++d)
        if (Bounds[2 * d + 1] < Bounds[2 * d]) return;
    std::vector<int32_t> index(dims);
    for (size_t d = 0; d < dims; ++d) index[d] = Bounds[2 * d];
    while (true) {
        Visitor(index);
        size_t d = dims;
        // Dimensions at their high bound go back to the low one and the carry moves left. Bounds
        // 0..1 and 0..2 give (0,0), (0,1), (0,2), (1,0), (1,1), (1,2); then both have wrapped, d
        // is 0 and the walk ends.
        while (d > 0 && index[d - 1] == Bounds[2 * d - 1]) {
            index[d - 1] = Bounds[2 * d - 2];
            --d;
        }
        if (d == 0) return;
        ++index[d - 1];
    }
}

// Writes the layout that GetVariant reads, so the two must change together. A varInteger 5 takes 2
// + 8 = 10 bytes, the varString "ab" 2 + 4 + 2 = 8. Array elements come through here again, so
// each carries its own kind.
void PutVariant(std::string& Bytes, const Variant& Value)
{
    const TVarType type = Value.Type();
    // A by-reference variant holds an address, which means nothing to the reader of a packet.
    if (type & varByRef) DatabaseErrorFmt(UnheldVariant, {VarTypeAsText(type)});
    Put<uint16_t>(Bytes, static_cast<uint16_t>(type));
    if (Value.IsArray()) {
        const unsigned dims = VarArrayDimCount(Value);
        Put<uint16_t>(Bytes, static_cast<uint16_t>(dims));
        std::vector<int32_t> bounds;
        for (unsigned d = 1; d <= dims; ++d) {
            bounds.push_back(VarArrayLowBound(Value, d));
            bounds.push_back(VarArrayHighBound(Value, d));
            Put<int32_t>(Bytes, bounds[bounds.size() - 2]);
            Put<int32_t>(Bytes, bounds.back());
        }
        // Elements are stored without their index: the reader walks the same bounds in the same
        // order.
        ForEachIndex(bounds, [&](const std::vector<int32_t>& Index) { PutVariant(Bytes, VarArrayGet(Value, Index)); });
        return;
    }
    switch (type) {
    case varEmpty: case varNull: return;
    case varBoolean: return Put<uint8_t>(Bytes, Value.AsBoolean() ? 1 : 0);
    // These kinds share eight bytes, and the kind written before them tells the reader what to
    // narrow to. varUInt64 is kept apart because its upper half does not fit int64_t.
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger: case varLongWord: case varInt64:
        return Put<int64_t>(Bytes, Value.AsInt64());
    case varUInt64: return Put<uint64_t>(Bytes, Value.AsUInt64());
    case varSingle: return Put<float>(Bytes, Value.AsSingle());
    case varDouble: case varDate: return Put<double>(Bytes, Value.AsDouble());
    // The scaled integer goes out unchanged, which avoids rounding through a double.
    case varCurrency: return Put<int64_t>(Bytes, Value.AsCurrency().Scaled);
    case varString: {
        const std::string text = Value.AsString();
        Put<uint32_t>(Bytes, static_cast<uint32_t>(text.size()));
        Bytes += text;
        return;
    }
    case varOleStr: {
        const std::u16string text = Value.AsWideString();
        // Counts 16-bit units, not bytes: "ab" gives 2, followed by four bytes.
        Put<uint32_t>(Bytes, static_cast<uint32_t>(text.size()));
        for (char16_t c : text) Put<char16_t>(Bytes, c);
        return;
    }
    default: DatabaseErrorFmt(UnheldVariant, {VarTypeAsText(type)});
    }
}

Variant GetVariant(TPacketReader& Reader)
{
    const auto type = static_cast<TVarType>(Reader.Get<uint16_t>());
    if (type & varArray) {
        const unsigned dims = Reader.Get<uint16_t>();
        std::vector<int32_t> bounds;
        for (unsigned d = 0; d < 2 * dims; ++d) bounds.push_back(Reader.Get<int32_t>());
        // The bounds precede the elements so that the array can be created at its full size and
        // then filled in place.
        Variant array = VarArrayCreate(bounds, static_cast<TVarType>(type & varTypeMask));
        ForEachIndex(bounds, [&](const std::vector<int32_t>& Index) { VarArrayPut(array, GetVariant(Reader), Index); });
        return array;
    }
    switch (type) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varBoolean: return Variant(Reader.Get<uint8_t>() != 0);
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger: case varLongWord: case varInt64:
        // Restores the written kind, so a varSmallint does not come back as varInt64.
        return VarAsType(Variant(static_cast<long long>(Reader.Get<int64_t>())), type);
    case varUInt64: return Variant(static_cast<unsigned long long>(Reader.Get<uint64_t>()));
    case varSingle: return Variant(Reader.Get<float>());
    case varDouble: return Variant(Reader.Get<double>());
    case varDate: return Variant::FromDate(Reader.Get<double>());
    case varCurrency: return Variant(Currency::FromScaled(Reader.Get<int64_t>()));
    case varString: return Variant(Reader.Text(Reader.Get<uint32_t>()));
    case varOleStr: {
        // Three units take 6 bytes. The memcpy below does not need the raw bytes to be aligned for
        // char16_t.
        const std::string raw = Reader.Text(size_t{Reader.Get<uint32_t>()} * sizeof(char16_t));
        std::u16string text(raw.size() / sizeof(char16_t), u'\0');
        std::memcpy(text.data(), raw.data(), raw.size());
        return Variant(std::move(text));
    }
    default: DatabaseError(DamagedValue);
    }
}

}  // namespace

std::string VariantToPacketBytes(const Variant& Value)
{
    std::string bytes;
    PutVariant(bytes, Value);
    return bytes;
}

Variant VariantFromPacketBytes(const std::string& Bytes)
{
    TPacketReader reader(Bytes);
    Variant value = GetVariant(reader);
    // Bytes left over mean the content is not exactly one variant, so it is refused even though a
    // value could be read.
    if (!reader.AtEnd()) DatabaseError(DamagedValue);
    return value;
}

TDataSetProvider::TDataSetProvider(TComponent* AOwner) : TComponent(AOwner) {}

void TDataSetProvider::SetDataSet(TDataSet* Value)
{
    if (FDataSet == Value) return;
    // The old dataset's notification is withdrawn before the new one is asked for. Notification
    // then clears the pointer if the dataset is destroyed before the provider.
    if (FDataSet) FDataSet->RemoveFreeNotification(this);
    FDataSet = Value;
    if (FDataSet) FDataSet->FreeNotification(this);
}

void TDataSetProvider::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FDataSet) FDataSet = nullptr;
}

void TDataSetProvider::CheckDataSet() const
{
    if (!FDataSet) DatabaseError(ProviderText::NoDataSet, this);
}

void TDataSetProvider::FetchParams(const std::string& CommandText, TParams& Params)
{
    CheckDataSet();
    if (!CommandText.empty()) {
        if (!FOptions.Contains(poAllowCommandText)) DatabaseError(ProviderText::NoCommandText, this);
        FDataSet->PSSetCommandText(CommandText);
    }
    // Emptied even when the dataset has no parameter list, so no earlier parameters remain. A
    // refused text raises before this and leaves Params as it was.
    Params.Clear();
    if (TParams* params = FDataSet->PSGetParams()) Params.Assign(params);
}

// Sets the command text, then the parameters, and only then opens the dataset, so that the query
// runs with both. The packet gets its field definitions first and, unless only metadata is asked
// for, one row per record.
TDataPacket TDataSetProvider::GetRecords(const std::string& CommandText, TParams* Params, bool MetaDataOnly)
{
    CheckDataSet();
    if (!CommandText.empty()) {
        if (!FOptions.Contains(poAllowCommandText)) DatabaseError(ProviderText::NoCommandText, this);
        // A new text needs a fresh cursor.
        if (FDataSet->Active()) FDataSet->Close();
        FDataSet->PSSetCommandText(CommandText);
    }
    if (Params && Params->Count() > 0) FDataSet->PSSetParams(Params);
    // Read after the possible Close above, so a dataset given a new text counts as inactive and is
    // closed again at the end. One that was open and kept its text stays open.
    const bool wasActive = FDataSet->Active();
    if (!wasActive) FDataSet->Open();
    TDataPacket packet;
    try {
        std::vector<TField*> fields;
        for (TField* field : *FDataSet->Fields()) {
            if (field->FieldKind() != fkData) continue;
            // Rows are read through this list, so value n of a row matches field definition n of
            // the packet.
            fields.push_back(field);
            TPacketFieldDef def;
            def.Name = field->FieldName();
            def.DataType = field->PacketDataType();
            def.Size = def.DataType == ftVariant ? 0 : def.DataType == ftGuid ? GuidTextSize : field->Size();
            def.Required = field->Required();
            def.ProviderFlags = field->ProviderFlags();
            if (TFieldDef* source = FDataSet->FieldDefs()->FindDef(field->FieldName())) def.Precision = source->Precision();
            packet.FieldDefs.push_back(def);
        }
        if (!MetaDataOnly) {
            FDataSet->First();
            while (!FDataSet->Eof()) {
                TPacketRow row;
                row.reserve(fields.size());
                for (TField* field : fields) row.push_back(ReadValue(FDataSet, field));
                packet.Rows.push_back(std::move(row));
                FDataSet->Next();
            }
        }
    } catch (...) {
        if (!wasActive) FDataSet->Close();
        throw;
    }
    if (!wasActive) FDataSet->Close();
    return packet;
}

std::string TDataSetProvider::Quoted(const std::string& Name, const std::string& Quote) const
{
    if (Quote.empty()) return Name;
    // A name already in quotes passes unchanged. The length test keeps a name that is just one
    // quote character from counting as both opening and closing quote.
    if (Name.size() >= 2 * Quote.size() && Name.starts_with(Quote) && Name.ends_with(Quote)) return Name;
    std::string quoted = Quote;
    for (size_t pos = 0; pos < Name.size();) {
        // Quotes inside the name are doubled: with " as the quote, a"b becomes "a""b".
        if (Name.compare(pos, Quote.size(), Quote) == 0) {
            quoted += Quote + Quote;
            pos += Quote.size();
        } else {
            quoted += Name[pos++];
        }
    }
    return quoted + Quote;
}

// Builds one statement with ? markers. Without a quote character, setting A to 5 and B to null in
// table T, with only ID compared, gives "update T T set A = ?, B = null where T.ID = ?"; Params
// then holds the new A and the old ID.
std::string TDataSetProvider::GenerateStatement(const TDeltaRecord& Record, TParams& Params)
{
    CheckDataSet();
    Params.Clear();
    const std::string quote = FDataSet->PSGetQuoteChar();
    const std::string tableName = FDataSet->PSGetTableName();
    if (Trim(tableName).empty()) DatabaseError(ProviderText::NoTableName, this);
    const std::string table = Quoted(tableName, quote);
    // Parameters follow the order of the markers, so each call must go with its "?". A column both
    // set and compared appears twice under one name, the new value first.
    const auto addParam = [&](const TDeltaColumn& Column, const Variant& Value) {
        TParam* param = Params.CreateParam(Column.DataType, Column.Name, ptInput);
        param->SetValue(Value);
    };

    if (Record.Kind == ukInsert) {
        std::string names, values;
        for (const TDeltaColumn& column : Record.Columns) {
            if (!column.ProviderFlags.Contains(pfInUpdate)) continue;
            if (!names.empty()) {
                names += ", ";
                values += ", ";
            }
            names += Quoted(column.Name, quote);
            // The column is still named in the insert, so its null overrides a default set in the
            // database.
            if (IsNullValue(column.NewValue)) {
                values += "null";
            } else {
                values += "?";
                addParam(column, column.NewValue);
            }
        }
        return "insert into " + table + " (" + names + ") values (" + values + ")";
    }

    std::string sql;
    if (Record.Kind == ukModify) {
        std::string assignments;
        for (const TDeltaColumn& column : Record.Columns) {
            if (!column.Changed || !column.ProviderFlags.Contains(pfInUpdate)) continue;
            if (!assignments.empty()) assignments += ",";
            assignments += " " + Quoted(column.Name, quote);
            // A null is written as null: "= ?" with a null value could be rewritten as "is null".
            if (IsNullValue(column.NewValue)) {
                assignments += " = null";
            } else {
                assignments += " = ?";
                addParam(column, column.NewValue);
            }
        }
        // Nothing to write: ApplyUpdates runs no statement for an empty text and counts the record
        // as applied.
        if (assignments.empty()) return std::string();
        sql = "update " + table + " " + table + " set" + assignments;
    } else {
        sql = "delete from " + table;
    }

    std::string where;
    // Old values are compared, changed or not, so the row is found only while it still holds what
    // was read. A null needs "is null", since "= null" is never true in SQL.
    for (const TDeltaColumn& column : Record.Columns) {
        if (!InWhereClause(column.DataType) || !column.ProviderFlags.Contains(pfInWhere)) continue;
        where += " " + table + "." + Quoted(column.Name, quote);
        if (IsNullValue(column.OldValue)) {
            where += " is null and";
        } else {
            where += " = ? and";
            addParam(column, column.OldValue);
        }
    }
    // Cuts the last " and", four characters: " T.ID = ? and" becomes " T.ID = ?".
    if (!where.empty()) sql += " where" + where.substr(0, where.size() - 4);
    return sql;
}

// Offers each record to the dataset's PSUpdateRecord first and sends a generated statement if that
// declines. A failure becomes text in Errors and the loop goes on until the count exceeds
// MaxErrors: 0 stops after the first error, 2 after the third, a negative number never.
int TDataSetProvider::ApplyUpdates(const std::vector<TDeltaRecord>& Records, int MaxErrors, TDataSet* Delta,
                                   std::vector<std::string>& Errors, std::vector<bool>& Applied,
                                   const std::function<void(size_t)>& OnBeforeRecord)
{
    CheckDataSet();
    // Both lists run parallel to Records. A record not reached keeps an empty error and a false in
    // Applied, so an empty error alone does not mean success.
    Errors.assign(Records.size(), std::string());
    Applied.assign(Records.size(), false);
    if (Records.empty()) return 0;
    const bool inTransaction = FDataSet->PSInTransaction();
    // A transaction already under way is joined, and ending it is left to whoever started it.
    if (!inTransaction) FDataSet->PSStartTransaction();
    int errorCount = 0;
    std::unique_ptr<EUpdateError> previous;
    for (size_t i = 0; i < Records.size(); ++i) {
        if (MaxErrors >= 0 && errorCount > MaxErrors) break;
        try {
            // Inside the try, so an exception from the callback counts as this record's error.
            if (OnBeforeRecord) OnBeforeRecord(i);
            if (!FDataSet->PSUpdateRecord(Records[i].Kind, Delta)) {
                TParams params;
                const std::string sql = GenerateStatement(Records[i], params);
                if (!sql.empty()) {
                    const int affected = FDataSet->PSExecuteStatement(sql, &params, nullptr);
                    // For an update or delete, zero means that no row holds the old values any
                    // more; more than one means that they did not single out a row.
                    if (affected == 0) DatabaseError(ProviderText::RecordChanged);
                    if (affected > 1) DatabaseError(ProviderText::TooManyRecords);
                }
            }
            // Also reached when the dataset did the update itself or there was nothing to write.
            Applied[i] = true;
        } catch (...) {
            EUpdateError error = FDataSet->PSGetUpdateException(std::current_exception(), previous.get());
            Errors[i] = error.Message();
            // Kept so that the dataset receives it along with the next failure.
            previous = std::make_unique<EUpdateError>(error);
            ++errorCount;
        }
    }
    // True asks for a commit: with MaxErrors 2, two errors still keep the successful records,
    // while a third gives them up.
    if (!inTransaction) FDataSet->PSEndTransaction(MaxErrors < 0 || errorCount <= MaxErrors);
    return errorCount;
}

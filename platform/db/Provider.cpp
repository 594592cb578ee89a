// TDataSetProvider: reading a source dataset into packets and applying logged changes.
#include "Provider.h"

#include <memory>

namespace {

bool IsBlobType(TFieldType Type)
{
    return (Type >= ftBlob && Type <= ftTypedBinary) || Type == ftOraBlob || Type == ftOraClob;
}

// Columns left out of a where clause: "=" on a blob is unsound, and times are held to the
// millisecond, so a finer stored fraction would never match.
bool InWhereClause(TFieldType Type)
{
    return !IsBlobType(Type) && Type != ftTime && Type != ftDateTime && Type != ftTimeStamp;
}

bool IsNullValue(const Variant& Value)
{
    return Value.IsNull() || Value.IsEmpty();
}

TPacketValue ReadValue(TDataSet* Source, TField* Field)
{
    TPacketValue value;
    if (Field->IsBlob()) {
        if (Field->IsNull()) return value;
        TStream* stream = Source->CreateBlobStream(Field, bmRead);
        try {
            stream->SetPosition(0);
            value.Bytes.resize(static_cast<size_t>(stream->Size()));
            if (!value.Bytes.empty()) stream->ReadBuffer(value.Bytes.data(), static_cast<int64_t>(value.Bytes.size()));
        } catch (...) {
            stream->Free();
            throw;
        }
        stream->Free();
        value.IsNull = false;
        return value;
    }
    if (Field->DataType() == ftGuid) {
        // The platform's GUID value is its text; a source may keep the 16 bytes instead.
        if (Field->IsNull()) return value;
        value.IsNull = false;
        value.Bytes = Field->AsString();
        value.Bytes.resize(GuidTextSize + 1, '\0');
        return value;
    }
    const size_t size = static_cast<size_t>(Field->NativeDataSize());
    std::string buffer(std::max<size_t>({size, static_cast<size_t>(Field->DataSize()), 8}), '\0');
    if (!Field->GetData(buffer.data(), true)) return value;
    buffer.resize(size);
    value.IsNull = false;
    value.Bytes = std::move(buffer);
    return value;
}

}  // namespace

TDataSetProvider::TDataSetProvider(TComponent* AOwner) : TComponent(AOwner) {}

void TDataSetProvider::SetDataSet(TDataSet* Value)
{
    if (FDataSet == Value) return;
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
    Params.Clear();
    if (TParams* params = FDataSet->PSGetParams()) Params.Assign(params);
}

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
    const bool wasActive = FDataSet->Active();
    if (!wasActive) FDataSet->Open();
    TDataPacket packet;
    try {
        std::vector<TField*> fields;
        for (TField* field : *FDataSet->Fields()) {
            if (field->FieldKind() != fkData) continue;
            fields.push_back(field);
            TPacketFieldDef def;
            def.Name = field->FieldName();
            def.DataType = field->DataType();
            def.Size = field->DataType() == ftGuid ? GuidTextSize : field->Size();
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
    if (Name.size() >= 2 * Quote.size() && Name.starts_with(Quote) && Name.ends_with(Quote)) return Name;
    std::string quoted = Quote;
    for (size_t pos = 0; pos < Name.size();) {
        if (Name.compare(pos, Quote.size(), Quote) == 0) {
            quoted += Quote + Quote;
            pos += Quote.size();
        } else {
            quoted += Name[pos++];
        }
    }
    return quoted + Quote;
}

std::string TDataSetProvider::GenerateStatement(const TDeltaRecord& Record, TParams& Params)
{
    CheckDataSet();
    Params.Clear();
    const std::string quote = FDataSet->PSGetQuoteChar();
    const std::string tableName = FDataSet->PSGetTableName();
    if (Trim(tableName).empty()) DatabaseError(ProviderText::NoTableName, this);
    const std::string table = Quoted(tableName, quote);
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
        if (assignments.empty()) return std::string();
        sql = "update " + table + " " + table + " set" + assignments;
    } else {
        sql = "delete from " + table;
    }

    std::string where;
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
    if (!where.empty()) sql += " where" + where.substr(0, where.size() - 4);
    return sql;
}

int TDataSetProvider::ApplyUpdates(const std::vector<TDeltaRecord>& Records, int MaxErrors, TDataSet* Delta,
                                   std::vector<std::string>& Errors, std::vector<bool>& Applied,
                                   const std::function<void(size_t)>& OnBeforeRecord)
{
    CheckDataSet();
    Errors.assign(Records.size(), std::string());
    Applied.assign(Records.size(), false);
    if (Records.empty()) return 0;
    const bool inTransaction = FDataSet->PSInTransaction();
    if (!inTransaction) FDataSet->PSStartTransaction();
    int errorCount = 0;
    std::unique_ptr<EUpdateError> previous;
    for (size_t i = 0; i < Records.size(); ++i) {
        if (MaxErrors >= 0 && errorCount > MaxErrors) break;
        try {
            if (OnBeforeRecord) OnBeforeRecord(i);
            if (!FDataSet->PSUpdateRecord(Records[i].Kind, Delta)) {
                TParams params;
                const std::string sql = GenerateStatement(Records[i], params);
                if (!sql.empty()) {
                    const int affected = FDataSet->PSExecuteStatement(sql, &params, nullptr);
                    if (affected == 0) DatabaseError(ProviderText::RecordChanged);
                    if (affected > 1) DatabaseError(ProviderText::TooManyRecords);
                }
            }
            Applied[i] = true;
        } catch (...) {
            EUpdateError error = FDataSet->PSGetUpdateException(std::current_exception(), previous.get());
            Errors[i] = error.Message();
            previous = std::make_unique<EUpdateError>(error);
            ++errorCount;
        }
    }
    if (!inTransaction) FDataSet->PSEndTransaction(MaxErrors < 0 || errorCount <= MaxErrors);
    return errorCount;
}

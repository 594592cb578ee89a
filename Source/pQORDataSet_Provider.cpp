// The extended dataset as a provider's source: reading through the select statement, writing a
// client's changes through the update transaction.
#include "pQORDataSet.h"

#include <climits>

#include "FmtBcd.h"
#include "QORFields.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "SysUtils.h"
#include "pQORCacheQueries.h"
#include "qor.h"

namespace {

// Each "?" outside strings, quoted names and comments becomes ":Param<k>", k counting from 0.
std::string NumberParamMarkers(const std::string& SQL)
{
    // For example, "A=? and B='?' and C=?" becomes "A=:Param0 and B='?' and C=:Param1". The
    // numbers follow the order of the markers, which lets CopyParamsByPosition match values by
    // place.
    std::string result;
    result.reserve(SQL.size() + 16);
    int number = 0;
    size_t pos = 0;
    while (pos < SQL.size()) {
        const TSqlSkip skip = SkipQuoteOrComment(SQL, pos);
        if (skip.Kind != TSqlSkipKind::None) {
            // A quoted part or comment is copied whole, so that a question mark inside it is not
            // counted.
            result.append(SQL, pos, skip.End - pos);
            pos = skip.End;
            continue;
        }
        if (SQL[pos] == '?')
            result += ":Param" + std::to_string(number++);
        else
            result += SQL[pos];
        ++pos;
    }
    return result;
}

// The platform's field type for a parameter of SQL type SQLType.
TFieldType ParamFieldType(int SQLType)
{
    switch (SQLType) {
    case SQL_TEXT:
    case SQL_VARYING:
        return ftString;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_INT64:  // the value itself stays a 64-bit integer
        return ftFloat;
    case SQL_LONG:
        return ftInteger;
    case SQL_SHORT:
        return ftSmallint;
    case SQL_TIMESTAMP:
        return ftDateTime;
    case SQL_BLOB:
    case SQL_ARRAY:
        return ftBlob;
    case SQL_TYPE_TIME:
        return ftTime;
    case SQL_TYPE_DATE:
        return ftDate;
    default:
        return ftString;
    }
}

// Value into Param. A GUID's text goes as the 16 bytes its column holds.
void PutValue(TQORXSQLVAR* Param, TFieldType Type, const Variant& Value)
{
    if (Type == ftGuid && !Value.IsNull() && !Value.IsEmpty())
        Param->SetAsGuid(ParseGuid(Value.AsString()));
    else
        Param->SetAsVariant(Value);
}

// Values of AParams by position into Params (client error 23 for a position it lacks).
void CopyParamsByPosition(TParams* AParams, TQORXSQLDA* Params)
{
    if (!AParams)
        return;
    for (int i = 0; i < AParams->Count(); ++i) {
        TParam* item = AParams->Items(i);
        PutValue(Params->GetVars(i), item->DataType(), item->Value());
    }
}

// Prepares Query when it is not: an array value is written at once, through the parameter's
// described column, so values go in after the describe.
void PrepareForValues(TQORQuery* Query)
{
    if (!Query->Prepared())
        Query->Prepare();
}

bool IsSelect(TQORQuery* Query)
{
    return Query->SQLType() == SQLSelect || Query->SQLType() == SQLSelectForUpdate;
}

// Null counts as assigned and only an empty variant does not. ApplyDelta relies on this to tell a
// field changed to null from a field left unchanged.
bool IsAssigned(const Variant& Value) { return !Value.IsEmpty(); }

// The digits of a decimal value as one 64-bit integer and the number of its places. False when
// Value cannot be read as a decimal.
bool RawDecimal(const Variant& Value, int64_t& Digits, int& Places)
{
    try {
        if (Value.Type() == varCurrency) {
            // Currency is stored as an integer scaled by 10000, so its digits are read without
            // passing through text: 12.5 arrives as 125000 with 4 places and leaves the loop below
            // as 125 with 1 place.
            Digits = Value.AsCurrency().Scaled;
            Places = 4;
        } else {
            // The variant's text follows the global settings; so does the reading back.
            const TFormatSettings& settings = FormatSettings();
            std::string digits = BcdToStr(StrToBcd(Value.AsString(), settings), settings);
            const size_t point = digits.find(settings.DecimalSeparator);
            Places = point == std::string::npos ? 0 : static_cast<int>(digits.size() - point - 1);
            if (point != std::string::npos)
                digits.erase(point, 1);
            Digits = std::stoll(digits);
        }
    } catch (...) {
        // Text that is no number and digits beyond 64 bits both end here. The outputs may be
        // partly set then and must not be used.
        return false;
    }
    // Trailing zero places say nothing and cost range.
    while (Places > 0 && Digits % 10 == 0) {
        Digits /= 10;
        --Places;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

TQORXSQLVAR* TpQORDataSet::FindParam(const std::string& Name)
{
    // The connection is prepared before the parameter list is searched. PSSetParams goes through
    // this method for each of its names.
    PrepareConnection();
    return FSelectQuery->FindParam(Name);
}

void TpQORDataSet::PSExecute() { FSelectQuery->ExecQuery(); }

void TpQORDataSet::PSSetCommandText(const std::string& CommandText)
{
    if (CommandText.empty())
        return;
    // The text the select holds already keeps its prepared statement: a client reopened for each
    // new parameter value prepares once.
    TStringList lines;
    // Passing the text through a string list gives it the same line ends as the select's own text;
    // compared directly, equal statements could look different.
    lines.SetText(CommandText);
    if (lines.Text() == SelectSQL()->Text())
        return;
    SelectSQL()->SetText(CommandText);
}

void TpQORDataSet::PSSetParams(TParams* AParams)
{
    if (!AParams)
        return;
    for (int i = 0; i < AParams->Count(); ++i) {
        TParam* item = AParams->Items(i);
        // A value whose name the select does not know is passed over without an error.
        if (TQORXSQLVAR* param = FindParam(item->Name()))
            param->SetAsVariant(item->Value());
    }
}

// Returns a list that the dataset owns, so the caller must not free it. It is rebuilt only when
// the count, the names or their order differ from the select's parameters. Otherwise the same
// objects come back with the values they already have, and the select's current values are not
// read again.
TParams* TpQORDataSet::PSGetParams()
{
    if (!FProviderParams)
        FProviderParams.reset(new TParams());
    TQORXSQLDA* params = FSelectQuery->Params();
    bool same = FProviderParams->Count() == params->Count();
    for (int i = 0; same && i < params->Count(); ++i)
        same = FProviderParams->Items(i)->Name() == params->GetVars(i)->Name();
    if (!same)
        FillProviderParams();
    return FProviderParams.get();
}

void TpQORDataSet::FillProviderParams()
{
    FProviderParams->Clear();
    TQORXSQLDA* params = FSelectQuery->Params();
    for (int i = 0; i < params->Count(); ++i) {
        TQORXSQLVAR* param = params->GetVars(i);
        // The parameters are created in the select's order, which PSGetParams compares by
        // position.
        TParam* item = FProviderParams->CreateParam(ParamFieldType(param->GetSQLType()), param->Name(), ptInputOutput);
        item->SetValue(param->GetAsVariant());
    }
}

void TpQORDataSet::PSReset()
{
    TQORDataSet::PSReset();
    if (Active())
        ReopenKeepingFields(false);
}

// The inherited answer comes first; the key of the automatic update options is used when that one
// is empty.
std::string TpQORDataSet::PSGetKeyFields()
{
    std::string keys = TQORDataSet::PSGetKeyFields();
    return keys.empty() ? FAutoUpdateOptions->KeyFields() : keys;
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string TpQORDataSet::PSGetQuoteChar()
{
    // Double quotes enclose names in dialect 3; in dialect 1 they enclose strings, so no quote
    // character is offered there.
    return Database() && Database()->SQLDialect() == 3 ? "\"" : "";
}

std::string TpQORDataSet::PSGetTableName()
{
    std::string text;
    FSelectQuery->ExpandSQLText(false, text);
    TStringList tables;
    GetStatementTables(text, tables, false, false);
    if (tables.Count() == 0)
        return std::string();
    // The update table from the options counts only if the select really reads from it. Otherwise
    // the first table of the statement is the one to update.
    const std::string& updateTable = FAutoUpdateOptions->UpdateTableName();
    if (!updateTable.empty() && tables.IndexOf(updateTable) >= 0)
        return updateTable;
    return tables.Strings(0);
}

bool TpQORDataSet::PSInTransaction() { return UpdateTransaction() && UpdateTransaction()->Active(); }

// Makes sure that a connection and an active update transaction exist. A transaction that is
// already active is used as it is, so calling this again does no harm.
void TpQORDataSet::PSStartTransaction()
{
    if (!Database())
        RaiseClientError(21, {ComponentFullName(this)});
    if (!UpdateTransaction())
        RaiseClientError(22, {ComponentFullName(this)});
    if (!Database()->Connected())
        Database()->Connect();
    if (!UpdateTransaction()->Active())
        UpdateTransaction()->StartTransaction();
}

void TpQORDataSet::PSEndTransaction(bool Commit)
{
    // Ending a transaction that is missing or not active does nothing.
    TQORTransaction* transaction = UpdateTransaction();
    if (!transaction || !transaction->Active())
        return;
    if (Commit)
        transaction->Commit();
    else
        transaction->RollBack();
}

EUpdateError TpQORDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev)
{
    // The exception is thrown again just to find its type. An EQORError yields its own code and
    // that of the previous error; anything else falls through to the inherited conversion.
    try {
        std::rethrow_exception(E);
    } catch (const EQORError& error) {
        return EUpdateError(error.Message(), std::string(), error.ErrorCode(), Prev ? Prev->ErrorCode() : 0, E);
    } catch (...) {
    }
    return TQORDataSet::PSGetUpdateException(E, Prev);
}

// Runs a provider's statement and returns a row count. Without ResultSet it runs on a pooled query
// in the update transaction and returns the rows fetched or affected. With ResultSet it runs in a
// new dataset under the read transaction, and that dataset becomes the caller's to free.
int TpQORDataSet::PSExecuteStatement(const std::string& ASQL, TParams* AParams, TDataSet** ResultSet)
{
    const std::string sql = NumberParamMarkers(ASQL);
    if (!ResultSet) {
        if (!UpdateTransaction())
            RaiseClientError(22, {ComponentFullName(this)});
        TQORQuery* query = AcquirePooledQuery(UpdateTransaction(), sql);
        if (!query)
            RaiseClientError(21, {ComponentFullName(this)});
        int result = 0;
        try {
            PrepareForValues(query);
            CopyParamsByPosition(AParams, query->Params());
            query->ExecQuery();
            if (IsSelect(query)) {
                // The execute may have fetched the first row already: the statement counts them.
                while (query->Next()) {
                }
                result = query->RecordCount();
            } else {
                result = query->GetRowsAffected();
            }
        } catch (...) {
            // The query goes back to the pool on failure as well, or the pool would lose it.
            ReleasePooledQuery(query);
            throw;
        }
        ReleasePooledQuery(query);
        return result;
    }

    // The new dataset is handed over before it is opened, so the caller holds it even when opening
    // fails.
    auto* dataSet = new TpQORDataSet(nullptr);
    *ResultSet = dataSet;
    dataSet->SetDatabase(Database());
    dataSet->SetTransaction(Transaction());
    if (Transaction() && !Transaction()->Active())
        Transaction()->StartTransaction();
    dataSet->SelectSQL()->SetText(sql);
    CopyParamsByPosition(AParams, dataSet->SelectQuery()->Params());
    dataSet->Open();
    if (!IsSelect(dataSet->SelectQuery()))
        return dataSet->SelectQuery()->GetRowsAffected();
    // Moving to the last record fetches the remaining rows, so that the count covers the whole
    // result. The dataset is left on that record.
    dataSet->Last();
    return dataSet->RecordCount();
}

// Applies one changed record from a client and tells whether it was handled. A handler of
// OnUpdateRecord replaces the whole default work, and only uaApplied counts as success. Otherwise
// the active update objects run before and after the dataset's own statement, according to their
// order.
bool TpQORDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta)
{
    if (OnUpdateRecord) {
        TQORUpdateAction action = uaFail;
        OnUpdateRecord(Delta, UpdateKind, action);
        return action == uaApplied;
    }
    TUpdateObjectList* objects = UpdateObjectList(UpdateKind);
    if (!objects)
        return false;
    // The objects may leave the list while they run (an error handler freeing one): a copy.
    const TUpdateObjectList list = *objects;
    // The call stands to the left of "|| handled" on purpose: the other way round, the first
    // handled statement would keep the later ones from running.
    bool handled = false;
    for (TpQORUpdateObject* object : list)
        if (object->Active() && object->ExecuteOrder() == oeBeforeDefault)
            handled = RunUpdateStatement(object, UpdateKind, Delta) || handled;
    TQORQuery* own = UpdateKind == ukModify ? FUpdateQuery : (UpdateKind == ukInsert ? FInsertQuery : FDeleteQuery);
    handled = RunUpdateStatement(own, UpdateKind, Delta) || handled;
    for (TpQORUpdateObject* object : list)
        if (object->Active() && object->ExecuteOrder() == oeAfterDefault)
            handled = RunUpdateStatement(object, UpdateKind, Delta) || handled;
    return handled;
}

// A blank statement does nothing and leaves the record unhandled, while a no-action statement
// reports it as handled without touching the server.
bool TpQORDataSet::RunUpdateStatement(TQORQuery* Query, TUpdateKind UpdateKind, TDataSet* Delta)
{
    if (IsBlankSQL(Query->SQL()))
        return false;
    if (IsNoActionSQL(Query->SQL()))
        return true;
    ApplyDelta(Query, UpdateKind, Delta);
    return true;
}

// Fills the statement's parameters from the client's record and executes it. Each field is offered
// under its own name, with NEW_ and with OLD_. For NAME changed from A to B, NAME and NEW_NAME get
// B and OLD_NAME gets A; if it is unchanged, all three get the old value.
void TpQORDataSet::ApplyDelta(TQORQuery* Query, TUpdateKind UpdateKind, TDataSet* Delta)
{
    const TAutoUpdateOptions* options = FAutoUpdateOptions.get();
    PrepareForValues(Query);
    for (TField* field : *Delta->Fields()) {
        Variant oldValue;
        Variant newValue;
        // On insert the key takes a fresh generator value in place of the one the client sent. Its
        // old value stays empty. The field's name must equal the whole KeyFields text.
        if (UpdateKind == ukInsert && field->ProviderFlags().Contains(pfInKey) &&
            field->FieldName() == options->KeyFields() && !options->GeneratorName().empty() &&
            options->WhenGetGenID() != wgNever) {
            newValue = Variant(static_cast<long long>(
                Database()->Gen_Id(options->GeneratorName(), options->GeneratorStep(), Transaction())));
        } else {
            oldValue = field->OldValue();
            newValue = field->NewValue();
        }
        // The provider leaves the new value empty when a field was not changed, so the old value
        // stands in for it.
        const Variant& current = IsAssigned(newValue) ? newValue : oldValue;
        const bool decimal = field->DataType() == ftBCD;
        const auto put = [&](const std::string& Name, const Variant& Value) {
            // The statement need not use all three names; one that it lacks is skipped.
            TQORXSQLVAR* param = Query->FindParam(Name);
            if (!param)
                return;
            if (!decimal || Value.IsNull() || Value.IsEmpty()) {
                PutValue(param, field->DataType(), Value);
                return;
            }
            int64_t digits = 0;
            int places = 0;
            if (!RawDecimal(Value, digits, places))
                RaiseClientErrorFmt("Cannot read the decimal value of field %s.", {field->FieldName()});
            // A decimal travels as an integer with a scale, which avoids the rounding of a
            // floating point value: 12.5 is sent as 125 with scale -1.
            param->SetAsInt64(digits);
            param->SetSQLScale(-places);
        };
        put(field->FieldName(), current);
        put("NEW_" + field->FieldName(), current);
        put("OLD_" + field->FieldName(), oldValue);
    }
    Query->ExecQuery();
}

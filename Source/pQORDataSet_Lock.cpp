// The extended dataset's two statements of its own: the lock of the current record before an
// edit and the server's count of the select statement's rows.
#include "pQORDataSet.h"

#include "CodePage.h"
#include "Exceptions.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "qor.h"

namespace {

constexpr const char* LockErrorPrefix = "Error of record updating:";
// The engine's code of a lock conflict (isc_lock_conflict).
constexpr int32_t LockConflictCode = 335544345;

// The table name a lock's table text begins with.
std::string FirstTableWord(const std::string& TableText)
{
    const size_t end = TableText.find_first_of(" \t\r\n(-/;");
    return TableText.substr(0, end);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The lock

void TpQORDataSet::LockTarget(std::string& Table, std::string& Condition)
{
    TAutoUpdateOptions* options = AutoUpdateOptions();
    // The dataset's own update statement names the table and the row, unless it is rewritten for
    // each post to set just the modified fields. In that case, or when it is blank, both are built
    // from the automatic update options.
    const bool updatePerPost = options->AutoReWriteSqls() && options->UpdateOnlyModifiedFields();
    if (!IsBlankText(UpdateSQL()) && !updatePerPost) {
        std::string text;
        ExpandAsWritten(FUpdateQuery, text);
        Table = ExtractMainTable(text, true);
        int start = 0;
        int end = 0;
        GetWhereClause(text, MainWhereIndex(text), start, Condition, end);
        return;
    }
    const TStrings* keys = options->KeyList();
    // A lock without a condition would touch the whole table, so with no keys, or with automatic
    // rewriting off, it is refused here.
    if (!options->AutoReWriteSqls() || keys->Count() == 0)
        throw Exception("Unable to lock record. Update query is empty");
    const int dialect = Database() ? Database()->SQLDialect() : 3;
    Table = options->UpdateTableName();
    Condition.clear();
    for (int i = 0; i < keys->Count(); ++i) {
        const std::string name = Trim(keys->Strings(i));
        TField* field = FindField(name);
        // The left side needs the column's name in the table, which a select alias can hide. The
        // parameter keeps the field's name so that FillLockParams finds the field again: a key
        // CUST_ID selected from column ID gives ID=?CUST_ID. A name without a data field is used
        // as the column itself.
        const std::string column = field && field->FieldKind() == fkData ? GetFieldOrigin(field) : name;
        if (!Condition.empty())
            Condition += " and ";
        Condition += QuoteIdentifierIfNeeded(dialect, column) + "=?" + QuoteIdentifierIfNeeded(dialect, name);
    }
}

// Builds an update that sets one column of the target table to itself, so that the server locks
// the row. With table ORDERS, a field read from its column ID and the condition ID=?ID, the text
// is UPDATE ORDERS SET ID = ID WHERE ID=?ID.
std::string TpQORDataSet::LockStatementText()
{
    std::string table;
    std::string condition;
    LockTarget(table, condition);
    table = Trim(table);
    const std::string word = FirstTableWord(table);
    const bool quoted = !table.empty() && table[0] == '"';
    for (int i = 0; i < Fields()->Count(); ++i) {
        TField* field = Fields()->Fields(i);
        // A field that is not a data field, or has no column number in the select, offers no table
        // column to set.
        if (field->FieldKind() != fkData || field->FieldNo() < 1)
            continue;
        const std::string relation = GetRelationName(field);
        // The case of a quoted name counts, so it is compared exactly; an unquoted name is
        // compared without regard to case.
        const bool same = quoted ? "\"" + relation + "\"" == word : AnsiSameText(relation, word);
        if (!same)
            continue;
        // The column keeps its own value: the row is locked without writing back the value we
        // fetched, which another user's committed change may have replaced since.
        const int dialect = Database() ? Database()->SQLDialect() : 3;
        const std::string column = QuoteIdentifierIfNeeded(dialect, GetFieldOrigin(field));
        return "UPDATE " + table + " SET " + column + " = " + column + " WHERE " + condition;
    }
    // No field of the select comes from the target table, so the update statement itself serves as
    // the lock.
    return UpdateSQL()->Text();
}

// Gives the lock statement the values that find the row on the server. In cached mode the values
// SetQueryParams took from the buffer are replaced by the fields' old ones, blobs excepted: with a
// key changed from 5 to 7 in the cache, the lock has to look for 5.
void TpQORDataSet::FillLockParams()
{
    TRecordBuffer buffer = ActiveBuffer();
    // Outside an edit or insert the buffer still holds the unedited record, so it is saved as the
    // old values. Saving during an edit would replace the originals with what the user typed.
    if (!FCachedUpdates && State() != dsEdit && State() != dsInsert)
        SaveOldRecord(buffer);
    SetQueryParams(FLockQuery, buffer);
    if (!FCachedUpdates)
        return;
    // The row on the server still holds the values from before the cached changes.
    TQORXSQLDA* params = FLockQuery->Params();
    for (int i = 0; i < params->Count(); ++i) {
        TQORXSQLVAR* param = params->GetVars(i);
        TField* field = FindField(param->Name());
        if (!field || field->IsBlob())
            continue;
        const Variant old = field->OldValue();
        if (old.IsNull() || old.IsEmpty())
            param->SetIsNull(true);
        else if (field->DataType() == ftDate || field->DataType() == ftTime || field->DataType() == ftDateTime)
            param->SetAsDateTime(old.AsDateTime());
        else
            param->SetAsVariant(old);
    }
}

// Runs the filled lock statement once and turns the outcome into a result. ServerMessage is set
// just for lrOtherError, and exceptions of types other than EQORInterBaseError pass through to the
// caller.
TLockResult TpQORDataSet::ExecuteLock(std::string& ServerMessage)
{
    int rows = 0;
    try {
        StartTransactionForModify();
        if (FLockQuery->Open())
            FLockQuery->Close();
        FLockQuery->ExecQuery();
        rows = FLockQuery->GetRowsAffected();
    } catch (EQORInterBaseError& E) {
        // The code -901 covers many errors, so it counts as a lock conflict only together with the
        // engine's own code; -913 is enough by itself.
        if (E.ErrorCode() == -913 || (E.ErrorCode() == -901 && E.ServerErrorCode() == LockConflictCode))
            return lrDeadlock;
        ServerMessage = E.Message();
        return lrOtherError;
    }
    if (rows == 1)
        return lrLocked;
    return rows == 0 ? lrRecordNotExists : lrMultipleRecords;
}

// Locks the current record. Without RaiseOnFailure the first result is returned, whatever it is,
// and the error handler is not asked. With it the method returns only lrLocked; a failure leads to
// another attempt, to EAbort or to an Exception carrying the message.
TLockResult TpQORDataSet::LockCurrentRecord(bool RaiseOnFailure)
{
    const std::string text = LockStatementText();
    AssignGeneratedText(FLockQuery->SQL(), text);
    FLockQuery->SetDatabase(Database());
    FLockQuery->SetTransaction(UpdateTransaction());
    FillLockParams();
    // The text and the parameters are set once, before the loop: a retry runs the same statement
    // with the same values.
    for (;;) {
        std::string serverMessage;
        const TLockResult result = ExecuteLock(serverMessage);
        if (result == lrLocked || !RaiseOnFailure)
            return result;
        // The message is built anew for each attempt, since the handler gets it by reference and
        // may have changed it.
        std::string message = LockErrorPrefix;
        switch (result) {
        case lrDeadlock:
            message += "Deadlock detected";
            break;
        case lrRecordNotExists:
            message += "Record does not exist";
            break;
        case lrMultipleRecords:
            message += "Attempt to edit multiple records";
            break;
        default:
            message += serverMessage;
            break;
        }
        switch (DoLockError(result, message)) {
        case daRetry:
            // This continues the outer loop and so makes the next attempt.
            continue;
        case daAbort:
            throw EAbort();
        default:
            throw Exception(message);
        }
    }
}

// Without a handler the action stays daFail, and LockCurrentRecord raises the message.
TDataAction TpQORDataSet::DoLockError(TLockResult Status, std::string& Message)
{
    TDataAction action = daFail;
    if (OnLockError)
        OnLockError(this, Status, Message, action);
    return action;
}

// ---------------------------------------------------------------------------------------------
// The record count

int TpQORDataSet::CountRecordsOnServer()
{
    // The count runs in the select's own transaction, so that it sees the data the select sees.
    FCountQuery->Close();
    FCountQuery->SetDatabase(FSelectQuery->Database());
    FCountQuery->SetTransaction(FSelectQuery->Transaction());
    std::string text;
    if (OnAskRecordCount)
        OnAskRecordCount(this, text);
    if (Trim(text).empty()) {
        // Where the server allows it the select is wrapped unchanged: select NAME from T becomes
        // Select Count(*) from (select NAME from T). A handler's text that is not blank takes
        // precedence over both forms.
        std::string select;
        FSelectQuery->ExpandSQLText(false, select);
        TQORDatabase* database = FSelectQuery->Database();
        // Derived tables came with Firebird 2; the version is the server's, read at connect.
        if (database && database->IsFirebirdConnect() && database->ServerMajorVersion() >= 2)
            text = "Select Count(*) from (" + select + ")";
        else
            text = BuildCountSQL(select);
    }
    AssignGeneratedText(FCountQuery->SQL(), text);
    if (IsBlankText(FCountQuery->SQL()))
        return 0;
    // Preparing describes the parameters anew: their values are given again afterwards.
    FCountQuery->Params()->AssignValuesByName(*FSelectQuery->Params());
    FCountQuery->Prepare();
    FCountQuery->Params()->AssignValuesByName(*FSelectQuery->Params());
    FCountQuery->ExecQuery();
    const int count = FCountQuery->Next() ? FCountQuery->Fields(0)->GetAsInteger() : 0;
    FCountQuery->Close();
    return count;
}

// Starts no transaction of its own: without an active one the answer is 0. A failure of the count
// is raised again with the component's full name in front of the original message.
int TpQORDataSet::QueryRecordCount()
{
    TQORTransaction* transaction = FSelectQuery->Transaction();
    if (!transaction || !transaction->Active())
        return 0;
    const auto failure = [this](const std::string& Message) {
        return Exception(Format("%s unable to get number of records", {ComponentFullName(this)}) + "\r\n" + Message);
    };
    try {
        return CountRecordsOnServer();
    } catch (const Exception& E) {
        throw failure(E.Message());
    } catch (const std::exception& E) {
        throw failure(E.what());
    }
}

void TpQORDataSet::InitRecordCount()
{
    // A count of 0 also stands for "not asked"; GetRecordCount then falls back on the inherited
    // count.
    FServerRecordCount = FPrepareOptions.Contains(psAskRecordCount) ? QueryRecordCount() : 0;
}

// The statement: parameters and columns by name, forms, prepare, execute, fetch and close.
#include "QORQuery.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CodePage.h"
#include "Filer.h"
#include "QORConsts.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "pQORArray.h"
#include "pQORProps.h"
#include "qor.h"

// =============================================================================================
// TQORQuery

TQORQuery::TQORQuery(TComponent* AOwner) : TComponent(AOwner)
{
    FBase.reset(new TQORBase(this));
    FBase->OnDatabaseDisconnecting = TNotifyEvent(this, &TQORQuery::DatabaseDisconnecting);
    FBase->OnTransactionEnding = TNotifyEvent(this, &TQORQuery::TransactionEndingHandler);
    FSQL.reset(new TStringList());
    FSQL->OnChanging = TNotifyEvent(this, &TQORQuery::SQLChanging);
    FSQL->OnChange = TNotifyEvent(this, &TQORQuery::SQLTextChanged);
    FParams.reset(new TQORXSQLDA(true, this));
    FExecParams.reset(new TQORXSQLDA(true, this));
    FCurrent.reset(new TQORXSQLDA(false, this));
    NoteRowState();
    FParser.reset(new TSQLParser());
    FConditions.reset(new TConditions(this));
    if (auto* database = dynamic_cast<TQORDatabase*>(AOwner))
        SetDatabase(database);
    else if (auto* transaction = dynamic_cast<TQORTransaction*>(AOwner))
        SetTransaction(transaction);
}

TQORQuery::~TQORQuery()
{
    try {
        if (FOpen)
            Close();
        if (FHandle)
            FreeHandle();
    } catch (...) {
        // A statement that cannot be closed on the server is still destroyed.
    }
    FBase.reset();
    FCurrent.reset();
    FExecParams.reset();
    FParams.reset();
    FConditions.reset();
    FParser.reset();
    FSQL.reset();
}

TQORDatabase* TQORQuery::Database() const { return FBase->Database(); }

TQORTransaction* TQORQuery::Transaction() const { return FBase->Transaction(); }

void TQORQuery::SetTransaction(TQORTransaction* Value) { FBase->SetTransaction(Value); }

int TQORQuery::SQLDialect() const
{
    TQORDatabase* database = Database();
    return database ? database->SQLDialect() : 3;
}

// ---------------------------------------------------------------------------------------------
// Parameters and columns by name

TQORXSQLVAR* TQORQuery::FindParam(const std::string& Name) { return GetParams()->ByName(Name); }

TQORXSQLVAR* TQORQuery::ParamByName(const std::string& Name)
{
    if (TQORXSQLVAR* param = FindParam(Name))
        return param;
    // The outputs of an executable procedure count as its parameters too.
    if (UpperASCII(TrimLeft(FSQL->Text())).rfind("EXECUTE ", 0) == 0)
        return FieldByName(Name);
    throw Exception(Format(SParameterDoesNotExist, {Name, ComponentFullName(this)}));
}

TQORXSQLVAR* TQORQuery::FindField(const std::string& Name) { return FCurrent->ByName(Name); }

TQORXSQLVAR* TQORQuery::FieldByName(const std::string& Name)
{
    TQORXSQLVAR* field = FindField(Name);
    if (!field)
        RaiseClientError(41, {Name});
    return field;
}

int TQORQuery::FieldIndex(const std::string& Name)
{
    TQORXSQLVAR* field = FindField(Name);
    return field ? field->Index() : -1;
}

TQORXSQLVAR* TQORQuery::GetFields(int Index)
{
    if (Index < 0 || Index >= FCurrent->Count())
        RaiseClientError(41, {"Field No: " + std::to_string(Index)});
    return FCurrent->GetVars(Index);
}

int TQORQuery::GetFieldCount() { return FCurrent->Count(); }

// ---------------------------------------------------------------------------------------------
// The statement as an SQL object

int TQORQuery::TSQLObjectOfQuery::ParamCount() { return FQuery.GetParams()->Count(); }

std::string TQORQuery::TSQLObjectOfQuery::ParamName(int Index) { return FQuery.GetParams()->GetVars(Index)->Name(); }

int TQORQuery::TSQLObjectOfQuery::FieldsCount() { return FQuery.GetFieldCount(); }

bool TQORQuery::TSQLObjectOfQuery::FieldExist(const std::string& Name, int& Index)
{
    TQORXSQLVAR* field = FQuery.FindField(Name);
    Index = field ? field->Index() : -1;
    return field != nullptr;
}

bool TQORQuery::TSQLObjectOfQuery::ParamExist(const std::string& Name, int& Index)
{
    TQORXSQLVAR* param = FQuery.FindParam(Name);
    Index = param ? param->Index() : -1;
    return param != nullptr;
}

Variant TQORQuery::TSQLObjectOfQuery::FieldValue(const std::string& Name, bool /*Old*/)
{
    return FQuery.FieldByName(Name)->GetAsVariant();
}

Variant TQORQuery::TSQLObjectOfQuery::FieldValueByIndex(int Index, bool /*Old*/)
{
    return FQuery.GetFields(Index)->GetAsVariant();
}

Variant TQORQuery::TSQLObjectOfQuery::ParamValue(const std::string& Name)
{
    return FQuery.ParamByName(Name)->GetAsVariant();
}

Variant TQORQuery::TSQLObjectOfQuery::ParamValueByIndex(int Index)
{
    return FQuery.GetParams()->GetVars(Index)->GetAsVariant();
}

void TQORQuery::TSQLObjectOfQuery::SetParamValue(int Index, const Variant& Value)
{
    FQuery.GetParams()->GetVars(Index)->SetAsVariant(Value);
}

std::string TQORQuery::TSQLObjectOfQuery::FieldName(int Index) { return FQuery.GetFields(Index)->Name(); }

// =============================================================================================
// The statement on the server

namespace {

constexpr ISC_STATUS StatementNotFound = 335544485;   // isc_bad_stmt_handle
constexpr ISC_STATUS CursorNotOpen = 335544577;       // isc_dsql_cursor_close_err
constexpr ISC_STATUS CursorAtEnd = 335544572;         // isc_dsql_cursor_err

bool IsSelectType(int SQLType) { return SQLType == SQLSelect || SQLType == SQLSelectForUpdate; }

// An integer value without scale.
bool IsWholeNumber(const TQORXSQLVAR& Var)
{
    const int type = Var.GetSQLType();
    return (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && Var.GetSqlVar()->sqlscale == 0;
}

std::string MessageOf(const std::exception& e)
{
    if (const auto* platformError = dynamic_cast<const Exception*>(&e))
        return platformError->Message();
    return e.what();
}

}  // namespace

void TQORQuery::DeclareProperties(TClassProperties<TQORQuery>& P)
{
    P.Property("Database", &TQORQuery::Database, &TQORQuery::SetDatabase);
    P.Property("Transaction", &TQORQuery::Transaction, &TQORQuery::SetTransaction);
    P.Property("GoToFirstRecordOnExecute", &TQORQuery::GoToFirstRecordOnExecute,
               &TQORQuery::SetGoToFirstRecordOnExecute, true);
    P.Property("ParamCheck", &TQORQuery::ParamCheck, &TQORQuery::SetParamCheck, true);
    P.Property("SQL", &TQORQuery::SQL);
    P.Property("Conditions", &TQORQuery::Conditions);
    P.Property("Options", &TQORQuery::Options, &TQORQuery::SetOptions, TpQORQueryOptions{});
}

void TQORQuery::Loaded() { TComponent::Loaded(); }

void TQORQuery::DefineLegacyOption(TFiler* Filer, const char* Name, TpQORQueryOption Option)
{
    const auto* ancestor = dynamic_cast<const TQORQuery*>(Filer->Ancestor());
    const bool set = FOptions.Contains(Option);
    const bool stored = ancestor ? ancestor->FOptions.Contains(Option) != set : set;
    Filer->DefineProperty(
        Name,
        TReaderProc([this, Option](TReader* Reader) {
            if (Reader->ReadBoolean())
                FOptions.Include(Option);
            else
                FOptions.Exclude(Option);
        }),
        TWriterProc([this, Option](TWriter* Writer) { Writer->WriteBoolean(FOptions.Contains(Option)); }), stored);
}

void TQORQuery::DefineProperties(TFiler* Filer)
{
    TComponent::DefineProperties(Filer);
    // Older forms kept four of the options as Boolean properties.
    DefineLegacyOption(Filer, "qoAutoCommit", qoAutoCommit);
    DefineLegacyOption(Filer, "qoStartTransaction", qoStartTransaction);
    DefineLegacyOption(Filer, "qoTrimCharFields", qoTrimCharFields);
    DefineLegacyOption(Filer, "qoNoForceIsNull", qoNoForceIsNull);
}

void TQORQuery::SetDatabase(TQORDatabase* Value)
{
    if (Value != Database() && FPrepared)
        FreeHandle();
    FBase->SetDatabase(Value);
}

IIBClientLibrary& TQORQuery::ClientLibrary() const
{
    TQORDatabase* database = Database();
    if (!database)
        RaiseClientError(21, {ComponentFullName(this)});
    return database->GetClientLibrary();
}

ISC_STATUS TQORQuery::Call(ISC_STATUS Result, bool RaiseOnError)
{
    NoteClientCall(*FBase, Result);
    if (RaiseOnError && Result > 0)
        RaiseServerError(ClientLibrary(), this);
    return Result;
}

void TQORQuery::StartTransactionIfAsked()
{
    TQORTransaction* transaction = Transaction();
    if (FOptions.Contains(qoStartTransaction) && transaction && !transaction->Active())
        transaction->StartTransaction();
}

std::string TQORQuery::ServerText(const std::string& Text) const
{
    TQORDatabase* database = Database();
    return database && database->IsUnicodeCharSet() ? AnsiToUtf8(Text) : Text;
}

// ---------------------------------------------------------------------------------------------
// Logger and trace hook

void TQORQuery::WriteLog(const std::string& Caption, const std::string& Text, int Kind)
{
    if (TQORDatabase* database = Database())
        if (ISQLLogger* logger = database->SQLLogger())
            logger->WriteData(ComponentFullName(this), Caption, Text, Kind);
}

std::string TQORQuery::TraceName() const { return Owner() ? Owner()->Name() + "." + Name() : Name(); }

void TQORQuery::Trace(void (*Hook)(TQORQuery*))
{
    if (Hook)
        Hook(this);
}

void TQORQuery::TraceFailure(const std::string& What, const std::string& Message, int DataType)
{
    if (QuerySQLMonitorCalls.IsMonitoring && QuerySQLMonitorCalls.IsMonitoring() && QuerySQLMonitorCalls.SendTraceText)
        QuerySQLMonitorCalls.SendTraceText(What + Message, DataType);
}

void TQORQuery::LogExecute(std::string_view Caption, TQORXSQLDA* InputArea)
{
    if (!LogWanted(slfLogExecute))
        return;
    std::string text = FProcessedSQL;
    for (int i = 0; InputArea && i < InputArea->Count(); ++i) {
        TQORXSQLVAR* var = InputArea->GetVars(i);
        text += "\r\nParams[" + std::to_string(i) + "]";
        if (var->IsQuadType()) {
            const ISC_QUAD id = var->GetAsQuad();
            text += "=(" + std::to_string(id.gds_quad_high) + "," + std::to_string(id.gds_quad_low) + ")";
        } else {
            text += "='" + var->GetAsString() + "'";
        }
    }
    WriteLog(std::string(Caption), text, slkExecute);
}

// Kept out of Next, whose every row passes the test of the logger only.
[[gnu::noinline]] void TQORQuery::LogFetch()
{
    std::string text = "\r\n";
    if (!FEOF) {
        for (int i = 0; i < FCurrent->Count(); ++i) {
            TQORXSQLVAR* column = FCurrent->GetVars(i);
            std::string value;
            try {
                value = column->GetIsNull() ? "NULL" : column->GetAsString();
            } catch (const Exception&) {
                value = "<Can't print value>";
            }
            text += column->Name() + " = " + value + "\r\n";
        }
    } else {
        text += "\r\n  End of file reached";
    }
    WriteLog("Fetch:", text, slkPrepare);
}

// ---------------------------------------------------------------------------------------------
// Prepare

void TQORQuery::PrepareText()
{
    if (FMarkers && GetParams()->Count() > 0) {
        if (NeedsRepreparation()) {
            std::string expanded;
            ExpandSQLText(true, expanded);
            PreprocessSQL(expanded, 0);
            FMacroTextChanged = false;
            FreeHandle();
        }
    } else if (!FProcessed) {
        SQLChanged();
    }
}

void TQORQuery::Prepare()
{
    if (FOpen)
        Close();
    FBase->CheckDatabase();
    StartTransactionIfAsked();
    FBase->CheckTransaction();
    PrepareText();
    if (FPrepared)
        return;
    if (IsBlank(FProcessedSQL))
        RaiseClientError(37, {"Prepare"});
    try {
        PrepareOnServer();
    } catch (const std::exception& e) {
        TraceFailure(TraceName() + ": [Prepare] ", MessageOf(e), 0);
        WriteLog("Error on Prepare:", FProcessedSQL, slkPrepare);
        if (FHandle) {
            try {
                FreeHandle();
            } catch (const std::exception&) {
                // The first failure is the one to report.
            }
        }
        throw;
    }
}

void TQORQuery::PrepareOnServer()
{
    IIBClientLibrary& library = ClientLibrary();
    Call(library.isc_dsql_alloc_statement2(StatusVectorArray(), FBase->GetDBHandle(), &FHandle), true);
    FCurrent->SetCount(1);
    const std::string text = ServerText(FProcessedSQL) + "\r\n";
    Call(library.isc_dsql_prepare(StatusVectorArray(), FBase->GetTRHandle(), &FHandle, 0, text.c_str(),
                                  static_cast<unsigned short>(SQLDialect()), FCurrent->GetXSQLDA()),
         true);
    ReadStatementType();
    FTableAliasesRead = false;
    if (FSQLType == SQLSelectForUpdate) {
        if (FCursorName.empty())
            FCursorName = RandomDigits(10);
        Call(library.isc_dsql_set_cursor_name(StatusVectorArray(), &FHandle, FCursorName.c_str(), 0), true);
    }
    switch (FSQLType) {
    case SQLGetSegment:
    case SQLPutSegment:
    case SQLStartTransaction:
        FreeHandle();
        RaiseClientError(2);
    case SQLSelect:
    case SQLInsert:
    case SQLUpdate:
    case SQLDelete:
    case SQLExecProcedure:
    case SQLSelectForUpdate:
        DescribeParameters();
        if (FSQLType == SQLSelect || FSQLType == SQLExecProcedure || FSQLType == SQLSelectForUpdate)
            DescribeColumns();
        else
            FCurrent->SetCount(0);
        AdjustExecParams();
        PrepareArrayColumns();
        break;
    default:
        FCurrent->SetCount(0);
        break;
    }
    FPrepared = true;
    Trace(QuerySQLMonitorCalls.SQLPrepare);
    WriteLog("Prepare:", FProcessedSQL, slkPrepare);
}

void TQORQuery::ReadStatementType()
{
    const std::vector<char> answer = StatementInfo({isc_info_sql_stmt_type}, 8);
    if (answer.empty() || answer[0] != isc_info_sql_stmt_type)
        RaiseClientError(0);
    IIBClientLibrary& library = ClientLibrary();
    const int length = std::clamp<int>(library.isc_vax_integer(answer.data() + 1, 2), 0, static_cast<int>(answer.size()) - 3);
    FSQLType = library.isc_vax_integer(answer.data() + 3, static_cast<short>(length));
    NoteRowState();
}

std::vector<char> TQORQuery::StatementInfo(std::initializer_list<char> Items, int Size)
{
    const std::vector<char> items(Items);
    std::vector<char> buffer(static_cast<size_t>(Size), '\0');
    Call(ClientLibrary().isc_dsql_sql_info(StatusVectorArray(), &FHandle, static_cast<short>(items.size()),
                                           items.data(), static_cast<short>(buffer.size()), buffer.data()),
         true);
    return buffer;
}

void TQORQuery::DescribeParameters()
{
    TQORXSQLDA& inputInUse = FUseExecParams ? *FExecParams : *FParams;
    if (inputInUse.Count() == 0)
        return;
    // The values already in the execution area survive the describe.
    std::vector<std::pair<std::string, Variant>> saved;
    for (int i = 0; i < FExecParams->Count(); ++i) {
        TQORXSQLVAR* var = FExecParams->GetVars(i);
        if (var->GetSQLType() != 0 && !var->GetIsNull() && !var->IsQuadType())
            saved.emplace_back(var->Name(), var->GetAsVariant());
    }
    IIBClientLibrary& library = ClientLibrary();
    if (FExecParams->Count() == 0)
        FExecParams->SetCount(1);
    const auto dialect = static_cast<unsigned short>(SQLDialect());
    Call(library.isc_dsql_describe_bind(StatusVectorArray(), &FHandle, dialect, FExecParams->GetXSQLDA()), true);
    const int describedCount = FExecParams->GetXSQLDA()->sqld;
    if (describedCount != FExecParams->Count()) {
        // Markers the text processing did not see: the server's count decides.
        FExecParams->SetCount(describedCount);
        Call(library.isc_dsql_describe_bind(StatusVectorArray(), &FHandle, dialect, FExecParams->GetXSQLDA()), true);
    }
    FExecParams->Initialize();
    for (const auto& [name, value] : saved)
        if (TQORXSQLVAR* var = FExecParams->FindName(name))
            var->SetAsVariant(value);

    for (int i = 0; i < FParams->Count(); ++i)
        FParams->GetVars(i)->FServerLooked = false;
    if (FUseExecParams)
        return;
    // Params is sent itself: its untyped parameters take the described types.
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* param = FParams->GetVars(i);
        TQORXSQLVAR* twin = FParams->Count() == FExecParams->Count() ? FExecParams->GetVars(i)
                                                                       : FExecParams->FindName(param->Name());
        if (!twin)
            continue;
        const XSQLVAR& described = *twin->GetSqlVar();
        const int describedType = described.sqltype & ~1;
        XSQLVAR& entry = *param->GetSqlVar();
        if (param->GetIsNull() && !param->FBlobStream) {
            entry.sqltype = static_cast<ISC_SHORT>(describedType | 1);
            entry.sqlscale = described.sqlscale;
            entry.sqlsubtype = described.sqlsubtype;
            entry.sqllen = described.sqllen;
            param->ResizeData(std::max<int>(describedType == SQL_VARYING ? described.sqllen + 2 : described.sqllen, 1));
            param->AllocIndicator();
            *entry.sqlind = -1;
        } else if (param->IsQuadType() && !param->FBlobStream && describedType != param->GetSQLType() &&
                   describedType != SQL_BLOB && describedType != SQL_ARRAY) {
            const std::string text = param->GetAsString();
            entry.sqltype = static_cast<ISC_SHORT>(describedType | (entry.sqltype & 1));
            param->SetAsString(text);
        } else if (describedType == SQL_BOOLEAN && IsWholeNumber(*param) && !param->GetIsNull()) {
            // The server converts no number to BOOLEAN, and a Boolean set before the describe
            // was kept as a small integer.
            param->SetAsBoolean(param->GetAsInt64() != 0);
        }
    }
}

void TQORQuery::DescribeColumns()
{
    const int count = FCurrent->GetXSQLDA()->sqld;
    if (count == 0) {
        FCurrent->SetCount(0);
        return;
    }
    if (count > 1) {
        FCurrent->SetCount(count);
        Call(ClientLibrary().isc_dsql_describe(StatusVectorArray(), &FHandle, static_cast<unsigned short>(SQLDialect()),
                                               FCurrent->GetXSQLDA()),
             true);
    } else {
        FCurrent->SetCount(1);
    }
    FCurrent->Initialize();
}

void TQORQuery::AdjustExecParams()
{
    if (!FUseExecParams)
        return;
    for (int i = 0; i < FExecParams->Count(); ++i) {
        TQORXSQLVAR* var = FExecParams->GetVars(i);
        const int described = var->FServerType;
        const int held = var->GetSQLType();
        if ((described == SQL_TIMESTAMP || described == SQL_TYPE_DATE) && (held == SQL_DOUBLE || held == SQL_FLOAT) &&
            !var->GetIsNull()) {
            var->SetAsDateTime(var->GetAsDouble());
        } else if ((described == SQL_BLOB || described == SQL_ARRAY) && held != SQL_BLOB && held != SQL_ARRAY) {
            var->GetSqlVar()->sqlsubtype = static_cast<ISC_SHORT>(var->FServerSubtype);
            if (var->GetIsNull()) {
                var->GetSqlVar()->sqltype = static_cast<ISC_SHORT>(described | 1);
                var->GetSqlVar()->sqllen = sizeof(ISC_QUAD);
                var->ResizeData(sizeof(ISC_QUAD));
            } else {
                var->SetAsString(var->GetAsString());
            }
        }
    }
}

void TQORQuery::PrepareArrayColumns()
{
    FreeArrayColumns();
    for (TQORXSQLDA* area : {FCurrent.get(), FExecParams.get()}) {
        for (int i = 0; i < area->Count(); ++i) {
            TQORXSQLVAR* var = area->GetVars(i);
            if (var->FServerType != SQL_ARRAY)
                continue;
            // The names the server described, never the alias; a parameter compared with an
            // array column (WHERE A = ?) comes without them.
            const XSQLVAR& entry = *var->GetSqlVar();
            const std::string relation(entry.relname, static_cast<size_t>(std::clamp<int>(entry.relname_length, 0, 32)));
            const std::string column(entry.sqlname, static_cast<size_t>(std::clamp<int>(entry.sqlname_length, 0, 32)));
            if (relation.empty() || column.empty())
                continue;
            var->FArray.reset(new TpQORArray(Database()->ClientLibrary(), FBase->GetDBHandle(), FBase->GetTRHandle(),
                                             relation, column));
            var->FArray->LookupTextForm(*Database());
        }
    }
}

void TQORQuery::FreeArrayColumns()
{
    for (TQORXSQLDA* area : {FCurrent.get(), FExecParams.get(), FParams.get()})
        for (const auto& var : area->FVars)
            var->FArray.reset();
}

// ---------------------------------------------------------------------------------------------
// Execute, fetch, close

void TQORQuery::WriteBlobParameters()
{
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* param = FParams->GetVars(i);
        if (!param->FBlobStream)
            continue;
        // Every entry of the name takes the one new blob's id (and drops its body).
        const std::string body = param->BlobBody();
        param->SetAsQuad(param->CreateBlob(body, param->GetServerSQLSubtype()));
    }
}

void TQORQuery::ExecQuery()
{
    if (BeforeExecute)
        BeforeExecute(this);
    FCurrent->ClearValues();
    StartTransactionIfAsked();
    const int paramCount = GetParams()->Count();
    if ((FMarkers && paramCount >= 1) || !FPrepared)
        Prepare();
    if (FHasBlobParams)
        WriteBlobParameters();
    TQORXSQLDA* input;
    if (FUseExecParams && FMarkers && paramCount >= 1) {
        FExecParams->AssignValuesByName(*FParams);
        input = FExecParams.get();
    } else {
        input = FParams.get();
        if (input->HasDeferredStrings())
            input->ApplyDeferredStrings();
    }
    input->ConformToServerTypes();
    const uint32_t start = GetTickCount();
    TQORTransaction* transaction = Transaction();
    if (transaction)
        transaction->NotifySQLExecute(this, 0);
    try {
        ExecuteByType(input);
        FExecuteDuration = GetTickCount() - start;
        Trace(QuerySQLMonitorCalls.SQLExecute);
        if (FUseExecParams)
            SaveExpansionValues();
        if (transaction)
            transaction->NotifySQLExecute(this, 1);
    } catch (const std::exception& e) {
        FExecuteDuration = GetTickCount() - start;
        if (QuerySQLMonitorCalls.IsMonitoring && QuerySQLMonitorCalls.IsMonitoring()) {
            Trace(QuerySQLMonitorCalls.SQLExecute);
            TraceFailure(ComponentFullName(this) + ": [Execute] ", MessageOf(e), 1);
        }
        LogExecute("Error on execute query. Error message: \"" + MessageOf(e) + "\"", input);
        throw;
    }
    transaction = Transaction();
    if (FOptions.Contains(qoAutoCommit) && transaction && transaction->Active()) {
        if (transaction->TimeoutAction() == TACommitRetaining)
            transaction->CommitRetaining();
        else
            transaction->Commit();
    }
    FParams->ResetValueFlags();
    FMacroTextChanged = false;
    if (FHasBlobParams) {
        for (int i = 0; i < FParams->Count(); ++i)
            FParams->GetVars(i)->FBlobStream.reset();
        FHasBlobParams = false;
    }
    if (!FOpen && FOptions.Contains(qoFreeHandleAfterExecute))
        FreeHandle();
    if (AfterExecute)
        AfterExecute(this);
}

void TQORQuery::ExecuteByType(TQORXSQLDA* InputArea)
{
    IIBClientLibrary& library = ClientLibrary();
    const auto dialect = static_cast<unsigned short>(SQLDialect());
    const XSQLDA* input = InputArea && InputArea->Count() > 0 ? InputArea->GetXSQLDA() : nullptr;
    switch (FSQLType) {
    case SQLSelect:
    case SQLSelectForUpdate:
        if (FOpen)
            Close();
        Call(library.isc_dsql_execute(StatusVectorArray(), FBase->GetTRHandle(), &FHandle, dialect, input), true);
        BindFetch(dialect);
        FOpen = true;
        FBOF = true;
        FEOF = false;
        FRecordCount = 0;
        NoteRowState();
        FCurrent->ClearValues();
        LogExecute("Execute query:", InputArea);
        if (FGoToFirstRecordOnExecute)
            Next();
        break;
    case SQLExecProcedure: {
        const ISC_STATUS result = Call(library.isc_dsql_execute2(StatusVectorArray(), FBase->GetTRHandle(), &FHandle,
                                                                 dialect, input, FCurrent->GetXSQLDA()),
                                       false);
        LogExecute("Execute query:", InputArea);
        if (result > 0)
            RaiseServerError(library, this);
        break;
    }
    case SQLCommit:
        Transaction()->Commit();
        LogExecute("Execute query:", InputArea);
        break;
    case SQLRollback:
        Transaction()->RollBack();
        LogExecute("Execute query:", InputArea);
        break;
    default:
        Call(library.isc_dsql_execute(StatusVectorArray(), FBase->GetTRHandle(), &FHandle, dialect, input), true);
        LogExecute("Execute query:", InputArea);
        break;
    }
}

namespace {

// Kept out of Next: building the operation's text costs an allocation.
[[gnu::noinline, gnu::cold]] void CheckFetchOpen(TQORQuery& Query) { Query.CheckOpen("fetch next record"); }

}  // namespace

[[gnu::noinline]] void TQORQuery::AskBeforeFetch()
{
    bool stop = false;
    FBeforeFetch(this, FRecordCount, stop);
    if (stop && !OwnerIsLoading(this))
        throw EAbort();
}

[[gnu::noinline]] bool TQORQuery::FetchPassedEnd(ISC_STATUS Result)
{
    if (Result == 100 || StatusVectorContains({CursorAtEnd}))
        return true;
    RaiseServerError(ClientLibrary(), this);
}

TQORXSQLDA* TQORQuery::Next()
{
    if (FEOF)
        return nullptr;
    if (!FOpen)
        CheckFetchOpen(*this);
    return NextOfOpenCursor();
}

void TQORQuery::NoteRowState() { FCurrent->FWithoutRow = FRecordCount == 0 && FSQLType != SQLExecProcedure; }

void TQORQuery::BindFetch(unsigned short Dialect)
{
    FFetchLibrary = Database()->ClientLibrary();
    FFetchSlot = FFetchLibrary->EntryPointSlot(TClientEntryPoint::isc_dsql_fetch);
    FFetchDialect = Dialect;
}

[[gnu::noinline]] ISC_STATUS TQORQuery::FetchRowThroughLibrary()
{
    return ClientLibrary().isc_dsql_fetch(StatusVectorArray(), &FHandle, static_cast<unsigned short>(SQLDialect()),
                                          FCurrent->GetXSQLDA());
}

bool TQORQuery::GetEof()
{
    if (!FOpen)
        return true;
    if (FEOF && FOptions.Contains(qoFreeHandleAfterExecute) && FHandle) {
        Close();
        FreeHandle();
        return true;
    }
    return FEOF;
}

void TQORQuery::Close()
{
    if (FOpen && IsSelectType(FSQLType) && FHandle && Database()) {
        const ISC_STATUS result =
            Call(ClientLibrary().isc_dsql_free_statement(StatusVectorArray(), &FHandle, DSQL_close), false);
        if (result > 0 && !StatusVectorContains({StatementNotFound, CursorNotOpen})) {
            FEOF = FBOF = FOpen = false;
            RaiseServerError(ClientLibrary(), this);
        }
    }
    FEOF = false;
    FBOF = false;
    FOpen = false;
}

void TQORQuery::FreeHandle()
{
    FreeArrayColumns();
    FCurrent->SetCount(0);
    FOpen = false;
    FTableAliasesRead = false;
    if (FHandle && Database()) {
        const ISC_STATUS result =
            Call(ClientLibrary().isc_dsql_free_statement(StatusVectorArray(), &FHandle, DSQL_drop), false);
        if (result > 0 && !StatusVectorContains({StatementNotFound})) {
            FHandle = 0;
            FPrepared = false;
            RaiseServerError(ClientLibrary(), this);
        }
    }
    FPrepared = false;
    FHandle = 0;
}

void TQORQuery::DatabaseDisconnecting(TObject* /*Sender*/)
{
    if (FOpen)
        Close();
    if (FHandle)
        FreeHandle();
}

void TQORQuery::TransactionEndingHandler(TObject* /*Sender*/)
{
    TQORTransaction* transaction = Transaction();
    if (!FOpen || !FCloseOnTransactionEnd || !transaction)
        return;
    if (transaction->State() == tsDoCommit || transaction->State() == tsDoRollback)
        Close();
}

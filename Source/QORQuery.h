// SQL statements and their descriptor areas.
//
// TQORXSQLDA owns one client descriptor area (the parameters or the columns of a statement) with
// one TQORXSQLVAR per entry and the name lists through which entries are found by name.
// TQORXSQLVAR wraps one entry and converts between the server's SQL types and the caller's types.
// TQORQuery is one SQL statement on one connection and transaction: it turns its text into
// parameters (markers ":NAME" / "?NAME" and macros), prepares it on the server, executes it and
// fetches the rows of a select.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "FmtBcd.h"
#include "QORDatabase.h"
#include "QORMiscellaneous.h"
#include "Streams.h"
#include "SysUtils.h"
#include "Variants.h"
#include "ibase.h"
#include "pQORInterfaces.h"
#include "qor.h"

class TConditions;
class TFiler;
class TQORQuery;
class TQORXSQLDA;
class TQORBlobStream;
class TReader;
class TSQLParser;
class TpQORArray;

// The platform's 16-byte globally unique identifier.
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};
    friend bool operator==(const TGUID&, const TGUID&) = default;
};

// SQL type codes the client API does not name on every server: the 16-bit Boolean of the older
// servers. Firebird 3 describes BOOLEAN as SQL_BOOLEAN (1 byte) and an untyped "? IS NULL"
// parameter as SQL_NULL.
constexpr int SQL_BOOLEAN16 = 590;

// The name the server gives a record's key column: DB_KEY (RDB$DB_KEY as written in a select).
bool IsDBKeyName(std::string_view Name);

// The bytes of every value of a fixed-size SQL type (the nullable bit cleared); -1 for CHAR,
// VARCHAR and the types of any length.
int FixedSQLTypeSize(int Type);

// A platform time stamp as the server keeps it; client error 33 "Invalid data conversion." for
// one that is not valid (day below 1, time outside the day).
ISC_TIMESTAMP ServerTimeStamp(const TTimeStamp& Value);

// ---------------------------------------------------------------------------------------------
// TQORXSQLVAR

class TQORXSQLVAR : public TObject {
public:
    TQORXSQLVAR(TQORXSQLDA* Parent, int Index);
    ~TQORXSQLVAR() override;

    int Index() const { return FIndex; }
    // The name under which the area lists the entry.
    const std::string& Name() const { return FName; }
    TQORXSQLDA* Parent() const { return FParent; }
    // The statement of the area; null for an area without one.
    TQORQuery* Query() const;
    // The value was set since the area's flags were last reset.
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }

    // --- Reading. A null value reads as the zero of the type (GetAsVariant: the null variant).
    // Conversions the type matrix does not allow raise client error 33; values that do not fit
    // the asked type raise it as well.
    int32_t GetAsInteger();
    int64_t GetAsInt64();
    int64_t GetAsComp();
    Currency GetAsCurrency();
    TBcd GetAsBcd();
    double GetAsDouble();
    double GetAsFloat() { return GetAsDouble(); }
    long double GetAsExtended();
    TDateTime GetAsDateTime();
    std::string GetAsString();
    std::u16string GetAsWideString();
    bool GetAsBoolean();
    TGUID GetAsGuid();
    ISC_QUAD GetAsQuad();
    Variant GetAsVariant();

    bool GetIsNull();
    bool GetIsNullable();
    // sqltype without the nullable bit, and sqlsubtype.
    int GetSQLType() const { return FXSQLVAR->sqltype & ~1; }
    int GetSQLSubtype() const;
    // The type the server described for this entry (for a parameter of Params: the type of the
    // entry of the same name in the execution area); 0 before any describe.
    int GetServerSQLType();
    int GetServerSQLSubtype();
    // sqlname / relname of a column; empty for parameters.
    std::string GetSQLName() const;
    std::string GetRelationName() const;
    XSQLVAR* GetSqlVar() const { return FXSQLVAR; }
    bool IsParam() const;
    bool IsArray() const { return GetSQLType() == SQL_ARRAY; }
    bool IsQuadType() const;
    bool IsNumericType() const;
    bool IsDateTimeType() const;
    // Client error 59 unless the entry is an ARRAY column with its array descriptor.
    void CheckArrayField();
    int GetArraySliceSize();
    // The array descriptor of an ARRAY column, or of a parameter the server bound to an array
    // column (INSERT and UPDATE values), made at prepare and freed with the statement handle;
    // null for every other entry. A column's array reads through ArrayObject()->GetSlice.
    TpQORArray* ArrayObject() const;

    // --- Writing. Setting a value sets every entry of the same name in a parameter area.
    void SetAsInteger(int32_t Value);
    void SetAsSmallInt(int16_t Value);
    void SetAsInt64(int64_t Value);
    void SetAsComp(int64_t Value);
    void SetAsCurrency(Currency Value);
    void SetAsBcd(const TBcd& Value);
    void SetAsDouble(double Value);
    void SetAsExtended(long double Value);
    void SetAsDateTime(TDateTime Value);
    void SetAsDate(TDateTime Value);
    void SetAsTime(TDateTime Value);
    void SetAsTimeStamp(const TTimeStamp& Value);
    void SetAsString(const std::string& Value);
    void SetAsWideString(const std::u16string& Value);
    void SetAsBoolean(bool Value);
    void SetAsGuid(const TGUID& Value);
    void SetAsQuad(const ISC_QUAD& Value);
    void SetAsVariant(const Variant& Value);
    // Writes the Variant array as a new array value on the statement's connection and transaction
    // and holds its id (CheckArrayField first).
    void SetArrayValue(const Variant& Value);
    // Copies Source's fields (not its pointers), indicator and value bytes.
    void SetXSQLVAR(const XSQLVAR& Source);
    void SetIsNull(bool Value);
    void SetIsNullable(bool Value);
    void SetSQLScale(int Value);
    void Clear() { SetIsNull(true); }
    // Keeps a copy of the whole stream as the body of a blob parameter, written at execute.
    void LoadFromStream(TStream& Stream);
    void Assign(TQORXSQLVAR& Source);

    // The body of a blob parameter, or null.
    TMemoryStream* BlobStream() const { return FBlobStream.get(); }

    // --- Text processing of the statement (parameters built from the SQL text).
    bool IsMacro() const { return FMacro; }
    bool IsQuoteMacro() const { return FQuoteMacro; }
    // The parameter stands inside a WHERE clause / is not followed by an operator.
    bool InWhereClause() const { return FInWhere; }
    bool StandsAlone() const { return FStandsAlone; }
    // 1-based positions of the marker (or macro character) and of the last character of the name.
    int StartPos() const { return FStartPos; }
    int EndPos() const { return FEndPos; }

    // "relation.name", or the name alone for an entry of no relation; errors name entries so.
    std::string FullColumnName() const;

    // The integer a SMALLINT, INTEGER or BIGINT value holds, before its scale. Inline: built into
    // the numeric getters.
    [[gnu::always_inline]] int64_t StoredInteger() const
    {
        const ISC_SCHAR* data = FXSQLVAR->sqldata;
        switch (GetSQLType()) {
        case SQL_SHORT: {
            int16_t value;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
        case SQL_LONG: {
            int32_t value;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
        default: {
            int64_t value;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
        }
    }

private:
    friend class TQORXSQLDA;
    friend class TQORQuery;

    enum class TSetKind { Null, Nullable, Scale, Value, WholeVar };
    struct TSetRequest {
        TSetKind Kind;
        bool Flag = false;
        int Scale = 0;
        int SQLType = 0;
        const void* Bytes = nullptr;
        int Length = 0;
        int Subtype = -1;  // -1 keeps sqlsubtype
        const XSQLVAR* Source = nullptr;
    };

    // The central setter: applies Request to every entry of this name (duplicates of a parameter
    // area) and marks macro texts that changed. SetEveryEntry is its way for a macro or an entry
    // with duplicates.
    void SetValue(const TSetRequest& Request);
    void SetEveryEntry(const TSetRequest& Request);
    void ApplyTo(const TSetRequest& Request);
    void ApplyNull(bool Value);
    void ApplyNullable(bool Value);
    void ApplyTypedValue(int SQLType, const void* Bytes, int Length);
    void ApplyWholeVar(const XSQLVAR& Source);
    void StoreTyped(int SQLType, const void* Bytes, int Length, int Scale = 0);
    // The string core: Restore re-stores a deferred string once the server type is known.
    void StoreString(const std::string& Text8, const std::u16string& TextW, bool Wide, bool Restore);
    // Stores the text (already encoded as it travels) as the server type asks.
    void StoreStringValue(const std::string& Text, bool Wide, bool Encoded, int ServerType, int ServerSubtype);
    // Makes Text the blob-parameter body of every entry of this name.
    void StoreBlobText(const std::string& Text, int ServerSubtype);
    void HoldBlobBody(const std::string& Text, int ServerSubtype);
    // A new value replaces a blob-parameter body and a string waiting for the describe.
    void DropPendingValue();

    void ResizeData(int Size);
    void AllocIndicator();
    void FreeIndicator();
    // Clears everything a previous statement left (described and server types, flags).
    void Reset();
    void ReadServerDescription(int& SQLType, int& SQLSubtype);

    // GetIsNull, built into the getters.
    bool NullValue() const;
    int Dialect() const;
    TQORDatabase* Connection() const;
    bool IsUnicodeText() const;
    // The stored integer times 10^scale, truncated; conversion error outside 64 bits.
    int64_t ScaledStoredInteger() const;
    bool StoredBoolean() const;
    std::string TextBytes() const;
    // The value of a text entry as GetAsString answers it.
    std::string TextValue() const;
    // GetAsString's own way for the common VARCHAR value (the bytes where they stand), and its
    // way for everything else.
    bool PlainVaryingText(const char*& Text, size_t& Length) const;
    std::string NonTextString();
    // The UTF-8 bytes of a Unicode text value; a CHAR(n) value cut to its n characters.
    std::string UnicodeTextBytes() const;
    std::string BlobText();
    // The bytes of a blob value: its parameter body, else the stored blob read whole.
    std::string BlobBody();
    std::string StoredBlobBytes();
    // A stream on the statement's connection and transaction (started first when the statement
    // asks for it); the caller frees it.
    TQORBlobStream* NewBlobStream(TBlobStreamMode Mode, int SubType) const;
    // Writes Bytes as a new blob in the statement's transaction and answers its id.
    ISC_QUAD CreateBlob(const std::string& Bytes, int SubType) const;

    TQORXSQLDA* FParent;
    int FIndex;
    std::string FName;
    XSQLVAR* FXSQLVAR = nullptr;
    int FDataSize = 0;  // bytes allocated at sqldata
    bool FModified = false;
    bool FDescribed = false;
    int FServerType = 0;
    int FServerSubtype = 0;
    int FServerLength = 0;
    int FServerScale = 0;
    bool FServerLooked = false;  // a Params entry found its described twin
    bool FDeferredString = false;
    TObjectPtr<TMemoryStream> FBlobStream;
    TObjectPtr<TpQORArray> FArray;

    bool FMacro = false;
    bool FQuoteMacro = false;
    bool FInWhere = false;
    bool FStandsAlone = false;
    int FStartPos = 0;
    int FEndPos = 0;
    // The value used for the last expansion of the text.
    bool FSavedNull = true;
    std::string FSavedText;
};

// ---------------------------------------------------------------------------------------------
// TQORXSQLDA

class TQORXSQLDA : public TObject {
public:
    explicit TQORXSQLDA(bool IsInput, TQORQuery* Query = nullptr);
    ~TQORXSQLDA() override;

    TQORQuery* Query() const { return FQuery; }
    bool IsInput() const { return FIsInput; }
    int Count() const { return FCount; }
    // Entries in use; grows the client area when needed. The name lists are emptied.
    void SetCount(int Value);
    XSQLDA* GetXSQLDA() const { return FXSQLDA; }
    // Client error 23 outside 0 .. Count - 1.
    TQORXSQLVAR* GetVars(int Index) const;
    TQORXSQLVAR* operator[](int Index) const { return GetVars(Index); }
    // The entry of that name, or null.
    TQORXSQLVAR* ByName(const std::string& Name);
    TQORXSQLVAR* GetVarByName(const std::string& Name) { return ByName(Name); }

    void AddName(const std::string& Name, int Index, bool KeepCase);
    // After a describe: keeps the described types, names unnamed and repeated columns, and
    // allocates the value buffers.
    void Initialize();
    void ClearValues();
    void ResetValueFlags();
    bool HasDeferredStrings() const { return FHasDeferredStrings; }
    void ApplyDeferredStrings();
    // Before an execute: values set before the server described the parameters take the form the
    // described type needs (a whole number for a BOOLEAN as a Boolean, the string rules for a text
    // given to a numeric or date parameter).
    void ConformToServerTypes();
    void AssignValuesByName(TQORXSQLDA& Source);

    // Direct look-up in the main name list (no case folding, no cache).
    TQORXSQLVAR* FindName(const std::string& Name) const;

private:
    friend class TQORXSQLVAR;
    friend class TQORQuery;

    XSQLVAR* Entry(int Index) const;
    std::string UniqueColumnName(const std::string& Name, int& UnnamedCount) const;
    std::string LookupName(const std::string& Name) const;
    // The vars listed under Name in the duplicate list, or null.
    const std::vector<int>* Duplicates(const std::string& Name) const;

    TQORQuery* FQuery;
    bool FIsInput;
    int FCount = 0;
    int FAllocated = 0;
    XSQLDA* FXSQLDA = nullptr;
    std::vector<TObjectPtr<TQORXSQLVAR>> FVars;
    std::multimap<std::string, int> FNames;
    std::map<std::string, std::vector<int>> FDuplicateNames;
    std::map<std::string, TQORXSQLVAR*> FLookupCache;
    bool FHasDeferredStrings = false;
    // The column area of a statement whose cursor holds no row (no row fetched since the execute,
    // and no procedure's answer): every value reads as null. Kept by the statement.
    bool FWithoutRow = false;
};

// ---------------------------------------------------------------------------------------------
// TQORQuery

enum TpQORQueryOption { qoStartTransaction, qoAutoCommit, qoTrimCharFields, qoNoForceIsNull, qoFreeHandleAfterExecute };
using TpQORQueryOptions = TSet<TpQORQueryOption>;

// Statement kinds as the server reports them.
enum : int {
    SQLUnknown = 0,
    SQLSelect = 1,
    SQLInsert = 2,
    SQLUpdate = 3,
    SQLDelete = 4,
    SQLDDL = 5,
    SQLGetSegment = 6,
    SQLPutSegment = 7,
    SQLExecProcedure = 8,
    SQLStartTransaction = 9,
    SQLCommit = 10,
    SQLRollback = 11,
    SQLSelectForUpdate = 12,
    SQLSetGenerator = 13,
    SQLSavePoint = 14
};

// Calls into the SQL trace hook for statements, filled in by the trace unit when it is part of the
// program; an unset entry is skipped. SendTraceText queues a free text of a data type (0 prepare,
// 1 execute) for the monitor.
struct TQuerySQLMonitorCalls {
    bool (*IsMonitoring)() = nullptr;
    void (*SQLPrepare)(TQORQuery* Query) = nullptr;
    void (*SQLExecute)(TQORQuery* Query) = nullptr;
    void (*SQLFetch)(TQORQuery* Query) = nullptr;
    void (*SendTraceText)(const std::string& Text, int DataType) = nullptr;
    // Where the installer of SQLFetch keeps the address of the count of attached monitors that
    // want fetch events (null while it has no such count at hand). While that address is set, a
    // fetch calls SQLFetch only when the count is above 0, so that without a monitor the trace of
    // a row costs a few loads; otherwise every fetch calls SQLFetch.
    const std::atomic<const int32_t*>* FetchWantedCount = nullptr;

    bool MayTraceFetch() const
    {
        const int32_t* count = FetchWantedCount ? FetchWantedCount->load(std::memory_order_relaxed) : nullptr;
        // The count is written by other processes: read as it stands, once.
        return !count || __atomic_load_n(count, __ATOMIC_RELAXED) > 0;
    }
};
inline TQuerySQLMonitorCalls QuerySQLMonitorCalls;

// Called before each fetch with the rows fetched so far; setting StopFetching ends the fetch.
using TBeforeFetchEvent = TEvent<void(TQORQuery* FromQuery, int RecordNumber, bool& StopFetching)>;
// Kept with the stored form; the statement never calls them.
using TOnBatching = TEvent<void(TObject* Sender, int BatchedCount, bool& Abort)>;
using TOnBatchError = TEvent<void(TObject* Sender, int BatchIndex, bool& Ignore)>;

class TQORQuery : public TComponent {
public:
    explicit TQORQuery(TComponent* AOwner);
    ~TQORQuery() override;

    static void DeclareProperties(TClassProperties<TQORQuery>& P);

    void Loaded() override;
    void DefineProperties(TFiler* Filer) override;

    // --- Work on the server.
    void Prepare();
    virtual void ExecQuery();
    // The next row in Current, or null at the end.
    TQORXSQLDA* Next();
    // Next past its checks that the cursor is open and before its end, built into the caller: a
    // dataset reading its next row has made those checks itself.
    [[gnu::always_inline]] TQORXSQLDA* NextOfOpenCursor();
    void Close();
    void FreeHandle();
    bool GetEof();
    bool Bof() const { return FBOF; }
    bool Open() const { return FOpen; }
    // The open cursor has passed its last row (unlike GetEof, never closes anything).
    bool EofReached() const { return FOpen && FEOF; }
    bool Prepared() const { return FPrepared; }
    // Rows fetched since the last execute.
    int RecordCount() const { return FRecordCount; }
    int SQLType() const { return FSQLType; }
    isc_stmt_handle* Handle() { return &FHandle; }
    // Milliseconds of the last execute.
    uint32_t LastExecuteDuration() const { return FExecuteDuration; }

    // --- Areas.
    TQORXSQLDA* GetParams();
    TQORXSQLDA* Params() { return GetParams(); }
    TQORXSQLDA* GetCurrent() { return FCurrent.get(); }
    TQORXSQLDA* Current() { return FCurrent.get(); }
    // The area built from the expanded text (macros put in, null comparisons rewritten).
    TQORXSQLDA* ExecParams() { return FExecParams.get(); }

    TQORXSQLVAR* ParamByName(const std::string& Name);
    TQORXSQLVAR* FindParam(const std::string& Name);
    TQORXSQLVAR* FieldByName(const std::string& Name);
    TQORXSQLVAR* FindField(const std::string& Name);
    int FieldIndex(const std::string& Name);
    TQORXSQLVAR* GetFields(int Index);
    TQORXSQLVAR* Fields(int Index) { return GetFields(Index); }
    int GetFieldCount();
    TQORXSQLVAR* FieldByOrigin(const std::string& RelationName, const std::string& FieldName);

    // --- Statement information.
    std::string GetPlan();
    int GetRowsAffected();
    // Select, insert, update and delete counts of the last execute.
    void GetRecordCounts(int& SelectCount, int& InsertCount, int& UpdateCount, int& DeleteCount);
    int GetRecordCount() { return FRecordCount; }
    std::string GetFieldTableAlias(const std::string& FieldName);
    std::string GetFieldTableAliasByIndex(int Index);

    // --- Clauses of the text.
    std::string GetMainTableName();
    std::string GetMainWhereClause();
    void SetMainWhereClause(const std::string& Value);
    std::string GetWhereClause(int N);
    std::string GetOrderClause();
    // Applied Conditions are taken out before and put back after.
    void SetOrderClause(const std::string& Value);
    void SetPlanClause(const std::string& Value);
    int MainWhereIndex();

    // --- Text processing.
    void BeginSQLChange();
    void EndSQLChange();
    void SQLChanged();
    bool HasNoParamMarkers(const std::string& Text) const;
    // Mode 1 builds Params from Text; mode 0 the processed text and the execution area.
    void PreprocessSQL(const std::string& Text, int Mode);
    // The SQL text with macro values put in and null comparisons rewritten; Reset makes the
    // current values the ones the next re-preparation test compares with.
    void ExpandSQLText(bool Reset, std::string& Text);
    void ReprocessSQL();
    // Grows by one each time the SQL text is processed anew (SQLChanged).
    int TextProcessCount() const { return FTextProcessCount; }
    // Whether Prepare must prepare the expanded text again.
    bool NeedsRepreparation();
    const std::string& ProcessedSQL() const { return FProcessedSQL; }
    char MacroChar() const { return FMacroChar; }
    void SetMacroChar(char Value) { FMacroChar = Value; }
    bool MacroTextChanged() const { return FMacroTextChanged; }
    void SetMacroTextChanged(bool Value) { FMacroTextChanged = Value; }
    bool UseExecParams() const { return FUseExecParams; }
    bool HasBlobParams() const { return FHasBlobParams; }
    void SetHasBlobParams(bool Value) { FHasBlobParams = Value; }

    // --- Checks and the result check of client calls.
    void CheckOpen(const std::string& Operation);
    void CheckClosed(const std::string& Operation);
    ISC_STATUS Call(ISC_STATUS Result, bool RaiseOnError);

    // --- Properties.
    TQORDatabase* Database() const;
    virtual void SetDatabase(TQORDatabase* Value);
    TQORTransaction* Transaction() const;
    void SetTransaction(TQORTransaction* Value);
    TQORBase* Base() const { return FBase.get(); }
    int SQLDialect() const;
    bool GoToFirstRecordOnExecute() const { return FGoToFirstRecordOnExecute; }
    void SetGoToFirstRecordOnExecute(bool Value) { FGoToFirstRecordOnExecute = Value; }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool Value);
    TStrings* SQL() const { return FSQL.get(); }
    void SetSQL(TStrings* Value);
    // Named WHERE conditions; replacing the SQL text from outside makes them not applied and
    // forgets the text they saved.
    TConditions* Conditions() const { return FConditions.get(); }
    TpQORQueryOptions Options() const { return FOptions; }
    void SetOptions(TpQORQueryOptions Value) { FOptions = Value; }
    const std::string& CursorName() const { return FCursorName; }
    void SetCursorName(const std::string& Value) { FCursorName = Value; }
    bool CloseOnTransactionEnd() const { return FCloseOnTransactionEnd; }
    void SetCloseOnTransactionEnd(bool Value) { FCloseOnTransactionEnd = Value; }
    const TBeforeFetchEvent& BeforeFetch() const { return FBeforeFetch; }
    void SetBeforeFetch(const TBeforeFetchEvent& Value) { FBeforeFetch = Value; }

    TNotifyEvent OnSQLChanging;
    TNotifyEvent BeforeExecute;
    TNotifyEvent AfterExecute;
    TOnBatching OnBatching;
    TOnBatchError OnBatchError;
    TNotifyEvent TransactionEnding;
    TNotifyEvent TransactionEnded;

    bool Eof() { return GetEof(); }

    // The statement seen as an SQL object (its Next fetches without answering the row).
    ISQLObject& AsSQLObject() { return FSQLObject; }

private:
    friend class TQORXSQLVAR;
    friend class TQORXSQLDA;

    void SQLChanging(TObject* Sender);
    void SQLTextChanged(TObject* Sender);
    void DatabaseDisconnecting(TObject* Sender);
    void TransactionEndingHandler(TObject* Sender);
    void StartTransactionIfAsked();
    IIBClientLibrary& ClientLibrary() const;
    std::string ServerText(const std::string& Text) const;
    void PrepareText();
    void PrepareOnServer();
    void DescribeParameters();
    void DescribeColumns();
    void ReadStatementType();
    void AdjustExecParams();
    // Array descriptors for the ARRAY columns of Current and the parameters bound to array columns.
    void PrepareArrayColumns();
    void FreeArrayColumns();
    void ExecuteByType(TQORXSQLDA* InputArea);
    // Keeps what every fetch of the cursor just opened needs: the library, its slot of the fetch
    // entry point and the dialect; FetchRow fetches one row into Current with them.
    void BindFetch(unsigned short Dialect);
    [[gnu::always_inline]] ISC_STATUS FetchRow();
    // FetchRow without a bound entry point, kept out of its way.
    ISC_STATUS FetchRowThroughLibrary();
    // What follows every client call of a statement: its transaction (else its connection) hears of it.
    [[gnu::always_inline]] static void NoteClientCall(const TQORBase& Base, ISC_STATUS Result);
    // Next's rarer steps, kept out of its way: the BeforeFetch event (EAbort when it stops the
    // fetch), and a fetch that answered no row (true at the end of the cursor; raises otherwise).
    void AskBeforeFetch();
    bool FetchPassedEnd(ISC_STATUS Result);
    // Tells the column area whether it holds a row, after the row count or the statement kind changed.
    void NoteRowState();
    void SaveExpansionValues();
    void WriteBlobParameters();
    void LogExecute(std::string_view Caption, TQORXSQLDA* InputArea);
    void LogFetch();
    [[gnu::always_inline]] bool LogWanted(uint32_t Flag) const;
    void WriteLog(const std::string& Caption, const std::string& Text, int Kind);
    void Trace(void (*Hook)(TQORQuery*));
    void TraceFailure(const std::string& What, const std::string& Message, int DataType);
    std::string TraceName() const;
    // The answer to one statement information item; Size is the first buffer size.
    std::vector<char> StatementInfo(std::initializer_list<char> Items, int Size);
    void FillTableAliases();
    void DefineLegacyOption(TFiler* Filer, const char* Name, TpQORQueryOption Option);

    TObjectPtr<TQORBase> FBase;
    TObjectPtr<TStringList> FSQL;
    TObjectPtr<TQORXSQLDA> FParams;
    TObjectPtr<TQORXSQLDA> FExecParams;
    TObjectPtr<TQORXSQLDA> FCurrent;
    TObjectPtr<TSQLParser> FParser;
    TObjectPtr<TConditions> FConditions;

    isc_stmt_handle FHandle = 0;
    bool FPrepared = false;
    int FSQLType = SQLUnknown;
    bool FOpen = false;
    bool FBOF = false;
    bool FEOF = false;
    int FRecordCount = 0;
    uint32_t FExecuteDuration = 0;
    // Bound by BindFetch while a cursor is open. A null slot (a stand-in library) fetches through
    // the library's operation; a slot emptied since (the library unloaded) does so as well, which
    // raises as for every unbound entry point.
    std::shared_ptr<IIBClientLibrary> FFetchLibrary;
    void* const* FFetchSlot = nullptr;
    unsigned short FFetchDialect = 3;

    std::string FProcessedSQL;
    bool FProcessed = false;
    int FSQLChangeCount = 0;
    int FTextProcessCount = 0;
    bool FMarkers = true;  // markers are processed (ParamCheck)
    char FMacroChar = '@';
    bool FMacroTextChanged = false;
    bool FUseExecParams = false;
    bool FHasBlobParams = false;

    std::string FCursorName;
    std::string FMainTableName = "-1";
    std::vector<std::string> FTableAliases;
    bool FTableAliasesRead = false;
    bool FDestroying = false;

    bool FGoToFirstRecordOnExecute = true;
    bool FParamCheck = true;
    TpQORQueryOptions FOptions;
    bool FCloseOnTransactionEnd = true;
    TBeforeFetchEvent FBeforeFetch;

    class TSQLObjectOfQuery : public ISQLObject {
    public:
        explicit TSQLObjectOfQuery(TQORQuery& Query) : FQuery(Query) {}
        int ParamCount() override;
        std::string ParamName(int Index) override;
        int FieldsCount() override;
        bool FieldExist(const std::string& Name, int& Index) override;
        bool ParamExist(const std::string& Name, int& Index) override;
        Variant FieldValue(const std::string& Name, bool Old) override;
        Variant FieldValueByIndex(int Index, bool Old) override;
        Variant ParamValue(const std::string& Name) override;
        Variant ParamValueByIndex(int Index) override;
        void SetParamValue(int Index, const Variant& Value) override;
        std::string FieldName(int Index) override;
        bool Eof() override { return FQuery.GetEof(); }
        void Next() override { FQuery.Next(); }

    private:
        TQORQuery& FQuery;
    };
    TSQLObjectOfQuery FSQLObject{*this};
};

// ---------------------------------------------------------------------------------------------
// The fetch of one row: every row of a walk passes here, so it is built into its callers.

inline ISC_STATUS TQORQuery::FetchRow()
{
    if (FFetchSlot)
        if (void* entryPoint = *FFetchSlot)
            return reinterpret_cast<decltype(&::isc_dsql_fetch)>(entryPoint)(StatusVectorArray(), &FHandle,
                                                                              FFetchDialect, FCurrent->GetXSQLDA());
    return FetchRowThroughLibrary();
}

inline void TQORQuery::NoteClientCall(const TQORBase& Base, ISC_STATUS Result)
{
    if (TQORTransaction* transaction = Base.Transaction())
        transaction->Call(Result, false);
    else if (TQORDatabase* database = Base.Database())
        database->Call(Result, false);
}

inline bool TQORQuery::LogWanted(uint32_t Flag) const
{
    TQORDatabase* database = FBase->Database();
    ISQLLogger* logger = database ? database->SQLLogger() : nullptr;
    return logger && (Flag == 0 || (logger->GetLogFlags() & Flag) != 0);
}

inline TQORXSQLDA* TQORQuery::NextOfOpenCursor()
{
    if (FBeforeFetch)
        AskBeforeFetch();
    const ISC_STATUS result = FetchRow();
    NoteClientCall(*FBase, result);
    TQORXSQLDA* answer = nullptr;
    if (result == 0) {
        ++FRecordCount;
        // NoteRowState past a row: the area holds one.
        FCurrent->FWithoutRow = false;
        FBOF = false;
        answer = FCurrent.get();
    } else if (FetchPassedEnd(result)) {
        FEOF = true;
    }
    if (QuerySQLMonitorCalls.MayTraceFetch())
        Trace(QuerySQLMonitorCalls.SQLFetch);
    if (LogWanted(slfLogFetch))
        LogFetch();
    return answer;
}

inline const bool TpQORQueryOptionNamed = RegisterEnum<TpQORQueryOption>(
    {"qoStartTransaction", "qoAutoCommit", "qoTrimCharFields", "qoNoForceIsNull", "qoFreeHandleAfterExecute"});
inline const bool TQORQueryRegistered = RegisterClass<TQORQuery, TComponent>();

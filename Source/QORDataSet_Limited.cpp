// The buffered dataset's limited-buffer cache model: a window of at most BufferChunks rows of the
// select statement's order, paged through by key (see QORDataSet.h).
//
// The model refuses at open what it cannot page through without losing or repeating rows:
// a select without ORDER BY, an ORDER BY entry that is no field, sort or key columns that may
// hold NULL (a comparison with NULL would end the paging), key fields that are blobs, arrays or
// not data fields, and a dataset without key fields (neither AutoUpdateOptions.KeyFields nor the
// primary key of the table of the first sort field among its fields).
#include "QORDataSet.h"

#include <algorithm>

#include "Exceptions.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "pQORDataInfo.h"
#include "qor.h"

namespace {

using QORRecordBytes::Load;
using QORRecordBytes::Store;

// Where Last puts the window: far enough from 0 that stepping back never reaches it in practice.
constexpr int FarPosition = 0x3FFFFFFF;

// The words are loaded bytewise, so a bookmark buffer needs no alignment. Word 0 holds the row's
// position and word 1 the screen row it stood on: Index 1 reads bytes 4 to 7.
int32_t BookmarkWord(const void* Data, int Index) { return Load<int32_t>(static_cast<const uint8_t*>(Data) + 4 * Index); }

// Cuts the list at semicolons, trims each name and drops the empty ones, so "A; B;" gives "A" and
// "B" and an empty list gives no names.
std::vector<std::string> SplitNames(const std::string& Names)
{
    std::vector<std::string> result;
    size_t start = 0;
    // A start equal to the size is still a valid substr position and yields an empty name. The
    // step past end then takes start to size + 1, which ends the loop.
    while (start <= Names.size()) {
        size_t end = Names.find(';', start);
        if (end == std::string::npos)
            end = Names.size();
        std::string name = Trim(Names.substr(start, end - start));
        if (!name.empty())
            result.push_back(std::move(name));
        start = end + 1;
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Choosing the model

bool TQORCustomDataSet::CanUseLimitedCache() const
{
    if (FCachedUpdates || IsBlankText(SelectSQL()))
        return false;
    // The window's statements all run in Transaction(). With AutoCommit off, changes still
    // uncommitted in a separate update transaction could be missing from the rows they read again.
    if (!FAutoCommit && UpdateTransaction() != Transaction())
        return false;
    // The paging statements add parameters named NEW_<field>, filled from a record. A parameter of
    // that kind in the select itself would clash with them.
    TQORXSQLDA* params = FSelectQuery->Params();
    for (int i = 0; i < params->Count(); ++i)
        if (IsNewParamName(params->GetVars(i)->Name()))
            return false;
    return true;
}

// Forgets the window's bounds and both end flags. The cached row count and the current index are
// not touched: a caller that needs them reset does so itself.
void TQORCustomDataSet::ResetLimitedWindow(bool AtBeginning)
{
    FWindow = TLimitedWindow();
    FWindow.AtBeginning = AtBeginning;
}

// Finds a derived statement by its component name. Slots not created yet are skipped, and an
// unknown name gives nullptr.
TQORQuery* TQORCustomDataSet::LimitedQuery(const std::string& Name) const
{
    for (TQORQuery* query :
         {FSelectDescQuery, FSelectPartQuery, FSelectPartDescQuery, FSelectLocateQuery, FSelectOrderedQuery})
        if (query && query->Name() == Name)
            return query;
    return nullptr;
}

// Creates the statement on first use and keeps it in the slot, which is passed by reference, so a
// later open reuses the same component with new text.
TQORQuery* TQORCustomDataSet::DerivedQuery(TQORQuery*& Slot, const char* Name)
{
    if (!Slot) {
        Slot = CreateInternalQuery(Name);
        // Its text is the dataset's to set: no generated statement depends on it.
        Slot->OnSQLChanging = TNotifyEvent();
    }
    return Slot;
}

void TQORCustomDataSet::RaiseOutsideWindow() const
{
    RaiseClientErrorFmt("%s: the current record lies outside the limited-buffer window.", {ComponentFullName(this)});
}

// ---------------------------------------------------------------------------------------------
// At open

void TQORCustomDataSet::ReadLimitedOrder()
{
    FLimitedOrder.clear();
    ReadOrderInfo();
    FLimitedSortCount = SortedFieldsCount();
    for (int n = 1; n <= FLimitedSortCount; ++n) {
        TSortFieldInfo info;
        GetSortFieldInfo(n, info);
        FLimitedOrder.push_back({Fields()->Fields(info.FieldIndex), info.Asc, {}, {}});
    }
}

// Chooses the fields that identify a row, from AutoUpdateOptions.KeyFields or else from the
// primary key, and checks that their values can be kept in a bookmark. ReadLimitedOrder must have
// run, as the sort count and the first sort field are used.
void TQORCustomDataSet::PrepareKeyBookmark()
{
    const std::string fullName = ComponentFullName(this);
    if (FLimitedSortCount == 0)
        RaiseClientErrorFmt("%s:Can't find or parse ORDER BY statement.", {fullName});
    FKeyFieldList.clear();
    // Eight bytes are the two 32-bit words that lead every bookmark. The key values are added in
    // StartLimitedModel.
    FLimitedBookmarkSize = 8;
    std::vector<TField*> keys;
    if (!Trim(FAutoUpdateOptions->KeyFields()).empty()) {
        for (const std::string& name : SplitNames(FAutoUpdateOptions->KeyFields()))
            if (TField* field = FindField(name))
                keys.push_back(field);
    } else {
        // The primary key of the table the rows are ordered by, when every key column is a field.
        TField* first = FLimitedOrder.front().Field;
        // A sort field that is not a data field leaves the table name empty, so no key is looked
        // up and the method ends in the error about missing key fields.
        const std::string table = first->FieldKind() == fkData ? GetRelationName(first) : std::string();
        if (!table.empty() && Database()) {
            for (const std::string& name :
                 SplitNames(TableInfoCollect()->GetTableInfo(Database(), table, false)->GetPrimaryKeyFields())) {
                TField* found = nullptr;
                for (int k = 0; k < Fields()->Count() && !found; ++k) {
                    TField* field = Fields()->Fields(k);
                    // Columns are matched by their table and origin, not by the field's name, so a
                    // key column selected under an alias is still found.
                    if (field->FieldKind() == fkData && SameIdentifiers(GetRelationName(field), table) &&
                        SameIdentifiers(GetFieldOrigin(field), name))
                        found = field;
                }
                // Part of a primary key does not identify one row, so a single missing column
                // discards those already found.
                if (!found) {
                    keys.clear();
                    break;
                }
                keys.push_back(found);
            }
        }
    }
    if (keys.empty())
        RaiseClientErrorFmt("%s: the limited-buffer cache model needs key fields: set AutoUpdateOptions.KeyFields "
                            "or select every primary-key column of the main table.",
                            {fullName});
    for (TField* field : keys) {
        const TFieldType type = field->DataType();
        if (field->FieldKind() != fkData || field->FieldNo() < 1 || type == ftBlob || type == ftMemo ||
            type == ftBytes || dynamic_cast<TBlobField*>(field))
            RaiseClientErrorFmt("%s: field %s cannot be a key field of the limited-buffer cache model.",
                                {fullName, field->FieldName()});
        // The offsets follow the record layout, made when the select statement has run.
        FKeyFieldList.push_back({field->FieldName(), 0});
    }
}

// Derives the paging statements from the select: the reverse order, the rows after and before a
// given row, one row by its key and, where needed, the select with a completed order. The sort
// entries and key fields must already be set.
void TQORCustomDataSet::BuildLimitedStatements()
{
    const std::string fullName = ComponentFullName(this);
    if (FLimitedSortCount == 0)
        RaiseClientErrorFmt("%s:Can't find or parse ORDER BY statement.", {fullName});
    // Cuts off tie-breakers appended by an earlier call, so that preparing again does not add them
    // twice.
    FLimitedOrder.resize(static_cast<size_t>(FLimitedSortCount));
    // Key fields the ORDER BY lacks follow it, ascending: they make the order total.
    std::string tieBreakers;
    for (const TLimitedKeyField& key : FKeyFieldList) {
        TField* field = FindField(key.Name);
        // A key field that is already sorted keeps its place and direction. With ORDER BY NAME and
        // key ID, only ID is appended.
        const bool sorted = std::any_of(FLimitedOrder.begin(), FLimitedOrder.end(),
                                        [&](const TLimitedOrderField& entry) { return entry.Field == field; });
        if (!sorted)
            FLimitedOrder.push_back({field, true, {}, {}});
    }
    for (TLimitedOrderField& entry : FLimitedOrder) {
        TQORXSQLVAR* column = entry.Field->FieldKind() == fkData ? ColumnOf(entry.Field->FieldNo()) : nullptr;
        if (!column || column->GetSQLName().empty())
            RaiseClientErrorFmt("%s: the limited-buffer cache model cannot order by %s, which is no table column.",
                                {fullName, entry.Field->FieldName()});
        // NULL compares as unknown: a continuation condition would end at the first null.
        if (column->GetSqlVar()->sqltype & 1)
            RaiseClientErrorFmt("%s: the limited-buffer cache model cannot order by %s, which may hold NULL.",
                                {fullName, entry.Field->FieldName()});
        entry.Column = QualifiedFieldName(ColumnTableAlias(entry.Field->FieldNo()),
                                          column->GetSQLName());
        entry.Param = QuoteIdentifierIfNeeded(3, "NEW_" + entry.Field->FieldName());
    }
    for (size_t i = static_cast<size_t>(FLimitedSortCount); i < FLimitedOrder.size(); ++i)
        tieBreakers += ", " + FLimitedOrder[i].Column;

    // Continuation conditions, built from the last entry to the first.
    std::string forward;
    std::string backward;
    // Each earlier column wraps the condition built so far: either it lies beyond the row's value,
    // or it is equal and the later columns decide. For NAME, ID, aliases left out, forward becomes
    // (((ID>?NEW_ID) and (NAME=?NEW_NAME)) or (NAME>?NEW_NAME)). A descending column swaps the two
    // operators.
    for (size_t i = FLimitedOrder.size(); i-- > 0;) {
        const TLimitedOrderField& entry = FLimitedOrder[i];
        const std::string op = entry.Ascending ? ">" : "<";
        const std::string back = entry.Ascending ? "<" : ">";
        const std::string after = entry.Column + op + "?" + entry.Param;
        const std::string before = entry.Column + back + "?" + entry.Param;
        if (i + 1 == FLimitedOrder.size()) {
            forward = "(" + after + ")";
            backward = "(" + before + ")";
        } else {
            const std::string eq = " and (" + entry.Column + "=?" + entry.Param + ")";
            forward = "((" + forward + eq + ") or (" + after + "))";
            backward = "((" + backward + eq + ") or (" + before + "))";
        }
    }
    std::string keyCondition;
    for (const TLimitedKeyField& key : FKeyFieldList) {
        TField* field = FindField(key.Name);
        // The search cannot fail: every key field is either a sort field or was appended as a
        // tie-breaker above.
        const auto entry = std::find_if(FLimitedOrder.begin(), FLimitedOrder.end(),
                                        [&](const TLimitedOrderField& e) { return e.Field == field; });
        if (!keyCondition.empty())
            keyCondition += " and ";
        keyCondition += "(" + entry->Column + "=?" + QuoteIdentifierIfNeeded(3, "LOCATE_" + key.Name) + ")";
    }

    const std::string base = SelectSQL()->Text();
    int orderStart = 0;
    int orderEnd = 0;
    std::string orderList;
    GetOrderByClause(base, orderStart, orderEnd, orderList);
    // Without tie-breakers the select's own order is already total and its text is used unchanged.
    const std::string ascending = tieBreakers.empty() ? base : SetOrderBy(base, Trim(orderList) + tieBreakers);
    TSQLParser parser;
    // The tie-breakers are reversed along with the rest. Otherwise rows with equal sort values
    // would come in the same sequence both ways, and paging back would not mirror paging forward.
    parser.SetSQL(SetOrderBy(base, ReverseOrderBy(Trim(orderList) + tieBreakers)));
    const std::string descending = parser.SetPlanText(FCacheModelOptions->PlanForDescSQLs());

    // Database and transaction are assigned on every call, since a reused statement may still have
    // those of an earlier open.
    const auto setUp = [&](TQORQuery*& Slot, const char* Name, const std::string& Text) {
        TQORQuery* query = DerivedQuery(Slot, Name);
        query->Close();
        query->SQL()->SetText(Text);
        query->SetDatabase(Database());
        query->SetTransaction(Transaction());
    };
    setUp(FSelectDescQuery, "SelectDescQuery", descending);
    // The partial statements keep the select's own conditions and parameters and add the
    // continuation condition, so CopySelectParams or SetQueryParams has to supply values before
    // they run.
    setUp(FSelectPartQuery, "SelectPartQuery", AddWhereCondition(ascending, forward, false));
    setUp(FSelectPartDescQuery, "SelectPartDescQuery", AddWhereCondition(descending, backward, false));
    setUp(FSelectLocateQuery, "SelectLocate", AddWhereCondition(base, keyCondition, false));
    // The separate ordered statement exists only when the select lacks tie-breakers. A leftover
    // one is freed, because StartLimitedModel runs it whenever the slot is filled.
    if (!tieBreakers.empty()) {
        setUp(FSelectOrderedQuery, "SelectOrderedQuery", ascending);
    } else if (FSelectOrderedQuery) {
        FSelectOrderedQuery->Free();
        FSelectOrderedQuery = nullptr;
    }
}

// The three steps at the end depend on each other: the key fields may come from the first sort
// field's table, and the statements need both the sort entries and the keys.
void TQORCustomDataSet::PrepareLimitedModel()
{
    // The window holds a part of the rows only: what needs all of them is refused.
    if (FOptions.Contains(poFetchAll))
        RaiseClientErrorFmt("%s: poFetchAll cannot be used with the limited-buffer cache model.",
                            {ComponentFullName(this)});
    if (Filtered())
        RaiseClientErrorFmt("%s: a filtered dataset cannot use the limited-buffer cache model.",
                            {ComponentFullName(this)});
    ResetLimitedWindow(true);
    FLimitedCurrent = nullptr;
    ReadLimitedOrder();
    PrepareKeyBookmark();
    BuildLimitedStatements();
}

// The number of bytes a key value takes in a record and in a bookmark. Long strings take 4 bytes
// more than their declared size. FieldNo counts from 1, so the field must be a data field, which
// PrepareKeyBookmark has checked.
int TQORCustomDataSet::KeyValueSize(const TField* Field) const
{
    const TQORFieldDescr& descr = *FFieldDescrs->Items(Field->FieldNo() - 1);
    return descr.IsLongString ? 4 + descr.Size : descr.Size;
}

// Lays out the bookmark and opens the first statement once the record layout is known. After the
// two leading words each key takes a null flag byte and its value: keys of 4 and 10 bytes get
// offsets 8 and 13, and the bookmark is 24 bytes long.
void TQORCustomDataSet::StartLimitedModel()
{
    FLimitedBookmarkSize = 8;
    for (TLimitedKeyField& key : FKeyFieldList) {
        key.Offset = FLimitedBookmarkSize;
        FLimitedBookmarkSize += 1 + KeyValueSize(FindField(key.Name));
    }
    SetBookmarkSize(FLimitedBookmarkSize);
    ResetLimitedWindow(true);
    FCachedRows = 0;
    FCurrentIndex = -1;
    // The select as written may return rows with equal sort values in any sequence, which the
    // continuation conditions could not follow, so the ordered statement delivers the rows
    // instead.
    if (FSelectOrderedQuery) {
        FSelectQuery->Close();
        CopySelectParams(FSelectOrderedQuery);
        FSelectOrderedQuery->ExecQuery();
    }
    FLimitedCurrent = LimitedStartQuery();
}

// ---------------------------------------------------------------------------------------------
// Statements and rows

void TQORCustomDataSet::CopySelectParams(TQORQuery* Statement)
{
    TQORXSQLDA* params = Statement->Params();
    for (int i = 0; i < params->Count(); ++i) {
        TQORXSQLVAR* param = params->GetVars(i);
        if (TQORXSQLVAR* selectParam = FSelectQuery->FindParam(param->Name()))
            param->SetAsVariant(selectParam->GetAsVariant());
    }
}

// Makes Statement the one that supplies rows, continuing from the record in Source. It only
// executes; the caller fetches with Next. The previous statement is closed, so its place in the
// result is lost.
void TQORCustomDataSet::SwitchLimitedStatement(TQORQuery* Statement, TRecordBuffer Source)
{
    if (FLimitedCurrent && FLimitedCurrent != Statement)
        FLimitedCurrent->Close();
    FLimitedCurrent = Statement;
    Statement->Close();
    SetQueryParams(Statement, Source);
    Statement->ExecQuery();
}

// Adds a fetched row at either edge of the window and drops the row at the other edge when the
// window is full. Position must adjoin the window, unless the window is empty. With 4 chunks and
// rows 0 to 3, storing 4 leaves 1 to 4 and clears AtBeginning.
void TQORCustomDataSet::StoreWindowRow(TQORQuery* Statement, int Position)
{
    const int chunks = FCacheModelOptions->BufferChunks();
    TLimitedWindow& window = FWindow;
    if (window.First < 0) {
        window.First = window.Last = Position;
    } else if (Position == window.Last + 1) {
        // A full window gives up its oldest row, whose slot the new row takes.
        if (window.Last - window.First + 1 >= chunks) {
            ++window.First;
            window.AtBeginning = false;
        }
        window.Last = Position;
    } else if (Position == window.First - 1) {
        if (window.Last - window.First + 1 >= chunks) {
            --window.Last;
            window.AtEnd = false;
        }
        window.First = Position;
    }
    FCachedRows = window.Last - window.First + 1;
    FetchRecordToCache(Statement, Position);
}

// Renumbers the window upwards so that rows can be added before position 0. Shifting by exactly
// BufferChunks leaves every row in its cache slot: with 4 chunks, rows 0 to 3 become 4 to 7
// without being copied.
void TQORCustomDataSet::ShiftWindow()
{
    const int chunks = FCacheModelOptions->BufferChunks();
    FWindow.First += chunks;
    FWindow.Last += chunks;
    FCurrentIndex += chunks;
    // Each record buffer starts with its row's position, so the buffers must move along with the
    // window or they would point at other rows. The loop includes the buffer at BufferCount().
    for (int i = 0; i <= BufferCount(); ++i) {
        TRecordBuffer buffer = Buffers(i);
        if (buffer)
            Store<int32_t>(buffer, Load<int32_t>(buffer) + chunks);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading records

TGetResult TQORCustomDataSet::GetLimitedRecord(TRecordBuffer Buffer, TGetMode GetMode)
{
    TLimitedWindow& window = FWindow;
    const bool empty = window.First < 0;
    const int index = FCurrentIndex;
    const auto readAt = [&](int Position) {
        FCurrentIndex = Position;
        if (Buffer)
            ReadRecord(Position, Buffer);
        return grOK;
    };
    const auto descending = [&] { return FLimitedCurrent == FSelectDescQuery || FLimitedCurrent == FSelectPartDescQuery; };
    // Reads a cached row into a buffer of its own, which the caller must free.
    const auto currentRecord = [&](int Position) {
        TRecordBuffer scratch = AllocRecordBuffer();
        ReadRecord(Position, scratch);
        return scratch;
    };
    // The continuation starts from the row at the window's edge, not from the active record, so
    // the next fetched row adjoins the window.
    const auto switchFrom = [&](TQORQuery* Statement, int Position) {
        TRecordBuffer source = currentRecord(Position);
        try {
            SwitchLimitedStatement(Statement, source);
        } catch (...) {
            FreeRecordBuffer(source);
            throw;
        }
        FreeRecordBuffer(source);
    };

    switch (GetMode) {
    case gmCurrent:
        if (empty)
            return index < 0 ? grBOF : grEOF;
        if (HoldsRecord(index))
            return readAt(index);
        // Beyond the last row is the end of the data only if AtEnd says so. Otherwise more rows
        // exist on the server and the position has no known record.
        if (index > window.Last) {
            if (window.AtEnd)
                return grEOF;
            RaiseOutsideWindow();
        }
        if (window.AtBeginning)
            return grBOF;
        RaiseOutsideWindow();

    case gmNext: {
        // A step that stays in the window needs no server. With rows 5 to 9 the index may be 4 to
        // 8; 4 is the place before the first row.
        if (!empty && index >= window.First - 1 && index <= window.Last - 1)
            return readAt(index + 1);
        if (!empty && index > window.Last && window.AtEnd)
            return grEOF;
        if (!FLimitedCurrent)
            return grEOF;
        // The open statement runs backwards, as after Last or a step before the window, so reading
        // on needs the forward statement, started after the window's last row.
        if (descending()) {
            if (window.AtEnd || empty)
                return grEOF;
            switchFrom(FSelectPartQuery, window.Last);
        }
        TQORQuery* statement = FLimitedCurrent;
        // The order of the tests matters: Next is called only on an open statement that has not
        // reached its end.
        if (!statement->Open() || statement->EofReached() || !statement->Next()) {
            window.AtEnd = true;
            return grEOF;
        }
        // The first row of an empty window follows the current index: -1 gives position 0.
        const int position = empty ? std::max(index + 1, 0) : window.Last + 1;
        StoreWindowRow(statement, position);
        return readAt(position);
    }

    case gmPrior: {
        if (!empty && index >= window.First + 1 && index <= window.Last + 1)
            return readAt(index - 1);
        if (empty || index < 0) {
            FCurrentIndex = -1;
            window.AtBeginning = true;
            return grBOF;
        }
        // Leaves the cursor just before the first cached row, so that a following gmNext returns
        // that row.
        const auto beginning = [&] {
            window.AtBeginning = true;
            FCurrentIndex = window.First - 1;
            return grBOF;
        };
        // A forward statement cannot go back. If the window already starts at the first row there
        // is nothing to fetch; otherwise the backward statement takes over before the window's
        // first row.
        if (!descending()) {
            if (window.AtBeginning)
                return beginning();
            switchFrom(FSelectPartDescQuery, window.First);
        }
        TQORQuery* statement = FLimitedCurrent;
        if (!statement->Open() || statement->EofReached() || !statement->Next())
            return beginning();
        // The shift waits until a row has really been fetched. It changes First, so the new
        // position is computed only afterwards.
        if (window.First - 1 < 0)
            ShiftWindow();
        const int position = window.First - 1;
        StoreWindowRow(statement, position);
        return readAt(position);
    }
    }
    return grError;
}

// Moves before the first row. While the start statement is still the current one and the window
// has not moved off position 0, the cached rows are the first ones and nothing is executed again.
void TQORCustomDataSet::LimitedFirst()
{
    if (FLimitedCurrent == LimitedStartQuery() && FWindow.First <= 0) {
        FCurrentIndex = -1;
        return;
    }
    if (FLimitedCurrent)
        FLimitedCurrent->Close();
    TQORQuery* statement = LimitedStartQuery();
    statement->Close();
    // The select statement is the source of the parameter values, so only a separate start
    // statement needs them copied.
    if (statement != FSelectQuery)
        CopySelectParams(statement);
    statement->ExecQuery();
    FLimitedCurrent = statement;
    ResetLimitedWindow(true);
    FCachedRows = 0;
    FCurrentIndex = -1;
}

// Moves behind the last row. If the window already reaches the end, only the cursor moves;
// otherwise it is refilled from the descending statement, last row first.
void TQORCustomDataSet::LimitedLast()
{
    if (State() == dsInsert || FWindow.AtEnd) {
        FCurrentIndex = FWindow.Last + 1;
        return;
    }
    TScreenCursorGuard cursor(this);
    if (FLimitedCurrent)
        FLimitedCurrent->Close();
    TQORQuery* statement = FSelectDescQuery;
    statement->Close();
    CopySelectParams(statement);
    statement->ExecQuery();
    FLimitedCurrent = statement;
    ResetLimitedWindow(false);
    FCachedRows = 0;
    const int chunks = FCacheModelOptions->BufferChunks();
    bool ended = false;
    // StoreWindowRow updates FCachedRows, which ends the loop. The last row gets FarPosition - 1
    // and each further one the position below, so the window grows backwards and no row is pushed
    // out.
    while (FCachedRows < chunks) {
        if (!statement->Next()) {
            ended = true;
            break;
        }
        StoreWindowRow(statement, FWindow.First < 0 ? FarPosition - 1 : FWindow.First - 1);
    }
    // The descending statement's first row is the result's last.
    FWindow.AtEnd = true;
    // The window holds the first row only if the statement ran out. A result of exactly
    // BufferChunks rows leaves the flag false, and a later step back finds the beginning.
    FWindow.AtBeginning = ended;
    FCurrentIndex = FWindow.Last + 1;
}

// ---------------------------------------------------------------------------------------------
// Loading the window around a row

bool TQORCustomDataSet::LoadWindowAround(TQORQuery* Statement, int& Position, bool Execute, bool Always)
{
    bool found;
    if (Execute) {
        Statement->Close();
        CopySelectParams(Statement);
        Statement->ExecQuery();
        found = Statement->Next();
    } else {
        found = Statement->RecordCount() > 0;
    }
    if (!found && !Always)
        return false;
    const int chunks = FCacheModelOptions->BufferChunks();
    // At least half a window of positions is kept free below the row, so the rows before it fit
    // without going below 0: with 100 chunks, position 3 becomes 50.
    Position = std::max(Position, chunks / 2);
    if (FLimitedCurrent && FLimitedCurrent != Statement)
        FLimitedCurrent->Close();
    FLimitedCurrent = nullptr;

    TRecordBuffer source = AllocRecordBuffer();
    try {
        if (found) {
            ResetLimitedWindow(false);
            StoreWindowRow(Statement, Position);
            ReadRecord(Position, source);
        } else if (TRecordBuffer active = ActiveBuffer()) {
            // The missing row cannot be read, so the active record's values mark the spot from
            // which both continuations start.
            std::memcpy(source, active, static_cast<size_t>(FRecordBufferSize));
        }
        FWindow.AtBeginning = false;
        FWindow.AtEnd = false;
        // Both partial statements start from the same record, one reading away from it backwards
        // and the other forwards. They exclude that record, so it is not stored twice.
        for (TQORQuery* part : {FSelectPartDescQuery, FSelectPartQuery}) {
            part->Close();
            SetQueryParams(part, source);
            part->ExecQuery();
        }
    } catch (...) {
        FreeRecordBuffer(source);
        throw;
    }
    FreeRecordBuffer(source);
    if (!found) {
        // The old rows go only now, after the parameters have been taken. The neighbours read
        // below then form a new window.
        FWindow.First = FWindow.Last = -1;
        FCachedRows = 0;
    }

    const auto fillBackward = [&](int Count) {
        for (int i = 0; i < Count; ++i) {
            if (!FSelectPartDescQuery->Next()) {
                FWindow.AtBeginning = true;
                return;
            }
            int position = (FWindow.First < 0 ? Position : FWindow.First) - 1;
            // Rows before position 0 need a shift, and the caller's Position has to move with the
            // window.
            if (position < 0) {
                ShiftWindow();
                Position += chunks;
                position = (FWindow.First < 0 ? Position : FWindow.First) - 1;
            }
            StoreWindowRow(FSelectPartDescQuery, position);
        }
    };
    // One less than the free slots: with 10 chunks, a found row and 5 rows before it leave room
    // for 3 more, which makes 9 rows.
    const auto room = [&] { return chunks - (FWindow.First < 0 ? 0 : FWindow.Last - FWindow.First + 1) - 1; };
    fillBackward(chunks / 2);
    // Without the row itself its place is given to the row that followed it: with Position 50, the
    // rows before end at 49 and the next one is stored at 50.
    if (!found)
        --Position;
    for (int i = room(); i > 0; --i) {
        if (!FSelectPartQuery->Next()) {
            FWindow.AtEnd = true;
            break;
        }
        StoreWindowRow(FSelectPartQuery, FWindow.First < 0 ? Position + 1 : FWindow.Last + 1);
    }
    // Near the end of the result few rows follow, so the space left is filled with more rows from
    // before. The backward statement is still open and goes on where it stopped.
    if (room() > 0 && !FWindow.AtBeginning)
        fillBackward(room());
    FSelectPartDescQuery->Close();

    if (found)
        FCurrentIndex = Position;
    else
        FCurrentIndex = FWindow.First < 0 ? -1 : Position + 1;
    // No neighbours on either side means the result is empty, so both ends are reached.
    if (FWindow.First < 0) {
        FWindow.AtBeginning = true;
        FWindow.AtEnd = true;
    }
    // The forward statement stays open just after the window's last row, ready for gmNext.
    FLimitedCurrent = FSelectPartQuery;
    Statement->Close();
    return found;
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

bool TQORCustomDataSet::BookmarkKeysEqual(const void* Bookmark, int Position, bool IgnoreFirstWord)
{
    const size_t size = static_cast<size_t>(BookmarkSize());
    std::vector<uint8_t> built(size);
    TRecordBuffer scratch = AllocRecordBuffer();
    try {
        ReadRecord(Position, scratch);
        GetBookmarkData(scratch, built.data());
    } catch (...) {
        FreeRecordBuffer(scratch);
        throw;
    }
    FreeRecordBuffer(scratch);
    std::memcpy(built.data() + 4, static_cast<const uint8_t*>(Bookmark) + 4, 4);
    // A reloaded window can hold the same row at another position. With this flag only the key
    // values count.
    if (IgnoreFirstWord)
        std::memcpy(built.data(), Bookmark, 4);
    // Every byte counts: keys that differ only in their last byte are different rows.
    return std::memcmp(built.data(), Bookmark, size) == 0;
}

void TQORCustomDataSet::SetLocateParams(TQORQuery* Statement, const uint8_t* Bookmark)
{
    // The key values are put in a record of their own, from which the statement's parameters
    // are filled as from any record (LOCATE_<field> taking the field's value).
    TRecordBuffer record = AllocRecordBuffer();
    InternalInitRecord(record);
    Store<int32_t>(record, std::max(FWindow.First, 0));
    for (const TLimitedKeyField& key : FKeyFieldList) {
        TField* field = FindField(key.Name);
        // A key whose flag byte is not 0 is NULL in the bookmark and keeps what InternalInitRecord
        // put in the record.
        if (!field || Bookmark[key.Offset] != 0)
            continue;
        const TQORFieldDescr& descr = *FFieldDescrs->Items(field->FieldNo() - 1);
        record[StatusByteOffset + field->FieldNo()] = 0;
        std::memcpy(record + descr.Offset, Bookmark + key.Offset + 1, static_cast<size_t>(KeyValueSize(field)));
    }
    try {
        SetQueryParams(Statement, record);
    } catch (...) {
        FreeRecordBuffer(record);
        throw;
    }
    FreeRecordBuffer(record);
}

// Looks for the bookmarked row at its remembered position first, then throughout the window by
// key, and only then on the server.
void TQORCustomDataSet::LimitedGotoBookmark(const void* Bookmark)
{
    const auto moveTo = [&](int Index) {
        // MoveBy may read records and so change FCurrentIndex, which is why the index is set after
        // it.
        MoveBy(BookmarkWord(Bookmark, 1) - ActiveRecord());
        FCurrentIndex = Index;
    };
    const int position = FCache->LogicalIndexOf(BookmarkWord(Bookmark, 0));
    if (HoldsRecord(position) && BookmarkKeysEqual(Bookmark, position, false)) {
        moveTo(position);
        return;
    }
    if (FWindow.First >= 0) {
        for (int p = FWindow.First; p <= FWindow.Last; ++p) {
            if (BookmarkKeysEqual(Bookmark, p, true)) {
                moveTo(p);
                return;
            }
        }
    }
    // Not in the window: the server finds the row by its key values.
    TQORQuery* locate = FSelectLocateQuery;
    locate->Close();
    SetLocateParams(locate, static_cast<const uint8_t*>(Bookmark));
    // The old position is only a wish: LoadWindowAround may raise or shift it, and moveTo must use
    // the value that comes back.
    int found = BookmarkWord(Bookmark, 0);
    if (LoadWindowAround(locate, found, true, true))
        moveTo(found);
    else
        ++FSuppressedResyncs;
}

// ---------------------------------------------------------------------------------------------
// Refreshing the window

void TQORCustomDataSet::RefreshLimitedWindow(TFullRefreshFlags Flags)
{
    if (!Active() || !FCache)
        return;
    TRecordBuffer buffer = ActiveBuffer();
    if (!buffer)
        return;
    DoBeforeRefresh();
    const int index = RecordIndexOf(buffer);
    // The old image has to be kept before the reload, as LoadWindowAround overwrites the cache
    // slots.
    if (HoldsRecord(index))
        FCache->KeepOldImage(CacheSlot(index));
    // The master may have moved meanwhile (a detail waiting for the master's scroll to end).
    AssignMasterParams();
    // The row is found again through the refresh statement, or by its key values without one.
    TQORQuery* statement = FRefreshQuery;
    if (IsBlankSQL(RefreshSQL())) {
        statement = FSelectLocateQuery;
        statement->Close();
        std::vector<uint8_t> bookmark(static_cast<size_t>(BookmarkSize()));
        GetBookmarkData(buffer, bookmark.data());
        SetLocateParams(statement, bookmark.data());
    } else {
        statement->Close();
        SetQueryParams(statement, buffer);
    }
    // A buffer without a position starts at 0, which LoadWindowAround raises to half a window.
    int position = index < 0 ? 0 : index;
    // Always: a row that is gone (deleted) leaves the window rebuilt around where it stood.
    LoadWindowAround(statement, position, true, true);
    FreeBlobStreams();
    if (Flags.Contains(frResync))
        Resync({});
    DoAfterRefresh();
}

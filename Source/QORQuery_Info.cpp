// What the server tells of a prepared statement (plan, record counts, table aliases) and the
// clauses of its text.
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
#include "pQORProps.h"
#include "qor.h"

namespace {

// GetPlan reads at most this size less 3, because one item byte and two length bytes precede the
// plan text.
constexpr int PlanBufferSize = 16385;
constexpr int RecordCountsBufferSize = 255;
constexpr int AliasInfoBufferSize = 32767;
constexpr int MaxTableAliasLength = 31;

// Integer of Length bytes at Data, as the client writes information answers (little-endian).
int64_t InfoInteger(const char* Data, int Length)
{
    // Works from the last byte down, so the first byte ends up lowest: the bytes 2C 01 give
    // 0x012C, which is 300. A Length of zero gives 0.
    int64_t value = 0;
    for (int i = Length - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(Data[i]);
    // Extends the sign of values shorter than eight bytes: FF FF first reads as 65535, then 65536
    // is subtracted to give -1. A two-byte length above 32767 therefore comes out negative, and
    // the callers must clamp or reject it. Eight bytes fill the result already, and shifting by 64
    // would be undefined.
    if (Length > 0 && Length < 8 && (static_cast<uint8_t>(Data[Length - 1]) & 0x80))
        value -= int64_t{1} << (8 * Length);
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statement information

std::string TQORQuery::GetPlan()
{
    // Statement types outside this list get an empty plan without a call to the server.
    switch (FSQLType) {
    case SQLSelect:
    case SQLUpdate:
    case SQLDelete:
    case SQLExecProcedure:
    case SQLSelectForUpdate:
        break;
    default:
        return std::string();
    }
    // A plan is not worth a prepare here, unlike in GetRecordCounts: an unprepared statement just
    // yields an empty string.
    if (!FPrepared)
        return std::string();
    const std::vector<char> answer = StatementInfo({isc_info_sql_get_plan}, PlanBufferSize);
    if (answer[0] != isc_info_sql_get_plan)
        return std::string();
    // The clamp turns a negative length into 0 and keeps the copy inside the buffer, at most 16385
    // - 3 = 16382 characters.
    const int length = std::clamp<int>(static_cast<int>(InfoInteger(answer.data() + 1, 2)), 0, PlanBufferSize - 3);
    return TrimLeft(std::string(answer.data() + 3, static_cast<size_t>(length)));
}

void TQORQuery::GetRecordCounts(int& SelectCount, int& InsertCount, int& UpdateCount, int& DeleteCount)
{
    // Zeroed first, since the early return below and sub-items the server leaves out must both
    // read as no records.
    SelectCount = InsertCount = UpdateCount = DeleteCount = 0;
    if (!FPrepared)
        Prepare();
    IIBClientLibrary& library = ClientLibrary();
    const char item = isc_info_sql_records;
    std::vector<char> answer(RecordCountsBufferSize, '\0');
    // Asks again with a larger buffer until the whole answer fits. An announced length of 300
    // needs 303 bytes, more than the first 255, so the second round uses 304. The size is passed
    // as a short, so growth stops at INT16_MAX and the loop ends there in any case.
    for (;;) {
        const ISC_STATUS result = library.isc_dsql_sql_info(StatusVectorArray(), &FHandle, 1, &item,
                                                            static_cast<short>(answer.size()), answer.data());
        if (Call(result, false) > 0)
            RaiseServerError(library, this);
        if (answer[0] == isc_info_end)
            return;
        if (answer[0] != isc_info_sql_records)
            RaiseClientError(0);
        const int length = static_cast<int>(InfoInteger(answer.data() + 1, 2));
        if (length + 3 <= static_cast<int>(answer.size()) || answer.size() >= static_cast<size_t>(INT16_MAX))
            break;
        answer.assign(static_cast<size_t>(std::min(length + 4, static_cast<int>(INT16_MAX))), '\0');
    }
    // Offset just past the cluster: its length plus the 3 header bytes, but never beyond the
    // buffer.
    const int end = std::min(static_cast<int>(InfoInteger(answer.data() + 1, 2)) + 3, static_cast<int>(answer.size()));
    // Sub-items by code; the server may stop before all four.
    for (int pos = 3; pos < end;) {
        const char code = answer[static_cast<size_t>(pos)];
        if (code == isc_info_end)
            break;
        // Each sub-item is a code byte, a two-byte length and the value. The header must fit
        // before its length is read, and the value must fit before it is decoded.
        if (pos + 3 > end)
            RaiseClientError(0);
        const int length = static_cast<int>(InfoInteger(answer.data() + pos + 1, 2));
        if (length < 0 || pos + 3 + length > end)
            RaiseClientError(0);
        const int value = static_cast<int>(InfoInteger(answer.data() + pos + 3, length));
        switch (code) {
        case isc_info_req_select_count:
            SelectCount = value;
            break;
        case isc_info_req_insert_count:
            InsertCount = value;
            break;
        case isc_info_req_update_count:
            UpdateCount = value;
            break;
        case isc_info_req_delete_count:
            DeleteCount = value;
            break;
        default:
            RaiseClientError(0);
        }
        // Steps over header and value: a four-byte count at offset 3 puts the next code at offset
        // 10.
        pos += 3 + length;
    }
}

int TQORQuery::GetRowsAffected()
{
    int selectCount, insertCount, updateCount, deleteCount;
    GetRecordCounts(selectCount, insertCount, updateCount, deleteCount);
    // For the four plain types only the matching count is returned; other types, such as
    // procedures, report the sum of all four.
    switch (FSQLType) {
    case SQLSelect:
        return selectCount;
    case SQLInsert:
        return insertCount;
    case SQLUpdate:
        return updateCount;
    case SQLDelete:
        return deleteCount;
    default:
        return selectCount + insertCount + updateCount + deleteCount;
    }
}

// Builds one alias per output column, at the same index as in FCurrent. Firebird from version 2 on
// is asked for the aliases; for other servers they are searched for in the statement text by
// relation name.
void TQORQuery::FillTableAliases()
{
    FTableAliases.assign(static_cast<size_t>(FCurrent->Count()), std::string());
    TQORDatabase* database = Database();
    if (database->IsFirebirdConnect() && database->ServerMajorVersion() >= 2) {
        const std::vector<char> answer =
            StatementInfo({isc_info_sql_select, isc_info_sql_describe_vars, isc_info_sql_sqlda_seq,
                           isc_info_sql_relation_alias, isc_info_sql_describe_end},
                          AliasInfoBufferSize);
        // Stays -1 until the first sequence number arrives, so an alias without a known column is
        // dropped.
        int column = -1;
        for (size_t pos = 0; pos < answer.size();) {
            const char code = answer[pos++];
            // On a truncated answer the aliases read so far are kept, and the remaining columns
            // fall back to their relation names below.
            if (code == isc_info_end || code == isc_info_truncated)
                break;
            // These two items stand alone. Reading a length after them would shift every later
            // item.
            if (code == isc_info_sql_select || code == isc_info_sql_describe_end)
                continue;
            if (pos + 2 > answer.size())
                break;
            const int length = static_cast<int>(InfoInteger(answer.data() + pos, 2));
            pos += 2;
            if (length < 0 || pos + static_cast<size_t>(length) > answer.size())
                break;
            const char* value = answer.data() + pos;
            // The server numbers columns from 1, the vector from 0. An alias item that follows
            // belongs to this column.
            if (code == isc_info_sql_sqlda_seq)
                column = static_cast<int>(InfoInteger(value, length)) - 1;
            else if (code == isc_info_sql_relation_alias && column >= 0 && column < FCurrent->Count())
                FTableAliases[static_cast<size_t>(column)] =
                    std::string(value, static_cast<size_t>(std::min(length, MaxTableAliasLength)));
            // Items not handled above, such as the count of described columns, are passed over by
            // their length.
            pos += static_cast<size_t>(length);
        }
    } else {
        const std::string text = FSQL->Text();
        for (int i = 0; i < FCurrent->Count(); ++i) {
            const std::string relation = FCurrent->GetVars(i)->GetRelationName();
            if (!relation.empty())
                FTableAliases[static_cast<size_t>(i)] = AliasForTable(text, relation);
        }
    }
    for (int i = 0; i < FCurrent->Count(); ++i) {
        std::string& alias = FTableAliases[static_cast<size_t>(i)];
        if (alias.empty())
            alias = FCurrent->GetVars(i)->GetRelationName();
        alias = FormatIdentifier(3, alias, false);
    }
    // Keeps the list until SQLChanged clears the flag for a new text.
    FTableAliasesRead = true;
}

std::string TQORQuery::GetFieldTableAliasByIndex(int Index)
{
    // Preparing comes first, because the list is sized from the columns in FCurrent. An index out
    // of range gives an empty string.
    if (!FPrepared)
        Prepare();
    if (!FTableAliasesRead)
        FillTableAliases();
    if (Index < 0 || Index >= static_cast<int>(FTableAliases.size()))
        return std::string();
    return FTableAliases[static_cast<size_t>(Index)];
}

std::string TQORQuery::GetFieldTableAlias(const std::string& FieldName)
{
    if (!FPrepared)
        Prepare();
    return GetFieldTableAliasByIndex(FieldIndex(FieldName));
}

TQORXSQLVAR* TQORQuery::FieldByOrigin(const std::string& RelationName, const std::string& FieldName)
{
    std::string relation = RelationName;
    std::string field = FieldName;
    // With these settings the names sought are raised to upper case; otherwise the comparison is
    // case-sensitive. The first matching column wins, and nullptr means none matched.
    if (TQORDatabase* database = Database(); database && (database->SQLDialect() < 3 || database->UpperOldNames())) {
        relation = UpperASCII(relation);
        field = UpperASCII(field);
    }
    for (int i = 0; i < FCurrent->Count(); ++i) {
        TQORXSQLVAR* column = FCurrent->GetVars(i);
        if (column->GetRelationName().substr(0, 32) == relation && column->GetSQLName().substr(0, 32) == field)
            return column;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Clauses of the text

std::string TQORQuery::GetMainTableName()
{
    // "-1" means not looked up yet, which keeps it apart from an empty result that is already
    // cached. SQLChanged and SQLTextChanged set it again.
    if (FMainTableName == "-1") {
        const std::string text = FSQL->Text();
        FMainTableName = ExtractMainTable(text, false);
        if (FMainTableName.empty() && FParser->StatementKind() == TSQLParser::skSelect) {
            TStringList tables;
            GetFromTables(text, tables, false, false);
            // The first FROM entry is wrapped in a small delete statement, so that
            // ExtractMainTable picks the table name out of it.
            if (tables.Count() > 0)
                FMainTableName = ExtractMainTable("delete from " + tables[0], false);
        }
    }
    return FMainTableName;
}

int TQORQuery::MainWhereIndex() { return FParser->MainWhereIndex(); }

std::string TQORQuery::GetWhereClause(int N)
{
    int start = 0, end = 0;
    std::string condition;
    FParser->GetWhereClause(N, start, condition, end);
    return condition;
}

std::string TQORQuery::GetMainWhereClause()
{
    int start = 0, end = 0;
    std::string condition;
    FParser->GetMainWhereClause(start, condition, end);
    return condition;
}

// The parser returns the complete statement with the new condition, and that replaces the whole
// text.
void TQORQuery::SetMainWhereClause(const std::string& Value) { FSQL->SetText(FParser->SetMainWhereClause(Value)); }

std::string TQORQuery::GetOrderClause() { return FParser->GetOrderByText(); }

void TQORQuery::SetOrderClause(const std::string& Value)
{
    // Applied conditions are withdrawn before the parser edits the text and applied again
    // afterwards, so the new ORDER BY goes into the statement without them. The state must be read
    // before CancelApply.
    const bool reapply = FConditions->Applied();
    FConditions->CancelApply();
    FSQL->SetText(FParser->SetOrderByText(Value));
    if (reapply) FConditions->Apply();
}

void TQORQuery::SetPlanClause(const std::string& Value) { FSQL->SetText(FParser->SetPlanText(Value)); }

// The connection's own queries, each on a statement of the process-wide pool: single values, rows
// of values, the server's time and generator steps.
#include "QORDatabase.h"

#include <algorithm>
#include <string>
#include <vector>

#include "QORQuery.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "pQORCacheQueries.h"
#include "qor.h"

namespace {

// A statement that had no parameter value applied and built no row is not kept.
void GiveBackQueryValuesStatement(TQORQuery* Query, int LastIndex)
{
    if (LastIndex >= 0)
        ReleasePooledQuery(Query);
    else
        Query->Free();
}

}  // namespace

Variant TQORDatabase::QueryValues(const std::string& SQL, int FieldIndex, const std::vector<Variant>& ParamValues,
                                  TQORTransaction* Transaction)
{
    Variant result(false);
    TQORQuery* query = AcquirePooledQuery(Transaction ? Transaction : FInternalTransaction, SQL);
    if (!query) RaiseClientError(22, {ComponentFullName(this)});
    TQORTransaction* transaction = query->Transaction();
    int last = std::min(query->GetParams()->Count() - 1, static_cast<int>(ParamValues.size()) - 1);
    // Only a transaction started here is ended here: a caller's keeps its uncommitted work.
    const bool startedHere = !transaction->Active();
    try {
        if (startedHere) transaction->StartTransaction();
        for (int index = 0; index <= last; ++index)
            if (!ParamValues[static_cast<size_t>(index)].IsEmpty())
                query->GetParams()->GetVars(index)->SetAsVariant(ParamValues[static_cast<size_t>(index)]);
        query->ExecQuery();
        const int columns = query->GetFieldCount();
        if (columns > 0 && FieldIndex >= 0) {
            result = query->GetFields(FieldIndex)->GetAsVariant();
        } else if (columns > 0) {
            result = VarArrayCreate({0, columns - 1}, varVariant);
            for (last = 0; last < columns; ++last) VarArrayPut(result, query->GetFields(last)->GetAsVariant(), {last});
        }
    } catch (...) {
        if (startedHere && transaction->Active()) transaction->RollBack();
        GiveBackQueryValuesStatement(query, last);
        throw;
    }
    try {
        if (transaction->Active() && !Transaction) transaction->Commit();
    } catch (...) {
        GiveBackQueryValuesStatement(query, last);
        throw;
    }
    GiveBackQueryValuesStatement(query, last);
    return result;
}

Variant TQORDatabase::QueryValue(const std::string& SQL, int FieldIndex, TQORTransaction* Transaction)
{
    return QueryValues(SQL, FieldIndex, {Variant(0)}, Transaction);
}

TDateTime TQORDatabase::GetServerTime()
{
    const char* sql = FSQLDialect >= 2 ? "SELECT CAST('NOW' AS TIMESTAMP) from RDB$DATABASE"
                                       : "SELECT CAST('NOW' AS DATE) from RDB$DATABASE";
    return QueryValue(sql, 0, FInternalTransaction).AsDateTime();
}

int64_t TQORDatabase::Gen_Id(const std::string& GeneratorName, int64_t Step, TQORTransaction* Transaction)
{
    const std::string sql = "select gen_id(" + FormatIdentifier(FSQLDialect, GeneratorName, FoldIdentifiersToUpper()) +
                            ", " + std::to_string(Step) + ") from RDB$DATABASE";
    TQORTransaction* transaction = FirstActiveTransaction();
    if (!transaction) transaction = Transaction ? Transaction : FInternalTransaction;
    TQORQuery* query = AcquirePooledQuery(transaction, sql);
    if (!query) RaiseClientError(22, {ComponentFullName(this)});
    // A failure leaves the transaction as it was: one started here is rolled back, a caller's
    // active one is left alone.
    const bool startedHere = !transaction->Active();
    try {
        if (startedHere) transaction->StartTransaction();
        query->ExecQuery();
        const int64_t value = query->GetFields(0)->GetAsInt64();
        if (startedHere) transaction->Commit();
        ReleasePooledQuery(query);
        return value;
    } catch (...) {
        if (startedHere && transaction->Active()) {
            try {
                transaction->RollBack();
            } catch (...) {
                // The first failure is the one to report.
            }
        }
        ReleasePooledQuery(query);
        throw;
    }
}

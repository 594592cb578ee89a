// Feeds arbitrary texts to the SQL scanner and the rewriting routines. Besides the sanitizers'
// checks (no out-of-range read, no overflow, no leak), the positions each operation reports must
// lie inside the text and point at the text it returns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Classes.h"
#include "SqlTxtRtns.h"
#include "Variants.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool Within(const std::string& text, int pos) { return pos >= 0 && pos <= static_cast<int>(text.size()); }

// A clause text starts at most one past the end (an empty clause at the end of the text).
void CheckClause(const std::string& sql, int start, const std::string& clause, int end)
{
    Check((start == 0 || Within(sql, start - 1)) && Within(sql, end));
    if (start != 0 && !clause.empty())
        Check(sql.substr(start - 1, end - start + 1) == clause);
}

void ScanStatement(const std::string& sql, const std::string& word)
{
    TSQLParser parser(sql);
    Check(parser.ScanStart() >= 1);

    int start = 0;
    int end = 0;
    parser.GetFromClause(start, end);
    Check(Within(sql, start) && Within(sql, end));
    Check(start == 0 || start <= end);

    std::string text;
    parser.GetMainTable(text);
    parser.GetTablesByKind(word.size() % 2 == 0);
    parser.GetFromTables(word.size() % 2 != 0);

    const int mainWhere = parser.MainWhereIndex();
    const int whereCount = parser.WhereClauseCount();
    Check(mainWhere == -1 || (mainWhere >= 1 && mainWhere <= whereCount + 1));
    for (int n = -1; n <= whereCount + 1 && n < 8; ++n) {
        int whereStart = 0;
        int whereEnd = 0;
        std::string condition;
        parser.GetWhereClause(n, whereStart, condition, whereEnd);
        Check(Within(sql, whereStart) && Within(sql, whereEnd));
        if (whereStart != 0 && !condition.empty())
            Check(sql.find(condition) != std::string::npos);
        parser.SetWhereClause(n, word);
    }
    parser.SetMainWhereClause(word);
    parser.AddWhereCondition(word, true);
    parser.AddWhereCondition(word, false);
    parser.GetCountSQL();

    std::string list;
    parser.GetOrderByClause(start, end, list);
    Check(Within(sql, start) && Within(sql, end));
    if (end != 0)
        Check(sql.size() >= list.size() && sql.compare(sql.size() - list.size(), list.size(), list) == 0);
    parser.SetOrderByText(word);
    parser.ParseOrderBy();

    std::string plan;
    parser.GetMainPlanClause(start, end, plan);
    CheckClause(sql, start, plan, end);
    for (int n = 0; n < 3; ++n) {
        parser.GetPlanClause(n, start, plan, end);
        CheckClause(sql, start, plan, end);
    }
    parser.SetPlanText(word);
    parser.SetPlanText("");
}

void RunFreeRoutines(const std::string& sql, const std::string& word)
{
    int pos = 1;
    SkipBlanksAndComments(sql, static_cast<int>(sql.size()), pos);
    std::string name = "x";
    std::string defaultValue;
    SplitMacroText(word, '@', name, defaultValue);
    Check(!name.empty() && name[0] == '@');

    const int keyword = FindKeyword(word, sql);
    Check(Within(sql, keyword));
    SameIdentifiers(sql, word);
    StripComments(sql);
    NormalizeJoins(sql);
    RemoveParenthesized(sql, true);
    RemoveParenthesized(sql, false);
    ReverseOrderBy(sql);
    for (int p = -1; p <= static_cast<int>(sql.size()) + 1 && p < 64; ++p) {
        IsWhereKeywordAt(sql, p);
        IsWhereEndKeywordAt(sql, p);
    }

    const int aliasPos = AliasPosition(sql);
    Check(Within(sql, aliasPos));
    TableOfTableRef(sql, 0);
    AliasOfTableRef(sql, 0);
    QualifiedFieldName(word, sql);

    BuildCountSQL(sql);
    ExtractMainTable(sql, false);
    ExtractMainTable(sql, true);
    TStringList tables;
    GetFromTables(sql, tables, true, false);
    ReduceToTableNames(tables);
    GetStatementTables(sql, tables, false, true);
    AliasForTable(sql, word);
    TableForAlias(sql, word);
    ResolveAliasedField(sql, word);
    SetOrderBy(sql, word);
    ParamFieldInWhere(sql, word);
}

}  // namespace

// Input: one length byte n (taken modulo 32), n bytes of a second text (a condition, list, plan,
// name or word), then the statement text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t wordLength = std::min<size_t>(data[0] % 32, size - 1);
    const std::string word(reinterpret_cast<const char*>(data + 1), wordLength);
    const std::string sql(reinterpret_cast<const char*>(data + 1 + wordLength), size - 1 - wordLength);
    ScanStatement(sql, word);
    RunFreeRoutines(sql, word);
    return 0;
}

// Reading and rewriting the text of one SQL statement without a server: the clauses (FROM, WHERE,
// ORDER BY, PLAN) outside comments, quoted names, strings and brackets, the statement's kind, the
// tables it works on and their aliases, the count form of a select, and new WHERE conditions,
// ORDER BY lists and PLAN clauses. Positions are 1-based; 0 means nothing was found. Keyword tests
// fold ASCII letters only. Texts are 8-bit (code page 1251).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Classes.h"
#include "Variants.h"

// --- The parts of SQL text that scanners step over

// What opens at a position of SQL text: a string ('...', a doubled quote inside continues it), a
// quoted name ("...", likewise), a block comment (/* ... */) or a line comment (-- up to LF or CR).
enum class TSqlSkipKind : uint8_t { None, String, QuotedName, BlockComment, LineComment };

struct TSqlSkip {
    TSqlSkipKind Kind = TSqlSkipKind::None;
    // 0-based: just past the closing quote or "*/"; for a line comment the position of the line
    // end that ends it (not part of it) or the end of the text; the text's length when the text
    // ends inside a string, a name or a block comment. Pos itself when nothing opens there.
    size_t End = 0;
    // False when the text ends inside a string, a quoted name or a block comment. The end of the
    // text ends a line comment as a line end does.
    bool Closed = true;
};

// The one routine every scanner of SQL text uses to step over strings, quoted names and comments;
// Pos is 0-based.
TSqlSkip SkipQuoteOrComment(std::string_view Text, size_t Pos);

// Firebird character-set name by character-set identifier 0 to 60.
constexpr int CharacterSetCount = 61;
extern const char* const CharacterSetNames[CharacterSetCount];

class TSQLParser : public TObject {
public:
    // Statement kinds told by SetSQL.
    enum : uint8_t {
        skUnknown = 0,
        skSelect = 1,
        skUpdate = 2,
        skInsert = 3,
        skDelete = 4,
        skExecuteProcedure = 5,
        skDDL = 6,
        skExecuteBlock = 7
    };

    TSQLParser();                                 // Create: empty text, scan start 1
    explicit TSQLParser(const std::string& SQL);  // CreateWithSQL
    ~TSQLParser() override;

    // Stores the text, empties the table list, finds the scan start and tells the statement kind.
    void SetSQL(const std::string& SQL);
    const std::string& SQL() const { return FText; }
    int ScanStart() const { return FScanStart; }
    uint8_t StatementKind() const { return FStatementKind; }
    bool IsDML() const { return FIsDML; }

    // Position of the top-level FROM and the end of its list (0, 0 without FROM).
    void GetFromClause(int& Start, int& End);
    // The main table of an UPDATE (with its alias), INSERT or DELETE; "Unknown" when the keyword
    // that names it is missing; left as passed for other kinds.
    void GetMainTable(std::string& Text);
    // Fills the table list with the FROM-list entries (upper-cased outside double quotes).
    void GetFromTables(bool KeepBrackets);
    // The table list, filled on first call after SetSQL: FROM-list entries of a select, else the
    // main table.
    TStringList* GetTablesByKind(bool KeepBrackets);
    const TStringList& TableList() const { return *FTableList; }

    int MainWhereIndex();    // number of the first WHERE at top level, -1 when none
    int WhereClauseCount();  // number of WHERE keywords
    void GetWhereClause(int N, int& Start, std::string& Condition, int& End);
    void GetMainWhereClause(int& Start, std::string& Condition, int& End);
    std::string SetWhereClause(int N, const std::string& NewCondition);
    std::string SetMainWhereClause(const std::string& NewCondition);
    // Adds a condition to the main WHERE ("( old ) and ( new )") or adds a WHERE after the FROM list.
    // LineBreaks puts CR LF and four spaces around the new part.
    std::string AddWhereCondition(const std::string& NewCondition, bool LineBreaks);

    void GetOrderByClause(int& Start, int& End, std::string& ListText);
    std::string GetOrderByText();
    std::string SetOrderByText(const std::string& NewList);
    // Rows [0..n-1, 0..2]: column text, ascending, nulls first. Empty Variant without entries.
    Variant ParseOrderBy();

    void GetPlanClause(int N, int& Start, std::string& PlanText, int& End);
    int MainPlanIndex();
    void GetMainPlanClause(int& Start, int& End, std::string& PlanText);
    std::string SetPlanText(const std::string& NewPlan);

    // "Select Count(*) " + FROM list + main WHERE condition; empty unless a select.
    std::string GetCountSQL();

    // Whether text, read from its start, ends inside a "--" comment: whatever is written after it on
    // the same line would be commented out.
    static bool EndsInLineComment(const std::string& Text);

private:
    using TScanPredicate = bool (TSQLParser::*)(int);

    enum : uint8_t { ssText = 0, ssQuotedName = 1, ssBlockComment = 2, ssLineComment = 3, ssString = 4 };

    // The character at a 1-based position; 0 outside the text, as if the text ended there.
    char At(int Pos) const;
    bool KeywordWithLeadAt(int Pos, const char* Word) const;
    bool SameLevel() const { return FDepth <= FStartDepth; }

    void DetectStatementKind();
    void Scan(int From, TScanPredicate Predicate);
    // The scan state once a skipped part is passed: inside it when the text ends there.
    static uint8_t StateAfter(const TSqlSkip& Skip, size_t TextLength);
    int SkipToClauseText(int Pos) const;
    void FindPlanClause(int N, int& KeywordPos, int& Start, std::string& PlanText, int& End);
    friend std::string SetOrderBy(const std::string& SQL, const std::string& NewList);
    std::string ReadWord(int& Pos) const;
    std::string Copy(int From, int To) const;  // text[From..To], clamped

    bool IsFromAtTopLevel(int Pos);
    bool IsFrom(int Pos);
    bool IsFromListEnd(int Pos);
    bool IsInto(int Pos);
    bool IsWhere(int Pos);
    bool IsWhereEnd(int Pos);
    bool IsPlan(int Pos);
    bool IsPlanEnd(int Pos);
    bool IsOrderAtTopLevel(int Pos);
    bool IsBy(int Pos);
    bool NeverFound(int) { return false; }
    bool CountOccurrence();

    uint8_t FState = ssText;
    int FCurrentPos = 0;
    int FFoundPos = 0;
    bool FFoundAtBracket = false;  // the last scan stopped at the bracket enclosing its start
    int FDepth = 0;
    std::string FText;
    int FLength = 0;
    int FWantedOccurrence = 0;
    int FOccurrenceCount = 0;
    bool FStopAtEnclosingBracket = false;
    int FScanStart = 1;
    uint8_t FStatementKind = skUnknown;
    bool FIsDML = false;
    std::unique_ptr<TStringList> FTableList;
    int FStartDepth = 0;
};

// --- Free routines on one text
void SkipBlanksAndComments(const std::string& Text, int Length, int& Pos);
// Name is Text (or its part before "%") prefixed with MacroChar; the part after "%" goes to
// DefaultValue, which is left untouched when Text has no "%".
void SplitMacroText(const std::string& Text, char MacroChar, std::string& MacroName, std::string& DefaultValue);
int FindKeyword(const std::string& Word, const std::string& Text);
bool SameIdentifiers(const std::string& A, const std::string& B);
std::string StripComments(const std::string& Text);
std::string NormalizeJoins(const std::string& FromList);
std::string RemoveParenthesized(const std::string& Text, bool KeepEntries);
bool IsWhereKeywordAt(const std::string& Text, int Pos);
bool IsWhereEndKeywordAt(const std::string& Text, int Pos);
std::string ReverseOrderBy(const std::string& OrderByList);

// --- Table references of a FROM list ("TABLE", "TABLE ALIAS", "TABLE AS ALIAS")
int AliasPosition(const std::string& Entry);
std::string TableOfTableRef(const std::string& Entry, int AliasPos);
std::string AliasOfTableRef(const std::string& Entry, int AliasPos);
void ReduceToTableNames(TStrings& List);
std::string QualifiedFieldName(const std::string& Table, const std::string& Field);

// --- Routines on a whole statement (each runs a parser of its own)
std::string BuildCountSQL(const std::string& SQL);
std::string ExtractMainTable(const std::string& SQL, bool AsWritten);
void GetFromTables(const std::string& SQL, TStrings& Target, bool KeepBrackets, bool KeepAliases);
void GetStatementTables(const std::string& SQL, TStrings& Target, bool KeepBrackets, bool KeepAliases);
std::string AliasForTable(const std::string& SQL, const std::string& Table);
std::string TableForAlias(const std::string& SQL, const std::string& Alias);
std::string ResolveAliasedField(const std::string& SQL, const std::string& FieldName);
int MainWhereIndex(const std::string& SQL);
int WhereClausesCount(const std::string& SQL);
void GetOrderByClause(const std::string& SQL, int& Start, int& End, std::string& ListText);
Variant ParseOrderBy(const std::string& SQL);
std::string SetOrderBy(const std::string& SQL, const std::string& NewList);
void GetWhereClause(const std::string& SQL, int N, int& Start, std::string& Condition, int& End);
std::string AddWhereCondition(const std::string& SQL, const std::string& NewCondition, bool LineBreaks);
// The field compared with ":Name" (or "?Name") in any WHERE clause; empty when none.
std::string ParamFieldInWhere(const std::string& SQL, const std::string& ParamName);

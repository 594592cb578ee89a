// The dataset's filter expression: parsed once by the platform's expression parser, then evaluated
// against the record being filtered, reading the dataset's fields by name.
//
// Evaluation (Evaluate) walks the canonical buffer from its root:
// - fields give their Value (the field objects are looked up once, at their first read);
// - constants their value by type (text, 16/32/64-bit integers, doubles, currency, dates, times,
//   date-times, Booleans);
// - "=", "<>" and LIKE of compare nodes: exactly one null side is true only for "<>", two null sides
//   are true for all but "<>"; case-insensitive nodes compare upper-cased text, partial ones the first
//   that many characters;
// - the other comparisons use the platform's value ordering; a null side gives null;
// - arithmetic with a null side gives null; "+" of two texts joins them;
// - AND evaluates its second operand only after a true first one, OR only after a false one;
// - IN is true when an entry of the list equals the value;
// - a list gives a Variant array holding every value of the list (the values of an inner array
//   spliced in up to its first empty entry); a list of fewer than two values gives the first value
//   as text;
// - functions: DAY MONTH YEAR HOUR MINUTE SECOND DATE GETDATE UPPER LOWER SUBSTRING TRIM TRIMLEFT
//   TRIMRIGHT.
// IsTrue converts the root's value to a Boolean; a null or empty root is false (unknown hides a
// record, as in SQL).
//
// Speed: each node of the buffer is decoded once, at its first evaluation (constants converted
// then). IsTrue answers conditions (AND, OR, NOT, comparisons, LIKE, IS [NOT] NULL) of fields and
// constants without Variants where the field's class is one whose value it can read natively
// (integers, floats, the library's scaled numerics, texts) and the two kinds compare directly;
// anything else goes through Evaluate, with the same results.
//
// Errors: a parse failure re-raises the platform's exception with its message prefixed by
// "Can't parse Filter for: " CR LF; malformed buffer contents raise EDatabaseError "Incorrectly formed
// filter expression"; an unknown function name "Expression expected but %s found"; a field name that
// is no field of the dataset the dataset's field-not-found error at the first evaluation.
//
// Thread: the caller's. The parser holds field objects of its dataset: ClearFieldCache before
// those fields are freed or re-created (the next evaluation looks them up again).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExprParser.h"

class TDataSet;
class TField;
struct TInPlaceColumn;

// Text to a date-time with a given date format (the format stands as the short date format while
// the text is read).
using TStrToDateFmtFunc = std::function<TDateTime(const std::string& Format, const std::string& Text)>;
using TSQLLikeFunc = std::function<bool(const std::string& S, const std::string& Pattern)>;

// The field types a filter expression sees for a dataset's field types.
const TFieldMap& FilterFieldMap();

class TExpressionParser : public TExprParser {
public:
    // Parses Text (trimmed first) for DataSet with the extended syntax.
    TExpressionParser(TDataSet* DataSet, const std::string& Text, TFilterOptions Options,
                      TStrToDateFmtFunc StrToDateFmt, TSQLLikeFunc SQLLike);
    ~TExpressionParser() override;

    const std::string& Text() const { return FText; }
    bool IsTrue();
    // IsTrue of the record in Record, one of a run of records read one after another into that
    // same buffer while it is the dataset's record being filtered (the filter state): the fields
    // whose columns are read in place read Record's bytes straight, their columns found at their
    // first read of the run. Between two records of a run nothing may run that could change how a
    // field is read (handlers, calculated fields) unless BeginRun is called again; the caller has
    // checked each record is one the dataset shows. Another Record begins a new run.
    bool IsTrueOf(const uint8_t* Record);
    // The columns found for a run are looked up again at their next read.
    void BeginRun() { ++FRunGeneration; }
    bool EvaluateRoot();
    // The value of the node at offset Node of the node area.
    Variant Evaluate(int Node);
    // The field named Name, cached for later evaluations; the dataset's error for a name that is no field.
    TField* FieldByNameCached(const std::string& Name);
    void ClearFieldCache();

private:
    struct TNode;
    struct TScalar;
    enum class TTruth { False, True, Unknown };

    // The decoded node at offset Node (decoded at the first call).
    TNode& NodeAt(int Node);
    TNode DecodeNode(int Node);
    // The node's field, looked up at its first read after a ClearFieldCache.
    TField* BoundField(TNode& Field);
    Variant FieldValue(TNode& Field);
    // The node's operand at Index of its words.
    TNode& Operand(TNode& Node, int Index);
    // Node as a condition: Unknown for a null or empty value.
    TTruth Truth(TNode& Node);
    TTruth TruthOfValue(int Node);
    // The node's value as a scalar: a constant's own, or a field's read into Room; null when the
    // node is no field or constant read that way. A text bound for the run's record is read here.
    const TScalar* ScalarOf(TNode& Node, TScalar& Room);
    // A field node's value as a scalar; false when the field is not read that way.
    bool ReadScalar(TNode& Node, TScalar& Value);
    // A Scaled field's scaled integer, as its GetInt64Value answers; ReadScaledApart where the
    // node is not bound for the run's record.
    bool ReadScaled(TNode& Node, TField* Field, int64_t& Scaled);
    [[gnu::noinline]] bool ReadScaledApart(TNode& Node, TField* Field, int64_t& Scaled);
    // Binds the node's Column for reads of the run's record (IsTrueOf) where this read in place
    // found the value at the column's bytes there (Stored); Fits: the column is one the node's
    // reader takes in place.
    void BindRunColumn(TNode& Node, TField* Field, const TInPlaceColumn* Column, const uint8_t* Stored, bool Fits);
    // BindRunColumn for a text field of the library's string class, after its read in place.
    void BindRunText(TNode& Node, TField* Field);
    // The node's column is bound for reads of the run's record.
    bool RunBound(const TNode& Node) const;
    // The order of two scalars as DBVarCompare gives it for their Variants; false for kinds not
    // taken here (a text against a number, currency against other numbers).
    static bool ScalarOrder(const TScalar& A, const TScalar& B, int& Order);
    static double RealOf(const TScalar& Value);
    // Integer x Unit in InUnits, where a scaled value of that unit orders against the integer
    // exactly by its stored integer; false beyond that range.
    static bool IntegerInUnits(int64_t Integer, int64_t Unit, int64_t& InUnits);
    static bool ScaledAgainstInteger(const TScalar& Scaled, int64_t Integer, int& Order);
    // The order of a Scaled field against an integer constant of Relation (Null: the field is
    // null), as ScalarOrder gives it; false for other operands, or where ScalarOrder would not
    // answer.
    bool ScaledAgainstConstant(TNode& Relation, TNode& Field, TNode& Constant, int& Order, bool& Null);
    // Relations and compare nodes of scalars; false when the values need the general evaluation.
    bool RelationTruth(TNode& Node, TTruth& Result);
    bool CompareTruth(TNode& Node, TTruth& Result);

    Variant EvaluateUnary(int Node, uint32_t Op);
    Variant EvaluateBinary(int Node, uint32_t Op);
    Variant EvaluateCompare(int Node, uint32_t Op);
    Variant EvaluateConstant(int Node, uint32_t Op);
    Variant EvaluateFunction(int Node, uint32_t Op);
    Variant EvaluateList(int Node, uint32_t Op);
    bool Like(const Variant& S, const Variant& Pattern) const;

    uint32_t Read32(int Offset) const;
    uint16_t Read16(int Offset) const;
    // A node's 16-bit field Index (0-based, after the class and operator).
    uint16_t NodeWord(int Node, int Index) const;
    std::string LiteralText(int Offset) const;

    std::string FText;
    TDataSet* FDataSet;
    TStrToDateFmtFunc FStrToDateFmt;
    TSQLLikeFunc FSQLLike;
    int FNodeStart = 0;
    int FLiteralStart = 0;
    // Per node offset: 1 + the index of its decoded node in FNodes, 0 while not decoded.
    std::vector<int> FNodeSlots;
    std::vector<std::unique_ptr<TNode>> FNodes;
    // The root node once decoded (decoded nodes stay for the parser's life).
    TNode* FRoot = nullptr;
    std::map<std::string, TField*> FFieldCache;
    // Bumped by ClearFieldCache: a field node bound under another generation looks its field up again.
    unsigned FFieldGeneration = 1;
    int FTruthDepth = 0;
    // The record of the run being evaluated (IsTrueOf), null otherwise; the last run's record; the
    // run's bindings are those of nodes bound in FRunGeneration.
    const uint8_t* FRunRecord = nullptr;
    const uint8_t* FLastRunRecord = nullptr;
    unsigned FRunGeneration = 1;
    // The dataset's LIKE is the library's own: constant patterns may be matched precompiled.
    bool FLikeIsLibrarys = false;
};

// The date-conversion routine the dataset hands its filter parser.
TDateTime FilterStrToDate(const std::string& Format, const std::string& Text);

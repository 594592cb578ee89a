// The dataset's filter expression: parsed once by the platform's expression parser, then evaluated
// against the record being filtered, reading the dataset's fields by name.
//
// Evaluation (Evaluate) walks the canonical buffer from its root:
// - fields give their Value (through a per-parser cache of field objects by name);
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
// Errors: a parse failure re-raises the platform's exception with its message prefixed by
// "Can't parse Filter for: " CR LF; malformed buffer contents raise EDatabaseError "Incorrectly formed
// filter expression"; an unknown function name "Expression expected but %s found"; a field name that
// is no field of the dataset the dataset's field-not-found error at the first evaluation.
//
// Thread: the caller's. The parser holds field objects of its dataset: ClearFieldCache before
// those fields are freed.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "ExprParser.h"

class TDataSet;
class TField;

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
    bool EvaluateRoot();
    // The value of the node at offset Node of the node area.
    Variant Evaluate(int Node);
    // The field named Name, cached for later evaluations; the dataset's error for a name that is no field.
    TField* FieldByNameCached(const std::string& Name);
    void ClearFieldCache();

private:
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
    std::map<std::string, TField*> FFieldCache;
};

// The date-conversion routine the dataset hands its filter parser.
TDateTime FilterStrToDate(const std::string& Format, const std::string& Text);

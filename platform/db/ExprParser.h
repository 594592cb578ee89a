// The filter-expression parser: turns a dataset's filter text into the canonical expression buffer
// that an evaluator walks once per record. It only parses and encodes; evaluating the buffer is the
// evaluator's work (a descendant class keeps the buffer and reads fields of its dataset).
//
// Grammar (keywords and function names in any letter case):
//   expression := disjunct { OR disjunct }
//   disjunct   := conjunct { AND conjunct }
//   conjunct   := NOT conjunct | predicate
//   predicate  := sum [ ( "=" | "<>" | "<" | ">" | "<=" | ">=" ) sum
//                     | [NOT] LIKE sum
//                     | [NOT] IN "(" expression { "," expression } ")"
//                     | IS [NOT] NULL ]
//   sum        := product { ( "+" | "-" ) product }
//   product    := factor { ( "*" | "/" ) factor }
//   factor     := "-" factor | operand
//   operand    := number | string | TRUE | FALSE | field | function "(" [ expression { "," expression } ] ")"
//                 | "(" expression ")"
//   field      := name | "[" any text but "]" "]"
//   string     := "'" text, a doubled "'" standing for one "'" "'"
//   number     := digits [ "." digits ] [ ( "e" | "E" ) [ "+" | "-" ] digits ]   (always with ".")
// Names are letters, digits, "_", "$" and "." (table.field), not starting with a digit.
// Functions: DAY MONTH YEAR HOUR MINUTE SECOND DATE GETDATE UPPER LOWER SUBSTRING TRIM TRIMLEFT
// TRIMRIGHT, and TIME SUM MIN MAX AVG COUNT (accepted here, refused by the evaluator). Functions,
// LIKE and IN need the extended syntax (poExtSyntax).
//
// Encoding choices:
// - "=", "<>" and LIKE become compare nodes; the case-insensitive flag is set with foCaseInsensitive;
//   a string constant ending in "*" compared by "=" or "<>" loses the "*" and gives a partial
//   compare of its remaining length, unless foNoPartialCompare. The other comparisons, AND, OR,
//   arithmetic and IN become binary nodes, NOT and "-" unary nodes, IS [NOT] NULL the unary
//   "is blank" / "not blank" nodes, NOT LIKE / NOT IN a NOT over the node.
// - A string constant compared with (or listed for IN against) a field whose mapped type is a date,
//   a time or a date-time becomes a constant of that type, read with the process-wide format
//   settings; text that is no such value is a parse error.
// - Integer constants are 32-bit when they fit, else 64-bit; other numbers are doubles.
// - A function with one argument takes that argument's node; with none, no node (reference 0); with
//   more, a chain of list-element nodes. IN lists are chains of list-element nodes.
// - Node references and literal references are offsets into their areas; offset 0 of the node area
//   is the root, which nothing references, so a reference 0 means "none" (end of a list, no
//   argument).
//
// Errors (EExprParserError, a kind of EDatabaseError): "Expression expected but %s found",
// "Operator or end of expression expected but %s found", "')' expected but %s found",
// "']' expected", "Unterminated string constant", "Function %s needs the extended syntax" (likewise
// LIKE and IN), "Unknown function %s", "Invalid number %s", "'%s' is not a valid date" (time, date
// and time), "Filter expression nested too deeply", "Filter expression too large". %s names the
// token found ("end of expression" at the end).
//
// Thread: the caller's; the parser reads the dataset's field list while it parses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "DBTypes.h"

class TDataSet;

// Node classes and operator codes of the canonical expression buffer.
enum TExprNodeClass : uint32_t {
    enNull = 0,
    enUnary = 1,
    enBinary = 2,
    enCompare = 3,
    enField = 4,
    enConst = 5,
    enFunc = 10,
    enListElem = 11,
};

enum TCanOperator : uint32_t {
    coISBLANK = 1,
    coNOTBLANK = 2,
    coEQ = 3,
    coNE = 4,
    coGT = 5,
    coLT = 6,
    coGE = 7,
    coLE = 8,
    coNOT = 9,
    coAND = 10,
    coOR = 11,
    coFIELD = 13,
    coCONST = 14,
    coMINUS = 15,
    coADD = 16,
    coSUB = 17,
    coMUL = 18,
    coDIV = 19,
    coMOD = 20,
    coREM = 21,
    coLIKE = 30,
    coIN = 31,
    coUPPER = 33,
    coLOWER = 34,
    coFUNC = 35,
    coLISTELEM = 36,
    coASSIGN = 37,
};

// The buffer's layout: a header of five 16-bit words (version, total size, node count, node-area
// start, literal-area start), the node area right after it, then the literal area.
constexpr uint16_t CanExprVersion = 2;
constexpr int CanHeaderSize = 10;
constexpr int CanNodeHeaderSize = 8;  // 32-bit class, 32-bit operator

enum TParserOption { poExtSyntax };
using TParserOptions = TSet<TParserOption>;

// The type each field type's values have in an expression (ftUnknown: not usable).
using TFieldMap = std::array<TFieldType, ftFMTBcd + 1>;

class EExprParserError : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

class TExprParser {
public:
    // Parses Text against DataSet's fields (nullptr: no fields known, names still accepted) and
    // builds the buffer. Raises EExprParserError (above) for text it cannot read.
    TExprParser(TDataSet* DataSet, const std::string& Text, TFilterOptions Options, TParserOptions ParserOptions,
                const TFieldMap& FieldMap);
    virtual ~TExprParser() = default;
    TExprParser(const TExprParser&) = delete;
    TExprParser& operator=(const TExprParser&) = delete;

    const std::vector<uint8_t>& FilterData() const { return FFilterData; }
    int DataSize() const { return static_cast<int>(FFilterData.size()); }

protected:
    TDataSet* FParserDataSet;

private:
    std::vector<uint8_t> FFilterData;
};

// The statement text before it reaches the server: parameter markers, macros and the rewriting of
// comparisons with a null parameter.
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

// =============================================================================================
// Text processing: parameters, macros and null rewriting

namespace {

// Decides where an unquoted parameter name ends. A dot belongs to the name, so :T.ID is one
// parameter, while a comma, a blank or a parenthesis ends it.
bool IsNameChar(char C)
{
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_' || C == '#' ||
           C == '$' || C == '%' || C == '.';
}

bool IsBlankOrLineEnd(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

// What may follow the keyword AS of an EXECUTE BLOCK, and what is skipped backwards from a null
// parameter to its comparison operator.
bool IsDelimiter(char C)
{
    return C == '\0' || C == '\t' || C == '\n' || C == '\r' || C == ' ' || C == '(' || C == '-' || C == '/' ||
           C == ';';
}

// One parameter or macro found in a statement text.
struct TFoundName {
    // For a macro this is the raw text, default value included; PreprocessSQL splits it once the
    // scan is over.
    std::string Name;
    bool Quoted = false;
    bool Macro = false;
    bool InWhere = false;
    // False when an arithmetic or concatenation operator follows the parameter. ExpandSQLText
    // rewrites only comparisons whose parameter stands alone.
    bool StandsAlone = false;
    int Start = 0;  // 1-based, the marker or the first macro character
    int End = 0;    // 1-based, the last character of the name
};

// The text is already a complete literal in single quotes (inner quotes doubled).
bool IsQuotedLiteral(const std::string& Value)
{
    if (Value.size() < 2 || Value.front() != '\'' || Value.back() != '\'')
        return false;
    for (size_t i = 1; i + 1 < Value.size(); ++i) {
        if (Value[i] != '\'')
            continue;
        // An inner quote must be the first of a pair, and the closing quote cannot serve as the
        // second. So 'a''b' passes, while 'a'b' and 'a'' do not.
        if (i + 2 >= Value.size() || Value[i + 1] != '\'')
            return false;
        ++i;
    }
    return true;
}

std::string QuotedLiteral(const std::string& Value)
{
    return "'" + ReplaceStr(Value, "'", "''") + "'";
}

[[noreturn]] void RaiseParseError(const TComponent* Statement, const char* Message)
{
    RaiseClientError(51, {ComponentFullName(Statement), Message});
}

}  // namespace

bool TQORQuery::HasNoParamMarkers(const std::string& Text) const
{
    // Lets SQLChanged spare a text without markers the full scan. Marker characters inside quotes
    // or comments do not count.
    for (size_t i = 1; i < Text.size();) {
        const TSqlSkip skip = SkipQuoteOrComment(Text, i);
        if (skip.Kind != TSqlSkipKind::None) {
            i = skip.End;
            continue;
        }
        const char c = Text[i];
        if (c == ':' || c == '?' || c == FMacroChar)
            return false;
        ++i;
    }
    return true;
}

// Scans the text once, collects parameters and macros in order of appearance, and then fills a
// parameter area from them. Mode 1 fills FParams from the text as written; Mode 0 fills
// FExecParams from the expanded text and also stores the text for the server. Errors in the text
// are raised before either area is touched.
void TQORQuery::PreprocessSQL(const std::string& Text, int Mode)
{
    const int length = static_cast<int>(Text.size());
    // Gives '\0' outside the text, so looking one or two characters ahead or one back needs no
    // bounds check.
    auto at = [&](int i) { return i >= 0 && i < length ? Text[static_cast<size_t>(i)] : '\0'; };

    TSQLParser parser(Text);
    const uint8_t kind = parser.StatementKind();
    const bool executeBlock = kind == TSQLParser::skExecuteBlock;
    const bool parametersAllowed = parser.IsDML();
    // Parameters of procedure calls and blocks keep InWhere false, which excludes them from the
    // null rewriting.
    const bool trackWhere = parametersAllowed && kind != TSQLParser::skExecuteProcedure && !executeBlock;

    // Edited in place without changing its length, so one position is valid in both strings during
    // the scan.
    std::string processed = Text;
    std::vector<TFoundName> found;
    TSqlSkipKind unclosed = TSqlSkipKind::None;
    bool beforeBlockBody = true;
    bool inWhere = false;
    int depth = 0;

    int i = 0;
    while (i < length) {
        const char c = at(i);
        const char next = at(i + 1);
        const TSqlSkip skip = SkipQuoteOrComment(Text, static_cast<size_t>(i));
        if (skip.Kind != TSqlSkipKind::None) {
            // An unclosed quote or comment swallows the rest of the text, so the scan stops here
            // and the error is raised after the loop.
            if (!skip.Closed) {
                unclosed = skip.Kind;
                break;
            }
            i = static_cast<int>(skip.End);
            // The line end that closes a comment goes with it.
            if (skip.Kind == TSqlSkipKind::LineComment && i < length)
                ++i;
            continue;
        }
        if (c == FMacroChar) {
            TFoundName macro;
            macro.Macro = true;
            macro.Start = i + 1;
            int end;
            // The doubled form can hold blanks. For "@@ab@" at the start of a text, end stops at
            // index 4, the name is "ab" and End becomes 5. Without a closing character the macro
            // runs to the end of the text, and end is pulled back to the last character.
            if (next == FMacroChar) {
                // "@@text@": everything up to the next macro character.
                end = i + 2;
                while (end < length && at(end) != FMacroChar)
                    ++end;
                macro.Name = Text.substr(static_cast<size_t>(i + 2), static_cast<size_t>(end - i - 2));
                end = std::min(end, length - 1);
            } else {
                // The single form ends only at a blank, a line end or the end of the text, so
                // punctuation directly after it becomes part of the name.
                end = i + 1;
                while (end < length && !IsBlankOrLineEnd(at(end)) && at(end) != '\0')
                    ++end;
                macro.Name = Text.substr(static_cast<size_t>(i + 1), static_cast<size_t>(end - i - 1));
                --end;
            }
            macro.End = end + 1;
            for (int k = i; k <= end; ++k)
                processed[static_cast<size_t>(k)] = ' ';
            found.push_back(macro);
            i = end + 1;
            continue;
        }
        // In an EXECUTE BLOCK only the part before the body's AS is searched, since a colon inside
        // the body marks the block's own variables.
        if (parametersAllowed && (!executeBlock || beforeBlockBody) && (c == ':' || c == '?')) {
            TFoundName param;
            param.Start = i + 1;
            int end;
            // The quotes are left out of the name but belong to the replaced span.
            if (next == '"') {
                end = i + 2;
                while (end < length && at(end) != '"')
                    ++end;
                param.Name = Text.substr(static_cast<size_t>(i + 2), static_cast<size_t>(end - i - 2));
                param.Quoted = true;
                end = std::min(end, length - 1);
            } else if (IsNameChar(next)) {
                end = i + 1;
                while (end < length && IsNameChar(at(end)))
                    ++end;
                param.Name = Text.substr(static_cast<size_t>(i + 1), static_cast<size_t>(end - i - 1));
                --end;
            } else {
                // A marker without a name is an error, except while the owner is loading: then the
                // scan is abandoned and both parameter areas stay as they were.
                if (OwnerIsLoading(this))
                    return;
                RaiseParseError(this, SParameterNameExpected);
            }
            param.End = end + 1;
            param.InWhere = inWhere;
            int after = end + 1;
            while (after < length && IsBlankOrLineEnd(at(after)))
                ++after;
            const char follower = at(after);
            const char second = at(after + 1);
            // A doubled minus or a slash with a star opens a comment and is no operator. So ":A +
            // 1" does not stand alone, but ":A -- note" does.
            param.StandsAlone = !(follower == '*' || follower == '+' || follower == '|' ||
                                  (follower == '-' && second != '-') || (follower == '/' && second != '*'));
            // The marker becomes a single question mark and the name turns into blanks: ":ID"
            // becomes "?" and two spaces.
            processed[static_cast<size_t>(i)] = '?';
            for (int k = i + 1; k <= end; ++k)
                processed[static_cast<size_t>(k)] = ' ';
            found.push_back(param);
            i = end + 1;
            continue;
        }
        // AS counts only as a whole word: no name character before it and a delimiter after it.
        if (executeBlock && beforeBlockBody && (c == 'A' || c == 'a') && (next == 'S' || next == 's') &&
            IsDelimiter(at(i + 2)) && !IsNameChar(at(i - 1))) {
            beforeBlockBody = false;
        }
        if (trackWhere) {
            // depth counts the parentheses opened since WHERE. In "(select 1 from T where (A =
            // :P))" it goes to 1, back to 0 and then to -1, which closes the subselect and its
            // WHERE. A keyword that ends the clause counts only at depth 0, so an ORDER BY within
            // a nested subselect does not end the outer condition.
            if (!inWhere) {
                if (IsWhereKeywordAt(Text, i + 1)) {
                    inWhere = true;
                    depth = 0;
                }
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth < 0)
                    inWhere = false;
            } else if (depth == 0 && IsWhereEndKeywordAt(Text, i + 1)) {
                inWhere = false;
            }
        }
        ++i;
    }
    if (unclosed == TSqlSkipKind::BlockComment)
        RaiseParseError(this, SEOFInComment);
    if (unclosed == TSqlSkipKind::String || unclosed == TSqlSkipKind::QuotedName)
        RaiseParseError(this, SEOFInString);

    TQORXSQLDA& area = Mode == 1 ? *FParams : *FExecParams;
    area.SetCount(static_cast<int>(found.size()));
    for (size_t n = 0; n < found.size(); ++n) {
        const TFoundName& name = found[n];
        const int index = static_cast<int>(n);
        TQORXSQLVAR* var = area.GetVars(index);
        XSQLVAR* entry = var->FXSQLVAR;
        // Each entry starts without type, scale and length, so nothing from an earlier text
        // remains in these fields.
        entry->sqltype = 0;
        entry->sqlscale = 0;
        entry->sqlsubtype = 0;
        entry->sqllen = 0;
        var->FreeIndicator();
        // ExpandSQLText replaces exactly this span, so the positions hold only for the text that
        // was scanned.
        var->FStartPos = name.Start;
        var->FEndPos = name.End;
        if (name.Macro) {
            std::string macroName, defaultValue;
            SplitMacroText(name.Name, FMacroChar, macroName, defaultValue);
            area.AddName(macroName, index, false);
            var->FMacro = true;
            // A leading # in the default value asks for quoting and is not part of the value
            // itself.
            if (!defaultValue.empty() && defaultValue[0] == '#') {
                var->FQuoteMacro = true;
                defaultValue.erase(0, 1);
            }
            var->ApplyTypedValue(SQL_TEXT, defaultValue.data(), static_cast<int>(defaultValue.size()));
            // Filling in the default does not count as a modification.
            var->FModified = false;
        } else {
            area.AddName(name.Name, index, name.Quoted);
            var->FInWhere = name.InWhere;
            var->FStandsAlone = name.StandsAlone;
        }
    }
    if (Mode == 0)
        FProcessedSQL = processed;
}

// Builds the text with macro values inserted and comparisons with null parameters rewritten. With
// Reset it also records the values used, which NeedsRepreparation compares later, and sets
// FUseExecParams once a macro or a null comparison was replaced, as the markers may then differ
// from FParams.
void TQORQuery::ExpandSQLText(bool Reset, std::string& Text)
{
    if (Reset)
        FUseExecParams = false;
    Text = FSQL->Text();
    const bool rewriteNulls = !FOptions.Contains(qoNoForceIsNull);
    // Sum of the length changes so far. Replacing three characters with seven adds 4, and later
    // positions move by that much. This works only because the entries are handled in text order.
    int shift = 0;
    auto replaceSpan = [&](int From, int To, const std::string& Value) {
        // From and To are 1-based positions of the original text.
        const size_t start = static_cast<size_t>(From - 1 + shift);
        const size_t count = static_cast<size_t>(To - From + 1);
        Text.replace(start, count, Value);
        shift += static_cast<int>(Value.size()) - static_cast<int>(count);
    };
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* var = FParams->GetVars(i);
        if (var->FMacro) {
            const std::string raw = var->GetAsString();
            std::string value = raw;
            // A quoting macro always yields a literal: empty gives '', a leading # is dropped and
            // the rest quoted, a complete literal stays, and anything else is quoted.
            if (var->FQuoteMacro) {
                if (value.empty())
                    value = "''";
                else if (value[0] == '#')
                    value = QuotedLiteral(value.substr(1));
                else if (!IsQuotedLiteral(value))
                    value = QuotedLiteral(value);
            }
            replaceSpan(var->FStartPos, var->FEndPos, value);
            if (Reset) {
                // The raw value is saved, not the quoted one, because NeedsRepreparation compares
                // it with GetAsString.
                var->FSavedText = raw;
                FUseExecParams = true;
            }
            continue;
        }
        if (!rewriteNulls || !var->FInWhere || !var->FStandsAlone)
            continue;
        const bool isNull = var->GetIsNull();
        // Saved for non-null values too, so that a later change to null is noticed.
        if (Reset)
            var->FSavedNull = isNull;
        if (!isNull)
            continue;
        // The comparison operator before the marker.
        int p = var->FStartPos - 1 + shift - 1;  // 0-based, the character before the marker
        // An opening parenthesis stops the walk back, so "= (:P)" is left alone.
        while (p >= 0 && IsDelimiter(Text[static_cast<size_t>(p)]) && Text[static_cast<size_t>(p)] != '(')
            --p;
        if (p < 1)
            continue;
        const char op = Text[static_cast<size_t>(p)];
        const char before = Text[static_cast<size_t>(p - 1)];
        int operatorStart;
        bool notEqual;
        // The two-character forms of not equal are tested before the plain equals sign.
        // Comparisons such as <= and >=, and words such as LIKE, keep their marker.
        if (op == '=' && (before == '!' || before == '^' || before == '~')) {
            operatorStart = p - 1;
            notEqual = true;
        } else if (op == '>' && before == '<') {
            operatorStart = p - 1;
            notEqual = true;
        } else if (op == '=' && before != '<' && before != '>') {
            operatorStart = p;
            notEqual = false;
        } else {
            continue;
        }
        // operatorStart lies in the text already changed, while replaceSpan expects original
        // positions and adds shift itself, hence the subtraction. In "ID = :P" the span from the
        // equals sign to P is replaced, which leaves "ID" followed by IS NULL and no marker.
        replaceSpan(operatorStart + 1 - shift, var->FEndPos, notEqual ? " IS NOT NULL " : " IS NULL ");
        if (Reset)
            FUseExecParams = true;
    }
}

bool TQORQuery::NeedsRepreparation()
{
    if (!FPrepared || FMacroTextChanged)
        return true;
    const bool rewriteNulls = !FOptions.Contains(qoNoForceIsNull);
    // Asked before every execute of a statement with parameters: the entries are walked directly.
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* var = FParams->FVars[static_cast<size_t>(i)].get();
        if (var->FMacro) {
            if (var->GetAsString() != var->FSavedText)
                return true;
        } else if (rewriteNulls && var->FInWhere && var->FStandsAlone && var->GetIsNull() != var->FSavedNull) {
            // A change in either direction matters, because the null form and the marker form are
            // different statements. A new non-null value alone needs no new prepare.
            return true;
        }
    }
    return false;
}

// Records the same comparison values as ExpandSQLText with Reset, but without building a text.
void TQORQuery::SaveExpansionValues()
{
    for (int i = 0; i < FParams->Count(); ++i) {
        TQORXSQLVAR* var = FParams->GetVars(i);
        if (var->FMacro)
            var->FSavedText = var->GetAsString();
        else
            var->FSavedNull = var->GetIsNull();
    }
}

// The old cursor and handle go first, since they belong to the previous expansion. The expanded
// text is then scanned in Mode 0, which fills FExecParams and FProcessedSQL.
void TQORQuery::ReprocessSQL()
{
    if (FOpen)
        Close();
    FreeHandle();
    std::string expanded;
    ExpandSQLText(true, expanded);
    PreprocessSQL(expanded, 0);
    FMacroTextChanged = false;
}

void TQORQuery::SQLChanged()
{
    // Between BeginSQLChange and the matching EndSQLChange nothing is processed; the outermost end
    // makes up for it with one pass.
    if (FSQLChangeCount > 0)
        return;
    ++FTextProcessCount;
    const std::string text = FSQL->Text();
    FParser->SetSQL(text);
    FMainTableName = "-1";
    FTableAliasesRead = false;
    FMarkers = FParamCheck;
    if (FMarkers && FSQL->Count() > 0 && !HasNoParamMarkers(text)) {
        PreprocessSQL(text, 1);
        // The scan can still find nothing, for example when a colon stands in a statement that
        // takes no parameters. The text then goes to the server as written.
        if (FParams->Count() == 0)
            FProcessedSQL = text;
    } else {
        FParams->SetCount(0);
        FExecParams->SetCount(0);
        FProcessedSQL = text;
        FreeHandle();
    }
    FUseExecParams = false;
    FProcessed = true;
}

void TQORQuery::BeginSQLChange() { ++FSQLChangeCount; }

void TQORQuery::EndSQLChange()
{
    // An end without a begin is ignored, so the counter cannot drop below zero.
    if (FSQLChangeCount == 0)
        return;
    if (--FSQLChangeCount == 0)
        SQLChanged();
}

TQORXSQLDA* TQORQuery::GetParams()
{
    // Catches up on processing that SQLChanging or SetParamCheck left pending by clearing
    // FProcessed.
    if (!FProcessed)
        SQLChanged();
    return FParams.get();
}

void TQORQuery::SQLChanging(TObject* /*Sender*/)
{
    // Must come first: on an open query it raises before conditions, handle or flags are touched.
    CheckClosed("change sql text");
    FConditions->OwnerSQLReplaced();
    if (OnSQLChanging)
        OnSQLChanging(this);
    FreeHandle();
    FMacroTextChanged = false;
    FProcessed = false;
}

void TQORQuery::SQLTextChanged(TObject* /*Sender*/)
{
    // The parser follows every change, also one inside BeginSQLChange: clause edits read it.
    FParser->SetSQL(FSQL->Text());
    // Reset here as well, since SQLChanged returns early while changes are being collected.
    FMainTableName = "-1";
    SQLChanged();
}

void TQORQuery::SetSQL(TStrings* Value) { FSQL->Assign(Value); }

void TQORQuery::SetParamCheck(bool Value)
{
    if (FParamCheck == Value)
        return;
    FParamCheck = Value;
    // Switching off drops the parameters and takes the text literally at once. Switching on only
    // clears FProcessed, and the next GetParams does the scan.
    if (!Value) {
        FParams->SetCount(0);
        FExecParams->SetCount(0);
        FProcessedSQL = FSQL->Text();
        FreeHandle();
    }
    FProcessed = false;
}

void TQORQuery::CheckOpen(const std::string& Operation)
{
    if (!FOpen)
        RaiseClientError(29, {Operation, ComponentFullName(this)});
}

void TQORQuery::CheckClosed(const std::string& Operation)
{
    if (FOpen)
        RaiseClientError(28, {Operation, ComponentFullName(this)});
}

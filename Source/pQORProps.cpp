/*
 * Implements the option objects of databases and queries: connection lines, schema cache and blob
 * swap settings, and above all named conditions for a query's WHERE clause. A condition is a
 * "name=text" line paired with a TCondition object that the list owns. Apply saves the query's SQL
 * as base text and merges the enabled conditions into it; CancelApply and RestoreSQL put the base
 * back. FApplied tells whether the SQL reflects the conditions, and FState marks SQL changes made
 * by the list itself, so that they do not discard the base.
 */
#include "pQORProps.h"

#include <map>

#include <ibase.h>

#include <filesystem>
#include <system_error>

#include "CodePage.h"
#include "Filer.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "SqlTxtRtns.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "qor.h"

// ---------------------------------------------------------------------------------------------
// TDBParams

TDBParams::TDBParams(TPersistent* AOwner) : FOwner(AOwner) {}

void TDBParams::DefineProperties(TFiler* Filer)
{
    // Replaces the platform's own line streaming of string lists.
    Filer->DefineProperty("Strings", TReaderProc(this, &TDBParams::ReadStrings),
                          TWriterProc(this, &TDBParams::WriteStrings), HasStoredLines(Filer->Ancestor()));
}

bool TDBParams::HasStoredLines(TPersistent* Ancestor) const
{
    // Against an ancestor even an empty list is stored when the ancestor has lines, since reading
    // it back must clear the inherited ones.
    if (const auto* ancestorLines = dynamic_cast<const TStrings*>(Ancestor)) return !Equals(ancestorLines);
    return Count() > 0;
}

std::vector<std::string> TDBParams::StoredLines() const
{
    // The value -1 matches no line, so everything is kept unless the owner is a database with the
    // option set.
    int passwordLine = -1;
    const auto* database = dynamic_cast<const TQORDatabase*>(FOwner);
    if (database && database->DesignDBOptions().Contains(ddoNotSavePassword))
        passwordLine = database->IndexOfDPBParam(DpbNames[isc_dpb_password]);
    // The password line is skipped rather than taken out and put back, so writing a form never
    // counts as a change of the lines of a live connection.
    std::vector<std::string> lines;
    for (int index = 0; index < Count(); ++index)
        if (index != passwordLine) lines.push_back(Strings(index));
    return lines;
}

void TDBParams::ReadStrings(TReader* Reader)
{
    Reader->ReadListBegin();
    BeginUpdate();
    try {
        // The stored lines replace the inherited ones instead of adding to them.
        Clear();
        // A line without "=" becomes a condition of that name with an empty text, so that it is
        // written and read back as it is; a blank line holds nothing and is left out.
        while (!Reader->EndOfList()) {
            const std::string line = Reader->ReadString();
            if (line.empty()) continue;
            Add(line.find(NameValueSeparator()) == std::string::npos ? line + NameValueSeparator() : line);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    // Called outside the try block and before ReadListEnd, so a failure in either cannot end the
    // same update twice.
    EndUpdate();
    Reader->ReadListEnd();
}

void TDBParams::WriteStrings(TWriter* Writer)
{
    Writer->WriteListBegin();
    for (const std::string& line : StoredLines()) Writer->WriteString(line);
    Writer->WriteListEnd();
}

// ---------------------------------------------------------------------------------------------
// TConnectParams

std::string TConnectParams::GetParam(int DPBCode) const
{
    // The values live in the owning database's parameter lines, not here. With any other owner a
    // read gives an empty string and a write does nothing.
    const auto* database = dynamic_cast<const TQORDatabase*>(FOwner);
    return database ? database->GetDBParamByCode(DPBCode) : std::string();
}

void TConnectParams::SetParam(int DPBCode, const std::string& Value)
{
    if (auto* database = dynamic_cast<TQORDatabase*>(FOwner)) database->SetDBParamByCode(DPBCode, Value);
}

std::string TConnectParams::UserName() const { return GetParam(isc_dpb_user_name); }

void TConnectParams::SetUserName(const std::string& Value) { SetParam(isc_dpb_user_name, Value); }

std::string TConnectParams::RoleName() const { return GetParam(isc_dpb_sql_role_name); }

void TConnectParams::SetRoleName(const std::string& Value) { SetParam(isc_dpb_sql_role_name, Value); }

std::string TConnectParams::Password() const { return GetParam(isc_dpb_password); }

void TConnectParams::SetPassword(const std::string& Value) { SetParam(isc_dpb_password, Value); }

std::string TConnectParams::CharSet() const { return GetParam(isc_dpb_lc_ctype); }

// The name is stored in upper case, so "utf8" becomes "UTF8".
void TConnectParams::SetCharSet(const std::string& Value) { SetParam(isc_dpb_lc_ctype, UpperASCII(Value)); }

// ---------------------------------------------------------------------------------------------
// TCacheSchemaOptions

void TCacheSchemaOptions::DeclareProperties(TClassProperties<TCacheSchemaOptions>& P)
{
    P.Property("LocalCacheFile", &TCacheSchemaOptions::LocalCacheFile, &TCacheSchemaOptions::SetLocalCacheFile);
    P.Property("AutoSaveToFile", &TCacheSchemaOptions::AutoSaveToFile, &TCacheSchemaOptions::SetAutoSaveToFile,
               false);
    P.Property("AutoLoadFromFile", &TCacheSchemaOptions::AutoLoadFromFile,
               &TCacheSchemaOptions::SetAutoLoadFromFile, false);
    P.Property("ValidateAfterLoad", &TCacheSchemaOptions::ValidateAfterLoad,
               &TCacheSchemaOptions::SetValidateAfterLoad, true);
}

void TCacheSchemaOptions::Assign(TPersistent* Source)
{
    // A source of another type, or null, is left to the base class. Otherwise the fields are
    // copied directly, without going through the setters.
    auto* source = dynamic_cast<TCacheSchemaOptions*>(Source);
    if (!source) {
        TPersistent::Assign(Source);
        return;
    }
    FLocalCacheFile = source->FLocalCacheFile;
    FAutoSaveToFile = source->FAutoSaveToFile;
    FAutoLoadFromFile = source->FAutoLoadFromFile;
    FValidateAfterLoad = source->FValidateAfterLoad;
}

// ---------------------------------------------------------------------------------------------
// TCondition

namespace {

// The stored text of a condition reads name, separator, text, separator, flag. The text is taken
// to end at the next separator, so it must not hold one itself.
const char* const ConditionSeparator = "#$#$";
// In streamed data this string ends the conditions; what follows it are names of inherited
// conditions to remove.
const char* const DeletedMarker = "#@DELETED";
const char* const LineBreak = "\r\n";

}  // namespace

TCondition::TCondition(TConditions* List) : FOwner(List) {}

TCondition::~TCondition()
{
    // Must be set before the line is deleted: TConditions::Delete then removes only the line and
    // does not free this object a second time.
    FDestroying = true;
    if (!FOwner) return;
    const int index = LineIndex();
    if (index >= 0) FOwner->Delete(index);
}

// The position is searched for on each call and not kept, so it stays right when lines are
// inserted, moved or deleted. A condition whose line is gone gets -1.
int TCondition::LineIndex() const { return FOwner ? FOwner->IndexOfObject(this) : -1; }

std::string TCondition::Name() const
{
    const int index = LineIndex();
    return index >= 0 ? FOwner->Names(index) : std::string();
}

std::string TCondition::Text() const
{
    const int index = LineIndex();
    return index >= 0 ? FOwner->ValueFromIndex(index) : std::string();
}

void TCondition::SetText(const std::string& Value)
{
    const int index = LineIndex();
    if (index < 0) return;
    const std::string line = FOwner->Names(index) + FOwner->NameValueSeparator() + Value;
    // Setting the text it already has leaves the list untouched and so raises no change.
    if (line != FOwner->Strings(index)) FOwner->SetStrings(index, line);
}

void TCondition::SetEnabled(bool Value)
{
    if (Value == FEnabled) return;
    FEnabled = Value;
    // The SQL itself is not changed here; it keeps the old state until Apply or CancelApply runs.
    if (FOwner) FOwner->FApplied = false;
}

// ---------------------------------------------------------------------------------------------
// TConditions: the list and its conditions

TConditions::TConditions(TQORQuery* Owner) : FOwner(Owner) {}

TConditions::~TConditions()
{
    // Each condition's destructor deletes its own line, so the walk goes from the end. It must
    // happen here, while the list is still a whole TConditions that the destructors can call back
    // into.
    for (int index = Count() - 1; index >= 0; --index)
        if (TCondition* condition = Conditions(index)) condition->Free();
}

TPersistent* TConditions::GetOwner() { return FOwner; }

// The static cast holds because InsertItem puts nothing but a TCondition on a line and PutObject
// ignores the object it is given.
TCondition* TConditions::Conditions(int Index) const { return static_cast<TCondition*>(Objects(Index)); }

void TConditions::InsertItem(int Index, const std::string& S, TObject* AObject)
{
    auto* given = dynamic_cast<TCondition*>(AObject);
    // A condition is adopted only when it is one of this list's own not yet in it; any other is
    // copied, so no condition ever belongs to two lines.
    const bool adopt = given && given->FOwner == this && !given->FDestroying && IndexOfObject(given) < 0;
    TCondition* condition = adopt ? given : new TCondition(this);
    // A copy takes over only the enabled flag; its text comes from the line S.
    if (!adopt && given) condition->FEnabled = given->FEnabled;
    try {
        TStringList::InsertItem(Index, S, condition);
    } catch (...) {
        // A condition made here would leak when the insertion fails, while an adopted one remains
        // the caller's.
        if (!adopt) condition->Free();
        throw;
    }
    // A disabled condition adds nothing to the SQL, so what was applied still holds.
    if (condition->FEnabled) FApplied = false;
}

int TConditions::AddObject(const std::string& S, TObject* AObject)
{
    // A foreign object is refused and nothing is added. Null is let through, and InsertItem makes
    // the condition.
    if (AObject && !dynamic_cast<TCondition*>(AObject)) return -1;
    return TStringList::AddObject(S, AObject);
}

void TConditions::Put(int Index, const std::string& S)
{
    // An index one past the end appends a line.
    if (Index == Count())
        Add(S);
    else
        TStringList::Put(Index, S);
}

void TConditions::PutObject(int Index, TObject* /*AObject*/)
{
    // Checks the index as the list does; the object stays the line's condition.
    Objects(Index);
}

void TConditions::Delete(int Index)
{
    TCondition* condition = Conditions(Index);
    FApplied = false;
    // During a move the condition must outlive its line, and one that is being destroyed is
    // already on its way out; in both cases only the line goes.
    if (FMoving || !condition || condition->FDestroying) {
        TStringList::Delete(Index);
        return;
    }
    // The line goes first, so the condition's destructor finds nothing left to remove.
    condition->FDestroying = true;
    TStringList::Delete(Index);
    condition->Free();
}

void TConditions::Clear()
{
    if (Count() == 0) return;
    BeginUpdate();
    try {
        // Deleting line by line frees the conditions, which the base class's Clear knows nothing
        // of.
        for (int index = Count() - 1; index >= 0; --index) Delete(index);
        TStringList::Clear();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TConditions::Move(int CurIndex, int NewIndex)
{
    // The platform's Move deletes the line and inserts it again: the condition moves with it.
    FMoving = true;
    try {
        // With FMoving set, Delete keeps the condition alive, and InsertItem then adopts it
        // because it belongs to this list but is no longer in it.
        TStringList::Move(CurIndex, NewIndex);
    } catch (...) {
        // If the flag stayed set after a failure, later deletes would leave their conditions
        // unfreed.
        FMoving = false;
        throw;
    }
    FMoving = false;
}

// ---------------------------------------------------------------------------------------------
// TConditions: conditions by name

void TConditions::CheckConditionName(const std::string& Name) const
{
    // A line is split at its first "=". The name "a=b" with the text "x" would come back as the
    // name "a" with the text "b=x".
    if (Name.find_first_of(std::string(1, NameValueSeparator()) + "\r\n") != std::string::npos)
        throw Exception(Format("Condition name \"%s\" may not hold \"=\" or a line break", {Name}));
}

TCondition* TConditions::AddCondition(const std::string& Name, const std::string& Text, bool Enabled)
{
    CheckConditionName(Name);
    // A known name has its first line updated and gets no second one. The condition returned stays
    // owned by the list.
    TCondition* condition = FindCondition(Name);
    if (condition) {
        condition->SetText(Text);
    } else {
        const int index = Add(Name + NameValueSeparator() + Text);
        condition = Conditions(index);
    }
    condition->SetEnabled(Enabled);
    return condition;
}

TCondition* TConditions::FindCondition(const std::string& Name) const
{
    const int index = IndexOfName(Name);
    return index >= 0 ? Conditions(index) : nullptr;
}

TCondition* TConditions::FindCondition(const std::string& Name, int Occurrence) const
{
    for (int index = 0; index < Count(); ++index) {
        const std::string line = Strings(index);
        const size_t separator = line.find(NameValueSeparator());
        if (separator != std::string::npos && CompareStrings(line.substr(0, separator), Name) == 0 &&
            Occurrence-- == 0)
            return Conditions(index);
    }
    return nullptr;
}

void TConditions::RemoveCondition(const std::string& Name)
{
    // Only the first line of that name is removed.
    const int index = IndexOfName(Name);
    if (index >= 0) Delete(index);
    FApplied = false;
}

// ---------------------------------------------------------------------------------------------
// TConditions: applying to the owner's SQL

std::string TConditions::ConditionsText() const
{
    std::string result;
    for (int index = 0; index < Count(); ++index) {
        const TCondition* condition = Conditions(index);
        const std::string text = ValueFromIndex(index);
        // Disabled and blank conditions are left out, so the result may be empty, which ApplySteps
        // tests for. The brackets around each text keep an OR inside it from binding its
        // neighbours.
        if (!condition || !condition->Enabled() || Trim(text).empty()) continue;
        if (!result.empty()) result += std::string(LineBreak) + " and ";
        // A text ending in a "--" comment would swallow the closing bracket.
        result += "(" + text + (TSQLParser::EndsInLineComment(text) ? LineBreak : "") + ")" + LineBreak;
    }
    return result;
}

void TConditions::WithState(uint8_t Flag, const std::function<void()>& Action)
{
    // Restoring the saved value, not just clearing the flag, lets calls nest: when RestoreSQL ends
    // inside Apply or CancelApply, the outer flag is still set.
    const uint8_t saved = FState;
    FState |= Flag;
    try {
        Action();
    } catch (...) {
        FState = saved;
        throw;
    }
    FState = saved;
}

void TConditions::RestoreSQL()
{
    // While the flag is set, OwnerSQLReplaced ignores the change of text made here; otherwise it
    // would clear the base text that is being restored. The base is kept afterwards, so the next
    // Apply can start from it.
    WithState(csRestoring, [this] {
        // A refused change of the text leaves the flag as it was.
        if (FOwner && !Trim(FBaseSQLText).empty() && FBaseSQLText != FOwner->SQL()->Text())
            FOwner->SQL()->SetText(FBaseSQLText);
        FApplied = false;
    });
}

void TConditions::CancelApply()
{
    // The saved text tells that conditions were put into the SQL: a condition switched since then
    // clears the applied flag, but its text is still there and must come out.
    if (FState != 0 || (!FApplied && FBaseSQLText.empty())) return;
    WithState(csCancelling, [this] { RestoreSQL(); });
}

void TConditions::OwnerSQLReplaced()
{
    // A change made while applying or restoring is the list's own. Any other means a new
    // statement, and keeping the old base would let a later restore overwrite it.
    if (FState != 0) return;
    FApplied = false;
    FBaseSQLText.clear();
}

void TConditions::Apply()
{
    if (!FOwner) return;
    // ApplySteps sets the base only when there was none. If it then fails, the base is emptied
    // again, so the list does not claim that conditions went into the SQL.
    const std::string savedBase = FBaseSQLText;
    FOwner->BeginSQLChange();
    try {
        WithState(csApplying, [this] { ApplySteps(); });
    } catch (...) {
        if (Trim(savedBase).empty()) FBaseSQLText = savedBase;
        try {
            // BeginSQLChange needs its matching end on failure as well.
            FOwner->EndSQLChange();
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    // Stands outside the try block, so a failure here does not end the change a second time.
    FOwner->EndSQLChange();
}

void TConditions::ApplySteps()
{
    // The first Apply takes the current SQL as the base. Later ones go back to it first, or the
    // conditions would be added on top of those already in the text.
    if (Trim(FBaseSQLText).empty())
        FBaseSQLText = FOwner->SQL()->Text();
    else
        RestoreSQL();
    const std::string combined = ConditionsText();
    // A statement without text has nothing to put conditions into.
    if (!combined.empty() && !Trim(FBaseSQLText).empty()) {
        // An old clause "A = 1 OR B = 2" and a combined text "(C = 3)" give "(A = 1 OR B = 2", a
        // line break, ")", a line break and "and (C = 3)".
        const std::string old = FOwner->GetMainWhereClause();
        // The old condition in brackets, the closing one on a line of its own: an OR in it must not
        // bind the new conditions, and a trailing "--" comment must not swallow the bracket.
        const std::string condition =
            Trim(old).empty() ? combined : "(" + old + LineBreak + ")" + LineBreak + "and " + combined;
        FOwner->SetMainWhereClause(condition);
    }
    // Set even when no condition was enabled, since the SQL then matches the conditions too.
    FApplied = true;
}

// ---------------------------------------------------------------------------------------------
// TConditions: stored texts

std::string TConditions::GetStoredText() const
{
    std::string result;
    for (int index = 0; index < Count(); ++index) {
        if (index > 0) result += LineBreak;
        const TCondition* condition = Conditions(index);
        // An enabled condition N with the text A = 1 becomes "N#$#$A = 1#$#$1". Line breaks inside
        // the text are written as they are, and SetStoredText joins the pieces again.
        result += Names(index) + ConditionSeparator + ValueFromIndex(index) + ConditionSeparator +
                  (condition && condition->Enabled() ? "1" : "0");
    }
    return result;
}

void TConditions::SetStoredText(const std::string& Value)
{
    TStringList lines;
    lines.SetText(Value);
    const std::string separator = ConditionSeparator;
    BeginUpdate();
    try {
        Clear();
        // A condition's text may run over several lines: it ends at the line holding its second
        // separator, followed by the Enabled flag.
        bool open = false;
        std::string name, text;
        auto add = [&](const std::string& Flag) {
            // AddCondition looks up by name, so a name stored twice ends as one condition with the
            // last text and flag. Any flag other than "1" means disabled.
            AddCondition(name, text, Flag == "1");
            open = false;
        };
        for (int index = 0; index < lines.Count(); ++index) {
            const std::string line = lines[index];
            size_t from = 0;
            if (!open) {
                const size_t first = line.find(separator);
                // Outside a condition, a line without a separator belongs to nothing and is
                // skipped.
                if (first == std::string::npos) continue;
                name = line.substr(0, first);
                text.clear();
                open = true;
                from = first + separator.size();
            } else {
                // The lines "N#$#$A = 1" and "or B = 2#$#$1" give one enabled condition whose text
                // has a line break between its two parts.
                text += LineBreak;
            }
            const size_t second = line.find(separator, from);
            if (second == std::string::npos) {
                text += line.substr(from);
                continue;
            }
            text += line.substr(from, second - from);
            add(line.substr(second + separator.size()));
        }
        // A text cut off before its second separator is kept, but disabled.
        if (open) add("0");
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// TConditions: stored forms

void TConditions::DefineProperties(TFiler* Filer)
{
    Filer->DefineProperty("Data", TReaderProc(this, &TConditions::ReadData), TWriterProc(this, &TConditions::WriteData),
                          HasStoredData(Filer->Ancestor()));
    // Older forms: the lines and the Enabled flags apart.
    Filer->DefineProperty("Strings", TReaderProc(this, &TConditions::ReadStrings), TWriterProc(), false);
    Filer->DefineProperty("Enabled", TReaderProc(this, &TConditions::ReadEnabled), TWriterProc(), false);
}

bool TConditions::HasStoredData(TPersistent* Ancestor) const
{
    const auto* ancestor = dynamic_cast<const TConditions*>(Ancestor);
    if (!ancestor) return Count() > 0;
    if (ancestor->Count() != Count()) return true;
    for (int index = 0; index < Count(); ++index) {
        if (ValueFromIndex(index) != ancestor->ValueFromIndex(index)) return true;
        const TCondition* mine = Conditions(index);
        const TCondition* theirs = ancestor->Conditions(index);
        if ((mine && mine->Enabled()) != (theirs && theirs->Enabled())) return true;
    }
    return false;
}

void TConditions::WriteData(TWriter* Writer)
{
    const auto* ancestor = dynamic_cast<const TConditions*>(Writer->Ancestor());
    Writer->WriteListBegin();
    // Lines of one name are told apart by their order among the lines of that name, so each of
    // them is written: the reader counts them as they come.
    std::map<std::string, int> occurrences;
    // Names are counted beforehand, because the first line of a repeated name must already be
    // known as repeated when it is written.
    for (int index = 0; index < Count(); ++index) ++occurrences[Names(index)];
    std::map<std::string, int> written;
    for (int index = 0; index < Count(); ++index) {
        const std::string name = Names(index);
        std::string text = ValueFromIndex(index);
        const bool enabled = Conditions(index) && Conditions(index)->Enabled();
        const bool repeated = occurrences[name] > 1;
        if (const TCondition* inherited = ancestor ? ancestor->FindCondition(name, written[name]) : nullptr) {
            const bool sameText = inherited->Text() == text;
            // A condition equal to the inherited one is left out, as reading the ancestor supplies
            // it.
            if (sameText && inherited->Enabled() == enabled && !repeated) continue;
            // "0" stands for the inherited text: switching off an inherited condition writes its
            // name, "0" and false.
            if (sameText) text = "0";
        }
        // A lone quote stands for an empty text; ReadStoredCondition turns it back.
        if (text.empty()) text = "'";
        ++written[name];
        Writer->WriteString(name);
        Writer->WriteString(text);
        Writer->WriteBoolean(enabled);
    }
    if (ancestor) {
        Writer->WriteString(DeletedMarker);
        for (int index = 0; index < ancestor->Count(); ++index) {
            const std::string name = ancestor->Names(index);
            // Inherited names that no longer occur here are listed, so that reading removes them
            // after the ancestor's conditions have been loaded.
            if (!FindCondition(name)) Writer->WriteString(name);
        }
    }
    Writer->WriteListEnd();
}

void TConditions::ReadStoredCondition(const std::string& Name, int Occurrence, const std::string& Text, bool Enabled)
{
    TCondition* condition = FindCondition(Name, Occurrence);
    if (!condition) {
        // "0" refers to an inherited text. If the ancestor no longer has that condition, there is
        // nothing to change and the entry is dropped.
        if (Text == "0") return;
        CheckConditionName(Name);
        // Added, not looked up by name: a name read again is a line of its own.
        condition = Conditions(Add(Name + NameValueSeparator() + (Text == "'" ? std::string() : Text)));
        condition->SetEnabled(Enabled);
        // Both flags are set so that a later read may change this condition's state and text; the
        // two tests below skip whatever is not marked.
        condition->FEnabledStreamed = true;
        condition->FTextStreamed = true;
        return;
    }
    if (condition->FEnabledStreamed) condition->SetEnabled(Enabled);
    // "0" leaves the text alone, so such an entry can change only the enabled state.
    if (condition->FTextStreamed && Text != "0") condition->SetText(Text == "'" ? std::string() : Text);
}

void TConditions::ReadData(TReader* Reader)
{
    Reader->ReadListBegin();
    BeginUpdate();
    try {
        bool deleted = false;
        std::map<std::string, int> occurrences;
        while (!Reader->EndOfList()) {
            const std::string name = Reader->ReadString();
            // Before the marker an entry is a name, a text and a flag; after it, a name alone. The
            // reads must follow that order or the stream gets out of step.
            if (deleted) {
                RemoveCondition(name);
            } else if (name == DeletedMarker) {
                deleted = true;
            } else {
                const std::string text = Reader->ReadString();
                const bool enabled = Reader->ReadBoolean();
                // The count passed is the one before the increment: the first "a" asks for
                // occurrence 0, the second for 1, as WriteData counted them.
                ReadStoredCondition(name, occurrences[name]++, text, enabled);
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    Reader->ReadListEnd();
}

void TConditions::ReadStrings(TReader* Reader)
{
    Reader->ReadListBegin();
    BeginUpdate();
    try {
        // A line without "=" becomes a condition of that name with an empty text, so that it is
        // written and read back as it is; a blank line holds nothing and is left out.
        while (!Reader->EndOfList()) {
            const std::string line = Reader->ReadString();
            if (line.empty()) continue;
            Add(line.find(NameValueSeparator()) == std::string::npos ? line + NameValueSeparator() : line);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    Reader->ReadListEnd();
}

void TConditions::ReadEnabled(TReader* Reader)
{
    // One character per condition at the even positions (counted from 1): "1" is enabled.
    const std::string flags = Reader->ReadString();
    // In a string of four characters, position 2 sets condition 0 and position 4 sets condition 1.
    // The lines must be read before the flags, because flags beyond the last condition are
    // dropped.
    for (size_t position = 2; position <= flags.size(); position += 2) {
        const int index = static_cast<int>(position / 2) - 1;
        if (index >= Count()) break;
        if (TCondition* condition = Conditions(index)) condition->SetEnabled(flags[position - 1] == '1');
    }
}

// ---------------------------------------------------------------------------------------------
// TBlobSwapSupport

namespace {

const char* const AppPathMacro = "{APP_PATH}";
// Must equal the length of the macro above, as it cuts the macro off the front of the folder.
constexpr size_t AppPathMacroLength = 10;

}  // namespace

void TBlobSwapSupport::DeclareProperties(TClassProperties<TBlobSwapSupport>& P)
{
    P.Property("Active", &TBlobSwapSupport::Active, &TBlobSwapSupport::SetActive, false);
    // The folder is left out of the stored form while it is just the macro.
    P.Property("SwapDir", &TBlobSwapSupport::SwapDir, &TBlobSwapSupport::SetSwapDir)
        .Stored([](TBlobSwapSupport& Support) { return Support.SwapDir() != AppPathMacro; });
    P.Property("MinBlobSizeToSwap", &TBlobSwapSupport::MinBlobSizeToSwap, &TBlobSwapSupport::SetMinBlobSizeToSwap,
               0);
}

void TBlobSwapSupport::Assign(TPersistent* Source)
{
    if (auto* support = dynamic_cast<TBlobSwapSupport*>(Source)) {
        FActive = support->FActive;
        FSwapDir = support->FSwapDir;
        FMinBlobSizeToSwap = support->FMinBlobSizeToSwap;
        return;
    }
    TPersistent::Assign(Source);
}

std::string TBlobSwapSupport::ActualSwapDir() const
{
    // An empty result tells the caller that swapping is off.
    if (!FActive) return std::string();
    std::string folder = FSwapDir;
    // The macro counts only at the start, in any letter case. With the program in /opt/app,
    // "{app_path}blobs" becomes "/opt/app/blobs/".
    if (UpperASCII(folder.substr(0, AppPathMacroLength)) == AppPathMacro)
        folder = ApplicationFolder() + folder.substr(AppPathMacroLength);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string ApplicationFolder()
{
    std::error_code failure;
    // On Linux this link names the running executable. The error code form reports a failure
    // without an exception, and the folder is then empty.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) return std::string();
    std::string folder = Utf8ToAnsi(program.parent_path().string());
    // A program in the root folder already yields "/", which must not be doubled.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

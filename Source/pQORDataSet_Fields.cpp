// The extended dataset: what its fields take from their columns' metadata after each open
// (read-only and required flags, default expressions, the memo fields' character set) and from
// the field repository (display settings).
#include "pQORDataSet.h"

#include <regex>

#include "CodePage.h"
#include "QORFields.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "pQORDataInfo.h"

namespace {

// A date, time or time-stamp literal as the server takes it in a default clause: the date as
// YYYY-MM-DD, DD.MM.YYYY or MM/DD/YYYY, the time as HH:MM[:SS[.ffff]], a time stamp both with
// blanks between them.
struct TDateLiteral {
    bool HasDate = false;
    bool HasTime = false;
    TDateTime Date = 0;
    TDateTime Time = 0;
};

int Number(const std::ssub_match& Match)
{
    return Match.matched ? std::stoi(Match.str()) : 0;
}

bool ParseDatePart(const std::string& Text, TDateTime& Date)
{
    static const std::regex pattern(R"((\d{4})-(\d{1,2})-(\d{1,2})|(\d{1,2})\.(\d{1,2})\.(\d{4})|(\d{1,2})/(\d{1,2})/(\d{4}))");
    std::smatch m;
    if (!std::regex_match(Text, m, pattern))
        return false;
    int year = Number(m[1]), month = Number(m[2]), day = Number(m[3]);
    if (m[4].matched)
        year = Number(m[6]), month = Number(m[5]), day = Number(m[4]);
    else if (m[7].matched)
        year = Number(m[9]), month = Number(m[7]), day = Number(m[8]);
    return TryEncodeDate(year, month, day, Date);
}

bool ParseTimePart(const std::string& Text, TDateTime& Time)
{
    static const std::regex pattern(R"((\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,4}))?)?)");
    std::smatch m;
    if (!std::regex_match(Text, m, pattern))
        return false;
    std::string fraction = m[4].str();
    fraction.resize(3, '0');  // ten-thousandths of a second down to milliseconds
    return TryEncodeTime(Number(m[1]), Number(m[2]), Number(m[3]), std::stoi(fraction), Time);
}

bool ParseDateLiteral(const std::string& Text, TDateLiteral& Literal)
{
    const size_t blank = Text.find_first_of(" \t");
    const std::string first = Text.substr(0, blank);
    const std::string second = blank == std::string::npos ? std::string() : Trim(Text.substr(blank));
    if (first.find(':') != std::string::npos) {
        Literal.HasTime = second.empty() && ParseTimePart(first, Literal.Time);
        return Literal.HasTime;
    }
    if (!ParseDatePart(first, Literal.Date))
        return false;
    Literal.HasDate = true;
    if (second.empty())
        return true;
    Literal.HasTime = ParseTimePart(second, Literal.Time);
    return Literal.HasTime;
}

// The server's default text of a date, time or date-time field written as the locale writes it;
// the text unchanged when it is no literal of the kind.
std::string DateDefaultText(TFieldType Type, const std::string& Text)
{
    TDateLiteral literal;
    if (!ParseDateLiteral(Text, literal))
        return Text;
    switch (Type) {
    case ftDate:
        return literal.HasDate ? DateToStr(literal.Date) : Text;
    case ftTime:
        return literal.HasTime ? TimeToStr(literal.Time) : Text;
    default:
        if (!literal.HasDate)
            return Text;
        // Days before 1899-12-30 count their time of day away from zero.
        return DateTimeToStr(literal.Date < 0 ? literal.Date - literal.Time : literal.Date + literal.Time);
    }
}

bool IsNumericField(TField* Field)
{
    return dynamic_cast<TNumericField*>(Field) != nullptr;
}

// A CHAR or VARCHAR column of character set OCTETS read as text (a GUID field keeps its bytes).
bool IsOctetsText(TQORQuery* Select, TField* Field)
{
    TQORXSQLDA* columns = Select->Current();
    if (Field->DataType() == ftGuid || !columns || Field->FieldNo() < 1 || Field->FieldNo() > columns->Count())
        return false;
    TQORXSQLVAR* column = columns->GetVars(Field->FieldNo() - 1);
    const int type = column->GetSQLType();
    return (type == SQL_TEXT || type == SQL_VARYING) && (column->GetSqlVar()->sqlsubtype & 0xFF) == CharSetOctets;
}

}  // namespace

void TpQORDataSet::PrepareFields()
{
    AutoFormatFields();
    const bool withFieldsInfo = FPrepareOptions.Contains(psApplyRepositary) && Database() &&
                                Database()->UseRepositories().Contains(urFieldsInfo);
    const bool readInfo = withFieldsInfo || FPrepareOptions.Contains(pfSetReadOnlyFields) ||
                          FPrepareOptions.Contains(pfSetRequiredFields) ||
                          FPrepareOptions.Contains(pfImportDefaultValues) ||
                          FPrepareOptions.Contains(psUseBooleanField);
    const bool unicodeBlobs = FPrepareOptions.Contains(psSupportUnicodeBlobs);
    for (int i = 0; i < Fields()->Count(); ++i) {
        TField* field = Fields()->Fields(i);
        // A text ends at its first zero byte: a byte string cannot find its row by its text.
        if (field->FieldKind() == fkData && IsOctetsText(FSelectQuery, field))
            field->SetProviderFlags(field->ProviderFlags() - TProviderFlags{pfInWhere});
        if (readInfo || (unicodeBlobs && dynamic_cast<TQORMemoField*>(field)))
            PrepareFieldFromMetadata(field, withFieldsInfo);
    }
}

void TpQORDataSet::PrepareFieldFromMetadata(TField* Field, bool WithFieldsInfo)
{
    const bool applyRepository = FPrepareOptions.Contains(psApplyRepositary);
    const bool dataField = Field->FieldKind() == fkData;
    // Nothing but the repository's display settings concerns a field without a column of its own.
    if (!dataField && !applyRepository)
        return;
    const bool readOnlyFields = FPrepareOptions.Contains(pfSetReadOnlyFields);
    // Fields of no table (expressions, calculated fields) keep their settings under the pseudo
    // table "ALIAS", which has rows only in the field repository.
    TpQORFieldInfo* aliasEntry = WithFieldsInfo ? GetFieldInfo(Database(), "ALIAS", true, Field->FieldName()) : nullptr;
    if (dataField && readOnlyFields && !Field->ReadOnly() && IsOutsideUpdateTable(Field))
        Field->SetReadOnly(true);
    const std::string table = GetRelationName(Field);
    const std::string origin = GetFieldOrigin(Field);
    TpQORFieldInfo* columnEntry =
        table.empty() || origin.empty() ? nullptr : GetFieldInfo(Database(), table, WithFieldsInfo, origin);
    if (!columnEntry && !aliasEntry)
        return;
    if (dataField) {
        const TpQORFieldInfo& entry = columnEntry ? *columnEntry : *aliasEntry;
        if (FPrepareOptions.Contains(psSupportUnicodeBlobs))
            QORApplyMemoCharSet(Field, entry.CharacterSetID());
        if (FPrepareOptions.Contains(pfImportDefaultValues))
            ApplyColumnDefault(Field, entry);
        // What the server does with the column (computed, defaulted, filled by a trigger) stays
        // its own even when an "ALIAS" row of the same name gives the field its display.
        if (readOnlyFields && !FPrepareOptions.Contains(psCanEditComputedFields) && !Field->ReadOnly() &&
            entry.IsComputed())
            Field->SetReadOnly(true);
        // The server refuses a value for a computed column.
        if (entry.IsComputed())
            Field->SetProviderFlags(Field->ProviderFlags() - TProviderFlags{pfInUpdate});
        if (FPrepareOptions.Contains(pfSetRequiredFields))
            Field->SetRequired(!GetColumnVar(Field).Nullable && Trim(entry.DefaultValue()).empty() &&
                               !entry.Triggered());
    }
    if (applyRepository)
        ApplyFieldRepositoryEntry(Field, aliasEntry ? aliasEntry : columnEntry);
}

void TpQORDataSet::ApplyFieldRepositoryEntry(TField* Field, TpQORFieldInfo* Entry)
{
    if (Entry->HasRepositoryRow()) {
        if (Entry->DisplayWidth() != 0)
            Field->SetDisplayWidth(Entry->DisplayWidth());
        if (!Entry->DisplayLabel().empty())
            Field->SetDisplayLabel(Entry->DisplayLabel());
        Field->SetVisible(Entry->Visible());
        // Only numbers and dates are shown through a format; only numbers are edited through one.
        const bool numeric = IsNumericField(Field);
        if ((numeric || dynamic_cast<TDateTimeField*>(Field)) && !Entry->DisplayFormat().empty())
            Field->SetDisplayFormat(Entry->DisplayFormat());
        if (numeric && !Entry->EditFormat().empty())
            Field->SetEditFormat(Entry->EditFormat());
    }
    DoApplyFieldRepository(Field, Entry);
}

bool TpQORDataSet::IsOutsideUpdateTable(TField* Field)
{
    TAutoUpdateOptions* options = AutoUpdateOptions();
    if (!Trim(options->UpdateTableName()).empty()) {
        const int dialect = Database() ? Database()->SQLDialect() : 3;
        const std::string table = QuoteIdentifierIfNeeded(dialect, GetRelationName(Field));
        if (!AnsiSameText(table, options->GetUpdateTable()))
            return true;
        return options->UpdateTableHasAlias() &&
               !AnsiSameText(FSelectQuery->GetFieldTableAliasByIndex(Field->FieldNo() - 1),
                             options->GetUpdateTableAlias());
    }
    // Cached updates that may not modify records leave the fields as they are.
    if (FCachedUpdates && !FAllowedUpdateKinds.Contains(ukModify))
        return false;
    TStrings* modifyText = IsBlankText(UpdateSQL()) ? InsertSQL() : UpdateSQL();
    return !AnsiSameText(GetRelationName(Field), ExtractMainTable(modifyText->Text(), false));
}

void TpQORDataSet::ApplyColumnDefault(TField* Field, const TpQORFieldInfo& Info)
{
    const std::string& text = Info.DefaultValue();
    if (QORApplyColumnDefault(Field, text, Info.DefaultIsEmptyText()))
        return;
    if (IsNumericField(Field)) {
        std::string number = Trim(text);
        for (char& c : number)
            if (c == '.')
                c = FormatSettings().DecimalSeparator;
        Field->SetDefaultExpression(number);
        return;
    }
    const TFieldType type = Field->DataType();
    if (type == ftDate || type == ftTime || type == ftDateTime) {
        const std::string trimmed = Trim(text);
        Field->SetDefaultExpression(IsDateMacro(AnsiUpperCase(trimmed)) ? trimmed : DateDefaultText(type, trimmed));
        return;
    }
    Field->SetDefaultExpression(Trim(text));
}

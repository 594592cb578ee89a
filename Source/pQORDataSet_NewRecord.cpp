// The extended dataset filling a new record: generator values, server defaults, values of the
// select parameters linked to fields, and the links worked out from the select text.
#include "pQORDataSet.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "QORFields.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "pQORDatabase.h"
#include "qor.h"

namespace {

// Text without one pair of enclosing single or double quotes.
std::string WithoutEnclosingQuotes(const std::string& Text)
{
    // The length check keeps a lone quote character from being taken for a pair. Quotes inside the
    // text stay as they are, so 'it''s' becomes it''s.
    if (Text.size() >= 2 && (Text.front() == '\'' || Text.front() == '"') && Text.back() == Text.front())
        return Text.substr(1, Text.size() - 2);
    return Text;
}

// A new random GUID (version 4) in its braced text form.
std::string NewGuidText()
{
    // Each thread seeds and keeps a generator of its own, so no locking is needed here.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const uint64_t random = generator();
        for (int k = 0; k < 8; ++k)
            bytes[i + k] = static_cast<uint8_t>(random >> (8 * k));
    }
    // The high half of byte 6 carries the version and the top two bits of byte 8 the variant; the
    // other bits stay random. A random AB in byte 6 becomes 4B, and FF in byte 8 becomes BF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    // The braced form has 38 characters, and one more place is needed for the closing zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool IsDateTimeField(const TField* Field)
{
    const TFieldType type = Field->DataType();
    return type == ftDate || type == ftTime || type == ftDateTime;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Generator values

void TpQORDataSet::ApplyGeneratorValue()
{
    // Draws a generator value for the key field. The KeyFields text is looked up as the name of
    // one field.
    TAutoUpdateOptions* options = AutoUpdateOptions();
    if (options->WhenGetGenID() == wgNever)
        return;
    if (!Database())
        RaiseClientError(21, {ComponentFullName(this)});
    TField* key = FindField(options->KeyFields());
    // A key that already has a value keeps it. The check comes before Gen_Id, so no generator
    // value is used up for a key that would not take it.
    if (!key || !dynamic_cast<TNumericField*>(key) || !key->IsNull())
        return;
    const int64_t value = Database()->Gen_Id(options->GeneratorName(), options->GeneratorStep(), Transaction());
    const auto* bcd = dynamic_cast<TBCDField*>(key);
    // These fields can hold 64-bit values, so they are set without the 32-bit cast of the other
    // branch.
    if ((bcd && bcd->Size() == 0) || dynamic_cast<TLargeintField*>(key))
        key->SetAsLargeInt(value);
    else
        key->SetAsInteger(static_cast<int32_t>(value));
}

// ---------------------------------------------------------------------------------------------
// A new record's values

void TpQORDataSet::DoOnNewRecord()
{
    // Fills each field from the first source that applies: the generator for the key, the empty
    // string default, a new GUID, a linked select parameter, then the default expression. The new
    // record events come after the loop, so their handlers see the filled values.
    TAutoUpdateOptions* options = AutoUpdateOptions();
    const TWhenGetGenID when = options->WhenGetGenID();
    TField* keyField = FindField(options->KeyFields());
    if (when == wgOnNewRecord)
        ApplyGeneratorValue();
    else if (when == wgBeforePost && keyField)
        keyField->SetRequired(false);
    const double clockOffset = dynamic_cast<TpQORDatabase*>(Database()) ? Database()->ServerTimeOffset() : 0;
    TStrings* links = options->ParamsToFieldsLinks();

    for (int i = 0; i < Fields()->Count(); ++i) {
        TField* field = Fields()->Fields(i);
        // With a generator in use the key is left alone, so that no default expression replaces or
        // anticipates its value.
        if (field == keyField && when != wgNever)
            continue;
        if (auto* text = dynamic_cast<TQORStringField*>(field); text && text->EmptyStrDefault()) {
            field->SetAsString("");
            continue;
        }
        if (field->DataType() == ftGuid) {
            field->SetAsString(NewGuidText());
            continue;
        }
        if (links->IndexOfName(field->FieldName()) >= 0) {
            // If the select has no parameter of the linked name, the field goes on to its default
            // expression.
            if (TQORXSQLVAR* param = FSelectQuery->FindParam(links->Values(field->FieldName()))) {
                field->SetValue(param->GetAsVariant());
                continue;
            }
        }
        // The quotes go first, so that 'NOW' and NOW match the same keyword. The upper case copy
        // serves for comparing; a literal default is written with its own case.
        const std::string expression = WithoutEnclosingQuotes(Trim(field->DefaultExpression()));
        const std::string keyword = UpperASCII(expression);
        if (keyword.empty())
            continue;
        bool applied = false;
        // The handler is asked before the built-in rules, for a NULL default too. Once it reports
        // the value as applied, the field is left to it.
        DoApplyDefaultValue(field, applied);
        if (applied || keyword == "NULL")
            continue;
        if (IsDateTimeField(field)) {
            const TDateTime now = Now() - clockOffset;
            // A date value counts whole days, with the time as its fraction. A current value of
            // 45000.75 gives 45000 for today, 45001 for tomorrow and 44999 for yesterday.
            const TDateTime today = std::trunc(now);
            if (keyword == "NOW" || keyword == "CURRENT_TIME" || keyword == "CURRENT_TIMESTAMP")
                field->SetAsDateTime(now);
            else if (keyword == "TODAY" || keyword == "CURRENT_DATE")
                field->SetAsDateTime(today);
            else if (keyword == "TOMORROW")
                field->SetAsDateTime(today + 1);
            else if (keyword == "YESTERDAY")
                field->SetAsDateTime(today - 1);
            else
                field->SetAsString(expression);
            continue;
        }
        if ((keyword == "USER" || keyword == "CURRENT_USER") && Database())
            field->SetAsString(Database()->ConnectParams()->UserName());
        else if ((keyword == "ROLE" || keyword == "CURRENT_ROLE") && Database())
            field->SetAsString(Database()->ConnectParams()->RoleName());
        else
            field->SetAsString(expression);
    }
    OfferEvent(dseOnNewRecord);
    TQORDataSet::DoOnNewRecord();
}

// ---------------------------------------------------------------------------------------------
// Parameter-to-field links

void TpQORDataSet::BuildParamsToFieldsLinks(TStrings* List)
{
    // Writes pairs of field name and parameter name, which DoOnNewRecord reads when it fills
    // linked fields. With "from CUSTOMERS C where C.ID = :CID" the expression is C.ID and the
    // table CUSTOMERS; if the select shows that column as CUST_ID, the pair is CUST_ID=CID.
    List->Clear();
    const std::string text = SelectSQL()->Text();
    TQORXSQLDA* params = FSelectQuery->Params();
    for (int i = 0; i < params->Count(); ++i) {
        const std::string paramName = params->GetVars(i)->Name();
        const std::string expression = Trim(ParamFieldInWhere(text, paramName));
        if (expression.empty())
            continue;
        std::string fieldName = expression;
        const size_t dot = expression.find('.');
        if (dot != std::string::npos) {
            const std::string table = TableForAlias(text, Trim(expression.substr(0, dot)));
            std::string column = Trim(expression.substr(dot + 1));
            // The server stores unquoted names in upper case, while a quoted name keeps its case.
            // The column must have the stored form to equal a field's origin below.
            column = !column.empty() && column[0] == '"' ? WithoutEnclosingQuotes(column) : UpperASCII(column);
            // The column's name stands as the link's field unless the search finds a data field
            // read from that table and column.
            fieldName = column;
            for (int k = 0; k < Fields()->Count() && !table.empty(); ++k) {
                TField* field = Fields()->Fields(k);
                if (field->FieldKind() == fkData && SameIdentifiers(table, GetRelationName(field)) &&
                    GetFieldOrigin(field) == column) {
                    fieldName = field->FieldName();
                    break;
                }
            }
        }
        if (!fieldName.empty())
            List->SetValues(fieldName, paramName);
    }
}

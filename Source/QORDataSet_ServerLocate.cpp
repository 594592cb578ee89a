// Locating and looking up rows through the server in the limited-buffer cache model, where the
// window holds only some of the rows.
#include "QORDataSet.h"

#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "VariantRtn.h"
#include "qor.h"

namespace {

// BuildServerLocate asks this to decide whether the case and partial-key options apply; numbers,
// dates and nulls are compared with a plain equals sign.
bool IsTextValue(const Variant& Value) { return VarType(Value) == varString || VarType(Value) == varOleStr; }

}  // namespace

// A calculated or lookup field has no column that a WHERE condition could name, so such a key
// field raises an error before any SQL is built. Operation serves the error text alone.
void TQORCustomDataSet::ServerLocateCheck(const std::vector<TField*>& Fields, const std::string& Operation) const
{
    const std::string name = ComponentFullName(this) + "." + Operation;
    if (Fields.empty())
        RaiseClientError(76, {name});
    for (TField* field : Fields)
        if (field->FieldKind() != fkData)
            RaiseClientError(77, {name, field->FieldName()});
}

// Rewrites the dataset's own select with one bracketed test per key field, joined by "and". ID and
// NAME with the values 7 and "ab", alias T and both options set give (T.ID=?LOCATE_ID) and
// (UPPER(T.NAME) starting with UPPER(?LOCATE_NAME)).
void TQORCustomDataSet::BuildServerLocate(TQORQuery* Statement, const std::vector<TField*>& Fields,
                                          const Variant& KeyValues, TLocateOptions Options)
{
    const std::vector<Variant> values = KeyValuesToArray(KeyValues);
    const size_t count = values.size();
    std::string condition;
    for (size_t i = 0; i < Fields.size(); ++i) {
        TField* field = Fields[i];
        // The alias keeps the condition unambiguous when two joined tables have a column of the
        // same name.
        const std::string column =
            QualifiedFieldName(ColumnTableAlias(field->FieldNo()), GetFieldOrigin(field));
        // The LOCATE_ prefix sets these parameters apart from those the select already has; the
        // assignment loop at the end looks them up by the same prefix.
        const std::string param = "?" + QuoteIdentifierIfNeeded(3, "LOCATE_" + field->FieldName());
        const Variant value = i < count ? values[i] : Variant();
        std::string test;
        if (IsTextValue(value)) {
            // Both sides upper-cased: an upper-cased key alone never finds a lower-case value.
            const bool upper = Options.Contains(loCaseInsensitive);
            test = (upper ? "UPPER(" + column + ")" : column) +
                   (Options.Contains(loPartialKey) ? " starting with " : "=") +
                   (upper ? "UPPER(" + param + ")" : param);
        } else {
            test = column + "=" + param;
        }
        if (!condition.empty())
            condition += " and ";
        condition += "(" + test + ")";
    }
    // The caller may pass in a statement that is still open from an earlier search, so it is
    // closed before its text changes.
    Statement->Close();
    Statement->SQL()->SetText(SetOrderBy(AddWhereCondition(SelectSQL()->Text(), condition, false), std::string()));
    Statement->SetDatabase(Database());
    // Running in the dataset's own transaction lets the search see the same uncommitted changes.
    Statement->SetTransaction(Transaction());
    for (size_t i = 0; i < count && i < Fields.size(); ++i) {
        if (TQORXSQLVAR* param = Statement->FindParam("LOCATE_" + Fields[i]->FieldName()))
            param->SetAsVariant(values[i]);
    }
}

bool TQORCustomDataSet::ServerLocate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options,
                                     TQORQuery* Statement)
{
    CheckActive();
    CheckBrowseMode();
    DisableControls();
    DisableScrollEvents();
    TQORQuery* own = nullptr;
    // Runs on success and on failure alike. A statement passed in by the caller stays alive; the
    // one created here is freed.
    const auto finish = [&] {
        if (own)
            own->Free();
        EnableScrollEvents();
        EnableControls();
    };
    bool found = false;
    try {
        if (!Statement) {
            own = CreateInternalQuery("QLocate");
            own->OnSQLChanging = TNotifyEvent();
            Statement = own;
        }
        const std::vector<TField*> fields = GetFieldList(KeyFields);
        ServerLocateCheck(fields, "LocateForPartialCache");
        BuildServerLocate(Statement, fields, KeyValues, Options);
        // Asks for the found row in the middle of the window: 100 buffer chunks give position 51,
        // which leaves rows on both sides for scrolling.
        int position = FCacheModelOptions->BufferChunks() / 2 + 1;
        // A failed search leaves the window and the cursor as they were.
        found = LoadWindowAround(Statement, position, true, false);
        if (found)
            Resync({rmExact, rmCenter});
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return found;
}

Variant TQORCustomDataSet::LimitedLookup(const std::string& KeyFields, const Variant& KeyValues,
                                         const std::string& ResultFields)
{
    if (Trim(ResultFields).empty())
        return Variant::NullValue();
    CheckActive();
    const std::vector<TField*> fields = GetFieldList(KeyFields);
    // The window first.
    const TCacheHit hit = SearchCache(fields, KeyValuesToArray(KeyValues), {}, true, cldFromFirst);
    if (hit.Found) {
        // The hit is read by putting its record in place for the fields, so the cursor need not
        // move. Both exits must end this mode, or later field reads would still go to that record.
        BeginRecordIndexMode(hit.Position);
        try {
            Variant result = FieldValues(ResultFields);
            EndRecordIndexMode();
            return result;
        } catch (...) {
            EndRecordIndexMode();
            throw;
        }
    }
    // Then the server.
    TQORQuery* lookup = CreateInternalQuery("QLookUp");
    lookup->OnSQLChanging = TNotifyEvent();
    Variant result = Variant::NullValue();
    try {
        ServerLocateCheck(fields, "LocateForPartialCache");
        // Empty options mean an exact, case-sensitive match.
        BuildServerLocate(lookup, fields, KeyValues, {});
        // Has to follow BuildServerLocate, which replaces the statement text, and precede the
        // execution, because the select's own parameters are part of the new text.
        CopySelectParams(lookup);
        lookup->ExecQuery();
        // No matching row leaves the result null, the same answer as for an empty ResultFields.
        if (lookup->Next()) {
            TQORXSQLVAR* column = lookup->FindField(Trim(ResultFields));
            if (!column)
                RaiseClientError(41, {Trim(ResultFields)});
            result = column->GetAsVariant();
        }
    } catch (...) {
        lookup->Free();
        throw;
    }
    lookup->Free();
    return result;
}

// The extended dataset writing its own modify, insert, delete and refresh statements from
// AutoUpdateOptions, the dataset's fields and the metadata cache, and when it does so.
#include "pQORDataSet.h"

#include <vector>

#include "CodePage.h"
#include "Exceptions.h"
#include "QORFields.h"
#include "QORMiscellaneous.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "VariantRtn.h"
#include "pQORDataInfo.h"

namespace {

// Writes the update, insert, delete and refresh statements for one table from the dataset's
// columns and the cached table metadata, and decides when they replace the texts in use.
// GeneratorColumns lists the columns, BuildUpdateSql turns them into one statement, and the
// methods further down choose the kinds to build and store the results. The key condition and the
// expanded select text are kept in the AutoUpdateOptions object: the first statement built fills
// them and later ones reuse them. Full generation detaches the SQLChanging handlers while it
// stores texts, so its own writes do not set FSQLTextsChanged.
constexpr const char* LineBreak = "\r\n";
constexpr const char* FieldIndent = "     ";
constexpr const char* NoActionText = "No Action";

// The kind numbers used throughout: 0 update, 1 insert, 2 delete, anything else refresh. The names
// serve only the error message of PrepareKeyCondition.
const char* KindName(int Kind)
{
    switch (Kind) {
    case 0:
        return "UpdateSQL";
    case 1:
        return "InsertSQL";
    case 2:
        return "DeleteSQL";
    default:
        return "RefreshSQL";
    }
}

// Answers for a field definition what IsBlob() answers for a field, so that blob columns are
// recognised before the dataset has fields.
bool IsBlobType(TFieldType Type)
{
    switch (Type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
        return true;
    default:
        return false;
    }
}

// The field was edited: null-ness differs, or both hold values that differ.
bool NullnessDiffers(bool OldNull, bool NewNull) { return OldNull != NewNull; }

}  // namespace

// One column as the generator sees it: a data field, or a field definition when the dataset has
// no fields yet.
struct TpQORDataSet::TGenColumn {
    std::string Name;       // the field's name (parameters are named after it)
    std::string Relation;   // the column's table as the server gives it
    std::string Origin;     // the column's own name
    std::string Alias;      // the table's alias in the select text
    // False for calculated and other non-data fields, and for a definition whose origin is
    // unknown. The generator leaves such columns out of keys and value lists alike.
    bool IsData = true;
    bool IsBlob = false;
    bool IsDBKey = false;
    TField* Field = nullptr;  // null for a field definition
};

// ---------------------------------------------------------------------------------------------
// The columns

std::vector<TpQORDataSet::TGenColumn> TpQORDataSet::GeneratorColumns()
{
    std::vector<TGenColumn> columns;
    const bool withFields = Fields()->Count() > 0;
    // Without fields the definitions are the only source of columns, so they are brought up to
    // date before they are counted.
    if (!withFields)
        FieldDefs()->Update();
    const int count = withFields ? Fields()->Count() : FieldDefs()->Count();
    for (int i = 0; i < count; ++i) {
        TGenColumn column;
        int fieldNo = 0;
        if (withFields) {
            TField* field = Fields()->Fields(i);
            column.Field = field;
            column.Name = field->FieldName();
            column.IsData = field->FieldKind() == fkData && field->FieldNo() > 0;
            column.IsBlob = field->IsBlob();
            if (column.IsData) {
                column.Relation = GetRelationName(field);
                column.Origin = GetFieldOrigin(field);
                column.IsDBKey = IsDBKeyColumn(field);
            }
            fieldNo = field->FieldNo();
        } else {
            TFieldDef* def = FieldDefs()->Items(i);
            column.Name = def->Name();
            column.IsBlob = IsBlobType(def->DataType());
            fieldNo = def->FieldNo();
            column.Relation = GetRelationName(def);
            // A definition does not give the column's own name here, so it is taken from the
            // select's current row. Field numbers start at 1 and the row's items at 0: field 3
            // reads item 2. A missing row or a number out of range leaves Origin empty, and the
            // column then counts as no data column.
            TQORXSQLDA* row = FSelectQuery->Current();
            if (row && fieldNo >= 1 && fieldNo <= row->Count())
                column.Origin = row->GetVars(fieldNo - 1)->GetSQLName();
            column.IsData = !column.Origin.empty();
            column.IsDBKey = column.Origin == "DB_KEY";
        }
        if (column.IsData)
            column.Alias = ColumnTableAlias(fieldNo);
        columns.push_back(std::move(column));
    }
    return columns;
}

// Decides whether a field belongs in an update of modified fields only. Where old and new values
// are not compared, as for byte fields, the answer is true: the column is written needlessly
// rather than left out.
bool TpQORDataSet::FieldChanged(TField* Field)
{
    if (Field->IsBlob()) {
        // Outside the active record (applying cached updates) the blob is written as it stands.
        if (RecordIndexMode() || !ActiveBuffer())
            return true;
        // No stream in the record's slot counts as unchanged, as does a stream that was not
        // modified.
        TQORBlobStream* stream = BlobStreamInSlot(ActiveBuffer(), Field);
        return stream && stream->Modified();
    }
    // These fields are compared through their 64-bit integer form. The null flags decide first:
    // null to 5 is a change, null to null is none whatever the two integers hold, and 5 to 7 is
    // found by the values.
    if (auto* bcd = dynamic_cast<TQORBCDField*>(Field)) {
        bool oldNull = false;
        bool newNull = false;
        const int64_t oldValue = bcd->OldInt64(oldNull);
        const int64_t newValue = bcd->GetInt64(newNull);
        return NullnessDiffers(oldNull, newNull) || (!newNull && oldValue != newValue);
    }
    if (Field->DataType() == ftBytes || Field->DataType() == ftVarBytes)
        return true;
    const Variant oldValue = Field->OldValue();
    // An empty variant counts as null, so a field that had no old value and is still null is
    // reported as unchanged.
    const bool oldNull = VarIsNull(oldValue) || VarIsEmpty(oldValue);
    if (NullnessDiffers(oldNull, Field->IsNull()))
        return true;
    if (oldNull)
        return false;
    if (Field->DataType() == ftLargeint)
        return oldValue.AsInt64() != Field->AsLargeInt();
    return !EqualVariantValues(oldValue, Field->Value());
}

// ---------------------------------------------------------------------------------------------
// One statement

void TpQORDataSet::PrepareKeyCondition(const std::string& TableName, const std::string& KeyFields,
                                       const std::string& Table, const std::string& Alias,
                                       std::vector<TGenColumn>& Columns, int Kind)
{
    TAutoUpdateOptions* options = AutoUpdateOptions();
    // A reference into the options: the assignment at the end stores the condition for the
    // statements that follow. Once it is filled, this method returns at once and ignores its other
    // arguments.
    std::string& condition = options->GeneratedKeyCondition();
    if (!condition.empty())
        return;
    const int dialect = Database() ? Database()->SQLDialect() : 3;
    std::vector<const TGenColumn*> keys;
    // Key names are matched with field names, not with the columns' own names, without regard to
    // case. A name that matches no data column is dropped silently; if none matches, the condition
    // stays empty and BuildUpdateSql produces no text.
    for (const std::string& name : SplitFieldNames(KeyFields)) {
        for (const TGenColumn& column : Columns)
            if (column.IsData && AnsiSameText(column.Name, Trim(name))) {
                keys.push_back(&column);
                break;
            }
    }
    if (keys.empty())
        return;
    TpQORTableInfo* table = TableInfoCollect()->GetTableInfo(Database(), Table, false);
    std::string built;
    // Walks the keys backwards, so key fields "A;B" give a condition on B followed by one on A.
    // The parameters are named, so each still belongs to its own column.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        const TGenColumn& column = **key;
        if (!AnsiSameText(QuoteIdentifierIfNeeded(dialect, column.Relation), Table))
            continue;
        // A DB_KEY column is accepted without a metadata lookup. Any other key column must be
        // known to the table's metadata and must not be a blob.
        if (!column.IsDBKey) {
            const TpQORFieldInfo* info = table ? table->FindField(column.Origin) : nullptr;
            if (!info || !info->NotBlobType())
                continue;
        }
        if (!built.empty())
            built += " and ";
        // The column goes by its own name and the parameter by the field's name: alias T, column
        // ID and field CUST_ID give T.ID=?OLD_CUST_ID, where no quoting is needed.
        built += Alias + "." + QuoteIdentifierIfNeeded(dialect, column.Origin) + "=?" +
                 QuoteIdentifierIfNeeded(dialect, "OLD_" + column.Name);
    }
    if (built.empty())
        throw Exception(Format("%s: unable to generate %s because fields for \"%s\" do not exist in dataset.",
                               {ComponentFullName(this), KindName(Kind), TableName}));
    condition = built;
    // Stored together with the condition because the refresh statement is this select text with
    // the condition added to it.
    options->GeneratedSelectSQL() = ExpandedWithoutNullRewriting(FSelectQuery);
}

std::string TpQORDataSet::ExpandedWithoutNullRewriting(TQORQuery* Query)
{
    std::string text;
    const TpQORQueryOptions queryOptions = Query->Options();
    // The option is added to the query only for the expansion. Both the normal and the failing way
    // out put the former options back, since the dataset's own select query is passed in here.
    Query->SetOptions(queryOptions + TpQORQueryOptions{qoNoForceIsNull});
    try {
        Query->ExpandSQLText(false, text);
    } catch (...) {
        Query->SetOptions(queryOptions);
        throw;
    }
    Query->SetOptions(queryOptions);
    return text;
}

// Text comes back empty when nothing can be generated: blank table name, no metadata for the
// table, no key condition, or modified fields asked for while the dataset has no fields. BlobMode
// 0 takes all columns, 1 leaves blobs out and 2 takes blobs only; delete and refresh ignore it.
void TpQORDataSet::BuildUpdateSql(const std::string& TableName, const std::string& KeyFields, std::string& Text,
                                  int BlobMode, int Kind)
{
    Text.clear();
    if (Trim(TableName).empty())
        return;
    TAutoUpdateOptions* options = AutoUpdateOptions();
    const int dialect = Database() ? Database()->SQLDialect() : 3;
    const bool fold = Database() ? Database()->FoldIdentifiersToUpper() : true;
    std::string table;
    std::string alias;
    if (TableName == options->UpdateTableName()) {
        table = options->GetUpdateTable();
        alias = options->GetUpdateTableAlias();
    } else {
        // A name other than the options' own is split here: "ORDERS O" gives table ORDERS and
        // alias O, while "ORDERS" alone serves as its own alias.
        const std::string name = Trim(TableName);
        const int aliasPos = AliasPosition(name);
        table = FormatIdentifier(dialect, aliasPos > 0 ? TableOfTableRef(name, aliasPos) : name, fold);
        alias = aliasPos > 0 ? FormatIdentifier(dialect, AliasOfTableRef(name, aliasPos), fold) : table;
    }
    const bool onlyModified = options->UpdateOnlyModifiedFields();
    if (onlyModified && Fields()->Count() == 0)
        return;
    std::vector<TGenColumn> columns = GeneratorColumns();
    TpQORTableInfo* tableInfo = TableInfoCollect()->GetTableInfo(Database(), table, false);
    if (!tableInfo || tableInfo->FieldCount() == 0)
        return;
    PrepareKeyCondition(TableName, KeyFields, table, alias, columns, Kind);
    // Refers to the string PrepareKeyCondition has just filled. An insert does not use the
    // condition, yet it too is not generated without one.
    const std::string& where = options->GeneratedKeyCondition();
    if (where.empty())
        return;

    std::string values;
    switch (Kind) {
    case 0:
        Text = "Update " + table + " " + alias + " Set";
        break;
    case 1:
        Text = "Insert into " + table + "(";
        values = "values (";
        break;
    case 2:
        Text = "Delete from " + table + " " + alias + LineBreak + "where " + where;
        return;
    default:
        Text = SetOrderBy(AddWhereCondition(options->GeneratedSelectSQL(), where, false), "");
        return;
    }

    const bool editComputed = FPrepareOptions.Contains(psCanEditComputedFields);
    int taken = 0;
    for (const TGenColumn& column : columns) {
        if (!column.IsData)
            continue;
        if ((BlobMode == 1 && column.IsBlob) || (BlobMode == 2 && !column.IsBlob))
            continue;
        // An update takes the fields that changed, an insert those that are not null. A column
        // left out of an insert gets the server's default instead of an explicit null.
        if (onlyModified && column.Field) {
            if (Kind == 0 && !FieldChanged(column.Field))
                continue;
            if (Kind == 1 && column.Field->IsNull())
                continue;
        }
        if (!AnsiSameText(QuoteIdentifierIfNeeded(dialect, column.Relation), table))
            continue;
        // The table name alone cannot tell the two sides of a self-join apart. With EMP E joined
        // to EMP M and alias E, the columns read through M are skipped here. A column with an
        // empty alias passes.
        if (!column.Alias.empty() && !AnsiSameText(QuoteIdentifierIfNeeded(dialect, column.Alias), alias))
            continue;
        const TpQORFieldInfo* info = tableInfo->FindField(column.Origin);
        if (!info || (info->IsComputed() && !editComputed))
            continue;
        ++taken;
        // The first column taken gets only a line break, later ones a comma before it. Counting
        // taken columns rather than loop steps keeps skipped columns from leaving stray commas.
        const std::string separator = std::string(taken == 1 ? "" : ",") + LineBreak;
        const std::string columnName = QuoteIdentifierIfNeeded(dialect, column.Origin);
        const std::string param = "?" + QuoteIdentifierIfNeeded(dialect, "NEW_" + column.Name);
        Text += separator + FieldIndent + columnName;
        if (Kind == 0) {
            Text += "=" + param;
        } else {
            // Grows in step with the column list in Text, so the parameter at each position
            // belongs to the column at the same position.
            values += separator + FieldIndent + param;
        }
    }
    // An update without columns would have an empty Set list, so the text begun above is replaced
    // as a whole.
    if (taken == 0) {
        // An insert of nothing still makes the row, with the server's defaults.
        Text = Kind == 0 ? std::string(NoActionText) : "INSERT INTO " + table + " DEFAULT VALUES";
        return;
    }
    if (Kind == 0)
        Text += std::string(LineBreak) + "where " + where;
    else
        Text += std::string(LineBreak) + ")" + LineBreak + values + LineBreak + ")";
}

// ---------------------------------------------------------------------------------------------
// All texts, and when they are made

bool TpQORDataSet::CanGenerateModifySQL() const
{
    const TAutoUpdateOptions* options = AutoUpdateOptions();
    return options->UpdateOnlyModifiedFields() && options->AutoReWriteSqls() && options->CanChangeSQLs() &&
           !options->KeyFields().empty() && !options->UpdateTableName().empty();
}

bool TpQORDataSet::CanGenerateSQL(TUpdateKind /*Kind*/) const { return CanGenerateModifySQL(); }

// The new text passes through a string list first, so that both sides of the comparison have the
// same line break form. Equal texts are not assigned again, which spares the query a change of its
// SQL.
void TpQORDataSet::AssignGeneratedText(TStrings* Lines, const std::string& Text)
{
    TStringList generated;
    generated.SetText(Text);
    if (generated.Text() != Lines->Text())
        Lines->SetText(Text);
}

std::string TpQORDataSet::GeneratedText(int Kind, int BlobMode)
{
    std::string text;
    TAutoUpdateOptions* options = AutoUpdateOptions();
    BuildUpdateSql(options->UpdateTableName(), options->KeyFields(), text, BlobMode, Kind);
    return text;
}

// Attaching sets SQLChanging again, not whatever handler was there before. Calls do not nest: an
// inner attach ends an outer detach.
void TpQORDataSet::DetachModifySQLHandlers(bool Detach)
{
    const TNotifyEvent handler = Detach ? TNotifyEvent() : TNotifyEvent(this, &TpQORDataSet::SQLChanging);
    for (TQORQuery* query : {FUpdateQuery, FInsertQuery, FDeleteQuery, FRefreshQuery})
        query->OnSQLChanging = handler;
}

// Acts only when no key fields are set. Primary key columns are translated to field names: key
// column ID shown as field CUST_ID gives CUST_ID. A key column the dataset lacks keeps its own
// name.
void TpQORDataSet::FillMissingKeyFields()
{
    TAutoUpdateOptions* options = AutoUpdateOptions();
    if (!Trim(options->KeyFields()).empty())
        return;
    const std::string table = options->GetUpdateTable();
    if (table.empty())
        return;
    const int dialect = Database() ? Database()->SQLDialect() : 3;
    std::vector<TGenColumn> columns = GeneratorColumns();
    const auto ofTable = [&](const TGenColumn& Column) {
        return Column.IsData && AnsiSameText(QuoteIdentifierIfNeeded(dialect, Column.Relation), table);
    };
    std::string keys;
    const auto add = [&keys](const std::string& Name) { keys += (keys.empty() ? "" : ";") + Name; };
    TpQORTableInfo* info = TableInfoCollect()->GetTableInfo(Database(), table, false);
    const std::string primaryKey = info ? info->GetPrimaryKeyFields() : std::string();
    for (const std::string& keyColumn : SplitFieldNames(primaryKey)) {
        std::string name = keyColumn;
        for (const TGenColumn& column : columns)
            if (ofTable(column) && column.Origin == keyColumn) {
                name = column.Name;
                break;
            }
        add(name);
    }
    // Without a known primary key, all non-blob data columns of the table together serve as the
    // key.
    if (keys.empty())
        for (const TGenColumn& column : columns)
            if (ofTable(column) && !column.IsBlob)
                add(column.Name);
    if (!keys.empty())
        options->SetKeyFields(keys);
}

void TpQORDataSet::GenerateModifySQLs()
{
    DetachModifySQLHandlers(true);
    try {
        if (FieldDefs()->Count() == 0)
            FieldDefs()->Update();
        FillMissingKeyFields();
        TAutoUpdateOptions* options = AutoUpdateOptions();
        if (!Trim(options->KeyFields()).empty()) {
            // When the options allow changing the texts, all four are overwritten; otherwise only
            // blank ones are filled and texts already set stay.
            const bool replace = options->CanChangeSQLs();
            // Mode 1 keeps blobs out of the update and insert because PrepareBlobUpdateObject
            // writes a separate statement for them.
            const int modifyMode = options->SeparateBlobUpdate() ? 1 : 0;
            if (replace || IsBlankText(DeleteSQL()))
                DeleteSQL()->SetText(GeneratedText(2, 0));
            if (replace || IsBlankText(UpdateSQL()))
                UpdateSQL()->SetText(GeneratedText(0, modifyMode));
            if (replace || IsBlankText(InsertSQL()))
                InsertSQL()->SetText(GeneratedText(1, modifyMode));
            PrepareBlobUpdateObject();
            if (replace || IsBlankText(RefreshSQL()))
                RefreshSQL()->SetText(GeneratedText(3, 0));
        }
    } catch (...) {
        DetachModifySQLHandlers(false);
        throw;
    }
    DetachModifySQLHandlers(false);
}

void TpQORDataSet::GenerateSQLsAfterOpen()
{
    TAutoUpdateOptions* options = AutoUpdateOptions();
    if (ComponentState().Contains(csDesigning) || !FSQLTextsChanged || !options->AutoReWriteSqls())
        return;
    if (!options->UpdateOnlyModifiedFields()) {
        GenerateModifySQLs();
    } else if (!Trim(options->UpdateTableName()).empty()) {
        // With modified fields only, the update and insert depend on the values of the record
        // being posted, so they are left to RegenerateModifiedFieldsSQL. Refresh and delete need
        // only the key and can be made now.
        DetachModifySQLHandlers(true);
        try {
            FillMissingKeyFields();
            RefreshSQL()->SetText(GeneratedText(3, 0));
            DeleteSQL()->SetText(GeneratedText(2, 0));
        } catch (...) {
            DetachModifySQLHandlers(false);
            throw;
        }
        DetachModifySQLHandlers(false);
    }
    // Cleared last: if generation throws, the flag stays set and the next call tries again.
    FSQLTextsChanged = false;
}

// Needs the edited record still in place, since the columns are chosen by comparing old and
// current values. The blob object is prepared in any case, also when the options or the state call
// for no new text.
void TpQORDataSet::RegenerateModifiedFieldsSQL(TDataSetState State)
{
    TAutoUpdateOptions* options = AutoUpdateOptions();
    if (options->UpdateOnlyModifiedFields() && !options->KeyFields().empty() &&
        !options->UpdateTableName().empty()) {
        const int mode = options->SeparateBlobUpdate() ? 1 : 0;
        if (State == dsEdit)
            AssignGeneratedText(UpdateSQL(), GeneratedText(0, mode));
        else if (State == dsInsert)
            AssignGeneratedText(InsertSQL(), GeneratedText(1, mode));
    }
    PrepareBlobUpdateObject();
}

void TpQORDataSet::RegenerateModifySQL(TUpdateKind Kind)
{
    RegenerateModifiedFieldsSQL(Kind == ukInsert ? dsInsert : dsEdit);
}

void TpQORDataSet::GenerateSQLForProtectedEdit(int Kind)
{
    TAutoUpdateOptions* options = AutoUpdateOptions();
    const bool onlyModified = options->UpdateOnlyModifiedFields();
    if (!options->AutoReWriteSqls() && !onlyModified)
        return;
    if (Kind == 3) {
        if (IsBlankText(RefreshSQL()))
            RefreshSQL()->SetText(GeneratedText(3, 0));
        return;
    }
    if (Kind != 0 || !IsBlankText(UpdateSQL()))
        return;
    // Switched off while the text is made, so that the update lists all usable columns. With it
    // on, a record not yet changed would yield only the "No Action" text. The option is restored
    // before the text is assigned, and also on failure.
    options->SetUpdateOnlyModifiedFields(false);
    std::string text;
    try {
        text = GeneratedText(0, 0);
    } catch (...) {
        options->SetUpdateOnlyModifiedFields(onlyModified);
        throw;
    }
    options->SetUpdateOnlyModifiedFields(onlyModified);
    UpdateSQL()->SetText(text);
}

// ---------------------------------------------------------------------------------------------
// The blob update object

void TpQORDataSet::PrepareBlobUpdateObject()
{
    if (!AutoUpdateOptions()->SeparateBlobUpdate() || BlobFieldCount() == 0)
        return;
    // Created once and then reused; everything below is set again on each call, so a changed
    // database or transaction is picked up.
    if (!FBlobUpdateObject) {
        FBlobUpdateObject = new TpQORUpdateObject(this);
        FBlobUpdateObject->SetName("BlobUpdateObject");
    }
    TpQORUpdateObject* object = FBlobUpdateObject;
    object->SetDatabase(Database());
    object->SetTransaction(UpdateTransaction());
    object->SetExecuteOrder(oeAfterDefault);
    object->SetKindUpdate(ukModify);
    object->SetDataSet(this);
    const std::string text = GeneratedText(0, 2);
    AssignGeneratedText(object->SQL(), text);
    // With modified fields only and no blob edited, the generated text is "No Action" and the
    // object is switched off for this record.
    object->SetActive(!IsBlankText(object->SQL()) && !IsNoActionSQL(object->SQL()));
}

void TpQORDataSet::RunAfterDefaultUpdateObjects(TUpdateKind Kind, TRecordBuffer Buffer)
{
    TpQORUpdateObject* object = FBlobUpdateObject;
    // The object normally stands at ukModify. For an insert it is moved to that kind during the
    // run, because with separate blob updates the insert text carries no blobs.
    const bool moved = object && object->Active() && object->KindUpdate() != Kind;
    if (moved)
        object->SetKindUpdate(Kind);
    try {
        RunUpdateObjects(Kind, Buffer, oeAfterDefault);
    } catch (...) {
        // Tests the member again instead of using the local pointer, as the object may be gone
        // after the run.
        if (moved && FBlobUpdateObject)
            FBlobUpdateObject->SetKindUpdate(ukModify);
        throw;
    }
    if (moved && FBlobUpdateObject)
        FBlobUpdateObject->SetKindUpdate(ukModify);
}

// ---------------------------------------------------------------------------------------------
// Noticing changed texts

void TpQORDataSet::SQLChanging(TObject* Sender)
{
    // This flag is what lets GenerateSQLsAfterOpen generate again; without a changed text it
    // returns early and keeps the existing statements.
    FSQLTextsChanged = true;
    TQORDataSet::SQLChanging(Sender);
}

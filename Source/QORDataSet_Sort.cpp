// The buffered dataset: its sort description (ORDER BY information or a local sort), the local
// sort over the records cache's order map, keeping a sorted dataset sorted after a change, reading
// a field of any cached record, and a table's primary key as field names.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <ibase.h>

#include "CodePage.h"
#include "QORDataSet.h"
#include "QORFields.h"
#include "SqlTxtRtns.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "VariantRtn.h"
#include "pQORDataInfo.h"
#include "qor.h"

using QORRecordBytes::Load;

namespace {

// Second index into FSortInfo, a two-dimensional Variant array with one row per sort field in
// order of precedence. A descending sort on NAME is the row "NAME", false, false.
constexpr int SortNameColumn = 0;
constexpr int SortAscColumn = 1;
constexpr int SortNullsFirstColumn = 2;

// For each entry of the ORDER BY list of SQL (split as ParseOrderBy splits it): NULLS LAST written.
std::vector<bool> NullsLastWritten(const std::string& SQL)
{
    int start = 0;
    int end = 0;
    std::string list;
    GetOrderByClause(SQL, start, end, list);
    // Comments go first, so that a comma or the word NULLS inside one cannot upset the split.
    list = TrimStr(StripComments(list));
    const TCharSet comma(",");
    std::vector<bool> result;
    for (int i = 1, count = WordCount(list, comma); i <= count; ++i) {
        const std::string entry = TrimStr(ExtractWord(i, list, comma));
        const int nulls = FindKeyword("NULLS", entry);
        // FindKeyword counts from 1 and NULLS has five letters. In "NAME DESC NULLS LAST" the
        // keyword is at 11, so the rest starts at offset 15 and trims to "LAST", whose first
        // letter settles the answer.
        const std::string rest = nulls > 0 ? TrimStr(entry.substr(static_cast<size_t>(nulls - 1 + 5))) : std::string();
        result.push_back(!rest.empty() && (rest[0] == 'L' || rest[0] == 'l'));
    }
    return result;
}

// The number an ORDER BY entry of digits only names (a column position); 0 for any other entry.
int ColumnPosition(const std::string& Entry)
{
    // The limit of nine digits keeps std::stoi within int, as 999999999 still fits. An entry such
    // as "2" gives 2, while "A2" or an empty one gives 0.
    if (Entry.empty() || Entry.size() > 9 || !std::all_of(Entry.begin(), Entry.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return 0;
    return std::stoi(Entry);
}

// A scaled integer as a double: divided by an exact power of ten (the quotient correctly rounded).
double ScaledNumber(int64_t Number, int Scale)
{
    // Powers of ten up to 1e22 have an exact double representation, which is why the table ends
    // there.
    static constexpr double Powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // 12345 with scale -2 becomes 12345 / 100 = 123.45. Multiplying by 0.01 would bring in a
    // second rounding, because 0.01 itself is inexact.
    if (Scale < 0 && -Scale <= 22)
        return static_cast<double>(Number) / Powers[-Scale];
    return static_cast<double>(Number * PowerOfTen(Scale));
}

// Two lists of values are equal element by element (two nulls are equal).
bool SameValues(const std::vector<Variant>& A, const std::vector<Variant>& B)
{
    // B must be at least as long as A; QuickSort passes two vectors of the same size.
    for (size_t i = 0; i < A.size(); ++i)
        if (!DBVarEquals(A[i], B[i]))
            return false;
    return true;
}

}  // namespace

// The caller owns the list. Duplicates are ignored because the list is sorted, so a table name
// added once per field is kept once.
TStringList* TQORCustomDataSet::NewSourceTables()
{
    auto* list = new TStringList();
    list->SetSorted(true);
    list->SetDuplicates(dupIgnore);
    return list;
}

// ---------------------------------------------------------------------------------------------
// The sort description

void TQORCustomDataSet::SetSortInfo(const Variant& Value)
{
    // FSortInfo is thus either an array or null, and the other methods test for just these two
    // states.
    FSortInfo = Value.IsArray() ? Value : Null();
    // The NULLS LAST flags belong to the description being replaced. Whoever needs them must fill
    // them after this call, as ReadOrderInfo does.
    FSortNullsLast.clear();
}

int TQORCustomDataSet::SortedFieldsCount() const
{
    if (!FSortInfo.IsArray())
        return 0;
    // Dimension 1 holds the rows, so bounds 0 to 2 mean three sort fields.
    return VarArrayHighBound(FSortInfo, 1) - VarArrayLowBound(FSortInfo, 1) + 1;
}

// Gives the names in order of precedence, separated by semicolons, as the key field list that
// KeepSortedPosition searches by.
std::string TQORCustomDataSet::SortFieldNames() const
{
    std::string names;
    for (int row = 0, count = SortedFieldsCount(); row < count; ++row) {
        if (row > 0)
            names += ';';
        names += VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString();
    }
    return names;
}

bool TQORCustomDataSet::GetFieldSortInfo(TField* Field, TSortFieldInfo& Info) const
{
    if (!Field)
        return false;
    for (int row = 0, count = SortedFieldsCount(); row < count; ++row) {
        // The comparison is exact, including case; it relies on the description holding the
        // fields' own names, which ReadOrderInfo and DoLocalSort store there.
        if (VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString() != Field->FieldName())
            continue;
        Info.FieldName = Field->FieldName();
        Info.FieldIndex = Field->Index();
        // Positions within the sort are handed out from 1, although the array rows count from 0.
        Info.InOrderIndex = row + 1;
        Info.Asc = VarArrayGet(FSortInfo, {row, SortAscColumn}).AsBoolean();
        Info.NullsFirst = VarArrayGet(FSortInfo, {row, SortNullsFirstColumn}).AsBoolean();
        return true;
    }
    return false;
}

void TQORCustomDataSet::GetSortFieldInfo(int N, TSortFieldInfo& Info) const
{
    // N counts from 1. A number outside the sort is no error: it gives the name "Unknown" and -1
    // for both indexes.
    if (N < 1 || N > SortedFieldsCount()) {
        Info.FieldName = "Unknown";
        Info.FieldIndex = -1;
        Info.InOrderIndex = -1;
        Info.Asc = true;
        return;
    }
    Info.FieldName = VarArrayGet(FSortInfo, {N - 1, SortNameColumn}).AsString();
    Info.FieldIndex = FieldByName(Info.FieldName)->Index();
    Info.InOrderIndex = N;
    Info.Asc = VarArrayGet(FSortInfo, {N - 1, SortAscColumn}).AsBoolean();
    Info.NullsFirst = VarArrayGet(FSortInfo, {N - 1, SortNullsFirstColumn}).AsBoolean();
}

// Row counts from 0. An ascending field gives true, an ascending one written with NULLS LAST gives
// false, and a descending one gives false unless its own flag is set.
bool TQORCustomDataSet::SortNullsFirst(int Row) const
{
    if (VarArrayGet(FSortInfo, {Row, SortNullsFirstColumn}).AsBoolean())
        return true;
    // The server puts nulls first ascending and last descending unless the clause says otherwise;
    // a local sort does the same.
    const bool nullsLast = static_cast<size_t>(Row) < FSortNullsLast.size() && FSortNullsLast[static_cast<size_t>(Row)];
    return VarArrayGet(FSortInfo, {Row, SortAscColumn}).AsBoolean() && !nullsLast;
}

// No sort at all counts as false. DropStaleLocalSort uses the answer to decide whether a kept sort
// still fits the new fields.
bool TQORCustomDataSet::SortFieldsPresent() const
{
    const int count = SortedFieldsCount();
    if (count == 0)
        return false;
    for (int row = 0; row < count; ++row)
        if (!FindField(VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString()))
            return false;
    return true;
}

// The first match in field order wins, so a column name that occurs in two tables gives the
// earlier field. Returns null when nothing matches.
TField* TQORCustomDataSet::FieldByOrigin(const std::string& Origin) const
{
    for (int i = 0; i < Fields()->Count(); ++i) {
        TField* field = Fields()->Fields(i);
        if (SameIdentifiers(GetFieldOrigin(field), Origin))
            return field;
    }
    return nullptr;
}

TField* TQORCustomDataSet::FieldByTableAndName(const std::string& Text)
{
    const auto find = [this](const std::string& Name) -> TField* {
        const size_t dot = Name.find('.');
        if (dot == std::string::npos)
            return nullptr;
        const std::string table = Name.substr(0, dot);
        const std::string column = Name.substr(dot + 1);
        for (int i = 0; i < Fields()->Count(); ++i) {
            TField* field = Fields()->Fields(i);
            // The column part is compared first; the table part then decides between columns of
            // the same name from different tables.
            if (!SameIdentifiers(GetFieldOrigin(field), column))
                continue;
            // The qualifier names the column's table or the alias the select gives that table.
            if (SameIdentifiers(GetRelationName(field), table) ||
                (field->FieldKind() == fkData && field->FieldNo() > 0 &&
                 SameIdentifiers(ColumnTableAlias(field->FieldNo()), table)))
                return field;
        }
        return nullptr;
    };
    // The text is tried as written first; the executed select is needed only when that fails.
    if (TField* field = find(Text))
        return field;
    return find(ResolveAliasedField(ExecutedSelectText(), Text));
}

std::string TQORCustomDataSet::ExecutedSelectText()
{
    std::string text;
    FSelectQuery->Params();
    FSelectQuery->ExpandSQLText(false, text);
    return text;
}

// ---------------------------------------------------------------------------------------------
// ORDER BY information

TField* TQORCustomDataSet::OrderEntryField(const std::string& Entry)
{
    // The forms are tried from the most definite to the loosest: a column position such as "2", a
    // qualified name such as "T.NAME", a plain column name, and last a name from the select list.
    if (const int position = ColumnPosition(Entry); position > 0)
        return FieldByNumber(position);
    if (Entry.find('.') != std::string::npos)
        return FieldByTableAndName(Entry);
    if (TField* field = FieldByOrigin(Entry))
        return field;
    // ORDER BY may name a column by its name in the select list.
    return FindField(Entry);
}

// Reads the ORDER BY of the executed select and replaces its entries by field names, so that the
// rest of the sort code can look fields up by name. A persistent local sort is left alone outside
// the limited model.
void TQORCustomDataSet::ReadOrderInfo()
{
    // The limited-buffer model pages by the select's own order, never by a local one.
    if (FOptions.Contains(poPersistentSorting) && !FSortInfo.IsNull() && FSortedLocally && !IsLimitedModel())
        return;
    // A local sort that is not kept describes rows the new cursor no longer has: the ORDER BY
    // of the select statement is read in its place.
    const std::string text = ExecutedSelectText();
    SetSortInfo(ParseOrderBy(text));
    if (!FSortInfo.IsNull()) {
        // Must come after SetSortInfo, which clears these flags.
        FSortNullsLast = NullsLastWritten(text);
        for (int row = 0, count = SortedFieldsCount(); row < count; ++row) {
            const std::string entry = VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString();
            TField* field = OrderEntryField(entry);
            if (!field && IsLimitedModel())
                RaiseClientErrorFmt("%s.\r\nField %s use in order, but not presented in fields section of SelectSQL",
                                    {ComponentFullName(this), entry});
            // A column position without a field keeps its row under a placeholder name, so the
            // entries after it keep their place. "ORDER BY 2" with NAME as column 2 stores "NAME".
            if (ColumnPosition(entry) > 0) {
                VarArrayPut(FSortInfo, field ? Variant(field->FieldName()) : Variant("NotPresented"), {row, SortNameColumn});
                continue;
            }
            // A named entry that matches no field makes the whole description useless, because the
            // rows could not be compared by it; it is dropped instead of being kept in part.
            if (!field) {
                FSortedLocally = false;
                DropSortInfo();
                break;
            }
            VarArrayPut(FSortInfo, Variant(field->FieldName()), {row, SortNameColumn});
        }
    }
    FSortedLocally = false;
    if (!FSortInfo.IsNull())
        FSourceTables->Clear();
    for (int i = 0; i < Fields()->Count(); ++i)
        FSourceTables->Add(GetRelationName(Fields()->Fields(i)));
}

// ---------------------------------------------------------------------------------------------
// Local sort

TField* TQORCustomDataSet::SortFieldParam(const TSortFieldParam& Param, int Index) const
{
    // A sort field may be given as a field object, an integer index into the fields or a field
    // name. Whatever gives no field ends in the exception below.
    TField* field = nullptr;
    if (Param.IsObject()) {
        field = dynamic_cast<TField*>(Param.Object());
        // A field of another dataset would read that dataset's records, so it is refused like a
        // missing one.
        if (field && field->DataSet() != this)
            field = nullptr;
    } else if (VarTypeIsInteger(Param.Value().Type())) {
        field = Fields()->Fields(Param.Value().AsInteger());
    } else if (VarIsStr(Param.Value())) {
        field = FindField(Param.Value().AsString());
    }
    // Index is the place in the caller's parameter list, not the index of a field.
    if (!field)
        throw Exception("Can't sort. Invalid parameter: Fields[" + std::to_string(Index) + "]");
    return field;
}

void TQORCustomDataSet::DoSort(const std::vector<TSortFieldParam>& Fields, const std::vector<bool>& Ordering)
{
    // The window holds a part of the rows only: they cannot be put in another order.
    if (IsLimitedModel())
        RaiseClientErrorFmt("%s: a dataset in the limited-buffer cache model cannot be sorted locally.",
                            {ComponentFullName(this)});
    // Pending edits are posted first, so that the sort compares the values the user has entered.
    if (State() == dsEdit || State() == dsInsert)
        Post();
    // The flag covers the local sort alone. It is cleared on failure too, and before
    // ResyncAfterSort repositions the dataset.
    FBuildingSort = true;
    try {
        DoLocalSort(Fields, Ordering);
    } catch (...) {
        FBuildingSort = false;
        throw;
    }
    FBuildingSort = false;
    ResyncAfterSort();
}

void TQORCustomDataSet::DoLocalSort(const std::vector<TSortFieldParam>& Fields, const std::vector<bool>& Ordering)
{
    CheckActiveFor(" do local sorting ");
    TScreenCursorGuard cursor(this);
    // The current row is remembered by bookmark because its position changes with the sort.
    const TBookmark bookmark = Bookmark();
    DisableControls();
    DisableScrollEvents();
    const auto enable = [&]() {
        EnableScrollEvents();
        EnableControls();
    };
    try {
        // Rows still on the server would otherwise arrive later, behind the sorted ones and out of
        // order.
        FetchAll();
        SortOrderChanged();
        const int count = static_cast<int>(Fields.size());
        Variant info = VarArrayCreate({0, count - 1, 0, 2}, varVariant);
        // The old description goes before the parameters are checked, so an invalid parameter
        // leaves the dataset with no sort description.
        SetSortInfo(Null());
        for (int i = 0; i < count; ++i) {
            TField* field = SortFieldParam(Fields[static_cast<size_t>(i)], i);
            // A short Ordering list is filled up with ascending: fields A and B with the single
            // value false sort A descending and B ascending.
            const bool asc = static_cast<size_t>(i) < Ordering.size() ? Ordering[static_cast<size_t>(i)] : true;
            VarArrayPut(info, Variant(asc), {i, SortAscColumn});
            // False means that nothing was asked for; SortNullsFirst still reports nulls first for
            // an ascending field.
            VarArrayPut(info, Variant(false), {i, SortNullsFirstColumn});
            VarArrayPut(info, Variant(field->FieldName()), {i, SortNameColumn});
        }
        // An empty field list therefore removes the sort description and leaves the rows in their
        // present order.
        SetSortInfo(count > 0 ? info : Null());
        FSortedLocally = true;
        // With fewer than two rows there is nothing to swap, but the description stays set.
        if (FCachedRows < 2) {
            enable();
            return;
        }
        const TCachedUpdateStatuses shown = FUpdateRecordTypes;
        // Records of all these update statuses take part, deleted ones included, because SortCache
        // works on the whole range of cached rows. The former selection is put back on success and
        // on failure.
        SetUpdateRecordTypes({cusUnmodified, cusModified, cusInserted, cusDeleted, cusUninserted});
        try {
            SortCache();
        } catch (...) {
            // A sort broken off midway may have moved some of the rows, so the description no
            // longer holds for them.
            DropSortInfo();
            SetUpdateRecordTypes(shown);
            if (!bookmark.empty())
                GotoBookmark(bookmark);
            throw;
        }
        SetUpdateRecordTypes(shown);
        if (!bookmark.empty())
            GotoBookmark(bookmark);
    } catch (...) {
        enable();
        throw;
    }
    enable();
}

void TQORCustomDataSet::ResyncAfterSort()
{
    if (!Active() || ComponentState().Contains(csDestroying))
        return;
    CheckBrowseMode();
    // An empty dataset counts as position -1, so "no record" before and after compares as
    // unchanged.
    const int before = IsEmpty() ? -1 : CurrentRecordNumber();
    const TBookmark bookmark = Bookmark();
    if (!bookmark.empty()) {
        GotoBookmark(bookmark);
    } else {
        CursorPosChanged();
        UpdateCursorPos();
        Resync({});
    }
    // If the cursor ended up on another record than before the resync, the dataset starts from its
    // first row.
    if ((IsEmpty() ? -1 : CurrentRecordNumber()) != before)
        First();
}

void TQORCustomDataSet::SortCache()
{
    const int count = SortedFieldsCount();
    std::vector<TField*> fields;
    std::vector<bool> asc;
    for (int row = 0; row < count; ++row) {
        fields.push_back(FieldByName(VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString()));
        asc.push_back(VarArrayGet(FSortInfo, {row, SortAscColumn}).AsBoolean());
    }
    if (FCachedRows < 2 || fields.empty())
        return;
    // SwapRecords is called from QuickSort on, so the order map has to exist before the first
    // comparison.
    FCache->EnsureOrderMap();
    // The bounds are inclusive and count from 0.
    QuickSort(0, FCachedRows - 1, fields, asc);
}

namespace {

// The Variant a data column's cached bytes give, by the column's SQL type and the field's kind.
enum class TCachedValueKind : uint8_t {
    ThroughField,   // calculated or lookup: the field's own Value, read with the record in place
    NoColumn,       // a field number beyond the columns: empty
    Text,
    Guid,
    WideText,
    Double,
    Float,
    Int32,
    // The scaled kinds are stored as integers with a nonzero scale and are returned as doubles:
    // 1250 with scale -2 is 12.5.
    Scaled32,
    Int16,
    Scaled16,
    TimeStamp,
    Date,
    Time,
    Int64AsDouble,  // NUMERIC over four places kept as a double
    Int64,
    Int64Scaled,
    // The stored integer already has the four decimal places of a Currency and is passed on
    // without going through a double.
    Int64Currency,
    Boolean,
    Empty           // blob, array and any other type: empty once the column is read
};

}  // namespace

// Keeps the choice of how to read a field, so that a sort makes it once per field and not at every
// comparison. Descr stays null for ThroughField and NoColumn.
struct TQORCustomDataSet::TCachedFieldRead {
    TField* Field = nullptr;
    const TQORFieldDescr* Descr = nullptr;  // a data column's descriptor, owned by the layout
    TCachedValueKind Kind = TCachedValueKind::ThroughField;
};

// The classic quicksort with the middle value as pivot; equal values are not swapped. Every
// comparison reads the record's values again (as far as the first field that differs); the
// smaller part is sorted by recursion and the larger one by the loop, so the stack stays shallow
// whatever the order of the rows.
void TQORCustomDataSet::QuickSort(int L, int R, const std::vector<TField*>& Fields, const std::vector<bool>& Asc)
{
    // The upper limit of the scans is the whole cache, not the part being sorted.
    const int count = FCachedRows;
    const size_t fieldCount = Fields.size();
    std::vector<TCachedFieldRead> reads;
    for (TField* field : Fields)
        reads.push_back(CachedFieldRead(field));
    // One set of values serves every level: a part is sorted only after its parent's partition.
    std::vector<Variant> valuesI(fieldCount);
    std::vector<Variant> valuesJ(fieldCount);
    std::vector<Variant> pivot(fieldCount);
    // A failing comparison counts as equal.
    const auto compare = [&](int Index, std::vector<Variant>& Values) {
        try {
            for (size_t k = 0; k < fieldCount; ++k) {
                // Reading stops at the first field that differs, so later elements of Values may
                // still belong to an earlier record.
                Values[k] = ReadCachedField(reads[k], Index);
                const int result = CompareFieldValues(Fields[k], Values[k], pivot[k]);
                // A descending field turns the sign round. This also moves nulls to the end, since
                // the default comparison ranks them below any value.
                if (result != 0)
                    return Asc[k] ? result : -result;
            }
        } catch (...) {
        }
        return 0;
    };
    const auto sortPart = [&](const auto& Self, int Low, int High) -> void {
        while (Low < High) {
            int i = Low;
            int j = High;
            // The pivot is a copy of the middle row's values, so it stays valid when a swap moves
            // that row. Low 4 and High 9 give row 6.
            for (size_t k = 0; k < fieldCount; ++k)
                pivot[k] = ReadCachedField(reads[k], Low + (High - Low) / 2);
            do {
                // A consistent comparison stops at the pivot by itself. The index checks here and
                // below keep the scans inside the cache when a comparison handler gives
                // contradictory answers.
                while (i < count && compare(i, valuesI) < 0)
                    ++i;
                while (j >= 0 && compare(j, valuesJ) > 0)
                    --j;
                if (i <= j) {
                    // Skipping the swap leaves the order map untouched for equal rows. Both
                    // indexes still move on below, so the loop ends even if all rows are equal.
                    if (i != j && !SameValues(valuesI, valuesJ))
                        FCache->SwapRecords(i, j);
                    ++i;
                    --j;
                }
            } while (i <= j);
            // With Low 0, High 9, j 3 and i 4, the part 0 to 3 goes to the recursion and the loop
            // goes on with 4 to 9. The recursive part is never the larger one, so the depth grows
            // with the logarithm of the row count.
            if (j - Low < High - i) {
                if (Low < j)
                    Self(Self, Low, j);
                Low = i;
            } else {
                if (i < High)
                    Self(Self, i, High);
                High = j;
            }
        }
    };
    sortPart(sortPart, L, R);
}

int TQORCustomDataSet::CompareFieldValues(TField* Field, const Variant& Value1, const Variant& Value2)
{
    // A handler replaces the default completely, its treatment of nulls included. It has to return
    // a negative number, zero or a positive number.
    if (OnCompareFieldValues)
        return OnCompareFieldValues(Field, Value1, Value2);
    return DefaultCompareFieldValues(Value1, Value2);
}

// Nulls are equal to each other and lower than any value, so an ascending sort puts them first.
int TQORCustomDataSet::DefaultCompareFieldValues(const Variant& Value1, const Variant& Value2)
{
    if (Value1.IsNull())
        return Value2.IsNull() ? 0 : -1;
    if (Value2.IsNull())
        return 1;
    return CompareVariantValues(Value1, Value2);
}

// ---------------------------------------------------------------------------------------------
// Reading a field of a cached record

Variant TQORCustomDataSet::GetCachedFieldValue(TField* Field, int N)
{
    CheckActive();
    // N counts from 1. With 10 cached rows and N = 12 the request is for 3 more.
    if (N > FCachedRows)
        FetchRecords(N - FCachedRows + 1);
    // Checked after the fetch, because the cursor may have run out of rows before reaching N.
    if (N < 1 || N > FCachedRows || !FCache)
        throw Exception(ComponentFullName(this) + ".Can't read record " + std::to_string(N));
    return CachedFieldValue(Field, N - 1);
}

// Turns the column's SQL type, its scale and the field's data type into one reading kind. The
// result points into the field layout and must not outlive it.
TQORCustomDataSet::TCachedFieldRead TQORCustomDataSet::CachedFieldRead(TField* Field) const
{
    TCachedFieldRead read;
    read.Field = Field;
    const int fieldNo = Field->FieldNo();
    // Calculated and lookup fields, and fields without a column number, keep the default kind
    // ThroughField.
    if (Field->FieldKind() != fkData || fieldNo < 1)
        return read;
    if (fieldNo > FFieldDescrs->Count()) {
        read.Kind = TCachedValueKind::NoColumn;
        return read;
    }
    // Field numbers start at 1, descriptors at 0.
    const TQORFieldDescr& descr = *FFieldDescrs->Items(fieldNo - 1);
    read.Descr = &descr;
    read.Kind = [&] {
        switch (descr.SQLType) {
        case SQL_TEXT:
        case SQL_VARYING:
            if (descr.Kind == fdkGuid)
                return TCachedValueKind::Guid;
            return descr.Kind == fdkWideString ? TCachedValueKind::WideText : TCachedValueKind::Text;
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return TCachedValueKind::Double;
        case SQL_FLOAT: return TCachedValueKind::Float;
        case SQL_LONG: return descr.Scale == 0 ? TCachedValueKind::Int32 : TCachedValueKind::Scaled32;
        case SQL_SHORT: return descr.Scale == 0 ? TCachedValueKind::Int16 : TCachedValueKind::Scaled16;
        case SQL_TIMESTAMP: return TCachedValueKind::TimeStamp;
        case SQL_TYPE_DATE: return TCachedValueKind::Date;
        case SQL_TYPE_TIME: return TCachedValueKind::Time;
        case SQL_INT64:
            // This test must come first: such a column, for example one with scale -6, holds a
            // double in the cache, and reading its bytes as an integer would give nonsense.
            if (descr.Scale < -4 && !FPrepareOptions.Contains(psSQLINT64ToBCD))
                return TCachedValueKind::Int64AsDouble;
            if (Field->DataType() == ftFloat)
                return TCachedValueKind::Int64Scaled;
            // Without decimal places, or for a field that is neither float nor BCD, the integer is
            // returned as stored.
            if (Field->DataType() != ftBCD || descr.Scale == 0)
                return TCachedValueKind::Int64;
            // Both the field and the column must have exactly four places; a stored 125000 then
            // reads as 12.5.
            if (Field->Size() == 4 && descr.Scale == -4)
                return TCachedValueKind::Int64Currency;
            return TCachedValueKind::Int64Scaled;
        case SQL_BOOLEAN16: return TCachedValueKind::Boolean;
        default: return TCachedValueKind::Empty;
        }
    }();
    return read;
}

Variant TQORCustomDataSet::CachedFieldValue(TField* Field, int Index)
{
    // Suits a single read; a loop over many rows should prepare the TCachedFieldRead once, as
    // QuickSort does.
    return ReadCachedField(CachedFieldRead(Field), Index);
}

Variant TQORCustomDataSet::ReadCachedField(const TCachedFieldRead& Read, int Index)
{
    // Needs the record put in place, and ends that mode on both exits so that the fields return to
    // the current record.
    if (Read.Kind == TCachedValueKind::ThroughField) {
        // Computed for that record (or read as the cache keeps it) through the field itself.
        BeginRecordIndexMode(Index);
        try {
            Variant value = Read.Field->Value();
            EndRecordIndexMode();
            return value;
        } catch (...) {
            EndRecordIndexMode();
            throw;
        }
    }
    // Has to be settled before Descr is dereferenced, which is null for this kind.
    if (Read.Kind == TCachedValueKind::NoColumn)
        return Variant();
    const TQORFieldDescr& descr = *Read.Descr;
    std::string_view chars;
    const uint8_t* value = CachedColumn(descr, Read.Field->FieldNo(), Index, chars);
    // A null column gives Null, while a missing column or an unsupported type gives an empty
    // Variant.
    if (!value)
        return Null();
    switch (Read.Kind) {
    case TCachedValueKind::Text: return Variant(std::string(chars));
    case TCachedValueKind::Guid: return Variant(GuidText(Load<TGUID>(value)));
    case TCachedValueKind::WideText: {
        const std::string text(chars);
        // The cached bytes are in the database's character set, so the conversion to wide text
        // depends on it.
        return Variant(DatabaseUsesUtf8() ? Utf8ToWide(text) : AnsiToWide(text));
    }
    case TCachedValueKind::Double: return Variant(Load<double>(value));
    case TCachedValueKind::Float: return Variant(static_cast<double>(Load<float>(value)));
    case TCachedValueKind::Int32: return Variant(Load<int32_t>(value));
    case TCachedValueKind::Scaled32: return Variant(ScaledNumber(Load<int32_t>(value), descr.Scale));
    case TCachedValueKind::Int16: return Variant(Load<int16_t>(value));
    case TCachedValueKind::Scaled16: return Variant(ScaledNumber(Load<int16_t>(value), descr.Scale));
    case TCachedValueKind::TimeStamp:
        // The cache holds milliseconds as a double; they are rounded to a whole number before the
        // conversion.
        return Variant::FromDate(TimeStampToDateTime(MSecsToTimeStamp(std::llround(Load<double>(value)))));
    // DateDelta moves the stored day count to the zero day of TDateTime, so a stored value equal
    // to DateDelta becomes 0.
    case TCachedValueKind::Date: return Variant::FromDate(static_cast<double>(Load<int32_t>(value) - DateDelta));
    // Milliseconds since midnight become a fraction of a day: 43200000 / 86400000 = 0.5, which is
    // noon.
    case TCachedValueKind::Time: return Variant::FromDate(Load<int32_t>(value) / static_cast<double>(MSecsPerDay));
    case TCachedValueKind::Int64AsDouble: return Variant(Load<double>(value));
    case TCachedValueKind::Int64: return Variant(static_cast<long long>(Load<int64_t>(value)));
    case TCachedValueKind::Int64Scaled: return Variant(ScaledNumber(Load<int64_t>(value), descr.Scale));
    case TCachedValueKind::Int64Currency: return Variant(Currency::FromScaled(Load<int64_t>(value)));
    // The flag takes two bytes or one, depending on the column size; reading two from a one-byte
    // column would take in a neighbouring byte.
    case TCachedValueKind::Boolean: return Variant((descr.Size >= 2 ? Load<int16_t>(value) : value[0]) != 0);
    default: return Variant();
    }
}

// Returns null for a null column. For text, Chars is a view into cached data, which
// ReadCachedField copies before it returns.
const uint8_t* TQORCustomDataSet::CachedColumn(const TQORFieldDescr& Descr, int FieldNo, int Index,
                                               std::string_view& Chars)
{
    uint8_t* record = nullptr;
    // A long string is addressed by its StringIndex, so its offset is passed as 0; other columns
    // are addressed by their place after the status bytes.
    const TRecordsCache::TFieldDataRef data = FCache->FieldDataPtr(
        CacheSlot(Index), Descr.IsLongString ? 0 : Descr.Offset - StatusByteOffset, record, Descr.StringIndex);
    // The record has one null flag per field number, and a nonzero flag means null. It is tested
    // before the data is touched.
    if (record[FieldNo] != 0)
        return nullptr;
    if (Descr.SQLType != SQL_TEXT && Descr.SQLType != SQL_VARYING)
        return data.Data;
    if (!data.IsString) {
        // A GUID is read from the returned pointer as raw bytes, so it gets no characters.
        Chars = Descr.Kind == fdkGuid ? std::string_view() : ColumnChars(Descr, data.Data);
        return data.Data;
    }
    // Cuts the text to the column size. The maximum with 0 stops a negative size from turning into
    // a huge unsigned length.
    Chars = data.Text.substr(0, static_cast<size_t>(std::max<int>(Descr.Size, 0)));
    if (FOptions.Contains(poTrimCharFields))
        while (!Chars.empty() && Chars.back() == ' ')
            Chars.remove_suffix(1);
    // The record stands for a value kept out of line.
    return record;
}

// ---------------------------------------------------------------------------------------------
// Keeping the sort after a change

bool TQORCustomDataSet::SortFieldsChanged()
{
    // Tells whether an edit can have moved the record within the sort. Without poKeepSorting, and
    // outside the limited model, the answer is not needed and is false.
    if (!Sorted() || !(FOptions.Contains(poKeepSorting) || IsLimitedModel()))
        return false;
    bool computed = false;
    for (int row = 0, count = SortedFieldsCount(); row < count; ++row) {
        TField* field = FindField(VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString());
        if (!field)
            continue;
        const bool calculated = field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup;
        // The calculated values are brought up to date before the first of them is compared; one
        // pass fills them all, hence the flag.
        if (calculated && !computed && ActiveBuffer()) {
            GetCalcFields(ActiveBuffer());
            computed = true;
        }
        if (!DBVarEquals(field->Value(), field->OldValue()))
            return true;
    }
    return false;
}

// Takes the values in field order, so that KeepSortedPosition can compare two records as a whole.
Variant TQORCustomDataSet::CurrentRecordValues()
{
    std::vector<Variant> values;
    values.reserve(static_cast<size_t>(Fields()->Count()));
    for (int i = 0; i < Fields()->Count(); ++i)
        values.push_back(Fields()->Fields(i)->Value());
    return VarArrayOf(values);
}

void TQORCustomDataSet::KeepSortedPosition()
{
    if (IsEmpty() || !Sorted())
        return;
    // Without poKeepSorting the changed row stays where it is, so the description would no longer
    // be true.
    if (!FOptions.Contains(poKeepSorting)) {
        DropSortInfo();
        return;
    }
    const bool visibleRecno = FOptions.Contains(poVisibleRecno);
    const bool filtered = Filtered();
    const int activeRecord = ActiveRecord();
    DisableControls();
    DisableScrollEvents();
    // Switched off before RecNo is read, so that the old and the new position are counted in the
    // same way.
    FOptions.Exclude(poVisibleRecno);
    FRecordUnderMove = RecNo();
    // Puts back the filter, the option and the control state on both exits; -1 means that no
    // record is being moved.
    const auto restore = [&]() {
        EnableScrollEvents();
        EnableControls();
        FRecordUnderMove = -1;
        if (Filtered() != filtered)
            SetFiltered(filtered);
        if (visibleRecno)
            FOptions.Include(poVisibleRecno);
    };
    try {
        const int moving = FRecordUnderMove;
        if (filtered) {
            // The search and the move need the unfiltered rows, so the filter goes off and the
            // record is found again by its number.
            SetFiltered(false);
            First();
            SetRecNo(moving);
        }
        std::vector<Variant> key;
        for (int row = 0, count = SortedFieldsCount(); row < count; ++row)
            key.push_back(FieldByName(VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString())->Value());
        const Variant all = CurrentRecordValues();
        // A nearest search in sort order ends where the new key belongs. A single key is passed
        // bare, several as an array.
        const bool found = LocateInCacheByNames(SortFieldNames(), key.size() == 1 ? key[0] : VarArrayOf(key),
                                                {lcoSortedSearch, lcoNearest});
        // Nothing is moved if the search landed on a record with the same values as the changed
        // one.
        if (!found || !VariantArraysEqual(CurrentRecordValues(), all, Fields()->Count() - 1)) {
            int target = RecNo();
            // Taking the record out shifts the later ones down by one: moving 3 to a place found
            // at 7 gives target 6. At the end of the data there is no following record, so the
            // last position is kept.
            if (target > moving && !Eof())
                --target;
            if (target != moving) {
                MoveRecord(moving, target);
                SortOrderChanged();
                SetRecNo(target);
            } else {
                SetRecNo(moving);
            }
        }
        // Brings the record back to the line it had among the visible buffers, so that a grid does
        // not jump.
        ScrollBuffersTo(activeRecord);
        ++FSuppressedResyncs;
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void TQORCustomDataSet::RestoreSortOrder()
{
    if (!FSortedLocally || !Sorted() || !Active())
        return;
    // Names and directions are copied out first, because DoLocalSort clears FSortInfo before it
    // builds the new description.
    std::vector<TSortFieldParam> fields;
    std::vector<bool> ordering;
    for (int row = 0, count = SortedFieldsCount(); row < count; ++row) {
        fields.emplace_back(VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString());
        ordering.push_back(VarArrayGet(FSortInfo, {row, SortAscColumn}).AsBoolean());
    }
    DoSort(fields, ordering);
}

// ---------------------------------------------------------------------------------------------
// After open

void TQORCustomDataSet::DropStaleLocalSort()
{
    // Concerns a local sort after the select text has changed; a sort read from ORDER BY is left
    // alone.
    if (!FSortedLocally || !FSQLChanged)
        return;
    if (!FOptions.Contains(poPersistentSorting) || !SortFieldsPresent()) {
        DropSortInfo();
        FSortedLocally = false;
    }
}

void TQORCustomDataSet::RestoreLocalSortAfterOpen()
{
    if (!FOptions.Contains(poPersistentSorting)) {
        // Without persistence no local sort is repeated; the description stays only if the prepare
        // options ask for the order of the select.
        if (!FPrepareOptions.Contains(psGetOrderInfo))
            DropSortInfo();
        return;
    }
    if (!FSortedLocally || !Sorted())
        return;
    std::vector<TSortFieldParam> fields;
    std::vector<bool> ordering;
    for (int row = 0, count = SortedFieldsCount(); row < count; ++row) {
        // A field gone since the sort was made (the same select text, other fields) ends the sort.
        TField* field = FindField(VarArrayGet(FSortInfo, {row, SortNameColumn}).AsString());
        if (!field) {
            DropSortInfo();
            FSortedLocally = false;
            return;
        }
        fields.emplace_back(field->Index());
        ordering.push_back(VarArrayGet(FSortInfo, {row, SortAscColumn}).AsBoolean());
    }
    DoSort(fields, ordering);
    // DoSort returns to the row that was current before, but a freshly opened dataset should start
    // at the top of the new order.
    First();
}

// ---------------------------------------------------------------------------------------------
// Primary keys

std::string TQORCustomDataSet::TableKeyFieldNames(const std::string& TableName)
{
    // An empty result means that no usable key is known: no database, no primary key, or a key
    // column the select does not return.
    if (!Database())
        return std::string();
    const std::string keys = Trim(TableInfoCollect()->GetTableInfo(Database(), TableName, false)->GetPrimaryKeyFields());
    if (keys.empty())
        return std::string();
    std::string names;
    for (const std::string& key : SplitFieldNames(keys)) {
        std::string name;
        // Before the fields exist, the names come from the columns of the select query instead.
        if (Fields()->Count() > 0) {
            TField* field = FieldByTableAndName(TableName + "." + key);
            if (field)
                name = field->FieldName();
        } else if (TQORXSQLVAR* column = FSelectQuery->FieldByOrigin(TableName, key)) {
            name = column->Name();
        }
        // Part of a key does not identify a row, so one missing column makes the whole result
        // empty. A complete key of two columns reads like "ID;LINE_NO".
        if (name.empty())
            return std::string();
        if (!names.empty())
            names += ';';
        names += name;
    }
    return names;
}

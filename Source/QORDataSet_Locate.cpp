// The buffered dataset: Locate, Lookup and the searches of the records cache (linear, or binary
// over the current sort order), reading the cached values without moving the cursor.
#include <algorithm>
#include <numeric>

#include <ibase.h>

#include "CodePage.h"
#include "QORDataSet.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "StdFuncs.h"
#include "VariantRtn.h"
#include "qor.h"

using QORRecordBytes::Load;

namespace {

// Tells which character form a field's text takes in a search. The kind decides how a key is
// upper-cased, whether partial and pattern matching apply, and whether a key may be compared with
// cached bytes.
enum class TTextKind { None, Ansi, Wide };

// GUID fields count as 8-bit text, so the text options work on them too. A field of a type not
// listed gets None, and its values are compared as variants with the text options ignored.
TTextKind TextKindOf(const TField* Field)
{
    switch (Field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
        return TTextKind::Ansi;
    case ftWideString:
        return TTextKind::Wide;
    default:
        return TTextKind::None;
    }
}

// Upper case by the 1251 table, character by character (characters 1251 lacks stay as they are).
std::u16string WideUpperCase(const std::u16string& Text)
{
    std::u16string result = Text;
    for (char16_t& c : result) {
        // ASCII letters are folded directly, without the two code page conversions the other
        // characters need.
        if (c < 0x80) {
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - 32);
            continue;
        }
        // A character the conversion cannot express as one byte, or that comes back as '?', keeps
        // its form. A genuine '?' is below 0x80 and was handled above, so '?' here can be read as
        // a failed conversion.
        const std::string ansi = WideToAnsi(std::u16string(1, c));
        if (ansi.size() == 1 && ansi[0] != '?')
            c = AnsiToWide(std::string(1, UpCase1251(ansi[0])))[0];
    }
    return result;
}

// Keys and record values both pass through here in a case-insensitive search, so the two sides are
// folded by the same rule.
Variant UpperText(const Variant& Value, TTextKind Kind)
{
    if (Kind == TTextKind::Wide)
        return Variant(WideUpperCase(Value.AsWideString()));
    return Variant(AnsiUpperCase(Value.AsString()));
}

std::string AnsiTextOf(const Variant& Value)
{
    return Value.Type() == varOleStr ? WideToAnsi(Value.AsWideString()) : Value.AsString();
}

}  // namespace

// One search of the records cache: the key fields with their keys and sort places, and what the
// last comparison told.
struct TQORCustomDataSet::TCacheSearch {
    TQORCustomDataSet& DataSet;
    std::vector<TField*> Fields;
    // Not constant during a search: the constructor may upper-case a key, CanUseSortedSearch may
    // reorder the list, and ConvertKey may change a key's type or turn it into null.
    std::vector<Variant> Keys;
    // True until the key meets its first non-null record value, which serves as the sample for
    // converting the key. The conversion is then tried just once for each key.
    std::vector<bool> ConversionPending;
    std::vector<TTextKind> Kinds;
    std::vector<bool> Asc;
    // The actual place of nulls in the row sequence. It is applied without regard to Asc, so a
    // descending field needs no reversal here.
    std::vector<bool> NullsFirst;
    TCacheLocateOptions Options;
    // The last mismatch put the key after the record examined (in sort order).
    bool KeyAfter = false;
    // A key could not be converted to its field's values: nothing matches.
    bool Unconvertible = false;
    // The record KeepSortedPosition is moving, 0-based; -1 when none.
    int Skipped = -1;
    // The search uses the sort order (KeyAfter is asked for).
    bool Sorted = false;
    // A key compared with the cached bytes themselves, once it has the kind of its field's values:
    // an integer key of an INTEGER or SMALLINT column, a text key of an 8-bit text column.
    enum class TRawMode { Undecided, None, Integer, Text };
    // How one key is compared with cached bytes. Integer is meaningful in Integer mode and Text in
    // Text mode; Descr is set before either mode is used.
    struct TRawKey {
        TRawMode Mode = TRawMode::Undecided;
        const TQORFieldDescr* Descr = nullptr;
        int64_t Integer = 0;
        std::string Text;
    };
    std::vector<TRawKey> Raw;

    // Prepares one entry per key field in each parallel list. FRecordUnderMove counts from 1,
    // hence the subtraction: record 5 under move gives Skipped 4.
    TCacheSearch(TQORCustomDataSet& Owner, std::vector<TField*> KeyFields, const std::vector<Variant>& KeyValues,
                 TCacheLocateOptions SearchOptions)
        : DataSet(Owner), Fields(std::move(KeyFields)), Options(SearchOptions), Skipped(Owner.FRecordUnderMove - 1)
    {
        if (Skipped < 0)
            Skipped = -1;
        // With fewer values than fields the remaining keys stay empty variants; surplus values are
        // ignored.
        Keys.resize(Fields.size());
        for (size_t i = 0; i < Fields.size() && i < KeyValues.size(); ++i)
            Keys[i] = KeyValues[i];
        ConversionPending.assign(Fields.size(), true);
        Raw.resize(Fields.size());
        Asc.assign(Fields.size(), true);
        NullsFirst.assign(Fields.size(), true);
        for (TField* field : Fields)
            Kinds.push_back(TextKindOf(field));
        // The keys are folded once here, while record values are folded at each comparison.
        // TextMatches relies on this and folds just the value's side.
        if (Options.Contains(lcoCaseInsensitive))
            for (size_t i = 0; i < Fields.size(); ++i)
                if (Kinds[i] != TTextKind::None && !Keys[i].IsNull() && !Keys[i].IsEmpty())
                    Keys[i] = UpperText(Keys[i], Kinds[i]);
    }

    // The key fields are the first sort fields (then put in sort order) and no text field is
    // searched case-insensitively.
    bool CanUseSortedSearch()
    {
        // Must run before the first comparison: it reorders Fields, Keys and Kinds, but not
        // ConversionPending and Raw, whose entries are still identical at that moment. On a false
        // result nothing has been reordered, so the search can go on step by step.
        const size_t count = Fields.size();
        std::vector<TSortFieldInfo> infos(count);
        for (size_t i = 0; i < count; ++i) {
            if (!DataSet.GetFieldSortInfo(Fields[i], infos[i]))
                return false;
            if (Options.Contains(lcoCaseInsensitive) && Kinds[i] != TTextKind::None)
                return false;
        }
        // Order holds indexes into the key lists, arranged by place in the sort. For key fields
        // with sort places 2 and 1 it becomes {1, 0}.
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), size_t{0});
        std::sort(order.begin(), order.end(),
                  [&](size_t A, size_t B) { return infos[A].InOrderIndex < infos[B].InOrderIndex; });
        // The places must be exactly 1, 2, 3 and so on. Keys on places 1 and 3 are refused,
        // because rows matching both need not lie together when the field on place 2 varies
        // between them.
        for (size_t i = 0; i < count; ++i)
            if (infos[order[i]].InOrderIndex != static_cast<int>(i) + 1)
                return false;
        const auto reorder = [&](auto& List) {
            auto copy = List;
            for (size_t i = 0; i < count; ++i)
                List[i] = copy[order[i]];
        };
        reorder(Fields);
        reorder(Keys);
        reorder(Kinds);
        Sorted = true;
        for (size_t i = 0; i < count; ++i) {
            Asc[i] = infos[order[i]].Asc;
            // InOrderIndex counts from 1, while SortNullsFirst is given an index from 0.
            NullsFirst[i] = DataSet.SortNullsFirst(infos[order[i]].InOrderIndex - 1);
        }
        return true;
    }

    // Whether cached record Position matches every key; on a mismatch KeyAfter tells where the key
    // lies in sort order.
    bool KeyMatchesAt(int Position)
    {
        // Fields are compared in list order and the first mismatch ends the comparison. In a
        // sorted search that is also the field that decides the order of the two, so KeyAfter
        // comes from the right one.
        for (size_t k = 0; k < Fields.size(); ++k) {
            // The mode is chosen after FieldMatches has converted the key against a non-null
            // value. Until then comparisons go through variants, since the key may still have a
            // different type from the column.
            if (Raw[k].Mode == TRawMode::Undecided && !ConversionPending[k])
                DecideRawMode(k);
            const bool match = Raw[k].Mode == TRawMode::Integer || Raw[k].Mode == TRawMode::Text
                                   ? RawFieldMatches(k, Position)
                                   : FieldMatches(k, DataSet.CachedFieldValue(Fields[k], Position));
            if (!match)
                return false;
        }
        return true;
    }

    void DecideRawMode(size_t K)
    {
        TRawKey& raw = Raw[K];
        // Set before the early return, so a key unfit for raw comparison is not examined again for
        // each record.
        raw.Mode = TRawMode::None;
        const Variant& key = Keys[K];
        TField* field = Fields[K];
        const int fieldNo = field->FieldNo();
        // Raw comparison needs a real key and a column of the statement. Calculated and lookup
        // fields, and field numbers outside the descriptors, stay with the variant comparison.
        if (key.IsNull() || key.IsEmpty() || field->FieldKind() != fkData || fieldNo < 1 ||
            fieldNo > DataSet.FFieldDescrs->Count())
            return;
        const TQORFieldDescr* descr = DataSet.FFieldDescrs->Items(fieldNo - 1);
        // A scaled column stores its number multiplied by a power of ten: 12.34 with scale -2 is
        // cached as 1234. Its bytes therefore cannot be compared with a plain integer key.
        const bool integerColumn = (descr->SQLType == SQL_LONG || descr->SQLType == SQL_SHORT) && descr->Scale == 0;
        const bool textColumn = (descr->SQLType == SQL_TEXT || descr->SQLType == SQL_VARYING) &&
                                descr->Kind == fdkOrdinary && !descr->IsDBKey && Kinds[K] == TTextKind::Ansi;
        if (integerColumn && VarTypeIsInteger(key.Type()) && field->DataType() != ftBoolean) {
            raw.Integer = key.AsInt64();
            raw.Mode = TRawMode::Integer;
        } else if (textColumn && key.Type() == varString && !Options.Contains(lcoLikePattern)) {
            // Pattern searches do not get here, since TextMatches knows whole and partial
            // comparison but not LIKE.
            raw.Text = key.AsString();
            raw.Mode = TRawMode::Text;
        }
        raw.Descr = descr;
    }

    // FieldMatches on the cached bytes of record Position.
    bool RawFieldMatches(size_t K, int Position)
    {
        const TRawKey& raw = Raw[K];
        std::string_view chars;
        const uint8_t* value = DataSet.CachedColumn(*raw.Descr, Fields[K]->FieldNo(), Position, chars);
        if (!value) {
            // The key is not null in raw mode, so a null value can never match. The key lies after
            // it exactly when nulls come first.
            KeyAfter = NullsFirst[K];
            return false;
        }
        if (raw.Mode == TRawMode::Integer) {
            // Both column widths are widened to 64 bits, so a key outside the column's range still
            // compares correctly instead of being cut to the column's size.
            const int64_t number = raw.Descr->SQLType == SQL_LONG ? Load<int32_t>(value) : Load<int16_t>(value);
            if (number == raw.Integer)
                return true;
            // Key 5 against value 3 lies after the record in ascending order and before it in
            // descending order.
            KeyAfter = Asc[K] ? raw.Integer > number : raw.Integer < number;
            return false;
        }
        if (TextMatches(raw.Text, chars))
            return true;
        // The byte comparison settles equality but not the sort order. The costlier ordered
        // comparison is made just for a sorted search, so KeyAfter has no meaning after a text
        // mismatch in an unsorted one.
        if (Sorted) {
            const int order = DataSet.CompareFieldValues(Fields[K], Keys[K], Variant(std::string(chars)));
            KeyAfter = Asc[K] ? order > 0 : order < 0;
        }
        return false;
    }

    // Key (upper-cased already when the search ignores case) against a value's characters.
    bool TextMatches(const std::string& Key, std::string_view Chars) const
    {
        // Key "AB" accepts "ABC" with lcoPartialKey, but without it the lengths must agree. An
        // empty partial key accepts any characters.
        const bool partial = Options.Contains(lcoPartialKey);
        if (partial ? Chars.size() < Key.size() : Chars.size() != Key.size())
            return false;
        if (!Options.Contains(lcoCaseInsensitive))
            return Chars.compare(0, Key.size(), Key) == 0;
        for (size_t i = 0; i < Key.size(); ++i)
            if (UpCase1251(Chars[i]) != Key[i])
                return false;
        return true;
    }

    // The variant comparison, used for keys that cannot be compared as bytes and for each key
    // until its conversion is done. Value is taken by copy because a case-insensitive search
    // replaces it with its upper-case form.
    bool FieldMatches(size_t K, Variant Value)
    {
        Variant& key = Keys[K];
        if (key.IsNull() || Value.IsNull()) {
            if (key.IsNull() && Value.IsNull())
                return true;
            // One side is null and the other is not, so the place of nulls alone gives the order.
            // With nulls first, a null key lies before any non-null value, and a non-null key
            // after a null one.
            KeyAfter = key.IsNull() ? !NullsFirst[K] : NullsFirst[K];
            return false;
        }
        // The flag is cleared before the attempt, so a failed conversion is not repeated. The
        // failure remains visible to SearchCache through Unconvertible.
        if (ConversionPending[K]) {
            ConversionPending[K] = false;
            if (!ConvertKey(K, Value))
                return false;
            // ConvertKey can turn an empty text key into null. The second call then takes the null
            // branch above, which sets KeyAfter, and goes no deeper.
            if (key.IsNull())
                return FieldMatches(K, std::move(Value));
        }
        bool match;
        if (Kinds[K] != TTextKind::None) {
            if (Options.Contains(lcoCaseInsensitive))
                Value = UpperText(Value, Kinds[K]);
            // Partial matching takes precedence when both options are given. In both modes the
            // comparison is made on 8-bit text, whatever the kind of the field.
            if (Options.Contains(lcoPartialKey))
                match = IsPrefix(AnsiTextOf(key), AnsiTextOf(Value));
            else if (Options.Contains(lcoLikePattern))
                match = MatchesSQLLike(AnsiTextOf(Value), AnsiTextOf(key));
            else
                match = EqualVariantValues(key, Value);
        } else if (key.IsEmpty() || Value.IsEmpty()) {
            // Empty is not the same as null here: an empty key, for instance one the caller gave
            // no value for, matches just an empty value.
            match = key.IsEmpty() && Value.IsEmpty();
        } else {
            match = EqualVariantValues(key, Value);
        }
        if (!match) {
            // Text is ordered by the dataset's own field comparison, because a search over sorted
            // rows must judge order as the sort does. A positive result means the key is the
            // greater one.
            const int order = Kinds[K] != TTextKind::None ? DataSet.CompareFieldValues(Fields[K], key, Value)
                                                           : DBVarCompare(key, Value);
            KeyAfter = Asc[K] ? order > 0 : order < 0;
        }
        return match;
    }

    // Brings key K to the kind of Value (a record's non-null value); false when it cannot be.
    bool ConvertKey(size_t K, const Variant& Value)
    {
        Variant& key = Keys[K];
        // Kinds that already agree need no conversion, and a wide text key for a BCD field is
        // deliberately left as it is.
        if (!VariantKindsDiffer(key, Value) || (Fields[K]->DataType() == ftBCD && key.Type() == varOleStr))
            return true;
        // A boolean key becomes 1 or 0, the form in which it is then compared with the field's
        // values.
        if (key.Type() == varBoolean && Fields[K]->DataType() == ftBoolean) {
            key = Variant(key.AsBoolean() ? 1 : 0);
            return true;
        }
        // Empty text has no counterpart among non-text values, so it searches for null instead of
        // failing in the conversion below.
        if (VarIsStr(key) && AnsiTextOf(key).empty() && !VarIsStr(Value)) {
            key = Null();
            return true;
        }
        // Text "42" can become the number 42, but text such as "abc" cannot. The exception is
        // turned into Unconvertible, which ends the search with no match instead of reaching the
        // caller.
        try {
            key = VarAsType(key, Value.Type());
            return true;
        } catch (const std::exception&) {
            Unconvertible = true;
            return false;
        }
    }

    bool Acceptable(int Position) { return DataSet.RecordAcceptableAt(Position); }

    // Position lies among the cached rows, fetching one more row at their end when allowed.
    bool Cached(int Position)
    {
        // A backward walk ends here when it steps below the first record.
        if (Position < 0)
            return false;
        if (DataSet.HoldsRecord(Position))
            return true;
        // One row is fetched just when Position is the next one after the cache. Callers walk by
        // single steps, so the rows arrive as they are needed and a position further out counts as
        // absent.
        return !Options.Contains(lcoFetchedOnly) && Position == DataSet.FCachedRows && DataSet.FetchRecords(1) > 0;
    }

    // From a sorted hit: the first visible match walking by Step (skipping the moving record);
    // -1 when the matches end first.
    int VisibleMatchFrom(int Hit, int Step)
    {
        for (int i = Hit; Cached(i); i += Step) {
            if (i == Skipped)
                continue;
            // Equal keys lie side by side in sort order, so the first mismatch proves that no
            // further match follows in this direction.
            if (!KeyMatchesAt(i))
                return -1;
            if (Acceptable(i))
                return i;
        }
        return -1;
    }

    // From a sorted hit: the first visible match in sort order.
    int FirstSortedMatch(int Hit)
    {
        // Walks down through the matches and remembers the lowest visible one. If records 5 to 9
        // match, the hit is 7 and 5 is hidden, the result is 6. If 5 to 7 are all hidden, the walk
        // continues upward from 8.
        int earliest = -1;
        for (int i = Hit; i >= 0; --i) {
            if (i == Skipped)
                continue;
            if (!KeyMatchesAt(i))
                break;
            if (Acceptable(i))
                earliest = i;
        }
        return earliest >= 0 ? earliest : VisibleMatchFrom(Hit + 1, 1);
    }
};

bool TQORCustomDataSet::RecordAcceptableAt(int Position)
{
    // In the limited model neither the filter nor the update status is consulted here.
    if (IsLimitedModel())
        return true;
    if (Filtered()) {
        // The filter is evaluated on a complete record, so the cached one is read into a temporary
        // buffer. The buffer is released on both the normal and the error path.
        TRecordBuffer buffer = AllocRecordBuffer();
        try {
            ReadRecord(Position, buffer);
            const bool visible = IsVisible(buffer);
            FreeRecordBuffer(buffer);
            return visible;
        } catch (...) {
            FreeRecordBuffer(buffer);
            throw;
        }
    }
    // Without a filter the update status alone decides, and it sits in the first byte of the
    // cached record under a mask, so no record has to be copied.
    const uint8_t status = FCache->RecordPtr(CacheSlot(Position))[0] & CachedStatusMask;
    return FUpdateRecordTypes.Contains(static_cast<TCachedUpdateStatus>(status));
}

// ---------------------------------------------------------------------------------------------
// The platform's operations

TCacheLocateOptions TQORCustomDataSet::LocateOptionsToCacheOptions(TLocateOptions Options)
{
    TCacheLocateOptions result;
    if (Options.Contains(loCaseInsensitive))
        result.Include(lcoCaseInsensitive);
    if (Options.Contains(loPartialKey))
        result.Include(lcoPartialKey);
    return result;
}

std::vector<Variant> TQORCustomDataSet::KeyValuesToArray(const Variant& KeyValues)
{
    // A single value stands for a list of one key. An array is read from its own lower bound,
    // which need not be 0.
    if (!KeyValues.IsArray())
        return {KeyValues};
    std::vector<Variant> values;
    for (int32_t i = VarArrayLowBound(KeyValues, 1), high = VarArrayHighBound(KeyValues, 1); i <= high; ++i)
        values.push_back(VarArrayGet(KeyValues, {i}));
    return values;
}

bool TQORCustomDataSet::Locate(const std::string& KeyFields, const Variant& KeyValues, TLocateOptions Options)
{
    // The limited model does not hold the whole result, so the search is passed on to
    // ServerLocate.
    if (IsLimitedModel())
        return ServerLocate(KeyFields, KeyValues, Options);
    return LocateInCache(KeyFields, KeyValuesToArray(KeyValues), LocateOptionsToCacheOptions(Options), true,
                         cldFromFirst, true);
}

bool TQORCustomDataSet::LocateInCacheByNames(const std::string& KeyFields, const Variant& KeyValues,
                                             TCacheLocateOptions Options)
{
    // Unlike Locate this does not turn to the server: in the limited model SearchCache confines
    // itself to the rows of the window.
    return LocateInCache(KeyFields, KeyValuesToArray(KeyValues), Options, true, cldFromFirst, true);
}

Variant TQORCustomDataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                                  const std::string& ResultFields)
{
    if (Trim(ResultFields).empty())
        return Null();
    if (IsLimitedModel())
        return LimitedLookup(KeyFields, KeyValues, ResultFields);
    CheckActive();
    if (IsEmpty())
        return Null();
    // Taken before the search, since a successful one moves the cursor.
    const TBookmark bookmark = Bookmark();
    // The cursor goes to the record and back: neither controls nor scroll handlers see it move.
    DisableControls();
    DisableScrollEvents();
    // Undoes the two calls above in reverse order, and runs on both the normal and the error path
    // so that the disabling does not outlast the lookup.
    const auto enable = [&]() {
        EnableScrollEvents();
        EnableControls();
    };
    Variant result = Null();
    try {
        // No options are passed, so the match is exact, and a miss leaves the cursor where it was.
        // That is why the bookmark is used just after a hit.
        if (LocateInCache(KeyFields, KeyValuesToArray(KeyValues), {}, true, cldFromFirst, true)) {
            result = FieldValues(ResultFields);
            if (!bookmark.empty())
                GotoBookmark(bookmark);
        }
    } catch (...) {
        enable();
        throw;
    }
    enable();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Searching the cache

bool TQORCustomDataSet::LocateInCache(const std::string& KeyFields, const std::vector<Variant>& KeyValues,
                                      TCacheLocateOptions Options, bool FromBegin, TCacheLocateDirection Direction,
                                      bool ReCenter)
{
    CheckActive();
    if (IsEmpty() || !FCache)
        return false;
    // A pending edit is posted before the search, so that the search sees its values and the
    // position found is not made stale by a later post.
    if (State() == dsEdit || State() == dsInsert)
        Post();
    const TCacheHit hit = SearchCache(GetFieldList(KeyFields), KeyValues, Options, FromBegin, Direction);
    // With lcoNearest the position can be valid although nothing matched: the cursor then moves to
    // the nearest record and the result is still false. MoveToRecNo counts from 1.
    if (hit.Position >= 0)
        MoveToRecNo(hit.Position + 1, ReCenter);
    return hit.Found;
}

// Finds a record without moving the cursor. A usable sort order allows a test of the start record,
// then of the last cached one, then a binary search between the ends; otherwise records are
// examined one by one, fetching as permitted. The result holds a 0-based position, which may also
// be set without Found when lcoNearest is given.
TQORCustomDataSet::TCacheHit TQORCustomDataSet::SearchCache(std::vector<TField*> SearchFields,
                                                            const std::vector<Variant>& KeyValues,
                                                            TCacheLocateOptions Options, bool FromBegin,
                                                            TCacheLocateDirection Direction)
{
    if (SearchFields.empty() || !FCache)
        return {};
    // The limited window holds the rows from its first to its last position; no more are fetched.
    const bool window = IsLimitedModel();
    if (window) {
        if (FWindow.First < 0)
            return {};
        Options.Include(lcoFetchedOnly);
    }
    // Past the last record held (the cached rows grow while the search fetches).
    const auto end = [&] { return window ? FWindow.Last + 1 : FCachedRows; };
    const bool keyCalculated = std::any_of(SearchFields.begin(), SearchFields.end(), [](TField* Field) {
        return Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup;
    });
    // Calculated fields are switched off to spare their evaluation for each record read, unless a
    // key itself is calculated or a lookup. Both exits below switch them on again.
    const bool calcOff = CalcFieldsSize() > 0 && !keyCalculated && !IsLimitedModel();
    if (calcOff)
        DisableCalcFields();
    // The field list is moved into the search, so keyCalculated has to be worked out before this.
    TCacheSearch search(*this, std::move(SearchFields), KeyValues, Options);
    bool sorted = false;
    bool found = false;
    int position = window ? FWindow.First : 0;
    int examined = -1;  // the record the last comparison was made with
    try {
        // The binary search runs over the cached rows from the first: not over a window.
        sorted = Options.Contains(lcoSortedSearch) && !window && search.CanUseSortedSearch();
        // FromBegin overrides the direction: a search from the beginning goes forward even with
        // cldPrior.
        const bool backward = Direction == cldPrior && !FromBegin;
        const int step = backward ? -1 : 1;
        const int current = CurrentRecordNumber() - 1;
        // Starts after the current record and fetches until that position is held. If no row
        // comes, -1 marks that there is nowhere to search.
        if (!FromBegin && Direction == cldNext) {
            position = current + 1;
            while (position >= end())
                if (window || FetchRecords(1) == 0) {
                    position = -1;
                    break;
                }
        } else if (!FromBegin && Direction == cldPrior) {
            // From the first record this gives -1, which stops the search before any comparison.
            position = current - 1;
        }
        if (position >= 0 && position == search.Skipped)
            position += step;
        // Brings the start back among the rows held. With none held it becomes -1 and the search
        // stops.
        if (position >= end())
            position = end() - 1;

        int hit = -1;
        bool sequential = !sorted;
        bool stop = position < 0;
        if (sorted && !stop) {
            examined = position;
            if (search.KeyMatchesAt(position)) {
                hit = position;
            } else if (search.Unconvertible || search.KeyAfter == backward) {
                // Going forward, a key that lies before the start record cannot occur further on;
                // going backward, the same holds for a key that lies after it.
                stop = true;
            } else {
                // The last cached record tells whether the key can be in the cache at all or must
                // be looked for among rows not fetched yet.
                int last = FCachedRows - 1;
                if (last == search.Skipped)
                    --last;
                if (last < 0) {
                    stop = true;
                } else if (examined = last; search.KeyMatchesAt(last)) {
                    hit = last;
                } else if (search.Unconvertible) {
                    stop = true;
                } else if (search.KeyAfter) {
                    // Beyond the cached rows: on through the rows still to come.
                    position = FCachedRows;
                    // When fetching is allowed and brings a row, the step by step loop goes on
                    // from that row, the first one not yet compared.
                    stop = Options.Contains(lcoFetchedOnly) || FetchRecords(1) == 0;
                    sequential = true;
                } else {
                    int low = search.Skipped == 0 ? 1 : 0;
                    int high = last;
                    bool skippedOnce = false;
                    while (hit < 0 && !stop) {
                        if (low == search.Skipped)
                            ++low;
                        if (high == search.Skipped)
                            --high;
                        if (low > high)
                            break;
                        // Written as an offset from low so that the sum of two large positions
                        // cannot overflow.
                        int middle = low + (high - low) / 2;
                        // The record under move may be out of order, so the probe goes to its
                        // upper neighbour. That stays within high, because both ends have just
                        // been moved off the skipped record.
                        if (middle == search.Skipped) {
                            if (skippedOnce)
                                break;
                            skippedOnce = true;
                            ++middle;
                        }
                        examined = middle;
                        if (search.KeyMatchesAt(middle))
                            hit = middle;
                        else if (search.Unconvertible)
                            stop = true;
                        else if (search.KeyAfter)
                            low = middle + 1;
                        else
                            high = middle - 1;
                    }
                    // The binary search has covered the cached rows, and the key is known not to
                    // lie beyond them, so the loop below has nothing to add.
                    stop = true;
                }
            }
        }
        // Step by step: every search without a usable order, and a sorted one past the cached rows.
        while (hit < 0 && !found && !stop && sequential && search.Cached(position)) {
            if (position == search.Skipped) {
                position += step;
                continue;
            }
            examined = position;
            const bool match = search.KeyMatchesAt(position);
            if (search.Unconvertible)
                break;
            // In sort order the walk can end at the first row that the key does not lie after. A
            // match is only noted as a hit; its visibility is settled below.
            if (sorted) {
                if (match)
                    hit = position;
                else if (!search.KeyAfter)
                    break;
                ++position;
            } else if (match && search.Acceptable(position)) {
                // Without an order there is no later visibility step, so a hidden match is passed
                // over here and the walk continues.
                found = true;
            } else {
                position += step;
            }
        }
        if (hit >= 0) {
            // A binary probe does not look at visibility: the answer is a visible match near it.
            position = Direction == cldFromFirst || FromBegin ? search.FirstSortedMatch(hit)
                                                              : search.VisibleMatchFrom(hit, step);
            found = position >= 0;
            // Each match turned out to be hidden. Clearing KeyAfter makes a nearest search answer
            // with the hit itself, not with the record after it.
            if (!found) {
                examined = hit;
                search.KeyAfter = false;
            }
        }
    } catch (...) {
        if (calcOff)
            EnableCalcFields();
        throw;
    }
    if (calcOff)
        EnableCalcFields();
    if (found)
        return {true, position};
    // Gives the place where the key would stand. For ascending values 10, 20, 30 and key 25,
    // searched from the beginning, the probes end at 30 with KeyAfter false, so the answer is
    // position 2. For key 15 they end at 10 with KeyAfter true, so it is position 1, the record
    // with 20.
    if (sorted && Options.Contains(lcoNearest) && examined >= 0 && !search.Unconvertible)
        return {false, search.KeyAfter ? examined + 1 : examined};
    return {};
}

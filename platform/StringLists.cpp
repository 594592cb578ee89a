/*
 * Keeps lists of strings in two layers. TStrings builds text conversion, name=value access, moving
 * and copying on a few virtual storage operations, and TStringList supplies those over a vector,
 * with optional sorting. Changes to the lines of a TStringList run between Changing and Changed,
 * which stay silent while the update count is above zero, so operations of several steps wrap
 * their work in an update and report once. A sorted list uses CompareStrings both for its order
 * and for its bisection, so new lines enter it through Add and not by position.
 */
#include "StringLists.h"

#include <algorithm>
#include <numeric>

#include "CodePage.h"

namespace {

// Blanks separate delimited items: control characters and the space (the NUL included).
bool IsBlank(char c)
{
    // The cast matters where char is signed: without it the bytes from 0x80 up would be negative
    // and count as blanks, and 8-bit letters would split items.
    return static_cast<unsigned char>(c) <= ' ';
}

// Doubles each quote inside the text so that ExtractQuoted can tell it from the closing one: a"b
// becomes "a""b".
std::string QuotedString(const std::string& s, char quote)
{
    std::string result(1, quote);
    for (char c : s) {
        result += c;
        if (c == quote) result += quote;
    }
    result += quote;
    return result;
}

// At position of an opening quote: the text up to the closing quote, doubled quotes read as one;
// position ends after the closing quote (or at the end of an unterminated text).
std::string ExtractQuoted(const std::string& s, size_t& position, char quote)
{
    std::string result;
    // Steps over the opening quote, which the caller has already found at this position.
    ++position;
    while (position < s.size()) {
        if (s[position] == quote) {
            // Two quotes in a row stand for one quote of the text, and the scan goes on; a single
            // quote ends the item.
            if (position + 1 < s.size() && s[position + 1] == quote) {
                result += quote;
                position += 2;
                continue;
            }
            ++position;
            break;
        }
        result += s[position++];
    }
    return result;
}

// Runs work between BeginUpdate and EndUpdate; the update ends also when work fails.
template <class F>
void WithinUpdate(TStrings& strings, F work)
{
    // Stands outside the try: if SetUpdateState throws in here, the count has not been raised yet
    // and there is nothing to undo.
    strings.BeginUpdate();
    try {
        work();
    } catch (...) {
        // Without this a failing work would leave the count above zero, and the list would stay
        // silent afterwards.
        strings.EndUpdate();
        throw;
    }
    strings.EndUpdate();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStrings

int TStrings::Add(const std::string& S)
{
    // The count before the insertion is the index of the new last line.
    const int index = GetCount();
    Insert(index, S);
    return index;
}

int TStrings::AddObject(const std::string& S, TObject* AObject)
{
    // The object goes to the index Add answers, because a descendant's Add may choose a place
    // other than the end.
    const int index = Add(S);
    PutObject(index, AObject);
    return index;
}

void TStrings::InsertObject(int Index, const std::string& S, TObject* AObject)
{
    Insert(Index, S);
    PutObject(Index, AObject);
}

void TStrings::Put(int Index, const std::string& S)
{
    // Read before Delete, which takes the object away with its line; the new text is then inserted
    // at the same place with the old object.
    TObject* object = GetObject(Index);
    Delete(Index);
    InsertObject(Index, S, object);
}

// The base keeps no objects: this answers null and PutObject drops what it is given, so a
// descendant that stores objects overrides both.
TObject* TStrings::GetObject(int) const
{
    return nullptr;
}

void TStrings::PutObject(int, TObject*) {}

void TStrings::Exchange(int Index1, int Index2)
{
    WithinUpdate(*this, [&] {
        // Copies of the first line and object are needed, since the next steps overwrite them
        // before the second position is filled.
        const std::string string1 = Get(Index1);
        TObject* object1 = GetObject(Index1);
        Put(Index1, Get(Index2));
        PutObject(Index1, GetObject(Index2));
        Put(Index2, string1);
        PutObject(Index2, object1);
    });
}

void TStrings::Move(int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex) return;
    // Checked before the line is taken out, so a bad target does not lose it.
    if (CurIndex < 0 || CurIndex >= GetCount()) RaiseListIndexError(CurIndex);
    // NewIndex is the place after the line has been taken out, so the last index is the highest
    // target: moving 0 to 2 in A, B, C gives B, C, A.
    if (NewIndex < 0 || NewIndex >= GetCount()) RaiseListIndexError(NewIndex);
    WithinUpdate(*this, [&] {
        const std::string moved = Get(CurIndex);
        TObject* object = GetObject(CurIndex);
        Delete(CurIndex);
        InsertObject(NewIndex, moved, object);
    });
}

void TStrings::AddStrings(const TStrings* Strings)
{
    if (!Strings) return;
    // Taken once before the loop: when Strings is this same list, the count could grow with each
    // added line and the loop would not end.
    const int count = Strings->GetCount();
    WithinUpdate(*this, [&] {
        for (int i = 0; i < count; ++i) AddObject(Strings->Get(i), Strings->GetObject(i));
    });
}

void TStrings::Assign(TPersistent* Source)
{
    auto* source = dynamic_cast<TStrings*>(Source);
    // A null Source lands here too, since the cast of null gives null.
    if (!source) {
        TPersistent::Assign(Source);
        return;
    }
    // Assigning a list to itself must stop here, because Clear would empty the source before it is
    // copied.
    if (source == this) return;
    WithinUpdate(*this, [&] {
        Clear();
        FNameValueSeparator = source->FNameValueSeparator;
        FDelimiter = source->FDelimiter;
        FQuoteChar = source->FQuoteChar;
        AddStrings(source);
    });
}

bool TStrings::Equals(const TStrings* Strings) const
{
    if (!Strings || Strings->GetCount() != GetCount()) return false;
    for (int i = 0; i < GetCount(); ++i)
        if (Get(i) != Strings->Get(i)) return false;
    return true;
}

// Scans from the start with the virtual CompareStrings, so case handling follows the descendant;
// the first match is answered, or -1 without one.
int TStrings::IndexOf(const std::string& S) const
{
    for (int i = 0; i < GetCount(); ++i)
        if (CompareStrings(Get(i), S) == 0) return i;
    return -1;
}

int TStrings::IndexOfObject(const TObject* AObject) const
{
    // Compares pointers, so a null AObject finds the first line without an object.
    for (int i = 0; i < GetCount(); ++i)
        if (GetObject(i) == AObject) return i;
    return -1;
}

int TStrings::CompareStrings(const std::string& S1, const std::string& S2) const
{
    return AnsiCompareText(S1, S2);
}

std::string TStrings::Names(int Index) const
{
    const std::string line = Get(Index);
    // The first separator counts: a=b=c has the name a, and ValueFromIndex gives b=c for it.
    const size_t separator = line.find(FNameValueSeparator);
    return separator == std::string::npos ? std::string() : line.substr(0, separator);
}

int TStrings::IndexOfName(const std::string& Name) const
{
    for (int i = 0; i < GetCount(); ++i) {
        const std::string line = Get(i);
        const size_t separator = line.find(FNameValueSeparator);
        // A line without a separator has no name and is passed over, even when Name is empty,
        // while "=x" does have the empty name.
        if (separator != std::string::npos && CompareStrings(line.substr(0, separator), Name) == 0) return i;
    }
    return -1;
}

// A missing name and an empty value both give an empty string; IndexOfName tells them apart.
std::string TStrings::Values(const std::string& Name) const
{
    const int index = IndexOfName(Name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

std::string TStrings::ValueFromIndex(int Index) const
{
    const std::string line = Get(Index);
    const size_t separator = line.find(FNameValueSeparator);
    return separator == std::string::npos ? std::string() : line.substr(separator + 1);
}

void TStrings::SetValues(const std::string& Name, const std::string& Value)
{
    const int index = IndexOfName(Name);
    // An empty value means removal, so a name with nothing after its separator is not stored
    // through here.
    if (Value.empty()) {
        if (index >= 0) Delete(index);
        return;
    }
    const std::string line = Name + FNameValueSeparator + Value;
    if (index < 0) {
        Add(line);
        return;
    }
    // A sorted list refuses Put; there the line is replaced by taking it out and adding it anew.
    auto* list = dynamic_cast<TStringList*>(this);
    if (list && list->Sorted()) {
        // The object is read before Delete loses it; AddObject then looks up the place for the new
        // text.
        TObject* object = GetObject(index);
        Delete(index);
        AddObject(line, object);
    } else {
        Put(index, line);
    }
}

std::string TStrings::Text() const
{
    std::string result;
    // The last line gets its CR LF as well. A list of one empty line thus gives CR LF and not an
    // empty text, which SetText would read back as no lines.
    for (int i = 0; i < GetCount(); ++i) result += Get(i) + "\r\n";
    return result;
}

void TStrings::SetText(const std::string& Value)
{
    WithinUpdate(*this, [&] {
        Clear();
        size_t position = 0;
        while (position < Value.size()) {
            const size_t start = position;
            while (position < Value.size() && Value[position] != '\r' && Value[position] != '\n') ++position;
            // A break at the very end starts no further line: "a", CR LF, "b", CR LF gives two
            // lines, while two breaks between a and b give an empty line in the middle.
            Add(Value.substr(start, position - start));
            // CR and LF are tested in turn, so CR LF, a lone CR and a lone LF each end one line,
            // while LF CR counts as two breaks.
            if (position < Value.size() && Value[position] == '\r') ++position;
            if (position < Value.size() && Value[position] == '\n') ++position;
        }
    });
}

std::string TStrings::JoinDelimited(char Delimiter, char Quote) const
{
    const int count = GetCount();
    // A single empty line is written as two quotes, since an empty text would read back as no
    // items.
    if (count == 1 && Get(0).empty()) return std::string(2, Quote);
    std::string result;
    for (int i = 0; i < count; ++i) {
        const std::string item = Get(i);
        // An empty item among others needs no quotes: a, an empty line and b give a,,b, which
        // SplitDelimited reads back as three items.
        const bool needsQuotes =
            std::any_of(item.begin(), item.end(), [&](char c) { return IsBlank(c) || c == Quote || c == Delimiter; });
        if (i > 0) result += Delimiter;
        result += needsQuotes ? QuotedString(item, Quote) : item;
    }
    return result;
}

void TStrings::SplitDelimited(const std::string& Value, char Delimiter, char Quote)
{
    WithinUpdate(*this, [&] {
        Clear();
        size_t position = 0;
        auto skipBlanks = [&] {
            while (position < Value.size() && IsBlank(Value[position])) ++position;
        };
        skipBlanks();
        while (position < Value.size()) {
            if (Value[position] == Quote) {
                Add(ExtractQuoted(Value, position, Quote));
            } else {
                // Right before a delimiter this loop stops at once and an empty item is added.
                const size_t start = position;
                while (position < Value.size() && !IsBlank(Value[position]) && Value[position] != Delimiter) ++position;
                Add(Value.substr(start, position - start));
            }
            // Blanks end an item even without a delimiter, so both "a b" and "a , b" give two
            // items.
            skipBlanks();
            if (position < Value.size() && Value[position] == Delimiter) {
                ++position;
                // A delimiter as the last character stands before one more, empty item: "a," gives
                // a and an empty line. The loop ends here and would not add it.
                if (position == Value.size()) Add(std::string());
                skipBlanks();
            }
        }
    });
}

// Uses the comma and the double quote whatever Delimiter and QuoteChar are set to.
std::string TStrings::CommaText() const
{
    return JoinDelimited(',', '"');
}

void TStrings::SetCommaText(const std::string& Value)
{
    SplitDelimited(Value, ',', '"');
}

std::string TStrings::DelimitedText() const
{
    return JoinDelimited(FDelimiter, FQuoteChar);
}

void TStrings::SetDelimitedText(const std::string& Value)
{
    SplitDelimited(Value, FDelimiter, FQuoteChar);
}

void TStrings::BeginUpdate()
{
    // Runs while the count is still zero, because Changing fires at zero and not above it; raising
    // the count first would swallow OnChanging.
    if (FUpdateCount == 0) SetUpdateState(true);
    ++FUpdateCount;
}

void TStrings::EndUpdate()
{
    // An EndUpdate without its BeginUpdate is ignored, which keeps the count from going negative.
    if (FUpdateCount == 0) return;
    // Lowered before SetUpdateState(false), since Changed also needs a count of zero to fire.
    --FUpdateCount;
    if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

// ---------------------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList()
{
    // No change events while the list goes away.
    OnChange = nullptr;
    OnChanging = nullptr;
}

void TStringList::CheckIndex(int Index) const
{
    if (Index < 0 || Index >= GetCount()) RaiseListIndexError(Index);
}

void TStringList::CheckNotSorted() const
{
    if (FSorted) throw EListError("Operation not allowed on sorted list");
}

void TStringList::Changed()
{
    if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing()
{
    if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

// An update fires both events even when nothing changed in it.
void TStringList::SetUpdateState(bool Updating)
{
    if (Updating)
        Changing();
    else
        Changed();
}

// Sorting and searching share this comparison, so SetCaseSensitive has to sort a sorted list again
// when the rule changes.
int TStringList::CompareStrings(const std::string& S1, const std::string& S2) const
{
    return FCaseSensitive ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

std::string TStringList::Get(int Index) const
{
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)].FString;
}

TObject* TStringList::GetObject(int Index) const
{
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)].FObject;
}

void TStringList::Put(int Index, const std::string& S)
{
    CheckNotSorted();
    CheckIndex(Index);
    Changing();
    FList[static_cast<size_t>(Index)].FString = S;
    Changed();
}

// Allowed on a sorted list, unlike Put, since objects take no part in the order.
void TStringList::PutObject(int Index, TObject* AObject)
{
    CheckIndex(Index);
    Changing();
    FList[static_cast<size_t>(Index)].FObject = AObject;
    Changed();
}

int TStringList::Add(const std::string& S)
{
    return AddObject(S, nullptr);
}

int TStringList::AddObject(const std::string& S, TObject* AObject)
{
    int index = GetCount();
    // In a sorted list Find sets index to the insertion place even when it answers false. In an
    // unsorted one Find is not called and index keeps the count, which appends.
    if (FSorted && Find(S, index)) {
        // The object passed in is dropped as well; the line already present keeps its own.
        if (FDuplicates == dupIgnore) return index;
        if (FDuplicates == dupError) throw EListError("String list does not allow duplicates");
    }
    InsertItem(index, S, AObject);
    return index;
}

void TStringList::Insert(int Index, const std::string& S)
{
    InsertObject(Index, S, nullptr);
}

void TStringList::InsertObject(int Index, const std::string& S, TObject* AObject)
{
    CheckNotSorted();
    // An index equal to the count is valid and appends.
    if (Index < 0 || Index > GetCount()) RaiseListIndexError(Index);
    InsertItem(Index, S, AObject);
}

// Index is not checked here; the callers have made sure that it lies from 0 to the count.
void TStringList::InsertItem(int Index, const std::string& S, TObject* AObject)
{
    Changing();
    FList.insert(FList.begin() + Index, TStringItem{S, AObject});
    Changed();
}

void TStringList::Delete(int Index)
{
    CheckIndex(Index);
    Changing();
    FList.erase(FList.begin() + Index);
    Changed();
}

void TStringList::Clear()
{
    // Returns before the events, so clearing an empty list reports nothing.
    if (FList.empty()) return;
    Changing();
    FList.clear();
    Changed();
}

void TStringList::Exchange(int Index1, int Index2)
{
    CheckIndex(Index1);
    CheckIndex(Index2);
    Changing();
    std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
    Changed();
}

void TStringList::Move(int CurIndex, int NewIndex)
{
    // Checked before the base moves anything: there Delete would succeed and InsertObject would
    // then refuse the sorted list, losing the line. Equal positions change nothing and pass.
    if (CurIndex != NewIndex) CheckNotSorted();
    TStrings::Move(CurIndex, NewIndex);
}

int TStringList::IndexOf(const std::string& S) const
{
    if (!FSorted) return TStrings::IndexOf(S);
    int index = 0;
    return Find(S, index) ? index : -1;
}

bool TStringList::Find(const std::string& S, int& Index) const
{
    int low = 0;
    int high = GetCount() - 1;
    bool found = false;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int comparison = CompareStrings(FList[static_cast<size_t>(middle)].FString, S);
        if (comparison < 0) {
            low = middle + 1;
        } else {
            // An equal line does not end the search; the upper bound goes below it, so low ends on
            // the first of several equal lines. For a, b, b, c and S = b the search looks at 1,
            // then 0, and answers 1.
            high = middle - 1;
            if (comparison == 0) found = true;
        }
    }
    Index = low;
    return found;
}

void TStringList::Sort()
{
    // Orders by CompareStrings, the same rule that Find relies on.
    CustomSort([](TStringList* list, int index1, int index2) {
        return list->CompareStrings(list->FList[static_cast<size_t>(index1)].FString,
                                    list->FList[static_cast<size_t>(index2)].FString);
    });
}

void TStringList::CustomSort(const TStringListSortCompare& Compare)
{
    // A sorted list is left alone, because an order made by another comparison would break the
    // bisection in Find.
    if (FSorted || GetCount() < 2) return;
    Changing();
    SortItems(Compare);
    Changed();
}

void TStringList::SortItems(const TStringListSortCompare& Compare)
{
    // The compare function reads the list by position, so the order is worked out on positions
    // and applied once at the end.
    std::vector<int> order(FList.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(this, a, b) < 0; });
    std::vector<TStringItem> sorted;
    sorted.reserve(FList.size());
    // Each entry of order is an old position: 2, 0, 1 puts the old third line first. FList is
    // untouched up to here, so a Compare that throws leaves the lines as they were.
    for (int position : order) sorted.push_back(std::move(FList[static_cast<size_t>(position)]));
    FList = std::move(sorted);
}

void TStringList::SetSorted(bool Value)
{
    if (Value == FSorted) return;
    // Must run while FSorted is still false, as CustomSort returns at once on a sorted list.
    // Switching sorting off keeps the present order.
    if (Value) Sort();
    FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value)
{
    if (Value == FCaseSensitive) return;
    FCaseSensitive = Value;
    if (!FSorted) return;
    // Lowered for the moment, since CustomSort would otherwise skip the list and leave it in the
    // order of the old rule.
    FSorted = false;
    Sort();
    FSorted = true;
}

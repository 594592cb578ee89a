// Lists of 8-bit strings, each line with an optional object: the abstract TStrings and the
// TStringList that keeps its lines, sorted or not.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Components.h"

// An abstract list of lines. A descendant provides storage through the protected virtual
// operations (Get, Put, GetCount, Insert, Delete, ...); everything else (name=value lines, Text,
// CommaText, Assign, ...) is built on them.
//
// Text: each line followed by CR LF; assigning Text splits at CR, LF or CR LF.
// CommaText / DelimitedText: items separated by Delimiter (',' for CommaText), blanks also separate;
// an item holding a blank, a control character, the delimiter or QuoteChar is written in QuoteChar
// with QuoteChar doubled inside.
class TStrings : public TPersistent {
public:
    TStrings() = default;

    int Count() const { return GetCount(); }
    std::string Strings(int Index) const { return Get(Index); }
    void SetStrings(int Index, const std::string& S) { Put(Index, S); }
    std::string operator[](int Index) const { return Get(Index); }
    TObject* Objects(int Index) const { return GetObject(Index); }
    void SetObjects(int Index, TObject* AObject) { PutObject(Index, AObject); }

    virtual int Add(const std::string& S);
    virtual int AddObject(const std::string& S, TObject* AObject);
    virtual void Insert(int Index, const std::string& S) = 0;
    virtual void InsertObject(int Index, const std::string& S, TObject* AObject);
    virtual void Delete(int Index) = 0;
    virtual void Clear() = 0;
    virtual void Exchange(int Index1, int Index2);
    // Moves the line (and its object) at CurIndex to NewIndex.
    virtual void Move(int CurIndex, int NewIndex);
    void AddStrings(const TStrings* Strings);
    // From another TStrings: its lines, objects and text-format settings (Delimiter, QuoteChar,
    // NameValueSeparator); anything else raises EConvertError.
    void Assign(TPersistent* Source) override;
    // Same lines in the same order, compared exactly (objects are not compared).
    bool Equals(const TStrings* Strings) const;
    // Stored forms: the lines as one list property "Strings", written when they differ from the
    // ancestor's (without ancestor: when there are any). Defined with the stream reader (Filer.cpp).
    void DefineProperties(TFiler* Filer) override;

    virtual int IndexOf(const std::string& S) const;
    int IndexOfObject(const TObject* AObject) const;

    // name=value lines. Names(i): the text before the first separator, empty without one.
    std::string Names(int Index) const;
    int IndexOfName(const std::string& Name) const;
    std::string Values(const std::string& Name) const;
    // Writes "Name=Value" into the line of that name or adds it; an empty Value deletes the line.
    void SetValues(const std::string& Name, const std::string& Value);
    // The text after the first separator, empty without one.
    std::string ValueFromIndex(int Index) const;
    char NameValueSeparator() const { return FNameValueSeparator; }
    void SetNameValueSeparator(char Value) { FNameValueSeparator = Value; }

    virtual std::string Text() const;
    virtual void SetText(const std::string& Value);
    std::string CommaText() const;
    void SetCommaText(const std::string& Value);
    std::string DelimitedText() const;
    void SetDelimitedText(const std::string& Value);
    char Delimiter() const { return FDelimiter; }
    void SetDelimiter(char Value) { FDelimiter = Value; }
    char QuoteChar() const { return FQuoteChar; }
    void SetQuoteChar(char Value) { FQuoteChar = Value; }

    // Changes between BeginUpdate and the matching EndUpdate are reported once, at the end.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

protected:
    virtual std::string Get(int Index) const = 0;
    virtual void Put(int Index, const std::string& S);
    virtual TObject* GetObject(int Index) const;
    virtual void PutObject(int Index, TObject* AObject);
    virtual int GetCount() const = 0;
    // Called with true when the first BeginUpdate starts an update and with false when the last
    // EndUpdate ends it.
    virtual void SetUpdateState(bool Updating);
    // < 0, 0, > 0; the base compares without regard to case (1251 table).
    virtual int CompareStrings(const std::string& S1, const std::string& S2) const;

private:
    std::string JoinDelimited(char Delimiter, char Quote) const;
    void SplitDelimited(const std::string& Value, char Delimiter, char Quote);

    int FUpdateCount = 0;
    char FNameValueSeparator = '=';
    char FDelimiter = ',';
    char FQuoteChar = '"';
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList;
// Compares the lines at two positions of the list: < 0, 0, > 0.
using TStringListSortCompare = std::function<int(TStringList* List, int Index1, int Index2)>;

// A list of lines held in memory.
//
// Sorted: lines are kept in order (CompareStrings: AnsiCompareStr when CaseSensitive, else
// AnsiCompareText) and Add puts a line at its place; Duplicates decides what Add does with a line
// already present: dupIgnore keeps the list as it is and answers the existing index, dupAccept adds
// it before the equal ones, dupError raises EListError "String list does not allow duplicates".
// Insert and Put on a sorted list raise EListError "Operation not allowed on sorted list".
// OnChanging / OnChange fire before and after each change, unless an update is in progress; the
// update itself fires them once at its start and once at its end.
class TStringList : public TStrings {
public:
    TStringList() = default;
    ~TStringList() override;

    int Add(const std::string& S) override;
    int AddObject(const std::string& S, TObject* AObject) override;
    void Insert(int Index, const std::string& S) override;
    void InsertObject(int Index, const std::string& S, TObject* AObject) override;
    void Delete(int Index) override;
    void Clear() override;
    void Exchange(int Index1, int Index2) override;
    void Move(int CurIndex, int NewIndex) override;
    int IndexOf(const std::string& S) const override;
    // Bisection search of a sorted list: true with Index of the first equal line, or false with
    // Index where S would be inserted.
    virtual bool Find(const std::string& S, int& Index) const;
    virtual void Sort();
    // Sorts an unsorted list with Compare (stable); a sorted list is left as it is.
    virtual void CustomSort(const TStringListSortCompare& Compare);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    std::string Get(int Index) const override;
    void Put(int Index, const std::string& S) override;
    TObject* GetObject(int Index) const override;
    void PutObject(int Index, TObject* AObject) override;
    int GetCount() const override { return static_cast<int>(FList.size()); }
    void SetUpdateState(bool Updating) override;
    int CompareStrings(const std::string& S1, const std::string& S2) const override;
    // Every line enters the list here (Add, Insert, Text, Assign ...).
    virtual void InsertItem(int Index, const std::string& S, TObject* AObject);
    virtual void Changed();
    virtual void Changing();

private:
    struct TStringItem {
        std::string FString;
        TObject* FObject = nullptr;
    };

    void CheckIndex(int Index) const;
    void CheckNotSorted() const;
    void SortItems(const TStringListSortCompare& Compare);

    std::vector<TStringItem> FList;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    bool FCaseSensitive = false;
};

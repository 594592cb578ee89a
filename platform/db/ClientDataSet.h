// The in-memory client dataset: every row of its provider's source in memory, a change log that
// the provider applies, local indexes, ranges and key searches.
//
// Wiring: ProviderName names a TDataSetProvider among the components of the client's owner.
// CommandText is the select the provider hands to its source on the next Open or FieldDefs.Update;
// setting a non-empty text fetches its parameters into Params at once, so Params[0] exists before
// the open. Params go to the source with each open.
//
// A column of type ftVariant (a source field whose PacketDataType is ftVariant, such as a server
// array) is a TVariantField holding the source field's Value.
// Open reads all rows (blobs included); the cursor stands on the first row, Eof at once when there
// is none. Without persistent fields each open makes its own definitions and fields from the
// source. With persistent fields (FieldDefs.Update, TFieldDef::CreateField) the definitions come
// from the source again and a field of kind fkInternalCalc keeps a column of its own, held only
// here: it reads null until set and never reaches the provider. Close drops the rows, the change
// log, the indexes (none stays current) and the range.
//
// Change log: Append / Insert / Edit / Post change memory and log the row. An inserted row edited
// again stays one insert; repeated edits of a row make one update over its original values; only
// columns whose value differs from the original count as changed, and an edit that changes
// nothing (or only internally calculated columns) logs nothing. No key uniqueness is checked.
// EmptyDataSet drops every row and the log and logs nothing. The provider flags of the source's
// columns go with the logged rows, so a column the source keeps out of updates or where clauses
// stays out of them.
//
// ApplyUpdates(MaxErrors) hands the logged rows, in log order, to the provider. Applied rows stay,
// unchanged and no longer logged; refused rows stay logged with their message (UpdateErrors). The
// result is the number of refused rows; MaxErrors -1 means no limit.
//
// Indexes: AddIndex(Name, "A;B") orders rows ascending by the fields, texts by character code,
// nulls first, equal keys in their former order. IndexName switches the order (empty: the order of
// the source and of appends) and keeps the current row. SetRange(Start, End) keeps the rows whose
// keys lie between, compared field by field over the leading index fields given (nulls lowest; a
// time field compares the time of day of a bound); navigation, RecordCount and Locate stay inside.
// FindKey looks the leading index fields up exactly. Locate is exact and case-sensitive unless
// its options say otherwise, and sees rows not yet applied. The active index is sorted once when
// chosen and kept in order as rows are appended, inserted, edited and deleted; a range's ends and
// FindKey's row are found by halving it, so neither costs more than a few key comparisons.
//
// Errors (EDatabaseError naming the dataset): "Missing data provider or data packet" without a
// provider; "Index '%s' not found"; "No index currently active"; "Field '%s' not found".
// Ownership: a component; rows and buffers are its own. One thread uses a client dataset.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DB.h"
#include "Provider.h"

class TClientDataSet : public TDataSet {
public:
    explicit TClientDataSet(TComponent* AOwner);
    ~TClientDataSet() override;

    const std::string& ProviderName() const { return FProviderName; }
    void SetProviderName(const std::string& Value);
    const std::string& CommandText() const { return FCommandText; }
    void SetCommandText(const std::string& Value);
    TParams* Params() const { return FParams; }

    // --- Indexes and ranges
    void AddIndex(const std::string& Name, const std::string& Fields);
    const std::string& IndexName() const { return FIndexName; }
    void SetIndexName(const std::string& Value);
    const std::string& IndexFieldNames() const;
    void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
    void CancelRange();
    bool FindKey(const std::vector<Variant>& KeyValues);

    // --- Changes
    void EmptyDataSet();
    int ApplyUpdates(int MaxErrors);
    // The number of logged rows.
    int ChangeCount() const;
    // The messages of the logged rows refused by the last apply, in log order.
    std::vector<std::string> UpdateErrors() const;

    TUpdateStatus UpdateStatus() const override;
    // While the log is applied, the row being applied as a delta: an inserted row has no old
    // values and a column that did not change no new value (both unassigned, not null).
    Variant GetStateFieldValue(TDataSetState State, TField* Field) override;
    bool BookmarkValid(const TBookmark& Value) const override;
    TStream* CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
    bool GetFieldData(TField* Field, void* Buffer) override;
    using TDataSet::GetFieldData;
    void SetFieldData(TField* Field, const void* Buffer) override;
    using TDataSet::SetFieldData;

    // For the blob stream: stores Bytes as Field's value in the record being edited.
    void SetBlobData(TField* Field, const std::string& Bytes);

protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& Buffer) override;
    void GetBookmarkData(TRecordBuffer Buffer, void* Data) const override;
    void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) const override;
    void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
    TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
    int GetRecordSize() const override { return 0; }
    void InternalInitRecord(TRecordBuffer Buffer) override;
    void ClearCalcFields(TRecordBuffer Buffer) override;

    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FOpen; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override { FCurrent = -1; }
    void InternalLast() override { FCurrent = ViewCount(); }
    void InternalSetToRecord(TRecordBuffer Buffer) override;
    void InternalGotoBookmark(const void* Bookmark) override;
    void InternalPost() override;
    void InternalDelete() override;
    int GetRecordCount() const override;
    int GetRecNo() const override;

private:
    struct TRow;
    struct TRecord;
    struct TIndexDef {
        std::string Name;
        std::string Fields;
    };

    TDataSetProvider* Provider() const;
    void DefineFields(const std::vector<TPacketFieldDef>& Defs, bool KeepOwnDefs);
    TRecord* RecordFor() const;
    Variant ValueOf(const TPacketRow& Values, TField* Field);
    std::vector<TField*> IndexFields() const;
    const std::vector<Variant>& KeysOf(TRow* Row);
    int CompareKeys(const std::vector<Variant>& Keys, const std::vector<Variant>& Bounds) const;
    bool Precedes(const TRow* A, const TRow* B) const;
    size_t OrderPosition(const TRow* Row) const;
    int ViewPosition(const TRow* Row) const;
    int ViewCount() const { return static_cast<int>(FHigh - FLow); }
    void PlaceInOrder(TRow* Row);
    void NumberRows();
    void RebuildView();
    void FindRangeEnds();
    void KeepCursorOn(const TRow* Row);
    void ClearRows();
    void LogRow(TRow* Row);
    bool DataDiffers(const TPacketRow& A, const TPacketRow& B) const;
    std::vector<TDeltaRecord> BuildDelta(std::vector<TRow*>& Logged);

    std::string FProviderName;
    std::string FCommandText;
    TParams* FParams;

    std::vector<std::unique_ptr<TRow>> FRows;  // every row held, in source and append order
    std::map<int64_t, TRow*> FRowsById;
    // Every row not deleted, in index order (keys, then the order of FRows); kept sorted as rows
    // come, change and go. The rows shown are FOrder[FLow, FHigh): those inside the range.
    std::vector<TRow*> FOrder;
    size_t FLow = 0;
    size_t FHigh = 0;
    std::vector<TField*> FIndexFields;  // the fields of the index FOrder follows
    int FCurrent = -1;
    int64_t FNextRowId = 1;
    int64_t FNextLogSeq = 1;
    bool FOpen = false;
    size_t FDataColumns = 0;  // columns from the source; those after them are held only here
    std::vector<TProviderFlags> FColumnFlags;  // the source's flags of each of those columns

    std::vector<TIndexDef> FIndexDefs;
    std::string FIndexName;
    bool FRanged = false;
    std::vector<Variant> FRangeStart;
    std::vector<Variant> FRangeEnd;

    TRow* FApplyRow = nullptr;  // the row PSUpdateRecord sees while the log is applied
    TRecord* FScratch = nullptr;
};

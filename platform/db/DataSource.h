// Data sources and data links: how controls and detail datasets follow a dataset.
//
// A TDataSource points at one dataset (not owned; it forgets it when the dataset is freed) and
// passes the dataset's data events to its links. A TDataLink (not owned by the data source) is
// attached by SetDataSource and hears ActiveChanged, DataSetChanged (by default a record change
// without a field), DataSetScrolled, RecordChanged, EditingChanged, UpdateData and CheckBrowseMode.
// A link's BufferCount asks the dataset for that many record buffers; ActiveRecord is the
// dataset's active record relative to the link's first buffer. A link leaves its data source when
// it is freed. One thread uses them.
#pragma once

#include <vector>

#include "DataSet.h"
#include "StoredForms.h"

class TDataLink;

using TDataChangeEvent = TEvent<void(TObject* Sender, TField* Field)>;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* AOwner);
    ~TDataSource() override;

    // Stored forms: DataSet (a reference), Enabled and AutoEdit (both True by default).
    static void DeclareProperties(TClassProperties<TDataSource>& P);

    TDataSet* DataSet() const { return FDataSet; }
    // A dataset that follows this data source (directly or through masters) would make a circle:
    // EDatabaseError "Circular datalinks are not allowed" naming the data source.
    void SetDataSet(TDataSet* Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    bool AutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool Value) { FAutoEdit = Value; }
    // The dataset's state, dsInactive without an (enabled) dataset.
    TDataSetState State() const { return FState; }
    // Whether DataSet is this source's dataset or a dataset whose master chain reaches it.
    bool IsLinkedTo(TDataSet* DataSet) const;
    // Puts the dataset into edit mode when AutoEdit is on and it is browsing.
    void Edit();

    int DataLinkCount() const { return static_cast<int>(FDataLinks.size()); }
    TDataLink* DataLinks(int Index) const { return FDataLinks.at(static_cast<size_t>(Index)); }

    TNotifyEvent OnStateChange;
    TDataChangeEvent OnDataChange;
    TNotifyEvent OnUpdateData;

    // For TDataSet and TDataLink only.
    void DataEvent(TDataEvent Event, intptr_t Info);
    void AddDataLink(TDataLink* DataLink);
    void RemoveDataLink(TDataLink* DataLink);

protected:
    void BeforeDestruction() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void NotifyDataLinks(TDataEvent Event, intptr_t Info);
    void SetState(TDataSetState Value);
    void UpdateState();

    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FDataLinks;
    bool FEnabled = true;
    bool FAutoEdit = true;
    TDataSetState FState = dsInactive;
};

class TDataLink : public TPersistent {
public:
    TDataLink() = default;
    ~TDataLink() override;

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* Value);
    TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
    // The data source is enabled and its dataset active.
    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    // The dataset's active record relative to this link's first buffer.
    int ActiveRecord() const;
    int BufferCount() const { return FBufferCount; }
    void SetBufferCount(int Value);
    // Buffered records this link sees (at most BufferCount).
    int RecordCount() const;
    // Puts the dataset into edit mode (through the data source's AutoEdit); answers Editing.
    bool Edit();
    // Asks the link to write its pending value (UpdateData), once.
    void UpdateRecord();
    // The dataset that follows this link as a detail; none by default.
    virtual TDataSet* GetDetailDataSet() const { return nullptr; }

    // For TDataSource only.
    void DataEvent(TDataEvent Event, intptr_t Info);
    // For TDataSet only: the first buffer this link shows.
    int FirstRecord() const { return FFirstRecord; }
    void AdjustFirstRecord(int Delta) { FFirstRecord += Delta; }

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    // A change of the buffered records; by default a record change without a field.
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int /*Distance*/) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField* /*Field*/) {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* /*Field*/) {}
    virtual void UpdateData() {}

private:
    void UpdateState();
    void SetActive(bool Value);
    void SetEditing(bool Value);
    void UpdateRange();

    TDataSource* FDataSource = nullptr;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    bool FUpdating = false;
    int FBufferCount = 1;
    int FFirstRecord = 0;
};

// A link through which a master dataset knows its detail dataset.
class TDetailDataLink : public TDataLink {
public:
    TDataSet* GetDetailDataSet() const override { return nullptr; }
};

inline const bool TDataSourceRegistered = RegisterClass<TDataSource, TComponent>();

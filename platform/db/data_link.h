#pragma once

// TDataSource and TDataLink: how controls (and detail datasets) follow a dataset. A dataset
// sends its data events to its data sources; a source passes them to its links while Enabled.
// A link sees a window of BufferCount records of the dataset's buffer ring, which grows to the
// largest window any link asks for. Links and sources unhook themselves when destroyed; a
// dataset must outlive nothing: destroying it detaches its sources.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/dataset.h"

namespace db {

class TDataLink;

class TDataSource : public TComponent {
  public:
    TDataSource() = default;
    explicit TDataSource(TDataSet* dataset) { SetDataSet(dataset); }
    ~TDataSource() override;

    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    bool AutoEdit() const { return FAutoEdit; }
    void SetAutoEdit(bool value) { FAutoEdit = value; }
    // The dataset's state as the links last saw it (dsInactive without an enabled dataset).
    TDataSetState State() const { return FState; }
    // Edit on the dataset when AutoEdit and it browses.
    void Edit();
    // Whether this source is dataset's master, or the master of one of its masters.
    bool IsLinkedTo(const TDataSet* dataset) const;

    // field is nullptr for a change of the whole record.
    std::function<void(TDataSource&, TField* field)> OnDataChange;
    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&)> OnUpdateData;

  private:
    friend class TDataSet;
    friend class TDataLink;

    void DataEvent(TDataEvent event, intptr_t info);
    void NotifyDataLinks(TDataEvent event, intptr_t info);
    void UpdateState();
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);

    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FDataLinks;
    TDataSetState FState = dsInactive;
    bool FEnabled = true;
    bool FAutoEdit = true;
};

class TDataLink {
  public:
    TDataLink() = default;
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;
    virtual ~TDataLink();

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* value);
    TDataSet* DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }
    // The source is enabled and its dataset open.
    bool Active() const { return FActive; }
    // The dataset is in edit or insert state (and the link not read-only).
    bool Editing() const { return FEditing; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    // The window: BufferCount records from the link's first record in the ring; ActiveRecord
    // is the dataset's active record in that window (0 in set-key state).
    int32_t BufferCount() const { return FBufferCount; }
    void SetBufferCount(int32_t value);
    int32_t ActiveRecord() const;
    // Points the dataset's active record at a row of the window (for reading it).
    void SetActiveRecord(int32_t value);
    // Records in the window.
    int32_t RecordCount() const;
    // Asks the source to edit; true when the link is then editing.
    bool Edit();
    // Writes pending values to the record (UpdateData).
    void UpdateRecord();

  protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    // distance: records the window moved in dataset order.
    virtual void DataSetScrolled(int32_t /*distance*/) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* /*field*/) {}
    virtual void UpdateData() {}
    virtual void FocusControl(TField* /*field*/) {}

  private:
    friend class TDataSource;

    void DataEvent(TDataEvent event, intptr_t info);
    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    // Keeps the dataset's active record inside the window.
    void UpdateRange();

    TDataSource* FDataSource = nullptr;
    int32_t FFirstRecord = 0;
    int32_t FBufferCount = 1;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    bool FUpdating = false;
};

// A link whose owner is a detail dataset of the source's dataset.
class TDetailDataLink : public TDataLink {
  public:
    virtual TDataSet* GetDetailDataSet() { return nullptr; }
};

// The master link of a detail dataset: Fields are the master's fields named by FieldNames;
// OnMasterChange runs when the master opens or moves (or one of those fields changes) and the
// list is not empty, OnMasterDisable when the master closes or the list is empty.
class TMasterDataLink : public TDetailDataLink {
  public:
    explicit TMasterDataLink(TDataSet* dataset) : FDataSet(dataset) {}

    const std::string& FieldNames() const { return FFieldNames; }
    void SetFieldNames(const std::string& value);
    const std::vector<TField*>& Fields() const { return FFields; }
    TDataSet* GetDetailDataSet() override { return FDataSet; }

    std::function<void(TField*)> OnMasterChange;
    std::function<void()> OnMasterDisable;

  protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void LayoutChanged() override { ActiveChanged(); }
    void RecordChanged(TField* field) override;

  private:
    TDataSet* FDataSet;
    std::string FFieldNames;
    std::vector<TField*> FFields;
};

}  // namespace db

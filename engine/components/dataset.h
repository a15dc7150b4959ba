// The dataset component: the dataset framework's record protocol on an engine cursor. Record
// buffers are the cursor's: the engine record, at the cursor's bookmark offset the 6-byte record
// ID and a 1-byte bookmark flag, then the calculated fields. The dataset holds its database open
// while any reason (FDBFlags) needs it. Field data move in the framework's native forms; the
// engine forms that differ (small integers, unsigned, single, extended, currency, date-time,
// time stamp) are converted on the way. A descendant (table, query) makes the cursor.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/adv_defs.h"
#include "engine/foundation/values/variant.h"
#include "engine/storage/table/component_services.h"
#include "engine/storage/table/constraint_defs.h"
#include "engine/storage/table/field_defs.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/table_types.h"
#include "platform/db/dataset.h"

namespace vex {

class TVexAO;
class TVexBLOBStream;
class TVexCursor;
class TVexDatabase;
class TVexExpression;

// Reasons to hold the database open.
inline constexpr int32_t dbfOpened = 0;
inline constexpr int32_t dbfProvider = 10;
inline constexpr int32_t DataSetBookmarkSize = 7;

class TVexDataSet : public db::TDataSet, public TVexDataSetServices {
  public:
    // owner is the component that owns the dataset (for databases shared by handle); not owned.
    explicit TVexDataSet(db::TComponent* owner = nullptr);
    ~TVexDataSet() override;

    db::TComponent* Owner() const { return FOwner; }
    std::string CurrentVersion() const;
    const std::string& DatabaseName() const { return FDatabaseName; }
    // Closed dataset, no database held; "MEMORY" (case ignored) sets InMemory.
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& value);
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    TVexDatabase* Database() const { return FDatabase; }
    // The definitions: the framework's, the component-level ones read at the opening (emptied
    // by the closing), and the pending ones of a restructure.
    db::TIndexDefs& IndexDefs() { return FIndexDefs; }
    TVexAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
    TVexAdvIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }
    TVexAdvFieldDefs& RestructureFieldDefs() { return FRestructureFieldDefs; }
    TVexAdvIndexDefs& RestructureIndexDefs() { return FRestructureIndexDefs; }

    // Closes the dataset and lets go of its database.
    virtual void Disconnect();
    // Queries are disconnected before tables when their database closes.
    virtual bool IsQuery() const { return false; }
    virtual void SetDBFlag(int32_t flag, bool value);
    bool DBFlag(int32_t flag) const { return FDBFlags.test(static_cast<size_t>(flag)); }
    TVexDatabase* OpenDatabase();
    void CloseDatabase(TVexDatabase* database);
    void GetDatabaseNameList(TVexStrings& list);
    bool IsDistinctApplied() const;
    bool HasActiveIndex() const;
    void SwitchIndex(const std::string& indexName);

    // The engine's view (TVexDataSetServices).
    TVexCursor* Handle() const override { return FHandle; }
    void CloseBlob(db::TField* field) override;

    // Framework overrides.
    void SetActive(bool value) override;
    bool GetFieldData(db::TField* field, void* buffer) override;
    void SetFieldData(db::TField* field, const void* buffer) override;
    using db::TDataSet::GetFieldData;
    using db::TDataSet::SetFieldData;
    std::unique_ptr<db::TStream> CreateBlobStream(db::TField* field,
                                                  db::TBlobStreamMode mode) override;
    bool GetCurrentRecord(db::TRecordBuffer buffer) override;
    bool BookmarkValid(const db::TBookmark& bookmark) override;
    int32_t CompareBookmarks(const db::TBookmark& b1, const db::TBookmark& b2) override;
    bool GetIsIndexField(const db::TField* field) const override;
    void SetFilterText(const std::string& value) override;
    void SetFiltered(bool value) override;
    void SetFilterOptions(db::TFilterOptions value) override;
    void SetOnFilterRecord(db::TFilterRecordEvent value) override;
    bool FindRecord(bool restart, bool goForward) override;
    bool Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                db::TLocateOptions options) override;
    rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                        const std::string& resultFields) override;

    // Typed values for the SQL engine; field numbers are 0-based (all fields with directAccess,
    // else the visible ones).
    void GetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess);
    void SetFieldValue(TVexVariant& value, int32_t fieldNo, bool directAccess);
    void CopyFieldValue(int32_t srcFieldNo, bool useDirectFieldAccess, int32_t destFieldNo,
                        TVexDataSet* destDataset);
    // The record buffer the field reads and writes above take now (nullptr with no row).
    db::TRecordBuffer FieldValuesBuffer() const { return StateBuffer(); }
    void SetSQLFilter(TVexExpression* filterExpr, TVexAO* parentQueryAO, TVexCursor* parentCursor);
    void ApplyProjection(const TVexStrings& fieldNamesList, const TVexStrings& aliasList);

    void ActivateFilters();
    void DeactivateFilters();

    // A table filled row after row that no handler or data source watches (the SQL engine's
    // result tables). After the first Insert, each posted row's buffer takes the next row as it
    // is: no events, no moves in the buffer ring, no re-read after each post. EndRowFill leaves
    // the dataset as the last Post would have; a Cancel in between ends the fill, the next
    // InsertRowFill starts it again.
    void InsertRowFill();
    void PostRowFill();
    void EndRowFill();

    // A table whose rows are changed one by one, each reached by GotoBookmark just before, that
    // no handler or data source watches (the SQL engine's UPDATE and DELETE targets). Like Post
    // and Delete, without their events, the re-read of a row after the change and the delete's
    // search for the rows around it: the dataset is left holding no row, and the cursor on the
    // changed one, until the next GotoBookmark. Outside the edit state (Post) or with no row
    // (Delete) they are Post and Delete.
    void PostAtBookmark();
    void DeleteAtBookmark();

    db::TDataSetNotifyEvent BeforeDisconnect;

  protected:
    // The new engine cursor (opened on its table); nullptr here.
    virtual TVexCursor* CreateHandle() { return nullptr; }
    virtual void DestroyHandle();
    virtual void CheckMasterRange() {}
    // The cursor that opens now is the one whose definitions the last close kept, unchanged:
    // they need not be read again.
    virtual bool FieldDefsStillCurrent() { return false; }
    // The definitions read at this open may stay for the next (see FieldDefsStillCurrent).
    virtual bool KeepFieldDefsOnClose() { return false; }
    // True when the cursor's view finds the same records again while the table does not
    // change: its conditions hold no state of their own (no clock, no subquery).
    virtual bool ViewIsRepeatable() { return false; }

    db::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
    void InternalInitRecord(db::TRecordBuffer buffer) override;
    void InitRecord(db::TRecordBuffer buffer) override;
    int32_t GetRecordSize() const override;
    void GetBookmarkData(db::TRecordBuffer buffer, void* data) const override;
    void SetBookmarkData(db::TRecordBuffer buffer, const void* data) override;
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) const override;
    void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag value) override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalSetToRecord(db::TRecordBuffer buffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    bool IsCursorOpen() const override { return FHandle != nullptr; }
    void InternalPost() override;
    void InternalDelete() override;
    void InternalCancel() override;
    void InternalEdit() override;
    void InternalInsert() override;
    void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
    void InternalRefresh() override;
    int64_t GetRecordCount() const override;
    int64_t GetRecNo() const override;
    void SetRecNoImpl(int64_t value) override;
    bool GetCanModify() const override;
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    void ClearCalcFields(db::TRecordBuffer buffer) override;
    int32_t CalcFieldsOffset() const override;
    db::TRecordBuffer GetActiveRecordBuffer() const override;

    // The cursor's record filter: OnFilterRecord for the record in buffer.
    bool InternalFilterRecord(uint8_t* buffer);
    // Finds the record matching the keys into the spare buffer; the current record stays.
    bool LocateRecord(const std::string& keyFields, const rtl::Variant& keyValues,
                      db::TLocateOptions options);

    db::TComponent* FOwner;
    TVexCursor* FHandle = nullptr;
    bool FExternalHandle = false;
    std::string FSessionName;
    std::vector<int16_t> FIndexFieldMap;
    int32_t FIndexFieldCount = 0;
    int32_t FKeySize = 0;
    std::bitset<16> FDBFlags;
    TVexDatabase* FDatabase = nullptr;
    std::string FDatabaseName;
    bool FInMemory = false;
    bool FReadOnly = false;
    uint8_t* FEditRecordBuffer = nullptr;
    TVexConstraintDefs FVexConstraintDefs;
    TVexFieldDefs FVexFieldDefs;
    TVexIndexDefs FVexIndexDefs;
    db::TIndexDefs FIndexDefs{this};
    TVexAdvIndexDefs FAdvIndexDefs{this};
    TVexAdvFieldDefs FAdvFieldDefs;
    TVexAdvIndexDefs FRestructureIndexDefs{this};
    TVexAdvFieldDefs FRestructureFieldDefs;
    bool FIsRefreshing = false;
    bool FIgnoreDesignMode = false;
    bool FCalcSizeAdded = false;
    // Where field access reads while Lookup reads the spare buffer; nullptr otherwise.
    db::TRecordBuffer FOverrideBuffer = nullptr;
    // The last read was the open's read of the first record: a First right after it reads
    // the same record again, so the cursor may skip the search (TVexCursor's FirstFound).
    bool FFirstReadOfOpen = false;
    // Gives back the record buffers a close kept for the next open of the same cursor.
    void FreeSpareRecordBuffers();

  private:
    friend class TVexBLOBStream;
    void FreeEditBuffer();
    // Record buffers of FSpareBufferSize bytes that a close of a repeatable view kept
    // (ViewIsRepeatable): that cursor's next open takes them, cleared, instead of new ones.
    std::vector<db::TRecordBuffer> FSpareBuffers;
    int32_t FSpareBufferSize = 0;
    // The row being inserted is already in the table (PostRowFill).
    bool FRowFillPosted = false;
    // Some field of the filled table must have a value (taken when the fill starts).
    bool FRowFillRequired = true;
    db::TRecordBuffer StateBuffer() const { return GetActiveRecordBuffer(); }
    int32_t CursorFieldNo(const db::TField* field) const { return field->FieldNo() - 1; }
};

}  // namespace vex

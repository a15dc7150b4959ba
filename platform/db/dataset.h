#pragma once

// TDataSet: the framework's dataset, the base the engine's components derive from.
//
// What the components and the application rely on (the framework's contract):
// - States: dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter,
//   dsNewValue, dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening.
// - The record-buffer protocol a descendant implements: AllocRecordBuffer, FreeRecordBuffer,
//   GetRecord (gmCurrent/gmNext/gmPrior -> grOK/grBOF/grEOF/grError), InternalInitRecord,
//   GetRecordSize, GetBookmarkData/SetBookmarkData, GetBookmarkFlag/SetBookmarkFlag
//   (bfCurrent, bfBOF, bfEOF, bfInserted), InternalFirst, InternalLast, InternalGotoBookmark,
//   InternalSetToRecord, InternalOpen, InternalClose, InternalInitFieldDefs,
//   InternalHandleException, InternalPost, InternalDelete, InternalCancel, InternalEdit,
//   InternalInsert, InternalAddRecord, InternalRefresh, IsCursorOpen, GetFieldData and
//   SetFieldData in the native formats (field.h), DataConvert, CreateBlobStream, CloseBlob,
//   GetRecordCount, GetRecNo/SetRecNo, CompareBookmarks, BookmarkValid, GetCurrentRecord,
//   OpenCursor/CloseCursor, SetActive, GetCanModify, GetIsIndexField, InitFieldDefs,
//   UpdateIndexDefs, ClearCalcFields, DoOnNewRecord, DataEvent, GetDataSource, FindRecord,
//   Locate, Lookup and the filter setters.
// - The ring of record buffers: BufferCount buffers (the most any data link asks for, at
//   least 1) plus one spare; ActiveRecord is the current one; Resync, UpdateCursorPos and
//   CursorPosChanged keep the descendant's cursor and the ring in step.
// - Navigation First, Last, Next, Prior, MoveBy, Bof, Eof; editing Insert, Append, Edit, Post,
//   Cancel, Delete, CheckBrowseMode, UpdateRecord, Refresh; bookmarks.
// - Events in the framework's order: BeforeOpen/AfterOpen, BeforeClose/AfterClose,
//   BeforeInsert, OnNewRecord, AfterInsert, BeforeEdit/AfterEdit, BeforePost/AfterPost,
//   BeforeCancel/AfterCancel, BeforeDelete/AfterDelete, BeforeScroll/AfterScroll,
//   BeforeRefresh/AfterRefresh, OnCalcFields, OnFilterRecord, OnPostError, OnEditError,
//   OnDeleteError. A handler that calls Abort() stops the operation silently (EAbort).
// - Fields: Fields, FieldByName, FindField, FieldValues, GetFieldList; FieldDefs with Update;
//   default fields made from the definitions; persistent fields added while closed and bound
//   by name when the dataset opens; calculated and lookup fields in a calculated-field area of
//   each record buffer (one flag byte, then the native value, per field).
// - DisableControls/EnableControls; data sources and their links see DataEvent.
// - Fields (field.h): a class per type the engine maps to, AsString/AsWideString/AsInteger/
//   AsLargeInt/AsFloat/AsCurrency/AsBoolean/AsDateTime/AsBytes/Value, IsNull, Clear, Assign,
//   DataSize, Size, Required, ReadOnly, Visible, DisplayLabel, FieldKind, FieldNo, Offset,
//   OnValidate/OnChange, lookup properties; BLOB and memo fields with LoadFromStream,
//   SaveToStream, LoadFromFile through CreateBlobStream.
// - FieldDefs/IndexDefs with Update, FindIndexForFields, options (field_defs.h, index_defs.h);
//   TParams with ParseSQL, AssignValues, ParamByName, AssignField (params.h); TDataSource,
//   TDataLink, TDetailDataLink, TMasterDataLink (data_link.h).
// - Messages (EDatabaseError, prefixed with the dataset's name): the texts in db_error.h.
//
// Rules for descendants: close the dataset in the descendant's destructor (the base cannot call
// the descendant's operations from its own); GetRecord runs the filter (RunFilterRecord) and
// the calculated fields (GetCalcFields) for each record it returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/db/field_defs.h"
#include "platform/db/index_defs.h"
#include "platform/db/stream.h"
#include "platform/rtl/variant.h"

namespace db {

class TDataSource;

enum TDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsCurValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening,
};

enum TDataEvent : uint8_t {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange,
    deFieldListChange,
    deFocusControl,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

enum TResyncModeItem : uint8_t { rmExact = 0x01, rmCenter = 0x02 };
using TResyncMode = uint8_t;
enum TLocateOption : uint8_t { loCaseInsensitive = 0x01, loPartialKey = 0x02 };
using TLocateOptions = uint8_t;
enum TFilterOption : uint8_t { foCaseInsensitive = 0x01, foNoPartialCompare = 0x02 };
using TFilterOptions = uint8_t;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, const EDatabaseError&, TDataAction&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

class TDataSet : public TComponent {
  public:
    TDataSet();
    ~TDataSet() override;

    // Opening and state.
    bool Active() const { return FState != dsInactive && FState != dsOpening; }
    virtual void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return FState; }
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }
    bool CanModify() const { return GetCanModify(); }
    // "Cannot perform this operation on a closed dataset" / "... on an open dataset".
    void CheckActive() const;
    void CheckInactive() const;

    // Navigation.
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves up to distance records; returns how many it moved.
    int32_t MoveBy(int32_t distance);
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
    int64_t RecordCount() const { return GetRecordCount(); }
    int64_t RecNo() const { return GetRecNo(); }
    void SetRecNo(int64_t value) { SetRecNoImpl(value); }
    int32_t RecordSize() const { return GetRecordSize(); }

    // Editing.
    void Insert();
    void Append();
    void Edit();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void CheckBrowseMode();
    void UpdateRecord();
    void Refresh();
    // Reads the ring again around the cursor's record (rmExact: that record must exist, else
    // "Record not found"; rmCenter: it goes to the middle of the ring).
    void Resync(TResyncMode mode);
    void UpdateCursorPos();
    void CursorPosChanged() { FCurrentRecord = -1; }

    // Bookmarks (empty when no record is current).
    int32_t BookmarkSize() const { return FBookmarkSize; }
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    TBookmark Bookmark() const { return GetBookmark(); }
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    virtual bool BookmarkValid(const TBookmark& bookmark);
    virtual int32_t CompareBookmarks(const TBookmark& b1, const TBookmark& b2);

    // Fields.
    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    int32_t FieldCount() const { return FFields.Count(); }
    TField* FindField(std::string_view name) const { return FFields.FindField(name); }
    // Raises "Field '%s' not found".
    TField* FieldByName(std::string_view name) const;
    // The fields named in a ";"-separated list, in order (raises for a missing one).
    void GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const;
    // One value, or a variant array for several names.
    rtl::Variant FieldValues(std::string_view fieldNames) const;
    void SetFieldValues(std::string_view fieldNames, const rtl::Variant& values);
    // Adds a persistent field (the dataset must be closed); returns it.
    TField* AddField(std::unique_ptr<TField> field);
    template <class F>
    F* AddField(std::string name, TFieldKind kind = fkData, int32_t size = -1) {
        std::unique_ptr<F> field;
        if constexpr (std::is_constructible_v<F, int32_t>)
            field = size < 0 ? std::make_unique<F>() : std::make_unique<F>(size);
        else
            field = std::make_unique<F>();
        field->SetFieldName(std::move(name));
        field->SetFieldKind(kind);
        return static_cast<F*>(AddField(std::move(field)));
    }
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    // True while the fields were made from the definitions by opening.
    bool DefaultFields() const { return FDefaultFields; }
    int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
    bool AutoCalcFields() const { return FAutoCalcFields; }
    void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }

    // Field data. The descendant overrides the two-argument forms; buffer nullptr asks only
    // whether the value is not NULL (get) or stores NULL (set).
    virtual bool GetFieldData(TField* field, void* buffer);
    virtual void SetFieldData(TField* field, const void* buffer);
    bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
    void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
    // Converts a date or time value between the native form and TDateTime.
    virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
    // A new stream over field's BLOB in the current record, owned by the caller; nullptr when
    // the dataset has none.
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    virtual void CloseBlob(TField* field);
    virtual bool GetCurrentRecord(TRecordBuffer buffer);

    // Filtering and searching.
    const std::string& Filter() const { return FFilterText; }
    void SetFilter(const std::string& value) { SetFilterText(value); }
    bool Filtered() const { return FFiltered; }
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    virtual void SetFilterText(const std::string& value);
    virtual void SetFiltered(bool value);
    virtual void SetFilterOptions(TFilterOptions value);
    const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
    virtual void SetOnFilterRecord(TFilterRecordEvent value);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    bool FindLast() { return FindRecord(true, false); }
    virtual bool FindRecord(bool restart, bool goForward);
    virtual bool Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                        TLocateOptions options);
    virtual rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                                const std::string& resultFields);

    // Controls and data sources.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }
    virtual void DataEvent(TDataEvent event, intptr_t info);
    // The master of a detail dataset; nullptr here.
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // Whether dataSource shows this dataset, directly or through a chain of masters.
    bool IsLinkedTo(const TDataSource* dataSource) const;
    virtual bool GetIsIndexField(const TField* field) const;
    virtual void UpdateIndexDefs() {}
    // Reads FieldDefs: through InternalInitFieldDefs on an open cursor, else on a cursor
    // opened only for that.
    virtual void InitFieldDefs();

    // Ring access, for data links and grids.
    int32_t BufferCount() const { return FBufferCount; }
    int32_t ActiveRecord() const { return FActiveRecord; }
    int32_t RingRecordCount() const { return FRecordCount; }
    TRecordBuffer ActiveBuffer() const {
        return FBuffers.empty() ? nullptr : FBuffers[FActiveRecord];
    }

    // Events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  protected:
    // The record-buffer protocol.
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    // InternalInitRecord, ClearCalcFields, flag bfInserted.
    virtual void InitRecord(TRecordBuffer buffer);
    virtual int32_t GetRecordSize() const = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, void* data) const = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const void* bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalHandleException();
    virtual bool IsCursorOpen() const = 0;
    // Checks the required fields (the base's part); the descendant writes the record.
    virtual void InternalPost();
    virtual void InternalDelete() = 0;
    virtual void InternalCancel() {}
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalRefresh() {}
    virtual int64_t GetRecordCount() const { return -1; }
    virtual int64_t GetRecNo() const { return -1; }
    virtual void SetRecNoImpl(int64_t) {}
    virtual bool GetCanModify() const { return true; }
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    virtual void ClearCalcFields(TRecordBuffer buffer);
    // Where the calculated-field area starts in a record buffer; GetRecordSize here.
    virtual int32_t CalcFieldsOffset() const { return GetRecordSize(); }
    virtual void DoOnNewRecord();
    // The buffer the fields read and write in the current state: browse: the active buffer
    // (none when empty); edit, insert: the active buffer; calc-fields: the buffer being
    // calculated; filter: the buffer being filtered; others none. Descendants add their own.
    virtual TRecordBuffer GetActiveRecordBuffer() const;

    // Helpers for descendants.
    void CreateFields();
    void DestroyFields();
    void BindFields(bool binding);
    void SetState(TDataSetState value);
    // Switches to a state for a moment (filter, calc-fields, ...); RestoreState undoes it.
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    // Runs the calculated and lookup fields and OnCalcFields over buffer.
    void GetCalcFields(TRecordBuffer buffer);
    virtual void CalculateFields(TRecordBuffer buffer);
    // OnFilterRecord for the record in buffer, with Accept starting True; an exception of the
    // handler goes to InternalHandleException and accepts nothing. True without a handler.
    bool RunFilterRecord(TRecordBuffer buffer);
    // The calculated-field slot of field in the current state's buffer.
    bool GetCalcFieldData(TField* field, void* buffer);
    void SetCalcFieldData(TField* field, const void* buffer);
    void SetBookmarkSize(int32_t value) { FBookmarkSize = value; }
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    TRecordBuffer FilterBuffer() const { return FFilterBuffer; }
    // The buffer after the records of the ring, free for a descendant's scratch work.
    TRecordBuffer TempBuffer() const { return FBuffers.empty() ? nullptr : FBuffers[FRecordCount]; }
    TRecordBuffer Buffer(int32_t index) const { return FBuffers[index]; }
    void ClearBuffers();
    void UpdateBufferCount();

    bool FInternalOpenComplete = false;

  private:
    friend class TDataLink;
    friend class TDataSource;
    friend class TField;

    void DoInternalOpen();
    void SetBufferCount(int32_t value);
    void ActivateBuffers();
    void SetCurrentRecord(int32_t index);
    bool GetNextRecord();
    bool GetPriorRecord();
    int32_t GetNextRecords();
    int32_t GetPriorRecords();
    void MoveBuffer(int32_t from, int32_t to);
    void BeginInsertAppend();
    void EndInsertAppend();
    void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
    void CheckRequiredFields();
    void CheckCanModify() const;
    void CalcLookupValue(TField* field);
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    static void Fire(const TDataSetNotifyEvent& event, TDataSet& ds) {
        if (event) event(ds);
    }

    TFields FFields;
    TFieldDefs FFieldDefs;
    std::vector<TDataSource*> FDataSources;
    std::vector<TRecordBuffer> FBuffers;  // FBufferCount + 1 while open
    int32_t FBufferCount = 0;
    int32_t FRecordCount = 0;
    int32_t FActiveRecord = 0;
    int32_t FCurrentRecord = -1;
    int32_t FBookmarkSize = 0;
    int32_t FCalcFieldsSize = 0;
    TRecordBuffer FCalcBuffer = nullptr;
    TRecordBuffer FFilterBuffer = nullptr;
    TDataSetState FState = dsInactive;
    TDataSetState FDisableState = dsInactive;
    TDataEvent FEnableEvent = deDataSetChange;
    int32_t FDisableCount = 0;
    bool FBOF = true;
    bool FEOF = true;
    bool FModified = false;
    bool FDefaultFields = false;
    bool FAutoCalcFields = true;
    bool FFiltered = false;
    TFilterOptions FFilterOptions = 0;
    std::string FFilterText;
    TFilterRecordEvent FOnFilterRecord;
};

}  // namespace db

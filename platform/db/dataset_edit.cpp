// TDataSet: editing, field data, calculated fields, filtering and searching.

#include <cstring>

#include "platform/db/data_link.h"
#include "platform/db/dataset.h"
#include "platform/rtl/format.h"

namespace db {

namespace {

// Moves a dataset between browsing and editing, and gives fields the record buffer that fits the
// current state. Insert, Append and Edit first settle a pending edit through CheckBrowseMode, then
// prepare the buffer and change the state; Post, Cancel and Delete go back to dsBrowse and call
// Resync. Calculated fields and record filters run under a temporary state, and
// GetActiveRecordBuffer chooses the buffer from that state, so state and buffer pointer have to be
// set and restored together.
bool IsEditState(TDataSetState s) {
    return s == dsEdit || s == dsInsert;
}

}  // namespace

// ---- Editing -------------------------------------------------------------------------------

void TDataSet::CheckCanModify() const {
    if (!CanModify()) DatabaseError(msg::DataSetReadOnly, this);
}

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent) {
    // An action other than daFail or daAbort goes round the loop, so a handler can repair the
    // cause and have the operation tried again. UpdateCursorPos is repeated for each attempt
    // because the handler may have moved the cursor.
    for (;;) {
        try {
            UpdateCursorPos();
            (this->*operation)();
            return;
        } catch (const EDatabaseError& e) {
            // Without a handler, or with one that leaves the action alone, the original exception
            // goes on to the caller.
            TDataAction action = daFail;
            if (errorEvent) errorEvent(*this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) Abort();
        }
    }
}

void TDataSet::BeginInsertAppend() {
    // A pending edit is posted or cancelled before anything here changes. If that post fails, the
    // exception leaves the old edit in place and no insert begins.
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert, *this);
    Fire(BeforeScroll, *this);
}

void TDataSet::EndInsertAppend() {
    // The state has to be dsInsert before OnNewRecord runs, because GetActiveRecordBuffer then
    // hands the handler's field assignments the new record, even in a dataset that was empty.
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        // A failing OnNewRecord handler drops the new record: the dataset returns to browsing and
        // rereads its buffers before the exception goes on.
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync(0);
        throw;
    }
    // Cleared after OnNewRecord, so default values set there don't count as a change.
    // CheckBrowseMode then cancels an insert nobody has touched instead of posting it.
    FModified = false;
    DataEvent(deDataSetChange, 0);
    Fire(AfterInsert, *this);
    Fire(AfterScroll, *this);
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Taken now because FRecordCount grows further down.
    const bool wasEmpty = FRecordCount == 0;
    UpdateCursorPos();
    // The spare buffer takes the active position; a full ring loses its last record.
    MoveBuffer(FRecordCount, FActiveRecord);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    // InitRecord has just set bfInserted, so the flag for an empty dataset must come after it to
    // last.
    if (wasEmpty) SetBookmarkFlag(buffer, bfBOF);
    InternalInsert();
    // The count stops at the ring's size: with 5 buffers, 3 records become 4, but 5 stay 5.
    if (FRecordCount < FBufferCount) ++FRecordCount;
    FCurrentRecord = -1;
    FBOF = false;
    FEOF = false;
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    // Unlike Insert, Append gives up the buffered records and starts again with the new one alone
    // in slot 0. It has to be counted before GetPriorRecords runs.
    ClearBuffers();
    TRecordBuffer buffer = FBuffers[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    FEOF = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

void TDataSet::Edit() {
    // A second Edit, or Edit during an insert, does nothing and fires no events.
    if (IsEditState(FState)) return;
    // There is no record to edit, so the call becomes an insert and the insert events fire instead
    // of the edit events.
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit, *this);
    // SetState comes only after this succeeds, so a failed InternalEdit leaves the dataset
    // browsing.
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    Fire(AfterEdit, *this);
}

void TDataSet::UpdateRecord() {
    if (!IsEditState(FState) && FState != dsSetKey) DatabaseError(msg::NotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
    // In dsBrowse this raises NotEditing. In dsSetKey it passes, and the next line then returns
    // without posting a record.
    UpdateRecord();
    if (!IsEditState(FState)) return;
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforePost, *this);
    // When the post fails, the exception skips SetState, so the dataset stays in edit or insert
    // mode and the values can be corrected and posted again.
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterPost, *this);
}

void TDataSet::Cancel() {
    if (!IsEditState(FState)) return;
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforeCancel, *this);
    // Remembered here because SetState below overwrites FState.
    const bool wasInsert = FState == dsInsert;
    if (!wasInsert) UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    if (wasInsert) {
        // The inserted buffer leaves the ring; the records around it are read again.
        CursorPosChanged();
    }
    Resync(0);
    Fire(AfterCancel, *this);
}

void TDataSet::Delete() {
    CheckActive();
    // Deleting a record that is still being inserted only cancels the insert; no delete events
    // fire and InternalDelete isn't called.
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    if (FRecordCount == 0) DatabaseError(msg::DataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforeDelete, *this);
    Fire(BeforeScroll, *this);
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    // Delete may also start from dsEdit, so the state is brought back to dsBrowse here.
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterDelete, *this);
    Fire(AfterScroll, *this);
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    if (IsEditState(FState)) {
        // Comes before the FModified test, so that a value a listener writes on deUpdateRecord can
        // still turn a cancel into a post.
        UpdateRecord();
        if (FModified)
            Post();
        else
            Cancel();
    } else if (FState == dsSetKey) {
        Post();
    }
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    Fire(BeforeRefresh, *this);
    UpdateCursorPos();
    InternalRefresh();
    Resync(0);
    Fire(AfterRefresh, *this);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    // Set last; Insert and Append replace it afterwards when the record needs bfBOF or bfEOF.
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() {
    Fire(OnNewRecord, *this);
}

void TDataSet::CheckRequiredFields() {
    for (int32_t i = 0; i < FFields.Count(); ++i) {
        TField* field = FFields.Fields(i);
        // Read-only fields are passed over, as the user couldn't fill them, and so are calculated
        // and lookup fields. The first missing value ends the check, and since this runs inside
        // CheckOperation, OnPostError sees the error.
        if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
            field->IsNull())
            DatabaseError(rtl::Format(msg::FieldRequired, field->DisplayName()), this);
    }
}

void TDataSet::InternalPost() {
    CheckRequiredFields();
}

void TDataSet::InternalHandleException() {
    // Has to run inside a catch block: elsewhere current_exception is null, and
    // HandleApplicationException returns at once on null.
    HandleApplicationException(std::current_exception());
}

// ---- Field data ----------------------------------------------------------------------------

TRecordBuffer TDataSet::GetActiveRecordBuffer() const {
    switch (FState) {
        case dsBrowse:
            return IsEmpty() ? nullptr : ActiveBuffer();
        case dsEdit:
        case dsInsert:
            return ActiveBuffer();
        case dsCalcFields:
        case dsInternalCalc:
            return FCalcBuffer;
        case dsFilter:
            return FFilterBuffer;
        // Other states, dsOldValue and dsSetKey among them, have no buffer here, so
        // GetCalcFieldData reports null and SetCalcFieldData writes nothing.
        default:
            return nullptr;
    }
}

bool TDataSet::GetFieldData(TField*, void*) {
    // False means null, so a dataset that doesn't override this shows its data fields as empty.
    return false;
}

void TDataSet::SetFieldData(TField*, const void*) {}

namespace {

bool NeedsConversion(TFieldType type) {
    return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
}

}  // namespace

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
    // A null buffer only asks whether the field has a value, so there is nothing to convert.
    if (nativeFormat || buffer == nullptr || !NeedsConversion(field->DataType()))
        return GetFieldData(field, buffer);
    // Sized for a TSQLTimeStamp and aligned to 8, so the one buffer serves all four converted
    // types.
    alignas(8) uint8_t native[sizeof(TSQLTimeStamp)] = {};
    const bool notNull = GetFieldData(field, native);
    // For a null field the caller's buffer is left untouched.
    if (notNull) DataConvert(field, native, buffer, false);
    return notNull;
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
    // A null buffer means the field is being cleared and passes straight through.
    if (nativeFormat || buffer == nullptr || !NeedsConversion(field->DataType())) {
        SetFieldData(field, buffer);
        return;
    }
    alignas(8) uint8_t native[sizeof(TSQLTimeStamp)] = {};
    DataConvert(field, buffer, native, true);
    SetFieldData(field, native);
}

void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
    const TFieldType type = field->DataType();
    if (!NeedsConversion(type)) {
        std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
        return;
    }
    if (toNative) {
        rtl::TDateTime value;
        // Values are copied with memcpy rather than through a cast pointer, since the bytes need
        // not be aligned for their type.
        std::memcpy(&value, source, sizeof value);
        if (type == ftDate) {
            const int32_t v = DateTimeToNativeDate(value);
            std::memcpy(dest, &v, sizeof v);
        } else if (type == ftTime) {
            const int32_t v = DateTimeToNativeTime(value);
            std::memcpy(dest, &v, sizeof v);
        } else if (type == ftDateTime) {
            const double v = DateTimeToNativeDateTime(value);
            std::memcpy(dest, &v, sizeof v);
        } else {
            const TSQLTimeStamp v = DateTimeToSQLTimeStamp(value);
            std::memcpy(dest, &v, sizeof v);
        }
        return;
    }
    rtl::TDateTime value = 0;
    if (type == ftDate) {
        int32_t v;
        std::memcpy(&v, source, sizeof v);
        value = NativeDateToDateTime(v);
    } else if (type == ftTime) {
        int32_t v;
        std::memcpy(&v, source, sizeof v);
        value = NativeTimeToDateTime(v);
    } else if (type == ftDateTime) {
        double v;
        std::memcpy(&v, source, sizeof v);
        value = NativeDateTimeToDateTime(v);
    } else {
        TSQLTimeStamp v;
        std::memcpy(&v, source, sizeof v);
        value = SQLTimeStampToDateTime(v);
    }
    std::memcpy(dest, &value, sizeof value);
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
    return nullptr;
}

void TDataSet::CloseBlob(TField*) {}

// ---- Calculated and lookup fields ----------------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer buffer) {
    if (buffer != nullptr && FCalcFieldsSize > 0)
        std::memset(buffer + CalcFieldsOffset(), 0, static_cast<size_t>(FCalcFieldsSize));
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (FCalcFieldsSize == 0 && !OnCalcFields) return;
    const TDataSetState old = SetTempState(dsCalcFields);
    // Saved because a handler may cause another record to be calculated; the outer calculation
    // then finds its own buffer again.
    TRecordBuffer oldCalc = FCalcBuffer;
    try {
        CalculateFields(buffer);
    } catch (...) {
        FCalcBuffer = oldCalc;
        RestoreState(old);
        throw;
    }
    FCalcBuffer = oldCalc;
    RestoreState(old);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
    // SetCalcFieldData finds its target through this pointer, so it must be set before a lookup or
    // handler writes.
    FCalcBuffer = buffer;
    // Fields the handler doesn't assign thus read as null instead of keeping an earlier result.
    ClearCalcFields(buffer);
    if (FState != dsCalcFields && FState != dsInternalCalc) {
        // A field change outside the calc state: compute in the calc state over that buffer.
        const TDataSetState old = SetTempState(dsCalcFields);
        try {
            for (int32_t i = 0; i < FFields.Count(); ++i)
                if (FFields.Fields(i)->FieldKind() == fkLookup) CalcLookupValue(FFields.Fields(i));
            Fire(OnCalcFields, *this);
        } catch (...) {
            RestoreState(old);
            throw;
        }
        RestoreState(old);
        return;
    }
    // Lookup values come first so that the OnCalcFields handler can read them.
    for (int32_t i = 0; i < FFields.Count(); ++i)
        if (FFields.Fields(i)->FieldKind() == fkLookup) CalcLookupValue(FFields.Fields(i));
    Fire(OnCalcFields, *this);
}

void TDataSet::CalcLookupValue(TField* field) {
    TDataSet* lookup = field->LookupDataSet();
    if (lookup == nullptr || !lookup->Active() || field->KeyFields().empty()) return;
    const rtl::Variant keys = FieldValues(field->KeyFields());
    const rtl::Variant value =
        lookup->Lookup(field->LookupKeyFields(), keys, field->LookupResultField());
    // A lookup that returns Null clears the field, as SetValue turns Null into Clear.
    field->SetValue(value);
}

bool TDataSet::GetCalcFieldData(TField* field, void* buffer) {
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr || FCalcFieldsSize == 0) return false;
    // Each slot is one flag byte followed by the value. An ftInteger takes 5 bytes: the flag at 0
    // and the number at 1 to 4. A zero flag means null.
    const uint8_t* slot = record + CalcFieldsOffset() + field->Offset();
    if (slot[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
    return true;
}

void TDataSet::SetCalcFieldData(TField* field, const void* buffer) {
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr || FCalcFieldsSize == 0) return;
    uint8_t* slot = record + CalcFieldsOffset() + field->Offset();
    // The copy below takes this many bytes even for a shorter text, so the caller must supply a
    // full buffer, as the text fields do with zero padding.
    const auto size = static_cast<size_t>(field->DataSize());
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer == nullptr) {
        std::memset(slot + 1, 0, size);
        return;
    }
    // Exactly the field's declared bytes; text keeps its terminator inside them.
    std::memcpy(slot + 1, buffer, size);
    // The value starts at slot 1, so its last two bytes are size - 1 and size. For a Size of 3 the
    // data is 8 bytes and slots 7 and 8 hold the terminator.
    if (field->DataType() == ftWideString && size >= 2) {
        slot[size - 1] = 0;
        slot[size] = 0;
    } else if ((field->DataType() == ftString || field->DataType() == ftFixedChar ||
                field->DataType() == ftGuid) &&
               size >= 1) {
        slot[size] = 0;
    }
}

// ---- Filtering and searching ---------------------------------------------------------------

bool TDataSet::RunFilterRecord(TRecordBuffer buffer) {
    if (!FOnFilterRecord) return true;
    // In dsFilter fields read from FFilterBuffer, so the handler sees the record under test and
    // not the active one.
    const TDataSetState old = SetTempState(dsFilter);
    TRecordBuffer oldFilter = FFilterBuffer;
    FFilterBuffer = buffer;
    bool accept = true;
    try {
        FOnFilterRecord(*this, accept);
    } catch (...) {
        // A failing handler rejects the record, and the exception goes to the application hook
        // instead of the caller, so a scan over records can carry on.
        accept = false;
        InternalHandleException();
    }
    FFilterBuffer = oldFilter;
    RestoreState(old);
    return accept;
}

void TDataSet::SetFilterText(const std::string& value) {
    // Settles a pending edit before the filter changes. If that raises, the old filter text stays.
    if (Active()) CheckBrowseMode();
    FFilterText = value;
}

void TDataSet::SetFiltered(bool value) {
    if (Active()) CheckBrowseMode();
    FFiltered = value;
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
    if (Active()) CheckBrowseMode();
    FFilterOptions = value;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent value) {
    if (Active()) CheckBrowseMode();
    FOnFilterRecord = std::move(value);
}

bool TDataSet::FindRecord(bool, bool) {
    return false;
}

bool TDataSet::Locate(const std::string&, const rtl::Variant&, TLocateOptions) {
    return false;
}

rtl::Variant TDataSet::Lookup(const std::string&, const rtl::Variant&, const std::string&) {
    // CalcLookupValue stores this Null as a cleared field.
    return rtl::Variant::Null();
}

}  // namespace db

// TDataSet: opening and closing, the buffer ring, navigation and bookmarks.

#include "platform/db/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/db/data_link.h"
#include "platform/rtl/format.h"

namespace db {

TDataSet::TDataSet() : FFields(this), FFieldDefs(this) {}

TDataSet::~TDataSet() {
    // A descendant has closed the dataset already; only the sources are left to cut loose
    // (without calling back into the half-destroyed dataset).
    const std::vector<TDataSource*> sources = FDataSources;
    FDataSources.clear();
    for (TDataSource* source : sources) {
        // Set directly because SetDataSet would call RemoveDataSource on this object. UpdateState
        // then finds no dataset, goes to dsInactive and deactivates the links.
        source->FDataSet = nullptr;
        source->UpdateState();
    }
}

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError(msg::DataSetClosed, this);
}

void TDataSet::CheckInactive() const {
    // dsOpening is tested as well, so the field list cannot be changed through AddField while the
    // cursor is being opened.
    if (Active() || FState == dsOpening) DatabaseError(msg::DataSetOpen, this);
}

void TDataSet::SetState(TDataSetState value) {
    if (FState == value) return;
    FState = value;
    // Every real change of state starts with a clean FModified, cleared before the sources are
    // told.
    FModified = false;
    DataEvent(deUpdateState, 0);
}

// Switches state without telling anyone: no deUpdateState goes out, FModified is kept, and the
// raised count holds back events meanwhile. Each call needs a RestoreState with the returned
// value, also when an error occurs, or the controls stay disabled.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
    const TDataSetState old = FState;
    FState = value;
    ++FDisableCount;
    return old;
}

void TDataSet::RestoreState(TDataSetState value) {
    FState = value;
    // Lowers the count directly instead of through EnableControls, so no catch-up event follows.
    --FDisableCount;
}

// ---- Opening and closing -------------------------------------------------------------------

void TDataSet::SetActive(bool value) {
    if (Active() == value) return;
    if (value) {
        Fire(BeforeOpen, *this);
        try {
            // Written directly rather than through SetState: sources are not told of dsOpening and
            // first hear of the dataset when it reaches dsBrowse.
            FState = dsOpening;
            OpenCursor(false);
        } catch (...) {
            FState = dsInactive;
            try {
                // Frees whatever the failed opening had set up. A second error from here is
                // swallowed so that the caller gets the first one.
                CloseCursor();
            } catch (...) {
            }
            throw;
        }
        SetState(dsBrowse);
        Fire(AfterOpen, *this);
        if (!IsEmpty()) Fire(AfterScroll, *this);
    } else {
        Fire(BeforeClose, *this);
        // Announced before the cursor closes, so links let go while the buffers still exist.
        SetState(dsInactive);
        CloseCursor();
        Fire(AfterClose, *this);
    }
}

// With infoQuery only the field definitions are read. FInternalOpenComplete then stays false, and
// CloseCursor will not call InternalClose.
void TDataSet::OpenCursor(bool infoQuery) {
    if (infoQuery)
        InternalInitFieldDefs();
    else
        DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
    // Taken before InternalOpen, which may add fields: none at this point means the dataset runs
    // on default fields.
    FDefaultFields = FieldCount() == 0;
    InternalOpen();
    // Must precede UpdateBufferCount, which does nothing without it. If InternalOpen throws, it
    // stays false and CloseCursor skips InternalClose.
    FInternalOpenComplete = true;
    UpdateBufferCount();
    ClearBuffers();
    InternalFirst();
    GetNextRecords();
    // Reading the first record cleared both flags. FEOF is set just for an empty dataset; even if
    // every record fits in the ring, it stays false until a move tries to pass the last one.
    FBOF = true;
    FEOF = FRecordCount == 0;
}

void TDataSet::CloseCursor() {
    ClearBuffers();
    // Frees the record buffers while the cursor is still open, ahead of InternalClose.
    SetBufferCount(0);
    if (FInternalOpenComplete) {
        // Cleared before the call, so a repeated CloseCursor does not close twice even if
        // InternalClose throws.
        FInternalOpenComplete = false;
        InternalClose();
    }
    FCalcBuffer = nullptr;
    FFilterBuffer = nullptr;
}

void TDataSet::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    // The dataset is closed here, so the cursor is opened briefly for the definitions alone.
    // FState is written directly both ways, and the sources notice nothing.
    const TDataSetState old = FState;
    try {
        FState = dsOpening;
        OpenCursor(true);
    } catch (...) {
        FState = old;
        try {
            CloseCursor();
        } catch (...) {
        }
        throw;
    }
    FState = old;
    CloseCursor();
}

void TDataSet::CreateFields() {
    for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef* def = FFieldDefs.Items(i);
        if ((def->Attributes() & faHiddenCol) == 0) def->CreateField(*this);
    }
}

void TDataSet::DestroyFields() {
    FFields.Clear();
}

// With binding true, ties each data field to its definition and lays out the calculated and lookup
// fields; with false, marks the data fields unbound with field number -1. Errors come up at the
// first field that does not fit, leaving those before it bound.
void TDataSet::BindFields(bool binding) {
    FCalcFieldsSize = 0;
    for (int32_t i = 0; i < FFields.Count(); ++i) {
        TField* field = FFields.Fields(i);
        if (!binding) {
            if (field->FieldKind() == fkData) field->FFieldNo = -1;
            continue;
        }
        if (field->FieldKind() == fkData) {
            const TFieldDef* def = FFieldDefs.FindDef(field->FieldName());
            if (def == nullptr)
                DatabaseError(rtl::Format(msg::FieldNotFound, field->FieldName()), this);
            // Types have to match, except that string and fixed char stand in for each other, a
            // memo field accepts a formatted memo, and a blob field accepts any blob type.
            if (def->DataType() != field->DataType() &&
                !(field->DataType() == ftString && def->DataType() == ftFixedChar) &&
                !(field->DataType() == ftFixedChar && def->DataType() == ftString) &&
                !(field->DataType() == ftMemo && def->DataType() == ftFmtMemo) &&
                !(field->DataType() == ftBlob && IsBlobFieldType(def->DataType())))
                DatabaseError(
                    rtl::Format(msg::FieldTypeMismatch, field->FieldName(),
                                FieldTypeName(field->DataType()), FieldTypeName(def->DataType())),
                    this);
            // Comparing the data size for sizes 1 and 2 shows whether the type's storage depends
            // on its size at all. Types of fixed width skip the size check, as does ftGuid.
            if (FieldDataSize(field->DataType(), 1) != FieldDataSize(field->DataType(), 2) &&
                field->DataType() != ftGuid && field->Size() != def->Size())
                DatabaseError(rtl::Format(msg::FieldSizeMismatch, field->FieldName(), field->Size(),
                                          def->Size()),
                              this);
            field->FFieldNo = def->FieldNo();
        } else if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
            field->FFieldNo = -1;
            if (!field->IsBlob()) {
                // Fields are packed one after another, each with one extra byte: data sizes 4 and
                // 8 get offsets 0 and 5, for a total of 14. Blobs take no room here.
                field->FOffset = FCalcFieldsSize;
                FCalcFieldsSize += field->DataSize() + 1;
            }
        }
    }
}

TField* TDataSet::AddField(std::unique_ptr<TField> field) {
    // FFields takes ownership of the field, and the list may change only while the dataset is
    // closed.
    CheckInactive();
    return FFields.Add(std::move(field));
}

TField* TDataSet::FieldByName(std::string_view name) const {
    return FFields.FieldByName(name);
}

void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const {
    size_t pos = 0;
    while (pos < fieldNames.size()) {
        const std::string name = ExtractFieldName(fieldNames, pos);
        // An empty name at the very end is skipped, while one in the middle is looked up like any
        // other. Fields are appended, so callers start with an empty list.
        if (!name.empty() || pos < fieldNames.size()) list.push_back(FieldByName(name));
    }
}

rtl::Variant TDataSet::FieldValues(std::string_view fieldNames) const {
    std::vector<TField*> list;
    GetFieldList(list, fieldNames);
    // A single name yields the plain value; several yield an array numbered from 0 in the order of
    // the names.
    if (list.size() == 1) return list[0]->Value();
    rtl::Variant result = rtl::Variant::CreateArray(0, static_cast<int32_t>(list.size()) - 1);
    for (size_t i = 0; i < list.size(); ++i)
        result.SetItem(static_cast<int32_t>(i), list[i]->Value());
    return result;
}

void TDataSet::SetFieldValues(std::string_view fieldNames, const rtl::Variant& values) {
    std::vector<TField*> list;
    GetFieldList(list, fieldNames);
    // A single field given an array falls through to the loop and takes its first element. The
    // loop counts from the array's own low bound, so an array 1..3 fills three fields from item 1.
    if (list.size() == 1 && !values.IsArray()) {
        list[0]->SetValue(values);
        return;
    }
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->SetValue(values.Item(values.ArrayLowBound() + static_cast<int32_t>(i)));
}

// ---- The buffer ring -----------------------------------------------------------------------

void TDataSet::UpdateBufferCount() {
    // Before opening is complete there is no ring to size; DoInternalOpen calls again once there
    // is.
    if (!IsCursorOpen() || !FInternalOpenComplete) return;
    // At least one record is kept even with no links. Links asking for 1 and 10 give a ring of 10.
    int32_t wanted = 1;
    for (TDataSource* source : FDataSources)
        for (TDataLink* link : source->FDataLinks) wanted = std::max(wanted, link->BufferCount());
    SetBufferCount(wanted);
}

// Sizes the ring to value records plus one spare buffer, which sits behind the last record and
// takes the next one read. 0 frees everything.
void TDataSet::SetBufferCount(int32_t value) {
    if (value == FBufferCount && !(value == 0 && !FBuffers.empty())) return;
    if (value == 0) {
        for (TRecordBuffer& buffer : FBuffers) FreeRecordBuffer(buffer);
        FBuffers.clear();
        FBufferCount = 0;
        FRecordCount = 0;
        FActiveRecord = 0;
        FCurrentRecord = -1;
        return;
    }
    if (value < FBufferCount) {
        // Keep the active record: drop records from the front first, then from the back.
        const int32_t dropFront = std::max(0, FActiveRecord - value + 1);
        // Each turn sends the front buffer to the far end, where the surplus buffers are freed
        // below. No record is copied.
        for (int32_t i = 0; i < dropFront; ++i) MoveBuffer(0, FBufferCount);
        FActiveRecord -= dropFront;
        FRecordCount = std::min(FRecordCount - dropFront, value);
        for (size_t i = static_cast<size_t>(value) + 1; i < FBuffers.size(); ++i)
            FreeRecordBuffer(FBuffers[i]);
        FBuffers.resize(static_cast<size_t>(value) + 1);
        FBufferCount = value;
        // The buffers have shifted, so FCurrentRecord no longer tells which record the cursor
        // stands on.
        CursorPosChanged();
    } else {
        while (FBuffers.size() < static_cast<size_t>(value) + 1)
            FBuffers.push_back(AllocRecordBuffer());
        FBufferCount = value;
        // Fills the new room with the records that follow, then, if those run out, with the ones
        // before. Skipped in set-key state, where the active buffer holds search values and not a
        // row.
        if (FRecordCount > 0 && FState != dsSetKey) {
            GetNextRecords();
            GetPriorRecords();
        }
    }
    if (Active()) DataEvent(deDataSetChange, 0);
}

// Resets the counters alone; the buffers stay allocated. FBOF and FEOF both true is the mark of an
// empty dataset.
void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

// Makes the ring hold just the record in buffer 0, so the caller must have read or moved it there
// first.
void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Moves the buffer at from to position to, shifting those between by one.
void TDataSet::MoveBuffer(int32_t from, int32_t to) {
    // With A B C D, moving 0 to 3 gives B C D A and moving 3 to 0 gives D A B C.
    if (from == to) return;
    auto first = FBuffers.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
}

void TDataSet::SetCurrentRecord(int32_t index) {
    // FCurrentRecord is the ring index the cursor stands on, or -1 when that is unknown, so
    // repeated calls cost nothing.
    if (FCurrentRecord == index) return;
    TRecordBuffer buffer = FBuffers[index];
    // A buffer flagged as lying before the first or after the last record has no position of its
    // own, so the cursor goes to that end instead.
    switch (GetBookmarkFlag(buffer)) {
        case bfCurrent:
        case bfInserted:
            InternalSetToRecord(buffer);
            break;
        case bfBOF:
            InternalFirst();
            break;
        case bfEOF:
            InternalLast();
            break;
    }
    FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the ring's last into the ring; when the ring is full its first record
// drops out (and the active record with it moves one place up).
bool TDataSet::GetNextRecord() {
    TGetMode mode = gmNext;
    if (FRecordCount > 0) {
        // The cursor may stand on another ring record, and the read below is relative to it.
        SetCurrentRecord(FRecordCount - 1);
        // A row being inserted is not in the cursor yet; flagged bfCurrent, it carries the
        // position of an existing record. The cursor now stands on that record, so gmNext would
        // skip it and gmCurrent is used.
        if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
            GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
            mode = gmCurrent;
    }
    // Reads into the spare buffer, so a failed read leaves the ring's records untouched. The
    // cursor may have moved all the same, hence CursorPosChanged.
    if (GetRecord(FBuffers[FRecordCount], mode, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
        ++FRecordCount;
    } else {
        // In a full ring of A B C with D in the spare, this gives B C D and leaves A's buffer as
        // the new spare.
        MoveBuffer(0, FRecordCount);
        // An active record at 0 was the one that dropped out, so index 0 now names the record
        // after it.
        if (FActiveRecord > 0) --FActiveRecord;
    }
    FCurrentRecord = FRecordCount - 1;
    return true;
}

// Reads the record before the ring's first into its front; the active record moves down one
// place with its record. A full ring loses its last record.
bool TDataSet::GetPriorRecord() {
    if (FRecordCount > 0) SetCurrentRecord(0);
    if (GetRecord(FBuffers[FRecordCount], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else {
        // Brings the spare to the front: A B C with Z read becomes Z A B, and C's buffer turns
        // into the spare if the ring was full.
        MoveBuffer(FRecordCount, 0);
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            ++FActiveRecord;
        } else if (FActiveRecord < FRecordCount - 1) {
            // If the active record was the last one, it has just dropped out; the index stays and
            // names its predecessor.
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

// Stops when the ring is full or at the first failed read, and returns how many records were
// added.
int32_t TDataSet::GetNextRecords() {
    int32_t count = 0;
    while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
    return count;
}

int32_t TDataSet::GetPriorRecords() {
    int32_t count = 0;
    while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
    return count;
}

// Rebuilds the ring around the cursor's position. With rmExact a record that cannot be read is an
// error; otherwise the next and then the prior record are tried, and if neither exists the dataset
// shows as empty.
void TDataSet::Resync(TResyncMode mode) {
    if ((mode & rmExact) != 0) {
        CursorPosChanged();
        if (GetRecord(FBuffers[FRecordCount], gmCurrent, true) != grOK)
            DatabaseError(msg::RecordNotFound, this);
    } else if (GetRecord(FBuffers[FRecordCount], gmCurrent, false) != grOK &&
               GetRecord(FBuffers[FRecordCount], gmNext, false) != grOK &&
               GetRecord(FBuffers[FRecordCount], gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // How many records should come before the active one: 5 in a ring of 11 with rmCenter,
    // otherwise as many as now, so the row keeps its place on screen. Must be read before
    // ActivateBuffers sets FActiveRecord to 0.
    int32_t before = (mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord;
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    try {
        while (before > 0 && GetPriorRecord()) --before;
        // Fills the room after the record first; near the end of the data the remaining room is
        // filled from before it.
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        // The ring has been rebuilt in part by now, so the links must hear of it even though the
        // call fails.
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

// ---- Navigation ----------------------------------------------------------------------------

void TDataSet::First() {
    // Comes first, so an error from it leaves the position and the ring as they were.
    CheckBrowseMode();
    Fire(BeforeScroll, *this);
    ClearBuffers();
    try {
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        FBOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    // Reading a record cleared both flags. If nothing was read, FEOF is still true from
    // ClearBuffers.
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    Fire(AfterScroll, *this);
}

void TDataSet::Last() {
    CheckBrowseMode();
    Fire(BeforeScroll, *this);
    ClearBuffers();
    try {
        InternalLast();
        // Records are read backwards and put in front, and the active index grows along with them:
        // C, then B C, then A B C with C active throughout.
        GetPriorRecord();
        GetPriorRecords();
    } catch (...) {
        FEOF = true;
        DataEvent(deDataSetChange, 0);
        throw;
    }
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    Fire(AfterScroll, *this);
}

// Returns how many records were passed, as a positive count in both directions: MoveBy(-3) with
// two records before the active one returns 2 and sets FBOF.
int32_t TDataSet::MoveBy(int32_t distance) {
    CheckBrowseMode();
    int32_t moved = 0;
    if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
        Fire(BeforeScroll, *this);
        FBOF = false;
        FEOF = false;
        const int32_t oldRecordCount = FRecordCount;
        int32_t scrolled = 0;
        try {
            while (distance > 0) {
                if (FActiveRecord < FRecordCount - 1) {
                    ++FActiveRecord;
                } else {
                    // Noted before the read, which changes the record count.
                    const bool full = FRecordCount == FBufferCount;
                    if (!GetNextRecord()) {
                        FEOF = true;
                        break;
                    }
                    // Only a full ring shifts its records when one is added at the end. scrolled
                    // counts that shift: -1 for each record dropped from the front, +1 for each
                    // added there.
                    if (full) --scrolled;
                    FActiveRecord = FRecordCount - 1;
                }
                --distance;
                ++moved;
            }
            while (distance < 0) {
                if (FActiveRecord > 0) {
                    --FActiveRecord;
                } else {
                    if (!GetPriorRecord()) {
                        FBOF = true;
                        break;
                    }
                    ++scrolled;
                    FActiveRecord = 0;
                }
                ++distance;
                ++moved;
            }
        } catch (...) {
            DataEvent(deDataSetChange, 0);
            throw;
        }
        // If the ring has grown, the links reload. Otherwise they get the shift, which
        // TDataLink::DataEvent adds to the start of its window; two steps past the end of a full
        // ring send -2.
        if (FRecordCount != oldRecordCount)
            DataEvent(deDataSetChange, 0);
        else
            DataEvent(deDataSetScroll, scrolled);
        Fire(AfterScroll, *this);
    }
    return moved;
}

// ---- Bookmarks -----------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const {
    if (!Active() || IsEmpty() || FBookmarkSize == 0 ||
        (FState != dsBrowse && FState != dsEdit && FState != dsInsert))
        return {};
    TRecordBuffer buffer = ActiveBuffer();
    // A row that is still being inserted, for example, has no stored position to return.
    if (GetBookmarkFlag(buffer) != bfCurrent) return {};
    TBookmark bookmark(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(buffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (bookmark.empty()) return;
    CheckBrowseMode();
    Fire(BeforeScroll, *this);
    InternalGotoBookmark(bookmark.data());
    // Raises an error if the bookmarked record is gone, and otherwise centres it in the ring.
    Resync(rmExact | rmCenter);
    Fire(AfterScroll, *this);
}

bool TDataSet::BookmarkValid(const TBookmark&) {
    return false;
}

int32_t TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) {
    return 0;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
    return false;
}

// ---- Controls and data sources -------------------------------------------------------------

void TDataSet::DisableControls() {
    // Only the outermost call notes the state and resets the pending event; nested calls just
    // count.
    if (FDisableCount == 0) {
        FDisableState = FState;
        FEnableEvent = deDataSetChange;
    }
    ++FDisableCount;
}

void TDataSet::EnableControls() {
    // A surplus call is ignored, so the count cannot go negative.
    if (FDisableCount == 0) return;
    if (--FDisableCount != 0) return;
    // Makes up for the events held back: one state event if the state differs from the one noted,
    // then a single change event if the dataset was open at both ends.
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

void TDataSet::AddDataSource(TDataSource* source) {
    FDataSources.push_back(source);
    UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
    std::erase(FDataSources, source);
    UpdateBufferCount();
}

// Updates the dataset's own bookkeeping, then passes the event to the sources or holds it back
// while controls are disabled.
void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
    if (event == deFieldChange) {
        auto* field = reinterpret_cast<TField*>(info);
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
        if (FState != dsSetKey) {
            // Calculated fields are refreshed before Change runs, so the field's handlers see
            // values that match the new one.
            if (FCalcFieldsSize != 0 && FAutoCalcFields && field->FieldKind() == fkData)
                CalculateFields(ActiveBuffer());
            field->Change();
        }
    } else if (event == dePropertyChange) {
        FFieldDefs.SetUpdated(false);
    }
    if (!ControlsDisabled()) {
        // A copy, because handlers may connect or disconnect sources.
        const std::vector<TDataSource*> sources = FDataSources;
        for (TDataSource* source : sources) source->DataEvent(event, info);
    } else if ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange) {
        // Closing or a layout change while disabled may leave different fields behind, so
        // EnableControls will send deLayoutChange in place of deDataSetChange.
        FEnableEvent = deLayoutChange;
    }
}

// The counterpart of TDataSource::IsLinkedTo: climbs from a source to its dataset and on to that
// dataset's master, with the same limit of 1000 steps against a loop that does not include this
// dataset.
bool TDataSet::IsLinkedTo(const TDataSource* dataSource) const {
    int32_t guard = 0;
    while (dataSource != nullptr && guard++ < 1000) {
        const TDataSet* ds = dataSource->DataSet();
        if (ds == nullptr) return false;
        if (ds == this) return true;
        dataSource = ds->GetDataSource();
    }
    return false;
}

bool TDataSet::GetIsIndexField(const TField*) const {
    return false;
}

}  // namespace db

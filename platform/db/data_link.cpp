// Data sources and data links.

#include "platform/db/data_link.h"

#include <algorithm>

namespace db {

// ---- TDataSource ---------------------------------------------------------------------------

TDataSource::~TDataSource() {
    while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
    // The loop above ends because each SetDataSource(nullptr) takes its link out of FDataLinks.
    // With no links left, this unregisters from the dataset and, if the state was not yet
    // dsInactive, fires OnStateChange one last time.
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* value) {
    if (value == FDataSet) return;
    // Checked before anything changes, so a refused dataset leaves the old connection intact. A
    // detail dataset whose master is this source would be refused. nullptr passes, since
    // IsLinkedTo answers false for it.
    if (IsLinkedTo(value)) DatabaseError(msg::CircularDataLink, this);
    if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
    FDataSet = value;
    if (FDataSet != nullptr) FDataSet->AddDataSource(this);
    UpdateState();
}

// Needs no test for an unchanged value: UpdateState compares states itself.
void TDataSource::SetEnabled(bool value) {
    FEnabled = value;
    UpdateState();
}

// A dataset already in edit or insert state is left as it is, and so is a closed one.
void TDataSource::Edit() {
    if (FAutoEdit && FDataSet != nullptr && FDataSet->State() == dsBrowse) FDataSet->Edit();
}

// Climbs from the dataset to its master source, then to that source's dataset, and so on. The
// guard ends the climb after 1000 steps should the chain loop without passing through this source.
bool TDataSource::IsLinkedTo(const TDataSet* dataset) const {
    int32_t guard = 0;
    while (dataset != nullptr && guard++ < 1000) {
        const TDataSource* master = dataset->GetDataSource();
        if (master == nullptr) return false;
        if (master == this) return true;
        dataset = master->DataSet();
    }
    return false;
}

void TDataSource::UpdateState() {
    const TDataSetState state = FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive;
    const bool changed = state != FState;
    // Stored before the links are told, because TDataLink::UpdateState reads it through State().
    FState = state;
    // A copy, because a link's handlers may attach or detach links and so change FDataLinks during
    // the loop.
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links) link->UpdateState();
    if (changed && OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
    // Handled ahead of the FEnabled test because UpdateState takes FEnabled into account itself.
    // Other events stop at a disabled source.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!FEnabled) return;
    // Links hear of the event before the source's own handlers do, so on deUpdateRecord they have
    // written their values when OnUpdateData runs.
    NotifyDataLinks(event, info);
    switch (event) {
        case deFieldChange:
            if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
            break;
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            if (OnDataChange) OnDataChange(*this, nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(*this);
            break;
        default:
            break;
    }
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
    // Works on a copy and looks each link up again before calling it: a link detached or destroyed
    // by an earlier link's handler is skipped, and one added meanwhile waits for the next event.
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links)
        if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end())
            link->DataEvent(event, info);
}

void TDataSource::AddDataLink(TDataLink* link) {
    FDataLinks.push_back(link);
    // The new link may want a larger window than the ring holds. A closed dataset ignores this and
    // sizes its ring on opening.
    if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
    std::erase(FDataLinks, link);
    if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

// ---- TDataLink -----------------------------------------------------------------------------

TDataLink::~TDataLink() {
    // Just unhooks. UpdateState is not called, since ActiveChanged and EditingChanged could no
    // longer reach a derived class from here.
    if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* value) {
    if (value == FDataSource) return;
    if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
    FDataSource = value;
    if (FDataSource != nullptr) FDataSource->AddDataLink(this);
    UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
    if (FReadOnly == value) return;
    FReadOnly = value;
    // A link that becomes read-only while the dataset is being edited drops its Editing flag here,
    // and regains it when made writable again.
    UpdateState();
}

void TDataLink::SetBufferCount(int32_t value) {
    value = std::max(value, 1);
    if (FBufferCount == value) return;
    FBufferCount = value;
    if (TDataSet* ds = DataSet()) {
        // The ring is resized first, as UpdateRange fits the window to the records the ring then
        // holds.
        ds->UpdateBufferCount();
        if (FActive) UpdateRange();
    }
}

int32_t TDataLink::ActiveRecord() const {
    TDataSet* ds = DataSet();
    if (ds == nullptr || ds->State() == dsSetKey) return 0;
    // Turns a ring index into a window row: active record 5 with the window starting at 3 is row
    // 2.
    return ds->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int32_t value) {
    TDataSet* ds = DataSet();
    if (ds == nullptr || ds->State() == dsSetKey) return;
    const int32_t index = value + FFirstRecord;
    // Moves the index alone: no event is sent and the cursor stays put, so a caller that reads
    // other rows must set the old row back. Rows outside the ring are ignored; max lets index 0
    // through when the ring is empty.
    if (index >= 0 && index < std::max(ds->FRecordCount, 1)) ds->FActiveRecord = index;
}

int32_t TDataLink::RecordCount() const {
    TDataSet* ds = DataSet();
    if (ds == nullptr || !FActive) return 0;
    if (ds->State() == dsSetKey) return 1;
    // With 10 records in the ring, a window of 5 starting at 7 holds 3.
    return std::clamp(ds->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
    if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
    // Entering edit state sends deUpdateState, which sets FEditing through UpdateState before this
    // line is reached. That event is held back while the dataset's controls are disabled.
    return FEditing;
}

void TDataLink::UpdateRecord() {
    // Keeps DataEvent from calling RecordChanged for the fields UpdateData itself writes, which
    // could make a control reload while it is still storing. Cleared on failure too, or the link
    // would stay deaf to later changes.
    FUpdating = true;
    try {
        UpdateData();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

void TDataLink::UpdateState() {
    TDataSet* ds = DataSet();
    const bool active =
        FDataSource != nullptr && FDataSource->Enabled() && ds != nullptr && ds->Active();
    // Activity is settled before editing, so when a dataset closes ActiveChanged runs ahead of
    // EditingChanged.
    SetActive(active);
    SetEditing(active && !FReadOnly &&
               (FDataSource->State() == dsEdit || FDataSource->State() == dsInsert ||
                FDataSource->State() == dsSetKey));
}

void TDataLink::SetActive(bool value) {
    if (FActive == value) return;
    FActive = value;
    // The window is placed before ActiveChanged runs, so its handlers already see valid rows.
    FFirstRecord = 0;
    if (value) UpdateRange();
    ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
    if (FEditing == value) return;
    FEditing = value;
    EditingChanged();
}

void TDataLink::UpdateRange() {
    TDataSet* ds = DataSet();
    if (ds == nullptr) return;
    const int32_t active = ds->FActiveRecord;
    if (active < FFirstRecord) FFirstRecord = active;
    // Moves the window just far enough: with 3 rows from 0 and active record 5, it starts at 3 and
    // shows 3 to 5.
    if (active >= FFirstRecord + FBufferCount) FFirstRecord = active - FBufferCount + 1;
    // Pulls back a window that runs past the last record: 3 rows from 8 with 10 records start at 7
    // instead. With fewer records than rows it starts at 0.
    if (FFirstRecord + FBufferCount > ds->FRecordCount)
        FFirstRecord = std::min(active, std::max(0, ds->FRecordCount - FBufferCount));
    FFirstRecord = std::max(FFirstRecord, 0);
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
    if (!FActive) return;
    switch (event) {
        case deFieldChange:
        case deRecordChange:
            if (!FUpdating)
                RecordChanged(event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
            break;
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange: {
            const int32_t oldFirst = FFirstRecord;
            const auto shift = event == deDataSetScroll ? static_cast<int32_t>(info) : 0;
            // The ring's records have moved by shift places, so the window first follows its
            // records and UpdateRange then brings it back over the active one. In a full ring of 3
            // with a window of 3, one step past the end gives shift -1: the start goes from 0 to
            // -1 and back to 0, and the distance reported is 0 - (0 - 1) = 1.
            FFirstRecord += shift;
            if (DataSet()->State() != dsSetKey) UpdateRange();
            if (event == deDataSetScroll)
                DataSetScrolled(FFirstRecord - (oldFirst + shift));
            else if (event == deLayoutChange)
                LayoutChanged();
            else
                DataSetChanged();
            break;
        }
        case deUpdateRecord:
            UpdateRecord();
            break;
        case deCheckBrowseMode:
            CheckBrowseMode();
            break;
        case deFocusControl:
            FocusControl(reinterpret_cast<TField*>(info));
            break;
        default:
            break;
    }
}

// ---- TMasterDataLink -----------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& value) {
    if (FFieldNames == value) return;
    FFieldNames = value;
    ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
    // Emptied first, because the old pointers may belong to fields the master no longer has.
    FFields.clear();
    if (Active()) {
        try {
            DataSet()->GetFieldList(FFields, FFieldNames);
        } catch (...) {
            // A name that fails may come after others that were found; a half-filled list would
            // let RecordChanged run with the wrong fields.
            FFields.clear();
            throw;
        }
    }
    // With the detail closed, the field list is still refreshed but no handler runs.
    if (FDataSet == nullptr || !FDataSet->Active()) return;
    if (Active() && !FFields.empty()) {
        if (OnMasterChange) OnMasterChange(nullptr);
    } else if (OnMasterDisable) {
        OnMasterDisable();
    }
}

void TMasterDataLink::CheckBrowseMode() {
    // Passes the master's request on, so the detail settles its own pending edit before the master
    // moves.
    if (FDataSet != nullptr && FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
    if (FDataSet == nullptr || !FDataSet->Active() || FFields.empty() || !OnMasterChange) return;
    // nullptr means the whole record changed and so passes; a single field passes only if it is in
    // the list.
    if (field == nullptr || std::find(FFields.begin(), FFields.end(), field) != FFields.end())
        OnMasterChange(field);
}

}  // namespace db

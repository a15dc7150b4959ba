#pragma once

// A small dataset for the framework's tests: a vector of records behind the record-buffer
// protocol. Record buffer: per column one flag byte (1 = has a value) and the native value,
// then the record id (uint32, the bookmark) and the bookmark flag, then the calculated fields.
// BLOB values live beside the buffers, one optional string per BLOB column.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/db/variant_convert.h"

namespace db::test {

struct Column {
    std::string Name;
    TFieldType Type;
    int32_t Size = 0;
    bool Required = false;
};

class MemoryDataSet : public TDataSet {
  public:
    explicit MemoryDataSet(std::vector<Column> columns);
    ~MemoryDataSet() override;

    // Rows stored; the tests read these to check what Post wrote.
    int32_t StoredCount() const { return static_cast<int32_t>(FRecords.size()); }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    // Calls of GetRecord, to see how often the ring reads.
    int32_t GetRecordCalls() const { return FGetRecordCalls; }
    // Makes the next InternalPost fail with message (once).
    void FailNextPost(std::string message) { FFailPost = std::move(message); }

    bool BookmarkValid(const TBookmark& bookmark) override;
    int32_t CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override;
    bool GetFieldData(TField* field, void* buffer) override;
    void SetFieldData(TField* field, const void* buffer) override;
    std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
    bool Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                TLocateOptions options) override;
    rtl::Variant Lookup(const std::string& keyFields, const rtl::Variant& keyValues,
                        const std::string& resultFields) override;
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(TFilterRecordEvent value) override;

  protected:
    TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(TRecordBuffer& buffer) override;
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
    void InternalInitRecord(TRecordBuffer buffer) override;
    int32_t GetRecordSize() const override { return FDataSize; }
    void GetBookmarkData(TRecordBuffer buffer, void* data) const override;
    void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override;
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
    void InternalFirst() override { FCursor = -1; }
    void InternalLast() override { FCursor = static_cast<int64_t>(FRecords.size()); }
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalSetToRecord(TRecordBuffer buffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    void InternalInitFieldDefs() override;
    bool IsCursorOpen() const override { return FOpen; }
    void InternalPost() override;
    void InternalDelete() override;
    void InternalEdit() override;
    void InternalInsert() override;
    void InternalAddRecord(TRecordBuffer buffer, bool append) override;
    int64_t GetRecordCount() const override;
    int64_t GetRecNo() const override;
    void SetRecNoImpl(int64_t value) override;
    bool GetCanModify() const override { return !FReadOnly; }
    int32_t CalcFieldsOffset() const override { return FDataSize + 5; }
    TRecordBuffer GetActiveRecordBuffer() const override;

  private:
    struct Record {
        uint32_t Id;
        std::vector<uint8_t> Data;
        std::vector<std::optional<std::string>> Blobs;
    };
    class BlobStream;

    uint32_t IdOf(TRecordBuffer buffer) const;
    int64_t IndexOfId(uint32_t id) const;
    int32_t BlobSlot(const TField* field) const;
    void LoadRecord(size_t index, TRecordBuffer buffer);
    void StoreRecord(TRecordBuffer buffer, Record& record);
    bool Accepted(TRecordBuffer buffer);
    bool FindKey(const std::string& keyFields, const rtl::Variant& keyValues,
                 TLocateOptions options, int64_t& found);

    std::vector<Column> FColumns;
    std::vector<int32_t> FOffsets;    // per column, the flag byte
    std::vector<int32_t> FBlobSlots;  // per column, -1 or the BLOB slot
    int32_t FBlobCount = 0;
    int32_t FDataSize = 0;
    std::vector<Record> FRecords;
    std::map<const uint8_t*, std::vector<std::optional<std::string>>> FBufferBlobs;
    int64_t FCursor = -1;
    int64_t FInsertAt = 0;
    uint32_t FNextId = 1;
    bool FOpen = false;
    bool FReadOnly = false;
    int32_t FGetRecordCalls = 0;
    std::string FFailPost;
    TRecordBuffer FEditCopy = nullptr;
    TRecordBuffer FScratch = nullptr;
    bool FScratchActive = false;
};

// ---- Implementation (header-only: each test is its own program) ----------------------------

class MemoryDataSet::BlobStream : public TStream {
  public:
    BlobStream(MemoryDataSet& owner, TField* field, TRecordBuffer buffer, TBlobStreamMode mode)
        : FOwner(owner), FField(field), FBuffer(buffer), FMode(mode) {
        const auto& value = owner.FBufferBlobs[buffer][static_cast<size_t>(owner.BlobSlot(field))];
        if (mode != bmWrite && value) {
            FData.Write(value->data(), static_cast<int32_t>(value->size()));
            FData.SetPosition(0);
        }
        if (mode == bmWrite) FWritten = true;
    }
    ~BlobStream() override {
        if (!FWritten) return;
        FOwner.FBufferBlobs[FBuffer][static_cast<size_t>(FOwner.BlobSlot(FField))] = FData.Data();
        try {
            FOwner.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
        } catch (...) {
            FOwner.InternalHandleException();
        }
    }
    int32_t Read(void* buffer, int32_t count) override { return FData.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override {
        FWritten = true;
        return FData.Write(buffer, count);
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FData.Seek(offset, origin); }
    int64_t GetSize() override { return FData.GetSize(); }
    void SetSize(int64_t size) override {
        FWritten = true;
        FData.SetSize(size);
    }

  private:
    MemoryDataSet& FOwner;
    TField* FField;
    TRecordBuffer FBuffer;
    TBlobStreamMode FMode;
    TMemoryStream FData;
    bool FWritten = false;
};

inline MemoryDataSet::MemoryDataSet(std::vector<Column> columns) : FColumns(std::move(columns)) {
    for (const Column& c : FColumns) {
        FOffsets.push_back(FDataSize);
        FBlobSlots.push_back(IsBlobFieldType(c.Type) ? FBlobCount++ : -1);
        FDataSize += 1 + FieldDataSize(c.Type, c.Size);
    }
}

inline MemoryDataSet::~MemoryDataSet() {
    Close();
}

inline TRecordBuffer MemoryDataSet::AllocRecordBuffer() {
    const size_t size = static_cast<size_t>(FDataSize + 5 + CalcFieldsSize());
    auto* buffer = new uint8_t[size]();
    FBufferBlobs[buffer].assign(static_cast<size_t>(FBlobCount), std::nullopt);
    return buffer;
}

inline void MemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    FBufferBlobs.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
}

inline uint32_t MemoryDataSet::IdOf(TRecordBuffer buffer) const {
    uint32_t id;
    std::memcpy(&id, buffer + FDataSize, sizeof id);
    return id;
}

inline int64_t MemoryDataSet::IndexOfId(uint32_t id) const {
    for (size_t i = 0; i < FRecords.size(); ++i)
        if (FRecords[i].Id == id) return static_cast<int64_t>(i);
    return -1;
}

inline int32_t MemoryDataSet::BlobSlot(const TField* field) const {
    return FBlobSlots[static_cast<size_t>(field->FieldNo() - 1)];
}

inline void MemoryDataSet::LoadRecord(size_t index, TRecordBuffer buffer) {
    const Record& r = FRecords[index];
    std::memcpy(buffer, r.Data.data(), r.Data.size());
    std::memcpy(buffer + FDataSize, &r.Id, sizeof r.Id);
    buffer[FDataSize + 4] = bfCurrent;
    FBufferBlobs[buffer] = r.Blobs;
}

inline void MemoryDataSet::StoreRecord(TRecordBuffer buffer, Record& record) {
    record.Data.assign(buffer, buffer + FDataSize);
    record.Blobs = FBufferBlobs[buffer];
}

inline bool MemoryDataSet::Accepted(TRecordBuffer buffer) {
    return !Filtered() || RunFilterRecord(buffer);
}

inline TGetResult MemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
    ++FGetRecordCalls;
    const auto count = static_cast<int64_t>(FRecords.size());
    for (;;) {
        if (mode == gmNext) {
            if (FCursor >= count - 1) {
                FCursor = count;
                return grEOF;
            }
            ++FCursor;
        } else if (mode == gmPrior) {
            if (FCursor <= 0) {
                FCursor = -1;
                return grBOF;
            }
            --FCursor;
        } else if (FCursor < 0 || FCursor >= count) {
            return grError;
        }
        LoadRecord(static_cast<size_t>(FCursor), buffer);
        if (Accepted(buffer)) break;
        if (mode == gmCurrent) return grError;
    }
    GetCalcFields(buffer);
    return grOK;
}

inline void MemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
    std::memset(buffer, 0, static_cast<size_t>(FDataSize + 5));
    FBufferBlobs[buffer].assign(static_cast<size_t>(FBlobCount), std::nullopt);
}

inline void MemoryDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) const {
    std::memcpy(data, buffer + FDataSize, 4);
}

inline void MemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
    if (data != nullptr) std::memcpy(buffer + FDataSize, data, 4);
}

inline TBookmarkFlag MemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
    return static_cast<TBookmarkFlag>(buffer[FDataSize + 4]);
}

inline void MemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
    buffer[FDataSize + 4] = value;
}

inline void MemoryDataSet::InternalGotoBookmark(const void* bookmark) {
    uint32_t id;
    std::memcpy(&id, bookmark, sizeof id);
    FCursor = IndexOfId(id);
}

inline void MemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    const uint32_t id = IdOf(buffer);
    if (id != 0) FCursor = IndexOfId(id);
}

inline void MemoryDataSet::InternalInitFieldDefs() {
    FieldDefs().Clear();
    for (const Column& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
}

inline void MemoryDataSet::InternalOpen() {
    FOpen = true;
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    FCursor = -1;
    FScratch = AllocRecordBuffer();
}

inline void MemoryDataSet::InternalClose() {
    if (FEditCopy != nullptr) FreeRecordBuffer(FEditCopy);
    if (FScratch != nullptr) FreeRecordBuffer(FScratch);
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FOpen = false;
}

inline void MemoryDataSet::InternalEdit() {
    if (FEditCopy == nullptr) FEditCopy = AllocRecordBuffer();
    std::memcpy(FEditCopy, ActiveBuffer(), static_cast<size_t>(FDataSize + 5));
    FBufferBlobs[FEditCopy] = FBufferBlobs[ActiveBuffer()];
}

inline void MemoryDataSet::InternalInsert() {
    FInsertAt = std::clamp<int64_t>(FCursor, 0, static_cast<int64_t>(FRecords.size()));
}

inline void MemoryDataSet::InternalPost() {
    TDataSet::InternalPost();
    if (!FFailPost.empty()) {
        const std::string message = std::move(FFailPost);
        FFailPost.clear();
        DatabaseError(message, this);
    }
    TRecordBuffer buffer = ActiveBuffer();
    if (State() == dsInsert) {
        Record record{FNextId++, {}, {}};
        StoreRecord(buffer, record);
        int64_t at =
            GetBookmarkFlag(buffer) == bfEOF ? static_cast<int64_t>(FRecords.size()) : FInsertAt;
        at = std::clamp<int64_t>(at, 0, static_cast<int64_t>(FRecords.size()));
        FRecords.insert(FRecords.begin() + at, std::move(record));
        FCursor = at;
    } else {
        const int64_t index = IndexOfId(IdOf(buffer));
        if (index < 0) DatabaseError("Record was deleted", this);
        StoreRecord(buffer, FRecords[static_cast<size_t>(index)]);
        FCursor = index;
    }
}

inline void MemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
    Record record{FNextId++, {}, {}};
    StoreRecord(buffer, record);
    FRecords.push_back(std::move(record));
    FCursor = static_cast<int64_t>(FRecords.size()) - 1;
}

inline void MemoryDataSet::InternalDelete() {
    if (FCursor < 0 || FCursor >= static_cast<int64_t>(FRecords.size()))
        DatabaseError(msg::RecordNotFound, this);
    FRecords.erase(FRecords.begin() + FCursor);
}

inline int64_t MemoryDataSet::GetRecordCount() const {
    if (!FOpen) return 0;
    if (!Filtered()) return static_cast<int64_t>(FRecords.size());
    auto* self = const_cast<MemoryDataSet*>(this);
    int64_t count = 0;
    for (size_t i = 0; i < FRecords.size(); ++i) {
        self->LoadRecord(i, FScratch);
        if (self->Accepted(FScratch)) ++count;
    }
    return count;
}

inline int64_t MemoryDataSet::GetRecNo() const {
    if (State() == dsInsert || IsEmpty()) return -1;
    const int64_t index = IndexOfId(IdOf(ActiveBuffer()));
    return index < 0 ? -1 : index + 1;
}

inline void MemoryDataSet::SetRecNoImpl(int64_t value) {
    CheckBrowseMode();
    if (value < 1 || value > static_cast<int64_t>(FRecords.size())) return;
    if (BeforeScroll) BeforeScroll(*this);
    FCursor = value - 1;
    Resync(rmCenter);
    if (AfterScroll) AfterScroll(*this);
}

inline TRecordBuffer MemoryDataSet::GetActiveRecordBuffer() const {
    if (FScratchActive) return FScratch;
    if (State() == dsOldValue) return FEditCopy;
    return TDataSet::GetActiveRecordBuffer();
}

inline bool MemoryDataSet::GetFieldData(TField* field, void* buffer) {
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup)
        return GetCalcFieldData(field, buffer);
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr || field->FieldNo() < 1) return false;
    const auto column = static_cast<size_t>(field->FieldNo() - 1);
    if (FBlobSlots[column] >= 0)
        return FBufferBlobs[record][static_cast<size_t>(FBlobSlots[column])].has_value();
    const uint8_t* slot = record + FOffsets[column];
    if (slot[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
    return true;
}

inline void MemoryDataSet::SetFieldData(TField* field, const void* buffer) {
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
        state != dsFilter && state != dsNewValue && state != dsInternalCalc)
        DatabaseError(msg::NotEditing, this);
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
        SetCalcFieldData(field, buffer);
    } else {
        field->Validate(buffer);
        TRecordBuffer record = GetActiveRecordBuffer();
        const auto column = static_cast<size_t>(field->FieldNo() - 1);
        if (FBlobSlots[column] >= 0) {
            if (buffer == nullptr)
                FBufferBlobs[record][static_cast<size_t>(FBlobSlots[column])].reset();
        } else {
            uint8_t* slot = record + FOffsets[column];
            slot[0] = buffer != nullptr ? 1 : 0;
            if (buffer != nullptr)
                std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
            else
                std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
        }
    }
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

inline std::unique_ptr<TStream> MemoryDataSet::CreateBlobStream(TField* field,
                                                                TBlobStreamMode mode) {
    if (mode != bmRead && State() != dsEdit && State() != dsInsert)
        DatabaseError(msg::NotEditing, this);
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr) return std::make_unique<TMemoryStream>();
    return std::make_unique<BlobStream>(*this, field, record, mode);
}

inline bool MemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
    if (bookmark.size() != 4) return false;
    uint32_t id;
    std::memcpy(&id, bookmark.data(), sizeof id);
    return IndexOfId(id) >= 0;
}

inline int32_t MemoryDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
    if (b1.empty() && b2.empty()) return 0;
    if (b1.empty()) return 1;
    if (b2.empty()) return -1;
    uint32_t i1, i2;
    std::memcpy(&i1, b1.data(), 4);
    std::memcpy(&i2, b2.data(), 4);
    const int64_t a = IndexOfId(i1), b = IndexOfId(i2);
    return a < b ? -1 : a > b ? 1 : 0;
}

inline bool MemoryDataSet::FindKey(const std::string& keyFields, const rtl::Variant& keyValues,
                                   TLocateOptions options, int64_t& found) {
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    auto text = [&](const rtl::Variant& v) {
        std::string s = VarToStr(v);
        if ((options & loCaseInsensitive) != 0)
            for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    for (size_t i = 0; i < FRecords.size(); ++i) {
        LoadRecord(i, FScratch);
        FScratchActive = true;
        bool match = Accepted(FScratch);
        if (match) GetCalcFields(FScratch);
        for (size_t k = 0; match && k < fields.size(); ++k) {
            const rtl::Variant key =
                keyValues.IsArray()
                    ? keyValues.Item(keyValues.ArrayLowBound() + static_cast<int32_t>(k))
                    : keyValues;
            const rtl::Variant value = fields[k]->Value();
            if (VarIsNullOrEmpty(key) || VarIsNullOrEmpty(value)) {
                match = VarIsNullOrEmpty(key) && VarIsNullOrEmpty(value);
            } else {
                const std::string a = text(value), b = text(key);
                match = (options & loPartialKey) != 0 ? a.compare(0, b.size(), b) == 0 : a == b;
            }
        }
        FScratchActive = false;
        if (match) {
            found = static_cast<int64_t>(i);
            return true;
        }
    }
    return false;
}

inline bool MemoryDataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues,
                                  TLocateOptions options) {
    CheckBrowseMode();
    int64_t found = -1;
    if (!FindKey(keyFields, keyValues, options, found)) return false;
    if (BeforeScroll) BeforeScroll(*this);
    FCursor = found;
    Resync(rmExact | rmCenter);
    if (AfterScroll) AfterScroll(*this);
    return true;
}

inline rtl::Variant MemoryDataSet::Lookup(const std::string& keyFields,
                                          const rtl::Variant& keyValues,
                                          const std::string& resultFields) {
    int64_t found = -1;
    if (!FindKey(keyFields, keyValues, 0, found)) return rtl::Variant::Null();
    LoadRecord(static_cast<size_t>(found), FScratch);
    GetCalcFields(FScratch);
    FScratchActive = true;
    rtl::Variant result;
    try {
        result = FieldValues(resultFields);
    } catch (...) {
        FScratchActive = false;
        throw;
    }
    FScratchActive = false;
    return result;
}

inline void MemoryDataSet::SetFiltered(bool value) {
    TDataSet::SetFiltered(value);
    if (Active()) First();
}

inline void MemoryDataSet::SetOnFilterRecord(TFilterRecordEvent value) {
    TDataSet::SetOnFilterRecord(std::move(value));
    if (Active() && Filtered()) First();
}

}  // namespace db::test

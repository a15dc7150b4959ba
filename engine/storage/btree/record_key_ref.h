// Keys of table indexes: the index columns' values taken from a record buffer. A short key (the
// form stored in index pages) keeps a string column longer than its MaxIndexedSize as the first
// MaxIndexedSize bytes of the value's collation sort key, so that byte order of cut values never
// contradicts the order of the whole values; ties of cut values are settled by full keys built
// from the records. One operation at a time: LRecordBuffer and the compare settings are shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/btree/key_ref.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexIndexDef;
class TVexTableData;
class TVexSortKeyMemo;

// An index column resolved against the table's field definitions.
struct TVexKeyColumn {
    std::string FieldName;
    int32_t FieldNo = 0;         // also the field's bit in the null bitmap
    int32_t MemoryOffset = 0;    // of the value in a record buffer
    int32_t MemoryDataSize = 0;  // bytes of the value in a record buffer
    TVexBaseFieldType DataType = bftUnknown;
    bool Descending = false;
    bool CaseInsensitive = false;
    int32_t MaxIndexedSize = 20;
};

// Reads a table's records by ID, for keys that must be compared whole.
class TVexKeyRecordSource {
  public:
    virtual ~TVexKeyRecordSource() = default;
    virtual int32_t RecordBufferSize() const = 0;
    // False when the record cannot be read.
    virtual bool ReadRecord(int32_t sessionID, const TVexPageItemID& recordID,
                            uint8_t* recordBuffer) = 0;
};

class TVexRecordKeyRef : public TVexBTreeKeyRef {
  public:
    TVexRecordKeyRef();
    ~TVexRecordKeyRef() override;

    void SetPartCount(int32_t count) override;
    // Builds the parts from resolved columns: raises for a BLOB column. Strings longer than
    // their MaxIndexedSize are cut; other types are always kept whole. The caller sets the
    // reference size (6 for record IDs).
    void AssignColumns(const std::vector<TVexKeyColumn>& columns, TVexKeyRecordSource* source);
    // Builds the parts from an index definition and the table's field definitions; full keys
    // are then read through the table's record manager. Raises for a table without field
    // manager, a column that names no field and a BLOB column.
    void Assign(const TVexIndexDef& indexDef, TVexTableData* tableData);

    // Writes the record's short key into keyBuffer and remembers the record buffer as the
    // record of that search key (LRecordBuffer).
    void MakeShortKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer);
    void MakeFullKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer) const;
    // The first `parts` parts' full keys of the two buffers would be the same bytes: the same
    // NULL flags and, where not NULL, the same bytes of the record.
    bool SameKeyBytes(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2,
                      int32_t parts) const;
    // Raises IndexRecordNotRead when the record cannot be read.
    void MakeFullKeyFromRecordID(const uint8_t* recordID, uint8_t* keyBuffer, int32_t sessionID);

    int32_t CompareShortKeys(const uint8_t* key1, const uint8_t* key2, bool mayUseFullKeys,
                             int32_t sessionID, const uint8_t* reference1,
                             const uint8_t* reference2) override;
    int32_t CompareFullKeys(const uint8_t* key1, const uint8_t* key2) override;

    // With partialCompare, string values of the search key match every value that begins with
    // them; switched off again by a call with partialCompare false.
    void SetPartialCompare(const uint8_t* recordBuffer, bool partialCompare);

    // While on, the sort keys of cut texts are remembered by their bytes, so a text that comes
    // again (a column of few distinct values, in an index build) costs no collation. Off lets
    // them go.
    void RememberSortKeys(bool on);

    const uint8_t* LRecordBuffer = nullptr;
    TVexTableData* LTableData = nullptr;  // not owned
    TVexKeyRecordSource* LRecordSource = nullptr;
    std::vector<int32_t> FCompareLengths;

  private:
    int32_t CompareByRecords(const uint8_t* reference1, const uint8_t* reference2,
                             int32_t sessionID);

    void WriteSortKey(size_t partNo, const uint8_t* value, uint8_t* dest);

    std::vector<TVexKeyColumn> FColumns;
    std::unique_ptr<TVexKeyRecordSource> FTableRecordSource;  // the source Assign makes
    std::unique_ptr<TVexSortKeyMemo> FSortKeyMemo;
};

// Switches a partial compare on for a scope and off again on every way out.
class TVexPartialCompareGuard {
  public:
    TVexPartialCompareGuard(TVexRecordKeyRef& keyRef, const uint8_t* recordBuffer, bool partial)
        : FKeyRef(keyRef) {
        keyRef.SetPartialCompare(recordBuffer, partial);
    }
    ~TVexPartialCompareGuard() { FKeyRef.SetPartialCompare(nullptr, false); }
    TVexPartialCompareGuard(const TVexPartialCompareGuard&) = delete;
    TVexPartialCompareGuard& operator=(const TVexPartialCompareGuard&) = delete;

  private:
    TVexRecordKeyRef& FKeyRef;
};

}  // namespace vex

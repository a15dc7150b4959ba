// The field manager of a table: its field definitions, the conversion between memory and disk
// record buffers, default values and autoincrement counters. Nothing here locks: callers hold
// the table lock. Autoincrement values are read and written at the column's own width with sign.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/table/field_defs.h"

namespace vex {

class TVexBaseSession;
class TVexStream;
class TVexTableData;

class TVexBaseFieldManager {
  public:
    explicit TVexBaseFieldManager(TVexTableData* tableData) : FTableData(tableData) {}
    TVexBaseFieldManager(const TVexBaseFieldManager&) = delete;
    TVexBaseFieldManager& operator=(const TVexBaseFieldManager&) = delete;
    virtual ~TVexBaseFieldManager() = default;

    // Advances the field's counter and returns the new value. A field number out of range raises
    // 30402 / 30403; a value past FAutoincMaxValue or the column's range raises 20160 unless the
    // field cycles, and leaves the counter as it was, so no value is handed out twice.
    virtual int64_t IncrementAutoinc(int32_t fieldNo);
    // Every non-BLOB field with a non-NULL default receives it (evaluated when an expression).
    virtual void ApplyDefaultValuesToRecordBuffer(TVexBaseSession* session, uint8_t* recordBuffer);
    // NULL autoinc fields get the next value; given values move the counter forward.
    virtual void ApplyAutoincsToRecordBuffer(TVexBaseSession* session, uint8_t* recordBuffer);
    // IncrementAutoinc, remembered by the session.
    virtual int64_t GetNextAutoinc(TVexBaseSession* session, int32_t fieldNo);
    // The session's value; without one 30012 in a multi-user session, else the counter.
    virtual int64_t GetLastAutoinc(TVexBaseSession* session, int32_t fieldNo);

    void LoadMetadata(TVexStream& stream);
    void SaveMetadata(TVexStream& stream);
    void RecalcFieldOffsets() { FFieldDefs.RecalcFieldOffsets(); }
    void InitLastAutoIncValues();
    // Int32 N, then N Int64 counters (little-endian) at buf + offset; offset advances. Loading
    // refuses an N that does not fit bufSize.
    void LoadMostUpdated(const uint8_t* buf, int32_t bufSize, int32_t& offset);
    void SaveMostUpdated(uint8_t* buf, int32_t& offset) const;
    int32_t MostUpdatedSize() const {
        return 4 + 8 * static_cast<int32_t>(FLastAutoIncValues.size());
    }

    void DiskRecordBufferToMemRecordBuffer(const uint8_t* diskRecordBuffer,
                                           uint8_t* memRecordBuffer) const;
    void MemRecordBufferToDiskRecordBuffer(const uint8_t* memRecordBuffer,
                                           uint8_t* diskRecordBuffer) const;
    // Bitmaps and every field's disk-size bytes at its memory offset equal.
    bool CompareRecordBuffers(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2) const;
    // Any BLOB field; the first must have a block size above 0 (else 10421).
    bool BlobFieldsPresent() const;
    void UpdateLastAutoinc(TVexBaseSession* session, int32_t fieldNo, int64_t insertedValue);

    TVexFieldDefs FFieldDefs;
    TVexTableData* FTableData;  // the owner
    std::vector<int64_t> FLastAutoIncValues;
};

// The signed range of an autoincrement column's stored type (width 1, 2, 4 or 8 bytes; unsigned
// types by their own range).
int64_t AutoincColumnMin(const TVexFieldDef& fieldDef);
int64_t AutoincColumnMax(const TVexFieldDef& fieldDef);
// The column's value in a record buffer at its own width, sign-extended for signed types.
int64_t ReadAutoincValue(const TVexFieldDef& fieldDef, const uint8_t* recordBuffer);
void WriteAutoincValue(const TVexFieldDef& fieldDef, uint8_t* recordBuffer, int64_t value);

}  // namespace vex

// What the record index reads of a cursor's remembered index position, of one index scan
// condition and of a record bitmap: the fields and operations it uses, no more. The scan
// planner and the filters own the full classes.
#pragma once

#include <cstdint>

#include "engine/storage/btree/key_path.h"
#include "engine/storage/table/table_types.h"

namespace vex {

// Where in an index a record was last found: valid only while index, record and table state
// all match.
class TVexIndexPositionCache {
  public:
    TVexKeyPath Position;
    int32_t IndexID = -1;
    TVexPageItemID RecordID;
    int32_t TableState = -1;
};

// One index condition of a search. KeyRecordBuffer holds the key values in the layout of a
// record buffer and is not owned here; KeyFieldCount leading index columns take part.
class TVexScanSearchCondition {
  public:
    TVexSearchCondition Condition = scNone;
    uint8_t* KeyRecordBuffer = nullptr;
    int32_t KeyFieldCount = 0;
    bool PartialCompare = false;  // string values match every value that begins with them
};

// A cursor's set of visible records, addressed here by index positions.
class TVexRecordBitmap {
  public:
    virtual ~TVexRecordBitmap() = default;
    virtual bool IsRecordVisible(int32_t indexID, const TVexKeyPath* indexPos) = 0;
    virtual void HideRecord(int32_t indexID, const TVexKeyPath* indexPos) = 0;
};

}  // namespace vex

// Small types shared by the table engine's layers: record addresses, the navigation request of a
// record read, search conditions, BLOB open modes and the string lists of index requests.
// A record address is 6 bytes little-endian wherever it sits in a buffer: Int32 page, UInt16 item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/core/byte_order.h"
#include "engine/storage/file/database_file_format.h"

namespace vex {

// The string lists that index and projection requests pass (field names, "ASC"/"DESC",
// "CASE"/"NO_CASE", aliases).
using TVexStrings = std::vector<std::string>;

enum TVexGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TVexGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

// Request and answer of a record read, passed between the table data, the record managers and
// the indexes. RecordBuffer is the caller's; it is not owned.
struct TVexNavigationInfo {
    TVexGetRecordMode GetRecordMode = grmCurrent;
    int32_t IndexID = -1;             // object ID of the index that gives the order
    TVexPageItemID RecordID;          // where to start; on return the record read
    uint8_t* RecordBuffer = nullptr;  // the buffer to read into
    bool FirstPosition = false;       // the first (last) record is asked for; set on return when
    bool LastPosition = false;        // an end was reached
    TVexGetRecordResult GetRecordResult = grrOK;
    // Where a store that offers them (StoredRecordSize) also copies the stored form it read.
    uint8_t* StoredRecord = nullptr;
};

// The comparison of an index search.
enum TVexSearchCondition : uint8_t {
    scNone,
    scEqual,
    scLower,
    scGreater,
    scLowerEqual,
    scGreaterEqual
};

enum TVexBLOBOpenMode : uint8_t { bomWrite, bomRead, bomReadWrite };

enum TVexIndexType : uint8_t { itBTree, itAnotherOne };

enum TVexConstraintType : uint8_t { ctPK = 0, ctFK = 1, ctUnique = 2, ctNotNull = 3, ctCheck = 4 };

// A BLOB passed between tables without decompression (20 bytes packed where it is stored).
struct TVexPartialTemporaryBLOBDescriptor {
    int32_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    int64_t CompressedSize = 0;
};

}  // namespace vex

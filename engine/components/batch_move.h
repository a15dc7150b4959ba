// The batch move of rows from a source dataset into a destination by key: append, update,
// delete or synchronise, every insertion the destination refused counted and logged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/components/database.h"

namespace db {
class TDataSet;
}

namespace vex {

enum TVexBatchMoveType : uint8_t {
    bmtAppend,
    bmtAppendUpdate,
    bmtCopy,
    bmtDelete,
    bmtUpdate,
    bmtSynchronize
};

struct TVexBatchMoveResult {
    int64_t Inserted = 0;
    int64_t Updated = 0;
    int64_t Deleted = 0;
    // Source rows the destination refused to take; each has a line in Log.
    int64_t FailedInserts = 0;
    std::string Log;
};

// How rows are matched: InDest positions dest on the partner of source's current row, InSource
// tells whether source has a partner of dest's current row; each answers whether one was found.
// Left empty, a finder locates the key columns' values (exact, case-sensitive); the table
// component's move searches with the key index itself instead (SetKey/GotoKey).
struct TVexBatchMoveFinders {
    std::function<bool()> InDest;
    std::function<bool()> InSource;
};

// Moves the rows of source into dest, both open, matching rows by the key columns keyFields
// (names separated by ";", present in both; empty: every column the two share). bmtCopy inserts
// every row without a search (the caller has made dest anew). A failing update or deletion raises;
// progress goes to onProgress with source as sender, and Continue false stops the move.
TVexBatchMoveResult BatchMoveRows(db::TDataSet& source, db::TDataSet& dest,
                                  TVexBatchMoveType moveType, const std::string& keyFields,
                                  const TVexProgressEvent& onProgress, bool& Continue,
                                  const TVexBatchMoveFinders& finders = {});

}  // namespace vex

// The row copy shared by the table transfers (import, export, copy, restructure) and the batch
// move: field by field between two datasets, with progress, and either the first error raised or
// every error written to a log and the copy going on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/components/database.h"

namespace db {
class TDataSet;
class TField;
}  // namespace db

namespace vex {

// Where a source column goes in the destination: the field position there, or -1 to let the copy
// match the column by name.
using TVexDestinationMap = std::function<int32_t(int32_t sourceDefIndex, db::TField* sourceField)>;

struct TVexCopyRecordsNames {
    std::string OwnerTableName;   // names the table in messages; empty: "unknown"
    std::string SourceTableName;  // names a missing field's table; empty: "unknown"
};

// Copies every row of source (from its first) into dest, which must be open; source keeps its
// position. Each log line ends with "\r\n". False when any error was logged, a damaged row was
// skipped or the progress event stopped the copy; with ignoreErrors false the first error raises.
bool CopyRecords(const TVexCopyRecordsNames& names, db::TDataSet& source, db::TDataSet& dest,
                 int32_t maxProgress, int32_t minProgress, const TVexProgressEvent& onProgress,
                 const TVexDestinationMap& destinationMap, bool ignoreErrors, bool& Continue,
                 std::string& log);

}  // namespace vex

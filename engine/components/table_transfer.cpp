// The row copy of the table transfers and the batch move.
#include "engine/components/table_transfer.h"

#include <cmath>

#include "engine/components/errors.h"
#include "engine/components/field_copy.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/field_defs.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

// Walks the source from its first row, inserts a destination row for each one, fills it field by
// field and posts it. Failures in a field or a post go to the log, and ignoreErrors decides
// whether the copy then goes on or raises; a row that cannot be reached is skipped in both modes.
// The row counter n ties the loop together: it numbers the messages, finds the next readable row
// and drives the progress. The source's position is saved before the loop and restored on both
// ways out.
std::string NameOr(const std::string& name) {
    return name.empty() ? "unknown" : name;
}

// Round to the nearest, halves to even.
int32_t RoundHalfEven(double value) {
    return static_cast<int32_t>(std::nearbyint(value));
}

}  // namespace

bool CopyRecords(const TVexCopyRecordsNames& names, db::TDataSet& source, db::TDataSet& dest,
                 int32_t maxProgress, int32_t minProgress, const TVexProgressEvent& onProgress,
                 const TVexDestinationMap& destinationMap, bool ignoreErrors, bool& Continue,
                 std::string& log) {
    bool result = true;
    const std::string table = NameOr(names.OwnerTableName);
    const std::string sourceTable = NameOr(names.SourceTableName);
    source.CheckBrowseMode();
    const int64_t count0 = source.RecordCount();
    const int64_t span = maxProgress - minProgress;
    // Rows between progress reports, roughly one report per point of the span: 1000 rows over a
    // span of 100 give 11. The added 1 keeps the step above zero when there are fewer rows than
    // points.
    const int64_t step = span == 0 ? 1 : count0 / span + 1;
    try {
        source.Refresh();
    } catch (const std::exception&) {
        // A refresh that fails leaves the rows as they were read; the copy still runs.
    }
    const db::TBookmark bookmark = source.GetBookmark();
    try {
        source.First();
        db::TFieldDefs& defs = source.FieldDefs();
        // Positions match the definitions only when each definition has its field; otherwise an
        // index could hit the wrong column, so fields are looked up by name.
        const bool fieldsByPosition = source.FieldCount() == defs.Count();
        int64_t n = 1;
        while (!source.Eof()) {
            dest.Insert();
            for (int32_t i = 0; i < defs.Count(); ++i) {
                db::TField* from =
                    fieldsByPosition ? source.Fields()[i] : source.FindField(defs[i]->Name());
                if (from == nullptr) {
                    const std::string text = rtl::Format(
                        "The type of this column cannot be copied by this build of the program; "
                        "change field data type. Table name: \"%s\", field name: \"%s\"",
                        sourceTable, defs[i]->Name());
                    log += text + "\r\n";
                    if (!ignoreErrors) throw EVexException(err::FieldObjectMissing.Code, text);
                    result = false;
                    continue;
                }
                // A mapped position outside the destination's fields falls back to the name, just
                // as -1 does.
                int32_t to = destinationMap ? destinationMap(i, from) : -1;
                db::TField* target = to >= 0 && to < dest.FieldCount()
                                         ? dest.Fields()[to]
                                         : dest.FindField(from->FieldName());
                // A column with no counterpart is left out without a log line, and the result
                // stays true.
                if (target == nullptr) continue;
                try {
                    CopyFieldToField(from, target);
                } catch (const std::exception& e) {
                    log += rtl::Format(
                        "Error copying table \"%s\". Record #%d, field '%s' was copied with Null "
                        "value due to error: %s\r\n",
                        table, n, from->FieldName(), std::string(e.what()));
                    // Clearing may fail too; swallowing that keeps the copy error as the one that
                    // the rethrow below raises.
                    try {
                        target->Clear();
                    } catch (const std::exception&) {
                    }
                    if (!ignoreErrors) throw;
                    result = false;
                }
            }
            try {
                dest.Post();
            } catch (const std::exception& e) {
                log += rtl::Format(
                    "Error copying table \"%s\". Record #%d was not imported due to error: "
                    "%s\r\n\r\n",
                    table, n, std::string(e.what()));
                // Drops the row that could not be posted, so that the next Insert does not start
                // with it still pending.
                try {
                    dest.Cancel();
                } catch (const std::exception&) {
                }
                if (!ignoreErrors) throw;
                result = false;
            }
            ++n;
            bool moved = true;
            try {
                source.Next();
            } catch (const std::exception&) {
                // Damaged rows are skipped up to the next one that can be read; when none is
                // left the copy ends rather than reading the last row again.
                moved = false;
                // n already numbers the row after the one just copied, so the search starts there
                // and counts up past each unreadable row.
                while (source.RecordCount() >= n) {
                    try {
                        source.SetRecNo(n);
                        moved = true;
                        break;
                    } catch (const std::exception&) {
                        log += "Record #" + std::to_string(n) + " corrupted and skipped.\r\n";
                        result = false;
                        ++n;
                    }
                }
                result = false;
            }
            const int64_t m = std::min<int64_t>(step, 30);
            const int64_t count = source.RecordCount();
            // Here n - 1 rows are behind, so the first row always qualifies; with m = 11 the next
            // reports follow rows 12 and 23.
            if ((n - 2) % m == 0 && count > 0) {
                const int32_t percent = minProgress + RoundHalfEven(static_cast<double>(n - 1) *
                                                                    static_cast<double>(span) /
                                                                    static_cast<double>(count));
                if (onProgress) onProgress(&source, percent, Continue);
                // Tested even when no handler is set, so the caller must pass Continue in as true.
                if (!Continue) {
                    log += "Terminated by User.\r\n";
                    result = false;
                    break;
                }
            }
            if (!moved) break;
        }
    } catch (...) {
        // A failure to go back is swallowed here, so that the error that ended the copy reaches
        // the caller.
        try {
            if (!bookmark.empty()) source.GotoBookmark(bookmark);
        } catch (const std::exception&) {
        }
        throw;
    }
    if (!bookmark.empty()) source.GotoBookmark(bookmark);
    return result;
}

}  // namespace vex

// The batch move's row passes: the first over the source (insert, update or delete by key), the
// second, when synchronising, over the destination (delete what the source no longer has).
#include "engine/components/batch_move.h"

#include <cmath>

#include "engine/components/adv_defs.h"
#include "engine/components/field_copy.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

// The key of the current row of d: one value, or an array with one per key column.
rtl::Variant KeyOf(db::TDataSet& d, const TVexStrings& names) {
    if (names.size() == 1) return d.FieldByName(names[0])->Value();
    rtl::Variant key = rtl::Variant::CreateArray(0, static_cast<int32_t>(names.size()) - 1);
    for (size_t i = 0; i < names.size(); ++i)
        key.SetItem(static_cast<int32_t>(i), d.FieldByName(names[i])->Value());
    return key;
}

void CopyCommonFields(db::TDataSet& source, db::TDataSet& dest) {
    for (int32_t i = 0; i < source.FieldCount(); ++i) {
        db::TField* from = source.Fields()[i];
        if (db::TField* to = dest.FindField(from->FieldName())) CopyFieldToField(from, to);
    }
}

}  // namespace

TVexBatchMoveResult BatchMoveRows(db::TDataSet& source, db::TDataSet& dest,
                                  TVexBatchMoveType moveType, const std::string& keyFields,
                                  const TVexProgressEvent& onProgress, bool& Continue) {
    TVexBatchMoveResult result;
    TVexStrings keys;
    SplitFieldNames(keys, keyFields);
    // Without named keys, rows are equal when every column the two share is.
    if (keys.empty())
        for (int32_t i = 0; i < source.FieldCount(); ++i)
            if (dest.FindField(source.Fields()[i]->FieldName()) != nullptr)
                keys.push_back(source.Fields()[i]->FieldName());
    std::string locateFields;
    for (const std::string& k : keys) locateFields += (locateFields.empty() ? "" : ";") + k;
    int64_t total = source.RecordCount();
    if (moveType == bmtSynchronize) total += dest.RecordCount();
    int64_t counter = 1;
    const auto progress = [&] {
        if (!onProgress) return true;
        const int32_t percent =
            total > 0
                ? static_cast<int32_t>(std::nearbyint(100.0 * double(counter) / double(total)))
                : 100;
        onProgress(&source, percent, Continue);
        return Continue;
    };
    const bool needsKey = moveType != bmtCopy;
    int64_t row = 1;
    for (source.First(); !source.Eof(); source.Next(), ++counter, ++row) {
        if (!progress()) break;
        const bool found = needsKey && dest.Locate(locateFields, KeyOf(source, keys), 0);
        if (found) {
            if (moveType == bmtAppendUpdate || moveType == bmtUpdate ||
                moveType == bmtSynchronize) {
                dest.Edit();
                CopyCommonFields(source, dest);
                dest.Post();
                ++result.Updated;
            } else if (moveType == bmtDelete) {
                dest.Delete();
                ++result.Deleted;
            }
            continue;
        }
        if (moveType == bmtDelete || moveType == bmtUpdate) continue;
        try {
            dest.Insert();
            CopyCommonFields(source, dest);
            dest.Post();
            ++result.Inserted;
        } catch (const std::exception& e) {
            try {
                dest.Cancel();
            } catch (const std::exception&) {
            }
            ++result.FailedInserts;
            result.Log += rtl::Format("Record #%d was not inserted due to error: %s\r\n", row,
                                      std::string(e.what()));
        }
    }
    if (moveType == bmtSynchronize && Continue) {
        dest.First();
        while (!dest.Eof()) {
            if (!progress()) break;
            if (source.Locate(locateFields, KeyOf(dest, keys), 0)) {
                dest.Next();
            } else {
                dest.Delete();
                ++result.Deleted;
            }
            ++counter;
        }
    }
    return result;
}

}  // namespace vex

// The batch move: its row passes, the first over the source (insert, update or delete by key),
// the second, when synchronising, over the destination (delete what the source no longer has),
// and the table component's move that chooses the key index and puts everything back after.
#include "engine/components/batch_move.h"

#include <cmath>

#include "engine/components/adv_defs.h"
#include "engine/components/field_copy.h"
#include "engine/components/table.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/db/field_defs.h"
#include "platform/db/index_defs.h"
#include "platform/rtl/collation.h"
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
                                  const TVexProgressEvent& onProgress, bool& Continue,
                                  const TVexBatchMoveFinders& finders) {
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
        const bool found =
            needsKey &&
            (finders.InDest ? finders.InDest() : dest.Locate(locateFields, KeyOf(source, keys), 0));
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
        total = source.RecordCount() + dest.RecordCount();
        dest.First();
        while (!dest.Eof()) {
            if (!progress()) break;
            if (finders.InSource ? finders.InSource()
                                 : source.Locate(locateFields, KeyOf(dest, keys), 0)) {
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

// ---------------------------------------------------------------------------------------------
// The table component's batch move: the key index of the destination, the passes, and the
// destination and source left as they were found.

namespace vex {

namespace {

bool ListHolds(const TVexStrings& list, const std::string& name) {
    const std::string upper = rtl::UpperCaseUtf8(name);
    for (const std::string& s : list)
        if (rtl::UpperCaseUtf8(s) == upper) return true;
    return false;
}

// Searches table's current index for the key made of from's fields of the index fields' names;
// the key buffer is left as it was when a field is missing or cannot be copied.
bool GotoKeyOf(TVexTable& table, db::TDataSet& from) {
    table.SetKey();
    try {
        for (int32_t i = 0; i < table.IndexFieldCount(); ++i) {
            db::TField* key = table.GetIndexField(i);
            CopyFieldToField(from.FieldByName(key->FieldName()), key);
        }
    } catch (...) {
        table.Cancel();
        throw;
    }
    return table.GotoKey();
}

// Lets what the clean-up of a failed move raises go; the move's own error is the one reported.
template <typename F>
void Quietly(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace

TVexBatchMoveResult TVexTable::BatchMove(
    TVexDataSet& sourceTableOrQuery, TVexBatchMoveType moveType,
    const std::string& dstTableIndexNameToIdentifyEqualRecords) {
    TVexDataSet& source = sourceTableOrQuery;
    auto* sourceTable = dynamic_cast<TVexTable*>(&source);
    source.DisableControls();
    DisableControls();
    const db::TBookmark sourceMark = source.Active() ? source.GetBookmark() : db::TBookmark{};
    const db::TBookmark destMark = Active() ? GetBookmark() : db::TBookmark{};
    const std::string savedFieldNames = IndexFieldNames();
    const std::string savedIndexName = IndexName();
    db::TDataSource* const savedMaster = MasterSource();
    std::string sourceFieldNames, sourceIndexName;
    bool sourceIndexChanged = false;
    std::string madeForDest, madeForSource;
    bool beforeCalled = false;

    const auto restoreIndexes = [&] {
        if (sourceIndexChanged) {
            if (!sourceFieldNames.empty())
                sourceTable->SetIndexFieldNames(sourceFieldNames);
            else
                sourceTable->SetIndexName(sourceIndexName);
            sourceIndexChanged = false;
        }
        if (!savedFieldNames.empty())
            SetIndexFieldNames(savedFieldNames);
        else
            SetIndexName(savedIndexName);
        SetMasterSource(savedMaster);
    };
    const auto cleanUp = [&] {
        if (!madeForDest.empty()) Quietly([&] { DeleteIndex(madeForDest); });
        if (!madeForSource.empty()) Quietly([&] { sourceTable->DeleteIndex(madeForSource); });
        source.EnableControls();
        EnableControls();
        Quietly([&] {
            if (!sourceMark.empty() && source.Active() && source.BookmarkValid(sourceMark))
                source.GotoBookmark(sourceMark);
        });
        Quietly([&] {
            if (!destMark.empty() && Active() && BookmarkValid(destMark)) GotoBookmark(destMark);
        });
    };

    TVexBatchMoveResult result;
    try {
        SetMasterSource(nullptr);
        SetIndexFieldNames("");
        source.Open();
        if (!Exists() || moveType == bmtCopy) {
            Close();
            FieldDefs().Assign(source.FieldDefs());
            source.IndexDefs().Update();
            FIndexDefs.Assign(source.IndexDefs());
            // Definitions read before belong to the table being replaced, not to the source.
            FAdvFieldDefs.Clear();
            FAdvIndexDefs.Clear();
            CreateTable();
        }
        Open();
        source.First();

        if (!dstTableIndexNameToIdentifyEqualRecords.empty())
            SetIndexName(dstTableIndexNameToIdentifyEqualRecords);
        if (IndexName().empty())
            for (int32_t i = 0; i < FIndexDefs.Count(); ++i)
                if ((FIndexDefs[i]->Options() & db::ixPrimary) != 0) {
                    // A copy: choosing the index reads the definitions again.
                    const std::string primary = FIndexDefs[i]->Name();
                    SetIndexName(primary);
                    break;
                }
        if (IndexName().empty()) {
            TVexStrings names, directions, cases;
            for (int32_t i = 0; i < source.FieldCount(); ++i) {
                const std::string& name = source.Fields()[i]->FieldName();
                if (FieldDefs().FindDef(name) == nullptr) continue;
                names.push_back(name);
                directions.push_back("ASC");
                cases.push_back("CASE");
            }
            bool created = false;
            const std::string made = FindOrCreateIndex(names, directions, cases, created);
            if (created) madeForDest = made;
            SetIndexName(made);
        }

        // Rows are matched by the key index's own search, so its case and order rules hold.
        const db::TIndexDef* keyIndex = FIndexDefs.Find(IndexName());
        const std::string keyFields = keyIndex->Fields();
        const std::string keyDesc = keyIndex->DescFields();
        const std::string keyCaseIns = keyIndex->CaseInsFields();
        TVexBatchMoveFinders finders;
        finders.InDest = [&] { return GotoKeyOf(*this, source); };
        // A table source is searched through an index like the key index, made when it has
        // none; another source by Locate on the key columns.
        bool sourceKeyed = false;
        if (moveType == bmtSynchronize && sourceTable != nullptr)
            finders.InSource = [&] {
                if (!sourceKeyed) {
                    TVexStrings names, directions, cases, desc, caseIns;
                    SplitFieldNames(names, keyFields);
                    SplitFieldNames(desc, keyDesc);
                    SplitFieldNames(caseIns, keyCaseIns);
                    for (const std::string& name : names) {
                        directions.push_back(ListHolds(desc, name) ? "DESC" : "ASC");
                        cases.push_back(ListHolds(caseIns, name) ? "NO_CASE" : "CASE");
                    }
                    sourceFieldNames = sourceTable->IndexFieldNames();
                    sourceIndexName = sourceTable->IndexName();
                    sourceIndexChanged = true;
                    bool created = false;
                    const std::string made =
                        sourceTable->FindOrCreateIndex(names, directions, cases, created);
                    if (created) madeForSource = made;
                    sourceTable->SetIndexName(made);
                    sourceKeyed = true;
                }
                return GotoKeyOf(*sourceTable, *this);
            };
        bool Continue = true;
        InternalBeforeBatchMove(&source);
        beforeCalled = true;
        result = BatchMoveRows(
            source, *this, moveType, keyFields,
            [this](db::TComponent* s, int32_t p, bool& c) { InternalOnBatchMoveProgress(s, p, c); },
            Continue, finders);
        beforeCalled = false;
        InternalAfterBatchMove(&source);
        restoreIndexes();
    } catch (...) {
        if (beforeCalled) Quietly([&] { InternalAfterBatchMove(&source); });
        Quietly(restoreIndexes);
        cleanUp();
        throw;
    }
    cleanUp();
    return result;
}

}  // namespace vex

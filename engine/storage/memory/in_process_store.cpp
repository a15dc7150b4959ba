// The in-process stores' shared frame: index changes, applying page changes, the undo log.
#include "engine/storage/memory/in_process_store.h"

#include <cstring>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/file/page_manager.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/cursor.h"

namespace vex {

// Runs as a deleter under noexcept, where an escaping exception would end the process, so a failed
// free is swallowed. FreeAndNil clears only the local copy of the pointer.
void TVexRecordImageFree::operator()(uint8_t* block) const noexcept {
    try {
        MemoryManager->FreeAndNil(block);
    } catch (...) {
    }
}

// A null cursor or a cursor without a session counts as being outside a transaction.
bool TVexInProcessTableData::InTransaction(const TVexCursor* cursor) {
    return cursor != nullptr && cursor->Table.FSession != nullptr &&
           cursor->Table.FSession->FInTransaction;
}

void TVexInProcessTableData::ApplyIfNoTransaction(TVexCursor* cursor) {
    if (FPageManager != nullptr && !InTransaction(cursor))
        FPageManager->ApplyChanges(SessionIDOf(cursor));
}

void TVexInProcessTableData::AddIndex(TVexIndexDef* indexDef, TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    TVexTableData::AddIndex(indexDef, cursor);
    ApplyIfNoTransaction(cursor);
}

// Without a cursor there is no session to ask about a transaction, so the page changes are applied
// at once under the system session's ID.
void TVexInProcessTableData::DeleteIndex(int32_t indexID, TVexCursor* cursor) {
    TVexDatabaseLock lock(*FDatabaseData);
    TVexTableData::DeleteIndex(indexID, cursor);
    if (cursor == nullptr)
        FPageManager->ApplyChanges(SystemSessionID);
    else
        ApplyIfNoTransaction(cursor);
}

// Cancelling applies the page changes just as keeping them does: a rollback here works record by
// record from the undo log, not by dropping pages.
void TVexInProcessTableData::CancelChanges(int32_t sessionID, bool inTransaction) {
    ApplyChanges(sessionID, inTransaction);
}

// Returns null outside a transaction, where nothing is logged. Otherwise the result points into
// FUndoLog and must not be held across later changes to the log. A non-null oldRecord must have
// FRecordBufferSize readable bytes; they are copied, so the caller keeps its buffer.
const TVexUndoEntry* TVexInProcessTableData::LogChange(TVexCursor* cursor,
                                                       TVexUndoEntry::TKind kind,
                                                       TVexPageItemID recordID,
                                                       const uint8_t* oldRecord) {
    if (!InTransaction(cursor)) return nullptr;
    TVexRecordImage image;
    if (oldRecord != nullptr) {
        const int32_t size = FRecordManager->FRecordBufferSize;
        image.reset(MemoryManager->GetMemAs<uint8_t>(size));
        std::memcpy(image.get(), oldRecord, static_cast<size_t>(size));
    }
    FUndoLog.push_back({cursor->Table.FSession, cursor->Table.FSession->FSessionID, kind, recordID,
                        std::move(image)});
    return &FUndoLog.back();
}

void TVexInProcessTableData::ForgetChange(TVexUndoEntry&) {}

void TVexInProcessTableData::ForgetAllChanges() {
    // Dropped one at a time, so a store never sees an entry twice.
    while (!FUndoLog.empty()) {
        TVexUndoEntry entry = std::move(FUndoLog.back());
        FUndoLog.pop_back();
        ForgetChange(entry);
    }
}

// Drops the session's entries oldest first and leaves those of other sessions in order. After an
// erase the next entry moves into slot i, so i advances only past foreign entries: with A1, B1,
// A2, committing A removes slot 0, skips B1 and removes slot 1, leaving B1.
void TVexInProcessTableData::CommitSession(const TVexBaseSession& session) {
    for (size_t i = 0; i < FUndoLog.size();) {
        if (FUndoLog[i].Session != &session) {
            ++i;
            continue;
        }
        TVexUndoEntry entry = std::move(FUndoLog[i]);
        FUndoLog.erase(FUndoLog.begin() + static_cast<ptrdiff_t>(i));
        ForgetChange(entry);
    }
    if (FPageManager != nullptr) FPageManager->ApplyChanges(session.FSessionID);
}

void TVexInProcessTableData::RollbackSession(const TVexBaseSession& session) {
    // Newest first: each change is taken back from the state it left. Another session's later
    // change of the same record stays (these stores have no record locks); the store decides
    // what taking back means then.
    for (size_t i = FUndoLog.size(); i-- > 0;) {
        if (FUndoLog[i].Session != &session) continue;
        // The entry leaves the log before it is undone, so if UndoChange throws, this entry is not
        // tried again while the older ones are still logged. Erasing at i shifts only entries
        // already visited, so the downward walk misses none.
        TVexUndoEntry entry = std::move(FUndoLog[i]);
        FUndoLog.erase(FUndoLog.begin() + static_cast<ptrdiff_t>(i));
        UndoChange(entry);
    }
    if (FPageManager != nullptr) FPageManager->ApplyChanges(session.FSessionID);
}

// The tables settle their undo logs before the base class commits, all under one database lock.
// The cast requires every table in the list to be a TVexInProcessTableData.
void TVexInProcessDatabaseData::CommitSession(TVexBaseSession& session, bool doFlushBuffers) {
    TVexDatabaseLock lock(*this);
    for (const auto& table : FTableDataList)
        static_cast<TVexInProcessTableData&>(*table).CommitSession(session);
    TVexDatabaseData::CommitSession(session, doFlushBuffers);
}

void TVexInProcessDatabaseData::RollbackSession(TVexBaseSession& session) {
    TVexDatabaseLock lock(*this);
    for (const auto& table : FTableDataList)
        static_cast<TVexInProcessTableData&>(*table).RollbackSession(session);
    TVexDatabaseData::RollbackSession(session);
}

// Open changes are rolled back before the base class disconnects the session, since log entries
// hold a pointer to it. If a rollback throws, the session is still disconnected and the exception
// then goes on to the caller.
void TVexInProcessDatabaseData::DisconnectSession(TVexBaseSession* session) {
    TVexDatabaseLock lock(*this);
    try {
        for (const auto& table : FTableDataList)
            static_cast<TVexInProcessTableData&>(*table).RollbackSession(*session);
    } catch (...) {
        // No entry may outlive its session: what could not be taken back is kept.
        for (const auto& table : FTableDataList) {
            // Caught per table so that one failure does not stop the others from dropping their
            // entries. A table already rolled back has none left for this session and just applies
            // its pages again.
            try {
                static_cast<TVexInProcessTableData&>(*table).CommitSession(*session);
            } catch (...) {
            }
        }
        TVexDatabaseData::DisconnectSession(session);
        throw;
    }
    TVexDatabaseData::DisconnectSession(session);
}

}  // namespace vex

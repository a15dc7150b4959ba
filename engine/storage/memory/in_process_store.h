// The frame shared by the in-process stores ("MEMORY", "TEMP"): page changes applied outside a
// transaction, index changes under the lock, and the undo log by which a session's rollback
// takes back its own record changes. Their records are not kept per session (every session
// sees every change at once, and all sessions share one session ID), so the log, not the page
// cache, is what a rollback undoes. Everything here runs under the database's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/table/database_data.h"
#include "engine/storage/view/record_navigation.h"

namespace vex {

class TVexBaseSession;

// A record image of an undo entry, an engine block.
struct TVexRecordImageFree {
    void operator()(uint8_t* block) const noexcept;
};
using TVexRecordImage = std::unique_ptr<uint8_t, TVexRecordImageFree>;

// One record change made in a transaction, as its store needs it to take it back.
struct TVexUndoEntry {
    enum TKind { Inserted, Updated, Deleted };
    const TVexBaseSession* Session;  // whose change; entries go with the session's transaction
    int32_t SessionID;
    TKind Kind;
    TVexPageItemID RecordID;
    TVexRecordImage OldRecord;  // the stored record before an update or delete; none for insert
};

class TVexInProcessTableData : public TVexViewTableData {
  public:
    using TVexViewTableData::TVexViewTableData;

    // Under the lock: the base, then the page changes applied outside a transaction.
    void AddIndex(TVexIndexDef* indexDef, TVexCursor* cursor) override;
    // Under the lock: the base; without a cursor the system session's page changes are applied.
    void DeleteIndex(int32_t indexID, TVexCursor* cursor) override;
    // These stores' pages change in place and all sessions share one page list: dropping it
    // would free pages that another session's pending changes use. A failed change has taken
    // back its own pages, so what is left is settled as applied.
    void CancelChanges(int32_t sessionID, bool inTransaction) override;

    // The session's transaction ends: its changes are kept (commit) or taken back, newest first
    // (rollback); either way its entries leave the log and the page changes are applied.
    void CommitSession(const TVexBaseSession& session);
    void RollbackSession(const TVexBaseSession& session);
    size_t UndoLogSize() const { return FUndoLog.size(); }

  protected:
    static bool InTransaction(const TVexCursor* cursor);
    void ApplyIfNoTransaction(TVexCursor* cursor);
    // Notes a change of the cursor's session when it is in a transaction; the entry, or nullptr
    // when nothing was noted. The store owns what the entry holds until ForgetChange or
    // UndoChange.
    const TVexUndoEntry* LogChange(TVexCursor* cursor, TVexUndoEntry::TKind kind,
                                   TVexPageItemID recordID, const uint8_t* oldRecord);
    // Every entry is dropped as kept (the table is emptied or freed).
    void ForgetAllChanges();
    // Takes one change back; the store holds the record as the change left it.
    virtual void UndoChange(TVexUndoEntry& entry) = 0;
    // A kept change: the store lets go of what the entry holds.
    virtual void ForgetChange(TVexUndoEntry& entry);

  private:
    std::vector<TVexUndoEntry> FUndoLog;  // oldest first
};

// The database data of an in-process store: a session's commit, rollback and disconnection
// reach the undo logs of every table. Its tables are all TVexInProcessTableData.
class TVexInProcessDatabaseData : public TVexDatabaseData {
  public:
    void CommitSession(TVexBaseSession& session, bool doFlushBuffers) override;
    void RollbackSession(TVexBaseSession& session) override;
    // A session that leaves in a transaction loses its changes.
    void DisconnectSession(TVexBaseSession* session) override;
};

}  // namespace vex

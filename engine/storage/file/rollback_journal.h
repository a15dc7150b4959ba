// The rollback journal of a database file: the stored images of every file region a commit
// overwrites, kept beside the file ("<file>-journal", mode 0600) from before the header says
// "commit in progress" until the commit has ended, so that an interrupted commit can be undone.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/storage/file/database_file.h"

namespace vex {

// The journal's name beside a database file.
std::string JournalFileName(const std::string& databaseFileName);

// One commit's journal. The first records (the header and the pages known before the commit)
// go out as one batch, written in chunks with the journal's header last, and one flush; a region
// found only during the commit is added and flushed on its own before it is overwritten. Images
// are the bytes as stored (enciphered pages stay enciphered), so the journal holds nothing the
// file does not.
class TVexRollbackJournal {
  public:
    TVexRollbackJournal() = default;
    ~TVexRollbackJournal();
    TVexRollbackJournal(const TVexRollbackJournal&) = delete;
    TVexRollbackJournal& operator=(const TVexRollbackJournal&) = delete;

    // Creates the journal for a commit on file, whose size now is fileSize; the first record is
    // the database header as stored (headerSize bytes at headerOffset).
    void Begin(TVexDatabaseFile& file, int64_t fileSize, int64_t headerOffset, int32_t headerSize);
    bool Active() const { return FHandle >= 0; }
    int64_t OriginalFileSize() const { return FOriginalSize; }

    // Saves the stored bytes of [offset, offset + count) unless that region was saved or skipped
    // already or lies past the file's size at Begin. Before Flush the record waits for the
    // batch; after it, it is written and flushed at once.
    void Save(int64_t offset, int32_t count);
    // Save of count bytes at each offset, in ascending order; neighbouring regions are read
    // together.
    void SaveAll(std::vector<int64_t> offsets, int32_t count);
    // Marks a region as not worth saving (a page that was free before the commit).
    void Skip(int64_t offset) { FSaved.insert(offset); }
    // Writes the batch and flushes the journal and its folder.
    void Flush();
    // Ends the commit: the journal is closed and removed.
    void End();
    // Closes without removing (the commit failed and the journal is still needed).
    void Abandon();

    // What RestoreFrom found.
    enum class TVexRestore : uint8_t { NoJournal, Unusable, Restored };
    // Puts the images of a whole journal of file back, flushes, and removes the journal. Usable
    // is only a journal whose header record is the committed form of the header now at
    // headerOffset (the same state counter, the commit flag set there and not in the journal).
    // Nothing is written from any other journal.
    static TVexRestore RestoreFrom(TVexDatabaseFile& file, int64_t headerOffset);
    // Removes a journal left beside a file whose header shows no commit under way.
    static void RemoveStale(const std::string& databaseFileName);

  private:
    // A record of count bytes for offset at the end of FPending, its bytes still to be filled;
    // EndRecord seals it (and past Flush writes and flushes it).
    uint8_t* NewRecord(int64_t offset, int32_t count);
    void EndRecord(uint8_t* record, int32_t count);
    // Writes the records waiting in FPending at the journal's end.
    void WritePending();
    void Write(const uint8_t* bytes, size_t count, int64_t position);
    void Sync();

    TVexDatabaseFile* FFile = nullptr;
    std::string FName;
    int FHandle = -1;
    int64_t FOriginalSize = 0;
    int64_t FEnd = 0;  // bytes in the journal file
    int32_t FBatchCount = 0;
    bool FFlushed = false;
    std::vector<uint8_t> FPending;  // records not yet written, reused for every chunk
    std::vector<uint8_t> FRun;      // neighbouring regions read in one call
    std::unordered_set<int64_t> FSaved;
};

}  // namespace vex

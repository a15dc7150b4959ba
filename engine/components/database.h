// The database component: one open database of the engine (a database file, or the process-wide
// "MEMORY" or "TEMP"), its session, its engine session handle while connected, the datasets that
// work through it, and what happens when a file is missing, the password is wrong or the file
// was not closed cleanly. Passwords are UTF-8 bytes; no message of this component carries one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/crypto/security.h"
#include "engine/storage/table/base_session.h"
#include "engine/storage/table/table_types.h"
#include "platform/db/component.h"

namespace vex {

class TVexDataSet;
class TVexDatabase;
class TVexLocalSession;
class TVexSession;

using TVexPasswordEvent = std::function<void(TVexDatabase& sender, bool& Continue)>;
using TVexOnNeedRepairEvent = std::function<void(TVexDatabase& sender, bool& doRepair)>;
// Progress of a long database or table operation; Continue := false aborts it.
using TVexProgressEvent =
    std::function<void(db::TComponent* sender, int32_t percentDone, bool& Continue)>;
using TVexNotifyEvent = std::function<void(void* sender)>;

// Times the password is asked again after a wrong one before the open fails.
inline constexpr int32_t MaxPasswordPrompts = 3;

class TVexDatabase : public db::TComponent {
  public:
    // A TVexSession owner is the database's session; any other owner (or none) means the
    // default session. owner is not owned.
    explicit TVexDatabase(db::TComponent* owner = nullptr);
    ~TVexDatabase() override;

    db::TComponent* Owner() const { return FOwner; }

    void Open();
    void Close();
    bool Connected() const { return FHandle != nullptr; }
    void SetConnected(bool value) { value ? Open() : Close(); }
    // Creates the file of DatabaseFileName with the settings; leaves the database closed.
    void CreateDatabase();
    // Whether DatabaseFileName names an existing regular file (links followed).
    bool Exists() const;
    // Disconnects every attached dataset, queries first.
    void CloseDataSets();
    // Connects for the call when needed and leaves the state as it was.
    void GetTablesList(TVexStrings& list);
    // Connects when needed and stays connected.
    bool TableExists(const std::string& tableName);

    std::string CurrentVersion() const;
    bool InTransaction() const { return FHandle != nullptr && FHandle->FInTransaction; }
    TVexBaseSession* Handle() const { return FHandle; }
    // Takes a handle made by this database's session ("Database handle owned by a different
    // session" otherwise); it is not freed by this component.
    void SetHandle(TVexBaseSession* value);

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& value);
    const std::string& DatabaseFileName() const { return FDatabaseFileName; }
    void SetDatabaseFileName(const std::string& value);
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& value);
    TVexSession* Session() const { return FSession; }
    // UTF-8 bytes, used as they are for the key.
    void SetPassword(const std::string& value) { FPassword = value; }
    TVexCryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
    void SetCryptoAlgorithm(TVexCryptoAlgorithm value) { FCryptoAlgorithm = value; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value) { FReadOnly = value; }
    bool HandleShared() const { return FHandleShared; }
    void SetHandleShared(bool value) { FHandleShared = value; }
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool value);
    int32_t MaxConnections() const { return FMaxConnections; }
    void SetMaxConnections(int32_t value) { FMaxConnections = value; }
    bool MultiUser() const { return FMultiUser; }
    void SetMultiUser(bool value) { FMultiUser = value; }
    bool SilentMode() const { return FSilentMode; }
    void SetSilentMode(bool value) { FSilentMode = value; }
    bool DisableTempFiles() const { return FDisableTempFiles; }
    void SetDisableTempFiles(bool value) { FDisableTempFiles = value; }
    int32_t PageSize() const { return FPageSize; }
    void SetPageSize(int32_t value) { FPageSize = value; }
    int32_t PageCountInExtent() const { return FPageCountInExtent; }
    void SetPageCountInExtent(int32_t value) { FPageCountInExtent = value; }
    bool Temporary() const { return FTemporary; }
    int32_t RefCount() const { return FRefCount; }

    TVexDataSet* GetDataSet(int32_t index) const { return FDataSets.at(index); }
    int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
    // Called by a dataset as it joins and leaves the database.
    void AddDataSet(TVexDataSet* dataSet);
    void RemoveDataSet(TVexDataSet* dataSet);

    // --- maintenance and transactions (database_maintenance.cpp) ---
    void StartTransaction();
    void Commit(bool doFlushBuffers);
    void Rollback();
    void FlushBuffers();
    int32_t GetDBFileConnectionsCount();
    // Raise the operating system's error when it refuses.
    void DeleteDatabase();
    void RenameDatabase(const std::string& newDatabaseFileName);
    // Copies into a new file and replaces the old one in one rename; a failure leaves the old
    // file as it was and raises.
    bool CompactDatabase(const std::string& newDatabaseFileName);
    bool CompactDatabase();
    bool RepairDatabase(const std::string& newDatabaseFileName, std::string& log);
    // The in-place repair, also offered by opening for a file not closed cleanly; returns the
    // log (empty when nothing was dropped; else it names the old file kept beside).
    virtual std::string RepairDatabase();
    bool ChangeDatabaseSettings(std::string& log, bool ignoreErrors, const std::string& newPassword,
                                TVexCryptoAlgorithm newCryptoAlgorithm, int32_t newPageSize,
                                int32_t newPageCountInExtent, int32_t newMaxConnections);
    std::string ChangePassword(const std::string& newPassword);
    std::string ChangePassword(const std::string& newPassword,
                               TVexCryptoAlgorithm newCryptoAlgorithm);
    void TruncateDatabase();
    void MakeExecutableDatabase(const std::string& exeStubFileName,
                                const std::string& exeDbFileName);
    // Rows and BLOB values the last copy of the database dropped as unreadable.
    int64_t LastDroppedRows() const { return FDroppedRows; }
    int64_t LastDroppedBlobs() const { return FDroppedBlobs; }

    TVexNotifyEvent BeforeRepair, AfterRepair, BeforeCompact, AfterCompact;
    TVexNotifyEvent BeforeChangePassword, AfterChangePassword;
    TVexNotifyEvent BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
    TVexProgressEvent OnRepairProgress, OnCompactProgress, OnChangePasswordProgress,
        OnChangeDatabaseSettingsProgress;

    TVexPasswordEvent OnPassword;
    TVexOnNeedRepairEvent OnNeedRepair;

  private:
    friend class TVexSession;
    friend class TVexDataSet;
    void CheckActive() const;
    void CheckInactive() const;
    void CheckDatabaseName() const;
    void ValidateName(const std::string& name);
    void BindSession(bool required);
    void CreateHandle();
    void FreeHandle();
    // Connects, answering a wrong password with the prompt (MaxPasswordPrompts times at most)
    // and a file flagged for repair with the repair question.
    void Connect();
    void AskRepair();
    bool PasswordPrompt();
    bool RepairQuestion();
    bool OldFormatNotice();
    // Leaves a removed session for the default one.
    void SessionRemoved();
    struct TCopyEvents;
    bool CopyDatabase(const std::string& newFileName, std::string& log, bool ignoreErrors,
                      const std::string& newPassword, TVexCryptoAlgorithm newCryptoAlgorithm,
                      int32_t newPageSize, int32_t newPageCountInExtent, int32_t newMaxConnections,
                      const TCopyEvents& events);
    // Copies into DatabaseFileName + ".tmp" and swaps it in; keepBackup leaves a ".bak" of the
    // old file until the swap is done, and for good when the copy dropped rows or BLOBs.
    bool CopyInPlace(std::string& log, bool ignoreErrors, const std::string& newPassword,
                     TVexCryptoAlgorithm newCryptoAlgorithm, int32_t newPageSize,
                     int32_t newPageCountInExtent, int32_t newMaxConnections,
                     const TCopyEvents& events, bool keepBackup);
    int64_t FDroppedRows = 0;
    int64_t FDroppedBlobs = 0;

    db::TComponent* FOwner;
    std::vector<TVexDataSet*> FDataSets;
    bool FKeepConnection = true;
    bool FTemporary = false;
    bool FAcquiredHandle = false;
    bool FHandleShared = false;
    bool FReadOnly = false;
    bool FExclusive = false;
    bool FDestroying = false;
    int32_t FRefCount = 0;
    TVexBaseSession* FHandle = nullptr;
    std::unique_ptr<TVexLocalSession> FOwnHandle;
    TVexSession* FSession = nullptr;
    std::string FSessionName;
    std::string FDatabaseName;
    std::string FDatabaseFileName;
    std::string FPassword;
    TVexCryptoAlgorithm FCryptoAlgorithm = craRijndael_128;
    int32_t FPageSize = 4096;
    int32_t FPageCountInExtent = 8;
    bool FNoRequestAutoRepair = false;
    bool FSilentMode = false;
    bool FMultiUser = false;
    int32_t FMaxConnections = 500;
    bool FDisableTempFiles = false;
};

// The password dialog for database (name shown above the edit): on OK the typed text becomes
// the database's password and the answer is true. False without installed dialogs.
bool PasswordDialog(TVexDatabase& database, const std::string& name);

}  // namespace vex

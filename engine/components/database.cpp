// The database component: open, create and close, the password prompt and the repair question.
#include "engine/components/database.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/components/dataset.h"
#include "engine/components/dialogs.h"
#include "engine/components/errors.h"
#include "engine/components/session.h"
#include "engine/storage/disk/disk_database_data.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/database_file_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/session/local_session.h"
#include "platform/db/db_error.h"
#include "platform/db/field_defs.h"
#include "platform/rtl/format.h"

namespace vex {

namespace {

// Ties the session lock to a scope, so an exception raised in ValidateName, Open or CreateDatabase
// still releases it. The session is held by reference and must outlive the guard.
struct TSessionLockGuard {
    explicit TSessionLockGuard(TVexSession& s) : Session(s) { Session.LockSession(); }
    ~TSessionLockGuard() { Session.UnlockSession(); }
    TVexSession& Session;
};

}  // namespace

// An owner that is a session becomes the database's session; with another owner, or none, the
// default session is used. If that is null too, the database stays unregistered until BindSession
// finds a session.
TVexDatabase::TVexDatabase(db::TComponent* owner) : FOwner(owner) {
    auto* session = dynamic_cast<TVexSession*>(owner);
    FSession = session != nullptr ? session : DefaultSession;
    if (FSession != nullptr) {
        FSessionName = FSession->SessionName();
        FSession->AddDatabase(this);
    }
}

// Close runs before the database leaves its session because it still sends dbClose through
// FSession. Its errors are swallowed, since an exception leaving a destructor would end the
// process.
TVexDatabase::~TVexDatabase() {
    FDestroying = true;
    try {
        Close();
    } catch (const std::exception&) {
        // Nothing can be reported from here; the handle is gone either way.
    }
    if (SessionList != nullptr && FSession != nullptr) FSession->RemoveDatabase(this);
}

// Closes while FSession still points to the old session, which Close notifies, then moves to the
// default one. The name is cleared so that a later BindSession does not look up the departed
// session.
void TVexDatabase::SessionRemoved() {
    try {
        Close();
    } catch (const std::exception&) {
    }
    FSession = DefaultSession;
    FSessionName.clear();
    if (FSession != nullptr) FSession->AddDatabase(this);
}

void TVexDatabase::CheckActive() const {
    if (FHandle == nullptr) db::DatabaseError(msg::DatabaseClosed, this);
}

void TVexDatabase::CheckInactive() const {
    if (FHandle != nullptr) db::DatabaseError(msg::DatabaseOpen, this);
}

void TVexDatabase::CheckDatabaseName() const {
    if (FDatabaseName.empty() && !FTemporary) db::DatabaseError(msg::DatabaseNameMissing, this);
}

// Setting the current name again is accepted even while open; a different one needs a closed
// database. Validation comes before the assignment, so a clash leaves the old name in place.
void TVexDatabase::SetDatabaseName(const std::string& value) {
    if (value == FDatabaseName) return;
    CheckInactive();
    ValidateName(value);
    FDatabaseName = value;
}

// A new file name closes an open database instead of raising, unlike a new database name.
void TVexDatabase::SetDatabaseFileName(const std::string& value) {
    if (value == FDatabaseFileName) return;
    Close();
    FDatabaseFileName = value;
}

// Here the open check comes first, so even the unchanged name raises while the database is open.
void TVexDatabase::SetSessionName(const std::string& value) {
    CheckInactive();
    if (value == FSessionName) return;
    FSessionName = value;
    if (!FDestroying) BindSession(false);
}

// Turning this off closes at once only when nothing holds a reference; with FRefCount at 1 the
// database stays open.
void TVexDatabase::SetKeepConnection(bool value) {
    FKeepConnection = value;
    if (!value && FRefCount == 0) Close();
}

// A name may be used twice in one session only when both databases share their handles. A
// temporary database with no references gives way and is freed; any other holder of the name makes
// this raise.
void TVexDatabase::ValidateName(const std::string& name) {
    if (name.empty() || FSession == nullptr) return;
    TSessionLockGuard lock(*FSession);
    TVexDatabase* other = FSession->FindDatabase(name);
    if (other == nullptr || other == this) return;
    if (other->FHandleShared && FHandleShared) return;
    if (other->FTemporary && other->FRefCount == 0) {
        FSession->FreeTemporaryDatabase(other);
        return;
    }
    db::DatabaseError(rtl::Format(msg::DuplicateDatabaseName, name), this);
}

// With required set, the session is fetched by GetSessionByName and activated, as opening needs;
// without it, a name that FindSession does not know leaves the current session in place.
void TVexDatabase::BindSession(bool required) {
    if (SessionList == nullptr) throw EVexException(err::EngineNotInitialized);
    TVexSession* session = required ? SessionList->GetSessionByName(FSessionName)
                                    : SessionList->FindSession(FSessionName);
    if (session != nullptr && session != FSession) {
        if (FSession != nullptr) FSession->RemoveDatabase(this);
        FSession = session;
        FSession->AddDatabase(this);
        try {
            // The name was checked against the previous session's databases only, so it is checked
            // again here. On a clash the database stays in the new session but loses its name.
            ValidateName(FDatabaseName);
        } catch (...) {
            FDatabaseName.clear();
            throw;
        }
    }
    if (required && FSession != nullptr) FSession->SetActive(true);
}

// Builds an engine session from the component's settings without connecting it; the caller then
// connects it or creates the file. Connect calls this for every attempt, which is how a newly
// entered password reaches the engine.
void TVexDatabase::CreateHandle() {
    auto handle = std::make_unique<TVexLocalSession>();
    handle->FDatabaseName = FDatabaseName;
    handle->FDatabaseFileName = FDatabaseFileName;
    // The password's UTF-8 bytes are the key material, every character kept.
    handle->GetPassword() = {FPassword, FCryptoAlgorithm};
    handle->FPageSize = FPageSize;
    handle->FPageCountInExtent = FPageCountInExtent;
    handle->FMaxSessionCount = FMaxConnections;
    handle->FReadOnly = FReadOnly;
    handle->FExclusive = FExclusive;
    handle->FMultiUser = FMultiUser;
    handle->FSessionHandle = FSession != nullptr ? FSession->Handle() : nullptr;
    FAcquiredHandle = false;
    // One engine database data per session component in multi-user mode; one per process else.
    if (FMultiUser) handle->FSessionName = FSessionName;
    // FOwnHandle owns the session and FHandle only points to it. A borrowed handle sets FHandle
    // alone, and FreeHandle tells the two cases apart by this.
    FOwnHandle = std::move(handle);
    FHandle = FOwnHandle.get();
}

void TVexDatabase::FreeHandle() {
    if (!FOwnHandle) {
        FHandle = nullptr;
        return;
    }
    // Both members are emptied before disconnecting, so if that raises, the component already
    // counts as closed and the local pointer still destroys the session.
    std::unique_ptr<TVexLocalSession> handle = std::move(FOwnHandle);
    FHandle = nullptr;
    handle->SetConnected(false);
}

// Only a regular file counts, reached through a symbolic link or not. A directory, or a path that
// stat cannot read, gives false.
bool TVexDatabase::Exists() const {
    struct stat st {};
    return ::stat(FDatabaseFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string TVexDatabase::CurrentVersion() const {
    return rtl::Format("%.2f ", DBVersion);
}

bool PasswordDialog(TVexDatabase& database, const std::string& name) {
    TVexDialogs* dialogs = Dialogs();
    if (dialogs == nullptr) return false;
    std::string password;
    if (!dialogs->PasswordDialog(name, password)) return false;
    database.SetPassword(password);
    return true;
}

// A handler takes precedence over silent mode and the dialog. The answer starts as false, so a
// handler that leaves it alone ends the open.
bool TVexDatabase::PasswordPrompt() {
    if (OnPassword) {
        bool doContinue = false;
        OnPassword(*this, doContinue);
        return doContinue;
    }
    if (FSilentMode) return false;
    return PasswordDialog(*this, "");
}

bool TVexDatabase::RepairQuestion() {
    if (FNoRequestAutoRepair) return false;
    if (OnNeedRepair) {
        bool doRepair = false;
        OnNeedRepair(*this, doRepair);
        return doRepair;
    }
    TVexDialogs* dialogs = Dialogs();
    return dialogs != nullptr && dialogs->ConfirmYesNo(msg::NeedRepairQuestion);
}

// This informs and does not ask: true means the notice was shown and the caller goes on.
bool TVexDatabase::OldFormatNotice() {
    if (FNoRequestAutoRepair) return false;
    TVexDialogs* dialogs = Dialogs();
    // Without a dialog nobody is told of the conversion: the file stays as it is.
    if (dialogs == nullptr) return false;
    dialogs->ShowInformation(msg::OldFormatNotice);
    return true;
}

std::string TVexDatabase::RepairDatabase() {
    throw EVexException(err::CannotConvertDatabase);
}

void TVexDatabase::AskRepair() {
    auto* local = static_cast<TVexLocalSession*>(FHandle);
    auto* disk = dynamic_cast<TVexDiskDatabaseData*>(local->FDatabaseData);
    if (disk == nullptr || disk->DiskPageManager() == nullptr) return;
    // The version is read while the handle is still connected, because the page manager belongs to
    // it. It decides between a question the user can decline and a plain notice.
    const double version = disk->DiskPageManager()->GetDBHeader()->Version;
    const bool repair = version >= DBMinimumVersion ? RepairQuestion() : OldFormatNotice();
    if (!repair) return;
    FHandle->SetConnected(false);
    FreeHandle();
    const bool noRequest = FNoRequestAutoRepair;
    // Keeps RepairQuestion and OldFormatNotice from asking again should the database be opened
    // during the repair.
    FNoRequestAutoRepair = true;
    try {
        const std::string log = RepairDatabase();
        if (!log.empty() && Dialogs() != nullptr) Dialogs()->ShowWarning(log);
    } catch (const std::exception&) {
        FNoRequestAutoRepair = noRequest;
        throw EVexException(err::CannotConvertDatabase);
    }
    FNoRequestAutoRepair = noRequest;
    CreateHandle();
    FHandle->SetConnected(true);
}

// Only a wrong password leads to another attempt. Were MaxPasswordPrompts 3, there would be up to
// four attempts: the first with the stored password, then one after each prompt. The failed handle
// is freed before prompting, so no half-open session remains while the user answers.
void TVexDatabase::Connect() {
    int32_t prompts = 0;
    for (;;) {
        try {
            CreateHandle();
            if (FHandle == nullptr) db::DatabaseError(msg::DatabaseOpenError, this);
            FHandle->SetConnected(true);
            if (FHandle->FRepairNeeded && !FSilentMode) AskRepair();
            return;
        } catch (const EVexException& e) {
            FreeHandle();
            if (e.NativeError != err::IncorrectPassword.Code) throw;
            // A prompt that is cancelled, or a password still wrong after the last prompt,
            // ends the open with the engine's error.
            if (prompts == MaxPasswordPrompts || !PasswordPrompt()) throw;
            ++prompts;
        } catch (...) {
            FreeHandle();
            throw;
        }
    }
}

// Does nothing when already open. The session is bound first because the shared handle search, the
// lock and the notification all use it.
void TVexDatabase::Open() {
    if (FHandle != nullptr) return;
    CheckDatabaseName();
    BindSession(true);
    if (FHandleShared) {
        // A shared handle is borrowed: the file check, the connection and the dbOpen event are
        // skipped, and Close will only drop the pointer.
        if (TVexBaseSession* shared = FSession->FindSharedHandle(FDatabaseName)) {
            FHandle = shared;
            FAcquiredHandle = true;
            return;
        }
    }
    {
        TSessionLockGuard lock(*FSession);
        if (!FTemporary && !Exists())
            db::DatabaseError(rtl::Format(msg::DatabaseFileMissing, FDatabaseFileName), this);
        Connect();
        // The settings are read back from the connected handle, so the component shows the values
        // in force and not those requested.
        FReadOnly = FHandle->FReadOnly;
        if (auto* local = dynamic_cast<TVexLocalSession*>(FHandle)) {
            FCryptoAlgorithm = local->GetPassword().CryptoAlgorithm;
            FPageSize = local->FPageSize;
            FPageCountInExtent = local->FPageCountInExtent;
        }
        FMaxConnections = FHandle->FMaxSessionCount;
    }
    FSession->NotifyDatabaseEvent(dbOpen, this);
}

// The order matters: listeners hear of the close while the handle still exists, and the datasets
// disconnect before the handle they work through goes. An acquired handle is let go without being
// disconnected.
void TVexDatabase::Close() {
    if (FHandle == nullptr) return;
    if (FSession != nullptr) FSession->NotifyDatabaseEvent(dbClose, this);
    CloseDataSets();
    if (FAcquiredHandle) {
        FAcquiredHandle = false;
        FHandle = nullptr;
    } else {
        FreeHandle();
    }
    FHandle = nullptr;
    FRefCount = 0;
}

// Adopts a handle owned elsewhere, after closing the current one; null only closes. The handle
// must belong to the same engine session as this component's session.
void TVexDatabase::SetHandle(TVexBaseSession* value) {
    if (Connected()) Close();
    if (value == nullptr) return;
    CheckDatabaseName();
    BindSession(true);
    if (value->FSessionHandle != FSession->Handle())
        db::DatabaseError(msg::HandleOfOtherSession, this);
    FHandle = value;
    FSession->NotifyDatabaseEvent(dbOpen, this);
    FAcquiredHandle = true;
}

void TVexDatabase::AddDataSet(TVexDataSet* dataSet) {
    if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end())
        FDataSets.push_back(dataSet);
}

void TVexDatabase::RemoveDataSet(TVexDataSet* dataSet) {
    std::erase(FDataSets, dataSet);
}

void TVexDatabase::CloseDataSets() {
    // Queries first: their results may rest on tables of this database.
    for (;;) {
        // The search restarts after each query because Disconnect may change FDataSets and
        // invalidate iterators. Removing the dataset explicitly makes the list shrink even if
        // Disconnect did not, so the loop ends.
        auto query = std::find_if(FDataSets.begin(), FDataSets.end(),
                                  [](TVexDataSet* d) { return d->IsQuery(); });
        if (query == FDataSets.end()) break;
        TVexDataSet* d = *query;
        d->Disconnect();
        RemoveDataSet(d);
    }
    while (!FDataSets.empty()) {
        TVexDataSet* d = FDataSets.back();
        d->Disconnect();
        RemoveDataSet(d);
    }
}

// Leaves the connection as it was found, also when listing fails. TableExists, in contrast, leaves
// the database open.
void TVexDatabase::GetTablesList(TVexStrings& list) {
    const bool wasConnected = Connected();
    Open();
    try {
        FHandle->GetTablesList(list);
    } catch (...) {
        if (!wasConnected) Close();
        throw;
    }
    if (!wasConnected) Close();
}

bool TVexDatabase::TableExists(const std::string& tableName) {
    Open();
    return FHandle != nullptr && FHandle->TableExists(tableName);
}

// Uses a handle just for the creation and frees it on success and failure alike, so the database
// ends up closed and needs Open before use. CheckInactive keeps CreateHandle from replacing a live
// handle.
void TVexDatabase::CreateDatabase() {
    CheckDatabaseName();
    BindSession(true);
    CheckInactive();
    TSessionLockGuard lock(*FSession);
    CreateHandle();
    if (FHandle == nullptr) db::DatabaseError(msg::CannotCreateDatabase, this);
    try {
        FHandle->CreateDatabase();
    } catch (...) {
        FreeHandle();
        throw;
    }
    FreeHandle();
}

}  // namespace vex

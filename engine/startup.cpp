// Start-up and shutdown of the engine's process-wide objects, in dependency order.
#include "engine/startup.h"

#include <memory>

#include "engine/components/session.h"
#include "engine/components/sql_export.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/core/string_formats.h"
#include "engine/foundation/crypto/security.h"
#include "engine/foundation/values/wide_strings.h"
#include "engine/sql/expression.h"
#include "engine/sql/reserved_words.h"
#include "engine/storage/space/free_space_manager.h"
#include "platform/rtl/collation.h"

namespace vex {

namespace {
bool started = false;
}

void Startup() {
    if (started) return;
    RegisterStringFormats();
    RegisterDefaultCipher();
    MemoryManager = new TVexMemoryManager();
    ResolveWideStringFunctions();
    rtl::InitCollation();
    // Every database file keeps its free space in its own PFS and EAM pages.
    TVexDiskPageManager::SetDefaultFreeSpaceManagerFactory(&NewDatabaseFreeSpaceManager);
    // Filters, Locate and default values of the table engine run the SQL engine's expressions.
    SetExpressionServices(&sql::SQLExpressionServices());
    // Scripts written by the components quote the SQL engine's keywords.
    SetSqlKeywordLookup([](std::string_view word) { return sql::FindReservedWord(word) >= 0; });
    // The data-access layer brings up "MEMORY", "TEMP" and the default session.
    StartupComponents();
    started = true;
}

void Shutdown() {
    if (!started) return;
    // The sessions close their databases, and the registry of database data is emptied, while
    // ciphers and free-space managers still work.
    ShutdownComponents();
    SetSqlKeywordLookup(nullptr);
    SetExpressionServices(nullptr);
    TVexDiskPageManager::SetDefaultFreeSpaceManagerFactory({});
    ClearCipherCache();
    ClearCipherRegistry();
    ClearStringFormats();
    delete MemoryManager;
    MemoryManager = nullptr;
    started = false;
}

}  // namespace vex

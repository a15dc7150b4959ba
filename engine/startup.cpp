#include "engine/startup.h"

#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/core/string_formats.h"
#include "engine/foundation/crypto/security.h"
#include "engine/foundation/values/wide_strings.h"
#include "engine/storage/table/database_data.h"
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
    started = true;
}

void Shutdown() {
    if (!started) return;
    ClearCipherCache();
    ClearCipherRegistry();
    ClearStringFormats();
    DatabaseDataList().Clear();
    delete MemoryManager;
    MemoryManager = nullptr;
    started = false;
}

}  // namespace vex

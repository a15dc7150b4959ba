// Fuzzes opening a database file and reading every page. Damage must end in the engine's error
// (or a page it reads), never in a fault. Seeds: a fresh small database, written to the directory
// in VEXOR_FUZZ_SEED when that is set.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "engine/foundation/core/exception.h"
#include "engine/storage/file/disk_page_manager.h"
#include "fuzz/fuzz_support.h"

namespace {

// The pages a test file needs come from its end; nothing is freed.
class TAppendingFreeSpace : public vex::TVexFreeSpaceManager {
  public:
    explicit TAppendingFreeSpace(vex::TVexDiskPageManager& m) : M(m) {}
    int32_t GetPage(int32_t) override {
        M.ReadDBHeader();
        auto* h = M.GetDBHeader();
        const int32_t no = h->LastUsedPageNo + 1;
        if (no >= h->TotalPageCount) M.ExtendFile(no + 1 - h->TotalPageCount);
        h->LastUsedPageNo = no;
        M.WriteDBHeader();
        return no;
    }
    void FreePage(int32_t) override {}
    bool IsSystemPage(int32_t) override { return false; }
    void CheckPageNoForSystemPages(int32_t) override {}
    vex::TVexDiskPageManager& M;
};

std::unique_ptr<vex::TVexDiskPageManager> NewManager() {
    auto m = std::make_unique<vex::TVexDiskPageManager>();
    m->SetFreeSpaceManagerFactory(
        [](vex::TVexDiskPageManager& pm) { return std::make_unique<TAppendingFreeSpace>(pm); });
    return m;
}

std::string FileName() {
    static const std::string name = "/tmp/vexor_fuzz_db_" + std::to_string(getpid()) + ".vdb";
    return name;
}

// Small databases, plain and encrypted, with a few pages of each kind of content.
void WriteSeeds(const std::string& dir) {
    int n = 0;
    for (const char* password : {"", "secret"}) {
        const std::string name = dir + "/seed" + std::to_string(n++) + ".vdb";
        auto m = NewManager();
        m->CreateAndOpenDatabase(name, {password, vex::craRijndael_128}, 512, 2);
        for (int k = 0; k < 4; ++k) {
            vex::TVexPage* p =
                m->AddPage(vex::TVexSessionID(0), k % 2 ? vex::ptTableRecord : vex::ptTableBlob);
            for (int32_t i = 0; i < p->PageDataSize(); ++i) p->PageData()[i] = uint8_t(i * k);
            m->PutPage(p);
        }
        m->ApplyChanges(0);
        m->CloseDatabase();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vex::fuzz::StartEngine();
    if (const char* dir = std::getenv("VEXOR_FUZZ_SEED")) WriteSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the password, so encrypted seeds are opened both ways.
    const std::string password = size > 0 && (data[size - 1] & 1) ? "secret" : "";
    {
        std::ofstream f(FileName(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    auto m = NewManager();
    try {
        bool readOnly = false, repairNeeded = false, multiUser = false;
        m->OpenDatabase(FileName(), {password, vex::craRijndael_128}, readOnly, repairNeeded,
                        vex::TVexDiskPageManager::TVexFileSharing::Exclusive, multiUser);
        const int32_t count = m->GetPageCount();
        for (int32_t no = 0; no < count && no < 4096; ++no) {
            try {
                vex::TVexPinnedPage p(*m, m->GetPage(vex::TVexSessionID(0), vex::TVexPageNo(no),
                                                     vex::AnyPageType, false));
            } catch (const vex::EVexException&) {
            }
        }
        m->CloseDatabase();
    } catch (const vex::EVexException&) {
    }
    unlink(FileName().c_str());
    return 0;
}

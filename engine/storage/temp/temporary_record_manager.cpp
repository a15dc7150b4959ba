// Temporary record manager: a memory cache, then a temporary file written a page at a time.
#include "engine/storage/temp/temporary_record_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/core/memory_manager.h"
#include "engine/storage/errors.h"
#include "engine/storage/file/page_manager.h"

namespace vex {

int64_t TemporaryRecordNo(TVexPageItemID recordID) {
    return int64_t{static_cast<uint32_t>(recordID.PageNo)} | (int64_t{recordID.ItemNo} << 32);
}

TVexPageItemID TemporaryRecordID(int64_t recordNo) {
    return {static_cast<int32_t>(static_cast<uint32_t>(recordNo & 0xFFFFFFFF)),
            static_cast<uint16_t>((recordNo >> 32) & 0xFFFF)};
}

TVexTemporaryRecordManager::TVexTemporaryRecordManager(int32_t recordBufferSize,
                                                       int32_t recordsPerPage,
                                                       int32_t allocRecordsBy,
                                                       bool disableTempFiles)
    : TVexBaseRecordManager(recordBufferSize),
      FRecordsPerPage(std::max(recordsPerPage, 1)),
      FPageSize(0),
      FAllocRecordsBy(std::max(allocRecordsBy, 1)),
      FDisableTempFiles(disableTempFiles) {
    if (recordBufferSize <= 0) throw EVexException(err::TempInvalidRecordSize);
    FMaxCachedRecordCount =
        std::max<int64_t>(MemoryManager->GetFreeMemorySize() / 10 / recordBufferSize, 1);
    FPageSize = FRecordsPerPage * recordBufferSize;
}

TVexTemporaryRecordManager::~TVexTemporaryRecordManager() {
    try {
        Empty(SystemSessionID);
        if (FTempPage != nullptr) MemoryManager->FreeAndNil(FTempPage);
    } catch (...) {
    }
}

void TVexTemporaryRecordManager::Empty(int32_t) {
    AssertDatabaseLocked();
    FRecordCount = 0;
    FTempPageRecordCount = 0;
    FreeCache();
    FCachedRecordCount = 0;
    FAllocatedRecordCount = 0;
    FMemory.ReleaseAll();
    FBudgetStop = INT64_MAX;
    FReadAhead = {};
    FReadAheadCount = 0;
    FReadAheadNext = FirstReadAhead;
    FLastFileRead = -1;
    FTempPageFile.reset();  // the unlinked file goes with its descriptor
}

bool TVexTemporaryRecordManager::AddRecord(int32_t, const uint8_t* recordBuffer,
                                           TVexPageItemID& recordID) {
    AssertDatabaseLocked();
    const int64_t n = FRecordCount;
    if (n >= (int64_t{1} << 48) - 1) return false;
    if (FCachedRecordCount < FAllocatedRecordCount) {
        std::memcpy(CachedRecord(n), recordBuffer, FRecordBufferSize);
        ++FCachedRecordCount;
    } else if (Spills(FAllocatedRecordCount)) {
        if (FTempPageFile == nullptr) FTempPageFile = TVexFileStream::CreateTemporary();
        // Made at the first spill: most temporary tables never need it.
        if (FTempPage == nullptr) FTempPage = MemoryManager->AllocMemAs<uint8_t>(FPageSize);
        // Records wait in the page until it is full or one of them is read.
        if (FTempPageRecordCount >= FRecordsPerPage) FlushTempPage();
        std::memcpy(FTempPage + int64_t{FTempPageRecordCount} * FRecordBufferSize, recordBuffer,
                    FRecordBufferSize);
        ++FTempPageRecordCount;
    } else {
        if (!GrowCache()) {
            // The budget is spent: this record and every later one go to the file.
            FBudgetStop = FAllocatedRecordCount;
            return AddRecord(0, recordBuffer, recordID);
        }
        std::memcpy(CachedRecord(n), recordBuffer, FRecordBufferSize);
        ++FCachedRecordCount;
    }
    recordID = TemporaryRecordID(n);
    ++FRecordCount;
    return true;
}

uint8_t* TVexTemporaryRecordManager::CachedRecord(int64_t recordNo) {
    const auto inBlock = [&](size_t b) {
        const int64_t end =
            b + 1 < FCacheBlocks.size() ? FCacheBlocks[b + 1].First : FAllocatedRecordCount;
        return recordNo >= FCacheBlocks[b].First && recordNo < end;
    };
    if (FLastBlock >= FCacheBlocks.size() || !inBlock(FLastBlock)) {
        const auto next =
            std::upper_bound(FCacheBlocks.begin(), FCacheBlocks.end(), recordNo,
                             [](int64_t no, const CacheBlock& b) { return no < b.First; });
        FLastBlock = static_cast<size_t>(next - FCacheBlocks.begin()) - 1;
    }
    const CacheBlock& b = FCacheBlocks[FLastBlock];
    return b.Data + (recordNo - b.First) * FRecordBufferSize;
}

void TVexTemporaryRecordManager::FreeCache() {
    for (CacheBlock& b : FCacheBlocks) MemoryManager->FreeAndNil(b.Data);
    FCacheBlocks.clear();
    FLastBlock = 0;
}

bool TVexTemporaryRecordManager::GrowCache() {
    // Growing by half the cache keeps the blocks few (a lookup outside the last block used
    // searches them). Near the memory limit or the budget the step is halved until it fits.
    const int64_t step = FAllocRecordsBy;
    FCacheBlocks.reserve(FCacheBlocks.size() + 1);
    const auto cap = [&](int64_t count) {
        return FDisableTempFiles ? count : std::min(count, FMaxCachedRecordCount);
    };
    // Records that must stay in memory take no part of the budget.
    const auto reserve = [&](int64_t count) {
        return FDisableTempFiles ||
               FMemory.Reserve((count - FAllocatedRecordCount) * FRecordBufferSize);
    };
    const auto release = [&](int64_t count) {
        if (!FDisableTempFiles)
            FMemory.Release((count - FAllocatedRecordCount) * FRecordBufferSize);
    };
    for (int64_t grow = std::max(step, FAllocatedRecordCount / 2);;
         grow = std::max(step, grow / 2)) {
        const int64_t count = cap(FAllocatedRecordCount + grow);
        if (reserve(count)) {
            try {
                // A block of its own: the records already cached stay where they are.
                uint8_t* data = MemoryManager->GetMemAs<uint8_t>((count - FAllocatedRecordCount) *
                                                                 FRecordBufferSize);
                FCacheBlocks.push_back({FAllocatedRecordCount, data});
                FAllocatedRecordCount = count;
                return true;
            } catch (const EVexException&) {
                release(count);
                if (grow == step) throw;
            }
        } else if (grow == step) {
            return false;
        }
    }
}

void TVexTemporaryRecordManager::RemoveLastRecord() {
    if (FRecordCount == 0) return;
    const int64_t last = FRecordCount - 1;
    if (last < FCachedRecordCount)
        --FCachedRecordCount;
    else if (FTempPageRecordCount > 0)
        --FTempPageRecordCount;
    // Otherwise it is in the file, where the next record written goes.
    --FRecordCount;
}

void TVexTemporaryRecordManager::FlushTempPage() {
    if (FTempPageRecordCount == 0) return;
    if (FTempPageRecordCount > FRecordsPerPage)
        throw EVexException(err::TempInvalidRecordCount, FTempPageRecordCount, FRecordsPerPage);
    const int64_t position =
        (FRecordCount - FirstFileRecord() - FTempPageRecordCount) * FRecordBufferSize;
    if (FTempPageFile->Seek(position, soBeginning) != position)
        throw EVexException(err::TempFlushPosition, position, FTempPageFile->Position(),
                            FTempPageFile->Size());
    const int32_t bytes = FTempPageRecordCount * FRecordBufferSize;
    // A record taken off and written anew may lie in the read-ahead.
    const int64_t first = FRecordCount - FTempPageRecordCount;
    if (first < FReadAheadFirst + FReadAheadCount) FReadAheadCount = 0;
    if (FTempPageFile->Write(FTempPage, bytes) != bytes)
        throw EVexException(err::TempWriteRecordPage);
    FTempPageRecordCount = 0;
}

bool TVexTemporaryRecordManager::ReadRecord(uint8_t* buffer, int64_t recordNo) {
    if (recordNo < 0 || recordNo >= FRecordCount) return false;
    if (!Spills(recordNo)) {
        std::memcpy(buffer, CachedRecord(recordNo), FRecordBufferSize);
        return true;
    }
    // A record still waiting in the page is read there: writing the page for it would cost a
    // write per record when each one is read back as it is added.
    const int64_t waiting = FRecordCount - FTempPageRecordCount;
    if (recordNo >= waiting) {
        std::memcpy(buffer, FTempPage + (recordNo - waiting) * FRecordBufferSize,
                    FRecordBufferSize);
        return true;
    }
    ReadFileRecord(buffer, recordNo);
    return true;
}

void TVexTemporaryRecordManager::ReadFileRecord(uint8_t* buffer, int64_t recordNo) {
    if (recordNo >= FReadAheadFirst && recordNo < FReadAheadFirst + FReadAheadCount) {
        std::memcpy(buffer, FReadAhead.data() + (recordNo - FReadAheadFirst) * FRecordBufferSize,
                    FRecordBufferSize);
        FLastFileRead = recordNo;
        return;
    }
    // Every read takes the records that follow: a few after a jump (a read costs about the same
    // for one small record as for a few, and rows read in index order often lie together), twice
    // as many each time a reader goes on in record order, up to ReadAheadBytes.
    const bool forward = recordNo == FLastFileRead + 1;
    const int64_t fileEnd = FRecordCount - FTempPageRecordCount;
    const int64_t most = std::max<int64_t>(ReadAheadBytes / FRecordBufferSize, 1);
    FReadAheadNext = std::min(forward ? FReadAheadNext * 2 : FirstReadAhead, most);
    const int64_t count = std::min(FReadAheadNext, fileEnd - recordNo);
    const auto bytes = static_cast<int32_t>(count * FRecordBufferSize);
    FReadAheadCount = 0;
    FReadAhead.resize(static_cast<size_t>(bytes));
    uint8_t* target = FReadAhead.data();
    const int64_t position = (recordNo - FirstFileRecord()) * FRecordBufferSize;
    if (FTempPageFile->Seek(position, soBeginning) != position)
        throw EVexException(err::TempReadRecordPosition, position, FTempPageFile->Position(),
                            FTempPageFile->Size());
    const int32_t read = FTempPageFile->Read(target, bytes);
    if (read != bytes)
        throw EVexException(err::TempReadRecordShort, position, FTempPageFile->Size(), bytes,
                            read);
    FReadAheadFirst = recordNo;
    FReadAheadCount = count;
    std::memcpy(buffer, FReadAhead.data(), FRecordBufferSize);
    FLastFileRead = recordNo;
}

bool TVexTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, TVexPageItemID) {
    AssertDatabaseLocked();
    return false;
}

bool TVexTemporaryRecordManager::DeleteRecord(int32_t, TVexPageItemID&) {
    AssertDatabaseLocked();
    return false;
}

void TVexTemporaryRecordManager::GetRecordBuffer(int32_t, TVexNavigationInfo& info) {
    AssertDatabaseLocked();
    if (FRecordCount == 0) {
        info.GetRecordResult = grrEOF;
        return;
    }
    int64_t i = TemporaryRecordNo(info.RecordID);
    TVexGetRecordResult result = grrOK;
    if (info.FirstPosition) {
        if (info.GetRecordMode == grmNext) {
            i = 0;
            info.FirstPosition = false;
        } else {
            result = info.GetRecordMode == grmPrior ? grrBOF : grrError;
        }
    } else if (info.LastPosition) {
        if (info.GetRecordMode == grmPrior) {
            i = FRecordCount - 1;
            info.LastPosition = false;
        } else {
            result = info.GetRecordMode == grmNext ? grrEOF : grrError;
        }
    } else if (info.GetRecordMode == grmCurrent) {
        if (i >= FRecordCount || i < 0) result = grrError;
    } else if (info.GetRecordMode == grmNext) {
        if (i >= FRecordCount - 1)
            result = grrEOF;
        else
            ++i;
    } else {
        if (i <= 0)
            result = grrBOF;
        else
            --i;
    }
    if (result == grrOK && info.RecordBuffer != nullptr && !ReadRecord(info.RecordBuffer, i))
        result = grrError;
    info.RecordID = TemporaryRecordID(i);
    info.GetRecordResult = result;
}

int32_t TVexTemporaryRecordManager::CompareRecordID(TVexPageItemID recordID1,
                                                    TVexPageItemID recordID2) {
    const int64_t a = TemporaryRecordNo(recordID1), b = TemporaryRecordNo(recordID2);
    return a > b ? 1 : a < b ? -1 : 0;
}

int64_t TVexTemporaryRecordManager::GetApproximateRecNo(int32_t, TVexPageItemID recordID) {
    AssertDatabaseLocked();
    const int64_t i = TemporaryRecordNo(recordID);
    return i >= FRecordCount ? -1 : i + 1;
}

}  // namespace vex

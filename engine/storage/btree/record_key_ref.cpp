// Record keys: building short and full keys from record buffers and ordering them.
#include "engine/storage/btree/record_key_ref.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/core/containers.h"
#include "engine/foundation/core/memory_manager.h"
#include "engine/foundation/values/compare.h"
#include "engine/foundation/values/convert.h"
#include "engine/foundation/values/sql_field_types.h"
#include "engine/storage/errors.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/table_data.h"
#include "platform/rtl/collation.h"
#include "platform/rtl/text.h"

namespace vex {

namespace {

// Every part of a short or full key starts with one flag byte, and its value follows at offset 1.
// For NULL only the flag is written and the value bytes keep whatever the buffer held, so a
// comparison must test the flags before it looks at the bytes.
constexpr uint8_t kNullFlag = 1;
// Sort key bytes: 1 separates the levels, 0 ends the key; neither occurs inside a level.
constexpr uint8_t kLevelSeparator = 1;

// AssignColumns gives a nonzero AddedSize to cut text alone, so this one test tells whether a
// short key part holds sort key bytes or the plain value.
bool IsCut(const TVexKeyPart& part) {
    return part.AddedSize != 0;
}

// The text bytes of a cut value, as the collation reads them.
std::string_view TextBytes(const TVexKeyPart& part, const uint8_t* value, int32_t valueSize) {
    // The length comes back in bytes for both kinds of text: a wide value of 5 units gives 10. The
    // view points into the caller's buffer and is good only as long as that buffer is.
    const auto* chars = reinterpret_cast<const char*>(value);
    if (IsWideStringBaseFieldType(part.DataType))
        return {chars, WideTextLength(value, valueSize) * 2};
    return {chars, AnsiTextLength(chars, valueSize)};
}

// The records of a table, read by ID through its record manager.
class TVexTableRecordSource final : public TVexKeyRecordSource {
  public:
    explicit TVexTableRecordSource(TVexTableData* tableData) : FTableData(tableData) {}
    int32_t RecordBufferSize() const override {
        return FTableData->FFieldManager->FFieldDefs.GetMemoryRecordBufferSize();
    }
    bool ReadRecord(int32_t sessionID, const TVexPageItemID& recordID,
                    uint8_t* recordBuffer) override {
        // A table without a record manager counts as an unreadable record, which
        // MakeFullKeyFromRecordID turns into IndexRecordNotRead.
        if (FTableData->FRecordManager == nullptr) return false;
        TVexNavigationInfo navigation;
        navigation.GetRecordMode = grmCurrent;
        navigation.RecordID = recordID;
        navigation.RecordBuffer = recordBuffer;
        FTableData->FRecordManager->GetRecordBuffer(sessionID, navigation);
        return navigation.GetRecordResult == grrOK;
    }

  private:
    TVexTableData* FTableData;
};

}  // namespace

// Sort keys by the bytes of their texts: an open-addressing table with its texts and keys in one
// arena. It stops taking texts when full, and stops looking when texts hardly ever come again
// (a column of distinct values): then each text costs what it did without it.
class TVexSortKeyMemo {
  public:
    // Copies the key of part partNo's text into dest (size bytes) when it is known.
    bool Find(size_t partNo, std::string_view text, uint8_t* dest, int32_t size) {
        // The hit rate is judged once per window, at the lookup after the 4096th. 512 hits keep
        // the memo on (512 * 8 = 4096), 511 turn it off. Once off it stays off for the life of
        // this object, because lookups are no longer counted; only a new memo starts looking
        // again.
        if (FLookups == kWindow) {
            FLooking = FHits * 8 >= FLookups;
            FLookups = FHits = 0;
        }
        if (!FLooking) return false;
        const uint64_t hash = Hash(partNo, text);
        ++FLookups;
        // Linear probing: the first free slot proves the text is not there. The walk ends because
        // Remember fills at most half of the slots and nothing is ever removed.
        for (size_t i = hash & kMask; FSlots[i].Length != kFree; i = (i + 1) & kMask) {
            const Slot& slot = FSlots[i];
            // The part number must match too, since two parts can hold the same text but differ in
            // case sensitivity or key size, and so need different keys.
            if (slot.Hash != hash || slot.PartNo != partNo || slot.Length != text.size())
                continue;
            const uint8_t* stored = FArena.data() + slot.At;
            if (std::memcmp(stored, text.data(), text.size()) != 0) continue;
            std::memcpy(dest, stored + text.size(), static_cast<size_t>(size));
            ++FHits;
            return true;
        }
        return false;
    }

    // Expects a text that Find has just missed: it does not look for an existing entry, so
    // remembering a known text again would use up a second slot and more of the arena.
    void Remember(size_t partNo, std::string_view text, const uint8_t* key, int32_t size) {
        // A length equal to kFree would make a used slot look empty, so such a text is refused.
        // The arena limit also keeps every offset well within the 32 bits of At.
        if (!FLooking || FCount >= kMaxEntries || text.size() >= kFree ||
            FArena.size() + text.size() + static_cast<size_t>(size) > kMaxArenaBytes)
            return;
        const uint64_t hash = Hash(partNo, text);
        size_t i = hash & kMask;
        while (FSlots[i].Length != kFree) i = (i + 1) & kMask;
        // The slot keeps an offset rather than a pointer because the arena may move when it grows.
        // The key lies directly behind its text: 30 bytes of text at offset 100 put the key at
        // 130, where Find copies it from.
        FSlots[i] = {hash, static_cast<uint32_t>(FArena.size()),
                     static_cast<uint32_t>(text.size()), static_cast<uint32_t>(partNo)};
        FArena.insert(FArena.end(), text.begin(), text.end());
        FArena.insert(FArena.end(), key, key + size);
        ++FCount;
    }

  private:
    static constexpr size_t kSlots = 8192, kMask = kSlots - 1, kMaxEntries = kSlots / 2;
    static constexpr size_t kMaxArenaBytes = size_t{1} << 20;
    static constexpr uint32_t kFree = UINT32_MAX;
    // Lookups judged at a time: under one hit in eight of them, looking costs more than it saves.
    static constexpr int64_t kWindow = 4096;
    struct Slot {
        uint64_t Hash = 0;
        uint32_t At = 0;
        uint32_t Length = kFree;
        uint32_t PartNo = 0;
    };

    static uint64_t Hash(size_t partNo, std::string_view text) {
        return std::hash<std::string_view>{}(text) ^ (partNo * 0x9E3779B97F4A7C15ull);
    }

    std::vector<Slot> FSlots = std::vector<Slot>(kSlots);
    std::vector<uint8_t> FArena;
    size_t FCount = 0;
    bool FLooking = true;
    int64_t FLookups = 0, FHits = 0;
};

TVexRecordKeyRef::TVexRecordKeyRef() {
    SetPartCount(0);
}

// Defined here because destroying FSortKeyMemo needs the complete TVexSortKeyMemo, which the
// header only declares.
TVexRecordKeyRef::~TVexRecordKeyRef() = default;

// Switching on when a memo is already there keeps what it has learned, including a decision to
// stop looking. Switching off and on again starts afresh.
void TVexRecordKeyRef::RememberSortKeys(bool on) {
    if (!on)
        FSortKeyMemo.reset();
    else if (FSortKeyMemo == nullptr)
        FSortKeyMemo = std::make_unique<TVexSortKeyMemo>();
}

void TVexRecordKeyRef::WriteSortKey(size_t partNo, const uint8_t* value, uint8_t* dest) {
    const TVexKeyPart& part = Parts[partNo];
    // Gives back the MaxIndexedSize of the cut column: 20 makes a ShortSize of 23, and 23 - 2 - 1
    // = 20. The two added bytes are not written here, and CompareShortKeys leaves them out in the
    // same way.
    const int32_t size = part.ShortSize - part.AddedSize - 1;
    const std::string_view text = TextBytes(part, value, part.FullSize - 1);
    if (FSortKeyMemo != nullptr && FSortKeyMemo->Find(partNo, text, dest, size)) return;
    if (IsWideStringBaseFieldType(part.DataType)) {
        std::u16string wide(text.size() / 2, u'\0');
        // Copied instead of cast, because a value in a record buffer need not be aligned for
        // 16-bit units.
        std::memcpy(wide.data(), text.data(), text.size());
        rtl::SortKeyPrefixUtf16(wide, part.CaseInsensitive, dest, size);
    } else {
        rtl::SortKeyPrefixUtf8(text, part.CaseInsensitive, dest, size);
    }
    if (FSortKeyMemo != nullptr) FSortKeyMemo->Remember(partNo, text, dest, size);
}

// Keeps FCompareLengths parallel to Parts. A length of -1 means that the part is compared whole,
// so changing the count also ends a partial compare.
void TVexRecordKeyRef::SetPartCount(int32_t count) {
    TVexBTreeKeyRef::SetPartCount(count);
    FCompareLengths.assign(static_cast<size_t>(count), -1);
}

void TVexRecordKeyRef::AssignColumns(const std::vector<TVexKeyColumn>& columns,
                                     TVexKeyRecordSource* source) {
    LRecordSource = source;
    SetPartCount(static_cast<int32_t>(columns.size()));
    FCompareFieldCount = PartCount();
    FShortKeySize = 0;
    FFullKeySize = 0;
    FColumns = columns;
    for (size_t i = 0; i < columns.size(); ++i) {
        const TVexKeyColumn& column = columns[i];
        TVexKeyPart& part = Parts[i];
        // Offsets are running sums of the part sizes. A 4-byte integer followed by a 100-byte
        // string with MaxIndexedSize 20 gives short parts of 5 and 23 bytes at offsets 0 and 5 (28
        // in all), and full parts of 5 and 101 bytes at offsets 0 and 5 (106 in all).
        part.OffsetInShortKeyBuffer = FShortKeySize;
        part.OffsetInFullKeyBuffer = FFullKeySize;
        if (IsBlobBaseFieldType(column.DataType))
            throw EVexException(err::IndexBlobField, column.FieldName);
        part.OffsetInRecordBuffer = column.MemoryOffset;
        part.FieldNo = column.FieldNo;
        // Only text is cut: a cut number or date would have no order of its own.
        if (IsStringBaseFieldType(column.DataType) &&
            column.MaxIndexedSize < column.MemoryDataSize) {
            // One flag byte, the sort key bytes and two added bytes. A MaxIndexedSize of zero or
            // less leaves no sort key bytes, so two present values always tie here and need their
            // full keys.
            part.ShortSize = std::max(column.MaxIndexedSize, 0) + 3;
            part.AddedSize = 2;
        } else {
            part.ShortSize = column.MemoryDataSize + 1;
            part.AddedSize = 0;
        }
        part.FullSize = column.MemoryDataSize + 1;
        part.DataType = column.DataType;
        part.Descending = column.Descending;
        part.CaseInsensitive = column.CaseInsensitive;
        FShortKeySize += part.ShortSize;
        FFullKeySize += part.FullSize;
    }
}

void TVexRecordKeyRef::Assign(const TVexIndexDef& indexDef, TVexTableData* tableData) {
    LTableData = tableData;
    if (tableData == nullptr || tableData->FFieldManager == nullptr)
        throw EVexException(err::IndexNoFieldManager);
    const TVexFieldDefs& fieldDefs = tableData->FFieldManager->FFieldDefs;
    std::vector<TVexKeyColumn> columns;
    columns.reserve(indexDef.FIndexColumns.size());
    for (const auto& indexColumn : indexDef.FIndexColumns) {
        const TVexFieldDef* field = fieldDefs.GetFieldDefByName(indexColumn->FFieldName);
        if (field == nullptr) throw EVexException(err::IndexFieldNotFound, indexColumn->FFieldName);
        // Checked before AssignColumns is called, so a BLOB column is refused while the parts and
        // key sizes are still untouched.
        if (IsBlobBaseFieldType(field->FBaseFieldType))
            throw EVexException(err::IndexBlobField, indexColumn->FFieldName);
        TVexKeyColumn& column = columns.emplace_back();
        column.FieldName = indexColumn->FFieldName;
        column.FieldNo = fieldDefs.GetDefNumberByName(indexColumn->FFieldName);
        column.MemoryOffset = field->FMemoryOffset;
        column.MemoryDataSize = field->FMemoryDataSize;
        column.DataType = field->FBaseFieldType;
        column.Descending = indexColumn->FDescending;
        column.CaseInsensitive = indexColumn->FCaseInsensitive;
        column.MaxIndexedSize = indexColumn->FMaxIndexedSize;
    }
    auto source = std::make_unique<TVexTableRecordSource>(tableData);
    AssignColumns(columns, source.get());
    // LRecordSource already points at this object, and moving the unique_ptr does not move the
    // object itself. The source of an earlier Assign is freed only now, after LRecordSource has
    // left it.
    FTableRecordSource = std::move(source);
}

void TVexRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* recordBuffer,
                                                    uint8_t* keyBuffer) {
    // Only the pointer is kept. The buffer must stay alive and unchanged while the key is searched
    // for, because CompareByRecords builds the full search key from it when short keys tie. The
    // next call replaces it.
    LRecordBuffer = recordBuffer;
    for (size_t i = 0; i < Parts.size(); ++i) {
        const TVexKeyPart& part = Parts[i];
        uint8_t* dest = keyBuffer + part.OffsetInShortKeyBuffer;
        const bool isNull = GetBufferBit(part.FieldNo, recordBuffer);
        dest[0] = isNull ? kNullFlag : 0;
        if (isNull) continue;
        const uint8_t* value = recordBuffer + part.OffsetInRecordBuffer;
        if (IsCut(part))
            WriteSortKey(i, value, dest + 1);
        else
            std::memcpy(dest + 1, value, static_cast<size_t>(part.ShortSize - 1));
    }
}

// Leaves LRecordBuffer alone, unlike the short key version: ties met during a search build full
// keys of other records through here, and the search record must still be known afterwards.
void TVexRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* recordBuffer,
                                                   uint8_t* keyBuffer) const {
    for (const TVexKeyPart& part : Parts) {
        uint8_t* dest = keyBuffer + part.OffsetInFullKeyBuffer;
        const bool isNull = GetBufferBit(part.FieldNo, recordBuffer);
        dest[0] = isNull ? kNullFlag : 0;
        if (!isNull)
            std::memcpy(dest + 1, recordBuffer + part.OffsetInRecordBuffer,
                        static_cast<size_t>(part.FullSize - 1));
    }
}

// Stricter than a comparison: texts that differ only in case, or in the bytes behind their end,
// count as different even where the index orders them as equal. True therefore proves equal keys,
// while false proves nothing about their order. The value of parts must not exceed the part count.
bool TVexRecordKeyRef::SameKeyBytes(const uint8_t* recordBuffer1, const uint8_t* recordBuffer2,
                                    int32_t parts) const {
    for (int32_t i = 0; i < parts; ++i) {
        const TVexKeyPart& part = Parts[static_cast<size_t>(i)];
        const bool isNull = GetBufferBit(part.FieldNo, recordBuffer1);
        if (isNull != GetBufferBit(part.FieldNo, recordBuffer2)) return false;
        if (!isNull && std::memcmp(recordBuffer1 + part.OffsetInRecordBuffer,
                                   recordBuffer2 + part.OffsetInRecordBuffer,
                                   static_cast<size_t>(part.FullSize - 1)) != 0)
            return false;
    }
    return true;
}

void TVexRecordKeyRef::MakeFullKeyFromRecordID(const uint8_t* recordID, uint8_t* keyBuffer,
                                               int32_t sessionID) {
    if (LRecordSource == nullptr) throw EVexException(err::IndexRecordNotRead);
    const TVexPageItemID id = TVexPageItemID::LoadFrom(recordID);
    const TVexBlockGuard record(MemoryManager->AllocMem(LRecordSource->RecordBufferSize()));
    // Without the record the tie cannot be settled, and any result made up here could send a
    // search or an insert to the wrong place in the tree.
    if (!LRecordSource->ReadRecord(sessionID, id, record.Bytes()))
        throw EVexException(err::IndexRecordNotRead);
    MakeFullKeyFromRecordBuffer(record.Bytes(), keyBuffer);
}

int32_t TVexRecordKeyRef::CompareByRecords(const uint8_t* reference1, const uint8_t* reference2,
                                           int32_t sessionID) {
    // A null reference1 means that key1 is the search key, whose record is still in LRecordBuffer
    // and needs no read. With neither there is nothing to compare, and the tie stands.
    if (reference1 == nullptr && LRecordBuffer == nullptr) return 0;
    // Ties of short keys come per comparison: the full keys lie on the stack while they are small.
    TVexLocalBuffer<512> full1(FullKeySize()), full2(FullKeySize());
    if (reference1 != nullptr)
        MakeFullKeyFromRecordID(reference1, full1.Bytes(), sessionID);
    else
        MakeFullKeyFromRecordBuffer(LRecordBuffer, full1.Bytes());
    MakeFullKeyFromRecordID(reference2, full2.Bytes(), sessionID);
    return CompareFullKeys(full1.Bytes(), full2.Bytes());
}

// Compares the first FCompareFieldCount parts in order, and the first part that differs decides. A
// negative result puts key1 first. A result of 0 can also mean undecided, when cut values tie and
// full keys may not be used.
int32_t TVexRecordKeyRef::CompareShortKeys(const uint8_t* key1, const uint8_t* key2,
                                           bool mayUseFullKeys, int32_t sessionID,
                                           const uint8_t* reference1, const uint8_t* reference2) {
    for (int32_t i = 0; i < FCompareFieldCount; ++i) {
        const TVexKeyPart& part = Parts[static_cast<size_t>(i)];
        const uint8_t* p1 = key1 + part.OffsetInShortKeyBuffer;
        const uint8_t* p2 = key2 + part.OffsetInShortKeyBuffer;
        const bool null1 = p1[0] == kNullFlag, null2 = p2[0] == kNullFlag;
        int32_t r;
        if (!IsCut(part)) {
            // Whole integers, both present: the common key of a lookup, compared here instead of
            // through the typed dispatch (which gives the same order for them).
            if (!null1 && !null2 && (part.DataType == bftSignedInt32 || part.DataType == bftDate ||
                                     part.DataType == bftTime)) {
                // Copied out because the value follows the flag byte and is often unaligned: a
                // part at offset 0 has its integer at offset 1.
                int32_t a, b;
                std::memcpy(&a, p1 + 1, sizeof a);
                std::memcpy(&b, p2 + 1, sizeof b);
                if (a == b) continue;
                r = a < b ? -1 : 1;
                return part.Descending ? -r : r;
            }
            const int32_t limit = FCompareLengths[static_cast<size_t>(i)];
            const int32_t length = limit < 0 ? -1 : std::min(limit, part.ShortSize);
            r = CompareKeyValues(p1 + 1, p2 + 1, part.DataType, part.DataType, null1, null2, length,
                                 part.CaseInsensitive);
            if (r == 0) continue;
        } else if (null1 || null2) {
            if (null1 && null2) continue;
            // NULL sorts before every value. The sign is turned below for a descending part, which
            // puts NULL last there.
            r = null1 ? -1 : 1;
        } else {
            // Sort key prefixes: different bytes decide; equal bytes decide only when the whole
            // key is there (it ends in zeros) and whole values are compared.
            const int32_t size = part.ShortSize - part.AddedSize - 1;
            const bool partial = FCompareLengths[static_cast<size_t>(i)] >= 0;
            int32_t n = size;
            // The separator is looked for in key1, so key1 must be the search key. With key bytes
            // 30 42 1 ... it lies at p1 + 3 and n becomes 2: only 30 42 must match, and the later
            // levels are ignored. If no separator fits into the prefix, all bytes are compared.
            if (partial) {
                // A value that begins with the search value begins with its primary weights.
                const void* sep = std::memchr(p1 + 1, kLevelSeparator, static_cast<size_t>(size));
                if (sep != nullptr)
                    n = static_cast<int32_t>(static_cast<const uint8_t*>(sep) - p1 - 1);
            }
            const int c = std::memcmp(p1 + 1, p2 + 1, static_cast<size_t>(n));
            if (c == 0) {
                // A zero among the equal bytes shows that both sort keys ended inside the prefix,
                // so this part is truly equal and the next one may decide. Without a zero, the
                // values may still differ behind the cut.
                if (!partial && std::memchr(p1 + 1, 0, static_cast<size_t>(size)) != nullptr)
                    continue;
                // Later parts must not decide here: this part outranks them and its own order is
                // still open, so the keys are reported as tied.
                if (!mayUseFullKeys) return 0;
                // There is no record to read for key2, so the part is taken as equal and the
                // following parts decide.
                if (reference2 == nullptr) continue;
                // Returned as it is, without the turn for descending parts below: CompareFullKeys
                // starts again at the first part, covers the later ones too and applies each
                // part's direction itself.
                return CompareByRecords(reference1, reference2, sessionID);
            }
            r = c < 0 ? -1 : 1;
        }
        return part.Descending ? -r : r;
    }
    return 0;
}

// Uses the same field count, compare lengths and directions as CompareShortKeys, so a tie settled
// by full keys follows the settings of the search that met it.
int32_t TVexRecordKeyRef::CompareFullKeys(const uint8_t* key1, const uint8_t* key2) {
    for (int32_t i = 0; i < FCompareFieldCount; ++i) {
        const TVexKeyPart& part = Parts[static_cast<size_t>(i)];
        const uint8_t* p1 = key1 + part.OffsetInFullKeyBuffer;
        const uint8_t* p2 = key2 + part.OffsetInFullKeyBuffer;
        const int32_t r = CompareKeyValues(
            p1 + 1, p2 + 1, part.DataType, part.DataType, p1[0] == kNullFlag, p2[0] == kNullFlag,
            FCompareLengths[static_cast<size_t>(i)], part.CaseInsensitive);
        if (r != 0) return part.Descending ? -r : r;
    }
    return 0;
}

void TVexRecordKeyRef::SetPartialCompare(const uint8_t* recordBuffer, bool partialCompare) {
    for (size_t i = 0; i < Parts.size(); ++i) {
        const TVexKeyPart& part = Parts[i];
        int32_t length = -1;
        // The order of these tests matters: with partialCompare false the buffer is never read,
        // and TVexPartialCompareGuard passes a null one then. A NULL search value keeps -1, so it
        // is compared as NULL and not as a prefix.
        if (partialCompare && !GetBufferBit(part.FieldNo, recordBuffer) &&
            IsStringBaseFieldType(part.DataType)) {
            const uint8_t* value = recordBuffer + part.OffsetInRecordBuffer;
            if (IsWideStringBaseFieldType(part.DataType)) {
                std::u16string text(WideTextLength(value, part.FullSize - 1), u'\0');
                std::memcpy(text.data(), value, text.size() * 2);
                // The length is counted in characters, not in bytes or units: "Zürich" takes 7
                // bytes in UTF-8 but gives 6.
                length = static_cast<int32_t>(rtl::Utf16CharCount(text));
            } else {
                const auto* chars = reinterpret_cast<const char*>(value);
                length = static_cast<int32_t>(
                    rtl::Utf8CharCount({chars, AnsiTextLength(chars, part.FullSize - 1)}));
            }
        }
        // Written for every part, so nothing is left over from an earlier search. An empty text
        // gives 0, which still means a partial compare, since only a negative length stands for
        // whole values.
        FCompareLengths[i] = length;
    }
}

}  // namespace vex

// The base field types and their stored sizes. Rule: the ordinals are stored; never renumber.
#pragma once

#include <cstdint>

namespace vex {

// Stored base types. The ordinals are written into table metadata and into the stream form of
// values, so they never change.
enum TVexBaseFieldType : uint8_t {
    bftUnknown = 0,
    bftChar = 1,
    bftWideChar = 2,
    bftVarchar = 3,
    bftWideVarchar = 4,
    bftSignedInt8 = 5,
    bftSignedInt16 = 6,
    bftSignedInt32 = 7,
    bftSignedInt64 = 8,
    bftUnsignedInt8 = 9,
    bftUnsignedInt16 = 10,
    bftUnsignedInt32 = 11,
    bftSingle = 12,
    bftDouble = 13,
    bftExtended = 14,
    bftDate = 15,
    bftTime = 16,
    bftDateTime = 17,
    bftBlob = 18,
    bftClob = 19,
    bftWideClob = 20,
    bftLogical = 21,
    bftCurrency = 22,
    bftBytes = 23,
    bftVarBytes = 24,
    bftBFile = 25,
};

// Declared column types; ordinals are stored in table metadata.
enum TVexAdvancedFieldType : uint8_t {
    aftUnknown = 0,
    aftChar = 1,
    aftString = 2,
    aftWideChar = 3,
    aftWideString = 4,
    aftShortint = 5,
    aftSmallint = 6,
    aftInteger = 7,
    aftLargeint = 8,
    aftByte = 9,
    aftWord = 10,
    aftCardinal = 11,
    aftAutoInc = 12,
    aftAutoIncShortint = 13,
    aftAutoIncSmallint = 14,
    aftAutoIncInteger = 15,
    aftAutoIncLargeint = 16,
    aftAutoIncByte = 17,
    aftAutoIncWord = 18,
    aftAutoIncCardinal = 19,
    aftSingle = 20,
    aftDouble = 21,
    aftExtended = 22,
    aftBoolean = 23,
    aftCurrency = 24,
    aftDate = 25,
    aftTime = 26,
    aftDateTime = 27,
    aftTimeStamp = 28,
    aftBytes = 29,
    aftVarBytes = 30,
    aftBlob = 31,
    aftGraphic = 32,
    aftMemo = 33,
    aftFormattedMemo = 34,
    aftWideMemo = 35,
    aftGuid = 36,
};

static_assert(sizeof(TVexBaseFieldType) == 1 && sizeof(TVexAdvancedFieldType) == 1);

// Storage size of the base types whose values have one fixed size; 0 for the others.
constexpr int32_t FixedDataSize(TVexBaseFieldType t) {
    switch (t) {
        case bftSignedInt8:
        case bftUnsignedInt8:
            return 1;
        case bftSignedInt16:
        case bftUnsignedInt16:
        case bftLogical:
            return 2;
        case bftSignedInt32:
        case bftUnsignedInt32:
        case bftSingle:
        case bftDate:
        case bftTime:
            return 4;
        case bftSignedInt64:
        case bftDouble:
        case bftDateTime:
        case bftCurrency:
            return 8;
        case bftExtended:
            return 10;  // the x87 extended format
        default:
            return 0;
    }
}

}  // namespace vex

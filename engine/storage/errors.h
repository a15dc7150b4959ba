// The table engine's native error numbers, each with its message: raise sites and tests name the
// error, never the number. Numbers and texts are part of what callers and stored logs see: never
// change one. One section per subject folder, so each subject adds only to its own.
#pragma once

#include "engine/foundation/core/exception.h"

namespace vex::err {

// --- file: database file, page cache, page managers ---

// --- space: free space, internal files, system directory ---

// --- catalog: table list, active sessions, table locks ---

// --- table: database and table data, managers, metadata, cursor ---

// --- btree: keys, index pages, record index, page indexes ---
// Keys and key paths.
inline constexpr TVexError IndexFieldNotFound{20043, "Cannot find index field '%s'"};
inline constexpr TVexError IndexNoFieldManager{20044, "Pointer is nil"};
inline constexpr TVexError IndexNoFieldDefs{20045, "Pointer is nil"};
inline constexpr TVexError IndexBlobField{
    20295,
    "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
    "use CAST(blob_field, string) function to convert BLOB field to a string expression before "
    "indexing."};
inline constexpr TVexError IndexRecordNotRead{20170, "Cannot retrieve record for index"};
inline constexpr TVexError KeyPathDepthsDiffer{20051, "Invalid index key path"};
inline constexpr TVexError KeyPathPagesDiffer{20052, "Invalid index key path"};
// A path deeper than any sound tree: the tree links back into itself.
inline constexpr TVexError KeyPathTooDeep{
    20036, "Index integrity error. Circular links. PageNo=%d EntryNo=%d"};
// Keys that an index page cannot hold: refused when the index is made and when a key is added.
inline constexpr TVexError IndexKeyTooLarge{
    20023, "Index key of %d bytes is too large for index pages of %d data bytes"};
inline constexpr TVexError IndexEntryTooLarge{
    20026, "Index key of %d bytes is too large for index pages of %d data bytes"};
// An index page whose header cannot belong to the tree (entry count, key size, kind).
inline constexpr TVexError IndexPageDamaged{20035, "Index integrity error. Damaged page. PageNo=%d"};
// Index pages.
inline constexpr TVexError IndexInsertNodeEntryOnLeaf{20020, "Internal index error"};
inline constexpr TVexError IndexDeleteNodeEntryOnLeaf{20024, "Internal index error"};
inline constexpr TVexError IndexPageEmpty{20025, "Index error: page is empty"};
inline constexpr TVexError IndexLeafOrder{20028, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexNodeKeyOrder{20029, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexNodeChildAfterKey{
    20030, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexNodeChildBeforeKey{
    20031, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexNodeReferenceOrder{
    20194, "Index integrity error. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexCircularLinks{
    20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexLeftLink{
    20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
inline constexpr TVexError IndexRightLink{
    20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d"};
// Record-page and BLOB-page indexes.
inline constexpr TVexError PageIndexNextNoPosition{20099, "Index error: invalid position"};
inline constexpr TVexError PageIndexNextNoPage{20100, "Index error: invalid page number"};
inline constexpr TVexError PageIndexPriorNoPosition{20101, "Index error: invalid position"};
inline constexpr TVexError PageIndexPriorNoPage{20102, "Index error: invalid page number"};
inline constexpr TVexError PageIndexKeyNoPosition{20103, "Index error: invalid position"};
inline constexpr TVexError PageIndexNextPageUnknown{20104, "Invalid page number"};
inline constexpr TVexError PageIndexPriorPageUnknown{20105, "Invalid page number"};
inline constexpr TVexError PageIndexPageFull{20106, "Cannot add data item to page. Page is full"};
inline constexpr TVexError PageIndexGetAmountNoPosition{20107, "Index error: invalid position"};
inline constexpr TVexError PageIndexSetAmountNoPosition{20108, "Index error: invalid position"};
inline constexpr TVexError PageIndexSubtractNoTree{20110, "Invalid page number"};
inline constexpr TVexError PageIndexSubtractPageUnknown{20111, "Invalid page number"};
inline constexpr TVexError PageIndexAmountZero{20112, "Index error: page is empty"};
inline constexpr TVexError PageIndexRecNoTooLarge{20113, "Cannot set RecNo greater than RecordCount"};
inline constexpr TVexError PageIndexRecNoPageUnknown{20114, "Invalid page number"};
inline constexpr TVexError PageIndexFirstNoTree{20115, "Index error: invalid page number"};
inline constexpr TVexError PageIndexLastNoTree{20116, "Index error: invalid page number"};
inline constexpr TVexError PageIndexFindNoTree{20117, "Index error: invalid page number"};
inline constexpr TVexError PageIndexAddNoTree{20118, "Index error: invalid page number"};
inline constexpr TVexError RecordPageIndexInvalid{
    20292,
    "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
    "MostUpdated.RecordCount=%d"};
// Record index.
inline constexpr TVexError IndexGetRecordModeCurrent{
    20053, "Invalid 'get record' mode for index: grmCurrent"};
inline constexpr TVexError IndexDropNoTree{20119, "Invalid page number"};
inline constexpr TVexError IndexEmptyNoTree{20120, "Invalid page number"};
inline constexpr TVexError IndexFirstNoTree{20121, "Invalid page number"};
inline constexpr TVexError IndexLastNoTree{20122, "Invalid page number"};
inline constexpr TVexError IndexGetRecordNoTree{20123, "Invalid page number"};
inline constexpr TVexError IndexPositionNoTree{20124, "Invalid page number"};
inline constexpr TVexError IndexRangeCountNoTree{20125, "Invalid page number"};
inline constexpr TVexError IndexCanInsertNoTree{20126, "Invalid page number"};
inline constexpr TVexError IndexInsertNoTree{20127, "Invalid page number"};
inline constexpr TVexError IndexClosestNoTree{20293, "Invalid page number"};
inline constexpr TVexError IndexReferenceNoPosition{20068, "Index error: invalid position"};
inline constexpr TVexError IndexMoveNoPosition{20069, "Index error: invalid position"};
inline constexpr TVexError IndexNoRightPage{20070, "Index error: invalid page number"};
inline constexpr TVexError IndexNoLeftPage{20071, "Index error: invalid page number"};
inline constexpr TVexError IndexEmptyRecNo{20074, "Cannot retrieve record from empty index"};
inline constexpr TVexError IndexRecNoTooLarge{20075, "Cannot set RecNo greater than RecordCount"};
inline constexpr TVexError IndexDistinctNoBitmap{20076, "Pointer is nil"};
inline constexpr TVexError IndexFindNoSearchInfo{20077, "Pointer is nil"};
inline constexpr TVexError IndexFindRestartInitialized{20078, "Index error: invalid params"};
inline constexpr TVexError IndexDeleteNotFound{
    20027, "Index error: cannot delete entry. Entry not found"};
inline constexpr TVexError IndexUpdateNotFound{
    20250, "Index error: cannot delete entry. Entry not found"};
inline constexpr TVexError IndexComparePosition1Nil{10384, "Nil pointer occured"};
inline constexpr TVexError IndexComparePosition2Nil{10385, "Nil pointer occured"};

// --- disk: disk database data, record and BLOB pages, disk table data ---

// --- memory and temp: the memory and temporary stores ---

// --- session: sessions, local cursor, scan conditions, filters, navigation ---

}  // namespace vex::err

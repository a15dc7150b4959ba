// The index object of memory and temporary tables: the B-tree record index.
#include "engine/storage/btree/record_index.h"
#include "engine/storage/memory/memory_table_data.h"

namespace vex {

TVexIndexFactory StoreIndexFactory() {
    return BTreeRecordIndexFactory();
}

}  // namespace vex

// The index object of memory and temporary tables: the B-tree record index once it is linked in.
#include "engine/storage/errors.h"
#include "engine/storage/memory/memory_table_data.h"

namespace vex {

TVexIndexFactory StoreIndexFactory() {
    return [](TVexBaseIndexManager*) -> std::unique_ptr<TVexIndex> {
        throw EVexException(err::StoreIndexNotAvailable);
    };
}

}  // namespace vex

// The definition routine that turns a primary or unique index into its constraint definition.
#include "engine/storage/table/component_services.h"

#include "engine/storage/table/constraint_defs.h"
#include "engine/storage/table/index_defs.h"

namespace vex {

// Derives a constraint definition from an index and appends it to the given list, which owns the
// result. FPrimary is tested first, so an index with both flags gives a primary key alone. One
// pass over the index columns fills the definition's columns and builds its name.
TVexConstraintDef* AddIndexConstraintDef(TVexIndexDef* indexDef,
                                         TVexConstraintDefs* constraintDefs) {
    TVexConstraintDefUnique* def;
    std::string name;
    if (indexDef->FPrimary) {
        def = constraintDefs->AddPK();
        name = "C_PK";
    } else if (indexDef->FUnique) {
        def = constraintDefs->AddUnique();
        name = "C_Unique";
    } else {
        return nullptr;
    }
    def->FIndexName = indexDef->FName;
    def->FIndexObjectID = indexDef->FObjectID;
    for (const auto& column : indexDef->FIndexColumns) {
        // The index supplies just the field name here, so the column's object ID is stored as -1.
        def->Columns.push_back({CutName(column->FFieldName), -1});
        name += "$" + column->FFieldName;
    }
    // Set after the loop, when the name is complete: a unique index on A and B gives C_Unique$A$B.
    def->SetName(name);
    return def;
}

}  // namespace vex

// The table engine's upward interfaces to the data-access components (which implement them).
#pragma once

#include <cstdint>

// What the table engine needs of the data-access components. The components
// sit above the engine in the layering, so the engine sees them only through these interfaces;
// the components implement them.

namespace db {
class TField;
}

namespace vex {

class TVexCursor;
class TVexIndexDef;
class TVexConstraintDef;
class TVexConstraintDefs;

// Modes of a data set's BLOB stream.
enum TVexBlobStreamMode : int32_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

// The components' stream over a BLOB field. The cursor's stream of that field keeps a link to it
// (FUserBLOBStream); freeing it is how the cursor closes the field: its destructor unlinks
// itself, closes the BLOB through its data set (CloseBlob) and, when it wrote, marks the field
// modified.
class TVexBLOBStreamServices {
  public:
    virtual ~TVexBLOBStreamServices() = default;
};

// The data-set component as the engine sees it: the object a cursor hands to its FilterRecord
// callback. CreateBlobStream (mode 0 reads, 1 writes and starts the BLOB empty; a writing mode
// on a read-only data set raises 10107 "Dataset is in read only mode") and SetFieldData (10007
// "Dataset not in edit or insert mode" outside insert and edit states; otherwise stores the
// value, in the native field format, into the current record through the cursor) are the data
// set framework's own virtual operations, which the component overrides.
class TVexDataSetServices {
  public:
    virtual ~TVexDataSetServices() = default;

    // FHandle: the data set's cursor; nullptr while the data set is closed.
    virtual TVexCursor* Handle() const = 0;

    // Closes the cursor's BLOB of field (number in the data set minus 1) with the data set's
    // active record buffer as the cursor's current record, then puts the cursor's previous
    // current record back. Raises 10108 "Nil pointer occured" without a cursor.
    virtual void CloseBlob(db::TField* field) = 0;
};

// For an index definition with FPrimary a PRIMARY KEY definition, else with FUnique a UNIQUE
// definition, appended to constraintDefs and returned; nullptr otherwise. Named "C_PK" or
// "C_Unique" followed by "$" and each column's field name, cut to 255 characters.
TVexConstraintDef* AddIndexConstraintDef(TVexIndexDef* indexDef,
                                         TVexConstraintDefs* constraintDefs);

}  // namespace vex

// Copying one dataset field's value into another field of possibly another type.
#pragma once

namespace db {
class TField;
}

namespace vex {

// Copies the current value of source into dest (whose dataset is in insert or edit state),
// converting between field types; errors of the fields and of the BLOB streams pass through,
// and streams it made are freed also then.
void CopyFieldToField(db::TField* source, db::TField* dest);

}  // namespace vex

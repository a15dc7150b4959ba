// The component-level column and index definitions, which carry what the engine supports and
// the dataset framework cannot express (advanced types, defaults, CHECK bounds, autoincrement
// and BLOB settings, per-column DESC and case flags, indexed sizes), and their conversions to and
// from the framework's definitions and the table engine's stored ones. Also the preparation
// steps a table runs on them before it creates a table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/compression/compressed_blob_stream.h"
#include "engine/foundation/compression/compression.h"
#include "engine/foundation/values/field_types.h"
#include "engine/foundation/values/variant.h"
#include "engine/storage/table/constraint_defs.h"
#include "engine/storage/table/field_defs.h"
#include "engine/storage/table/index_defs.h"
#include "engine/storage/table/table_types.h"
#include "platform/db/field_defs.h"
#include "platform/db/index_defs.h"

namespace db {
class TDataSet;
}

namespace vex {

// Numbered like TVexCompressionAlgorithm.
enum TCompressionAlgorithm : uint8_t { caNone = 0, caZLIB = 1, caBZIP = 2, caPPM = 3 };

// The maximum indexed size of an index column given none.
inline constexpr int32_t DefaultMaxIndexedSize = 20;
// The declared size of a GUID column while a table is being created.
inline constexpr int32_t GuidFieldSize = 38;

class TVexAdvFieldDef {
  public:
    TVexAdvFieldDef();
    // Every field; the three values as independent copies.
    void Assign(const TVexAdvFieldDef& source);

    std::string FName;
    int32_t FObjectID = -1;
    TVexAdvancedFieldType FDataType = aftUnknown;
    bool FRequired = false;
    int32_t FSize = 0;
    TVexVariant FDefaultValue;  // a constant, or the text of a default-value expression
    TVexVariant FMinValue;      // NULL: no bound
    TVexVariant FMaxValue;
    int64_t FAutoincIncrement = 1;
    int64_t FAutoincInitialValue = 0;
    int64_t FAutoincMinValue = 0;
    int64_t FAutoincMaxValue = INT64_MAX;
    bool FAutoincCycled = false;
    TCompressionAlgorithm FBLOBCompressionAlgorithm = caNone;
    uint8_t FBLOBCompressionMode = 0;
    int32_t FBLOBBlockSize = DefaultBLOBBlockSize(0);
};

class TVexAdvFieldDefs {
  public:
    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    TVexAdvFieldDef* Defs(int32_t index) const { return FDefsList.at(index).get(); }
    // Frees the definition at index and puts def in its place.
    void SetDefs(int32_t index, std::unique_ptr<TVexAdvFieldDef> def);
    TVexAdvFieldDef* AddFieldDef();
    TVexAdvFieldDef* Add(const std::string& name, TVexAdvancedFieldType dataType, int32_t size,
                         bool required, TCompressionAlgorithm blobCompressionAlgorithm = caNone,
                         uint8_t blobCompressionMode = 0);
    // The first definition of that name (case ignored); 30349 when none.
    void DeleteFieldDef(std::string_view name);
    // Names upper-cased with the ASCII rule; nullptr when none.
    TVexAdvFieldDef* Find(std::string_view name) const;
    void Clear() { FDefsList.clear(); }
    void Assign(const TVexAdvFieldDefs& source);

  private:
    std::vector<std::unique_ptr<TVexAdvFieldDef>> FDefsList;
};

class TVexAdvIndexDef {
  public:
    void Assign(const TVexAdvIndexDef& source) { *this = source; }

    std::string FName;
    std::string FFields;         // names separated by ";" (or ",")
    std::string FDescFields;     // the descending ones
    std::string FCaseInsFields;  // the case-insensitive ones
    db::TIndexOptions FOptions = 0;
    std::string FMaxIndexedSizes;  // one number per column; empty or missing: 20
    bool FTemporary = false;
};

class TVexAdvIndexDefs {
  public:
    explicit TVexAdvIndexDefs(db::TDataSet* dataset = nullptr) : FDataset(dataset) {}

    int32_t Count() const { return static_cast<int32_t>(FDefsList.size()); }
    TVexAdvIndexDef* Defs(int32_t index) const { return FDefsList.at(index).get(); }
    void SetDefs(int32_t index, std::unique_ptr<TVexAdvIndexDef> def);
    TVexAdvIndexDef* AddIndexDef();
    TVexAdvIndexDef* Add(const std::string& name, const std::string& fields,
                         db::TIndexOptions options, bool temporary = false,
                         const std::string& descFields = "", const std::string& caseInsFields = "",
                         const std::string& maxIndexedSizes = "");
    // Whole names compared ignoring case; nullptr when none.
    TVexAdvIndexDef* Find(std::string_view name) const;
    // 20190 when none.
    void DeleteIndexDef(std::string_view name);
    void Clear() { FDefsList.clear(); }
    // With skipTemporary, indexes flagged temporary or with TEMPORARY in the name are left out.
    void Assign(const TVexAdvIndexDefs& source, bool skipTemporary);
    // The owning dataset's UpdateIndexDefs; nothing without one.
    void Update();

  private:
    std::vector<std::unique_ptr<TVexAdvIndexDef>> FDefsList;
    db::TDataSet* FDataset;
};

// Conversions. Each empties its target first, except AddIndexConstraintDef (declared with the
// table engine, which calls it).
void FieldDefsToVexFieldDefs(const db::TFieldDefs& fieldDefs, TVexFieldDefs& vexFieldDefs);
void AdvFieldDefsToFieldDefs(const TVexAdvFieldDefs& advFieldDefs, db::TFieldDefs& fieldDefs);
// 30289 for a framework type the engine has no column type for.
void FieldDefsToAdvFieldDefs(const db::TFieldDefs& fieldDefs, TVexAdvFieldDefs& advFieldDefs);
// Field definitions, NOT NULL and CHECK constraints (unless skipConstraints) and one PRIMARY KEY
// or UNIQUE constraint per such index of vexIndexDefs.
void AdvFieldDefsToVexDefs(const TVexAdvFieldDefs& advFieldDefs, TVexFieldDefs& vexFieldDefs,
                           const TVexIndexDefs& vexIndexDefs, TVexConstraintDefs& constraintDefs,
                           bool skipConstraints);
// From an open cursor: 30039 for a foreign key, 30032 / 30031 when a NOT NULL / CHECK names a
// column that is not in the table.
void VexFieldDefsToAdvFieldDefs(const TVexFieldDefs& visibleFieldDefs,
                                const TVexFieldDefs& tableFieldDefs,
                                const TVexConstraintDefs& constraintDefs,
                                TVexAdvFieldDefs& advFieldDefs);
void VexFieldDefsToFieldDefs(const TVexFieldDefs& visibleFieldDefs,
                             const TVexConstraintDefs& constraintDefs, db::TFieldDefs& fieldDefs);
// Columns checked against fieldDefs: 20048 no name, 30646 a name longer than a stored name,
// 20049 no columns, 20050 unknown column.
void AdvIndexDefsToVexIndexDefs(const TVexAdvIndexDefs& advIndexDefs, TVexIndexDefs& vexIndexDefs,
                                const db::TFieldDefs& fieldDefs);
void AdvIndexDefToVexIndexDef(const TVexAdvIndexDef& advIndexDef, TVexIndexDef& indexDef,
                              const db::TFieldDefs& fieldDefs);
void FillVexIndexDef(TVexIndexDef& indexDef, const std::string& name, const std::string& fields,
                     db::TIndexOptions options, bool temporary, const std::string& descFields,
                     const std::string& caseInsFields, const std::string& maxIndexedSizes,
                     const db::TFieldDefs& fieldDefs);
void VexIndexDefsToAdvIndexDefs(const TVexIndexDefs& vexIndexDefs, TVexAdvIndexDefs& advIndexDefs);
void VexIndexDefToAdvIndexDef(const TVexIndexDef& indexDef, TVexAdvIndexDef& advIndexDef);
void AdvIndexDefsToIndexDefs(const TVexAdvIndexDefs& advIndexDefs, db::TIndexDefs& indexDefs);
void IndexDefsToAdvIndexDefs(const db::TIndexDefs& indexDefs, TVexAdvIndexDefs& advIndexDefs);
// Names separated by ";" or ",", blanks around each removed.
void SplitFieldNames(TVexStrings& list, const std::string& text);
bool FieldDefExists(const db::TFieldDefs& fieldDefs, std::string_view name);
TCompressionAlgorithm VexCompressionToCompressionAlgorithm(TVexCompressionAlgorithm value);

// The preparation of a table's definitions before it is created (tableName for messages).
// Defaults and bounds cast to the column's base type (an empty text becomes NULL; a default that
// is an expression stays text), sizes of unsized types dropped, GUID columns sized 38.
void PrepareAdvFieldDefs(TVexAdvFieldDefs& advFieldDefs);
// Framework GUID definitions sized 38.
void SetGuidFieldDefSizes(db::TFieldDefs& fieldDefs);
// 30499 a column without a name, 30644 a name longer than a stored name, 30453 a sized type below
// size 1, 20257 a compressed BLOB column whose mode is outside 1..9.
void CheckAdvFieldDefs(const TVexAdvFieldDefs& advFieldDefs, const std::string& tableName);
// Indexed sizes not positive, or on columns of unsized types, become 20.
void NormalizeMaxIndexedSizes(TVexAdvIndexDefs& advIndexDefs, const TVexAdvFieldDefs& advFieldDefs,
                              const db::TFieldDefs& fieldDefs);

}  // namespace vex

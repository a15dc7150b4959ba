// Constraint definitions (NOT NULL, CHECK, UNIQUE, PRIMARY KEY) and their list. Names stored by
// NOT NULL and CHECK definitions carry a one-byte count of length + 1, so those names are at
// most 254 bytes: longer ones are refused where they are set and where they are written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/variant.h"
#include "engine/storage/table/meta_object_defs.h"
#include "engine/storage/table/table_types.h"

namespace vex {

// Longest table, schema or column name a NOT NULL or CHECK definition can store.
inline constexpr size_t MaxCountedNameLength = 254;

class TVexConstraintDef : public TVexMetaObjectDef {
  public:
    explicit TVexConstraintDef(TVexConstraintType type) : FConstraintType(type) {}
    TVexConstraintType FConstraintType;
};

class TVexConstraintDefNotNull : public TVexConstraintDef {
  public:
    TVexConstraintDefNotNull() : TVexConstraintDef(ctNotNull) {}

    // Header, type and the six table and column fields.
    void Assign(const TVexMetaObjectDef& source) override;
    void LoadFromStream(TVexStream& stream) override;
    void SaveToStream(TVexStream& stream) const override;

    // Sets FColumnName, FTableName and FSchemaName; a name above 254 bytes raises
    // ConstraintNameTooLong and changes nothing.
    void SetNames(std::string_view columnName, std::string_view tableName,
                  std::string_view schemaName);
    // The same check for the table name alone.
    void SetTableName(std::string_view tableName);

    std::string FTableSchemaName;
    int32_t FTableSchemaObjectID = -1;
    std::string FTableName;
    int32_t FTableObjectID = -1;
    std::string FColumnName;
    int32_t FColumnObjectID = -1;

  protected:
    explicit TVexConstraintDefNotNull(TVexConstraintType type) : TVexConstraintDef(type) {}
};

class TVexConstraintDefCheck : public TVexConstraintDefNotNull {
  public:
    TVexConstraintDefCheck() : TVexConstraintDefNotNull(ctCheck) {}

    void Assign(const TVexMetaObjectDef& source) override;
    void LoadFromStream(TVexStream& stream) override;
    void SaveToStream(TVexStream& stream) const override;

    TVexVariant FMinValue;  // NULL: no bound
    TVexVariant FMaxValue;
};

struct TVexConstraintColumn {
    std::string ColumnName;  // at most 255 bytes
    int32_t ColumnObjectID = -1;
};

class TVexConstraintDefUnique : public TVexConstraintDef {
  public:
    TVexConstraintDefUnique() : TVexConstraintDef(ctUnique) {}

    // Header, type, columns, the four table fields, index name and index object ID.
    void Assign(const TVexMetaObjectDef& source) override;
    void LoadFromStream(TVexStream& stream) override;
    void SaveToStream(TVexStream& stream) const override;

    std::string FTableSchemaName;
    int32_t FTableSchemaObjectID = -1;
    std::string FTableName;
    int32_t FTableObjectID = -1;
    std::string FIndexName;
    int32_t FIndexObjectID = -1;
    std::vector<TVexConstraintColumn> Columns;

  protected:
    explicit TVexConstraintDefUnique(TVexConstraintType type) : TVexConstraintDef(type) {}
};

class TVexConstraintDefPrimary : public TVexConstraintDefUnique {
  public:
    TVexConstraintDefPrimary() : TVexConstraintDefUnique(ctPK) {}
};

class TVexConstraintDefs : public TVexMetaObjectDefs {
  public:
    // The count, then per definition its type byte and the definition; an unknown type raises
    // 30316. A failure leaves the definitions read so far, the one being read included.
    void LoadFromStream(TVexStream& stream) override;
    void SaveToStream(TVexStream& stream) const override;
    // A copy by kind; a foreign-key definition raises 30035. Names are not checked.
    void Assign(const TVexMetaObjectDefs& source) override;

    TVexConstraintDef* GetDef(int32_t index) const {
        return static_cast<TVexConstraintDef*>(TVexMetaObjectDefs::GetDef(index));
    }
    void SetDef(int32_t index, std::unique_ptr<TVexConstraintDef> def) {
        TVexMetaObjectDefs::SetDef(index, std::move(def));
    }

    TVexConstraintDefNotNull* AddNotNull();
    TVexConstraintDefCheck* AddCheck();
    TVexConstraintDefPrimary* AddPK();
    TVexConstraintDefUnique* AddUnique();

  protected:
    const char* ClassName() const override { return "TVexConstraintDefs"; }
};

}  // namespace vex

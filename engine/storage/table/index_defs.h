// Index definitions, their columns and their list, with the rule that finds an index serving a
// list of columns. An index definition owns its column objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/table/meta_object_defs.h"
#include "engine/storage/table/table_types.h"

namespace vex {

class TVexFieldDefs;

// One column of an index key.
class TVexIndexColumn {
  public:
    std::string FFieldName;
    bool FDescending = false;
    bool FCaseInsensitive = false;
    int32_t FMaxIndexedSize = 0;  // bytes of the value kept in the key
};

class TVexIndexDef : public TVexMetaObjectDef {
  public:
    TVexIndexDef() = default;

    // Header, kind, flags, root page, columns, temporary flag, session ID and table state.
    void Assign(const TVexMetaObjectDef& source) override;
    // A loaded definition is not temporary; session ID and table state keep their values.
    void LoadFromStream(TVexStream& stream) override;
    void SaveToStream(TVexStream& stream) const override;

    // The column at 0 .. ColumnCount - 1; callers change its fields in place.
    TVexIndexColumn* GetIndexColumn(int32_t index) const;
    int32_t GetColumnCount() const { return static_cast<int32_t>(FIndexColumns.size()); }
    // Appends empty columns (ascending, case-sensitive, size 0) or frees those beyond count.
    void SetColumnCount(int32_t count);
    int32_t ColumnCount() const { return GetColumnCount(); }

    // Columns from three parallel lists: "DESC" descending, "NO_CASE" case-insensitive (letter
    // case significant), key size 20. Lists of other lengths raise 10278 / 10279.
    void AssignByNames(const TVexStrings& fieldNames, const TVexStrings& ascDescList,
                       const TVexStrings& caseSensitivityList);

    TVexIndexType FIndexType = itBTree;
    std::vector<std::unique_ptr<TVexIndexColumn>> FIndexColumns;
    bool FUnique = false;
    bool FPrimary = false;
    int32_t FRootPageNo = -1;
    bool FTemporary = false;
    int32_t FSessionID = -1;
    int32_t FTableState = 0;
};

class TVexIndexDefs : public TVexMetaObjectDefs {
  public:
    TVexMetaObjectDef* InternalAddCreated() override;
    void LoadFromStream(TVexStream& stream) override;
    // Only the definitions that are not temporary.
    void SaveToStream(TVexStream& stream) const override;

    virtual TVexIndexDef* GetIndexDef(int32_t index) const {
        return static_cast<TVexIndexDef*>(GetDef(index));
    }
    virtual void SetIndexDef(int32_t index, std::unique_ptr<TVexIndexDef> def) {
        SetDef(index, std::move(def));
    }

    TVexIndexDef* AddCreated() { return static_cast<TVexIndexDef*>(InternalAddCreated()); }
    TVexIndexDef* GetIndexDefByName(std::string_view name) const {
        return static_cast<TVexIndexDef*>(GetDefByName(name));
    }
    TVexIndexDef* GetIndexDefByObjectId(int32_t id) const {
        return static_cast<TVexIndexDef*>(GetDefByObjectId(id));
    }

    // The object ID of the first definition that serves the columns, -1 for none. A missing list
    // raises 10389 / 10390 / 10391, lists of other lengths 10276 / 10277.
    int32_t FindIndex(const TVexStrings* fieldNames, const TVexStrings* ascDescList,
                      const TVexStrings* caseSensitivityList, int32_t sessionID,
                      const TVexFieldDefs* fieldDefs) const;
    bool IsIndexExists(const TVexStrings* fieldNames, const TVexStrings* ascDescList,
                       const TVexStrings* caseSensitivityList, int32_t sessionID,
                       const TVexFieldDefs* fieldDefs) const {
        return FindIndex(fieldNames, ascDescList, caseSensitivityList, sessionID, fieldDefs) != -1;
    }

  protected:
    const char* ClassName() const override { return "TVexIndexDefs"; }
};

}  // namespace vex

// System-value nodes: LASTAUTOINC (the last automatic-increment value of a table's column) and
// ROWNUM (the count of its own evaluations).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/expr_node.h"

namespace vex {
class TVexTable;
}  // namespace vex

namespace vex::sql {

class TVexExprNodeSystem : public TVexExprNode {
  public:
    // For doLASTAUTOINC the table is opened at once (read-only) and the column looked up:
    // 30337 when the table lacks it; the table's own errors when it cannot be opened.
    TVexExprNodeSystem(TVexDataOperator op, const std::string& sessionName,
                       const std::string& databaseName, const std::string& tableName,
                       const std::string& columnName, bool inMemory);
    ~TVexExprNodeSystem() override;

    TVexVariant* GetDataValue() override;
    TVexAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override { return 0; }

    std::string FTableName;
    std::string FColumnName;
    bool FInMemory;
    TVexAdvancedFieldType FFieldType = aftUnknown;
    int32_t FRowNumValue = 0;

  private:
    void OpenTable(const std::string& sessionName, const std::string& databaseName);
    void CloseTable();

    std::unique_ptr<TVexTable> FTable;
    int32_t FFieldNo = -1;
};

}  // namespace vex::sql

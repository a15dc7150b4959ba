// What expressions need of a plan operator: its output columns, the current row's values, its
// filter and its inputs. The plan operators implement it; the table engine passes it opaquely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/values/field_types.h"

namespace vex {

class TVexVariant;
namespace sql {
class TVexExpression;
}

class TVexAO {
  public:
    virtual ~TVexAO() = default;

    // Numbers of the output columns named fieldName (of tableName when given), appended to
    // columns; the count of matches.
    virtual int32_t FieldExists(const std::string& fieldName, const std::string& tableName,
                                bool unhide, std::vector<int32_t>& columns, bool unhideChildrenOnly,
                                bool scanOnlyVisibleFields) = 0;
    virtual std::string GetFieldNameByColumnNo(int32_t columnNo) = 0;
    virtual TVexAdvancedFieldType GetFieldType(int32_t columnNo) = 0;
    virtual int32_t GetFieldSize(int32_t columnNo) = 0;
    virtual int32_t GetFieldPrecision(int32_t columnNo) = 0;
    // The current row's value of the column (hidden columns readable), copied into value.
    virtual void GetFieldValue(int32_t columnNo, TVexVariant& value) = 0;
    // Takes filter as this operator's (further) filter.
    virtual void SetFilter(std::unique_ptr<sql::TVexExpression> filter) = 0;
    virtual TVexAO* LeftAO() { return nullptr; }
    virtual TVexAO* RightAO() { return nullptr; }
    // An outer join keeps every filter part at or above itself.
    virtual bool IsOuterJoin() const { return false; }
    // A derived table takes the outer query's filter parts on its own columns only: below it
    // they would change what its grouping or TOP sees.
    virtual bool IsDerivedTable() const { return false; }
    // The grouping operator: aggregates are evaluated over its groups.
    virtual bool IsGrouping() const { return false; }
};

}  // namespace vex

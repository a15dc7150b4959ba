// Date function nodes: the clock (SYSDATE, CURRENT_DATE, CURRENT_TIME), TODATE and TOSTRING by a
// date format made once when the node is built, and EXTRACT of one part of a date or time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/date_formats.h"
#include "engine/sql/expr_node.h"

namespace vex::sql {

enum TVexDateTimeExtractField : uint8_t {
    dtefYear,
    dtefMonth,
    dtefDay,
    dtefHour,
    dtefMinute,
    dtefSecond,
};

class TVexExprNodeDateFunction : public TVexExprNode {
  public:
    // SYSDATE, CURRENT_DATE, CURRENT_TIME.
    explicit TVexExprNodeDateFunction(TVexDataOperator op);
    // TODATE, TOSTRING: node is the operand, formatStr the constant format.
    TVexExprNodeDateFunction(TVexDataOperator op, TVexExprNodePtr node,
                             const std::string& formatStr);
    // EXTRACT.
    TVexExprNodeDateFunction(TVexDataOperator op, TVexDateTimeExtractField extractField,
                             TVexExprNodePtr extractSource);

    TVexVariant* GetDataValue() override;
    TVexAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;

    std::unique_ptr<TDateFormater> DateFormater;
    TVexDateTimeExtractField ExtractDateTimeField = dtefYear;
};

}  // namespace vex::sql

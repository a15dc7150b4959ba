// The SQL processor: the entry point of the SQL engine. It splits a text into commands, picks
// each command's statement by its first keywords, lets it parse itself and run, adds up the
// rows affected, and hands back the result cursor of the last statement, which it owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/lexer.h"
#include "engine/sql/sql_command.h"

namespace vex::sql {

class TVexSQLProcessor {
  public:
    explicit TVexSQLProcessor(TVexDataSet* query);
    virtual ~TVexSQLProcessor();
    TVexSQLProcessor(const TVexSQLProcessor&) = delete;
    TVexSQLProcessor& operator=(const TVexSQLProcessor&) = delete;

    void PrepareStatement(const std::string& sqlText) { FSqlText = sqlText; }
    // Runs the text; the last statement's result cursor on its first row, or nullptr. The
    // cursor lives until the next run or the processor's end.
    TVexCursor* OpenQuery();
    // Runs the text for its effects: a SELECT whose result would only be copied runs on its
    // table's own cursor.
    void ExecuteQuery();

    TVexDataSet* VexQuery;
    bool FReadOnly = false;
    bool FRequestLive = false;
    bool FInMemory = false;
    int64_t FRowsAffected = 0;
    std::unique_ptr<TVexLexer> FLex;
    std::string FSqlText;
    TVexSQLParams FSQLParams;
    std::vector<std::unique_ptr<TVexSQLCommand>> Queries;
    // Names the statements built by the last run, unique in the process: a run of a kept plan
    // leaves it as it was, with the same result cursor.
    uint64_t PlanBuild() const { return FPlanBuild; }
    bool PlanKept() const { return FPlanKept; }

  private:
    bool ParseNextCommand();
    int32_t FParamTokens = 0;
    bool FExecOnly = false;
    // The statement may have kept its plan for the next run (it says whether it did).
    bool FPlanKept = false;
    uint64_t FPlanBuild = 0;
};

class TVexLocalSQLProcessor : public TVexSQLProcessor {
  public:
    using TVexSQLProcessor::TVexSQLProcessor;
};

}  // namespace vex::sql

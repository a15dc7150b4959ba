// The export of a table as an SQL script in the engine's dialect: DROP TABLE IF EXISTS, CREATE
// TABLE with the columns and indexes, and one INSERT per row, as UTF-8 text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace db {
class TDataSet;
}

namespace vex {

class TVexAdvFieldDefs;
class TVexAdvIndexDefs;

struct TVexExportToSqlOptions {
    bool Structure = true;
    bool AddDropTable = true;
    bool BlobSettings = false;
    bool Data = false;
    bool FieldNamesInInserts = false;
};

// Whether a word is one of the SQL engine's keywords (any case). The SQL layer installs its
// lookup; without one every name is bracketed, which the dialect always reads back.
using TVexKeywordLookup = std::function<bool(std::string_view word)>;
void SetSqlKeywordLookup(TVexKeywordLookup lookup);

// The name as it is when it is a plain identifier that is not a keyword; otherwise in brackets,
// a closing bracket inside doubled.
std::string QuoteSqlName(std::string_view name);

// Appends the script of table tableName (columns fields, indexes indexes) to out. rows, when
// Data is set, is the open dataset whose field object i is column i; its rows are written from
// the first and its position is not kept.
void ExportTableToSql(const std::string& tableName, const TVexAdvFieldDefs& fields,
                      const TVexAdvIndexDefs& indexes, db::TDataSet* rows,
                      const TVexExportToSqlOptions& options, std::string& out);

}  // namespace vex

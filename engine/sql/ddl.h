// The table statements (CREATE, DROP, TRUNCATE, ALTER and RENAME TABLE), CREATE and DROP INDEX
// and the transaction statements. They never write a table themselves: each run fills and calls
// short-lived table and database components, and the transaction statements pass to the query's
// database component.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/compression/compression.h"
#include "engine/foundation/values/field_types.h"
#include "engine/foundation/values/variant.h"
#include "engine/sql/sql_command.h"

namespace vex {
class TVexAdvFieldDef;
}

namespace vex::sql {

// One column as written in CREATE or ALTER TABLE. Only the properties whose "given" flag is set
// are copied onto a column, which lets MODIFY change single properties.
class TSQLFieldDef {
  public:
    std::string FieldName;
    bool CreateIfNotExists = false;
    bool newFieldType = false;
    TVexAdvancedFieldType FieldType = aftUnknown;
    bool newLength = false;
    int32_t Length = 0;
    bool newRequired = false;
    bool Required = false;
    bool newAutoincIncrement = false;
    int64_t AutoincIncrement = 0;
    bool newAutoincLastValue = false;
    int64_t AutoincLastValue = 0;
    bool newAutoincMinValue = false;
    int64_t AutoincMinValue = 0;
    bool newAutoincMaxValue = false;
    int64_t AutoincMaxValue = 0;
    bool newAutoincCycled = false;
    bool AutoincCycled = false;
    bool newBlobBlockSize = false;
    int32_t BlobBlockSize = 0;
    bool newBlobCompressionAlgorithm = false;
    TVexCompressionAlgorithm BlobCompressionAlgorithm = acaNone;
    bool newBlobCompressionMode = false;
    uint8_t BlobCompressionMode = 0;
    bool newDefaultValue = false;
    TVexVariant DefaultValue{bftUnknown};
    bool newMinValue = false;
    TVexVariant MinValue{bftUnknown};
    bool newMaxValue = false;
    TVexVariant MaxValue{bftUnknown};
};

struct TVexIndexField {
    std::string FieldName;
    bool desc = false;
    bool nocase = false;
};

struct TVexIndex {
    std::string IndexName;  // empty when none was written
    bool Unique = false;
    bool Primary = false;
    std::vector<TVexIndexField> IndexFields;
};

// Copies the name and every given property of sqlDef onto advDef.
void SQLFieldDefToAdvFieldDef(TVexAdvFieldDef& advDef, const TSQLFieldDef& sqlDef);

// The base of the table statements: the table reference, the column-definition grammar and the
// table component a run works through.
class TVexDDLTableManipulation : public TVexSQLCommand {
  public:
    TVexDDLTableManipulation(TVexLexer* lexer, TVexDataSet* query) : TVexSQLCommand(lexer, query) {}

    std::string Password;
    std::string DatabaseName;  // the database file of a file.table reference
    std::string TableName;
    std::string TableAlias;
    std::vector<std::unique_ptr<TSQLFieldDef>> SQLFieldDefs;
    std::vector<TVexIndex> Indexes;

  protected:
    // Nothing may follow the statement: 30246 naming the first token left.
    void CheckNothingFollows();
    void ParseStatementTableName();
    // "(" element { "," element } ")": columns, PRIMARY KEY, UNIQUE INDEX and INDEX elements.
    void ParseColumnDefinitions();
    // The table component (and a database component for a file.table reference); with
    // copyFieldDefs the statement's columns become the table's definitions.
    void CreateStatementTable(TVexDataSet* query, std::unique_ptr<TVexTable>& table,
                              std::unique_ptr<TVexDatabase>& database, bool copyFieldDefs);
    // The statement's index elements into the table's definitions, named "C_PK$A",
    // "C_Unique$A" or "i$A$B" when no name was written.
    void AddStatementIndexDefs(TVexTable& table);

  private:
    void ParsePrimaryKeyElement();
    void ParseIndexElement();
    void ParseIndexColumnList(TVexIndex& index);
    void ParseColumnDefinition();
    void ParseColumnType(TSQLFieldDef& def);
    void ParseAutoincOptions(TSQLFieldDef& def);
    // True when it read an expression, which leaves the token after it current.
    bool ParseDefaultClause(TSQLFieldDef& def, bool& expressionDefaultSeen);
    int64_t ParseIntegerValue();
};

class TVexDDLCreateTable : public TVexDDLTableManipulation {
  public:
    TVexDDLCreateTable(TVexLexer* lexer, TVexDataSet* query);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

    bool FCreateIfNotExists = false;

  private:
    void Parse();
};

class TVexDDLDropTable : public TVexDDLTableManipulation {
  public:
    TVexDDLDropTable(TVexLexer* lexer, TVexDataSet* query);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

    bool IfExists = false;

  private:
    void Parse();
};

class TVexDDLTruncateTable : public TVexDDLTableManipulation {
  public:
    TVexDDLTruncateTable(TVexLexer* lexer, TVexDataSet* query);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

  private:
    void Parse();
};

enum TAlterType : uint8_t { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

class TVexDDLAlterTable : public TVexDDLTableManipulation {
  public:
    // parse false: a derived statement parses itself.
    TVexDDLAlterTable(TVexLexer* lexer, TVexDataSet* query, bool parse = true);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

    TAlterType AlterType = atAdd;
    std::vector<std::string> DropColumnNamesList;
    std::vector<std::string> RenameColumnOldNamesList;
    std::vector<std::string> RenameColumnNewNamesList;
    std::string NewTableName;

  private:
    void Parse();
    void ParseAlterAction();
    void AlterAddColumns(TVexTable& table);
    void AlterModifyColumns(TVexTable& table);
};

class TVexDDLRenameTable : public TVexDDLAlterTable {
  public:
    TVexDDLRenameTable(TVexLexer* lexer, TVexDataSet* query);
};

class TVexDDLCreateIndex : public TVexSQLCommand {
  public:
    TVexDDLCreateIndex(TVexLexer* lexer, TVexDataSet* query);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

    bool Unique = false;
    std::string IndexName;
    std::string DatabaseFileName;
    std::string TableName;
    std::string TableAlias;
    std::string Password;
    bool InMemory = false;
    std::vector<TVexIndexField> VexIndexFields;

  private:
    void Parse();
};

class TVexDDLDropIndex : public TVexSQLCommand {
  public:
    TVexDDLDropIndex(TVexLexer* lexer, TVexDataSet* query);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

    std::string IndexName;
    std::string DatabaseFileName;
    std::string TableName;
    std::string TableAlias;
    std::string Password;
    bool InMemory = false;

  private:
    void Parse();
};

class TVexSQLStartTransaction : public TVexSQLCommand {
  public:
    TVexSQLStartTransaction(TVexLexer* lexer, TVexDataSet* query);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
};

class TVexSQLCommit : public TVexSQLCommand {
  public:
    TVexSQLCommit(TVexLexer* lexer, TVexDataSet* query);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;

    bool FFlush = false;
};

class TVexSQLRollback : public TVexSQLCommand {
  public:
    TVexSQLRollback(TVexLexer* lexer, TVexDataSet* query);
    void ExecSQL(TVexDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
                 vex::TVexAO* parentQueryAO, TVexCursor* parentCursor) override;
};

}  // namespace vex::sql

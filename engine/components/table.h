// The table component: one stored table of a database ("MEMORY", "TEMP" or a file) through the
// dataset framework. It makes the dataset's cursor, chooses the current index by name or by field
// list, searches and ranges by key through six key buffers, follows a master dataset, and
// changes what is stored: create, drop, empty, rename, indexes, and a restructure that copies the
// rows into the new definitions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/batch_move.h"
#include "engine/components/dataset.h"
#include "engine/components/sql_export.h"
#include "platform/db/data_link.h"

namespace db {
class TStream;
}

namespace vex {

// Reasons to hold the database open, beside the dataset's own.
inline constexpr int32_t dbfTableDefChange = 3;
inline constexpr int32_t dbfFieldDefs = 4;
inline constexpr int32_t dbfIndexDefs = 5;
inline constexpr int32_t dbfRepair = 11;

// The key buffers by position: the lookup key, the range start and end being edited, the range
// in force, and the saved copy of the buffer being edited.
enum TVexKeyIndex : int32_t {
    kiLookup = 0,
    kiRangeStart = 1,
    kiRangeEnd = 2,
    kiCurRangeStart = 3,
    kiCurRangeEnd = 4,
    kiSave = 5,
};
inline constexpr int32_t KeyBufferCount = 6;

using TVexDataSetNotifyEvent = std::function<void(db::TComponent* dataSet)>;
using TVexProgressEvent =
    std::function<void(db::TComponent* sender, int32_t percentDone, bool& Continue)>;

class TVexTable : public TVexDataSet {
  public:
    explicit TVexTable(db::TComponent* owner = nullptr);
    ~TVexTable() override;

    const std::string& TableName() const { return FTableName; }
    // Closed dataset; the name as given (compared case-sensitively).
    void SetTableName(const std::string& value);
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value) { FExclusive = value; }
    bool Temporary() const { return FTemporary; }
    // Closed dataset; True also names the database "TEMP".
    void SetTemporary(bool value);
    bool DisableTempFiles() const { return FDisableTempFiles; }
    void SetDisableTempFiles(bool value) { FDisableTempFiles = value; }
    bool StoreDefs() const { return FStoreDefs; }
    void SetStoreDefs(bool value) { FStoreDefs = value; }

    std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
    void SetIndexName(const std::string& value) { SelectIndex(value, false); }
    std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
    void SetIndexFieldNames(const std::string& value) { SelectIndex(value, !value.empty()); }
    int32_t IndexFieldCount() const { return FIndexFieldCount; }
    db::TField* GetIndexField(int32_t index) const;
    void SetIndexField(int32_t index, const db::TField& value);

    // Whether the table is in its database. Only "not there" answers false; a database that
    // cannot be opened or read raises, so that a caller does not create over a table it merely
    // could not see.
    bool Exists();

    // Master-detail: the detail shows the rows whose leading index columns equal the master's
    // fields named by MasterFields.
    void SetMasterSource(db::TDataSource* value);
    db::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
    const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
    void SetMasterFields(const std::string& value) { FMasterLink.SetFieldNames(value); }
    db::TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }

    // Keys and ranges.
    bool KeyExclusive() const;
    void SetKeyExclusive(bool value);
    int32_t KeyFieldCount() const;
    void SetKeyFieldCount(int32_t value);
    void SetKey() { BeginKeyEdit(kiLookup, true); }
    void EditKey() { BeginKeyEdit(kiLookup, false); }
    void SetRangeStart() { BeginKeyEdit(kiRangeStart, true); }
    void EditRangeStart() { BeginKeyEdit(kiRangeStart, false); }
    void SetRangeEnd() { BeginKeyEdit(kiRangeEnd, true); }
    void EditRangeEnd() { BeginKeyEdit(kiRangeEnd, false); }
    bool GotoKey();
    void GotoNearest();
    bool FindKey(const std::vector<rtl::Variant>& keyValues);
    void FindNearest(const std::vector<rtl::Variant>& keyValues);
    void SetRange(const std::vector<rtl::Variant>& startValues,
                  const std::vector<rtl::Variant>& endValues);
    void ApplyRange();
    void CancelRange();
    bool SetCursorRange();
    void Post() override;
    void Cancel() override;

    bool IsRecordLocked();
    int64_t LastAutoincValue(int32_t fieldIndex);
    int64_t LastAutoincValue(const std::string& fieldName);
    std::string FindOrCreateIndex(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                                  const TVexStrings& caseSensitivityList, bool& isCreated);
    bool IndexExists(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                     const TVexStrings& caseSensitivityList);
    void ApplyDistinct(const TVexStrings& fieldNamesList, const TVexStrings& ascDescList,
                       const TVexStrings& caseSensitivityList);
    void ApplyDistinct(TVexDataSet& ds);

    void InitFieldDefs() override;
    void UpdateIndexDefs() override;
    void DataEvent(db::TDataEvent event, intptr_t info) override;
    // A cursor opened on the table (closed dataset or not); owned by the caller.
    TVexCursor* CreateCursor();
    // Has the engine open the table once in repair mode.
    void OpenForRepair();
    // "Missing TableName property" for a blank name.
    void CheckTableName() const;

    // Definition changes.
    void CreateTable();
    // As CreateTable, except that a table of that name is kept, also one that another process
    // makes meanwhile: false then, and nothing is changed.
    bool CreateTableIfNotExists();
    void DeleteTable();
    void EmptyTable();
    void RenameTable(const std::string& newTableName);
    void RenameField(const std::string& fieldName, const std::string& newFieldName);
    void AddIndex(const std::string& name, const std::string& fields, db::TIndexOptions options,
                  const std::string& descFields = "", const std::string& caseInsFields = "");
    void DeleteIndex(const std::string& name);
    void DeleteAllIndexes();
    // Changes the table to RestructureFieldDefs and RestructureIndexDefs keeping its rows: a
    // pending column takes the values of the column with its object ID, else of its name. True
    // when the table has the new definitions; what went wrong goes to log.
    bool RestructureTable(std::string& log);
    bool RestructureTable();

    // Transfers (table_copy.cpp). Each appends its problems to log as "\r\n"-ended lines and
    // answers true only when it added none. ImportTable makes this (closed) table anew with the
    // source's columns and copies the source's rows; ExportTable gives destination this table's
    // columns, has createTable make it and copies the rows into it; CopyTable copies this table
    // with its rows into newTableName of this database (destDatabaseFileName empty), of "MEMORY"
    // or of another database file.
    bool ImportTable(db::TDataSet& sourceTable, std::string& log, const db::TIndexDefs* indexDefs);
    bool ImportTable(db::TDataSet& sourceTable);
    bool ExportTable(db::TDataSet& destinationTable, const std::function<void()>& createTable,
                     std::string& log);
    bool ExportTable(db::TDataSet& destinationTable, const std::function<void()>& createTable);
    bool CopyTable(const std::string& newTableName, std::string& log, bool& Continue,
                   const std::string& destDatabaseFileName, const std::string& destDatabasePassword,
                   bool ignoreErrors, bool overwriteExistingTable, bool copyIndexes,
                   int32_t minProgress, int32_t maxProgress);
    // Raises on the first error.
    void CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName,
                   const std::string& destDatabasePassword);

    // Moves the rows of source into this table by the key of dstTableIndexNameToIdentifyEqual
    // Records (else the primary index, else a temporary index over the shared columns); the
    // result counts what was done and the insertions refused (batch_move.cpp).
    TVexBatchMoveResult BatchMove(TVexDataSet& sourceTableOrQuery, TVexBatchMoveType moveType,
                                  const std::string& dstTableIndexNameToIdentifyEqualRecords);

    // The table as an SQL script (sql_export.cpp); the table must be closed.
    TVexExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }
    void ExportToSQL(db::TStream& stream);
    void ExportToSQL(const std::string& fileName);
    std::string ExportToSQL();

    // Progress of the long operations; without handlers the installed dialogs' wait form is used
    // unless the database is silent or the table temporary. The batch move's sender is its source.
    TVexDataSetNotifyEvent BeforeRestructure, AfterRestructure;
    TVexProgressEvent OnRestructureProgress;
    TVexDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport,
        AfterExport, BeforeBatchMove, AfterBatchMove;
    TVexProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnBatchMoveProgress;
    void InternalBeforeRestructure(db::TComponent* sender);
    void InternalOnRestructureProgress(db::TComponent* sender, int32_t percentDone, bool& Continue);
    void InternalAfterRestructure(db::TComponent* sender);
    void InternalBeforeCopy(db::TComponent* sender);
    void InternalOnCopyProgress(db::TComponent* sender, int32_t percentDone, bool& Continue);
    void InternalAfterCopy(db::TComponent* sender);
    void InternalBeforeImport(db::TComponent* sender);
    void InternalOnImportProgress(db::TComponent* sender, int32_t percentDone, bool& Continue);
    void InternalAfterImport(db::TComponent* sender);
    void InternalBeforeExport(db::TComponent* sender);
    void InternalOnExportProgress(db::TComponent* sender, int32_t percentDone, bool& Continue);
    void InternalAfterExport(db::TComponent* sender);
    void InternalBeforeBatchMove(db::TComponent* sender);
    void InternalOnBatchMoveProgress(db::TComponent* sender, int32_t percentDone, bool& Continue);
    void InternalAfterBatchMove(db::TComponent* sender);

  protected:
    TVexCursor* CreateHandle() override;
    void CheckMasterRange() override;
    void InternalOpen() override;
    void InternalClose() override;
    void DoOnNewRecord() override;
    db::TRecordBuffer GetActiveRecordBuffer() const override;

  private:
    std::string ResolveIndexName(const std::string& name, bool fieldsIndex);
    void SelectIndex(const std::string& value, bool fieldsIndex);
    uint8_t* KeyHeader(const uint8_t* buffer) const;
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    void InitKeyBuffer(uint8_t* buffer);
    void BeginKeyEdit(int32_t keyIndex, bool clear);
    void EndKeyEdit(bool commit);
    void RequireKeyState() const;
    void AssignKeyValues(int32_t keyIndex, const std::vector<rtl::Variant>& values);
    bool ResetCursorRange();
    // Runs reposition under a shared table lock, or without it when it cannot be had.
    void UnderSharedLock(const std::function<void()>& reposition);
    void FillMasterRange(const std::vector<db::TField*>& masterFields);
    void ApplyMasterRange();
    void MasterRecordChanged();
    void MasterLinkDisabled();
    void WriteBlobDefaults();
    // The cursor that carries a definition change (never opened on the table).
    std::unique_ptr<TVexCursor> DefinitionCursor(bool forCreate);
    bool CreateTableKeeping(bool keepExisting);
    void CheckNotInTransaction(const TVexError& error, const char* operation) const;
    bool DisableTempFilesOfCursor() const;
    // The wait form's part of the progress routines.
    void WaitBefore(const TVexDataSetNotifyEvent& event, db::TComponent* sender, const char* text);
    void WaitProgress(const TVexProgressEvent& event, db::TComponent* sender, int32_t percentDone,
                      bool& Continue);
    void WaitAfter(const TVexDataSetNotifyEvent& event, db::TComponent* sender);

    std::string FTableName;
    bool FExclusive = false;
    bool FTemporary = false;
    std::string FIndexName;
    bool FFieldsIndex = false;
    db::TMasterDataLink FMasterLink{this};
    bool FDisableTempFiles = false;
    bool FIsRepairing = false;
    bool FStoreDefs = false;
    bool FWaitShown = false;
    TVexExportToSqlOptions FExportToSqlOptions;
    std::array<uint8_t*, KeyBufferCount> FKeyBuffers{};
    uint8_t* FKeyBuffer = nullptr;
};

// Copies the rows of source into dest (open) field by field, from the first row on. Columns
// match by name or, with useRestructureMap between two tables, by the column's object ID in
// source's pending definitions. With ignoreErrors false the first failure raises after source's
// position is restored; otherwise each goes to log and the copy goes on. False when something
// went to log or the progress handler said stop.
bool CopyRecords(TVexDataSet* owner, db::TDataSet& source, db::TDataSet& dest, int32_t maxProgress,
                 int32_t minProgress, const TVexProgressEvent& onProgress, bool useRestructureMap,
                 bool ignoreErrors, bool& Continue, std::string& log);

}  // namespace vex

// The query component: a dataset that carries SQL text with parameters. It hands the text to
// one SQL processor, made when it is prepared and freed when it is unprepared; ExecSQL runs the
// text for its effects, Open shows the result cursor of the last statement (borrowed: the
// processor owns it). A data source can give the parameters from a master's current record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "platform/db/data_link.h"
#include "platform/db/params.h"

namespace vex {

namespace sql {
class TVexSQLProcessor;
}

class TVexQuery;

class TVexQueryDataLink : public db::TDetailDataLink {
  public:
    explicit TVexQueryDataLink(TVexQuery* query) : FQuery(query) {}
    db::TDataSet* GetDetailDataSet() override;

  protected:
    void ActiveChanged() override;
    void RecordChanged(db::TField* field) override;
    void CheckBrowseMode() override;

  private:
    TVexQuery* FQuery;
};

// Reasons to hold the database open, beside the dataset's own.
inline constexpr int32_t dbfPrepared = 1;
inline constexpr int32_t dbfExecSQL = 2;

class TVexQuery : public TVexDataSet {
  public:
    explicit TVexQuery(db::TComponent* owner = nullptr);
    ~TVexQuery() override;

    // The text as lines; setting different text closes and unprepares the query.
    const std::vector<std::string>& SQL() const { return FSQL; }
    void SetSQL(const std::vector<std::string>& value);
    void SetSQL(const std::string& text);
    std::string SQLText() const;
    const std::string& Text() const { return FText; }

    db::TParams& Params() { return *FParams; }
    void SetParams(const db::TParams& value) { FParams->AssignValues(value); }
    int32_t ParamCount() const { return FParams->Count(); }
    db::TParam* ParamByName(const std::string& name) const { return FParams->ParamByName(name); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool value) { FParamCheck = value; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool value) { FRequestLive = value; }
    db::TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(db::TDataSource* value);
    db::TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }

    bool Prepared() const { return FPrepared; }
    void Prepare();
    void UnPrepare();
    void ExecSQL();
    int32_t RowsAffected() const;
    void GetDetailLinkFields(std::vector<db::TField*>& masterFields,
                             std::vector<db::TField*>& detailFields);

    void Disconnect() override;
    bool IsQuery() const override { return true; }
    void SetDBFlag(int32_t flag, bool value) override;

  protected:
    TVexCursor* CreateHandle() override;
    void InternalRefresh() override;
    bool FieldDefsStillCurrent() override;
    bool KeepFieldDefsOnClose() override;
    bool ViewIsRepeatable() override;

  private:
    friend class TVexQueryDataLink;
    void SQLTextChanged();
    void ChangePrepared(bool value);
    TVexCursor* RunStatements(bool open);
    void TakeParamsFromMaster();
    TVexCursor* PassParamsAndRun(bool open);
    void ReopenForMaster();

    std::unique_ptr<sql::TVexSQLProcessor> FStmtHandle;
    std::vector<std::string> FSQL;
    bool FPrepared = false;
    std::unique_ptr<db::TParams> FParams;
    std::string FText;
    TVexQueryDataLink FDataLink{this};
    int32_t FRowsAffected = -1;
    bool FRequestLive = false;
    bool FParamCheck = true;
    bool FExecSQL = false;
    bool FCheckRowsAffected = false;
    // The plan build whose result cursor the field definitions were read from, kept by the
    // last close while the processor kept that plan; 0 for none.
    uint64_t FFieldDefsBuild = 0;
    // ViewIsRepeatable's answer, and the plan build and cursor it was found for.
    struct {
        uint64_t Build = 0;
        const TVexCursor* Handle = nullptr;
        bool Answer = false;
    } FRepeatable;
};

}  // namespace vex

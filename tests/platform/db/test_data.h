#pragma once

// Shared set-up of the framework tests: a people table in a memory dataset, a recording data
// link, and helpers that read the records a link's window shows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/data_link.h"
#include "platform/db/memory_dataset.h"

namespace db::test {

inline std::unique_ptr<MemoryDataSet> MakePeople(int32_t rows) {
    auto ds = std::make_unique<MemoryDataSet>(std::vector<Column>{
        {"ID", ftInteger, 0, true}, {"NAME", ftString, 20}, {"BORN", ftDate}, {"NOTES", ftMemo}});
    ds->Open();
    for (int32_t i = 1; i <= rows; ++i) {
        ds->Append();
        ds->FieldByName("ID")->SetAsInteger(i);
        ds->FieldByName("NAME")->SetAsString("P" + std::to_string(i));
        ds->Post();
    }
    ds->First();
    return ds;
}

// Records every notification it gets, as short words.
class RecordingLink : public TDataLink {
  public:
    std::vector<std::string> Log;
    void Clear() { Log.clear(); }

    // The ID of each record in the window, top to bottom.
    std::vector<int32_t> WindowIds() {
        std::vector<int32_t> ids;
        const int32_t saved = ActiveRecord();
        for (int32_t i = 0; i < RecordCount(); ++i) {
            SetActiveRecord(i);
            ids.push_back(DataSet()->FieldByName("ID")->AsInteger());
        }
        SetActiveRecord(saved);
        return ids;
    }

  protected:
    void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
    void CheckBrowseMode() override { Log.push_back("checkbrowse"); }
    void DataSetChanged() override { Log.push_back("changed"); }
    void DataSetScrolled(int32_t distance) override {
        Log.push_back("scrolled " + std::to_string(distance));
    }
    void EditingChanged() override { Log.push_back(Editing() ? "editing" : "not editing"); }
    void RecordChanged(TField* field) override {
        Log.push_back(field != nullptr ? "record " + field->FieldName() : "record");
    }
    void UpdateData() override { Log.push_back("update"); }
};

}  // namespace db::test

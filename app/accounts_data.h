// The settings form's accounts over the data module: the live accounts query, one row changed and
// posted at a time, the database closed when the form is done.
#pragma once

#include "app/pim/data_module.h"
#include "app/ui/accounts_source.h"

namespace app {

class DatabaseAccountsSource final : public ui::AccountsSource {
  public:
    explicit DatabaseAccountsSource(pim::TDatos& data) : data_(data) {}
    ~DatabaseAccountsSource() override;

    // Each throws ui::AccountsError with the database's reason.
    std::vector<ui::AccountRow> open() override;
    void post(int index, const ui::AccountRow& row) override;
    void append(const ui::AccountRow& row) override;
    void remove(int index) override;
    void close() override;

  private:
    // The query on row `index` of the live result.
    vex::TVexQuery& at(int index);

    pim::TDatos& data_;
    bool open_ = false;
};

}  // namespace app

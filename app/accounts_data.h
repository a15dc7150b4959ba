// The settings form's accounts over the database: the live accounts query of the data module,
// each grid change posted to its row at once.
#pragma once

#include "app/pim/data_module.h"
#include "app/ui/accounts_source.h"

namespace app {

class DatabaseAccountsSource final : public ui::AccountsSource {
  public:
    explicit DatabaseAccountsSource(pim::TDatos& data) : data_(data) {}
    ~DatabaseAccountsSource() override;

    std::vector<ui::AccountRow> open() override;
    void post(int index, const ui::AccountRow& row) override;
    void append(const ui::AccountRow& row) override;
    void remove(int index) override;
    void close() override;

  private:
    // Moves the query to row `index`; throws AccountsError when there is none.
    void moveTo(int index);

    pim::TDatos& data_;
    bool open_ = false;
};

}  // namespace app

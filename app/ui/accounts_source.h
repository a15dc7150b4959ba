// The settings form's view of the accounts table: the rows of the live accounts query and the
// changes the grid posts to it, one row at a time. The data module implements it over the
// database; MemoryAccountsSource keeps the rows in memory (tests, and a form with no database).
#pragma once

#include <QString>
#include <stdexcept>
#include <vector>

namespace ui {

// The columns the grid shows, as stored. Columns it does not show stay as they are.
struct AccountRow {
    QString denominacion;  // VARCHAR(30): the account's name
    QString pop;           // VARCHAR(40): the server
    int puerto = 0;
    QString imap;  // VARCHAR(15) flags, decoded by app/net/account_flags.h
    QString seg;
    QString seg2;
    QString usuario;  // VARCHAR(50)
    QString clave;    // VARCHAR(30): the password, as typed

    bool operator==(const AccountRow&) const = default;
};

// Declared sizes (bytes of UTF-8) of the text columns the grid edits.
inline constexpr int kDenominacionSize = 30;
inline constexpr int kPopSize = 40;
inline constexpr int kUsuarioSize = 50;
inline constexpr int kClaveSize = 30;
inline constexpr int kFlagSize = 15;

// The row that Insert appends: the grid's column defaults.
AccountRow newAccountRow();

// A failure of the source; its text is shown to the user and never holds a password.
class AccountsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class AccountsSource {
  public:
    virtual ~AccountsSource() = default;
    // Opens the database and the live query ("SELECT * FROM CUENTAS"): the rows in table order.
    virtual std::vector<AccountRow> open() = 0;
    // Edits row `index` (as open() numbered them, after the changes below) and posts it.
    virtual void post(int index, const AccountRow& row) = 0;
    // Appends a row at the end and posts it.
    virtual void append(const AccountRow& row) = 0;
    virtual void remove(int index) = 0;
    // Closes the query and the database.
    virtual void close() = 0;
};

class MemoryAccountsSource final : public AccountsSource {
  public:
    explicit MemoryAccountsSource(std::vector<AccountRow> rows = {}) : rows_(std::move(rows)) {}
    std::vector<AccountRow> open() override;
    void post(int index, const AccountRow& row) override;
    void append(const AccountRow& row) override;
    void remove(int index) override;
    void close() override { open_ = false; }

    const std::vector<AccountRow>& rows() const { return rows_; }
    bool isOpen() const { return open_; }

  private:
    void check(int index) const;

    std::vector<AccountRow> rows_;
    bool open_ = false;
};

}  // namespace ui

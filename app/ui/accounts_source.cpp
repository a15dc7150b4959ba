// The new account's defaults and the in-memory accounts; see accounts_source.h.
#include "app/ui/accounts_source.h"

namespace ui {

// Supplies the defaults of a new account and keeps accounts in a vector; open() hands out a copy
// of the rows and must run before post(), append() or remove(), which throw AccountsError until
// then.
AccountRow newAccountRow() {
    AccountRow r;
    r.puerto = 0;
    r.imap = QStringLiteral("0");
    r.seg = QStringLiteral("0");
    return r;
}

std::vector<AccountRow> MemoryAccountsSource::open() {
    open_ = true;
    return rows_;
}

void MemoryAccountsSource::check(int index) const {
    if (!open_) throw AccountsError("the accounts are not open");
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        throw AccountsError("there is no account at that row");
}

void MemoryAccountsSource::post(int index, const AccountRow& row) {
    check(index);
    rows_[static_cast<size_t>(index)] = row;
}

void MemoryAccountsSource::append(const AccountRow& row) {
    if (!open_) throw AccountsError("the accounts are not open");
    rows_.push_back(row);
}

void MemoryAccountsSource::remove(int index) {
    check(index);
    // Later rows move up one place: after removing row 1 of three, the old row 2 answers to index
    // 1.
    rows_.erase(rows_.begin() + index);
}

}  // namespace ui

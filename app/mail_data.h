// The mail check's stored data over the data module: the accounts, the known messages (rewritten
// in one transaction), the block lists, and what the alert actions change.
#pragma once

#include "app/check/mail_store.h"
#include "app/pim/data_module.h"
#include "app/ui/alerts/mail_alert.h"

namespace app {

class DatabaseMailStore : public check::MailStore {
  public:
    explicit DatabaseMailStore(pim::TDatos& data) : data_(data) {}

    // The check leaves the database open.
    std::vector<check::Account> accounts() override;
    std::vector<check::KnownMessage> knownMessages() override;
    check::BlockList blockList() override;
    void replaceKnownMessages(const std::vector<check::KnownMessage>& messages) override;

    // The alert actions; each runs in one transaction and closes the database after.
    // The alert's message in the alert's account.
    void markSeen(const ui::AlertKey& key);
    // Every message of the account (its name compared without regard to case).
    void markAccountSeen(const QString& account);
    void markAllSeen();
    // code 'E': a sender's address; 'D': a domain.
    void block(const QString& word, char code);

  private:
    // Marks seen every row of `sql`'s live result.
    void markRowsSeen(const std::string& sql, const std::function<void(vex::TVexQuery&)>& bind);

    pim::TDatos& data_;
};

}  // namespace app

// The settings form's account test: connect to the account's server and log in, with the
// protocol and security its flags choose (decoded as the mail check decodes them), then log out.
#pragma once

#include <QString>
#include <chrono>

#include "app/ui/accounts_source.h"

namespace ui {

struct ProbeResult {
    bool imap = false;       // the protocol that was tried
    bool connected = false;  // connected and logged in
    QString reason;          // why not, for the log; never holds the password
};

ProbeResult probeAccount(const AccountRow& row,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace ui

// The road from a check to the user's actions and back: the alerts of a check against dovecot
// shown by the alert manager, their close button and menu changing the stored data, and the
// next check (started by the action) seeing the change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QToolButton>

#include "app/check/mail_check.h"
#include "app/ui/alerts/alert_actions.h"
#include "dovecot_server.h"

namespace check {
namespace {

const QString kPassword = QStringLiteral("Pa55-word-42");

QByteArray message(const QString& id, const QString& from) {
    return QStringLiteral("Message-ID: <%1>\r\nFrom: %2\r\nSubject: s\r\n\r\nbody\r\n")
        .arg(id, from)
        .toUtf8();
}

// The stored data, in memory, with the effects the data module will supply.
class Store : public MailStore {
  public:
    std::vector<Account> rows;
    std::vector<KnownMessage> known;
    BlockList blocks;

    std::vector<Account> accounts() override { return rows; }
    std::vector<KnownMessage> knownMessages() override { return known; }
    BlockList blockList() override { return blocks; }
    void replaceKnownMessages(const std::vector<KnownMessage>& m) override { known = m; }
};

bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(AlertsFromCheckTest, EachActionChangesTheDataAndTheNextCheck) {
    net::testing::DovecotServer server;
    server.addUser("ana", kPassword);
    server.addMessage("ana", message("1@x", "One <one@a.example>"));
    server.addMessage("ana", message("2@x", "Two <two@b.example>"));
    server.addMessage("ana", message("3@x", "Three <three@c.example>"));
    server.addMessage("ana", message("4@x", "Four <four@c.example>"));
    server.start();

    Store store;
    store.rows = {{"Home", "127.0.0.1", server.imapPort(), "ana", "SI", "NO", "NO", kPassword}};
    CheckOptions options;
    options.timeout = std::chrono::seconds(10);

    ui::AlertMenu menu;
    std::shared_ptr<ui::AlertManager> manager;
    std::unique_ptr<ui::AlertActions> actions;
    int checks = 0;
    // One check cycle as the program runs it: a new manager, the check, the alerts shown.
    const auto cycle = [&] {
        manager = ui::AlertManager::create(QRect(0, 0, 1920, 1080));
        ui::AlertOptions o;
        o.animationMs = 0;
        manager->setOptions(o);
        actions->attach(manager);
        actions->setCheckRunning(true);
        const CheckResult r = runCheck(store, options);
        for (const ui::MailAlert& a : r.alerts) manager->show(a);
        actions->setCheckRunning(false);
        ++checks;
    };
    ui::AlertEffects effects;
    effects.markSeen = [&](const ui::AlertKey& k) {
        for (KnownMessage& m : store.known)
            if (m.uid == k.messageId && m.account == k.account) m.seen = true;
    };
    effects.block = [&](const QString& word, char code) {
        (code == 'E' ? store.blocks.senders : store.blocks.domains) << word;
    };
    effects.recheck = cycle;
    actions = std::make_unique<ui::AlertActions>(menu, effects);

    const auto senders = [&] {
        QStringList s;
        for (ui::AlertWindow* w : manager->windows()) s << w->key().sender;
        return s;
    };
    const auto window = [&](const QString& sender) -> ui::AlertWindow* {
        for (ui::AlertWindow* w : manager->windows())
            if (w->key().sender == sender) return w;
        return nullptr;
    };
    const auto openMenu = [&](const QString& sender) {
        QTest::mouseClick(window(sender)->dropDownButton(), Qt::LeftButton);
        return waitUntil([&] { return menu.isVisible(); });
    };

    cycle();
    EXPECT_EQ(senders(),
              (QStringList{"one@a.example", "two@b.example", "three@c.example", "four@c.example"}));

    // Closed: seen from now on.
    QTest::mouseClick(window("one@a.example")->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(openMenu("two@b.example"));
    menu.blockSenderAction()->trigger();  // the next check runs at once
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(senders(), (QStringList{"three@c.example", "four@c.example"}));

    ASSERT_TRUE(openMenu("four@c.example"));
    menu.blockDomainAction()->trigger();
    EXPECT_EQ(checks, 3);
    EXPECT_TRUE(senders().isEmpty());
    EXPECT_EQ(store.blocks.domains, QStringList{"c.example"});
    menu.hide();
}

}  // namespace
}  // namespace check

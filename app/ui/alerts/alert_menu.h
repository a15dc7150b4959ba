// The drop-down menu of a mail alert: mark the alert's account read, mark everything read, block
// the sender, block the sender's domain. It binds the alert's key (and its manager) when it
// opens, so its actions name and act on that alert whatever happens to the alerts meanwhile.
#pragma once

#include <QMenu>
#include <functional>
#include <memory>
#include <optional>

#include "app/ui/alerts/mail_alert.h"

namespace ui {

class AlertManager;

// The menu's labels in one language.
struct AlertMenuTexts {
    QString markRead;     // first part of the mark-account caption
    QString markAll;      // the mark-everything caption
    QString blockSender;  // first part of the block-sender caption
    QString blockHost;    // the domain item's caption until an alert names the domain
};

// 0 Spanish, 1 English; nothing for any other language (the texts stay as they were).
std::optional<AlertMenuTexts> alertMenuTexts(int language);

class AlertMenu : public QMenu {
  public:
    explicit AlertMenu(QWidget* parent = nullptr);

    void setTexts(const AlertMenuTexts& texts);
    // Binds an alert: the captions name its account, sender and domain; the actions act on it.
    // The binding (and with it the manager) is let go once the menu has closed.
    void bind(const AlertKey& key, std::shared_ptr<AlertManager> manager);
    const std::optional<AlertKey>& bound() const { return bound_; }
    const std::shared_ptr<AlertManager>& boundManager() const { return manager_; }
    // Off while a check runs.
    void setActionsEnabled(bool on);

    QAction* markAccountAction() const { return markAccount_; }
    QAction* markAllAction() const { return markAll_; }
    QAction* blockSenderAction() const { return blockSender_; }
    QAction* blockDomainAction() const { return blockDomain_; }

    std::function<void(const AlertKey&)> onMarkAccountRead;
    std::function<void()> onMarkAllRead;
    std::function<void(const AlertKey&)> onBlockSender;
    std::function<void(const AlertKey&)> onBlockDomain;

  private:
    void trigger(const std::function<void(const AlertKey&)>& handler);
    void release();
    void nameBound();

    AlertMenuTexts texts_;
    QAction* markAccount_;
    QAction* markAll_;
    QAction* blockSender_;
    QAction* blockDomain_;
    std::optional<AlertKey> bound_;
    std::shared_ptr<AlertManager> manager_;
    bool enabled_ = true;
    int openings_ = 0;  // tells a late release from one of an older opening
};

}  // namespace ui

// The alert menu's captions, binding and actions.
#include "app/ui/alerts/alert_menu.h"

#include <QTimer>

#include "app/ui/alerts/alert_manager.h"

namespace ui {

// Gives the alert menu its captions and ties its actions to one alert at a time. bind() stores the
// alert's key and manager and writes them into the captions; a chosen action then passes the
// stored key to its handler, so it does not depend on the alert window still being there. After
// the menu hides, the binding is dropped on a later turn of the event loop, unless bind() has run
// again by then.
std::optional<AlertMenuTexts> alertMenuTexts(int language) {
    switch (language) {
        case 0:
            return AlertMenuTexts{QStringLiteral("Marcar como Leidos"),
                                  QStringLiteral("Marcar como Leidos <Todos>"),
                                  QStringLiteral("Bloquear Alertas de este remitente"),
                                  QStringLiteral("Bloquear Alertas de este servidor")};
        case 1:
            return AlertMenuTexts{QStringLiteral("Mark read Alerts"),
                                  QStringLiteral("Mark all read Alerts"),
                                  QStringLiteral("Block Alerts from this sender"),
                                  QStringLiteral("Block Alerts from this host")};
        default:
            return std::nullopt;
    }
}

AlertMenu::AlertMenu(QWidget* parent) : QMenu(parent) {
    markAccount_ = addAction(QString());
    markAll_ = addAction(QString());
    addSeparator();
    blockSender_ = addAction(QString());
    blockDomain_ = addAction(QString());
    // Language 0 has texts, so the dereference holds; the four actions must exist before this
    // call.
    setTexts(*alertMenuTexts(0));
    connect(markAccount_, &QAction::triggered, this, [this] { trigger(onMarkAccountRead); });
    connect(markAll_, &QAction::triggered, this, [this] {
        if (!enabled_) return;
        if (auto handler = onMarkAllRead) handler();
    });
    connect(blockSender_, &QAction::triggered, this, [this] { trigger(onBlockSender); });
    connect(blockDomain_, &QAction::triggered, this, [this] { trigger(onBlockDomain); });
    // Actions are delivered after the menu hides: let the binding go only afterwards.
    connect(this, &QMenu::aboutToHide, this, [this] {
        // If the menu hides at opening 1 and bind() makes it 2 before the timer fires, the numbers
        // differ and the new binding stays.
        const int opening = openings_;
        QTimer::singleShot(0, this, [this, opening] {
            if (opening == openings_ && !isVisible()) release();
        });
    });
}

void AlertMenu::setTexts(const AlertMenuTexts& texts) {
    texts_ = texts;
    markAll_->setText(texts.markAll);
    // A language change while an alert is bound has to keep the names in the captions, so they are
    // rebuilt from the key.
    if (bound_) {
        nameBound();
        return;
    }
    markAccount_->setText(texts.markRead);
    blockSender_->setText(texts.blockSender);
    blockDomain_->setText(texts.blockHost);
}

void AlertMenu::bind(const AlertKey& key, std::shared_ptr<AlertManager> manager) {
    // Counting first makes a release still pending from the previous opening void.
    ++openings_;
    bound_ = key;
    manager_ = std::move(manager);
    nameBound();
    for (QAction* a : {markAccount_, blockSender_, blockDomain_}) a->setVisible(true);
}

// The captions are only for the user: the actions use the bound key.
void AlertMenu::nameBound() {
    const AlertKey& key = *bound_;
    markAccount_->setText(texts_.markRead + QStringLiteral(" <") + key.account + QLatin1Char('>'));
    blockSender_->setText(texts_.blockSender + QStringLiteral(" <") + key.sender +
                          QLatin1Char('>'));
    // This caption is Spanish in both languages.
    blockDomain_->setText(QStringLiteral("Bloquear avisos de <") + domainOf(key.sender) +
                          QLatin1Char('>'));
}

void AlertMenu::setActionsEnabled(bool on) {
    // The flag is kept besides the actions' own state because the trigger handlers test it again
    // before they call out.
    enabled_ = on;
    for (QAction* a : {markAccount_, markAll_, blockSender_, blockDomain_}) a->setEnabled(on);
}

void AlertMenu::trigger(const std::function<void(const AlertKey&)>& handler) {
    if (!enabled_ || !bound_ || !handler) return;
    // The handler may rebind the menu or replace the callback, so key, manager and function are
    // copied and outlive the call.
    const AlertKey key = *bound_;
    const auto keep = manager_;
    const auto call = handler;
    call(key);
}

void AlertMenu::release() {
    // The captions keep the last names until the next bind() or setTexts(). If this was the last
    // reference to the manager, its destructor takes down the alerts it still shows.
    bound_.reset();
    manager_.reset();
}

}  // namespace ui

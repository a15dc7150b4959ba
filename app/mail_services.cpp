// The check cycle, the alert actions and the reminder pass over the database; see
// mail_services.h.
#include "app/mail_services.h"

#include <QEventLoop>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

#include "app/pim/reminder_store.h"

namespace app {

// Ties the stored mail data, the alerts, the reminders and the sound together behind callbacks
// that the tray calls. The constructor wires the alert actions to the store and to the tray's
// hooks, then builds the first alert manager; install hands the entry points to the tray. A check
// copies the settings in, replaces the manager, waits in a local event loop for the runner, and
// then shows what came back. The reminder pass and the import work from the settings copied last,
// so these must be applied before either runs.
MailServices::MailServices(pim::TDatos& data, std::unique_ptr<ui::SoundDevice> sound,
                           TrayHooks hooks, QRect alertArea)
    : data_(data),
      store_(data),
      sound_(std::move(sound)),
      hooks_(std::move(hooks)),
      area_(alertArea) {
    ui::AlertEffects effects;
    effects.markSeen = [this](const ui::AlertKey& key) { store_.markSeen(key); };
    effects.markAccountSeen = [this](const QString& account) { store_.markAccountSeen(account); };
    effects.markAllSeen = [this] { store_.markAllSeen(); };
    effects.block = [this](const QString& word, char code) { store_.block(word, code); };
    // A hook may be left empty. It is tested when the action runs, not when it is wired, and an
    // empty one makes the action do nothing.
    effects.recheck = [this] {
        if (hooks_.recheck) hooks_.recheck();
    };
    effects.checkTimer = [this](bool on) {
        if (hooks_.checkTimer) hooks_.checkTimer(on);
    };
    effects.stopBlinking = [this] {
        if (hooks_.stopBlinking) hooks_.stopBlinking();
    };
    effects.showError = [this](const QString& message) {
        if (hooks_.showError) hooks_.showError(message);
    };
    // The actions must exist before newManager runs, since that sets their behaviour and attaches
    // the manager to them.
    actions_ = std::make_unique<ui::AlertActions>(menu_, std::move(effects));
    newManager();
}

MailServices::~MailServices() {
    // The manager is shared and may outlive this object, so its alerts are closed explicitly and
    // not left to the release of the pointer.
    if (manager_) manager_->closeAll();
}

// The functions handed out hold `this`, so the tray must not call them after this object is gone.
void MailServices::install(ui::TrayServices& services) {
    services.runCheck = [this](const ui::Settings& s) { return runCheck(s); };
    services.applyAlertSettings = [this](const ui::Settings& s) { applyAlertSettings(s); };
    services.languageChanged = [this](int idioma) { languageChanged(idioma); };
    services.reminders = [this] { reminders(); };
    services.acquireOutlook = [this] { importCalendar(); };
}

void MailServices::newManager() {
    // Every open alert of the old manager closes; an open menu keeps it until it closes.
    if (manager_) manager_->closeAll();
    manager_ = ui::AlertManager::create(area_);
    // A fresh manager starts with its own options; the settings in force are put on it before the
    // actions can use it.
    applyAlertSettings(settings_);
    actions_->attach(manager_);
}

void MailServices::applyAlertSettings(const ui::Settings& s) {
    // The copy serves the later reminder passes, imports and new managers. When newManager calls,
    // `s` is this very member and the assignment changes nothing.
    settings_ = s;
    // Starting from the manager's present options keeps the fields that are not set below.
    ui::AlertOptions o = manager_ ? manager_->options() : ui::AlertOptions{};
    // The setting is in seconds: 8 gives 8000 ms.
    o.displayTimeMs = s.SEGUNDOS_AVISO * 1000;
    o.waitingOpacity = s.BRILLO1;
    o.hotOpacity = s.BRILLO2;
    // For both fades 0 means on, and another value means off.
    o.fadeIn = s.Aparicion == 0;
    o.fadeOut = s.Desaparicion == 0;
    o.skin = s.Skin;
    o.width = 450;
    o.height = 100;
    if (manager_) manager_->setOptions(o);
    ui::AlertBehaviour b;
    b.closeMarksSeen = s.CERRAR_AVISO;
    b.clickOpensMail = s.Check_Email;
    b.mailProgram = s.Fichero_Email;
    actions_->setBehaviour(b);
}

void MailServices::languageChanged(int idioma) {
    // A language without texts leaves the menu as it was. The labels are looked up separately, and
    // the language number changes together with them, so the two stay in step for the check.
    if (const auto texts = ui::alertMenuTexts(idioma)) menu_.setTexts(*texts);
    if (const auto labels = check::alertLabels(idioma)) {
        options_.labels = *labels;
        options_.language = idioma;
    }
}

void MailServices::playSound(const QString& name) {
    try {
        sound_.Reproducir_Sonido(name);
    } catch (const std::exception& e) {
        // The alerts are shown already; a missing sound only goes to the log.
        qWarning("%s", e.what());
    }
}

std::vector<check::Balloon> joinBalloons(const std::vector<check::Balloon>& balloons) {
    std::vector<check::Balloon> out;
    for (const check::Balloon& b : balloons) {
        // Titles keep the order in which they first appear. For one title, the texts "a", "b", "a"
        // end as the two lines "a" and "b".
        const auto same = std::find_if(out.begin(), out.end(),
                                       [&](const check::Balloon& o) { return o.title == b.title; });
        // The texts are compared as whole lines, so "box 1" is still added when "box 12" is there
        // already; a plain substring search would drop it.
        if (same == out.end())
            out.push_back(b);
        else if (!same->text.split(QLatin1Char('\n')).contains(b.text))
            same->text += QLatin1Char('\n') + b.text;
    }
    return out;
}

bool MailServices::runCheck(const ui::Settings& settings) {
    applyAlertSettings(settings);
    languageChanged(settings.Idioma);
    // Alerts left from the check before are closed here, so they do not mix with the new ones.
    newManager();
    actions_->setCheckRunning(true);
    // The destructor clears the running mark on each way out: the early return, the exception and
    // the normal end.
    struct Running {
        ui::AlertActions& actions;
        ~Running() { actions.setCheckRunning(false); }
    } running{*actions_};

    std::optional<check::CheckResult> result;
    QString failure;
    QEventLoop loop;
    // The runner may report before the loop has started, and a quit at that point would be lost.
    // The flag lets the wait be skipped then; otherwise exec would have nothing left to end it.
    bool finished = false;
    const auto finish = [&] {
        finished = true;
        loop.quit();
    };
    // Both callbacks write to locals of this call, so once the runner has started, the function
    // must stay here until one of them has run.
    const bool started = runner_.start(
        store_, options_,
        [&](const check::CheckResult& r) {
            result = r;
            finish();
        },
        [&](const QString& message) {
            failure = message;
            finish();
        });
    // A check that did not start gives false, the same answer as a check without alerts.
    if (!started) return false;
    if (!finished) loop.exec();
    // No result means the failure callback ran. The database is closed first, since the check
    // leaves it open, and the text then travels to the caller as an exception.
    if (!result) {
        data_.close();
        throw std::runtime_error(failure.toStdString());
    }
    if (hooks_.balloon)
        for (const check::Balloon& b : joinBalloons(result->balloons)) hooks_.balloon(b.title, b.text);
    // Failures listed inside a result do not stop the check: they go to the log, and the alerts
    // that were found are still shown.
    for (const QString& why : result->failures) qWarning("%s", qUtf8Printable(why));
    for (const ui::MailAlert& alert : result->alerts) manager_->show(alert);
    const bool alerted = !result->alerts.empty();
    if (alerted && settings.Sonido_Aviso) playSound(settings.Fichero_Sonido);
    return alerted;
}

void MailServices::reminders() {
    try {
        const QDate day = today();
        const int idioma = settings_.Idioma;
        if (settings_.Eventos_Calendario) {
            const auto due =
                pim::remindEvents(data_, day, settings_.Dias_Calendario, idioma, reminderRun_);
            for (const pim::Reminder& r : due)
                reminderWindow_.addMessage(r.html, ui::ReminderWindow::Event);
            // Messages still waiting in the window bring it up again even when nothing new is due.
            // With birthdays on too, showing is left to the block below, so both kinds appear
            // together with one sound.
            if ((!due.empty() || reminderWindow_.count() > 0) && !settings_.Cumple_Contactos) {
                reminderWindow_.showMessages();
                if (settings_.Sonido_Aviso) playSound(QStringLiteral("Notificador10"));
            }
        }
        if (settings_.Cumple_Contactos) {
            const auto due =
                pim::remindBirthdays(data_, day, settings_.Dias_Cumple, idioma, reminderRun_);
            for (const pim::Reminder& r : due)
                reminderWindow_.addMessage(r.html, ui::ReminderWindow::Birthday);
            // The count covers the events added above: two events and no birthday still open the
            // window here.
            if (!due.empty() || reminderWindow_.count() > 0) {
                reminderWindow_.showMessages();
                if (settings_.Sonido_Aviso) playSound(QStringLiteral("Notificador10"));
            }
        }
    } catch (const std::exception& e) {
        data_.close();
        // The message waits for the user while the checks go on: a pass that fails while it is
        // still open puts no second one on top of it (they would pile up, one a check).
        if (reminderErrorOpen_) {
            qWarning("%s", e.what());
            return;
        }
        // The mark is set before the message is shown, because another pass can run while the
        // message is open. The guard clears it when showError returns or throws.
        reminderErrorOpen_ = true;
        const struct Closed {
            bool& open;
            ~Closed() { open = false; }
        } closed{reminderErrorOpen_};
        if (hooks_.showError) hooks_.showError(QString::fromUtf8(e.what()));
    }
}

namespace {

// At most this many problems are listed; the rest are counted.
constexpr int kListedProblems = 12;

// Reads one table's files and replaces its rows; what went wrong goes to `report`.
template <typename Read, typename Replace>
void importOne(const QString& what, const QString& folder, Read read, Replace replace,
               QStringList& report) {
    // A folder of blanks alone counts as not named. Both folder tests return before `replace`,
    // because reading no files would otherwise empty the table.
    if (folder.trimmed().isEmpty()) {
        report << QStringLiteral("%1: no folder is named in the settings; nothing was imported")
                      .arg(what);
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        report << QStringLiteral("%1: the folder %2 is not there; nothing was imported")
                      .arg(what, folder);
        return;
    }
    // Problems in single files or entries are reported, and the items that could be read still
    // replace the table.
    const auto imported = read(QStringList{folder});
    for (const pim::ImportProblem& p : imported.problems)
        report << QStringLiteral("%1: %2").arg(p.source, p.message);
    // A failed write becomes a line of the report, so the other table still gets its turn.
    try {
        replace(imported.items);
    } catch (const std::exception& e) {
        report << QStringLiteral("%1: not saved, the rows from before are kept: %2")
                      .arg(what, QString::fromUtf8(e.what()));
    }
}

}  // namespace

void MailServices::importCalendar() {
    QStringList report;
    if (settings_.Cumple_Contactos)
        importOne(
            QStringLiteral("Birthdays"), settings_.Carpeta_Contactos,
            [](const QStringList& f) { return pim::readBirthdays(f); },
            [this](const std::vector<pim::Birthday>& b) { pim::replaceBirthdays(data_, b); },
            report);
    if (settings_.Eventos_Calendario)
        importOne(
            QStringLiteral("Events"), settings_.Carpeta_Calendario,
            [](const QStringList& f) { return pim::readEvents(f); },
            [this](const std::vector<pim::CalendarEvent>& e) { pim::replaceEvents(data_, e); },
            report);
    // An import without problems shows no message.
    if (report.isEmpty() || !hooks_.showError) return;
    // The surplus is counted before the list is cut: 15 problems give 12 lines and "... and 3
    // more", while exactly 12 are listed without a last line.
    const qsizetype more = report.size() - kListedProblems;
    if (more > 0) {
        report.resize(kListedProblems);
        report << QStringLiteral("... and %1 more").arg(more);
    }
    hooks_.showError(report.join(QLatin1Char('\n')));
}

}  // namespace app

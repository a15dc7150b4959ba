// A settings form for tests: temporary XDG folders, accounts in memory, the message boxes, the
// sound and the account test recorded instead of shown or played.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/ui/settings_form.h"
#include "fixtures/xdg_sandbox.h"

namespace ui::testing {

inline void settle(int ms = 50) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Types `text` into a number box over what it shows, as a user would.
inline void typeNumber(QSpinBox* box, int value) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    box->interpretText();
}

struct FormFixture {
    app::testing::XdgSandbox xdg;
    std::shared_ptr<MemoryAccountsSource> source = std::make_shared<MemoryAccountsSource>();
    std::vector<std::pair<FormMessage, QString>> messages;
    QStringList played;
    bool soundFails = false;
    std::vector<AccountRow> probed;
    ProbeResult probeResult;
    bool realProbe = false;
    std::unique_ptr<TConfigurador> form;

    QString settingsPath() const { return xdg.config() + "/ZELBRIN_CORREO.ini"; }

    TConfigurador& open() {
        SettingsFormServices s;
        s.settingsPath = settingsPath();
        s.versionText = QStringLiteral(" Version 1.0.0.1");
        s.accounts = source;
        if (!realProbe) {
            s.probe = [this](const AccountRow& row) {
                probed.push_back(row);
                ProbeResult r = probeResult;
                return r;
            };
        }
        s.playSound = [this](const QString& name) {
            if (soundFails) throw std::runtime_error("no sound named " + name.toStdString());
            played << name;
        };
        s.message = [this](FormMessage kind, const QString& text) {
            messages.emplace_back(kind, text);
        };
        s.chooseProgram = [] { return QStringLiteral("/usr/bin/mail client"); };
        s.chooseFolder = [](const QString& current) {
            return current.isEmpty() ? QStringLiteral("/home/ana/Mis contactos") : QString();
        };
        s.previewArea = QRect(0, 0, 1280, 800);
        form = std::make_unique<TConfigurador>(std::move(s));
        form->show();
        return *form;
    }

    // Opens the cell's editor, types `text` over what it holds and presses Return.
    void typeInCell(int row, int column, const QString& text) {
        AccountsGrid* grid = form->NextDBGrid1;
        const QModelIndex index = form->accounts->index(row, column);
        grid->setCurrentIndex(index);
        grid->edit(index);
        QWidget* editor = grid->accountsDelegate()->openEditor();
        if (editor == nullptr) throw std::runtime_error("no editor opened");
        if (auto* line = qobject_cast<QLineEdit*>(editor)) line->selectAll();
        if (auto* box = qobject_cast<QSpinBox*>(editor)) box->selectAll();
        // Keys for ASCII; other characters come as an input method would send them.
        bool ascii = true;
        for (QChar ch : text) ascii = ascii && ch.unicode() < 0x80;
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (text.isEmpty())
            QTest::keyClick(editor, Qt::Key_Delete);
        else if (ascii || line == nullptr)
            QTest::keyClicks(editor, text);
        else
            line->insert(text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits and closes the editor from the event loop.
        QCoreApplication::processEvents();
    }

    // Space on a check-box cell, as a user toggles it.
    void toggleCell(int row, int column) {
        AccountsGrid* grid = form->NextDBGrid1;
        grid->setCurrentIndex(form->accounts->index(row, column));
        QTest::keyClick(grid, Qt::Key_Space);
    }

    Qt::CheckState checkOf(int row, int column) const {
        return static_cast<Qt::CheckState>(
            form->accounts->index(row, column).data(Qt::CheckStateRole).toInt());
    }
};

}  // namespace ui::testing

// The captions and labels the language switch sets: Spanish (language 0) and English (1).
#pragma once

#include <QString>

namespace ui {

struct LanguageTexts {
    // Tray menu.
    QString updateVersion, acquireOutlook, configuration, help, exit;
    // Alert menu and alert-text labels, shared with the mail check and the alert actions.
    QString markReadLabel, markAllCaption, blockSenderLabel, blockDomainCaption;
    QString fromLabel, dateLabel, subjectLabel;
};

// The texts of language `idioma`; null for a language the program does not have, whose callers
// keep the texts they show.
const LanguageTexts* textsFor(int idioma);

}  // namespace ui

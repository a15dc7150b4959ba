// The tray menu's captions in the two languages: Spanish (language 0) and English (1). The alert
// menu and the alert labels keep theirs beside them (app/ui/alerts, app/check).
#pragma once

#include <QString>

namespace ui {

struct LanguageTexts {
    QString updateVersion, acquireOutlook, configuration, help, exit;
};

// The texts of language `idioma`; null for a language the program does not have, whose callers
// keep the texts they show.
const LanguageTexts* textsFor(int idioma);

}  // namespace ui

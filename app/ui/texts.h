// The captions of the tray menu and of the settings form in the two languages: Spanish
// (language 0) and English (1). The alert menu and the alert labels keep theirs beside them
// (app/ui/alerts, app/check).
#pragma once

#include <QString>
#include <QStringList>

namespace ui {

struct LanguageTexts {
    QString updateVersion, acquireOutlook, configuration, help, exit;
};

// The texts of language `idioma`; null for a language the program does not have, whose callers
// keep the texts they show.
const LanguageTexts* textsFor(int idioma);

// The settings form. Labels that hold a number box keep the text on each side of it apart
// (`...Before`, `...After`).
struct SettingsFormTexts {
    QString caption;  // followed by the version text
    QString accountsTab, alertsTab, generalTab;
    QString Label2, SpeedButton1, SpeedButton2, SpeedButton5;
    QStringList columnHeaders;  // the grid's columns, in their order
    QString lblTimeBefore, lblTimeAfter;
    QString Label1Before, Label1After;
    QString Label3, Label4, Label5, Label6;
    QString Cerrar_Aviso, CheckBox3, CheckBox1, CheckBox2;
    QString Forma_Avisos;
    QStringList Forma_AvisosItems;
    QString Forma_Avisos2;
    QStringList Forma_Avisos2Items;
    QStringList IdiomaItems;
    QString CheckBox4, CheckBox5;
    QString daysBefore, daysAfter;           // Label7 and Label8
    QString contactsFolder, calendarFolder;  // the folders the import reads
    // The preview alert.
    QString previewCaption, previewDate, previewFrom, previewSubject;
    // The account test's results; each takes the account's name for %1.
    QString imapFailed;  // the POP3 failure reads the same in both languages
    // Problems: a text too long for its column (%1: bytes), a sound that cannot be played.
    QString tooLong, soundFailed;
};

// Null for a language the program does not have.
const SettingsFormTexts* settingsFormTexts(int idioma);

// The account test's texts that are the same in both languages (%1: the account's name).
inline constexpr const char* kCannotConnect = "IMPOSIBLE CONECTAR CON <%1>";
inline constexpr const char* kConnected = "CONEXION REALIZADA A <%1>";

}  // namespace ui

// The program's settings: one INI file under the program's name in the user's config folder, with
// the value names, types and defaults the program has always used. Booleans are kept as 0 and 1.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

namespace ui {

// File name (without folder) of the settings file.
inline constexpr const char* kSettingsFileName = "ZELBRIN_CORREO.ini";

struct Settings {
    int MINUTOS_CHECKMAIL = 5;
    int SEGUNDOS_AVISO = 30;
    int BRILLO1 = 170;
    int BRILLO2 = 250;
    bool CERRAR_AVISO = true;
    bool Sonido_Aviso = true;
    QString Fichero_Sonido = QStringLiteral("Tada");
    int Numero_Sonido = 0;  // the settings form's own: the index of the chosen sound
    int Aparicion = 0;
    int Desaparicion = 0;
    QString Skin = QStringLiteral("Blue");
    int ID_Skin = 0;  // the settings form's own: the index of the chosen skin
    bool Check_Email = true;
    QString Fichero_Email;
    bool Iniciar_Windows = true;
    int Idioma = 0;
    bool Cumple_Contactos = false;
    bool Eventos_Calendario = false;
    int Dias_Cumple = 1;
    int Dias_Calendario = 1;
    // The folders whose vCard (.vcf) and iCalendar (.ics) files the tray menu's import reads,
    // subfolders included; empty: none named yet.
    QString Carpeta_Contactos;
    QString Carpeta_Calendario;
    QString Direccion_Actualizacion = defaultUpdaterAddress();
    QString Direccion_Texto_Actualizacion = defaultVersionFileAddress();

    static QString defaultUpdaterAddress();
    static QString defaultVersionFileAddress();
};

struct SettingsLoad {
    Settings values;
    bool opened = false;  // false: the file could not be read or written; `values` are defaults
    // One line per value that was unreadable and replaced by its default in `values` (the file
    // keeps what it holds), or the reason the file could not be used.
    QStringList problems;
};

// Full path of the settings file: <XDG config>/ZELBRIN_CORREO.ini.
QString settingsFilePath();

// Which values a read covers: the program's (what the tray applies), or those and the two the
// settings form keeps for itself (Numero_Sonido, ID_Skin), in the form's order.
enum class SettingsScope { Program, Form };

// Reads every value in order; a missing value is written with its default. A value of the wrong
// type or out of range is reported and its default used, and the file is not changed for it. A
// file with lines Qt cannot parse is only read (what it holds is used, the rest defaults), a file
// that cannot be read or written is left untouched; both are reported.
SettingsLoad loadSettings(const QString& path, SettingsScope scope = SettingsScope::Program);

// Writes every value, the form's own two too (the settings form's save). Empty text on success,
// else what failed.
QString saveSettings(const QString& path, const Settings& s);

// Writes one integer value. Empty text on success, else what failed.
QString saveSetting(const QString& path, const QString& name, int value);

}  // namespace ui

// Reading and writing the settings file; see settings.h.
#include "app/ui/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <climits>

namespace ui {

// Moves the settings between a Settings value and an INI file, one key per field. A load starts
// from the defaults and lets Reader replace a field when the file holds a usable value; missing
// keys are added to the file if it may be written. The save functions set their keys and leave
// unrelated ones in place. Loading and saving both make QSettings parse the file before they look
// at its status, and sync before they report a failed write. The key names are spelled out once
// for reading and once for writing, and the two lists must agree.
QString Settings::defaultUpdaterAddress() {
    return QStringLiteral("https://update.zelbrin.invalid/zelbrin/UPGRADE.EXE");
}

QString Settings::defaultVersionFileAddress() {
    return QStringLiteral("https://update.zelbrin.invalid/zelbrin/version.txt");
}

// Only builds the path; the folder is created by the functions that load or save.
QString settingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
           QLatin1String(kSettingsFileName);
}

namespace {

// Each read method receives a field that already holds its default and changes it only on success,
// so a failed read needs no further handling by the caller. It keeps references to the file and
// the problem list, so both must outlive it.
class Reader {
  public:
    Reader(QSettings& file, bool writable, QStringList& problems)
        : file_(file), writable_(writable), problems_(problems) {}

    // Integers; `lo`..`hi` is what the program can use (a timer interval must fit in 32 bits).
    void integer(const char* name, int& value, int lo = INT_MIN, int hi = INT_MAX) {
        const QString key = QLatin1String(name);
        if (!file_.contains(key)) {
            writeDefault(key, value);
            return;
        }
        bool ok = false;
        // Parsing in 64 bits lets the range test catch a number too big for an int: 3000000000 is
        // reported instead of wrapping to a negative value.
        const qlonglong v = file_.value(key).toString().trimmed().toLongLong(&ok);
        if (!ok || v < lo || v > hi) {
            problems_ << QStringLiteral("%1: \"%2\" is not a number from %3 to %4; using %5")
                             .arg(key, file_.value(key).toString())
                             .arg(lo)
                             .arg(hi)
                             .arg(value);
            return;
        }
        value = static_cast<int>(v);
    }

    // Booleans are integers, any value but 0 meaning on; "true" and "false" are read too.
    void boolean(const char* name, bool& value) {
        const QString key = QLatin1String(name);
        if (!file_.contains(key)) {
            writeDefault(key, value ? 1 : 0);
            return;
        }
        const QString text = file_.value(key).toString().trimmed();
        bool ok = false;
        const qlonglong v = text.toLongLong(&ok);
        // A number decides first: "2" and "-1" turn the setting on, "0" turns it off. An empty
        // text or a word such as "yes" matches no branch and is reported.
        if (ok) {
            value = v != 0;
        } else if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            value = true;
        } else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            value = false;
        } else {
            problems_ << QStringLiteral("%1: \"%2\" is not 0 or 1; using %3")
                             .arg(key, text)
                             .arg(value ? 1 : 0);
        }
    }

    void text(const char* name, QString& value) {
        const QString key = QLatin1String(name);
        if (!file_.contains(key)) {
            writeDefault(key, value);
            return;
        }
        const QVariant v = file_.value(key);
        if (v.typeId() == QMetaType::QStringList) {
            // An unquoted comma makes a list; it was meant as one text.
            value = v.toStringList().join(QLatin1String(", "));
        } else {
            value = v.toString();
        }
    }

    bool has(const char* name) const { return file_.contains(QLatin1String(name)); }

  private:
    // The value goes into the QSettings object here; loadSettings' sync later brings it to the
    // disk.
    void writeDefault(const QString& key, const QVariant& value) {
        if (writable_) file_.setValue(key, value);
    }

    QSettings& file_;
    bool writable_;
    QStringList& problems_;
};

}  // namespace

// `opened` stays false on the two early returns, for a folder that cannot be made and a file that
// cannot be read, and then the values are plain defaults. A file with unreadable lines still
// counts as opened, but nothing is written to it.
SettingsLoad loadSettings(const QString& path, SettingsScope scope) {
    SettingsLoad out;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        out.problems << QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return out;
    }
    QSettings file(path, QSettings::IniFormat);
    (void)file.allKeys();  // the file is parsed on first use; its status is known only then
    // A file that exists but cannot be written still gives its values; missing ones stay default.
    bool writable = !info.exists() || info.isWritable();
    if (file.status() == QSettings::FormatError) {
        // Saving would drop the lines Qt cannot read: the file is only read.
        writable = false;
        out.problems << QStringLiteral(
                            "the settings file %1 has lines that cannot be read; it is "
                            "left as it is and missing values take their defaults")
                            .arg(path);
    } else if (file.status() != QSettings::NoError) {
        out.problems << QStringLiteral(
                            "the settings file %1 cannot be read; it is left as it is "
                            "and the defaults are used")
                            .arg(path);
        return out;
    }
    out.opened = true;
    Settings& s = out.values;
    Reader r(file, writable, out.problems);
    // The upper bounds keep later conversions to milliseconds within an int: 35791 minutes times
    // 60000 is 2147460000, just under INT_MAX, and seconds stop at 2147483.
    r.integer("MINUTOS_CHECKMAIL", s.MINUTOS_CHECKMAIL, 0, INT_MAX / 60000);
    r.integer("SEGUNDOS_AVISO", s.SEGUNDOS_AVISO, 0, INT_MAX / 1000);
    r.integer("BRILLO1", s.BRILLO1, 0, 255);
    r.integer("BRILLO2", s.BRILLO2, 0, 255);
    r.boolean("CERRAR AVISO", s.CERRAR_AVISO);
    r.boolean("Sonido_Aviso", s.Sonido_Aviso);
    r.text("Fichero_Sonido", s.Fichero_Sonido);
    // In the Program scope the form's two keys are neither checked nor added to the file.
    if (scope == SettingsScope::Form) r.integer("Numero_Sonido", s.Numero_Sonido);
    r.integer("Aparicion", s.Aparicion);
    r.integer("Desaparicion", s.Desaparicion);
    r.text("Skin", s.Skin);
    if (scope == SettingsScope::Form) r.integer("ID_Skin", s.ID_Skin);
    r.boolean("Check_Email", s.Check_Email);
    r.text("Fichero_Email", s.Fichero_Email);
    r.boolean("Iniciar_Windows", s.Iniciar_Windows);
    r.integer("Idioma", s.Idioma);
    r.boolean("Cumple_Contactos", s.Cumple_Contactos);
    r.boolean("Eventos_Calendario", s.Eventos_Calendario);
    r.integer("Dias_Cumple", s.Dias_Cumple, 0, 366);
    r.integer("Dias_Calendario", s.Dias_Calendario, 0, 366);
    r.text("Carpeta_Contactos", s.Carpeta_Contactos);
    r.text("Carpeta_Calendario", s.Carpeta_Calendario);
    // Both addresses are read only while the first exists, and written together when it is not.
    if (r.has("Direccion_Actualizacion")) {
        r.text("Direccion_Actualizacion", s.Direccion_Actualizacion);
        r.text("Direccion_Texto_Actualizacion", s.Direccion_Texto_Actualizacion);
    } else if (writable) {
        file.setValue(QStringLiteral("Direccion_Actualizacion"), s.Direccion_Actualizacion);
        file.setValue(QStringLiteral("Direccion_Texto_Actualizacion"),
                      s.Direccion_Texto_Actualizacion);
    }
    if (writable) {
        // Writes the defaults gathered so far. If that fails, the values already read remain valid
        // and `opened` stays true; the problem is only added to the list.
        file.sync();
        if (file.status() != QSettings::NoError)
            out.problems << QStringLiteral("the settings file %1 cannot be written").arg(path);
    }
    return out;
}

// All values are set in memory first and written by one sync.
QString saveSettings(const QString& path, const Settings& s) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    (void)file.allKeys();
    // Lines Qt cannot parse give way to the values the user saves.
    if (file.status() == QSettings::AccessError)
        return QStringLiteral("the settings file %1 cannot be read").arg(path);
    auto i = [&](const char* name, int v) { file.setValue(QLatin1String(name), v); };
    // QSettings would store a bool as "true" or "false", so it is turned into 1 or 0 to keep the
    // file's own form.
    auto b = [&](const char* name, bool v) { file.setValue(QLatin1String(name), v ? 1 : 0); };
    auto t = [&](const char* name, const QString& v) { file.setValue(QLatin1String(name), v); };
    i("MINUTOS_CHECKMAIL", s.MINUTOS_CHECKMAIL);
    i("SEGUNDOS_AVISO", s.SEGUNDOS_AVISO);
    i("BRILLO1", s.BRILLO1);
    i("BRILLO2", s.BRILLO2);
    b("CERRAR AVISO", s.CERRAR_AVISO);
    b("Sonido_Aviso", s.Sonido_Aviso);
    t("Fichero_Sonido", s.Fichero_Sonido);
    i("Numero_Sonido", s.Numero_Sonido);
    i("Aparicion", s.Aparicion);
    i("Desaparicion", s.Desaparicion);
    t("Skin", s.Skin);
    i("ID_Skin", s.ID_Skin);
    b("Check_Email", s.Check_Email);
    t("Fichero_Email", s.Fichero_Email);
    b("Iniciar_Windows", s.Iniciar_Windows);
    i("Idioma", s.Idioma);
    b("Cumple_Contactos", s.Cumple_Contactos);
    b("Eventos_Calendario", s.Eventos_Calendario);
    i("Dias_Cumple", s.Dias_Cumple);
    i("Dias_Calendario", s.Dias_Calendario);
    t("Carpeta_Contactos", s.Carpeta_Contactos);
    t("Carpeta_Calendario", s.Carpeta_Calendario);
    t("Direccion_Actualizacion", s.Direccion_Actualizacion);
    t("Direccion_Texto_Actualizacion", s.Direccion_Texto_Actualizacion);
    file.sync();
    if (file.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 cannot be written").arg(path);
    return {};
}

// For a change that must not carry the rest of the settings with it. `name` is used as the key
// just as given, with no check that loadSettings knows it.
QString saveSetting(const QString& path, const QString& name, int value) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    (void)file.allKeys();
    if (file.status() == QSettings::AccessError)
        return QStringLiteral("the settings file %1 cannot be read").arg(path);
    file.setValue(name, value);
    file.sync();
    if (file.status() != QSettings::NoError)
        return QStringLiteral("the settings file %1 cannot be written").arg(path);
    return {};
}

}  // namespace ui

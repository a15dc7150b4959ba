// The settings file: defaults written on first read, every value read back, bad files and values.
#include "app/ui/settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "fixtures/xdg_sandbox.h"

namespace {

using app::testing::readAll;
using app::testing::XdgSandbox;

// ASSERT_TRUE returns from this helper only, so after a failed open the calling test still runs on
// with no file written. WriteOnly truncates an existing file, and the QFile destructor flushes and
// closes it, so the bytes are on disk before the next load.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every value of the file as text, read by Qt directly rather than by the code under test.
QMap<QString, QString> fileValues(const QString& path) {
    // Keys of the [General] section come back without a group prefix, and an escaped name such as
    // CERRAR%20AVISO comes back with its space. A value that Qt parses as a list of several items
    // turns into empty text here.
    QSettings s(path, QSettings::IniFormat);
    QMap<QString, QString> out;
    for (const QString& k : s.allKeys()) out[k] = s.value(k).toString();
    return out;
}

// A missing file is no problem to report: the load creates it and returns an empty problem list.
TEST(Settings, FirstReadWritesEveryDefault) {
    // The sandbox must exist before the path is asked for, because the path is expected to lie
    // under its config folder.
    XdgSandbox xdg;
    const QString path = ui::settingsFilePath();
    EXPECT_EQ(path, xdg.config() + "/ZELBRIN_CORREO.ini");
    const ui::SettingsLoad load = ui::loadSettings(path);
    EXPECT_TRUE(load.opened);
    EXPECT_TRUE(load.problems.isEmpty()) << load.problems.join('\n').toStdString();
    // Flags are stored as 1 and 0, not as words. The key "CERRAR AVISO" has a space where the
    // field CERRAR_AVISO has an underscore.
    const QMap<QString, QString> expected{
        {"MINUTOS_CHECKMAIL", "5"},
        {"SEGUNDOS_AVISO", "30"},
        {"BRILLO1", "170"},
        {"BRILLO2", "250"},
        {"CERRAR AVISO", "1"},
        {"Sonido_Aviso", "1"},
        {"Fichero_Sonido", "Tada"},
        {"Aparicion", "0"},
        {"Desaparicion", "0"},
        {"Skin", "Blue"},
        {"Check_Email", "1"},
        {"Fichero_Email", ""},
        {"Iniciar_Windows", "1"},
        {"Idioma", "0"},
        {"Cumple_Contactos", "0"},
        {"Eventos_Calendario", "0"},
        {"Dias_Cumple", "1"},
        {"Dias_Calendario", "1"},
        {"Carpeta_Contactos", ""},
        {"Carpeta_Calendario", ""},
        {"Direccion_Actualizacion", ui::Settings::defaultUpdaterAddress()},
        {"Direccion_Texto_Actualizacion", ui::Settings::defaultVersionFileAddress()},
    };
    // Comparing whole maps catches an unexpected key as well as a missing one or a wrong default.
    // QMap sorts by key, so the order in the file does not matter.
    EXPECT_EQ(fileValues(path), expected);
    EXPECT_TRUE(ui::Settings::defaultVersionFileAddress().startsWith("https://"));
    // Nothing else is kept there: the database password lives elsewhere.
    EXPECT_EQ(fileValues(path).size(), 22);
}

// The numbers and flags set here differ from the defaults, so a field that is skipped on saving or
// on loading comes back with its default and fails its own line. A new setting needs a line in
// both halves of the test.
TEST(Settings, EveryValueReadsBack) {
    XdgSandbox xdg;
    const QString path = ui::settingsFilePath();
    ui::Settings s;
    s.MINUTOS_CHECKMAIL = 12;
    s.SEGUNDOS_AVISO = 7;
    // Both ends of the brightness range, 0 and 255, must pass; 256 is refused in the test of wrong
    // values.
    s.BRILLO1 = 0;
    s.BRILLO2 = 255;
    s.CERRAR_AVISO = false;
    s.Sonido_Aviso = false;
    s.Fichero_Sonido = "Notificador3";
    s.Aparicion = 5;
    // A negative number is valid for this field, unlike Dias_Cumple, where -1 is refused.
    s.Desaparicion = -2;
    s.Skin = "Caramel, dark";  // a comma must not turn the text into a list
    s.Check_Email = false;
    // Only the first equals sign of a line separates key from value, so the one inside the path
    // has to survive, as does the blank.
    s.Fichero_Email = "/opt/mail program/bin/mail=me";
    s.Iniciar_Windows = false;
    s.Idioma = 1;
    s.Cumple_Contactos = true;
    s.Eventos_Calendario = true;
    s.Dias_Cumple = 3;
    s.Dias_Calendario = 9;
    s.Carpeta_Contactos = "/home/ana/Contactos, viejos";
    // Unquoted, a semicolon would end the value in Qt's INI format and the folder would lose its
    // tail.
    s.Carpeta_Calendario = "/home/ana/calendario;2026";
    s.Direccion_Actualizacion = "https://example.invalid/u";
    s.Direccion_Texto_Actualizacion = "https://example.invalid/v.txt";
    // An empty string means the save succeeded, any other text is the error. The test stops here
    // on failure, since the values read back would then mean nothing.
    ASSERT_EQ(ui::saveSettings(path, s), QString());
    const ui::SettingsLoad load = ui::loadSettings(path);
    ASSERT_TRUE(load.opened);
    EXPECT_TRUE(load.problems.isEmpty()) << load.problems.join('\n').toStdString();
    const ui::Settings& r = load.values;
    EXPECT_EQ(r.MINUTOS_CHECKMAIL, 12);
    EXPECT_EQ(r.SEGUNDOS_AVISO, 7);
    EXPECT_EQ(r.BRILLO1, 0);
    EXPECT_EQ(r.BRILLO2, 255);
    EXPECT_FALSE(r.CERRAR_AVISO);
    EXPECT_FALSE(r.Sonido_Aviso);
    EXPECT_EQ(r.Fichero_Sonido, "Notificador3");
    EXPECT_EQ(r.Aparicion, 5);
    EXPECT_EQ(r.Desaparicion, -2);
    EXPECT_EQ(r.Skin, "Caramel, dark");
    EXPECT_FALSE(r.Check_Email);
    EXPECT_EQ(r.Fichero_Email, "/opt/mail program/bin/mail=me");
    EXPECT_FALSE(r.Iniciar_Windows);
    EXPECT_EQ(r.Idioma, 1);
    EXPECT_TRUE(r.Cumple_Contactos);
    EXPECT_TRUE(r.Eventos_Calendario);
    EXPECT_EQ(r.Dias_Cumple, 3);
    EXPECT_EQ(r.Dias_Calendario, 9);
    EXPECT_EQ(r.Carpeta_Contactos, "/home/ana/Contactos, viejos");
    EXPECT_EQ(r.Carpeta_Calendario, "/home/ana/calendario;2026");
    EXPECT_EQ(r.Direccion_Actualizacion, "https://example.invalid/u");
    EXPECT_EQ(r.Direccion_Texto_Actualizacion, "https://example.invalid/v.txt");
}

// Keys absent from the file are not problems, so the list stays empty although only five are
// given. Zero minutes is a valid value and must not fall back to 5, any nonzero number such as 7
// counts as true, and words match in either case.
TEST(Settings, HandWrittenFileIsRead) {
    // A file edited by hand: booleans as any number or as words, blanks around numbers.
    XdgSandbox xdg;
    const QString path = ui::settingsFilePath();
    writeFile(path,
              "[General]\nMINUTOS_CHECKMAIL= 0 \nCERRAR%20AVISO=7\nSonido_Aviso=false\n"
              "Check_Email=TRUE\nIdioma=2\n");
    const ui::SettingsLoad load = ui::loadSettings(path);
    EXPECT_TRUE(load.problems.isEmpty()) << load.problems.join('\n').toStdString();
    EXPECT_EQ(load.values.MINUTOS_CHECKMAIL, 0);
    EXPECT_TRUE(load.values.CERRAR_AVISO);
    EXPECT_FALSE(load.values.Sonido_Aviso);
    EXPECT_TRUE(load.values.Check_Email);
    EXPECT_EQ(load.values.Idioma, 2);
}

TEST(Settings, WrongValuesUseTheDefaultAndStayInTheFile) {
    struct Case {
        const char* line;
        const char* key;
    };
    // Each line breaks a single key. At 60000 ms a minute, 99999999 minutes would be
    // 5,999,999,940,000 ms, far above the 2,147,483,647 an int interval can hold. An empty number
    // is wrong too, as "Idioma=" shows, while empty text is an ordinary default for the folders.
    const Case cases[] = {
        {"MINUTOS_CHECKMAIL=five", "MINUTOS_CHECKMAIL"},
        {"MINUTOS_CHECKMAIL=-3", "MINUTOS_CHECKMAIL"},
        {"MINUTOS_CHECKMAIL=99999999", "MINUTOS_CHECKMAIL"},  // the timer could not hold it
        {"BRILLO1=256", "BRILLO1"},
        {"BRILLO2=1e3", "BRILLO2"},
        {"CERRAR%20AVISO=maybe", "CERRAR AVISO"},
        {"Dias_Cumple=-1", "Dias_Cumple"},
        {"Idioma=", "Idioma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new sandbox for each case keeps the keys added by the previous load out of this one.
        XdgSandbox xdg;
        const QString path = ui::settingsFilePath();
        writeFile(path, QByteArray("[General]\n") + c.line + "\n");
        // Taken before the load, which rewrites the file to add the missing keys.
        const QByteArray before = QSettings(path, QSettings::IniFormat).value(c.key).toByteArray();
        const ui::SettingsLoad load = ui::loadSettings(path);
        EXPECT_TRUE(load.opened);
        // Exactly one problem shows that the absent keys raise none. It must be an ASSERT because
        // the next line indexes the list.
        ASSERT_EQ(load.problems.size(), 1) << load.problems.join('\n').toStdString();
        EXPECT_TRUE(load.problems[0].startsWith(c.key)) << load.problems[0].toStdString();
        const ui::Settings defaults;
        EXPECT_EQ(load.values.MINUTOS_CHECKMAIL, defaults.MINUTOS_CHECKMAIL);
        EXPECT_EQ(load.values.BRILLO1, defaults.BRILLO1);
        EXPECT_EQ(load.values.BRILLO2, defaults.BRILLO2);
        EXPECT_EQ(load.values.CERRAR_AVISO, defaults.CERRAR_AVISO);
        EXPECT_EQ(load.values.Dias_Cumple, defaults.Dias_Cumple);
        EXPECT_EQ(load.values.Idioma, defaults.Idioma);
        // The user's value is kept for the user to mend; the missing ones were added.
        QSettings after(path, QSettings::IniFormat);
        // Values are compared rather than file bytes, because the file has legitimately grown: one
        // bad key plus 21 added ones make 22.
        EXPECT_EQ(after.value(c.key).toByteArray(), before);
        EXPECT_EQ(after.allKeys().size(), 22);
    }
}

TEST(Settings, GarbageFileIsLeftAsItIs) {
    XdgSandbox xdg;
    const QString path = ui::settingsFilePath();
    // The length is given explicitly because the data starts with a zero byte, at which a plain C
    // string would end.
    QByteArray garbage("\x00\xff\xfe[[[General\n=\n\x01\x02=\x03\n[", 20);
    // The filler is the same on every run. Since 37 is odd, its 200 byte values are all different:
    // 11, 48, 85 and so on, wrapping at 256.
    for (int i = 0; i < 200; ++i) garbage += char(i * 37 + 11);
    writeFile(path, garbage);
    const ui::SettingsLoad load = ui::loadSettings(path);
    EXPECT_EQ(load.values.MINUTOS_CHECKMAIL, ui::Settings().MINUTOS_CHECKMAIL);
    EXPECT_EQ(load.values.Idioma, 0);
    EXPECT_FALSE(load.problems.isEmpty());
    // Byte-for-byte equality shows that the defaults are used in memory only and are not added to
    // a file that does not parse.
    EXPECT_EQ(readAll(path), garbage);
}

// Contrast with a wrong value: there the line parses and the missing keys are added, here some
// lines do not parse and nothing is written. SEGUNDOS_AVISO still gets its default of 30 in
// memory, and the two bad lines give one problem for the file, not one each.
TEST(Settings, BrokenLinesKeepTheFileAndItsGoodValues) {
    XdgSandbox xdg;
    const QString path = ui::settingsFilePath();
    const QByteArray text =
        "[General]\nMINUTOS_CHECKMAIL=3\njust some words\nIdioma=1\n[Broken\nx=1\n";
    writeFile(path, text);
    const ui::SettingsLoad load = ui::loadSettings(path);
    EXPECT_TRUE(load.opened);
    EXPECT_EQ(load.values.MINUTOS_CHECKMAIL, 3);
    EXPECT_EQ(load.values.Idioma, 1);
    EXPECT_EQ(load.values.SEGUNDOS_AVISO, 30);
    ASSERT_EQ(load.problems.size(), 1);
    EXPECT_TRUE(load.problems[0].contains("cannot be read")) << load.problems[0].toStdString();
    EXPECT_EQ(readAll(path), text);
}

// Loading must still return usable defaults, and the folder must not be replaced by a file.
TEST(Settings, UnwritableFileIsReadAndReported) {
    XdgSandbox xdg;
    const QString path = ui::settingsFilePath();
    // A folder where the file should be: neither readable as settings nor writable.
    ASSERT_TRUE(QDir().mkpath(path));
    const ui::SettingsLoad load = ui::loadSettings(path);
    EXPECT_FALSE(load.problems.isEmpty());
    EXPECT_EQ(load.values.MINUTOS_CHECKMAIL, 5);
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// With the updater's address absent, the stored version address is dropped both from the loaded
// values and from the file, where the default pair replaces it. This is the one case here where a
// well-formed stored value is overwritten.
TEST(Settings, AddressesAreWrittenTogether) {
    // The version file's address is read only while the updater's address is there.
    XdgSandbox xdg;
    const QString path = ui::settingsFilePath();
    writeFile(path, "[General]\nDireccion_Texto_Actualizacion=https://mine.invalid/v.txt\n");
    const ui::SettingsLoad load = ui::loadSettings(path);
    EXPECT_EQ(load.values.Direccion_Texto_Actualizacion, ui::Settings::defaultVersionFileAddress());
    QSettings after(path, QSettings::IniFormat);
    EXPECT_EQ(after.value("Direccion_Actualizacion").toString(),
              ui::Settings::defaultUpdaterAddress());
    EXPECT_EQ(after.value("Direccion_Texto_Actualizacion").toString(),
              ui::Settings::defaultVersionFileAddress());
}

}  // namespace

namespace {

TEST(Settings, TheFormsOwnValuesAreReadOnlyInTheFormsScope) {
    XdgSandbox xdg;
    const QString path = ui::settingsFilePath();
    // The tray's read leaves them out of the file.
    ui::loadSettings(path);
    EXPECT_FALSE(fileValues(path).contains("Numero_Sonido"));
    EXPECT_FALSE(fileValues(path).contains("ID_Skin"));
    // The form's read writes their defaults, then reads what is stored.
    ui::SettingsLoad load = ui::loadSettings(path, ui::SettingsScope::Form);
    EXPECT_EQ(fileValues(path).value("Numero_Sonido"), "0");
    EXPECT_EQ(fileValues(path).value("ID_Skin"), "0");
    // Starting from the loaded values keeps the other settings unchanged, because saveSettings
    // takes the whole set.
    ui::Settings s = load.values;
    s.Numero_Sonido = 4;
    s.ID_Skin = 6;
    ASSERT_EQ(ui::saveSettings(path, s), QString());
    load = ui::loadSettings(path, ui::SettingsScope::Form);
    EXPECT_TRUE(load.problems.isEmpty());
    EXPECT_EQ(load.values.Numero_Sonido, 4);
    EXPECT_EQ(load.values.ID_Skin, 6);
    // The file holds 6 at this point, but the default scope does not read the key, so the field
    // keeps its initial 0.
    EXPECT_EQ(ui::loadSettings(path).values.ID_Skin, 0);
    // Writes a single key without needing a whole Settings object.
    ASSERT_EQ(ui::saveSetting(path, "Idioma", 1), QString());
    EXPECT_EQ(ui::loadSettings(path).values.Idioma, 1);
}

}  // namespace

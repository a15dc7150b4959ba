// The two languages' texts, as the program has always shown them.
#include "app/ui/texts.h"

namespace ui {

// Holds the tray menu's and the settings form's captions as one constant table per language and
// hands out a pointer to the table for the number asked. Both lookups work alike: 0 gives Spanish,
// 1 English, and another number null, so a caller has to test the pointer before reading through
// it. The tables are built on the first call and last until the program ends; callers share them
// and must not delete them.
const LanguageTexts* textsFor(int idioma) {
    // The strings fill LanguageTexts by position: updateVersion, acquireOutlook, configuration,
    // help, exit. All five are QStrings, so two swapped lines would still compile and put a
    // caption on the wrong menu item.
    static const LanguageTexts spanish{
        QStringLiteral("** ACTUALIZAR VERSION **"),
        QStringLiteral("ADQUIRIR DATOS OUTLOOK"),
        QStringLiteral("CONFIGURACION"),
        QStringLiteral("AYUDA"),
        QStringLiteral("SALIR"),
    };
    static const LanguageTexts english{
        QStringLiteral("*** UPDATE VERSION ***"),
        QStringLiteral("ACQUIRE DATA OUTLOOK"),
        QStringLiteral("CONFIGURATION"),
        QStringLiteral("HELP"),
        QStringLiteral("EXIT"),
    };
    switch (idioma) {
        case 0:
            return &spanish;
        case 1:
            return &english;
        default:
            return nullptr;
    }
}

// The form's table is chosen by the same language number as the menu's, so a new language needs a
// table and a case in both functions, or one of the two would keep its old captions.
const SettingsFormTexts* settingsFormTexts(int idioma) {
    // The order is that of the members of SettingsFormTexts, and the inner braces fill its
    // QStringList members. Even the caption that is a single space (Forma_Avisos2) must keep its
    // place: without it the entries after it would no longer match their members. A string left
    // out at the end would compile too and leave the last member empty.
    static const SettingsFormTexts spanish{
        QStringLiteral("CONFIGURACION ALERTAS DE CORREO - "),
        QStringLiteral("CUENTAS"),
        QStringLiteral("AVISOS"),
        QStringLiteral("GENERAL"),
        QStringLiteral("CUENTAS DE CORREO"),
        QStringLiteral("Insertar Cuenta"),
        QStringLiteral("Borrar Cuenta"),
        QStringLiteral("PROBAR CUENTA"),
        {QStringLiteral("DENOMINACION"), QStringLiteral("SERVIDOR"), QStringLiteral("PUERTO"),
         QStringLiteral("IMAP"), QStringLiteral("TSL"), QStringLiteral("SSL"),
         QStringLiteral("USUARIO"), QStringLiteral("CLAVE")},
        QStringLiteral("Revisar correo cada"),
        QStringLiteral("min."),
        QStringLiteral("Duracion avisos de correo:"),
        QStringLiteral("seg."),
        QStringLiteral("Brillo de Aviso en espera"),
        QStringLiteral("Brillo de Aviso activo"),
        QStringLiteral("Aspecto visual Avisos Mensajes"),
        QStringLiteral("Idioma"),
        QStringLiteral("No repetir Aviso al cerrarlo"),
        QStringLiteral("Iniciar en Windows"),
        QStringLiteral("Eminir Sonido de Nuevos Email"),
        QStringLiteral("Abrir este programa al hacer click en la Alerta"),
        QStringLiteral("Presentacion Avisos"),
        {QStringLiteral("Aparicion Gradual"), QStringLiteral("Aparicion Lateral")},
        QStringLiteral(" "),
        {QStringLiteral("Desaparicion Gradual"), QStringLiteral("Desaparicion Lateral")},
        {QStringLiteral("Español"), QStringLiteral("Ingles")},
        QStringLiteral("Adquirir Fechas Cumpleaños de Contactos Outlook"),
        QStringLiteral("Adquirir Fechas de Eventos del Calendario de Outlook"),
        QStringLiteral("Avisar antes de"),
        QStringLiteral("dias"),
        QStringLiteral("Carpeta de contactos (vCard)"),
        QStringLiteral("Carpeta del calendario (iCalendar)"),
        QStringLiteral("AVISO DE PRUEBA"),
        QStringLiteral(" Fecha/Hora: "),
        QStringLiteral(" Desde: "),
        QStringLiteral(" Asunto: Buscando información"),
        QStringLiteral("IMPOSIBLE CONECTAR CON <%1>"),
        QStringLiteral("El texto no cabe en la columna (%1 bytes como mucho)."),
        QStringLiteral("No se puede reproducir el sonido: %1"),
    };
    // This table needs the same order and the same list lengths as the Spanish one: eight column
    // headers, and two entries in each list of choices. The entries of IdiomaItems stand in the
    // order of the language numbers, Spanish at 0 and English at 1. The %1 marks must stay in a
    // translation, as they are where the account name, the byte limit or the sound's problem goes.
    static const SettingsFormTexts english{
        QStringLiteral("SETUP MAIL ALERTS - "),
        QStringLiteral("ACCOUNTS"),
        QStringLiteral("ALERTS"),
        QStringLiteral("GENERAL"),
        QStringLiteral("EMAIL ACCOUNTS"),
        QStringLiteral("Insert Account"),
        QStringLiteral("Delete Account"),
        QStringLiteral("TEST MAIL"),
        {QStringLiteral("NAME"), QStringLiteral("SERVER"), QStringLiteral("PORT"),
         QStringLiteral("IMAP"), QStringLiteral("TSL"), QStringLiteral("SSL"),
         QStringLiteral("USER"), QStringLiteral("PASSWORD")},
        QStringLiteral("Check for mail every"),
        QStringLiteral("min."),
        QStringLiteral("Duration mail alerts:"),
        QStringLiteral("sec."),
        QStringLiteral("Waiting brightness Alert"),
        QStringLiteral("Alert brightness active"),
        QStringLiteral("Visual appearance Alerts"),
        QStringLiteral("Language"),
        QStringLiteral("Do not repeat the close Alert"),
        QStringLiteral("Start in Windows"),
        QStringLiteral("New Email Sound"),
        QStringLiteral("Open the program by clicking on the Alert"),
        QStringLiteral("Showing Alerts"),
        {QStringLiteral("Fade"), QStringLiteral("Slide")},
        QStringLiteral("Hiding Alerts"),
        {QStringLiteral("Fade"), QStringLiteral("Slide")},
        {QStringLiteral("Spanish"), QStringLiteral("English")},
        QStringLiteral("Acquire Outlook Contacts Birthday Dates"),
        QStringLiteral("Acquire dates Outlook Calendar Events"),
        QStringLiteral("Notify before"),
        QStringLiteral("days"),
        QStringLiteral("Contacts folder (vCard)"),
        QStringLiteral("Calendar folder (iCalendar)"),
        QStringLiteral("TEST EMAIL"),
        QStringLiteral(" Date/Time: "),
        QStringLiteral(" From: "),
        QStringLiteral(" Subject: Buscando información"),
        QStringLiteral("UNABLE TO CONNECT <%1>"),
        QStringLiteral("The text does not fit the column (%1 bytes at most)."),
        QStringLiteral("The sound cannot be played: %1"),
    };
    // A stored language of 2, for example, ends in the default case and gives null rather than
    // falling back to Spanish.
    switch (idioma) {
        case 0:
            return &spanish;
        case 1:
            return &english;
        default:
            return nullptr;
    }
}

}  // namespace ui

// The two languages' texts, as the program has always shown them.
#include "app/ui/texts.h"

namespace ui {

const LanguageTexts* textsFor(int idioma) {
    static const LanguageTexts spanish{
        QStringLiteral("** ACTUALIZAR VERSION **"),
        QStringLiteral("ADQUIRIR DATOS OUTLOOK"),
        QStringLiteral("CONFIGURACION"),
        QStringLiteral("AYUDA"),
        QStringLiteral("SALIR"),
        QStringLiteral("Marcar como Leidos"),
        QStringLiteral("Marcar como Leidos <Todos>"),
        QStringLiteral("Bloquear Alertas de este remitente"),
        QStringLiteral("Bloquear Alertas de este servidor"),
        QStringLiteral("Desde: "),
        QStringLiteral("Fecha/Hora: "),
        QStringLiteral("Asunto: "),
    };
    static const LanguageTexts english{
        QStringLiteral("*** UPDATE VERSION ***"),
        QStringLiteral("ACQUIRE DATA OUTLOOK"),
        QStringLiteral("CONFIGURATION"),
        QStringLiteral("HELP"),
        QStringLiteral("EXIT"),
        QStringLiteral("Mark read Alerts"),
        QStringLiteral("Mark all read Alerts"),
        QStringLiteral("Block Alerts from this sender"),
        QStringLiteral("Block Alerts from this host"),
        QStringLiteral("From: "),
        QStringLiteral("Date/Time: "),
        QStringLiteral("Subject: "),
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

}  // namespace ui

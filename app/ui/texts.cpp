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

}  // namespace ui

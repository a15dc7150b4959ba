// The mail program is started directly; nothing in its path is interpreted.
#include "app/ui/alerts/mail_program.h"

#include <QProcess>

namespace ui {

bool startMailProgram(const QString& path) {
    if (path.trimmed().isEmpty()) return false;
    QProcess process;
    process.setProgram(path);
    process.setArguments({});
    return process.startDetached();
}

}  // namespace ui

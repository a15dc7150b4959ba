// The mail library's error type.
#include "app/net/mail_error.h"

namespace net {

MailError::MailError(MailErrorKind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

}  // namespace net

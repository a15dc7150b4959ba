// POP3 exchanges. A status line is at most a few hundred bytes; 64 KiB leaves room for servers
// that say more, and bounds the rest.
#include "app/net/pop3_client.h"

namespace net {

namespace {

constexpr qsizetype kMaxStatusLine = 64 * 1024;

// A server text safe to show: one line, bounded.
QString serverText(QByteArrayView text) {
    return QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 200))).trimmed();
}

bool hasLineBreakOrNul(const QByteArray& s) {
    return s.contains('\r') || s.contains('\n') || s.contains('\0');
}

}  // namespace

QByteArray Pop3Client::readStatus(MailErrorKind refusal, const QString& what) {
    connection_.startReply();
    const QByteArrayView line = connection_.readLine(kMaxStatusLine);
    if (line.startsWith("+OK")) return line.sliced(3).trimmed().toByteArray();
    if (line.startsWith("-ERR")) {
        const QString message = what + QStringLiteral(": ") + serverText(line.sliced(4));
        if (refusal != MailErrorKind::Login) connection_.fail(refusal, message);
        throw MailError(refusal, message);
    }
    connection_.fail(MailErrorKind::Protocol,
                     what + QStringLiteral(": unexpected reply \"") + serverText(line) + '"');
}

QByteArray Pop3Client::command(QByteArrayView line, MailErrorKind refusal, const QString& what) {
    QByteArray out;
    out.reserve(line.size() + 2);
    out.append(line).append("\r\n");
    connection_.write(out);
    return readStatus(refusal, what);
}

void Pop3Client::connectToServer(const ServerOptions& options) {
    connection_.open(options);
    readStatus(MailErrorKind::Connect, QStringLiteral("The server refused the connection"));
}

void Pop3Client::login(const QString& user, const QString& password) {
    const QByteArray u = user.toUtf8();
    const QByteArray p = password.toUtf8();
    if (hasLineBreakOrNul(u) || hasLineBreakOrNul(p))
        throw MailError(MailErrorKind::Login,
                        QStringLiteral("The user name or password holds a line break"));
    command("USER " + u, MailErrorKind::Login, QStringLiteral("Login refused"));
    command("PASS " + p, MailErrorKind::Login, QStringLiteral("Login refused"));
}

int Pop3Client::messageCount() {
    const QByteArray reply =
        command("STAT", MailErrorKind::Protocol, QStringLiteral("Message count refused"));
    bool ok = false;
    const int count = reply.left(reply.indexOf(' ')).toInt(&ok);
    if (!ok || count < 0)
        connection_.fail(MailErrorKind::Protocol,
                         QStringLiteral("Malformed message count \"%1\"").arg(serverText(reply)));
    return count;
}

QByteArray Pop3Client::rawHeader(int number) {
    command("TOP " + QByteArray::number(number) + " 0", MailErrorKind::Protocol,
            QStringLiteral("Header of message %1 refused").arg(number));
    QByteArray header;
    for (;;) {
        const qsizetype room = kMaxHeaderSize - header.size();
        QByteArrayView line = connection_.readLine(std::max<qsizetype>(room, 1));
        if (line.startsWith('.')) {
            if (line.size() == 1) break;
            line = line.sliced(1);  // dot-stuffing
        }
        if (line.size() + 2 > room)
            connection_.fail(MailErrorKind::Protocol,
                             QStringLiteral("Header of message %1 is larger than %2 bytes")
                                 .arg(number)
                                 .arg(kMaxHeaderSize));
        header.append(line).append("\r\n");
    }
    return header;
}

void Pop3Client::logout() {
    struct Closer {
        LineConnection& c;
        ~Closer() { c.close(); }
    } closer{connection_};
    command("QUIT", MailErrorKind::Protocol, QStringLiteral("Logout refused"));
}

}  // namespace net

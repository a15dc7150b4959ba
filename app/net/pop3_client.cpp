// POP3 exchanges. A status line is at most a few hundred bytes; 64 KiB leaves room for servers
// that say more, and bounds the rest.
#include "app/net/pop3_client.h"

namespace net {

namespace {

// Applies to every status line and to each line of a CAPA list; header lines are bounded in
// readTop by the room left instead.
constexpr qsizetype kMaxStatusLine = 64 * 1024;

// A server text safe to show: one line, bounded.
QString serverText(QByteArrayView text) {
    // The cut counts bytes before decoding, so a character split at byte 200 comes out as a
    // replacement character. Shorter texts are taken whole, as first() must not be asked for more
    // than the view holds.
    return QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 200))).trimmed();
}

// CR or LF inside a USER or PASS argument would end the command early, and the server would read
// the rest as a further command.
bool hasLineBreakOrNul(const QByteArray& s) {
    return s.contains('\r') || s.contains('\n') || s.contains('\0');
}

}  // namespace

// Reads one status line and returns what follows the marker, so "+OK 12 3456" gives "12 3456". The
// result is a copy that outlives the connection's line view. A refusal of kind Login is thrown
// without going through connection_.fail, unlike other refusals and unexpected replies.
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

// The line comes without its CRLF, which is added here so that the whole command leaves in one
// write.
QByteArray Pop3Client::command(QByteArrayView line, MailErrorKind refusal, const QString& what) {
    QByteArray out;
    out.reserve(line.size() + 2);
    out.append(line).append("\r\n");
    connection_.write(out);
    return readStatus(refusal, what);
}

void Pop3Client::connectToServer(const ServerOptions& options) {
    // The CAPA answer belongs to one connection; kept, it would be applied to the next server. The
    // greeting is then read as a status line although no command was sent.
    pipelining_.reset();
    connection_.open(options);
    readStatus(MailErrorKind::Connect, QStringLiteral("The server refused the connection"));
}

void Pop3Client::login(const QString& user, const QString& password) {
    const QByteArray u = user.toUtf8();
    const QByteArray p = password.toUtf8();
    // Checked before USER goes out, so an unusable password leaves nothing half sent.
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
    // For "12 3456" the count is 12 and the size after the space is ignored. An empty or
    // non-numeric text fails the conversion and ends in a protocol error.
    const int count = reply.left(reply.indexOf(' ')).toInt(&ok);
    if (!ok || count < 0)
        connection_.fail(MailErrorKind::Protocol,
                         QStringLiteral("Malformed message count \"%1\"").arg(serverText(reply)));
    return count;
}

// Writing and reading are separate steps so that readHeaders can send many TOP commands before it
// reads the first reply.
QByteArray Pop3Client::rawHeader(int number) {
    connection_.write(topCommand(number));
    return readTop(number);
}

QByteArray Pop3Client::topCommand(int number) {
    return "TOP " + QByteArray::number(number) + " 0\r\n";
}

QByteArray Pop3Client::readTop(int number) {
    readStatus(MailErrorKind::Protocol, QStringLiteral("Header of message %1 refused").arg(number));
    QByteArray header;
    for (;;) {
        const qsizetype room = kMaxHeaderSize - header.size();
        // Even a full header needs one more byte for the closing ".", hence the minimum of 1.
        QByteArrayView line = connection_.readLine(std::max<qsizetype>(room, 1));
        if (line.startsWith('.')) {
            // A lone dot ends the reply and is not stored. A longer line loses one dot, so "..a"
            // becomes ".a".
            if (line.size() == 1) break;
            line = line.sliced(1);  // dot-stuffing
        }
        // The CRLF appended below counts too: with 10 bytes of room a line of 9 was readable but
        // would need 11.
        if (line.size() + 2 > room)
            connection_.fail(MailErrorKind::Protocol,
                             QStringLiteral("Header of message %1 is larger than %2 bytes")
                                 .arg(number)
                                 .arg(kMaxHeaderSize));
        header.append(line).append("\r\n");
    }
    return header;
}

bool Pop3Client::supportsPipelining() {
    if (pipelining_) return *pipelining_;
    connection_.write("CAPA\r\n");
    connection_.startReply();
    const QByteArrayView status = connection_.readLine(kMaxStatusLine);
    // Set before the reply is judged, so a refusal is remembered as "no" and CAPA is not sent
    // again on this connection.
    pipelining_ = false;
    if (status.startsWith("-ERR")) return false;  // a server from before capabilities
    if (!status.startsWith("+OK"))
        connection_.fail(MailErrorKind::Protocol, QStringLiteral("Unexpected reply to CAPA"));
    // The list is read to its closing dot even after PIPELINING was found; lines left behind would
    // be taken for the next command's reply.
    for (;;) {
        const QByteArrayView line = connection_.readLine(kMaxStatusLine);
        if (line == ".") break;
        if (line.compare("PIPELINING", Qt::CaseInsensitive) == 0) pipelining_ = true;
    }
    return *pipelining_;
}

void Pop3Client::readHeaders(int first, int last, const HeaderSink& sink) {
    if (last <= first || !supportsPipelining()) return MailClient::readHeaders(first, last, sink);
    // Keeps up to a window of commands in flight, so the server never waits for the next one;
    // replies still come one by one, in order, each with its own time limit.
    constexpr int kWindow = 64;
    int next = first;
    const auto sendUpTo = [&](int limit) {
        QByteArray batch;
        for (; next <= std::min(limit, last); ++next) batch += topCommand(next);
        if (!batch.isEmpty()) connection_.write(batch);
    };
    sendUpTo(first + kWindow - 1);
    for (int i = first; i <= last; ++i) {
        sink(i, readTop(i));
        // Refills when fewer than 32 replies are outstanding, so commands leave in batches. For 1
        // to 200, 1 to 64 go out first; after reply 33, 31 are outstanding and 65 to 97 follow,
        // making 64 again. Near the end the batch is empty and nothing is written.
        if (next - i - 1 < kWindow / 2) sendUpTo(i + kWindow);
    }
}

void Pop3Client::logout() {
    // The destructor closes the connection on both ways out, also when QUIT is refused and command
    // throws.
    struct Closer {
        LineConnection& c;
        ~Closer() { c.close(); }
    } closer{connection_};
    command("QUIT", MailErrorKind::Protocol, QStringLiteral("Logout refused"));
}

}  // namespace net

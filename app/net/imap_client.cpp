// IMAP4 exchanges and the small part of the response grammar they need: tagged status lines,
// EXISTS counts and FETCH responses with quoted strings, literals and nested lists.
#include "app/net/imap_client.h"

namespace net {

namespace {

// Speaks the client side of IMAP4 over a line connection, one command at a time. execute numbers a
// command, sends it piece by piece and reads replies until the tagged status, passing untagged
// ones to a handler; readResponse splits each reply into text runs and literals, and Cursor walks
// these to pick out counts and headers. A session goes connectToServer, login, messageCount, which
// opens the mailbox, then the header reads, and logout. Sizes and nesting are bounded because they
// come from the server.
constexpr qsizetype kMaxResponseLine = 64 * 1024;
// All literals of one response together; a header fetch carries one literal.
constexpr qsizetype kMaxResponseLiterals = 2 * kMaxHeaderSize;

// The cut is made in bytes, before decoding, which keeps a long server line from filling an error
// text. A character split at byte 200 decodes as a replacement mark.
QString serverText(QByteArrayView text) {
    return QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 200))).trimmed();
}

// Quotes the first text run alone, so the contents of literals stay out of the message. The
// function is marked as not returning, so `fail` must throw; the parsers below go on as if the
// input were good after this call.
[[noreturn]] void malformed(LineConnection& c, const ImapClient::Response& r) {
    c.fail(MailErrorKind::Protocol,
           QStringLiteral("Malformed reply \"%1\"").arg(serverText(r.segments.front())));
}

// Walks a response across its text runs and literals.
class Cursor {
  public:
    Cursor(const ImapClient::Response& r, LineConnection& c) : r_(r), c_(c) {}

    // Text run i is followed by literal i, and readResponse ends with a text run, so there is one
    // more run than there are literals. Being at the end of a run therefore means either a literal
    // comes next or the response is over.
    bool atLiteral() const { return pos_ == text().size() && seg_ < r_.literals.size(); }
    bool atEnd() const { return pos_ == text().size() && seg_ == r_.literals.size(); }
    // The end of a run reads as '\0', and so does a real NUL byte. Loops that stop on it must then
    // ask atEnd or atLiteral to know which case they met.
    char peek() const { return pos_ < text().size() ? text()[pos_] : '\0'; }
    // Nothing checks the bound here. The handlers skip 2 after execute has matched "* " at the
    // start.
    void skip(qsizetype n = 1) { pos_ += n; }
    void skipSpaces() {
        while (peek() == ' ') ++pos_;
    }
    // The position moves only on a match, so a caller can try one word and go on. The comparison
    // regards case.
    bool take(QByteArrayView word) {
        if (!text().sliced(pos_).startsWith(word)) return false;
        pos_ += word.size();
        return true;
    }
    qint64 number() {
        qint64 n = 0;
        const qsizetype start = pos_;
        // Ten digits at most are taken, which fits 64 bits with room to spare. The result may
        // exceed an int, so callers check the range before they narrow it.
        while (peek() >= '0' && peek() <= '9' && pos_ - start < 10)
            n = n * 10 + (text()[pos_++] - '0');
        if (pos_ == start) malformed(c_, r_);
        return n;
    }
    // An atom, where brackets may hold spaces and parentheses: BODY[HEADER.FIELDS (FROM)].
    QByteArray atom() {
        const qsizetype start = pos_;
        int depth = 0;
        // Spaces and parentheses end the atom at bracket depth 0 alone. In "BODY[HEADER.FIELDS
        // (FROM)] x" the space after FIELDS is kept and the one after the closing bracket ends it.
        for (char ch = peek(); ch != '\0'; ch = peek()) {
            if (ch == '[') ++depth;
            if (ch == ']') --depth;
            if (depth == 0 && (ch == ' ' || ch == '(' || ch == ')')) break;
            ++pos_;
        }
        return text().sliced(start, pos_ - start).toByteArray();
    }
    // Any value; its bytes when `out` is given (NIL gives empty bytes).
    void value(QByteArray* out, int depth = 0) {
        // Nested lists recurse, and the server decides how deep. The limit turns endless opening
        // parentheses into a protocol error before the stack runs out.
        if (depth > 32) malformed(c_, r_);
        // Taking a literal moves to the start of the text run behind it, which is how a list can
        // go on after a literal.
        if (atLiteral()) {
            if (out != nullptr) *out = r_.literals[seg_];
            ++seg_;
            pos_ = 0;
            return;
        }
        const char ch = peek();
        if (ch == '"') {
            ++pos_;
            QByteArray s;
            for (;;) {
                char q = peek();
                // A quoted string must close within its own text run; reaching the end of the run
                // first is an error.
                if (q == '\0') malformed(c_, r_);
                ++pos_;
                if (q == '"') break;
                // A backslash makes the next character literal, so \" adds a quote and does not
                // end the string.
                if (q == '\\') {
                    q = peek();
                    if (q == '\0') malformed(c_, r_);
                    ++pos_;
                }
                s.append(q);
            }
            if (out != nullptr) *out = std::move(s);
        } else if (ch == '(') {
            ++pos_;
            for (;;) {
                skipSpaces();
                if (peek() == ')') break;
                // At the end of a run with a literal still to come, atEnd is false and the call
                // below reads that literal as an item.
                if (atEnd()) malformed(c_, r_);
                // List items are read just to get past them; the list itself gives empty bytes.
                value(nullptr, depth + 1);
            }
            ++pos_;
            if (out != nullptr) out->clear();
        } else {
            const QByteArray a = atom();
            // An empty atom means the cursor cannot advance, as on a stray ")". Failing here also
            // keeps the list loop from turning forever.
            if (a.isEmpty()) malformed(c_, r_);
            if (out != nullptr)
                *out = a.compare("NIL", Qt::CaseInsensitive) == 0 ? QByteArray() : a;
        }
    }

  private:
    QByteArrayView text() const { return r_.segments[seg_]; }

    const ImapClient::Response& r_;
    LineConnection& c_;
    size_t seg_ = 0;
    qsizetype pos_ = 0;
};

// Printable ASCII goes as a quoted string; anything else as a literal.
bool quotable(const QByteArray& s) {
    // An empty text passes and is sent as "". Quotes and backslashes pass too, and login escapes
    // them.
    for (char ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7e)
            return false;
    return true;
}

}  // namespace

ImapClient::Response ImapClient::readResponse() {
    connection_.startReply();
    Response r;
    qsizetype literalBytes = 0;
    for (;;) {
        const QByteArrayView line = connection_.readLine(kMaxResponseLine);
        // A line ending in {n} announces n raw bytes, after which the response goes on. "* 1 FETCH
        // (BODY[HEADER] {342}" gives a text run up to the brace, a literal of 342 bytes, and then
        // the run ")".
        const qsizetype open = line.endsWith('}') ? line.lastIndexOf('{') : -1;
        bool ok = false;
        QByteArrayView digits =
            open >= 0 ? line.sliced(open + 1, line.size() - open - 2) : line.first(0);
        // The form {n+} is read as the same count.
        if (digits.endsWith('+')) digits.chop(1);
        const qint64 n = open >= 0 && !digits.isEmpty() && digits.size() <= 10
                             ? QByteArray(digits.data(), digits.size()).toLongLong(&ok)
                             : -1;
        // Braces without a usable count are ordinary text, and the line then ends the response.
        // The limit of ten digits keeps the conversion and the running sum far from overflow.
        if (!ok || n < 0) {
            r.segments.push_back(line.toByteArray());
            return r;
        }
        r.segments.push_back(line.first(open).toByteArray());
        literalBytes += n;
        // Both limits are tested before the bytes are read, so an announced size alone cannot make
        // the client take in that much.
        if (n > kMaxHeaderSize || literalBytes > kMaxResponseLiterals)
            connection_.fail(MailErrorKind::Protocol,
                             QStringLiteral("The server announced %1 bytes, more than the %2 "
                                            "allowed for a header")
                                 .arg(n)
                                 .arg(kMaxHeaderSize));
        r.literals.push_back(connection_.readBytes(n));
    }
}

ImapClient::Status ImapClient::execute(std::vector<Piece> pieces, const UntaggedHandler& untagged,
                                       bool byeExpected) {
    // The number grows with each command, giving A1, A2 and so on, so a status can be matched to
    // the command that asked for it.
    const QByteArray tag = 'A' + QByteArray::number(++tag_);
    pieces.front().text.prepend(tag + ' ');
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        // A password of 5 bytes outside ASCII goes out as A1 LOGIN "ana" {5}, then the 5 bytes
        // once the server answers "+", then the next piece, which ends the command line.
        if (p.literal) p.text += '{' + QByteArray::number(p.literal->size()) + '}';
        p.text += "\r\n";
        connection_.write(p.text);
        // A literal waits for the server's go-ahead; anything else ends with the tagged status.
        const bool awaitContinuation = p.literal.has_value();
        for (;;) {
            const Response r = readResponse();
            const QByteArray& head = r.segments.front();
            if (head.startsWith("* ")) {
                if (head.startsWith("* BYE")) {
                    // At logout the BYE is part of the normal exchange and the tagged status is
                    // still awaited; at other times it means the session is over.
                    if (!byeExpected)
                        connection_.fail(MailErrorKind::Connect,
                                         QStringLiteral("The server ended the session: ") +
                                             serverText(head.sliced(5)));
                    continue;
                }
                if (untagged) untagged(r);
                continue;
            }
            if (head.startsWith('+')) {
                if (!awaitContinuation) malformed(connection_, r);
                connection_.write(*p.literal);
                break;
            }
            // The space belongs to the match: without it, A1 would also accept a line for A12.
            if (head.startsWith(tag + ' ')) {
                const QByteArray rest = head.sliced(tag.size() + 1);
                const qsizetype space = rest.indexOf(' ');
                Status s{rest.left(space).toUpper(),
                         space < 0 ? QString() : serverText(rest.sliced(space + 1))};
                if (s.word != "OK" && s.word != "NO" && s.word != "BAD") malformed(connection_, r);
                // NO or BAD may refuse the command before the literal is sent, and the remaining
                // pieces are then dropped. OK at this point would accept a command the server has
                // not fully received.
                if (awaitContinuation && s.word == "OK") malformed(connection_, r);
                return s;
            }
            malformed(connection_, r);
        }
    }
    // Reached when the last piece carries a literal, since its "+" ends the inner loop without a
    // status. Callers must put a further piece, even an empty one, after a literal.
    malformed(connection_, Response{{QByteArray("(no status)")}, {}});
}

void ImapClient::connectToServer(const ServerOptions& options) {
    // The object can serve several sessions, so the state of the one before is cleared first.
    tag_ = 0;
    preauthenticated_ = false;
    connection_.open(options);
    const Response r = readResponse();
    const QByteArray& head = r.segments.front();
    if (head.startsWith("* OK")) return;
    if (head.startsWith("* PREAUTH")) {
        preauthenticated_ = true;
        return;
    }
    if (head.startsWith("* BYE"))
        connection_.fail(
            MailErrorKind::Connect,
            QStringLiteral("The server refused the connection: ") + serverText(head.sliced(5)));
    malformed(connection_, r);
}

void ImapClient::login(const QString& user, const QString& password) {
    // A server that greeted with PREAUTH has already accepted the session, and no name or password
    // is sent.
    if (preauthenticated_) return;
    std::vector<Piece> pieces{{"LOGIN", {}}};
    for (const QByteArray& s : {user.toUtf8(), password.toUtf8()}) {
        // A NUL fits neither form of string. The test comes before anything of the command is
        // sent, so the error is thrown without touching the connection.
        if (s.contains('\0'))
            throw MailError(MailErrorKind::Login,
                            QStringLiteral("The user name or password holds a NUL character"));
        // The last piece is fetched anew for each text, because push_back may move the pieces and
        // a literal starts a new one.
        Piece& last = pieces.back();
        last.text += ' ';
        if (quotable(s)) {
            last.text += '"';
            for (char ch : s) {
                if (ch == '"' || ch == '\\') last.text += '\\';
                last.text += ch;
            }
            last.text += '"';
        } else {
            last.literal = s;
            // The empty piece takes the text that follows the literal, or just the line end when
            // the password was the literal.
            pieces.push_back({QByteArray(), {}});
        }
    }
    const Status s = execute(std::move(pieces), {}, false);
    if (s.word != "OK")
        throw MailError(MailErrorKind::Login, QStringLiteral("Login refused: ") + s.text);
}

int ImapClient::messageCount() {
    qint64 exists = -1;
    const Status s = execute(
        {{"EXAMINE INBOX", {}}},
        [&](const Response& r) {
            Cursor c(r, connection_);
            c.skip(2);
            // Lines such as "* FLAGS" carry no number and are passed over; "* 3 RECENT" has one
            // but fails the match below.
            if (c.peek() < '0' || c.peek() > '9') return;
            const qint64 n = c.number();
            if (c.take(" EXISTS")) exists = n;
        },
        false);
    if (s.word != "OK")
        connection_.fail(MailErrorKind::Protocol, QStringLiteral("Cannot open INBOX: ") + s.text);
    // The initial -1 stays when no EXISTS line came. The upper bound makes the cast below exact.
    if (exists < 0 || exists > INT_MAX)
        connection_.fail(MailErrorKind::Protocol,
                         QStringLiteral("INBOX opened without a message count"));
    return static_cast<int>(exists);
}

void ImapClient::readHeaders(int first, int last, const HeaderSink& sink) {
    // An empty range, as for a mailbox without messages, sends no command.
    if (first > last) return;
    // One mark for each message asked for: the range 3 to 7 has five, and message 5 uses index 2.
    std::vector<bool> received(static_cast<size_t>(last - first + 1), false);
    QByteArray command = "FETCH " + QByteArray::number(first);
    if (last != first) command += ':' + QByteArray::number(last);
    // PEEK keeps the server from marking the messages as read. The reply names the item
    // BODY[HEADER], without PEEK, and that is the name looked for below.
    command += " (BODY.PEEK[HEADER])";
    const Status s = execute(
        {{command, {}}},
        [&](const Response& r) {
            Cursor c(r, connection_);
            c.skip(2);
            if (c.peek() < '0' || c.peek() > '9') return;
            const qint64 number = c.number();
            if (!c.take(" FETCH (")) return;
            for (;;) {
                c.skipSpaces();
                if (c.peek() == ')') break;
                const QByteArray name = c.atom().toUpper();
                if (name.isEmpty()) malformed(connection_, r);
                c.skipSpaces();
                // The range is tested before the index is used. Unrequested messages, repeated
                // headers and other items are not passed on, so the sink gets a message at most
                // once.
                const bool wanted = name == "BODY[HEADER]" && number >= first && number <= last &&
                                    !received[static_cast<size_t>(number - first)];
                QByteArray value;
                // An unwanted value is parsed as well, since the cursor must get past it to reach
                // the next name.
                c.value(wanted ? &value : nullptr);
                if (wanted) {
                    received[static_cast<size_t>(number - first)] = true;
                    // Headers are handed over as they arrive, in the server's order, so the sink
                    // may already hold some when the fetch fails later.
                    sink(static_cast<int>(number), std::move(value));
                }
            }
        },
        false);
    if (s.word != "OK")
        connection_.fail(MailErrorKind::Protocol,
                         QStringLiteral("Header fetch refused: ") + s.text);
    // An OK status does not prove that each header came, so the marks are checked and a gap fails
    // the fetch.
    for (size_t i = 0; i < received.size(); ++i)
        if (!received[i])
            connection_.fail(MailErrorKind::Protocol,
                             QStringLiteral("The server sent no header for message %1")
                                 .arg(first + static_cast<int>(i)));
}

QByteArray ImapClient::rawHeader(int number) {
    QByteArray header;
    // A missing header makes readHeaders fail, so empty bytes here mean that the server sent an
    // empty value.
    readHeaders(number, number, [&](int, QByteArray&& raw) { header = std::move(raw); });
    return header;
}

void ImapClient::logout() {
    // The guard closes the connection on success, on refusal and when execute throws.
    struct Closer {
        LineConnection& c;
        ~Closer() { c.close(); }
    } closer{connection_};
    const Status s = execute({{"LOGOUT", {}}}, {}, true);
    if (s.word != "OK")
        connection_.fail(MailErrorKind::Protocol, QStringLiteral("Logout refused: ") + s.text);
}

}  // namespace net

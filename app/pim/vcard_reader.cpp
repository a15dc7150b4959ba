// A small vCard reader (2.1, 3.0 and 4.0) for the two properties the reminders need: FN (or N)
// and BDAY. Lines are unfolded, quoted-printable and charsets of 2.1 decoded, escapes undone.
#include <QStringDecoder>
#include <optional>

#include "app/pim/calendar_import.h"

namespace pim {

namespace {

// Turns the bytes of a vCard file into a list of names with birth dates, plus a list of problems
// worth showing. The bytes are first joined into logical lines, each line is split into a
// Property, and a small state machine in parseVCards() follows BEGIN and END and gathers what
// belongs to the open card. Values stay raw in the Property until text() decodes them, so the
// parameters must be kept beside the value. A bad date costs only its own card: it is reported and
// reading goes on.
struct Property {
    QByteArray name;           // upper case, without a group
    QList<QByteArray> params;  // upper case
    QByteArray value;
};

// Gives the part after "=" of the first parameter with this key, or an empty array. The "=" must
// follow the key at once, so "CHARSET" finds "CHARSET=UTF-8" but not "CHARSETX=1". Parameters are
// stored in upper case, so the key must be too.
QByteArray param(const Property& p, QByteArrayView key) {
    for (const QByteArray& a : p.params) {
        if (a.startsWith(key) && a.size() > key.size() && a[key.size()] == '=')
            return a.mid(key.size() + 1);
    }
    return {};
}

// Version 2.1 allows a parameter value without its name, as in "FN;QUOTED-PRINTABLE:...", which
// param() cannot find.
bool hasBareParam(const Property& p, QByteArrayView word) {
    for (const QByteArray& a : p.params)
        if (a == word) return true;
    return false;
}

QByteArray decodeQuotedPrintable(QByteArrayView v) {
    QByteArray out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        // Two characters must follow the "=". An "=" too near the end, or one not followed by a
        // hexadecimal number, is kept as it stands, so damaged input still gives text.
        if (v[i] == '=' && i + 2 < v.size()) {
            bool ok = false;
            const int byte = QByteArray(v.sliced(i + 1, 2).data(), 2).toInt(&ok, 16);
            if (ok) {
                out += static_cast<char>(byte);
                // Skips the two digits; the loop's own step passes the "=". "=C3=B1" thus becomes
                // the bytes C3 B1, which only the charset step in text() turns into one letter.
                i += 2;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

// The order matters: quoted-printable gives bytes, the charset turns bytes into characters, and
// only then are backslash escapes undone. An escape search on raw bytes could hit the second byte
// of a character in some multibyte charsets.
QString text(const Property& p) {
    QByteArray bytes = p.value;
    if (param(p, "ENCODING") == "QUOTED-PRINTABLE" || hasBareParam(p, "QUOTED-PRINTABLE"))
        bytes = decodeQuotedPrintable(bytes);
    const QByteArray charset = param(p, "CHARSET");
    QString s;
    if (!charset.isEmpty() && charset != "UTF-8") {
        QStringDecoder decoder(charset.constData());
        // A charset name that Qt does not know falls back to UTF-8 rather than losing the value.
        s = decoder.isValid() ? decoder.decode(bytes) : QString::fromUtf8(bytes);
    } else {
        s = QString::fromUtf8(bytes);
    }
    // Escapes of 3.0 and 4.0.
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar c = s[++i];
            // An escaped line break becomes a space, so a name stays on one line; with any other
            // escape the character itself is kept, so "\," gives ",".
            out += (c == QLatin1Char('n') || c == QLatin1Char('N')) ? QChar(QLatin1Char(' ')) : c;
        } else {
            out += s[i];
        }
    }
    return out.trimmed();
}

// Unfolded logical lines: a line starting with a space or tab continues the one before; a
// quoted-printable line ending in "=" continues on the next.
QList<QByteArray> logicalLines(QByteArrayView data) {
    QList<QByteArray> lines;
    bool softBreak = false;
    for (QByteArrayView raw : QByteArrayView(data).toByteArray().split('\n')) {
        QByteArray line = raw.toByteArray();
        if (line.endsWith('\r')) line.chop(1);
        // Tested before the folding rule, because after a soft break a leading space belongs to
        // the text and must not be removed.
        if (softBreak && !lines.isEmpty()) {
            lines.last().chop(1);  // the "=" of the soft break
            lines.last() += line;
        } else if ((line.startsWith(' ') || line.startsWith('\t')) && !lines.isEmpty()) {
            lines.last() += line.mid(1);
        } else {
            lines << line;
        }
        // Looks at the whole joined line, not the piece just read: the parameter stands only in
        // the first piece, yet a value may run over several. The "=" test alone would wrongly join
        // plain values that end in "=".
        const QByteArray upper = lines.last().toUpper();
        softBreak = upper.contains("QUOTED-PRINTABLE") && lines.last().endsWith('=');
    }
    return lines;
}

// Splits "item1.BDAY;VALUE=date:1980-04-12" into the name "BDAY", the parameter "VALUE=DATE" and
// the value "1980-04-12". Gives nothing for a line without a colon or with nothing before it, and
// the caller skips such lines.
std::optional<Property> parseLine(const QByteArray& line) {
    // The name and parameters end at the first colon outside quotes.
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // A quoted parameter may hold a colon, which must not end the parameters.
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon <= 0) return std::nullopt;
    QList<QByteArray> parts = line.left(colon).split(';');
    Property p;
    p.name = parts.takeFirst().trimmed().toUpper();
    if (const qsizetype dot = p.name.lastIndexOf('.'); dot >= 0) p.name = p.name.mid(dot + 1);
    for (const QByteArray& a : parts) p.params << a.trimmed().toUpper();
    p.value = line.mid(colon + 1);
    return p;
}

// BDAY: YYYY-MM-DD, YYYYMMDD, either with a time after "T". A date without a year ("--MMDD")
// gives nothing: the reminder counts the age.
std::optional<QDate> birthday(const QString& value, QString* why) {
    QString v = value.trimmed();
    // "19800412T000000Z" is cut at index 8 and leaves "19800412" for the second format below.
    if (const qsizetype t = v.indexOf(QLatin1Char('T')); t >= 0) v = v.left(t);
    if (v.startsWith(QLatin1String("--"))) {
        *why = QStringLiteral("birthday without a year");
        return std::nullopt;
    }
    QDate d = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) d = QDate::fromString(v, QStringLiteral("yyyyMMdd"));
    if (!d.isValid()) {
        *why = QStringLiteral("not a date: %1").arg(value.left(40));
        return std::nullopt;
    }
    return d;
}

}  // namespace

Imported<Birthday> parseVCards(QByteArrayView data, const QString& source) {
    Imported<Birthday> out;
    bool inCard = false;
    bool anyCard = false;
    QString fn, n;
    std::optional<Property> bday;
    for (const QByteArray& line : logicalLines(data)) {
        const std::optional<Property> p = parseLine(line);
        if (!p) continue;
        const QByteArray value = p->value.trimmed().toUpper();
        if (p->name == "BEGIN" && value == "VCARD") {
            // A BEGIN inside an open card starts afresh, so nothing of the unfinished card leaks
            // into the next one.
            inCard = anyCard = true;
            fn.clear();
            n.clear();
            bday.reset();
        } else if (p->name == "END" && value == "VCARD" && inCard) {
            inCard = false;
            // A card without a birthday is normal and is passed over without a problem.
            if (!bday) continue;
            // Chosen only at END, since FN, N and BDAY may come in any order.
            const QString name = !fn.isEmpty() ? fn : n;
            QString why;
            if (const std::optional<QDate> d = birthday(text(*bday), &why)) {
                out.items.push_back({name, *d});
            } else {
                out.problems.push_back({source, QStringLiteral("%1: %2").arg(name, why)});
            }
        } else if (inCard && p->name == "FN") {
            fn = text(*p);
        } else if (inCard && p->name == "N") {
            // Family;Given;Additional;Prefix;Suffix
            const QStringList parts = text(*p).split(QLatin1Char(';'));
            QStringList given;
            // Puts the prefix first and the family name after the given ones, leaving out empty
            // parts: "Doe;Ana;;Dr.;" gives "Dr. Ana Doe".
            for (int i : {3, 1, 2, 0, 4})
                if (i < parts.size() && !parts[i].trimmed().isEmpty()) given << parts[i].trimmed();
            n = given.join(QLatin1Char(' '));
        } else if (inCard && p->name == "BDAY") {
            // Kept undecoded until END, when the name for a possible problem message is known.
            bday = p;
        }
    }
    if (!anyCard)
        out.problems.push_back({source, QStringLiteral("no vCard in the file")});
    else if (inCard)
        out.problems.push_back({source, QStringLiteral("the last vCard has no end")});
    return out;
}

}  // namespace pim

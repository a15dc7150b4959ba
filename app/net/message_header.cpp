// Header parsing through GMime, which knows RFC 5322 addresses, dates and folding. RFC 2047
// words are decoded here, one word at a time: GMime runs the base64 of adjacent words together
// and loses what follows a padded word.
#include "app/net/message_header.h"

#include <gmime/gmime.h>

#include <QTimeZone>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace net {

namespace {

void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// A one-line field: GMime leaves folding inside quoted strings, which unfolding removes.
QString text(const char* s) {
    if (s == nullptr) return {};
    QString t = QString::fromUtf8(s);
    t.remove(QLatin1Char('\r'));
    t.remove(QLatin1Char('\n'));
    return t;
}

// The first mailbox of a list, looking into groups.
InternetAddressMailbox* firstMailbox(InternetAddressList* list) {
    if (list == nullptr) return nullptr;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) return INTERNET_ADDRESS_MAILBOX(a);
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            if (auto* m =
                    firstMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a))))
                return m;
        }
    }
    return nullptr;
}

// --- RFC 2047 encoded words

struct EncodedWord {
    QByteArray charset;  // without an RFC 2231 language
    QByteArray bytes;    // decoded, still in the charset
    qsizetype end = 0;   // index after the closing "?="
};

bool isLinearSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

QByteArray decodeQ(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;  // a stray "=" stays as it is
        }
    }
    return out;
}

// The encoded word that starts at s[pos] ("=?charset?B|Q?text?="), or nothing when the text
// there is not one; such text then stays as it stands.
std::optional<EncodedWord> parseEncodedWord(QByteArrayView s, qsizetype pos) {
    if (!s.sliced(pos).startsWith("=?")) return std::nullopt;
    const qsizetype charsetEnd = s.indexOf('?', pos + 2);
    if (charsetEnd < 0 || charsetEnd == pos + 2 || charsetEnd + 3 > s.size()) return std::nullopt;
    const char encoding = s[charsetEnd + 1];
    if (s[charsetEnd + 2] != '?') return std::nullopt;
    const qsizetype textStart = charsetEnd + 3;
    const qsizetype textEnd = s.indexOf('?', textStart);
    if (textEnd < 0 || textEnd + 1 >= s.size() || s[textEnd + 1] != '=') return std::nullopt;
    QByteArrayView charset = s.sliced(pos + 2, charsetEnd - pos - 2);
    const QByteArrayView text = s.sliced(textStart, textEnd - textStart);
    for (char c : charset)
        if (isLinearSpace(c)) return std::nullopt;
    for (char c : text)
        if (isLinearSpace(c) || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (const qsizetype star = charset.indexOf('*'); star >= 0) charset = charset.first(star);
    if (charset.isEmpty()) return std::nullopt;

    EncodedWord w;
    w.charset = charset.toByteArray().toLower();
    w.end = textEnd + 2;
    if (encoding == 'B' || encoding == 'b') {
        auto decoded = QByteArray::fromBase64Encoding(
            text.toByteArray(),
            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        w.bytes = std::move(decoded.decoded);
    } else if (encoding == 'Q' || encoding == 'q') {
        w.bytes = decodeQ(text);
    } else {
        return std::nullopt;
    }
    return w;
}

// Bytes of one charset as UTF-8; each byte that forms no character becomes U+FFFD. An unknown
// charset is read as UTF-8.
QByteArray toUtf8(const QByteArray& charset, const QByteArray& bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    iconv_t cd = (charset == "utf-8" || charset == "utf8")
                     ? reinterpret_cast<iconv_t>(-1)
                     : g_mime_iconv_open("UTF-8", charset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) return QString::fromUtf8(bytes).toUtf8();
    QByteArray out;
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char buffer[256];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, o - buffer);
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ: a byte that starts no character; EINVAL: a character cut short at the
        // end. Either way one U+FFFD per byte, as Qt's own decoder does for UTF-8.
        out += kReplacement;
        ++in;
        --inLeft;
    }
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &o, &oLeft);  // the shift state's closing bytes
    out.append(buffer, o - buffer);
    g_mime_iconv_close(cd);
    // iconv may pass on what it does not check (UTF-7, a lax single-byte table).
    return QString::fromUtf8(out).toUtf8();
}

// Replaces every run of encoded words (with only white space between them, which goes) by one
// UTF-8 word holding its text. Within a run, the bytes of neighbouring words of one charset are
// joined before they become text, so a character split across two words survives.
QByteArray normaliseEncodedWords(QByteArrayView s) {
    QByteArray out;
    qsizetype i = 0;
    qsizetype copied = 0;  // s[copied, i) is plain text not yet written
    while (i < s.size()) {
        std::optional<EncodedWord> first = parseEncodedWord(s, i);
        if (!first) {
            ++i;
            continue;
        }
        out += s.sliced(copied, i - copied);
        QByteArray text;
        QByteArray charset = first->charset;
        QByteArray bytes = std::move(first->bytes);
        qsizetype end = first->end;
        for (;;) {
            qsizetype next = end;
            while (next < s.size() && isLinearSpace(s[next])) ++next;
            std::optional<EncodedWord> w =
                next < s.size() ? parseEncodedWord(s, next) : std::nullopt;
            if (!w) break;
            if (w->charset != charset) {
                text += toUtf8(charset, bytes);
                charset = w->charset;
                bytes.clear();
            }
            bytes += w->bytes;
            end = w->end;
        }
        text += toUtf8(charset, bytes);
        if (!text.isEmpty()) out += "=?UTF-8?B?" + text.toBase64() + "?=";
        i = copied = end;
    }
    out += s.sliced(copied);
    return out;
}

// The raw value of the first header of that name, or nothing when it has no encoded word (the
// library's own decoding is then exact).
std::optional<QByteArray> rawWithEncodedWords(GMimeMessage* message, const char* name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
    GMimeHeader* header = list != nullptr ? g_mime_header_list_get_header(list, name) : nullptr;
    const char* raw = header != nullptr ? g_mime_header_get_raw_value(header) : nullptr;
    if (raw == nullptr || std::strstr(raw, "=?") == nullptr) return std::nullopt;
    return normaliseEncodedWords(QByteArrayView(raw));
}

QString decodedText(const QByteArray& raw) {
    char* unfolded = g_mime_utils_header_unfold(raw.constData());
    char* decoded = g_mime_utils_header_decode_text(nullptr, unfolded);
    QString t = text(decoded).trimmed();
    g_free(decoded);
    g_free(unfolded);
    return t;
}

QDateTime toQDateTime(GDateTime* d) {
    if (d == nullptr) return {};
    const auto offset = static_cast<int>(g_date_time_get_utc_offset(d) / G_TIME_SPAN_SECOND);
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(d), QTimeZone(offset));
}

}  // namespace

MessageHeader parseMessageHeader(QByteArrayView raw) {
    initGMime();
    MessageHeader h;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (message == nullptr) return h;

    h.messageId = text(g_mime_message_get_message_id(message));
    InternetAddressList* fromList = nullptr;
    if (std::optional<QByteArray> raw = rawWithEncodedWords(message, "From"))
        fromList = internet_address_list_parse(nullptr, raw->constData());
    if (InternetAddressMailbox* from =
            firstMailbox(fromList != nullptr ? fromList : g_mime_message_get_from(message))) {
        h.fromName = text(internet_address_get_name(INTERNET_ADDRESS(from)));
        h.fromAddress = text(internet_address_mailbox_get_addr(from));
    }
    if (fromList != nullptr) g_object_unref(fromList);
    h.date = toQDateTime(g_mime_message_get_date(message));
    if (std::optional<QByteArray> raw = rawWithEncodedWords(message, "Subject"))
        h.subject = decodedText(*raw);
    else
        h.subject = text(g_mime_message_get_subject(message));
    g_object_unref(message);
    return h;
}

}  // namespace net

// Header parsing through GMime, which knows RFC 5322 addresses, dates and folding and decodes
// RFC 2047 words in any charset iconv knows.
#include "app/net/message_header.h"

#include <gmime/gmime.h>

#include <QTimeZone>
#include <mutex>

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
    if (InternetAddressMailbox* from = firstMailbox(g_mime_message_get_from(message))) {
        h.fromName = text(internet_address_get_name(INTERNET_ADDRESS(from)));
        h.fromAddress = text(internet_address_mailbox_get_addr(from));
    }
    h.date = toQDateTime(g_mime_message_get_date(message));
    h.subject = text(g_mime_message_get_subject(message));
    g_object_unref(message);
    return h;
}

}  // namespace net

// Range reads built on single reads, for protocols without a range command.
#include "app/net/mail_client.h"

namespace net {

MailClient::~MailClient() = default;

std::vector<QByteArray> MailClient::rawHeaders(int first, int last) {
    std::vector<QByteArray> result;
    for (int i = first; i <= last; ++i) result.push_back(rawHeader(i));
    return result;
}

std::vector<MessageHeader> MailClient::headers(int first, int last) {
    std::vector<MessageHeader> result;
    for (const QByteArray& raw : rawHeaders(first, last)) result.push_back(parseMessageHeader(raw));
    return result;
}

}  // namespace net

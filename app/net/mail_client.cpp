// Range reads built on single reads, for protocols without a range command.
#include "app/net/mail_client.h"

namespace net {

// Builds range reads on the virtual single read, so a protocol with its own range command only
// overrides readHeaders.
MailClient::~MailClient() = default;

void MailClient::readHeaders(int first, int last, const HeaderSink& sink) {
    for (int i = first; i <= last; ++i) sink(i, rawHeader(i));
}

std::vector<QByteArray> MailClient::rawHeaders(int first, int last) {
    // An empty or reversed range, such as 5..4, gives size 0 instead of a huge unsigned one.
    std::vector<QByteArray> result(static_cast<size_t>(std::max(last - first + 1, 0)));
    readHeaders(first, last, [&](int i, QByteArray&& raw) {
        result[static_cast<size_t>(i - first)] = std::move(raw);
    });
    return result;
}

std::vector<MessageHeader> MailClient::headers(int first, int last) {
    std::vector<MessageHeader> result(static_cast<size_t>(std::max(last - first + 1, 0)));
    readHeaders(first, last, [&](int i, QByteArray&& raw) {
        // Slots follow the message number, not arrival: in 3..5, message 4 fills slot 1.
        result[static_cast<size_t>(i - first)] = parseMessageHeader(raw);
    });
    return result;
}

}  // namespace net

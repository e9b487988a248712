// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReceivedMessage.h"

#include <QRegularExpression>

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Wraps one message parsed by GMime and hands out its headers, addresses and parts as Qt values.
// The constructor parses the bytes after a one-time GMime initialisation, and the object keeps the
// message until its destructor runs; when parsing gives no message, the accessors return empty
// values. The static helpers work on single parts, such as the one from body(), and messageIdOf()
// parses bare headers through a temporary object. Header values, addresses and Message-IDs pass
// through cleaned(), while content() and text() return the decoded data without that step.
void ensureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// The memory stream copies the bytes, so the caller's buffer need not outlive this call. The
// parser and stream references are dropped here, and the caller owns the returned message, which
// may be null.
GMimeMessage *parseMessage(QByteArrayView bytes)
{
    ensureGMime();
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.data(), size_t(bytes.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    return message;
}

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

void collectAddresses(InternetAddressList *list, QStringList *addresses)
{
    if (!list)
        return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress *address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            collectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), addresses);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const QString mailbox = ReceivedMessage::cleaned(
                fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
            if (!mailbox.isEmpty())
                addresses->append(mailbox);
        }
    }
}

} // namespace

ReceivedMessage::ReceivedMessage(QByteArrayView bytes)
    : m_message(parseMessage(bytes))
{ }

ReceivedMessage::~ReceivedMessage()
{
    if (m_message)
        g_object_unref(m_message);
}

QString ReceivedMessage::header(const char *name) const
{
    if (!m_message)
        return {};
    return cleaned(fromUtf8(g_mime_object_get_header(GMIME_OBJECT(m_message), name)));
}

QString ReceivedMessage::messageId() const
{
    return m_message ? cleaned(fromUtf8(g_mime_message_get_message_id(m_message))) : QString();
}

QDateTime ReceivedMessage::date() const
{
    // The date belongs to the message and must not be released here. Going through epoch seconds
    // drops the sender's offset: 12:00 +0300 becomes 09:00 UTC.
    GDateTime *date = m_message ? g_mime_message_get_date(m_message) : nullptr;
    if (!date)
        return {};
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::UTC);
}

QStringList ReceivedMessage::fromAddresses() const
{
    QStringList addresses;
    if (m_message)
        collectAddresses(g_mime_message_get_from(m_message), &addresses);
    return addresses;
}

bool ReceivedMessage::isFromMailSystem() const
{
    static const QRegularExpression system(u"^(mailer-daemon|postmaster|mail-daemon|mailerdaemon)@"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QStringList from = fromAddresses();
    return std::any_of(
        from.cbegin(), from.cend(), [](const QString &address) { return system.match(address).hasMatch(); });
}

QStringList ReceivedMessage::recipientAddresses() const
{
    QStringList addresses;
    if (!m_message)
        return addresses;
    collectAddresses(g_mime_message_get_to(m_message), &addresses);
    collectAddresses(g_mime_message_get_cc(m_message), &addresses);
    // Headers the receiving server adds: they name the mailbox also when
    // the sender put it in Bcc.
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(m_message));
    // The headers are walked by index because a name such as Delivered-To can occur several times,
    // and a lookup by name would give only one of them.
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        const char *name = g_mime_header_get_name(header);
        if (g_ascii_strcasecmp(name, "Delivered-To") != 0 && g_ascii_strcasecmp(name, "X-Original-To") != 0
            && g_ascii_strcasecmp(name, "Envelope-To") != 0)
            continue;
        // Unlike the To and Cc lists, which the message owns, this list is created here and has to
        // be released after use. It is null when the value holds no address.
        InternetAddressList *list = internet_address_list_parse(nullptr, g_mime_header_get_value(header));
        collectAddresses(list, &addresses);
        if (list)
            g_object_unref(list);
    }
    return addresses;
}

GMimeObject *ReceivedMessage::body() const
{
    // The part is borrowed from the message, so it must not be released by the caller or used
    // after this object is gone.
    return m_message ? g_mime_message_get_mime_part(m_message) : nullptr;
}

QString ReceivedMessage::contentType(GMimeObject *part)
{
    GMimeContentType *type = part ? g_mime_object_get_content_type(part) : nullptr;
    if (!type)
        return {};
    // Lower case lets callers compare types exactly, as embeddedMessageId() does.
    return (fromUtf8(g_mime_content_type_get_media_type(type)) + u'/'
        + fromUtf8(g_mime_content_type_get_media_subtype(type)))
        .toLower();
}

QString ReceivedMessage::contentTypeParameter(GMimeObject *part, const char *name)
{
    GMimeContentType *type = part ? g_mime_object_get_content_type(part) : nullptr;
    return type ? cleaned(fromUtf8(g_mime_content_type_get_parameter(type, name))) : QString();
}

QByteArray ReceivedMessage::content(GMimeObject *part)
{
    // Only leaf parts carry content of their own; a multipart or an embedded message gives an
    // empty result.
    if (!part || !GMIME_IS_PART(part))
        return {};
    GMimeDataWrapper *wrapper = g_mime_part_get_content(GMIME_PART(part));
    if (!wrapper)
        return {};
    GMimeStream *memory = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, memory);
    const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
    // Copies the bytes before the stream that owns them is released.
    const QByteArray content(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    g_object_unref(memory);
    return content;
}

QString ReceivedMessage::text(GMimeObject *part)
{
    // A part that GMime does not treat as text has its decoded bytes read as UTF-8.
    if (!part || !GMIME_IS_TEXT_PART(part))
        return QString::fromUtf8(content(part));
    char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    const QString decoded = fromUtf8(text);
    g_free(text);
    return decoded;
}

QString ReceivedMessage::embeddedMessageId(GMimeObject *part)
{
    // GMime has already parsed an embedded message, so its ID is read directly. Bare headers
    // arrive as plain content and need a parse of their own.
    if (part && GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        return message ? cleaned(fromUtf8(g_mime_message_get_message_id(message))) : QString();
    }
    const QString type = contentType(part);
    if (type == u"text/rfc822-headers"_s || type == u"message/global-headers"_s)
        return messageIdOf(content(part));
    return {};
}

QString ReceivedMessage::messageIdOf(QByteArrayView headers)
{
    const ReceivedMessage message(headers);
    return message.messageId();
}

QString ReceivedMessage::cleaned(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Tested before the control range, which also covers these three characters; otherwise
        // "a\r\nb" would come out as "ab" and not "a b".
        if (u == u'\t' || u == u'\n' || u == u'\r')
            out += u' ';
        // Control characters, and the marks that reorder text on screen.
        else if (!(u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029
                     || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)))
            out += c;
    }
    return out.simplified();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailMessage.h"

#include "AddressUtils.h"
#include "EncodedAttachmentCache.h"
#include "GMimeInclude.h"
#include "HtmlDocument.h"
#include "HtmlToText.h"
#include "InlinePictures.h"
#include "MailHeaderText.h"
#include "MimeParts.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUrl>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace Qt::StringLiterals;

using namespace MailHeaderText;
using namespace MimeParts;

struct MailMessage::Private
{
    // A piece of the rendered letter: bytes of its own, or a cached body.
    struct Segment
    {
        QByteArray bytes;
        std::shared_ptr<const EncodedAttachmentCache::Encoded> body;
        qint64 size() const { return body ? body->size() : qint64(bytes.size()); }
    };
    // An attached file whose body comes from the cache; the part belongs to mixed.
    struct CachedAttachment
    {
        GMimePart *part = nullptr;
        std::shared_ptr<const EncodedAttachmentCache::Encoded> body;
        // A picture of the text part rather than an attached file.
        bool picture = false;
    };

    GMimeMessage *message = nullptr;
    GMimeMultipart *mixed = nullptr;
    GMimeObject *textPart = nullptr;
    GMimeFormatOptions *format = nullptr;
    std::shared_ptr<EncodedAttachmentCache> cache = std::make_shared<EncodedAttachmentCache>();
    QList<CachedAttachment> cachedAttachments;
    QList<Segment> segments; // the rendered letter
    // The last HTML body as read: its pictures and markup, and its text
    // twin. The letters of a run without merge fields in the body share one
    // body, which is then read once rather than once per letter.
    struct HtmlBody
    {
        QString markup;
        QString baseFolder;
        InlinePictures pictures;
        QString twin;
    };
    std::optional<HtmlBody> lastHtmlBody;
    bool rendered = false;
    qint64 wireSize = 0;
    qint64 headerSize = 0;
    QString from;
    QStringList recipients;
    QStringList recipientNames; // as given, controls made spaces

    Private()
    {
        ensureGMime();
        format = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
        g_mime_format_options_set_param_encoding_method(format, GMIME_PARAM_ENCODING_METHOD_RFC2047);
        reset();
    }
    ~Private()
    {
        release();
        g_mime_format_options_free(format);
    }

    void discardRendering()
    {
        segments.clear();
        rendered = false;
        wireSize = 0;
        headerSize = 0;
    }

    void release()
    {
        discardRendering();
        cachedAttachments.clear();
        if (textPart)
            g_object_unref(textPart);
        textPart = nullptr;
        if (mixed)
            g_object_unref(mixed);
        mixed = nullptr;
        if (message)
            g_object_unref(message);
        message = nullptr;
    }

    void reset()
    {
        release();
        from.clear();
        recipients.clear();
        recipientNames.clear();
        message = g_mime_message_new(TRUE);
        mixed = g_mime_multipart_new_with_subtype("mixed");
        g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
    }

    // GMime writes a name that looks like an encoded-word as it is, and a
    // name beyond ASCII in padded words of which GMime's own reader loses
    // all but the first; for such names the whole header is written here,
    // every name as encoded-words (see encodedWords). Called
    // after each change of the list, as GMime writes the header anew then.
    void writeAddressHeader(const char *field, const QStringList &addresses, const QStringList &names)
    {
        if (std::none_of(names.cbegin(), names.cend(), needsOwnWords))
            return;
        QList<QByteArray> mailboxes;
        for (qsizetype i = 0; i < addresses.size(); ++i)
            mailboxes.append(mailboxText(addresses.at(i), names.value(i)));
        GMimeHeader *header
            = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), field);
        if (header)
            g_mime_header_set_raw_value(header, (" " + mailboxes.join(",\n ") + "\n").constData());
    }

    InternetAddress *mailbox(const QString &address, const QString &name)
    {
        const QString cleanName = withoutControls(name);
        InternetAddress *ia
            = internet_address_mailbox_new(cleanName.toUtf8().constData(), address.toUtf8().constData());
        if (!cleanName.isEmpty())
            internet_address_set_charset(ia, charsetFor(cleanName));
        return ia;
    }
};

MailMessage::MailMessage()
    : d(std::make_unique<Private>())
{ }

MailMessage::~MailMessage() = default;

void MailMessage::setAttachmentCache(std::shared_ptr<EncodedAttachmentCache> cache)
{
    d->cache = std::move(cache);
}

std::shared_ptr<EncodedAttachmentCache> MailMessage::attachmentCache() const
{
    return d->cache;
}

void MailMessage::clear()
{
    d->reset();
}

void MailMessage::setSubject(const QString &subject)
{
    const QString clean = withoutControls(subject);
    g_mime_object_set_header(
        GMIME_OBJECT(d->message), "Subject", clean.toUtf8().constData(), charsetFor(clean));
    // Text beyond ASCII goes out as encoded-words of our own, each on a line
    // of its own: GMime names the charset "CP1251" where mail readers know
    // "windows-1251" better, and renaming its words afterwards would push
    // them past the 75 characters of a word and the 78 of a line. Text
    // that looks like encoded-words is written so too (see looksEncoded).
    GMimeHeader *header
        = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(d->message)), "Subject");
    if (header && needsOwnWords(clean))
        g_mime_header_set_raw_value(header, (" " + encodedWords(clean, "\n ") + "\n").constData());
}

bool MailMessage::setFrom(const QString &written, const QString &name, QString *error)
{
    const QString address = AddressUtils::asciiAddress(written);
    if (!isSafeAddress(address)) {
        if (error)
            *error = u"Адрес отправителя «%1» не годится для отправки."_s.arg(withoutControls(address));
        return false;
    }
    InternetAddressList *list = g_mime_message_get_from(d->message);
    internet_address_list_clear(list);
    InternetAddress *ia = d->mailbox(address, name);
    internet_address_list_add(list, ia);
    g_object_unref(ia);
    d->from = address;
    d->writeAddressHeader("From", { address }, { withoutControls(name) });
    return true;
}

bool MailMessage::addRecipient(const QString &written, const QString &name, QString *error)
{
    const QString address = AddressUtils::asciiAddress(written);
    if (!isSafeAddress(address)) {
        if (error)
            *error = u"Адрес получателя «%1» не годится для отправки."_s.arg(withoutControls(address));
        return false;
    }
    InternetAddress *ia = d->mailbox(address, name);
    internet_address_list_add(g_mime_message_get_to(d->message), ia);
    g_object_unref(ia);
    d->recipients.append(address);
    d->recipientNames.append(withoutControls(name));
    d->writeAddressHeader("To", d->recipients, d->recipientNames);
    return true;
}

bool MailMessage::setBody(const QString &text, bool html, const QString &baseFolder, QString *error)
{
    if (d->textPart) {
        d->cachedAttachments.removeIf([](const Private::CachedAttachment &cached) { return cached.picture; });
        g_mime_multipart_remove(d->mixed, d->textPart);
        g_object_unref(d->textPart);
        d->textPart = nullptr;
    }
    const QString lf = normaliseLineBreaks(text);
    if (!html) {
        d->textPart = newTextPart(lf, "plain");
        g_mime_multipart_insert(d->mixed, 0, d->textPart);
        return true;
    }

    bool same = d->lastHtmlBody && d->lastHtmlBody->markup == lf && d->lastHtmlBody->baseFolder == baseFolder;
    // A picture gone since is read again, and fails the letter as it should.
    for (qsizetype i = 0; same && i < d->lastHtmlBody->pictures.pictures().size(); ++i) {
        const QString &path = d->lastHtmlBody->pictures.pictures().at(i).path;
        same = path.isEmpty() || QFileInfo(path).isFile();
    }
    if (!same) {
        d->lastHtmlBody.reset();
        // One parse for the pictures and the text twin.
        const HtmlDocument parsed(lf.toUtf8());
        InlinePictures collected;
        if (!collected.collect(parsed, lf, baseFolder, error, d->cache.get()))
            return false;
        d->lastHtmlBody = Private::HtmlBody { lf, baseFolder, collected, HtmlToText::convert(lf, parsed) };
    }
    const InlinePictures &pictures = d->lastHtmlBody->pictures;
    GMimeObject *markup = newTextPart(pictures.html(), "html");
    if (!pictures.pictures().isEmpty()) {
        GMimeMultipart *related = g_mime_multipart_new_with_subtype("related");
        // Tells readers which part is the root without making them guess.
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(related), "type", "text/html");
        g_mime_multipart_add(related, markup);
        g_object_unref(markup);
        for (const InlinePictures::Picture &picture : pictures.pictures()) {
            // A picture file is encoded once for the run, as attachments are.
            std::shared_ptr<const EncodedAttachmentCache::Encoded> body;
            if (d->cache && !picture.path.isEmpty())
                body = d->cache->encoded(picture.path);
            GMimeObject *part = newInlinePicture(picture, !body);
            g_mime_multipart_add(related, part);
            g_object_unref(part);
            if (body)
                d->cachedAttachments.append({ GMIME_PART(part), std::move(body), true });
        }
        markup = GMIME_OBJECT(related);
    }

    // Readers show the last alternative they understand, so the HTML goes last.
    GMimeMultipart *alternative = g_mime_multipart_new_with_subtype("alternative");
    GMimeObject *twin = newTextPart(d->lastHtmlBody->twin, "plain");
    g_mime_multipart_add(alternative, twin);
    g_object_unref(twin);
    g_mime_multipart_add(alternative, markup);
    g_object_unref(markup);

    d->textPart = GMIME_OBJECT(alternative); // keeps the reference from _new
    g_mime_multipart_insert(d->mixed, 0, d->textPart);
    return true;
}

bool MailMessage::setUnsubscribe(const QString &target, QString *error)
{
    GMimeObject *message = GMIME_OBJECT(d->message);
    g_mime_object_remove_header(message, "List-Unsubscribe");
    g_mime_object_remove_header(message, "List-Unsubscribe-Post");
    if (target.isEmpty())
        return true;
    bool https = false;
    const QByteArray value = unsubscribeTarget(target, &https);
    if (value.isEmpty())
        return checkUnsubscribe(target, error);
    g_mime_object_set_header(message, "List-Unsubscribe", ("<" + value + ">").constData(), nullptr);
    // As it is: GMime would make a value with "?=" in it an encoded-word,
    // which no reader decodes in this header. It holds only URL characters.
    setRawHeader(message, "List-Unsubscribe", "<" + value + ">");
    if (https)
        g_mime_object_set_header(message, "List-Unsubscribe-Post", "List-Unsubscribe=One-Click", nullptr);
    return true;
}

bool MailMessage::checkUnsubscribe(const QString &target, QString *error)
{
    bool https = false;
    if (target.isEmpty() || !unsubscribeTarget(target, &https).isEmpty())
        return true;
    if (error)
        *error = QCoreApplication::translate("MailMessage",
            "Адрес для отписки «%1» не годится. Укажите адрес почты (user@example.ru или "
            "mailto:user@example.ru) или ссылку https://… без пробелов и угловых скобок.")
                     .arg(withoutControls(target));
    return false;
}

bool MailMessage::addAttachment(
    const QString &path, QString *error, const QString &givenName, AttachmentUse use)
{
    const QString name = givenName.isEmpty() ? QFileInfo(path).fileName() : givenName;
    const QString type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    const QByteArray major = type.section(u'/', 0, 0).toLatin1();
    const QByteArray minor = type.section(u'/', 1).toLatin1();

    if (d->cache) {
        std::shared_ptr<const EncodedAttachmentCache::Encoded> body = use == AttachmentUse::EveryLetter
            ? d->cache->encoded(path, error)
            : d->cache->encodedOnce(path, error);
        if (!body)
            return false;
        // The content is filled in while rendering.
        GMimePart *part = g_mime_part_new_with_type(major.constData(), minor.constData());
        setFileName(part, name);
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        g_mime_multipart_add(d->mixed, GMIME_OBJECT(part));
        g_object_unref(part);
        d->cachedAttachments.append({ part, std::move(body) });
        return true;
    }

    GError *err = nullptr;
    GMimeStream *file
        = g_mime_stream_fs_open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC, 0, &err);
    if (!file) {
        if (error)
            *error = QCoreApplication::translate("MailMessage",
                "Не удалось открыть вложение «%1». Проверьте, что файл на месте и его можно прочитать, "
                "или уберите его из списка вложений. (%2)")
                         .arg(path, QString::fromUtf8(err ? err->message : ""));
        g_clear_error(&err);
        return false;
    }

    GMimePart *part = g_mime_part_new_with_type(major.constData(), minor.constData());
    setFileName(part, name);

    GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(file, GMIME_CONTENT_ENCODING_DEFAULT);
    g_object_unref(file);
    g_mime_part_set_content(part, wrapper);
    g_object_unref(wrapper);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);

    g_mime_multipart_add(d->mixed, GMIME_OBJECT(part));
    g_object_unref(part);
    return true;
}

QString MailMessage::fromAddress() const
{
    return d->from;
}

QStringList MailMessage::recipientAddresses() const
{
    return d->recipients;
}

bool MailMessage::render(QString *error)
{
    discardRendering();

    GDateTime *now = g_date_time_new_now(localZone());
    g_mime_message_set_date(d->message, now);
    g_date_time_unref(now);
    // The domain in its ASCII form, as the header must be.
    QByteArray domain = QUrl::toAce(d->from.section(u'@', 1));
    if (domain.isEmpty())
        domain = "localhost";
    const QByteArray id = randomHex(16) + '@' + domain;
    g_mime_message_set_message_id(d->message, id.constData());
    // multipart/mixed is there to carry files beside the text; a letter with
    // none is its text alone, which readers and filters take as it is.
    GMimeObject *top
        = d->textPart && g_mime_multipart_get_count(d->mixed) == 1 ? d->textPart : GMIME_OBJECT(d->mixed);
    if (g_mime_message_get_mime_part(d->message) != top)
        g_mime_message_set_mime_part(d->message, top);
    setBoundaries(top);
    GMimeObject *headers = GMIME_OBJECT(d->message);
    g_mime_object_remove_header(headers, "List-Id");
    const QByteArray listId = listIdFor(d->from);
    if (g_mime_object_get_header(headers, "List-Unsubscribe") && !listId.isEmpty())
        g_mime_object_set_header(headers, "List-Id", listId.constData(), nullptr);

    // Each cached part carries a line no text can guess, already "encoded",
    // so GMime writes it as it is; the letter is cut at those lines and the
    // cached bodies take their places.
    QList<QByteArray> markers;
    for (const Private::CachedAttachment &attachment : std::as_const(d->cachedAttachments)) {
        quint64 random[3];
        QRandomGenerator::system()->fillRange(random);
        const QByteArray marker
            = "tarnwick-body-" + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
        markers.append(marker + "\r\n");
        GMimeDataWrapper *wrapper = wrapperFor(marker + '\n');
        g_mime_data_wrapper_set_encoding(wrapper, GMIME_CONTENT_ENCODING_BASE64);
        g_mime_part_set_content(attachment.part, wrapper);
        g_object_unref(wrapper);
    }

    GMimeStream *wire = g_mime_stream_mem_new();
    const bool written = g_mime_object_write_to_stream(GMIME_OBJECT(d->message), d->format, wire) >= 0;
    const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(wire));
    const QByteArray letter(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    g_object_unref(wire);
    if (!written) {
        if (error)
            *error = QCoreApplication::translate("MailMessage",
                "Не удалось прочитать вложение: %1. Проверьте, что файл на месте и его можно читать.")
                         .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }

    // The cached parts in the order the letter has them (pictures and
    // attached files may have been added in any order).
    QList<std::pair<qsizetype, qsizetype>> places; // position, index
    for (qsizetype i = 0; i < markers.size(); ++i) {
        const qsizetype at = letter.indexOf(markers.at(i));
        if (at < 0) {
            d->segments.clear();
            if (error)
                *error
                    = QCoreApplication::translate("MailMessage", "Не удалось составить письмо с вложениями.");
            return false;
        }
        places.append({ at, i });
    }
    std::sort(places.begin(), places.end());
    qsizetype from = 0;
    for (const auto &[at, i] : std::as_const(places)) {
        d->segments.append({ letter.mid(from, at - from), nullptr });
        d->segments.append({ {}, d->cachedAttachments.at(i).body });
        from = at + markers.at(i).size();
    }
    d->segments.append({ letter.mid(from), nullptr });

    for (const Private::Segment &segment : std::as_const(d->segments))
        d->wireSize += segment.size();
    // The header block comes before any part, so it lies in the first piece.
    const qsizetype end = d->segments.constFirst().bytes.indexOf("\r\n\r\n");
    d->headerSize = end < 0 ? d->segments.constFirst().size() : end + 4;
    d->rendered = true;
    return true;
}

bool MailMessage::isRendered() const
{
    return d->rendered;
}

qint64 MailMessage::wireSize() const
{
    return d->wireSize;
}

qint64 MailMessage::headerSize() const
{
    return d->headerSize;
}

qint64 MailMessage::readWire(qint64 offset, char *buffer, qint64 maxSize) const
{
    qint64 copied = 0;
    qint64 start = 0; // where the current segment begins in the letter
    for (const Private::Segment &segment : std::as_const(d->segments)) {
        const qint64 size = segment.size();
        if (copied < maxSize && offset + copied < start + size) {
            const qint64 within = offset + copied - start;
            const qint64 wanted = qMin(maxSize - copied, size - within);
            qint64 n = wanted;
            if (segment.body)
                n = segment.body->read(within, buffer + copied, wanted);
            else
                std::memcpy(buffer + copied, segment.bytes.constData() + within, size_t(wanted));
            if (n != wanted)
                return -1;
            copied += n;
        }
        start += size;
        if (copied == maxSize)
            break;
    }
    return copied;
}

QByteArray MailMessage::wireBytes() const
{
    QByteArray all(qsizetype(d->wireSize), Qt::Uninitialized);
    if (readWire(0, all.data(), d->wireSize) != d->wireSize)
        return {};
    return all;
}

void MailMessage::discardRendering()
{
    d->discardRendering();
}

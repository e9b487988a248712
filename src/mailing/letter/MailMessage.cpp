// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailMessage.h"

#include "AddressUtils.h"
#include "EncodedAttachmentCache.h"
#include "HtmlCharsetDeclaration.h"
#include "HtmlDocument.h"
#include "HtmlToText.h"
#include "InlinePictures.h"
#include "Windows1251.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUrl>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

void ensureGMime()
{
    // GMime needs one process-wide initialisation before first use.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

const char *charsetFor(QStringView text)
{
    // The same choice the report's charset line names.
    return Windows1251::mailCharset(text) == u"utf-8" ? "utf-8" : "windows-1251";
}

QString withoutControls(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    return out;
}

// Whether a reader could take some of text for an RFC 2047 encoded-word
// ("=?charset?q?...?=") and show what it decodes to, CR LF and all, instead
// of the text. Lenient readers decode such words even inside quotes and
// words, so any "=?" counts. GMime passes them on as they are.
bool looksEncoded(QStringView text)
{
    return text.contains(u"=?");
}

// Whether text goes into a header as encoded-words of our own: text beyond
// ASCII, and text a reader could take for encoded-words.
bool needsOwnWords(QStringView text)
{
    return looksEncoded(text)
        || std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80; });
}

// text as base64 encoded-words in the charset it fits, each of whole
// characters, joined by separator. A reader decodes them once and shows the
// text itself, "=?" and all. 36 bytes a word keep every folded header line
// within 76 octets. A word but the last ends on a whole number of 3-byte
// groups where a character boundary allows: some readers (GMime's) decode
// neighbouring words as one stream and lose the text after a padded one.
QByteArray encodedWords(const QString &text, const QByteArray &separator)
{
    constexpr qsizetype MaxWordBytes = 36;
    const char *charset = charsetFor(text);
    const bool utf8 = qstrcmp(charset, "utf-8") == 0;
    QList<QByteArray> words;
    QByteArray chunk;
    qsizetype unpadded = 0; // the longest start of chunk of whole characters and 3-byte groups
    const auto flush = [&](qsizetype size) {
        words.append("=?" + QByteArray(charset) + "?B?" + chunk.left(size).toBase64() + "?=");
        chunk.remove(0, size);
        unpadded = chunk.size() % 3 == 0 ? chunk.size() : 0;
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length
            = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QStringView character = QStringView(text).mid(i, length);
        const QByteArray bytes = utf8 ? character.toUtf8() : Windows1251::encode(character);
        if (!chunk.isEmpty() && chunk.size() + bytes.size() > MaxWordBytes)
            flush(unpadded >= MaxWordBytes / 2 ? unpadded : chunk.size());
        chunk += bytes;
        if (chunk.size() % 3 == 0)
            unpadded = chunk.size();
        i += length;
    }
    if (!chunk.isEmpty())
        flush(chunk.size());
    return words.join(separator);
}

// One mailbox of an address header as written on the wire, its name as
// encoded-words (see encodedWords).
QByteArray mailboxText(const QString &address, const QString &name)
{
    if (name.isEmpty())
        return address.toUtf8();
    return encodedWords(name, "\n ") + "\n <" + address.toUtf8() + ">";
}

bool isSafeAddress(const QString &address)
{
    // Anything an SMTP command or an address header could read as syntax is
    // refused rather than escaped: such an address cannot be delivered anyway.
    // The domain is in ASCII form by now; the local part may hold letters of
    // any script, for a server that offers SMTPUTF8.
    const qsizetype at = address.indexOf(u'@');
    if (at <= 0 || at != address.lastIndexOf(u'@') || at == address.size() - 1)
        return false;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address.at(i);
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F)
            return false;
        if (u > 0x7F && (i > at || !(c.isLetterOrNumber() || c.isMark() || c.isSurrogate())))
            return false;
        if (QStringView(u"<>()[]\\,;:\"").contains(c))
            return false;
    }
    return true;
}

QString normaliseLineBreaks(const QString &text)
{
    QString out = text;
    out.replace(u"\r\n"_s, u"\n"_s);
    out.replace(u'\r', u'\n');
    return out;
}

// Random hex from the kernel's generator, which needs no file: GMime's own
// identifiers open /dev/urandom for every letter.
QByteArray randomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return random.toHex();
}

// Every multipart of the letter gets a boundary of its own before GMime
// would make one.
void setBoundaries(GMimeObject *object)
{
    if (!GMIME_IS_MULTIPART(object))
        return;
    GMimeMultipart *multipart = GMIME_MULTIPART(object);
    // "=_" can stand in neither base64 nor quoted-printable text.
    const QByteArray boundary = "=_tw_" + randomHex(10);
    g_mime_multipart_set_boundary(multipart, boundary.constData());
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
        setBoundaries(g_mime_multipart_get_part(multipart, i));
}

// The local time zone, read once: GLib looks at /etc/localtime anew for
// every "now" otherwise.
GTimeZone *localZone()
{
    static GTimeZone *const zone = g_time_zone_new_local();
    return zone;
}

GMimeDataWrapper *wrapperFor(const QByteArray &bytes)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_object_unref(stream);
    return wrapper;
}

void setParamCharset(GMimeParamList *list, const char *name, const char *charset)
{
    if (GMimeParam *param = list ? g_mime_param_list_get_parameter(list, name) : nullptr) {
        g_mime_param_set_charset(param, charset);
        // Outlook reads only the encoded-word form of a non-ASCII file name;
        // Thunderbird reads both.
        g_mime_param_set_encoding_method(param, GMIME_PARAM_ENCODING_METHOD_RFC2047);
    }
}

void setBestEncoding(GMimePart *part, const QByteArray &bytes)
{
    // 7bit and quoted-printable get CR LF from the writer's line-end filter;
    // base64 encodes the bytes as they are, so its text must be canonical first.
    const GMimeContentEncoding encoding
        = g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64) {
        QByteArray crlf = bytes;
        crlf.replace("\n", "\r\n");
        GMimeDataWrapper *wrapper = wrapperFor(crlf);
        g_mime_part_set_content(part, wrapper);
        g_object_unref(wrapper);
    }
    g_mime_part_set_content_encoding(part, encoding);
}

// A text part of LF-ended text in the charset the text fits; an HTML text's
// <meta> charset is made to name that charset.
GMimeObject *newTextPart(const QString &lfText, const char *subtype)
{
    const char *charset = charsetFor(lfText);
    const bool html = qstrcmp(subtype, "html") == 0;
    const QString text = html ? HtmlCharsetDeclaration::rewrite(lfText, QLatin1String(charset)) : lfText;
    const QByteArray bytes = qstrcmp(charset, "utf-8") == 0 ? text.toUtf8() : Windows1251::encode(text);

    GMimeTextPart *part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", charset);
    GMimeDataWrapper *wrapper = wrapperFor(bytes);
    g_mime_part_set_content(GMIME_PART(part), wrapper);
    g_object_unref(wrapper);
    setBestEncoding(GMIME_PART(part), bytes);
    return GMIME_OBJECT(part);
}

// name="value" as RFC 2231 parameter sections (name*0*=utf-8''...;
// name*1*=...), every byte but letters, digits and a few marks
// percent-encoded, each section short enough for a 76-octet line. Readers
// take such a value as it is: nothing in it is an encoded-word to decode.
QByteArray rfc2231Parameter(const QByteArray &name, const QString &value)
{
    constexpr qsizetype SectionLength = 60;
    QList<QByteArray> sections { "utf-8''" };
    for (const char c : value.toUtf8()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$&+-.^_`|~").contains(c);
        const QByteArray piece = plain ? QByteArray(1, c) : "%" + QByteArray(1, c).toHex().toUpper();
        if (sections.last().size() + piece.size() > SectionLength)
            sections.append(QByteArray());
        sections.last() += piece;
    }
    QList<QByteArray> parameters;
    for (qsizetype i = 0; i < sections.size(); ++i)
        parameters.append(name + '*' + QByteArray::number(i) + "*=" + sections.at(i));
    return parameters.join(";\n\t");
}

void setRawHeader(GMimeObject *object, const char *field, const QByteArray &value)
{
    if (GMimeHeader *header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), field))
        g_mime_header_set_raw_value(header, (" " + value + "\n").constData());
}

void setFileName(GMimePart *part, const QString &name)
{
    const QString clean = withoutControls(name);
    g_mime_part_set_filename(part, clean.toUtf8().constData());
    GMimeObject *object = GMIME_OBJECT(part);
    if (looksEncoded(clean)) {
        // GMime would write a short ASCII name in quotes as it is, where
        // readers decode encoded-words; in RFC 2231 form they do not. Written
        // here, as GMime chooses that form only for long or non-ASCII names.
        char *type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
        setRawHeader(object, "Content-Type", QByteArray(type) + ";\n\t" + rfc2231Parameter("name", clean));
        g_free(type);
        setRawHeader(object, "Content-Disposition",
            QByteArray(g_mime_object_get_disposition(object)) + ";\n\t"
                + rfc2231Parameter("filename", clean));
        return;
    }
    const char *charset = charsetFor(name);
    setParamCharset(g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(object)),
        "filename", charset);
    setParamCharset(
        g_mime_content_type_get_parameters(g_mime_object_get_content_type(object)), "name", charset);
}

// withContent false leaves the content to be filled in while rendering.
GMimeObject *newInlinePicture(const InlinePictures::Picture &picture, bool withContent)
{
    const qsizetype slash = picture.mimeType.indexOf('/');
    const QByteArray major = picture.mimeType.left(slash);
    const QByteArray minor = picture.mimeType.mid(slash + 1);
    GMimePart *part = g_mime_part_new_with_type(major.constData(), minor.constData());
    g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_INLINE);
    setFileName(part, picture.fileName);
    g_mime_part_set_content_id(part, picture.contentId.toLatin1().constData());
    if (withContent) {
        GMimeDataWrapper *wrapper = wrapperFor(picture.data);
        g_mime_part_set_content(part, wrapper);
        g_object_unref(wrapper);
    }
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
    return GMIME_OBJECT(part);
}

bool isUrlCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || QStringView(u"-._~:/?#[]@!$&'()*+,;=%").contains(QChar(c));
}

// The URL with every "=?" percent-encoded, so that no part of it reads as an
// encoded-word (GMime would pass one on as it is, and a reader decode it):
// the "?" after the query's start becomes %3F, the same data to the server;
// an "=" just before the query's start becomes %3D.
QByteArray withoutEncodedWords(const QByteArray &url)
{
    const qsizetype query = url.indexOf('?');
    QByteArray out;
    for (qsizetype i = 0; i < url.size(); ++i) {
        const bool before = i + 1 < url.size() && url.at(i) == '=' && url.at(i + 1) == '?';
        if (before && i + 1 == query)
            out += "%3D";
        else if (url.at(i) == '?' && i > 0 && url.at(i - 1) == '=' && i != query)
            out += "%3F";
        else
            out += url.at(i);
    }
    return out;
}

// The URL for List-Unsubscribe, or nothing when target is not an address or
// an https URL made only of characters a URL may hold as they are: then no
// value can close the angle brackets, fold the header or start another one.
QByteArray unsubscribeTarget(const QString &target, bool *https)
{
    constexpr qsizetype MaxLength = 900; // header line stays under 998 characters unfolded
    if (target.size() > MaxLength)
        return {};
    for (QChar c : target) {
        if (!isUrlCharacter(c.unicode()))
            return {};
    }
    if (target.startsWith(u"https://"_s, Qt::CaseInsensitive)) {
        const QUrl url(target, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != u"https"_s || url.host().isEmpty())
            return {};
        *https = true;
        return withoutEncodedWords(target.toLatin1());
    }
    const bool mailto = target.startsWith(u"mailto:"_s, Qt::CaseInsensitive);
    const QString rest = mailto ? target.mid(7) : target;
    const qsizetype query = rest.indexOf(u'?');
    // A query (?subject=...) belongs to a mailto: URL, never to a bare address.
    if (query >= 0 && !mailto)
        return {};
    if (!isSafeAddress(rest.left(query)) || rest.left(query).contains(u'#'))
        return {};
    *https = false;
    return withoutEncodedWords("mailto:" + rest.toLatin1());
}

// List-Id for letters of the sender's address: "<mailing.example.ru>".
// Filters expect it beside List-Unsubscribe. Empty when the domain is not
// a plain host name (an address literal, say).
QByteArray listIdFor(const QString &senderAddress)
{
    const QByteArray domain = QUrl::toAce(senderAddress.section(u'@', 1)).toLower();
    if (domain.isEmpty() || domain.startsWith('.') || domain.endsWith('.'))
        return {};
    for (char c : domain) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return {};
    }
    return "<mailing." + domain + ">";
}

} // namespace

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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailMessage.h"

#include "HtmlCharsetDeclaration.h"
#include "Windows1251.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <fcntl.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

void ensureGMime()
{
    // GMime needs one process-wide initialisation before first use.
    static std::once_flag once;
    // Letters may be built on several threads at once. A second caller waits here until the first
    // has finished g_mime_init(), so no thread goes on with a half-ready library.
    std::call_once(once, [] { g_mime_init(); });
}

// The choice covers the whole text: a single character outside windows-1251 moves all of it to
// UTF-8. The result is a string literal, so callers may keep the pointer without owning it.
const char *charsetFor(QStringView text)
{
    return Windows1251::canEncode(text) ? "windows-1251" : "utf-8";
}

QString withoutControls(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // Covers the C0 controls, DEL, the C1 range and the Unicode line and paragraph separators.
        // Each becomes one space, so the length stays the same: "A\r\nB" turns into "A", two
        // spaces, "B".
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    return out;
}

bool isSafeAddress(const QString &address)
{
    // Anything an SMTP command or an address header could read as syntax is
    // refused rather than escaped: such an address cannot be delivered anyway.
    const qsizetype at = address.indexOf(u'@');
    // A missing "@" gives -1 and a leading one gives 0, so the first test refuses both, and an
    // empty address too. In "a@" the sign is at 1, which is size - 1, so the domain is empty and
    // the address is refused.
    if (at <= 0 || at != address.lastIndexOf(u'@') || at == address.size() - 1)
        return false;
    for (QChar c : address) {
        const char16_t u = c.unicode();
        // Only printable ASCII without the space gets through, so an address with national letters
        // in either half is refused.
        if (u <= 0x20 || u >= 0x7F)
            return false;
        if (QStringView(u"<>()[]\\,;:\"").contains(c))
            return false;
    }
    return true;
}

QString normaliseLineBreaks(const QString &text)
{
    QString out = text;
    // The pairs must go first. If lone CRs were replaced before them, "\r\n" would become "\n\n"
    // and each line break would double.
    out.replace(u"\r\n"_s, u"\n"_s);
    out.replace(u'\r', u'\n');
    return out;
}

// The memory stream takes its own copy of the bytes, so the caller's array may go away afterwards.
// The caller owns the returned wrapper and must unref it once a part holds it.
GMimeDataWrapper *wrapperFor(const QByteArray &bytes)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
    g_object_unref(stream);
    return wrapper;
}

void setParamCharset(GMimeParamList *list, const char *name, const char *charset)
{
    // Does nothing when the list or the named parameter is missing, so the parameter has to be set
    // before this is called.
    if (GMimeParam *param = list ? g_mime_param_list_get_parameter(list, name) : nullptr) {
        g_mime_param_set_charset(param, charset);
        // Outlook reads only the encoded-word form of a non-ASCII file name;
        // Thunderbird reads both.
        g_mime_param_set_encoding_method(param, GMIME_PARAM_ENCODING_METHOD_RFC2047);
    }
}

} // namespace

// Holds one reference of its own to each of message, mixed and textPart, besides those the MIME
// tree holds, so release() must drop every one. The plain addresses are kept beside the header
// objects and have to change together with them.
struct MailMessage::Private
{
    GMimeMessage *message = nullptr;
    GMimeMultipart *mixed = nullptr;
    GMimeObject *textPart = nullptr;
    GMimeFormatOptions *format = nullptr;
    GMimeStream *wire = nullptr; // the rendered letter, a memory stream
    qint64 headerSize = 0;
    QString from;
    QStringList recipients;

    Private()
    {
        // Must come before any other GMime call, the format options below included.
        ensureGMime();
        format = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
        g_mime_format_options_set_param_encoding_method(format, GMIME_PARAM_ENCODING_METHOD_RFC2047);
        reset();
    }
    ~Private()
    {
        release();
        // Freed here and not in release(), because the options serve every letter this object
        // builds, across clear().
        g_mime_format_options_free(format);
    }

    // Leaves each pointer null, so it can run again, or on a new object that holds nothing yet.
    void release()
    {
        if (wire)
            g_object_unref(wire);
        wire = nullptr;
        headerSize = 0;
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
        message = g_mime_message_new(TRUE);
        mixed = g_mime_multipart_new_with_subtype("mixed");
        // The message takes a reference of its own to the multipart, and the one in mixed stays
        // ours.
        g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
    }

    // Cleans only the name; the address goes in as it is, so callers check it with isSafeAddress()
    // first. The caller owns the result and drops it after adding it to a list.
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

// Defined here because unique_ptr can delete Private only where the type is complete.
MailMessage::~MailMessage() = default;

void MailMessage::clear()
{
    d->reset();
}

void MailMessage::setSubject(const QString &subject)
{
    const QString clean = withoutControls(subject);
    g_mime_object_set_header(
        GMIME_OBJECT(d->message), "Subject", clean.toUtf8().constData(), charsetFor(clean));
    // GMime labels unstructured words with the iconv name "CP1251"; mail
    // readers know the registered name better. Same bytes, same meaning.
    GMimeHeader *header
        = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(d->message)), "Subject");
    if (header && g_mime_header_get_raw_value(header)) {
        // Works on a copy, since the header owns the raw text and replaces it below. Setting the
        // raw value keeps the encoded words as they are: "=?CP1251?B?" becomes "=?windows-1251?B?"
        // and the data after it is untouched.
        QByteArray raw(g_mime_header_get_raw_value(header));
        if (raw.contains("=?CP1251?")) {
            raw.replace("=?CP1251?", "=?windows-1251?");
            g_mime_header_set_raw_value(header, raw.constData());
        }
    }
}

bool MailMessage::setFrom(const QString &address, const QString &name, QString *error)
{
    // Checked before anything changes, so a refused address leaves the earlier sender in place.
    if (!isSafeAddress(address)) {
        if (error)
            *error = u"Адрес отправителя «%1» не годится для отправки."_s.arg(withoutControls(address));
        return false;
    }
    InternetAddressList *list = g_mime_message_get_from(d->message);
    // Emptied first, so a second call replaces the sender instead of adding another.
    internet_address_list_clear(list);
    InternetAddress *ia = d->mailbox(address, name);
    internet_address_list_add(list, ia);
    g_object_unref(ia);
    d->from = address;
    return true;
}

bool MailMessage::addRecipient(const QString &address, const QString &name, QString *error)
{
    if (!isSafeAddress(address)) {
        if (error)
            *error = u"Адрес получателя «%1» не годится для отправки."_s.arg(withoutControls(address));
        return false;
    }
    InternetAddress *ia = d->mailbox(address, name);
    internet_address_list_add(g_mime_message_get_to(d->message), ia);
    g_object_unref(ia);
    // Unlike setFrom(), calls add up: the To header and this list grow together, repeated
    // addresses included, until clear().
    d->recipients.append(address);
    return true;
}

void MailMessage::setBody(const QString &text, bool html)
{
    // A second call replaces the text. The part is taken out of the multipart, then our own
    // reference to it is dropped.
    if (d->textPart) {
        g_mime_multipart_remove(d->mixed, d->textPart);
        g_object_unref(d->textPart);
    }
    QString lf = normaliseLineBreaks(text);
    // Chosen before the HTML is rewritten, so that the charset declared inside the HTML, the
    // Content-Type parameter and the encoded bytes all agree.
    const char *charset = charsetFor(lf);
    if (html)
        lf = HtmlCharsetDeclaration::rewrite(lf, QLatin1String(charset));
    const QByteArray bytes = qstrcmp(charset, "utf-8") == 0 ? lf.toUtf8() : Windows1251::encode(lf);

    GMimeTextPart *part = g_mime_text_part_new_with_subtype(html ? "html" : "plain");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", charset);
    GMimeDataWrapper *wrapper = wrapperFor(bytes);
    // The content has to be in place before the best encoding is asked for, because GMime scans it
    // to decide.
    g_mime_part_set_content(GMIME_PART(part), wrapper);
    g_object_unref(wrapper);

    // 7bit and quoted-printable get CR LF from the writer's line-end filter;
    // base64 encodes the bytes as they are, so its text must be canonical first.
    const GMimeContentEncoding encoding
        = g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64) {
        QByteArray crlf = bytes;
        crlf.replace("\n", "\r\n");
        wrapper = wrapperFor(crlf);
        g_mime_part_set_content(GMIME_PART(part), wrapper);
        g_object_unref(wrapper);
    }
    g_mime_part_set_content_encoding(GMIME_PART(part), encoding);

    // Position 0 keeps the text ahead of the attachments even when they were added before it.
    g_mime_multipart_insert(d->mixed, 0, GMIME_OBJECT(part));
    d->textPart = GMIME_OBJECT(part); // keeps the reference from _new
}

bool MailMessage::addAttachment(const QString &path, QString *error)
{
    GError *err = nullptr;
    GMimeStream *file
        = g_mime_stream_fs_open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC, 0, &err);
    if (!file) {
        if (error)
            *error = u"Не удалось открыть вложение %1: %2"_s.arg(
                path, QString::fromUtf8(err ? err->message : ""));
        g_clear_error(&err);
        return false;
    }

    const QString name = QFileInfo(path).fileName();
    // Judged by the file name alone, without reading the content; an unknown extension gives
    // application/octet-stream, which splits into "application" and "octet-stream" below.
    const QString type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    const QByteArray major = type.section(u'/', 0, 0).toLatin1();
    const QByteArray minor = type.section(u'/', 1).toLatin1();

    GMimePart *part = g_mime_part_new_with_type(major.constData(), minor.constData());
    // Sets both the disposition's "filename" and the content type's "name", the two parameters
    // whose charset is adjusted next.
    g_mime_part_set_filename(part, withoutControls(name).toUtf8().constData());
    const char *charset = charsetFor(name);
    setParamCharset(
        g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(GMIME_OBJECT(part))),
        "filename", charset);
    setParamCharset(g_mime_content_type_get_parameters(g_mime_object_get_content_type(GMIME_OBJECT(part))),
        "name", charset);

    GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(file, GMIME_CONTENT_ENCODING_DEFAULT);
    // The wrapper now keeps the stream, and with it the open file, until the message is released.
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
    // Done first, so a failed render leaves no earlier letter behind to be sent by mistake:
    // wireData() is then null and wireSize() is 0.
    discardRendering();

    GDateTime *now = g_date_time_new_now_local();
    g_mime_message_set_date(d->message, now);
    g_date_time_unref(now);
    const QByteArray domain = d->from.section(u'@', 1).toUtf8();
    char *id = g_mime_utils_generate_message_id(domain.isEmpty() ? "localhost" : domain.constData());
    g_mime_message_set_message_id(d->message, id);
    g_free(id);

    GMimeStream *wire = g_mime_stream_mem_new();
    if (g_mime_object_write_to_stream(GMIME_OBJECT(d->message), d->format, wire) < 0) {
        g_object_unref(wire);
        if (error)
            *error = u"Не удалось прочитать вложение: %1"_s.arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    d->wire = wire;
    const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(wire));
    const QByteArrayView view(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    // The first empty line ends the headers. For "A: b\r\n\r\nx" it is found at 4, so the header
    // size is 8 and the body starts at offset 8. Without one, everything counts as headers.
    const qsizetype end = view.indexOf("\r\n\r\n");
    d->headerSize = end < 0 ? view.size() : end + 4;
    return true;
}

// Points into the stream's own buffer, which need not end in NUL, so read it only together with
// wireSize(). Null when nothing is rendered.
const char *MailMessage::wireData() const
{
    return d->wire
        ? reinterpret_cast<const char *>(g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(d->wire))->data)
        : nullptr;
}

qint64 MailMessage::wireSize() const
{
    return d->wire ? qint64(g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(d->wire))->len) : 0;
}

qint64 MailMessage::headerSize() const
{
    return d->headerSize;
}

QByteArray MailMessage::wireBytes() const
{
    return QByteArray(wireData(), qsizetype(wireSize()));
}

// Only the rendered bytes go; the message, its parts and addresses stay, so render() can be called
// again.
void MailMessage::discardRendering()
{
    if (d->wire)
        g_object_unref(d->wire);
    d->wire = nullptr;
    d->headerSize = 0;
}

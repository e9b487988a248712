// SPDX-License-Identifier: GPL-3.0-or-later
#include "MimeParts.h"

#include "HtmlCharsetDeclaration.h"
#include "MailHeaderText.h"
#include "Windows1251.h"

#include <QRandomGenerator>

#include <mutex>

using namespace Qt::StringLiterals;
using namespace MailHeaderText;

namespace MimeParts {

void ensureGMime()
{
    // GMime needs one process-wide initialisation before first use.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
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

} // namespace MimeParts

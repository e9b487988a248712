// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterParts.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <mutex>

namespace {

// Takes a composed letter apart with GMime into its markup, plain text, charset and inline
// pictures. read() parses the bytes and walks the message with collect() as the callback, which
// fills one Collected handed through the user-data pointer; its fields then become the result.
// isMostlyPictures() judges that result afterwards.
QByteArray decodedContent(GMimePart *part)
{
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return {};
    GMimeStream *memory = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(wrapper, memory);
    const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
    QByteArray content(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    g_object_unref(memory);
    return content;
}

struct Collected
{
    QString html;
    QString text;
    QString charset;
    QHash<QString, QByteArray> pictures;
};

void collect(GMimeObject *, GMimeObject *object, gpointer data)
{
    auto *out = static_cast<Collected *>(data);
    // Multipart containers are not parts themselves, so they are passed over here; the walk visits
    // their children separately.
    if (!GMIME_IS_PART(object) || g_mime_part_is_attachment(GMIME_PART(object)))
        return;
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (GMIME_IS_TEXT_PART(object)) {
        char *utf8 = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
        const QString text = QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        g_free(utf8);
        const bool html = g_mime_content_type_is_type(type, "text", "html");
        // The first non-empty text of each kind wins. Any text type other than HTML counts as
        // plain text.
        if (html && out->html.isEmpty())
            out->html = text;
        else if (!html && out->text.isEmpty())
            out->text = text;
        if (out->charset.isEmpty())
            out->charset = QString::fromLatin1(g_mime_object_get_content_type_parameter(object, "charset"));
        return;
    }
    // Without a Content-ID the markup has no way to name a picture, so such a part is left out.
    if (const char *id = g_mime_part_get_content_id(GMIME_PART(object)))
        out->pictures.insert(QString::fromUtf8(id), decodedContent(GMIME_PART(object)));
}

} // namespace

LetterParts LetterParts::read(const QByteArray &wire)
{
    static std::once_flag once;
    // GMime must be initialised before use; call_once does it a single time even when several
    // threads read letters at once.
    std::call_once(once, [] { g_mime_init(); });

    LetterParts parts;
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(wire.constData(), size_t(wire.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return parts;
    Collected collected;
    g_mime_message_foreach(message, collect, &collected);
    g_object_unref(message);
    parts.m_html = collected.html;
    parts.m_text = collected.text;
    parts.m_charset = collected.charset;
    parts.m_pictures = collected.pictures;
    return parts;
}

bool LetterParts::isMostlyPictures() const
{
    if (m_pictures.isEmpty())
        return false;
    // The twin reads a picture as its alt text; words are what is left of the
    // text once white space is gone.
    const QString words = m_text.simplified();
    // simplified() trims the ends and shrinks each run of white space to one space, and those
    // single spaces still count. With pictures present, 399 characters give true and 400 give
    // false.
    return words.size() < kFewWords;
}

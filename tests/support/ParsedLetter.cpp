// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParsedLetter.h"

#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <mutex>

namespace {

// Parses a letter's wire bytes once, in the constructor, and copies what is needed into plain Qt
// values, so that the GMime objects can be released there. Top-level headers go into one list, and
// the body tree is flattened into another by collect(). The queries read only these copies and
// decode header text on demand. When parsing fails both lists stay empty and isValid() is false.
QByteArray typeOf(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    return QByteArray(g_mime_content_type_get_media_type(type)) + '/'
        + QByteArray(g_mime_content_type_get_media_subtype(type));
}

// Walks the MIME tree depth first. A container is appended before its children, so the flat list
// keeps document order and depth is enough to rebuild the nesting. An attached message is neither
// a multipart nor a GMimePart, so it is recorded without content and its inside is not entered.
void collect(GMimeObject *object, int depth, QList<ParsedLetter::Part> *parts)
{
    ParsedLetter::Part part;
    part.depth = depth;
    // Lower case here lets partsOfType() compare exactly, so its callers must pass the type in
    // lower case.
    part.type = typeOf(object).toLower();
    part.charset = g_mime_object_get_content_type_parameter(object, "charset");
    part.typeParameter = g_mime_object_get_content_type_parameter(object, "type");
    part.disposition = g_mime_object_get_disposition(object);
    if (GMIME_IS_MULTIPART(object)) {
        parts->append(part);
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            collect(g_mime_multipart_get_part(multipart, i), depth + 1, parts);
        return;
    }
    if (GMIME_IS_PART(object)) {
        GMimePart *leaf = GMIME_PART(object);
        part.contentId = g_mime_part_get_content_id(leaf);
        part.fileName = QString::fromUtf8(g_mime_part_get_filename(leaf));
        if (GMimeDataWrapper *wrapper = g_mime_part_get_content(leaf)) {
            GMimeStream *memory = g_mime_stream_mem_new();
            g_mime_data_wrapper_write_to_stream(wrapper, memory);
            const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
            // The bytes belong to the stream, so they are copied before it is released.
            part.content = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
            g_object_unref(memory);
        }
        if (GMIME_IS_TEXT_PART(object)) {
            char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(object));
            // Text lines may end in CRLF on the wire; single newlines let a test compare with
            // ordinary string literals.
            part.text = QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            g_free(text);
        }
    }
    parts->append(part);
}

} // namespace

ParsedLetter::ParsedLetter(const QByteArray &wire)
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });

    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(wire.constData(), size_t(wire.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return;
    GMimeHeaderList *list = g_mime_object_get_header_list(GMIME_OBJECT(message));
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(list, i);
        // Unfolds the value by dropping line breaks and keeping the white space after them: "a,"
        // and " b" on two lines become "a, b". CRLF goes first, since removing bare newlines first
        // would leave the carriage returns behind.
        m_headers.append({ QByteArray(g_mime_header_get_name(header)),
            QByteArray(g_mime_header_get_raw_value(header))
                .trimmed()
                .replace("\r\n", "")
                .replace('\n', "") });
    }
    if (GMimeObject *body = g_mime_message_get_mime_part(message))
        collect(body, 0, &m_parts);
    g_object_unref(message);
    m_valid = true;
}

QList<QByteArray> ParsedLetter::headers(const char *name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

QString ParsedLetter::decodedHeader(const char *name) const
{
    const QList<QByteArray> values = headers(name);
    if (values.isEmpty())
        return {};
    char *decoded = g_mime_utils_header_decode_text(nullptr, values.constFirst().constData());
    const QString text = QString::fromUtf8(decoded);
    g_free(decoded);
    return text;
}

// An address without a display name still adds an empty entry, so positions match the addresses: a
// bare address followed by one named "Shop" gives an empty string and then "Shop".
QStringList ParsedLetter::mailboxNames(const char *name) const
{
    QStringList names;
    const QList<QByteArray> values = headers(name);
    if (values.isEmpty())
        return names;
    InternetAddressList *list = internet_address_list_parse(nullptr, values.constFirst().constData());
    if (!list)
        return names;
    for (int i = 0; i < internet_address_list_length(list); ++i)
        names.append(
            QString::fromUtf8(internet_address_get_name(internet_address_list_get_address(list, i))));
    g_object_unref(list);
    return names;
}

QList<ParsedLetter::Part> ParsedLetter::partsOfType(const QByteArray &type) const
{
    QList<Part> found;
    for (const Part &part : m_parts) {
        if (part.type == type)
            found.append(part);
    }
    return found;
}

QStringList ParsedLetter::structure() const
{
    QStringList lines;
    // A text/plain at depth 1 gets two spaces before its type; the letter's own body at depth 0
    // gets none.
    for (const Part &part : m_parts)
        lines.append(QString(part.depth * 2, u' ') + QString::fromLatin1(part.type));
    return lines;
}

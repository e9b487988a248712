// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeliveryStatusGroups.h"

#include "ReceivedMessage.h"

#include <gmime/gmime.h>

#include <mutex>

namespace DeliveryStatusGroups {

namespace {

bool readGroup(const QByteArray &text, QHash<QString, QString> *fields)
{
    static std::once_flag once;
    // GMime must be initialised before its first use; call_once keeps that to one run here, even
    // with several threads reading reports.
    std::call_once(once, [] { g_mime_init(); });
    // The group and a blank line: GMime reads it as the headers of a part
    // without content; anything left over as content was no field.
    const QByteArray block = text + "\n\n";
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(block.constData(), size_t(block.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeObject *part = g_mime_parser_construct_part(parser, nullptr);
    // Released before the check for null, so the early return leaves nothing behind.
    g_object_unref(parser);
    g_object_unref(stream);
    if (!part)
        return false;
    bool ok = ReceivedMessage::content(part).trimmed().isEmpty();
    GMimeHeaderList *headers = g_mime_object_get_header_list(part);
    for (int i = 0; ok && i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        const QString name = QString::fromUtf8(g_mime_header_get_name(header)).trimmed().toLower();
        const char *value = g_mime_header_get_value(header);
        // Tested before the insert, or every name would look like a repeat. Names are already in
        // lower case, so "Action" and "action" in one group count as the same field and fail it.
        ok = !name.isEmpty() && !fields->contains(name);
        fields->insert(name, ReceivedMessage::cleaned(QString::fromUtf8(value ? value : "")));
    }
    g_object_unref(part);
    return ok && !fields->isEmpty();
}

} // namespace

bool read(QByteArrayView content, QList<QHash<QString, QString>> *groups)
{
    QList<QHash<QString, QString>> read;
    QByteArray group;
    // Closes the group collected so far. An empty one is no error, which lets several blank lines
    // in a row, or blank lines at the start or end, pass without making a group.
    const auto finishGroup = [&]() {
        if (group.trimmed().isEmpty())
            return true;
        QHash<QString, QString> fields;
        if (!readGroup(group, &fields))
            return false;
        read.append(fields);
        group.clear();
        return true;
    };
    for (QByteArrayView line : content.toByteArray().split('\n')) {
        if (line.trimmed().isEmpty()) {
            if (!finishGroup())
                return false;
        } else {
            // Just the "\r" of a CR LF is taken off. Leading spaces must stay, because they mark a
            // folded line that continues the field above.
            group.append(line.chopped(line.endsWith('\r') ? 1 : 0)).append('\n');
        }
    }
    // The last group may end with the text instead of a blank line, so it is closed here.
    if (!finishGroup())
        return false;
    *groups = std::move(read);
    return true;
}

} // namespace DeliveryStatusGroups

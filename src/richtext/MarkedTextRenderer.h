// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

// The last two steps of the conversion in one pass: links the web addresses
// in the content of marked text and writes it as HTML, markup as it is and
// content escaped. It takes the marked text in pieces of any size and holds
// back only the unfinished word at the end of a piece, so a large document
// never exists whole twice.
class MarkedTextRenderer
{
public:
    explicit MarkedTextRenderer(QString &html)
        : m_html(html)
    { }

    void append(QStringView markedText);
    // Writes what was held back; call once after the last piece.
    void finish();

    // LinkUrls on its own: marked text in, marked text out.
    static QString linkUrls(QStringView markedText);
    // Appends content (no markup in it) as HTML: addresses linked, the
    // rest escaped.
    static void appendContentHtml(QString &html, QStringView content);

private:
    QString &m_html;
    QString m_pending;
    bool m_markup = false;
};

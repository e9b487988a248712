// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// A composed letter read back as the recipient's mail reader reads it: the
// text it shows (the HTML part when there is one, else the plain text) and
// the pictures that the HTML names by "cid:" addresses. The preview shows
// these rather than the editor's page, so it shows what was actually built.
class LetterParts
{
public:
    // Reads a rendered letter (MailMessage::wireBytes()); an unreadable one
    // gives empty parts.
    static LetterParts read(const QByteArray &wire);

    bool isHtml() const { return !m_html.isEmpty(); }
    // The HTML part's markup, decoded from its charset; empty for a plain letter.
    QString html() const { return m_html; }
    // The plain-text part: the letter, or the HTML letter's twin.
    QString text() const { return m_text; }
    // The charset the text parts are sent in ("windows-1251", "utf-8").
    QString charset() const { return m_charset; }
    // Inline pictures by their Content-ID (without angle brackets).
    const QHash<QString, QByteArray> &pictures() const { return m_pictures; }
    // A letter of pictures with hardly any words: spam filters score such
    // letters as suspect, whatever the picture shows.
    bool isMostlyPictures() const;

    // Fewer characters of words than this beside pictures count as hardly any.
    static constexpr int kFewWords = 400;

private:
    QString m_html;
    QString m_text;
    QString m_charset;
    QHash<QString, QByteArray> m_pictures;
};

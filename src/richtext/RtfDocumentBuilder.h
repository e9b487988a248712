// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RtfDocument.h"

#include <QHash>

// Collects the text, lines and format runs of an RtfDocument as the reader
// comes to them, sharing each distinct format among all its runs.
class RtfDocumentBuilder
{
public:
    // The format in force changed: text that follows needs a new run.
    void markFormatChanged() { m_formatChanged = true; }
    bool formatChanged() const { return m_formatChanged; }
    // Room for text of this many characters; pages never written to cost
    // nothing, and take() gives the spare room back.
    void reserveText(qsizetype size) { m_text.reserve(size); }

    // The format of the text that follows, after a change; returns the
    // format's index, which the second form takes.
    qsizetype startRun(RtfDocument::CharFormat format);
    void startRun(qsizetype formatIndex);

    // Control characters other than tab are dropped.
    void appendText(QStringView chars);
    // ASCII text without control characters other than tab.
    void appendAscii(QByteArrayView text) { m_text.append(QLatin1StringView(text)); }
    void endLine();
    // Gives every line since the last paragraph's end these properties.
    void endParagraph(RtfDocument::Alignment alignment, bool bulleted);
    bool lineHasText() const { return m_text.size() > m_lineStart; }

    RtfDocument take();

private:
    QString m_text;
    QList<RtfDocument::Line> m_lines;
    QList<RtfDocument::FormatRun> m_runs;
    QList<RtfDocument::CharFormat> m_formats;
    QHash<RtfDocument::CharFormat, qsizetype> m_formatIndex;
    bool m_formatChanged = true;
    qsizetype m_lineStart = 0;
    qsizetype m_paragraphFirstLine = 0;
};

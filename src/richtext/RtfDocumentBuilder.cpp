// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfDocumentBuilder.h"

// Gathers the text, lines and format runs of a document, which take() then moves out. Each
// startRun applies to the text appended after it, endLine closes a line, and endParagraph sets the
// attributes of the lines closed since the previous paragraph. The hash covers the same fields as
// the equality of formats, which the index lookup in startRun relies on.
size_t qHash(const RtfDocument::CharFormat &format, size_t seed = 0)
{
    return qHashMulti(seed, format.fontName, format.points, format.color, format.styles);
}

qsizetype RtfDocumentBuilder::startRun(RtfDocument::CharFormat format)
{
    // Formats repeat throughout a document: runs share them by index.
    qsizetype index = m_formatIndex.value(format, -1);
    if (index < 0) {
        index = m_formats.size();
        m_formats.append(format);
        m_formatIndex.insert(std::move(format), index);
    }
    startRun(index);
    return index;
}

void RtfDocumentBuilder::startRun(qsizetype index)
{
    m_formatChanged = false;
    // Keeps run starts strictly increasing. If bold starts at 5 and plain returns at 5, the bold
    // run goes and the earlier plain run simply continues.
    if (!m_runs.isEmpty() && m_runs.last().start == m_text.size())
        m_runs.removeLast(); // no character took the previous format
    if (m_runs.isEmpty() || m_runs.last().format != index)
        m_runs.append({ m_text.size(), index });
}

void RtfDocumentBuilder::appendText(QStringView chars)
{
    // CR LF come only from line ends, so that the lines of the text are the
    // document's lines.
    qsizetype from = 0;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const char16_t c = chars[i].unicode();
        // Dropping control characters also keeps U+0001, the markup switch, out of the text.
        if (c < 0x20 && c != u'\t') {
            m_text.append(chars.sliced(from, i - from));
            from = i + 1;
        }
    }
    m_text.append(chars.sliced(from));
}

void RtfDocumentBuilder::endLine()
{
    m_text.append(u"\r\n");
    // The alignment and bullet flag are placeholders until endParagraph.
    m_lines.append({ m_lineStart, RtfDocument::Alignment::Left, false });
    m_lineStart = m_text.size();
}

void RtfDocumentBuilder::endParagraph(RtfDocument::Alignment alignment, bool bulleted)
{
    for (qsizetype i = m_paragraphFirstLine; i < m_lines.size(); ++i) {
        m_lines[i].alignment = alignment;
        m_lines[i].bulleted = bulleted;
    }
    m_paragraphFirstLine = m_lines.size();
}

RtfDocument RtfDocumentBuilder::take()
{
    m_text.squeeze();
    return RtfDocument(std::move(m_text), std::move(m_lines), std::move(m_runs), std::move(m_formats));
}

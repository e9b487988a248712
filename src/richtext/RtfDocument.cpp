// SPDX-License-Identifier: GPL-3.0-or-later
#include "RtfDocument.h"

#include <algorithm>

// Answers questions about a finished text by offset or by line. Lines and runs hold only their
// start, so each ends where the next begins and the last ends with the text. Offset lookups go
// through lineIndexOf and runIndexOf, which share the work between calls through the mutable
// hints; even const calls therefore change state, and threads sharing a document need a lock.
RtfDocument::RtfDocument(QString text, QList<Line> lines, QList<FormatRun> runs, QList<CharFormat> formats)
    : m_text(std::move(text))
    , m_lines(std::move(lines))
    , m_runs(std::move(runs))
    , m_formats(std::move(formats))
{ }

qsizetype RtfDocument::lineIndexOf(qsizetype offset) const
{
    // Nearly every question is about the same line as the one before or the
    // next, so step from the last answer and search only after a jump.
    const auto startsAfter
        = [&](qsizetype line) { return line < m_lines.size() ? m_lines[line].start > offset : true; };
    qsizetype line = m_lineHint;
    if (line >= m_lines.size() || m_lines[line].start > offset) {
        const auto it = std::upper_bound(
            m_lines.cbegin(), m_lines.cend(), offset, [](qsizetype o, const Line &l) { return o < l.start; });
        line = std::max<qsizetype>(0, (it - m_lines.cbegin()) - 1);
    }
    // A move forwards steps line by line, however far it goes.
    while (!startsAfter(line + 1))
        ++line;
    m_lineHint = line;
    return line;
}

qsizetype RtfDocument::lineEnd(qsizetype line) const
{
    return line + 1 < m_lines.size() ? m_lines[line + 1].start : m_text.size();
}

RtfDocument::CaretPosition RtfDocument::caretAfter(qsizetype count) const
{
    count = std::clamp<qsizetype>(count, 0, m_text.size());
    if (m_lines.isEmpty())
        return {};
    if (count == m_text.size() && m_text.endsWith(u'\n'))
        return { 0, m_lines.size() };
    const qsizetype line = lineIndexOf(count);
    return { count - m_lines[line].start, line };
}

QStringView RtfDocument::lineText(qsizetype line) const
{
    if (line < 0 || line >= m_lines.size())
        return {};
    const qsizetype start = m_lines[line].start;
    qsizetype end = lineEnd(line);
    // Only a complete CR LF pair is cut.
    if (end - start >= 2 && m_text[end - 1] == u'\n' && m_text[end - 2] == u'\r')
        end -= 2;
    return QStringView(m_text).sliced(start, end - start);
}

RtfDocument::Alignment RtfDocument::alignment(qsizetype line) const
{
    return line >= 0 && line < m_lines.size() ? m_lines[line].alignment : Alignment::Left;
}

int RtfDocument::numbering(qsizetype line) const
{
    return line >= 0 && line < m_lines.size() && m_lines[line].bulleted ? 1 : 0;
}

qsizetype RtfDocument::runIndexOf(qsizetype offset) const
{
    qsizetype run = m_runHint;
    // Same scheme as lineIndexOf; an offset past the text ends up in the last run.
    if (run >= m_runs.size() || m_runs[run].start > offset) {
        const auto it = std::upper_bound(m_runs.cbegin(), m_runs.cend(), offset,
            [](qsizetype o, const FormatRun &r) { return o < r.start; });
        run = std::max<qsizetype>(0, (it - m_runs.cbegin()) - 1);
    }
    while (run + 1 < m_runs.size() && m_runs[run + 1].start <= offset)
        ++run;
    m_runHint = run;
    return run;
}

const RtfDocument::CharFormat &RtfDocument::charFormat(qsizetype offset) const
{
    if (m_runs.isEmpty())
        return m_defaultFormat;
    return m_formats[m_runs[runIndexOf(offset)].format];
}

RtfDocument::RunExtent RtfDocument::runAt(qsizetype offset) const
{
    if (m_runs.isEmpty())
        return { -1, m_text.size() };
    const qsizetype run = runIndexOf(offset);
    return { m_runs[run].format, run + 1 < m_runs.size() ? m_runs[run + 1].start : m_text.size() };
}

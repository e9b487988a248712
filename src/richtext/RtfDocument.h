// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// A rich-text document reduced to what the HTML conversion keeps: the plain
// text, in which every line (paragraph) ends with CR LF, the character
// attributes of every character and the alignment and bullet flag of every
// line. RtfReader builds it; RtfToHtml asks it questions one position at a
// time, so the lookups remember where the last one ended and a walk from the
// first character to the last costs linear time.
class RtfDocument
{
public:
    enum class Alignment : quint8 { Left = 0, Right = 1, Center = 2, Justified = 3 };

    enum Style : quint8 { Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8 };

    // Colours are 0x00BBGGRR; the automatic (window text) colour is apart.
    static constexpr qint32 AutomaticColor = -1;

    struct CharFormat
    {
        QString fontName;
        int points = 12;
        qint32 color = AutomaticColor;
        quint8 styles = 0;

        friend bool operator==(const CharFormat &, const CharFormat &) = default;
    };

    struct Line
    {
        qsizetype start = 0; // offset of its first character in the text
        Alignment alignment = Alignment::Left;
        bool bulleted = false;
    };

    struct FormatRun
    {
        qsizetype start = 0; // offset of the first character it applies to
        qsizetype format = 0; // index in the list of formats
    };

    struct CaretPosition
    {
        qsizetype x = 0; // column, 0 at the start of a line
        qsizetype y = 0; // line, from 0
    };

    RtfDocument() = default;
    // lines and runs are in increasing order of start, the first at 0;
    // every run names one of the formats.
    RtfDocument(QString text, QList<Line> lines, QList<FormatRun> runs, QList<CharFormat> formats);

    const QString &text() const { return m_text; }
    qsizetype lineCount() const { return m_lines.size(); }

    // Where a caret stands after the first count characters of the text. A
    // caret between a line's CR and LF stays on that line; one after the
    // last LF stands at the start of an empty line past the end.
    CaretPosition caretAfter(qsizetype count) const;

    // The text of a line without its CR LF; empty past the last line.
    QStringView lineText(qsizetype line) const;
    Alignment alignment(qsizetype line) const;
    // 1 for a bulleted line, 0 otherwise (numbered lists count as no list).
    int numbering(qsizetype line) const;

    // The attributes of the character at the offset.
    const CharFormat &charFormat(qsizetype offset) const;

    // For walks that take the text a run at a time: the first offset of a
    // line, and the run at an offset as the index of its format (equal
    // formats share an index when the reader built the document; -1 stands
    // for the default format of a document without runs) and the offset
    // where the run ends.
    struct RunExtent
    {
        qsizetype format = -1;
        qsizetype end = 0;
    };
    qsizetype lineStart(qsizetype line) const { return m_lines[line].start; }
    RunExtent runAt(qsizetype offset) const;
    qsizetype formatCount() const { return m_formats.size(); }
    const CharFormat &format(qsizetype index) const { return index < 0 ? m_defaultFormat : m_formats[index]; }

private:
    qsizetype lineIndexOf(qsizetype offset) const;
    qsizetype lineEnd(qsizetype line) const;
    qsizetype runIndexOf(qsizetype offset) const;

    QString m_text;
    QList<Line> m_lines;
    QList<FormatRun> m_runs;
    QList<CharFormat> m_formats;
    CharFormat m_defaultFormat;
    mutable qsizetype m_lineHint = 0;
    mutable qsizetype m_runHint = 0;
};

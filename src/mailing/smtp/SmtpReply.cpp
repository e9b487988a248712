// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpReply.h"

#include <cctype>

// Reads two short forms from a reply's last line: the dotted status code at its start, and the
// whole line with the reply code put back in front.
QByteArray SmtpReply::enhancedCode() const
{
    if (lines.isEmpty())
        return {};
    const QByteArray &text = lines.last();
    const qsizetype space = text.indexOf(' ');
    const QByteArray word = space < 0 ? text : text.left(space);
    const QList<QByteArray> parts = word.split('.');
    // Three parts of up to three digits and two dots make at most 11 characters. With code 550,
    // "5.1.1" passes as 550 / 100 is 5, while "4.2.0" is dropped.
    if (parts.size() != 3 || word.size() > 11 || word.at(0) != char('0' + code / 100))
        return {};
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return {};
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return {};
    }
    return word;
}

QByteArray SmtpReply::lastLine() const
{
    const QByteArray number = QByteArray::number(code);
    if (lines.isEmpty() || lines.last().isEmpty())
        return number;
    return number + ' ' + lines.last();
}

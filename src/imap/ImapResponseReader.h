// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ImapResponse.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// Cuts the bytes an IMAP server sends into whole responses: lines ended by
// CRLF, each "{n}" at a line's end followed by n bytes of literal. A line
// (its literals not counted) and the literals of one response are bounded;
// a server that goes past a bound, or sends what is no response, ends the
// reading for good, with the reason in error().
class ImapResponseReader
{
public:
    static constexpr qsizetype DefaultLineLimit = 64 * 1024;
    static constexpr qsizetype DefaultLiteralLimit = 64 * 1024 * 1024;

    explicit ImapResponseReader(
        qsizetype literalLimit = DefaultLiteralLimit, qsizetype lineLimit = DefaultLineLimit);

    // Reads bytes on from where the last call left off; false once the
    // stream broke a bound or the syntax (now or before).
    bool feed(QByteArrayView bytes);
    bool hasResponse() const { return !m_ready.isEmpty(); }
    ImapResponse take() { return m_ready.takeFirst(); }
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    void fail(const QString &reason);
    // The line so far is whole: the response goes to m_ready.
    void finishResponse();

    qsizetype m_literalLimit;
    qsizetype m_lineLimit;
    QByteArray m_pending; // a line not yet ended
    QByteArray m_line; // the response's line so far, literal markers in it
    QList<QByteArray> m_literals;
    qsizetype m_literalBytes = 0;
    qsizetype m_literalLeft = -1; // bytes of the literal under way; -1 for none
    QList<ImapResponse> m_ready;
    QString m_error;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImapResponseReader.h"

#include <QCoreApplication>

namespace {

// Turns a byte stream, cut at arbitrary points, into a queue of complete responses. Bytes go
// either to the literal under way or to a pending line; a finished line that announces a literal
// switches to the first mode, and any other finished line closes the response. Both bounds are
// checked before the bytes concerned are stored. A failure is recorded as a non-empty error text,
// which stops further reading.
QString tr(const char *text)
{
    return QCoreApplication::translate("ImapResponseReader", text);
}

// Excluding '*' and '+' keeps a tag apart from the other two response forms. Bytes from 0x80 up
// fail one of the two range checks whether char is signed or not.
bool isTagChar(char c)
{
    return c > ' ' && c < 0x7f && c != '(' && c != ')' && c != '{' && c != '%' && c != '*' && c != '"'
        && c != '\\' && c != '+';
}

// The n of a "{n}" (or "{n+}") that ends line; -1 when it does not end so.
qint64 literalSizeAtEnd(const QByteArray &line)
{
    if (!line.endsWith('}'))
        return -1;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return -1;
    // For "BODY[] {42}" the size is 11 and the brace is at 7, so 11 - 7 - 2 = 2 digits are taken.
    QByteArray digits = line.mid(open + 1, line.size() - open - 2);
    if (digits.endsWith('+'))
        digits.chop(1);
    // Eighteen digits always fit in a qint64, so the conversion below cannot overflow.
    if (digits.isEmpty() || digits.size() > 18)
        return -1;
    for (char c : digits)
        if (c < '0' || c > '9')
            return -1;
    return digits.toLongLong();
}

} // namespace

ImapResponseReader::ImapResponseReader(qsizetype literalLimit, qsizetype lineLimit)
    : m_literalLimit(literalLimit)
    , m_lineLimit(lineLimit)
{ }

// Drops the half-read response but leaves m_ready alone. The reason must not be empty, because
// failed() tests the text itself.
void ImapResponseReader::fail(const QString &reason)
{
    m_error = reason;
    m_pending.clear();
    m_line.clear();
    m_literals.clear();
}

bool ImapResponseReader::feed(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (!failed() && at < bytes.size()) {
        if (m_literalLeft >= 0) {
            const qsizetype part = qMin<qsizetype>(m_literalLeft, bytes.size() - at);
            m_literals.last().append(bytes.sliced(at, part));
            at += part;
            m_literalLeft -= part;
            if (m_literalLeft == 0)
                m_literalLeft = -1;
            continue;
        }
        const qsizetype end = bytes.indexOf('\n', at);
        const qsizetype part = (end < 0 ? bytes.size() : end) - at;
        if (m_line.size() + m_pending.size() + part > m_lineLimit) {
            fail(tr("Сервер IMAP прислал слишком длинную строку ответа."));
            break;
        }
        m_pending.append(bytes.sliced(at, part));
        if (end < 0)
            break;
        at = end + 1;
        // The CR is removed only once the LF is found, so a CRLF split between two calls is
        // handled too.
        if (m_pending.endsWith('\r'))
            m_pending.chop(1);
        m_line.append(m_pending);
        m_pending.clear();
        const qint64 size = literalSizeAtEnd(m_line);
        if (size < 0) {
            finishResponse();
            continue;
        }
        // Comparing with what is left of the limit avoids adding to a size the server chose. With
        // a limit of 100 and 60 bytes already announced, a literal of 50 fails.
        if (size > m_literalLimit - m_literalBytes) {
            fail(tr("Сервер IMAP прислал слишком большое письмо (больше %1 МиБ).")
                     .arg(m_literalLimit / (1024 * 1024)));
            break;
        }
        m_literalBytes += size;
        m_literals.append(QByteArray());
        m_literals.last().reserve(qsizetype(size));
        // An empty literal keeps its list entry but has no bytes to wait for.
        m_literalLeft = size > 0 ? qsizetype(size) : -1;
    }
    return !failed();
}

void ImapResponseReader::finishResponse()
{
    ImapResponse response;
    if (m_line.startsWith("* ")) {
        response.kind = ImapResponse::Kind::Untagged;
        response.line = m_line.mid(2);
    } else if (m_line == "+" || m_line.startsWith("+ ")) {
        response.kind = ImapResponse::Kind::Continuation;
        // A bare "+" has nothing after it, so its line is empty.
        response.line = m_line.mid(2);
    } else {
        const qsizetype space = m_line.indexOf(' ');
        const QByteArray tag = m_line.left(space);
        // A missing space or one at the very start means there is no tag.
        bool valid = space > 0;
        for (char c : tag)
            valid = valid && isTagChar(c);
        if (!valid)
            return fail(tr("Сервер IMAP прислал ответ, который не соответствует протоколу."));
        response.kind = ImapResponse::Kind::Tagged;
        response.tag = tag;
        response.line = m_line.mid(space + 1);
    }
    response.literals = std::move(m_literals);
    m_literals = {};
    m_literalBytes = 0;
    m_line.clear();
    m_ready.append(std::move(response));
}

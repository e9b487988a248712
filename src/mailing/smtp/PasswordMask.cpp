// SPDX-License-Identifier: GPL-3.0-or-later
#include "PasswordMask.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace PasswordMask {

namespace {

constexpr qsizetype MinimumLength = 4;
const QString Mask = u"***"_s;

// Whether the decoded base64 word carries the password.
bool carries(const QByteArray &decoded, const QByteArray &password, bool longEnough)
{
    if (longEnough)
        return decoded.contains(password);
    // AUTH PLAIN: authorization id, NUL, login, NUL, password.
    return decoded.endsWith('\0' + password) && decoded.count('\0') == 2;
}

} // namespace

QString apply(const QString &text, const QString &password)
{
    if (password.isEmpty() || text.isEmpty())
        return text;
    const bool longEnough = password.size() >= MinimumLength;
    QString out = text;
    if (longEnough)
        out.replace(password, Mask);

    const QByteArray secret = password.toUtf8();
    // Base64 words long enough to hold at least the password's own encoding.
    static const QRegularExpression word(u"[A-Za-z0-9+/]{4,}={0,2}"_s);
    QString result;
    qsizetype last = 0;
    for (auto it = word.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto decoded = QByteArray::fromBase64Encoding(
            m.captured().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || !carries(decoded.decoded, secret, longEnough))
            continue;
        result += QStringView(out).mid(last, m.capturedStart() - last);
        result += Mask;
        last = m.capturedEnd();
    }
    if (last == 0)
        return out;
    result += QStringView(out).mid(last);
    return result;
}

} // namespace PasswordMask

// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientStatus.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

std::optional<RecipientStatus::Action> RecipientStatus::actionFrom(const QString &field)
{
    // A comment may follow the word: "failed (mailbox unavailable)".
    const QString word = field.section(u'(', 0, 0).trimmed().toLower();
    if (word == u"failed"_s)
        return Action::Failed;
    if (word == u"delayed"_s)
        return Action::Delayed;
    if (word == u"delivered"_s)
        return Action::Delivered;
    if (word == u"relayed"_s)
        return Action::Relayed;
    if (word == u"expanded"_s)
        return Action::Expanded;
    return std::nullopt;
}

QString RecipientStatus::statusFrom(const QString &field)
{
    static const QRegularExpression code(u"^\\s*([245]\\.\\d{1,3}\\.\\d{1,3})(?![.\\d])"_s);
    return code.match(field).captured(1);
}

QString RecipientStatus::statusIn(const QString &text)
{
    // Not after a digit or a dot and not before one: 10.5.1.1 is an address.
    // The subject is one of the eight RFC 3463 defines, which keeps version
    // numbers such as 4.96.1 out.
    static const QRegularExpression code(u"(?<![\\d.])([245]\\.[0-7]\\.\\d{1,3})(?!\\.?\\d)"_s);
    return code.match(text).captured(1);
}

std::optional<RecipientStatus::Outcome> RecipientStatus::outcomeOf(Action action, const QString &status)
{
    const QChar kind = status.isEmpty() ? QChar() : status.front();
    switch (action) {
    case Action::Failed:
        if (kind == u'5')
            return Outcome::PermanentFailure;
        // A letter given up after temporary refusals proves nothing about
        // the mailbox.
        if (kind == u'4')
            return Outcome::TemporaryFailure;
        return std::nullopt;
    case Action::Delayed:
        if (kind == u'4')
            return Outcome::TemporaryFailure;
        return std::nullopt;
    case Action::Delivered:
    case Action::Relayed:
    case Action::Expanded:
        if (kind == u'2')
            return Outcome::Delivered;
        return std::nullopt;
    }
    return std::nullopt;
}

bool RecipientStatus::looksLikeAddress(const QString &text)
{
    const qsizetype at = text.indexOf(u'@');
    if (at <= 0 || at == text.size() - 1 || text.indexOf(u'@', at + 1) >= 0 || text.size() > 320)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F || u == u'<' || u == u'>' || u == u'"' || u == u',' || u == u';'
            || c.isSpace() || (u >= 0x80 && u < 0xA0) || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "EximBounceReader.h"

#include "ReceivedMessage.h"

#include <QCoreApplication>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace EximBounceReader {

namespace {

// Turns the plain text of an Exim notice into a BounceReport. read() looks for Exim's fixed
// sentence, then for a failure or delay heading, and then walks the indented address blocks under
// it, gathering reason lines until a block closes. Closing a block cleans the reason, searches it
// for a status code and settles the outcome through outcomeOf(). One unreadable block makes the
// whole report Unrecognised and empties its recipients, so a half-understood notice yields no
// addresses.
QString tr(const char *text)
{
    return QCoreApplication::translate("EximBounceReader", text);
}

// The outcome of one address's block: its status code decides; without
// one, the kind of notice.
std::optional<RecipientStatus::Outcome> outcomeOf(
    RecipientStatus::Action action, const QString &reason, const QString &status)
{
    // The result may be empty: under a failure heading, 5.1.1 gives a permanent failure, but a
    // 2.x.x code contradicts the heading and makes read() reject the notice. A delay notice
    // likewise accepts only 4.x.x.
    if (!status.isEmpty())
        return RecipientStatus::outcomeOf(action, status);
    if (action == RecipientStatus::Action::Delayed)
        return RecipientStatus::Outcome::TemporaryFailure;
    // Given up after temporary refusals only: nothing is known of the mailbox.
    if (reason.contains(u"retry timeout exceeded"_s, Qt::CaseInsensitive)
        || reason.contains(u"retry time not reached"_s, Qt::CaseInsensitive))
        return RecipientStatus::Outcome::TemporaryFailure;
    return RecipientStatus::Outcome::PermanentFailure;
}

} // namespace

bool read(const QString &text, BounceReport *bounce)
{
    if (!text.contains(u"This message was created automatically by mail delivery software."_s))
        return false;
    bounce->format = BounceReport::Format::Exim;

    // The headings end a sentence that may begin on the same line.
    static const QRegularExpression failedHeading(
        u"(?:^|\\.\\s)The following address(?:\\(es\\)|es)? failed:$"_s);
    static const QRegularExpression delayedHeading(
        u"(?:^|\\.\\s)The address(?:es)? to which the message has not yet been delivered (?:is|are):$"_s);
    const bool permanent = text.contains(u"This is a permanent error."_s);
    const QStringList lines = text.split(u'\n');
    qsizetype start = -1;
    RecipientStatus::Action action = RecipientStatus::Action::Failed;
    for (qsizetype i = 0; i < lines.size() && start < 0; ++i) {
        const QString line = lines.at(i).trimmed();
        // The failure heading counts only when the text also calls the error permanent. Without
        // that sentence the search goes on, and it ends as Unrecognised unless a delay heading
        // turns up.
        if (permanent && failedHeading.match(line).hasMatch()) {
            start = i + 1;
        } else if (delayedHeading.match(line).hasMatch()) {
            start = i + 1;
            action = RecipientStatus::Action::Delayed;
        }
    }
    if (start < 0) {
        bounce->kind = BounceReport::Kind::Unrecognised;
        bounce->problem = tr("уведомление Exim другого вида: не сказано, какие адреса не получили письмо");
        return true;
    }

    static const QRegularExpression addressLine(u"^  (?! )<?([^\\s<>]+?)>?:?\\s*$"_s);
    qsizetype copyFrom = -1;
    bool readable = true;
    RecipientStatus *current = nullptr;
    QStringList reason;
    const auto finish = [&]() {
        if (!current)
            return;
        current->diagnostic = ReceivedMessage::cleaned(reason.join(u' '));
        current->status = RecipientStatus::statusIn(current->diagnostic);
        const auto outcome = outcomeOf(action, current->diagnostic, current->status);
        readable = readable && outcome.has_value();
        // The fallback value does not survive into a recognised report: a missing outcome has just
        // cleared readable, and read() then empties the recipients.
        current->outcome = outcome.value_or(RecipientStatus::Outcome::PermanentFailure);
        current = nullptr;
        reason.clear();
    };
    for (qsizetype i = start; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(u"------ "_s)) {
            copyFrom = i + 1;
            break;
        }
        if (line.startsWith(u"No action is required on your part"_s))
            break;
        // A blank line does not close a block here, so a reason may go on after it; the next
        // address or the end of the loop closes it.
        if (line.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch address = addressLine.match(line);
        if (address.hasMatch()) {
            // The open block must be closed before append(), which can move the list's elements
            // and leave current dangling.
            finish();
            RecipientStatus status;
            status.finalRecipient = address.captured(1);
            status.action = action;
            readable = readable && RecipientStatus::looksLikeAddress(status.finalRecipient);
            bounce->recipients.append(status);
            current = &bounce->recipients.last();
        } else if (current && line.startsWith(u"   "_s)) {
            reason.append(line.trimmed());
        } else {
            // An indented line that is no address is a recipient this
            // reading cannot name; text at the margin ends the block.
            if (line.startsWith(u' ') || bounce->recipients.isEmpty())
                readable = false;
            break;
        }
    }
    finish();
    if (!readable || bounce->recipients.isEmpty()) {
        bounce->kind = BounceReport::Kind::Unrecognised;
        bounce->recipients.clear();
        bounce->problem = tr("в уведомлении Exim не удалось прочитать адрес или причину");
        return true;
    }
    // The copy follows the marker line (or a second one about its length).
    while (copyFrom >= 0 && copyFrom < lines.size() && lines.at(copyFrom).startsWith(u"------ "_s))
        ++copyFrom;
    // Trimming removes blank lines before the copied headers; a leading blank line would otherwise
    // read as the end of the header block.
    if (copyFrom >= 0)
        bounce->originalMessageId
            = ReceivedMessage::messageIdOf(lines.mid(copyFrom).join(u'\n').trimmed().toUtf8());
    bounce->kind = BounceReport::Kind::Recognised;
    return true;
}

} // namespace EximBounceReader

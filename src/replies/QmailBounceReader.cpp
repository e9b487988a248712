// SPDX-License-Identifier: GPL-3.0-or-later
#include "QmailBounceReader.h"

#include "ReceivedMessage.h"

#include <QCoreApplication>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace QmailBounceReader {

namespace {

// Reads qmail's failure notice from plain text into a BounceReport. read() takes the server name
// from the greeting, then opens a recipient at each bracketed address line and gathers the words
// under it. A blank line, the next address, the copy marker or the end of the text closes the
// block, and finish() derives the diagnostic, status code and outcome. One unreadable block
// discards all recipients and leaves the report Unrecognised.
QString tr(const char *text)
{
    return QCoreApplication::translate("QmailBounceReader", text);
}

// Expects a trimmed line, since the wording is matched only at its very start; the rest of the
// line may vary.
bool isCopyMarker(const QString &line)
{
    return line.startsWith(u"--- Below this line is a copy of the message"_s)
        || line.startsWith(u"--- Enclosed are the original headers of the message"_s)
        || line.startsWith(u"--- Below this line is the original bounce"_s);
}

// The outcome of one address's block: its status code decides; without
// one, qmail's own words.
std::optional<RecipientStatus::Outcome> outcomeOf(
    const QString &reason, const QString &status, bool permanent)
{
    // This test comes first so that a code outranks the words: a reason with both 5.x.x and "in
    // the queue too long" is a permanent failure.
    if (!status.isEmpty())
        return RecipientStatus::outcomeOf(RecipientStatus::Action::Failed, status);
    // Given up after the queue lifetime: temporary refusals all along.
    if (reason.contains(u"in the queue too long"_s))
        return RecipientStatus::Outcome::TemporaryFailure;
    if (permanent)
        return RecipientStatus::Outcome::PermanentFailure;
    // With no code and no sentence calling the error permanent there is nothing to decide by, and
    // read() rejects the whole notice.
    return std::nullopt;
}

} // namespace

bool read(const QString &text, BounceReport *bounce)
{
    // Multiline matching lets the greeting stand below other text. The lazy capture leaves out a
    // closing dot: "at mx.example.org." gives mx.example.org.
    static const QRegularExpression greeting(
        u"^Hi\\. This is the qmail-send program at ([^\\s]+?)\\.?\\s*$"_s,
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch hello = greeting.match(text);
    if (!hello.hasMatch())
        return false;
    bounce->format = BounceReport::Format::Qmail;
    bounce->reportingMta = ReceivedMessage::cleaned(hello.captured(1));
    const bool permanent = text.contains(u"This is a permanent error"_s);

    // Brackets with nothing between them match too, so "<>:" opens a block, fails the address
    // check and makes the notice Unrecognised instead of being passed over.
    static const QRegularExpression addressLine(u"^<([^<>]*)>:\\s*$"_s);
    const QStringList lines = text.split(u'\n');
    qsizetype copyFrom = -1;
    RecipientStatus *current = nullptr;
    QStringList reason;
    bool readable = true;
    const auto finish = [&]() {
        if (!current)
            return;
        current->diagnostic = ReceivedMessage::cleaned(reason.join(u' '));
        current->status = RecipientStatus::statusIn(current->diagnostic);
        const auto outcome = outcomeOf(current->diagnostic, current->status, permanent);
        readable = readable && outcome.has_value();
        current->outcome = outcome.value_or(RecipientStatus::Outcome::PermanentFailure);
        current = nullptr;
        reason.clear();
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        // Checked before the address pattern, so that a similar line inside the returned letter
        // cannot add a recipient.
        if (isCopyMarker(line)) {
            copyFrom = i + 1;
            break;
        }
        const QRegularExpressionMatch address = addressLine.match(line);
        if (address.hasMatch()) {
            finish();
            RecipientStatus status;
            status.finalRecipient = address.captured(1).trimmed();
            status.action = RecipientStatus::Action::Failed;
            readable = readable && RecipientStatus::looksLikeAddress(status.finalRecipient);
            bounce->recipients.append(status);
            current = &bounce->recipients.last();
        } else if (line.isEmpty()) {
            // Text after a blank line belongs to no recipient and is ignored until the next
            // address line.
            finish();
        } else if (current) {
            reason.append(line);
        }
    }
    finish();
    if (!readable || bounce->recipients.isEmpty()) {
        bounce->kind = BounceReport::Kind::Unrecognised;
        bounce->recipients.clear();
        bounce->problem = tr("в уведомлении qmail не удалось прочитать адрес или причину");
        return true;
    }
    if (copyFrom >= 0)
        bounce->originalMessageId
            = ReceivedMessage::messageIdOf(lines.mid(copyFrom).join(u'\n').trimmed().toUtf8());
    bounce->kind = BounceReport::Kind::Recognised;
    return true;
}

} // namespace QmailBounceReader

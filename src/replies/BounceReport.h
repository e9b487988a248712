// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RecipientStatus.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What one message in the sender's mailbox says about delivery: not a
// report at all, a report read for each recipient, or a report that could
// not be read reliably («не распознано») — which is listed for the user and
// never guessed at.
struct BounceReport
{
    enum class Kind { NotAReport, Recognised, Unrecognised };
    enum class Format { None, DeliveryStatus, Qmail, Exim };

    Kind kind = Kind::NotAReport;
    Format format = Format::None;
    // The report's own Message-ID (without angle brackets) and Date: where a
    // suppression came from, and when.
    QString messageId;
    QDateTime date;
    QString subject;
    QString from;
    // The server that wrote the report ("mx.example.ru"), when it says.
    QString reportingMta;
    // The Message-ID of the letter that came back (without angle brackets),
    // from its copy or its headers in the report; empty when not returned.
    QString originalMessageId;
    // At least one for a recognised report.
    QList<RecipientStatus> recipients;
    // For an unrecognised report: what was wrong with it, for the user.
    QString problem;

    // «не распознано»
    static QString unrecognisedText();
    // The format's name for the report ("RFC 3464", "qmail", "Exim").
    static QString formatName(Format format);
};

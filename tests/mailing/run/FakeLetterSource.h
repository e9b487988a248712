// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LetterSource.h"

// A letter as plain values. It answers the body request at once or, like the
// HTML engine, later from the event loop.
class FakeLetterSource : public LetterSource
{
public:
    QString bodyHtml = QStringLiteral("<head></head><body>Привет</body>");
    QString bodyText = QStringLiteral("Привет");
    QStringList attachments;
    // The folder relative picture addresses start from.
    QString folder;
    bool answerLater = false;
    // The html flag of every body request, in order.
    QList<bool> bodyRequests;

    QStringList attachmentFiles() const override { return attachments; }
    void requestBody(bool html, std::function<void(const QString &body)> done) override;
    QString baseFolder() const override { return folder; }
};

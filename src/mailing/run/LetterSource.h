// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PersonalAttachment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Where a mailing run takes the letter from: the text of the letter and the
// files listed for attachment. The window's letter lives in the HTML engine,
// which answers queries asynchronously, so the body is asked for and arrives
// through a callback (at once or later, on the caller's thread).
class LetterSource
{
public:
    virtual ~LetterSource() = default;

    // Full paths of the files listed for attachment, in list order.
    virtual QStringList attachmentFiles() const = 0;
    // The files each recipient gets one of their own, named by a pattern
    // filled with that recipient's fields; none unless the user added some.
    virtual QList<PersonalAttachment> personalAttachments() const { return {}; }
    // The letter's markup (head and body) when html, else its rendered text;
    // a single space when there is no letter. done is called exactly once.
    virtual void requestBody(bool html, std::function<void(const QString &body)> done) = 0;
    // The folder that relative picture addresses in the letter start from
    // (an HTML file's own folder); empty when the letter has none.
    virtual QString baseFolder() const { return {}; }
};

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LetterTemplate.h"
#include "MergeFields.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

// Everything about a run's letter that can be known before the first one
// goes out, checked once against every checked recipient, so that a run
// either starts with a letter each recipient can be sent or does not start:
//   - the subject, letter and unsubscribe address read as templates, and no
//     placeholder a recipient's letter shows left without a value;
//   - every attached file there and readable;
//   - the unsubscribe address, as filled in for each recipient, one that
//     List-Unsubscribe can carry;
//   - in an HTML letter, every picture that travels inside it one it may
//     carry (see InlinePictures), and a placeholder in a picture's address
//     filling it with nothing or an https:// address only: a table's value
//     must not make a letter carry a file of this computer.
class RunPreflight
{
    Q_DECLARE_TR_FUNCTIONS(RunPreflight)
public:
    struct Letter
    {
        QString subject;
        QString body;
        bool html = false;
        // The folder relative picture addresses start from; may be empty.
        QString baseFolder;
        QStringList attachments;
        QString unsubscribe;
    };

    // False with a Russian reason that says what to fix; values from the
    // table or a file name stand in it on one line.
    bool check(const Letter &letter, const QList<MergeFields> &recipients, QString *error) const;

private:
    bool checkAttachments(const QStringList &files, QString *error) const;
    bool checkUnsubscribe(
        const LetterTemplate &unsubscribe, const QList<MergeFields> &recipients, QString *error) const;
    bool checkPictures(const Letter &letter, const QList<MergeFields> &recipients, QString *error) const;
};

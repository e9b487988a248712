// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LetterTemplate.h"
#include "MergeFields.h"

#include <QList>
#include <QString>
#include <QStringList>

// The check before a run: which placeholders of the subject and letter some
// checked recipient has no value for (and no default covers), and who is the
// first such recipient, so the user can fix the table before anything is sent.
class MergeCheck
{
public:
    // The templates in this order, as many as there are: the subject, the
    // letter's text, the unsubscribe address; the message names where the
    // fields are by it.
    static MergeCheck check(const QList<LetterTemplate> &templates, const QList<MergeFields> &recipients);

    bool ok() const { return m_missing.isEmpty(); }
    // Every unfillable name once, in the order the recipients and templates
    // first show it.
    const QStringList &missing() const { return m_missing; }
    // Index into the recipients given to check(), -1 when none lacks a value.
    int firstRecipient() const { return m_firstRecipient; }
    const QString &firstAddress() const { return m_firstAddress; }
    // A Russian text naming the fields and the first recipient and saying
    // what to do; empty when nothing is missing.
    QString message() const;

private:
    QStringList m_missing;
    // Indexes of the templates a missing field is in, in order.
    QList<int> m_places;
    int m_firstRecipient = -1;
    QString m_firstAddress;
};

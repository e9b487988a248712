// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeRunHost.h"

// Keeps the recipient list and records what the run does to its windows. Texts and positions are
// stored twice, as the latest value and as a history in call order, so a test can check the end
// state or the whole sequence.
void FakeRunHost::setEntries(const QStringList &texts, const QList<int> &unchecked)
{
    entries.clear();
    for (int i = 0; i < texts.size(); ++i)
        entries.append({ texts.at(i), !unchecked.contains(i) });
}

QList<bool> FakeRunHost::checkMarks() const
{
    QList<bool> marks;
    for (const Entry &entry : entries)
        marks.append(entry.checked);
    return marks;
}

QString FakeRunHost::GetBodyHtml()
{
    // Both getters share this counter, so 1 means a single read of either form.
    ++bodyReads;
    return bodyHtml;
}

QString FakeRunHost::GetBodyText()
{
    ++bodyReads;
    return bodyText;
}

void FakeRunHost::setStatusText(const QString &text)
{
    status = text;
    statusHistory.append(text);
}

void FakeRunHost::setApplicationTitle(const QString &text)
{
    title = text;
    titleHistory.append(text);
}

void FakeRunHost::setProgressPosition(qint64 position)
{
    progressPosition = position;
    progressPositions.append(position);
}

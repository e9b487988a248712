// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakePrompter.h"

#include <QTimer>

// Stands in for the user in tests: questions are recorded in m_shown and answered from queues
// filled beforehand, first in, first out. An empty queue gives the cautious answer: no, cancel, no
// trust, no file, or the input box's default text. The open… methods settle their answer at once
// but deliver it through a zero timer, so the callback needs a running event loop. messages()
// picks only plain messages and errors out of the record, in the order shown.
QStringList FakePrompter::messages() const
{
    QStringList texts;
    for (const Shown &s : m_shown) {
        if (s.kind == Shown::Message || s.kind == Shown::Error)
            texts.append(s.text);
    }
    return texts;
}

void FakePrompter::clear()
{
    m_shown.clear();
    m_yesNo.clear();
    m_answers.clear();
    m_inputs.clear();
    m_files.clear();
}

void FakePrompter::showMessage(const QString &text)
{
    m_shown.append({ Shown::Message, {}, text, {} });
}

void FakePrompter::showError(const QString &text)
{
    m_shown.append({ Shown::Error, {}, text, {} });
}

bool FakePrompter::askYesNo(const QString &caption, const QString &text)
{
    m_shown.append({ Shown::YesNo, caption, text, {} });
    return !m_yesNo.isEmpty() && m_yesNo.dequeue();
}

Prompter::Choice FakePrompter::askYesNoCancel(const QString &caption, const QString &text)
{
    m_shown.append({ Shown::YesNoCancel, caption, text, {} });
    return m_answers.isEmpty() ? Choice::Cancel : m_answers.dequeue();
}

bool FakePrompter::askTrustCertificate(const QString &text)
{
    m_shown.append({ Shown::Trust, QString(), text, {} });
    return !m_trust.isEmpty() && m_trust.dequeue();
}

QString FakePrompter::inputBox(const QString &caption, const QString &prompt, const QString &defaultText)
{
    m_shown.append({ Shown::Input, caption, prompt, {} });
    return m_inputs.isEmpty() ? defaultText : m_inputs.dequeue();
}

bool FakePrompter::executeOpen(FileDialogState &dialog)
{
    return answerFileDialog(Shown::Open, dialog);
}

bool FakePrompter::executeSave(FileDialogState &dialog)
{
    return answerFileDialog(Shown::Save, dialog);
}

bool FakePrompter::answerFileDialog(Shown::Kind kind, FileDialogState &dialog)
{
    // Recorded before the answer is filled in, so the entry is taken from the dialog as the caller
    // set it up.
    m_shown.append({ kind, {}, {}, dialog });
    const QStringList files = m_files.isEmpty() ? QStringList() : m_files.dequeue();
    // A queued empty list counts as cancelling, just like an empty queue, and leaves the dialog
    // untouched.
    if (files.isEmpty())
        return false;
    dialog.fileName = files.first();
    dialog.files = files;
    return true;
}

void FakePrompter::openYesNo(const QString &caption, const QString &text, Answer answered)
{
    const bool yes = askYesNo(caption, text);
    QTimer::singleShot(0, [answered = std::move(answered), yes] { answered(yes); });
}

void FakePrompter::openTrustCertificate(const QString &text, Answer answered)
{
    const bool trust = askTrustCertificate(text);
    QTimer::singleShot(0, [answered = std::move(answered), trust] { answered(trust); });
}

void FakePrompter::openConfirm(
    const QString &caption, const QString &text, const QString &action, Answer answered)
{
    // Recorded as Confirm with its action label, which askYesNo() would not do, yet it draws on
    // the same m_yesNo queue. With true and false queued, an askYesNo() followed by this gets
    // true, then false.
    m_shown.append({ Shown::Confirm, caption, text, {}, action });
    const bool yes = !m_yesNo.isEmpty() && m_yesNo.dequeue();
    QTimer::singleShot(0, [answered = std::move(answered), yes] { answered(yes); });
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// State of one of the main window's two shared file dialogs. Commands set
// what they need (filter, file name) before showing it; between commands it
// keeps its last filter, chosen filter index and file name.
struct FileDialogState
{
    // Filter in "Description|pattern;pattern|Description|pattern" form.
    QString filter;
    // 1-based index of the filter pair the user last chose.
    int filterIndex = 1;
    // Added when the user types a name without an extension (no dot).
    QString defaultExt;
    // In: the name to propose. Out: the first chosen file, full path.
    QString fileName;
    // Out: every chosen file, full paths (open dialogs only).
    QStringList files;
    bool allowMultiple = false;
    bool promptOverwrite = false;
};

// The one seam through which every modal prompt of the program goes: message
// boxes, the yes/no question, the text prompt and the file dialogs. The
// program shows real dialogs; tests answer them without a screen.
//
// The open…() calls ask without waiting: they return at once and the answer
// arrives through the callback, later, from the event loop (a terminal may
// answer at once). Long work such as a mailing run asks this way, so it
// waits for the answer in a state of its own and never in a nested loop.
class Prompter
{
public:
    using Answer = std::function<void(bool yes)>;
    // Да / Нет / Отмена.
    enum class Choice { Yes, No, Cancel };

    virtual ~Prompter() = default;

    // Yes/No question; answered(true) for Yes.
    virtual void openYesNo(const QString &caption, const QString &text, Answer answered)
    {
        answered(askYesNo(caption, text));
    }
    // The certificate question; answered(true) for «Доверять этому сертификату».
    virtual void openTrustCertificate(const QString &text, Answer answered)
    {
        answered(askTrustCertificate(text));
    }
    // A question whose one button does what the text offers, beside
    // «Отмена» (which is also what closing the box means); answered(true)
    // for that button, whose label is action (e.g. «Отправить без темы»).
    virtual void openConfirm(
        const QString &caption, const QString &text, const QString &action, Answer answered)
    {
        Q_UNUSED(action);
        answered(askYesNo(caption, text));
    }
    // An error box that nothing waits for.
    virtual void openError(const QString &text) { showError(text); }

    // Information box with an OK button.
    virtual void showMessage(const QString &text) = 0;
    // Error box for a command that failed (the text says why).
    virtual void showError(const QString &text) = 0;
    // Yes/No question; true when the answer is Yes.
    virtual bool askYesNo(const QString &caption, const QString &text) = 0;
    // Да / Нет / Отмена; closing the box is Cancel.
    virtual Choice askYesNoCancel(const QString &caption, const QString &text) = 0;
    // A server's certificate that is not trusted: the text describes it and
    // why; true when the user chooses «Доверять этому сертификату».
    virtual bool askTrustCertificate(const QString &text) = 0;
    // Text prompt with OK and Cancel; gives defaultText when cancelled.
    virtual QString inputBox(const QString &caption, const QString &prompt, const QString &defaultText) = 0;
    // File dialogs: true when the user chose a file; the state then holds it.
    virtual bool executeOpen(FileDialogState &dialog) = 0;
    virtual bool executeSave(FileDialogState &dialog) = 0;
};

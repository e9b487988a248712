// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Application.h"
#include "FakePrompter.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "TemporarySettingsHome.h"

#include <memory>

class QAction;

// Test fixture: the whole program - its application object with both windows
// - over a temporary settings home, with its prompts answered by a
// FakePrompter. Test classes derive from it next to QObject; the settings
// home exists from construction, the program when a test starts it.
class ProgramFixture
{
public:
    static constexpr int documentTimeoutMs = 20000;

    ProgramFixture();
    ~ProgramFixture();
    Q_DISABLE_COPY_MOVE(ProgramFixture)

protected:
    // Builds the program as it starts: settings loaded, windows made. The
    // draft letter an earlier test left is removed unless kept.
    enum class Draft { Discard, Keep };
    void startProgram(Draft draft = Draft::Discard);
    // Ends it as at exit, which saves the settings.
    void stopProgram();
    // Shows the main window and waits for its first document.
    bool showMainWindowAndWaitForDocument();
    // Applies settings the way the user does: the dialog opened, filled in
    // and closed with its Apply button.
    void applySettings(const MailSettings &settings);
    // Puts html into the letter and waits until the document has it.
    bool setLetterHtml(const QString &html);
    // The letter's body as text or markup, waited for; empty when the
    // document does not answer in time.
    QString letterBody(bool html);

    MainWindow &mainWindow() const { return m_program->mainWindow(); }
    SettingsDialog &settingsDialog() const { return m_program->settingsDialog(); }
    RecipientList &recipients() const { return m_program->recipients(); }
    MailingRun &mailingRun() const { return m_program->mailingRun(); }

    // A named child of either window.
    template <typename T> T *child(const char *name) const
    {
        const QString objectName = QLatin1String(name);
        if (T *found = settingsDialog().findChild<T *>(objectName))
            return found;
        return mainWindow().findChild<T *>(objectName);
    }

    // Declared first, so that it outlives the program that saves into it.
    TemporarySettingsHome m_home;
    FakePrompter m_prompter;
    std::unique_ptr<Application> m_program;
};

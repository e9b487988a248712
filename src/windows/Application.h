// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FileDialogs.h"
#include "MailSettings.h"
#include "RecipientList.h"
#include "SettingsStore.h"

#include <QObject>

#include <memory>

class MailingRun;
class MainWindow;
class PreviewDialog;
class Prompter;
class RunComposition;
class SettingsDialog;
class StopSignals;

// The program as a whole: it loads the settings and the recipient list, owns
// them and the mailing run, builds the two windows over them and wires them
// together, and saves the settings when they are applied and at exit.
class Application : public QObject
{
    Q_OBJECT
public:
    // settingsPath empty: the user's settings file.
    explicit Application(Prompter &prompter, const QString &settingsPath = QString());
    ~Application() override;

    MainWindow &mainWindow() const { return *m_mainWindow; }
    SettingsDialog &settingsDialog() const { return *m_settingsDialog; }
    MailingRun &mailingRun() const { return *m_run; }
    RecipientList &recipients() { return m_recipients; }
    const MailSettings &settings() const { return m_settings; }

    void showSettings();
    // The letter and subject as the selected recipient will receive them.
    void showPreview();
    // The letter, personalised for the selected recipient, to the sender's
    // own address, reported like a one-entry run.
    void sendTestLetter();
    // Writes the applied settings and the list to the settings file; errors
    // are shown to the user.
    bool saveSettings();
    // At start-up: a mailing that was interrupted (a crash, a kill, a power
    // cut) is offered to go on. On Yes exactly the entries never tried are
    // checked and the next Start continues it; the entries of unknown fate
    // stay unchecked. On No it is not offered again.
    void offerInterruptedRun();

private:
    void applySettings(const MailSettings &settings);
    // The recipient the preview and the test letter are for: the selected
    // entry, else the first checked one, else the first; -1 for none.
    int chosenRecipient() const;
    // Before a run: a letter without a subject asks whether to send it so;
    // a formatted letter about to go as plain text asks whether to send it
    // as HTML instead (Cancel starts nothing); then the size check.
    void checkLetterFormat(std::function<void()> start);
    // An HTML letter about to go as plain text: asks whether to send HTML.
    void checkHtmlFormat(std::function<void()> start);
    // A letter whose pictures make it larger than the usual server limit is
    // sent only when the user says so.
    void checkLetterSize(std::function<void()> start);

    Prompter &m_prompter;
    SettingsStore m_store;
    MailSettings m_settings;
    RecipientList m_recipients;
    FileDialogs m_fileDialogs;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<SettingsDialog> m_settingsDialog;
    // The access token of the sign-in through the browser, for both runs;
    // it outlives them.
    // Declared before the runs it makes: it outlives them.
    std::unique_ptr<RunComposition> m_composition;
    std::unique_ptr<MailingRun> m_run;
    RecipientList m_testRecipients;
    std::unique_ptr<MailingRun> m_testRun;
    std::unique_ptr<PreviewDialog> m_preview;
    // SIGTERM and SIGINT close the window without a question.
    std::unique_ptr<StopSignals> m_stopSignals;
};

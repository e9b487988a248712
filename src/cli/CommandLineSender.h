// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ConsolePrompter.h"
#include "FileLetter.h"
#include "InterruptedRun.h"
#include "MailSettings.h"
#include "ProgressLine.h"
#include "RecipientList.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class CommandLineOAuth;
class CommandLineUsage;
class MailingRun;
class QCommandLineParser;
class ReplyCheck;
class RunComposition;
struct RunSummary;

// tarnwick-send: the same mailing run as the window's, without a window.
// Settings come from the user's settings file, overridden by the options;
// the letter and the list from files (or the stored list). Report lines go
// to standard error, with a progress line on a terminal. The exit status
// follows the run's results. --resume goes on with the newest interrupted
// run (the same letter and list are given again).
class CommandLineSender : public QObject
{
    Q_OBJECT
public:
    // LoginRefused: the server refused the login and the run stopped at once;
    // --resume goes on once the password is fixed. DayLimitReached
    // (EX_TEMPFAIL): the daily limit is used up; --resume goes on after the
    // time printed.
    enum ExitCode {
        AllDelivered = 0,
        SomeFailed = 1,
        UsageError = 2,
        LoginRefused = 3,
        DayLimitReached = 75
    };

    explicit CommandLineSender(std::FILE *out = stderr, std::FILE *in = stdin, QObject *parent = nullptr);
    ~CommandLineSender() override;

    // Where --help and --version print; standard output unless set.
    void setHelpOutput(std::FILE *out) { m_helpOutput = out; }

    // Starts the run for these arguments (the program's name first). A
    // usage or pre-run error ends it at once: finished() is emitted from the
    // event loop in every case, exactly once.
    void start(const QStringList &arguments);
    // Ends the run as Stop does (the letter under way finishes or is cut
    // off, the entries not reached get their rows), then finishes with
    // exitCode; at once when no run is under way.
    void stop(int exitCode);
    // The private folder of the run's encoded attachments, once start() made
    // it; empty when there is none.
    QString temporaryFolder() const { return m_temporaryFolder; }

signals:
    void finished(int exitCode);

private:
    // False with the message already shown when the run cannot start.
    bool prepare(const QStringList &arguments);
    // The checks for --resume; false with the message shown.
    bool prepareResume(bool resendUnknown);
    // --check-replies: the IMAP server, the day to read from; false with
    // the message shown.
    bool prepareCheck(
        const QCommandLineParser &parser, const CommandLineUsage &usage, const QString &settingsPath);
    // Signs in (a fresh access token first with OAuth) and reads the mailbox.
    void startCheck();
    // Keeps the certificate with this SHA-256 fingerprint as trusted for
    // host:port; false with the message shown.
    bool trustFingerprint(
        const QString &fingerprint, const QString &host, int port, const CommandLineUsage &usage);
    // When the oldest journal of a mailing began; invalid when there is none.
    static QDate oldestJournalDay();
    void finish(int exitCode);
    static int exitCodeFor(const RunSummary &summary);
    // This command as it was given, with --resume: what goes on with the mailing.
    QString resumeCommand() const;

    std::FILE *m_helpOutput = stdout;
    std::FILE *m_errorOutput;
    int m_earlyExitCode = UsageError;
    ConsolePrompter m_prompter;
    ProgressLine m_progress;
    MailSettings m_settings;
    RecipientList m_recipients;
    FileLetter m_letter;
    std::unique_ptr<RunComposition> m_composition;
    std::unique_ptr<MailingRun> m_run;
    std::unique_ptr<CommandLineOAuth> m_oauth;
    // --sign-in: no run, the sign-in alone.
    bool m_signingIn = false;
    // --check-replies: no run, the mailbox check alone.
    std::unique_ptr<ReplyCheck> m_check;
    struct CheckPlan;
    std::unique_ptr<CheckPlan> m_checkPlan;
    QString m_resultsPath;
    bool m_finished = false;
    // --resume: the run to go on with.
    std::optional<InterruptedRun> m_continue;
    // --resume found every entry done: the status to end with.
    std::optional<int> m_nothingLeft;
    // The exit status a stop asked for; 0 for none.
    int m_stopExitCode = 0;
    QStringList m_arguments;
    bool m_dayLimitReached = false;
    QString m_temporaryFolder;
};

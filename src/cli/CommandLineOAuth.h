// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OAuthSignIn.h"

#include <QCoreApplication>
#include <QObject>

class QCommandLineParser;
class Prompter;
struct MailSettings;
struct SettingsSnapshot;

// The sign-in options of tarnwick-send: --sign-in and --oauth with the
// application's registration. Its secret comes from a file, the environment
// or the stored settings; --oauth-client-secret, which shows it to every
// user of the machine, still works but warns. Applies them over the stored settings, and
// runs the sign-in in the browser, storing the refresh token in the window
// program's settings file.
class CommandLineOAuth : public QObject
{
    Q_OBJECT
public:
    explicit CommandLineOAuth(Prompter &prompter, QObject *parent = nullptr);

    enum class Applied {
        Ok,
        // The options do not fit together: error says what to give.
        UsageError,
        // A run with --oauth has no stored sign-in for that provider and
        // login: error says to run --sign-in.
        NotSignedIn,
    };

    static void addOptions(QCommandLineParser &parser);
    // Puts the options over settings (the stored ones, as read).
    Applied apply(const QCommandLineParser &parser, const SettingsSnapshot &stored, MailSettings *settings,
        QString *error);
    static bool signInRequested(const QCommandLineParser &parser);

    // Starts the sign-in for settings: prints the address to open (and opens
    // the browser on a desktop); finished() follows with the exit status.
    void signIn(const MailSettings &settings, const QString &settingsPath);

    OAuthSignIn &signInFlow() { return m_signIn; }

signals:
    void finished(int exitCode);

private:
    void signedIn(const OAuthSignIn::Grant &grant);
    // The application's secret from path: its one line, without the line
    // end. Warns when others may read the file; false with a text that says
    // what to fix when it cannot be read, is empty or is more than a line.
    bool readSecretFile(const QString &path, QString *secret, QString *error);

    Prompter &m_prompter;
    OAuthSignIn m_signIn;
    QString m_settingsPath;
    std::unique_ptr<MailSettings> m_settings;
};

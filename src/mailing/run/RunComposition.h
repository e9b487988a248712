// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class CertificateTrustStore;
class Delivery;
class LetterSource;
class MailingRun;
class Prompter;
class RecipientList;
class TokenKeeper;
struct MailSettings;

// How the program puts a mailing run together, the same for the window
// program and tarnwick-send: the accepted certificates beside the settings
// file, the access tokens of the sign-in through the browser (a refresh
// token the provider replaces or ends is stored at once), SMTP deliveries
// that share one encoding of the attachments (or dry-run deliveries that
// write files), and the journal in the user's data folder. It owns the
// deliveries of the runs it makes, so it outlives them.
class RunComposition
{
public:
    // settingsFilePath: the settings file the trusted certificates sit beside
    // and the refresh token is stored in. settings: the program's applied
    // settings, which the runs read; must outlive this composition.
    RunComposition(const QString &settingsFilePath, MailSettings &settings);
    ~RunComposition();
    RunComposition(const RunComposition &) = delete;
    RunComposition &operator=(const RunComposition &) = delete;

    CertificateTrustStore &trustStore() const { return *m_trustStore; }
    // Why the accepted certificates could not be read; empty when they could.
    QString trustStoreError() const { return m_trustError; }

    // Runs made from now on write each letter into folder instead of sending
    // it (one connection).
    void setDryRunFolder(const QString &folder) { m_dryRunFolder = folder; }
    // The access tokens the runs sign in with when the settings choose the
    // sign-in in the browser.
    TokenKeeper &tokens() const { return *m_tokens; }
    // Called with the reason when a changed refresh token could not be stored.
    void setStoreErrorHandler(std::function<void(const QString &)> handler)
    {
        m_storeError = std::move(handler);
    }

    // A run over these, with its own deliveries and, when journal is true,
    // a journal of every run in journalFolder() so an interrupted run can go
    // on. The references must outlive the run; the run must not outlive
    // this composition.
    std::unique_ptr<MailingRun> makeRun(const MailSettings &settings, RecipientList &recipients,
        LetterSource &letter, Prompter &prompter, bool journal = true);

    // Puts the letters dry runs have written on disk (they are written
    // without a flush each); false with the reason when that fails.
    bool flushWrittenLetters(QString *error = nullptr);

    // The private folder the last run made here encodes its attachments
    // into (made now); empty for a dry run.
    QString attachmentFolder() const;

    // Where the runs' journals are: $XDG_STATE_HOME/tarnwick/runs. Journals
    // an earlier version kept under $XDG_DATA_HOME move there on the first
    // call; when they cannot, they are read where they are.
    static QString journalFolder();

private:
    std::unique_ptr<Delivery> makeDelivery(Delivery *sharingWith) const;
    void storeRefreshToken(const QString &refreshToken);

    QString m_settingsFilePath;
    MailSettings &m_settings;
    std::unique_ptr<CertificateTrustStore> m_trustStore;
    QString m_trustError;
    std::unique_ptr<TokenKeeper> m_tokens;
    std::function<void(const QString &)> m_storeError;
    QString m_dryRunFolder;
    std::vector<std::unique_ptr<Delivery>> m_deliveries;
};

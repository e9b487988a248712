// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>
#include <vector>

class AccessTokenSource;
class CertificateTrustStore;
class Delivery;
class LetterSource;
class MailingRun;
class Prompter;
class RecipientList;
struct MailSettings;

// How the program puts a mailing run together, the same for the window
// program and tarnwick-send: the accepted certificates beside the settings
// file, SMTP deliveries that share one encoding of the attachments (or dry-
// run deliveries that write files), and the journal in the user's data
// folder. It owns the deliveries of the runs it makes, so it outlives them.
class RunComposition
{
public:
    // settingsFilePath: the settings file the trusted certificates sit beside.
    explicit RunComposition(const QString &settingsFilePath);
    ~RunComposition();
    RunComposition(const RunComposition &) = delete;
    RunComposition &operator=(const RunComposition &) = delete;

    CertificateTrustStore &trustStore() const { return *m_trustStore; }
    // Why the accepted certificates could not be read; empty when they could.
    QString trustStoreError() const { return m_trustError; }

    // Runs made from now on write each letter into folder instead of sending
    // it (one connection).
    void setDryRunFolder(const QString &folder) { m_dryRunFolder = folder; }
    // Runs made from now on log in with an access token from source when
    // the settings choose the sign-in in the browser. Not owned; must
    // outlive the runs.
    void setTokenSource(AccessTokenSource *source) { m_tokenSource = source; }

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

    std::unique_ptr<CertificateTrustStore> m_trustStore;
    QString m_trustError;
    QString m_dryRunFolder;
    AccessTokenSource *m_tokenSource = nullptr;
    std::vector<std::unique_ptr<Delivery>> m_deliveries;
};

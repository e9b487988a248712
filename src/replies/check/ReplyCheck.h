// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CertificatePin.h"
#include "ConnectionSecurity.h"
#include "ImapClient.h"
#include "ImapOutcome.h"
#include "ReplyCheckSummary.h"
#include "SuppressionList.h"
#include "UnsubscribeReader.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <optional>

// One check of the sender's mailbox for what came back after mailings:
// every message since a day is read over IMAP (nothing in the mailbox is
// changed), told apart as a delivery report or an unsubscribe request, and
// the permanent failures, the unsubscribes and the temporary failures (which
// suppress only once they repeat) go into the list of addresses not to write
// to, saved once the check ends. Signals only; nothing blocks.
class ReplyCheck : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString host;
        int port = 993;
        ConnectionSecurity security = ConnectionSecurity::Auto;
        QString login;
        QString password;
        QString bearerToken; // when set, XOAUTH2 and no password
        CertificatePin pin;
        QString extraCaFile;
        int replyWaitMs = 0;
        QDate since; // invalid: all of INBOX
        // What the letters carried in List-Unsubscribe, and their From.
        QString listUnsubscribe;
        QString senderAddress;
        QString suppressionPath;
    };

    struct Result
    {
        ImapOutcome outcome;
        ReplyCheckSummary summary;
        // The list could not be read or saved: why; the check's findings
        // are then not kept.
        QString listError;
    };

    explicit ReplyCheck(QObject *parent = nullptr);

    // "smtp.example.org" → "imap.example.org"; any other host as it is.
    static QString imapHostFor(const QString &smtpHost);
    // 993 for TLS from the first byte (and Auto), 143 otherwise.
    static int imapPortFor(ConnectionSecurity security);

    // finished() always follows, from the event loop.
    void start(const Request &request);
    void cancel() { m_client.cancel(); }
    bool isBusy() const { return m_client.isBusy(); }

signals:
    void status(const QString &text);
    void finished(const ReplyCheck::Result &result);

private:
    void read(const ImapMessage &message);
    void done(const ImapOutcome &outcome);

    ImapClient m_client;
    QString m_path;
    std::optional<UnsubscribeReader> m_unsubscribe;
    SuppressionList m_list;
    QString m_listError;
    bool m_changed = false;
    ReplyCheckSummary m_summary;
};

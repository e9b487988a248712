// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ImapMessage.h"
#include "ImapResponseReader.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

// The client's side of one read-only IMAP conversation, as bytes in and
// bytes out: greeting, STARTTLS when asked, CAPABILITY, the sign-in (LOGIN
// with the strings quoted or sent as literals, or AUTHENTICATE XOAUTH2 with
// a bearer token), EXAMINE INBOX so that nothing is marked read,
// UID SEARCH SINCE the date, one UID FETCH (BODY.PEEK[] INTERNALDATE) per
// message, LOGOUT. Nothing here writes to the mailbox. The transport feeds
// receive() and writes takeOutput(); need() says when TLS must start and
// when the conversation is over.
class ImapSession
{
public:
    enum class Tls { None, Implicit, StartTls };
    enum class Need { Reply, TlsHandshake, Over };
    enum class Step { Greeting, StartTls, Capability, Login, Examine, Search, Fetch, Logout, Done };
    enum class Failure { None, Protocol, NoTls, LoginDisabled, LoginRefused, Refused, Closed };

    // A password sign-in; with bearerToken not empty, XOAUTH2 instead and
    // the password is not used. An invalid since reads the whole INBOX.
    ImapSession(Tls tls, const QByteArray &login, const QByteArray &password, const QByteArray &bearerToken,
        QDate since, qsizetype messageLimit = ImapResponseReader::DefaultLiteralLimit);
    ~ImapSession();
    Q_DISABLE_COPY(ImapSession)

    void receive(QByteArrayView bytes);
    // The transport has finished the TLS handshake STARTTLS asked for.
    void tlsStarted();
    QByteArray takeOutput();
    Need need() const;
    bool isOver() const { return need() == Need::Over; }
    Step step() const { return m_step; }
    // The messages fetched since the last call, oldest UID first.
    QList<ImapMessage> takeMessages();
    // How many messages the search found.
    qsizetype found() const { return m_found; }

    Failure failure() const { return m_failure; }
    // Why the conversation failed, in the user's words with the server's.
    QString failureText() const { return m_failureText; }

    // A string as LOGIN takes it: quoted with its quotes and backslashes
    // escaped, or, when it has bytes a quoted string cannot carry, a
    // literal: then the first part ends with "{n}" and the second, the
    // bytes themselves, goes out after the server's "+".
    static QList<QByteArray> astring(const QByteArray &text);
    // The date as SEARCH takes it: "1-Feb-2026".
    static QByteArray searchDate(QDate date);
    // INTERNALDATE: "17-Jul-1996 02:44:25 -0700".
    static QDateTime internalDate(const QByteArray &text);

private:
    void handle(const ImapResponse &response);
    void handleTagged(const ImapResponse &response);
    void handleUntagged(const ImapResponse &response);
    void handleFetch(const ImapResponse &response);
    void send(const QByteArray &command);
    void sendParts(QList<QByteArray> parts);
    void capability();
    void signIn();
    void fetchNext();
    void fail(Failure failure, const QString &text);
    void wipe();

    Tls m_tls;
    bool m_encrypted;
    QByteArray m_login;
    QByteArray m_password;
    QByteArray m_token;
    QDate m_since;
    qsizetype m_messageLimit;
    ImapResponseReader m_reader;
    Step m_step = Step::Greeting;
    bool m_tlsNeeded = false;
    int m_tagNumber = 0;
    QByteArray m_tag;
    QByteArray m_output;
    // The rest of a command that waits for "+" before each part.
    QList<QByteArray> m_waiting;
    bool m_saslAnswered = false;
    QList<QByteArray> m_capabilities;
    QList<quint32> m_uids;
    qsizetype m_found = 0;
    quint32 m_fetching = 0;
    QList<ImapMessage> m_messages;
    Failure m_failure = Failure::None;
    QString m_failureText;
};

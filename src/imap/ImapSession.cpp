// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImapSession.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <algorithm>

namespace {

// Drives the mailbox conversation as a state machine that does no input or output of its own.
// Received bytes pass through the reader, and each complete response is handled according to the
// current step; a tagged reply normally moves to the next step and queues its command. One command
// is outstanding at a time, so a single tag and a single UID being fetched are enough to match
// replies. Capabilities, UIDs and messages gather from untagged responses in between. A failure
// ends the conversation, and the transport must perform the TLS handshake when asked before
// anything more is read.
QString tr(const char *text)
{
    return QCoreApplication::translate("ImapSession", text);
}

// These are the protocol's fixed English names, independent of the user's locale; a month's index
// is its number minus one.
const char *const Months[]
    = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

// The server's words as one plain line: control bytes blanked, at most 300 bytes.
QString printable(QByteArrayView bytes)
{
    QByteArray text = bytes.first(qMin<qsizetype>(300, bytes.size())).toByteArray();
    for (char &c : text)
        if (uchar(c) < 0x20 || c == 0x7f)
            c = ' ';
    return QString::fromUtf8(text).trimmed();
}

bool isStatus(const QByteArray &word)
{
    return word == "OK" || word == "NO" || word == "BAD";
}

} // namespace

ImapSession::ImapSession(Tls tls, const QByteArray &login, const QByteArray &password,
    const QByteArray &bearerToken, QDate since, qsizetype messageLimit)
    : m_tls(tls)
    , m_encrypted(tls == Tls::Implicit)
    , m_login(login)
    , m_password(password)
    , m_token(bearerToken)
    , m_since(since)
    , m_messageLimit(messageLimit)
    , m_reader(messageLimit)
{ }

ImapSession::~ImapSession()
{
    wipe();
}

// Runs once the sign-in is answered, on failure and on destruction, and may be repeated. The fill
// must come before the clear, which leaves nothing to overwrite.
void ImapSession::wipe()
{
    m_password.fill('\0');
    m_token.fill('\0');
    m_password.clear();
    m_token.clear();
}

// Returns one part when the text can be quoted, otherwise two. An empty text gives a pair of
// quotes. A two-byte "é" gives "{2}" and then the two bytes.
QList<QByteArray> ImapSession::astring(const QByteArray &text)
{
    // Control bytes must go as a literal: a line break inside quotes would end the command line
    // early.
    bool quotable = true;
    for (char c : text)
        quotable = quotable && uchar(c) >= 0x20 && uchar(c) < 0x7f;
    if (!quotable)
        return { '{' + QByteArray::number(text.size()) + '}', text };
    QByteArray quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted.append('\\');
        quoted.append(c);
    }
    return { quoted + '"' };
}

// The date must be valid, since month 0 would index before the table. handleTagged() checks this
// before calling.
QByteArray ImapSession::searchDate(QDate date)
{
    return QByteArray::number(date.day()) + '-' + Months[date.month() - 1] + '-'
        + QByteArray::number(date.year());
}

// Converts the server's local time to UTC; a wrong shape, an unknown month or a number that does
// not parse gives an invalid QDateTime.
QDateTime ImapSession::internalDate(const QByteArray &text)
{
    // "dd-Mon-yyyy hh:mm:ss +zzzz", the day possibly with a leading space.
    const QList<QByteArray> parts = text.trimmed().split(' ');
    if (parts.size() != 3)
        return {};
    const QList<QByteArray> day = parts.at(0).split('-');
    const QList<QByteArray> time = parts.at(1).split(':');
    const QByteArray &zone = parts.at(2);
    if (day.size() != 3 || time.size() != 3 || zone.size() != 5 || (zone[0] != '+' && zone[0] != '-'))
        return {};
    const auto month = std::find_if(std::begin(Months), std::end(Months),
        [&](const char *name) { return qstricmp(name, day.at(1).constData()) == 0; });
    if (month == std::end(Months))
        return {};
    bool ok[6] = {};
    // The flags are collected here and tested together below, because toInt() returns 0 for text
    // that is no number.
    const QDate date(day.at(2).toInt(&ok[0]), int(month - std::begin(Months)) + 1, day.at(0).toInt(&ok[1]));
    const QTime clock(time.at(0).toInt(&ok[2]), time.at(1).toInt(&ok[3]), time.at(2).toInt(&ok[4]));
    const int offset = zone.mid(1).toInt(&ok[5]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || !date.isValid()
        || !clock.isValid())
        return {};
    // The offset is read as one decimal number, hhmm. "-0700" gives 700, so 7 * 3600 = 25200
    // seconds, negated: 02:44:25 becomes 09:44:25 UTC. "+0530" gives 5 * 3600 + 30 * 60 = 19800.
    const int seconds = (offset / 100 * 3600 + offset % 100 * 60) * (zone[0] == '-' ? -1 : 1);
    return QDateTime(date, clock, QTimeZone(seconds)).toUTC();
}

// A failure or the end outranks a pending handshake, so the transport never starts TLS for a
// conversation that is over.
ImapSession::Need ImapSession::need() const
{
    if (m_failure != Failure::None || m_step == Step::Done)
        return Need::Over;
    return m_tlsNeeded ? Need::TlsHandshake : Need::Reply;
}

QByteArray ImapSession::takeOutput()
{
    return std::exchange(m_output, {});
}

QList<ImapMessage> ImapSession::takeMessages()
{
    return std::exchange(m_messages, {});
}

// The first failure is kept, as later ones tend to follow from it. Output not yet taken is
// dropped, so no queued command goes out after the failure.
void ImapSession::fail(Failure failure, const QString &text)
{
    if (m_failure != Failure::None)
        return;
    m_failure = failure;
    m_failureText = text;
    m_output.clear();
    m_waiting.clear();
    wipe();
}

void ImapSession::send(const QByteArray &command)
{
    sendParts({ command });
}

// Starts a command under a new tag: a1, a2 and so on. The list must hold at least one part; the
// rest wait in m_waiting, and handle() releases one for each "+".
void ImapSession::sendParts(QList<QByteArray> parts)
{
    m_tag = 'a' + QByteArray::number(++m_tagNumber);
    m_output += m_tag + ' ' + parts.takeFirst() + "\r\n";
    m_waiting = std::move(parts);
}

void ImapSession::receive(QByteArrayView bytes)
{
    if (isOver() || m_tlsNeeded)
        return;
    if (!m_reader.feed(bytes))
        return fail(Failure::Protocol, m_reader.error());
    // The state is tested again before each response, since handling one may end the conversation
    // or call for TLS. Responses behind the STARTTLS answer then stay in the reader, which
    // tlsStarted() replaces.
    while (m_reader.hasResponse() && !isOver() && !m_tlsNeeded)
        handle(m_reader.take());
}

void ImapSession::tlsStarted()
{
    if (!m_tlsNeeded)
        return;
    m_tlsNeeded = false;
    m_encrypted = true;
    // Whatever came in the clear after STARTTLS's answer is not taken.
    m_reader = ImapResponseReader(m_messageLimit);
    capability();
}

void ImapSession::capability()
{
    m_step = Step::Capability;
    // The list is emptied so that capabilities announced before encryption do not count
    // afterwards.
    m_capabilities.clear();
    send("CAPABILITY");
}

void ImapSession::handle(const ImapResponse &response)
{
    switch (response.kind) {
    case ImapResponse::Kind::Untagged:
        return handleUntagged(response);
    case ImapResponse::Kind::Tagged:
        return handleTagged(response);
    case ImapResponse::Kind::Continuation:
        // Waiting command parts come first; only when there are none can "+" belong to the XOAUTH2
        // exchange.
        if (!m_waiting.isEmpty()) {
            // The next part of a command with a literal in it.
            m_output += m_waiting.takeFirst() + "\r\n";
        } else if (m_step == Step::Login && !m_token.isEmpty() && !m_saslAnswered) {
            m_saslAnswered = true;
            // By now m_token holds the encoded answer that signIn() built, not the bare token.
            m_output += m_token + "\r\n";
        } else if (m_step == Step::Login && !m_token.isEmpty()) {
            // XOAUTH2's error challenge: an empty answer ends the exchange.
            m_output += "\r\n";
        } else {
            fail(Failure::Protocol, tr("Сервер IMAP ждёт продолжения команды, которой нет."));
        }
        return;
    }
}

void ImapSession::handleUntagged(const ImapResponse &response)
{
    const QByteArray word = response.word();
    if (m_step == Step::Greeting) {
        // The greeting is untagged and answers no command, so the first command is chosen here.
        // STARTTLS goes ahead of CAPABILITY and the sign-in, which keeps the credentials off the
        // unencrypted connection.
        if (word == "OK" && m_tls == Tls::StartTls && !m_encrypted) {
            m_step = Step::StartTls;
            return send("STARTTLS");
        }
        if (word == "OK")
            return capability();
        if (word == "PREAUTH") {
            // Signed in without STARTTLS: the connection stays in the clear.
            if (m_tls == Tls::StartTls && !m_encrypted)
                return fail(Failure::NoTls, tr("Сервер IMAP не позволяет включить шифрование (STARTTLS)."));
            // The server already counts the client as signed in, so both CAPABILITY and the
            // sign-in are passed over.
            m_step = Step::Examine;
            return send("EXAMINE INBOX");
        }
        return fail(word == "BYE" ? Failure::Closed : Failure::Protocol,
            tr("Сервер IMAP не принял соединение: %1").arg(printable(response.line)));
    }
    if (word == "BYE") {
        // After LOGOUT a BYE is the expected farewell, and the tagged reply still follows to
        // finish the conversation.
        if (m_step != Step::Logout)
            fail(Failure::Closed, tr("Сервер IMAP закрыл соединение: %1").arg(printable(response.text())));
        return;
    }
    if (word == "CAPABILITY") {
        // Stored in upper case because signIn() looks the names up by exact match.
        for (const ImapResponse::Token &token : response.tokens(1))
            m_capabilities.append(token.text.toUpper());
        return;
    }
    if (word == "SEARCH" && m_step == Step::Search) {
        for (const ImapResponse::Token &token : response.tokens(1)) {
            bool ok = false;
            const quint32 uid = token.text.toUInt(&ok);
            // UIDs are appended, so results spread over several SEARCH lines add up. Zero is not a
            // valid UID, and words that are not numbers are passed over.
            if (ok && uid > 0)
                m_uids.append(uid);
        }
        return;
    }
    const QList<ImapResponse::Token> words = response.tokens();
    if (m_step == Step::Fetch && words.size() > 2 && words.at(1).text.toUpper() == "FETCH")
        handleFetch(response);
}

// Reads the name and value pairs of "3 FETCH (UID 7 BODY[] {5})"; skipping two tokens leaves the
// list from its opening parenthesis on.
void ImapSession::handleFetch(const ImapResponse &response)
{
    const QList<ImapResponse::Token> words = response.tokens(2);
    if (words.isEmpty() || words.first().kind != ImapResponse::Token::Kind::Open)
        return fail(
            Failure::Protocol, tr("Сервер IMAP прислал письмо в виде, который не соответствует протоколу."));
    ImapMessage message;
    bool hasBody = false;
    int depth = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const ImapResponse::Token &token = words.at(i);
        if (token.kind == ImapResponse::Token::Kind::Open) {
            ++depth;
            continue;
        }
        if (token.kind == ImapResponse::Token::Kind::Close) {
            --depth;
            continue;
        }
        // Only depth 1 holds attribute names. In "(FLAGS (\Seen) UID 7)" the flag sits at depth 2,
        // so it is not taken for a name. A name also needs a token after it.
        if (depth != 1 || token.kind != ImapResponse::Token::Kind::Atom || i + 1 >= words.size())
            continue;
        const QByteArray name = token.text.toUpper();
        const ImapResponse::Token &value = words.at(i + 1);
        if (name == "UID") {
            message.uid = value.text.toUInt();
            // Stepping over the value keeps it from being read as the next name.
            ++i;
        } else if (name == "INTERNALDATE" && value.kind == ImapResponse::Token::Kind::String) {
            message.arrived = internalDate(value.text);
            ++i;
        } else if (name == "BODY[]" && value.kind == ImapResponse::Token::Kind::String) {
            message.raw = value.text;
            hasBody = true;
            ++i;
        }
    }
    // A FETCH the server sends of its own accord (a flag change) has no body.
    if (hasBody && (message.uid == m_fetching || message.uid == 0)) {
        message.uid = m_fetching;
        m_messages.append(std::move(message));
    }
}

void ImapSession::handleTagged(const ImapResponse &response)
{
    // Only the latest command can be outstanding, so any other tag means that the two sides are
    // out of step.
    if (response.tag != m_tag)
        return fail(Failure::Protocol, tr("Сервер IMAP ответил на команду, которой не было."));
    const QByteArray word = response.word();
    if (!isStatus(word))
        return fail(Failure::Protocol, tr("Сервер IMAP прислал ответ, который не соответствует протоколу."));
    const bool ok = word == "OK";
    const QString said = printable(response.text());
    // The server may refuse a command instead of asking for its literal; the unsent parts must not
    // go out on a later "+".
    m_waiting.clear();
    switch (m_step) {
    case Step::Greeting:
        return fail(Failure::Protocol, tr("Сервер IMAP ответил на команду, которой не было."));
    case Step::StartTls:
        if (!ok)
            return fail(
                Failure::NoTls, tr("Сервер IMAP не позволяет включить шифрование (STARTTLS): %1").arg(said));
        // The step stays at StartTls and nothing is sent until the transport reports the handshake
        // through tlsStarted().
        m_tlsNeeded = true;
        return;
    case Step::Capability:
        if (!ok)
            return fail(Failure::Refused, tr("Сервер IMAP отказал: %1").arg(said));
        return signIn();
    case Step::Login:
        // Neither secret is needed after the answer, whichever way it went.
        wipe();
        if (!ok)
            return fail(
                Failure::LoginRefused, tr("Сервер IMAP не принял имя пользователя или пароль: %1").arg(said));
        m_step = Step::Examine;
        return send("EXAMINE INBOX");
    case Step::Examine:
        if (!ok)
            return fail(Failure::Refused, tr("Сервер IMAP не открыл папку «Входящие»: %1").arg(said));
        m_step = Step::Search;
        return send(
            m_since.isValid() ? "UID SEARCH SINCE " + searchDate(m_since) : QByteArray("UID SEARCH ALL"));
    case Step::Search:
        if (!ok)
            return fail(Failure::Refused, tr("Сервер IMAP не выполнил поиск писем: %1").arg(said));
        // std::unique removes only neighbouring duplicates, so sorting must come first. It also
        // puts the lowest UID first for fetching.
        std::sort(m_uids.begin(), m_uids.end());
        m_uids.erase(std::unique(m_uids.begin(), m_uids.end()), m_uids.end());
        // The count is taken now because fetchNext() removes UIDs from the list as it goes.
        m_found = m_uids.size();
        m_step = Step::Fetch;
        return fetchNext();
    case Step::Fetch:
        // NO: the message went away meanwhile; the others are still read.
        if (word == "BAD")
            return fail(Failure::Refused, tr("Сервер IMAP не выдал письмо: %1").arg(said));
        return fetchNext();
    // The status does not matter here, as all the mail has been dealt with.
    case Step::Logout:
        m_step = Step::Done;
        return;
    case Step::Done:
        return;
    }
}

// Chooses the sign-in by whether a token was given. LOGINDISABLED is only looked at on the
// password path, before the password is put into any command.
void ImapSession::signIn()
{
    m_step = Step::Login;
    if (!m_token.isEmpty()) {
        // RFC 7628's XOAUTH2 form, as Gmail and Outlook document it.
        const QByteArray blob = "user=" + m_login
            + "\x01"
              "auth=Bearer "
            + m_token + "\x01\x01";
        // The member now holds the whole encoded answer, so handle() can send it as it stands when
        // the server asks.
        m_token = blob.toBase64();
        if (m_capabilities.contains("SASL-IR")) {
            // With SASL-IR the answer travels in the command itself, so a "+" that follows can
            // only be the error challenge.
            m_saslAnswered = true;
            return send("AUTHENTICATE XOAUTH2 " + m_token);
        }
        return send("AUTHENTICATE XOAUTH2");
    }
    if (m_capabilities.contains("LOGINDISABLED"))
        return fail(Failure::LoginDisabled,
            m_encrypted
                ? tr("Сервер IMAP не принимает вход по паролю (LOGINDISABLED).")
                : tr("Сервер IMAP не принимает пароль без шифрования: выберите защиту TLS или STARTTLS."));
    QList<QByteArray> parts { "LOGIN " };
    // Joins a string's first piece to the line being built and starts a new part for literal
    // bytes. Login "bob" with a password needing a 6-byte literal gives the parts LOGIN "bob" {6}
    // and the six bytes. If the login is the literal, the password follows its bytes in the same
    // part.
    const auto append = [&parts](const QByteArray &text) {
        const QList<QByteArray> words = astring(text);
        parts.last() += words.first();
        parts += words.mid(1);
    };
    append(m_login);
    parts.last() += ' ';
    append(m_password);
    sendParts(parts);
}

// Called after the search and again after each fetch, so the list drains one message per tagged
// reply. An empty search result goes straight to LOGOUT.
void ImapSession::fetchNext()
{
    if (m_uids.isEmpty()) {
        m_step = Step::Logout;
        return send("LOGOUT");
    }
    // Must be set before the reply arrives, since handleFetch() matches bodies against it.
    m_fetching = m_uids.takeFirst();
    send("UID FETCH " + QByteArray::number(m_fetching) + " (UID INTERNALDATE BODY.PEEK[])");
}

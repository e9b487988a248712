// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmtpOutcome.h"

#include "PeerCertificate.h"
#include "SmtpFailureText.h"

#include <QCoreApplication>

namespace {

// Turns a finished conversation and the client's own observations into one SendOutcome. Evidence
// is weighed in a fixed order and the first match returns: delivery, a letter sent but unanswered,
// the client's own stop, an untrusted certificate, a failed attachment read, the conversation's
// failure, and last the socket error. Because of that order a later cause is reported only when no
// earlier one explains the ending. The flags beside the kind and text, such as transient or
// loginRefused, are set per case after failure() has built the outcome.
QString tr(const char *text)
{
    return QCoreApplication::translate("SmtpClient", text);
}

// Sets only kind and text; the other fields keep SendOutcome's defaults until the caller changes
// them.
SendOutcome failure(SendOutcome::Kind kind, const QString &text)
{
    SendOutcome out;
    out.kind = kind;
    out.text = text;
    return out;
}

} // namespace

namespace SmtpOutcome {

SendOutcome of(const SmtpConversation &c, const SmtpEnding &e)
{
    using Kind = SendOutcome::Kind;
    using Failure = SmtpConversation::Failure;
    const QString &host = e.host;
    // Splits the same fault in two for several cases below: before the hello is done it is a
    // ConnectionFailed, after it a DeliveryFailed.
    const bool helloDone = c.helloDone();
    if (c.isDelivered())
        return {};
    // The whole letter went out: without the server's answer in time (a
    // late one is not taken), the server may have kept it.
    if (e.letterOut && !e.letterAnswered) {
        // Standing ahead of the stop reasons, this also covers a cancel or a timeout that comes
        // after the closing ".": the outcome is Unknown then, not Cancelled, because stopping the
        // client does not take the letter back.
        return failure(Kind::Unknown,
            tr("Письмо передано целиком, но сервер не подтвердил его приём за %1 мс или оборвал "
               "соединение. Сервер мог принять письмо, поэтому повторно оно не отправляется; "
               "уточните у получателя, дошло ли оно.")
                .arg(e.boundMs));
    }
    SendOutcome out;
    // Two values leave this switch without returning: No, where the cause must be found further
    // down, and PinMismatch, which the certificate block below handles.
    switch (e.stop) {
    case SmtpEnding::Stop::No:
        break;
    case SmtpEnding::Stop::Cancelled:
        return failure(Kind::Cancelled, tr("Отправка отменена."));
    case SmtpEnding::Stop::ConnectBound:
        return failure(Kind::ConnectionFailed,
            tr("Сервер не принял соединение за %1 мс. Проверьте имя сервера, порт и подключение к сети.")
                .arg(e.connectBoundMs));
    case SmtpEnding::Stop::LookupFailed:
        return failure(Kind::ConnectionFailed, tr("Имя сервера не найдено: %1").arg(host));
    case SmtpEnding::Stop::ConnectFailed:
        return failure(
            Kind::ConnectionFailed, tr("Сервер не принимает соединение (%1, порт %2)").arg(host).arg(e.port));
    case SmtpEnding::Stop::ReplyBound:
        // With implicit TLS the handshake comes before the greeting, so a silence here has nothing
        // to do with slow SMTP replies. The text therefore points to the port and the security
        // setting instead of a longer wait.
        if (e.implicitTls && e.tcpUp && !e.tlsUp)
            return failure(Kind::ConnectionFailed,
                tr("Сервер не завершил установку защищённого соединения за %1 мс; соединение закрыто. "
                   "Проверьте порт и «Защита соединения»: «SSL/TLS» нужна только серверу, который ждёт "
                   "шифрования с первого байта.")
                    .arg(e.boundMs));
        out = failure(helloDone ? Kind::DeliveryFailed : Kind::ConnectionFailed,
            tr("Сервер не ответил за %1 мс; соединение закрыто. Если сервер медленный, увеличьте время "
               "ожидания ответа.")
                .arg(e.boundMs));
        // Marked transient only when the server had already got through the hello; a server silent
        // from the start is a plain ConnectionFailed.
        out.transient = helloDone;
        return out;
    case SmtpEnding::Stop::Stalled:
        out = failure(Kind::DeliveryFailed,
            tr("Сервер не принимал письмо и не отвечал %1 мс; соединение закрыто.").arg(e.boundMs));
        // Set without looking at helloDone, since this case is always a DeliveryFailed.
        out.transient = true;
        return out;
    case SmtpEnding::Stop::PinMismatch:
        break;
    }
    // A handshake failure counts as a certificate problem only if there is a certificate to show
    // and at least one error against it. Without either, it drops to the socket errors below and
    // gets the general TLS text.
    if (e.stop == SmtpEnding::Stop::PinMismatch
        || (e.socketFailed && e.socketError == QAbstractSocket::SslHandshakeFailedError && !e.peer.isNull()
            && !e.sslErrors.isEmpty())) {
        // A pinned connection whose handshake fails on the certificate is reported as changed too,
        // not just a PinMismatch stop. The flag picks both the reason and the warning, so the two
        // agree.
        const bool changed = e.stop == SmtpEnding::Stop::PinMismatch || e.pinned;
        // The text stays empty for now because it needs the reason and fingerprint, which are
        // filled in first.
        out = failure(Kind::UntrustedCertificate, QString());
        out.certificate = PeerCertificate::details(e.peer, host, e.port);
        out.certificate.changed = changed;
        out.certificate.reason = PeerCertificate::untrustedReason(e.sslErrors, changed);
        const QString text = changed
            ? tr("Сертификат сервера %1:%2 изменился: %3. Отпечаток SHA-256 нового сертификата: %4. "
                 "Если администратор сервера не сообщал о замене сертификата, не принимайте его.")
            : tr("Сертификат сервера %1:%2 не заслуживает доверия: %3. Отпечаток SHA-256: %4. "
                 "Примите сертификат, только если отпечаток совпадает с тем, что сообщил "
                 "администратор сервера.");
        // Reason and fingerprint go into one arg() call, so a "%4" inside the reason is left as it
        // is and not replaced by the fingerprint.
        out.text
            = text.arg(host).arg(e.port).arg(out.certificate.reason, out.certificate.fingerprintSha256());
        return out;
    }
    // Asked before the conversation and the socket, so that a local disk problem is named as such
    // even when the connection failed as well.
    if (e.readFailed)
        return failure(Kind::DeliveryFailed,
            tr("Не удалось прочитать вложение из временной папки во время отправки. Проверьте место на "
               "диске и запустите рассылку снова."));
    // None goes on to the socket checks; a failure listed here takes precedence over a socket
    // error seen in the same delivery.
    switch (c.failure()) {
    case Failure::None:
        break;
    case Failure::ReplyTooLong:
        // Not a server to talk to, for this letter or the next: after the
        // hello it counts as a connection that failed, which may pause the run.
        out = failure(helloDone ? Kind::DeliveryFailed : Kind::ConnectionFailed,
            tr("Сервер прислал ответ длиннее допустимого (строка больше %1 байт или ответ больше %2 байт); "
               "соединение закрыто. Проверьте, что указан SMTP-сервер и его порт.")
                .arg(SmtpReplyReader::MaxLineBytes)
                .arg(SmtpReplyReader::MaxReplyBytes));
        out.transient = helloDone;
        return out;
    case Failure::Malformed:
        // Uses the same split by hello as an overlong reply, but leaves transient at its default.
        return failure(helloDone ? Kind::DeliveryFailed : Kind::ConnectionFailed,
            tr("Сервер ответил не по протоколу SMTP (%1, порт %2)").arg(host).arg(e.port));
    case Failure::NoSmtpUtf8: {
        return failure(Kind::DeliveryFailed, SmtpFailureText::noSmtpUtf8(e.smtpUtf8Addresses));
    }
    case Failure::NoStartTls:
        // Nothing was sent but the hello.
        if (e.security == ConnectionSecurity::Auto)
            return failure(Kind::ConnectionFailed,
                tr("Сервер не предлагает шифрование, пароль не отправлен. Если вы доверяете сети, "
                   "выберите «Нет» в «Защита соединения»."));
        return failure(Kind::ConnectionFailed,
            tr("Сервер не предлагает шифрование STARTTLS. Выберите в «Защита соединения» другой способ: "
               "«SSL/TLS», если сервер ждёт шифрования с первого байта, или «Нет»."));
    case Failure::NoAuthMechanism:
        out = failure(Kind::DeliveryFailed,
            !e.bearer ? tr("Сервер не предлагает способа входа по паролю, который знает программа; пароль не "
                           "отправлен. Проверьте имя сервера и порт.")
                      : tr("Сервер не принимает вход через OAuth (XOAUTH2 или OAUTHBEARER); ключ доступа не "
                           "отправлен. Проверьте имя сервера и порт или войдите по паролю."));
        // Flagged like a refused sign-in although no credentials went out: what counts is that the
        // server offers no usable way to log in.
        out.loginRefused = true;
        return out;
    case Failure::TooBig:
        out = failure(Kind::DeliveryFailed, SmtpFailureText::tooBig(e.size, c.sizeLimit()));
        // The flag lets the caller tell this case from other DeliveryFailed outcomes without
        // reading the text.
        out.tooBig = true;
        return out;
    case Failure::Refused: {
        const SmtpReply &reply = c.refusal();
        out = failure(Kind::DeliveryFailed, SmtpFailureText::refusal(c.step(), reply));
        // Only a refusal carries a reply code; the other outcomes leave the field at its default.
        out.replyCode = reply.code;
        using Step = SmtpConversation::Step;
        // Before the hello is done, or TLS was refused: the server would not talk.
        if (c.step() == Step::Greeting || c.step() == Step::Hello || c.step() == Step::StartTls)
            out.kind = Kind::ConnectionFailed;
        // The sign-in was refused: the next letters would be refused the
        // same. A 4xx reply asks to try later.
        out.loginRefused = c.step() == Step::Auth && !reply.isTemporary();
        // For example, 535 at Auth gives DeliveryFailed with loginRefused, 454 at Auth gives the
        // same kind without it, and 554 at Greeting gives ConnectionFailed.
        return out;
    }
    }
    if (e.socketFailed) {
        // TLS errors are ConnectionFailed whatever helloDone says, because with STARTTLS the
        // handshake comes after a first hello. They are not marked transient, unlike the broken
        // connection below.
        if (e.socketError == QAbstractSocket::SslHandshakeFailedError
            || e.socketError == QAbstractSocket::SslInternalError
            || e.socketError == QAbstractSocket::SslInvalidUserDataError)
            return failure(Kind::ConnectionFailed,
                tr("Не удалось установить защищённое соединение (%1, порт %2)").arg(host).arg(e.port));
        out = failure(helloDone ? Kind::DeliveryFailed : Kind::ConnectionFailed,
            tr("Соединение с сервером прервано (%1, порт %2)").arg(host).arg(e.port));
        // A dropped connection is transient on both sides of the hello, while a missing reply is
        // so only after it.
        out.transient = true;
        return out;
    }
    // Reached when there was no stop, no conversation failure and no socket error to name, yet the
    // letter was not delivered.
    return failure(Kind::DeliveryFailed, tr("Ошибка SMTP (%1, порт %2)").arg(host).arg(e.port));
}

} // namespace SmtpOutcome

// SPDX-License-Identifier: GPL-3.0-or-later
// Sends one letter to N recipients (rcptN@example.test), one connection each,
// and reports the rate and the peak memory. The password for --login comes
// from TARNWICK_BENCH_PASSWORD, never from the command line.
// --security picks the connection security (auto|starttls|tls|none);
// --trust-fingerprint accepts a server certificate by its SHA-256.
// --connections N sends over N connections at once, as a run with N
// connections does: N workers, each with its own message and client, take
// the recipients in turn and share one attachment cache.
#include "CertificatePin.h"
#include "ConnectionSecurity.h"
#include "EncodedAttachmentCache.h"
#include "MailMessage.h"
#include "SendToRecipient.h"
#include "SmtpClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Sends one letter to N recipients and measures the rate."_s);
    parser.addHelpOption();
    const QCommandLineOption host(u"host"_s, u"SMTP server host."_s, u"HOST"_s, u"127.0.0.1"_s);
    const QCommandLineOption port(u"port"_s, u"SMTP port."_s, u"PORT"_s, u"25"_s);
    const QCommandLineOption count(u"count"_s, u"Number of recipients."_s, u"N"_s, u"100"_s);
    const QCommandLineOption attach(u"attach"_s, u"A file to attach (repeatable)."_s, u"FILE"_s);
    const QCommandLineOption html(u"html"_s, u"Send the text as HTML."_s);
    const QCommandLineOption login(u"login"_s, u"Authenticate with this login."_s, u"LOGIN"_s);
    const QCommandLineOption cafile(u"cafile"_s, u"Extra trusted CA certificates (PEM)."_s, u"PEM"_s);
    const QCommandLineOption timeout(u"timeout"_s, u"Reply wait in milliseconds."_s, u"MS"_s, u"6000"_s);
    const QCommandLineOption security(
        u"security"_s, u"Connection security: auto, starttls, tls or none."_s, u"MODE"_s, u"auto"_s);
    const QCommandLineOption fingerprint(u"trust-fingerprint"_s,
        u"Accept the server certificate with this SHA-256 (hex, colons optional)."_s, u"HEX"_s);
    const QCommandLineOption connections(u"connections"_s, u"Connections at once (1-8)."_s, u"N"_s, u"1"_s);
    parser.addOptions(
        { host, port, count, attach, html, login, cafile, timeout, security, fingerprint, connections });
    parser.process(app);

    ConnectionSecurity securityChoice = ConnectionSecurity::Auto;
    if (!parseConnectionSecurity(parser.value(security), &securityChoice)) {
        std::fprintf(stderr, "--security must be auto, starttls, tls or none\n");
        return 2;
    }
    CertificatePin pin;
    if (parser.isSet(fingerprint)) {
        bool ok = false;
        pin = CertificatePin::fromFingerprint(parser.value(fingerprint), &ok);
        if (!ok) {
            std::fprintf(stderr, "--trust-fingerprint needs 64 hex digits\n");
            return 2;
        }
    }

    const int n = parser.value(count).toInt();
    if (n <= 0) {
        std::fprintf(stderr, "--count must be a positive number\n");
        return 2;
    }
    const int workers = parser.value(connections).toInt();
    if (workers < 1 || workers > 8) {
        std::fprintf(stderr, "--connections must be 1 to 8\n");
        return 2;
    }
    const bool authenticate = parser.isSet(login);
    const QString password = qEnvironmentVariable("TARNWICK_BENCH_PASSWORD");
    if (authenticate && password.isEmpty()) {
        std::fprintf(stderr, "--login needs the password in TARNWICK_BENCH_PASSWORD\n");
        return 2;
    }

    const QString body = parser.isSet(html)
        ? u"<html><body><p>Здравствуйте!</p><p>Это <b>проверочное</b> письмо.</p></body></html>"_s
        : u"Здравствуйте!\nЭто проверочное письмо.\n"_s;
    const auto cache = std::make_shared<EncodedAttachmentCache>();

    std::atomic<int> next { 1 };
    std::atomic<int> sent { 0 };
    std::atomic<bool> stop { false };
    std::mutex printing;
    const auto work = [&] {
        MailMessage message;
        message.setAttachmentCache(cache);
        SmtpClient smtp;
        for (int i = next++; i <= n && !stop; i = next++) {
            SendOutcome outcome;
            const QString recipient = u"rcpt%1@example.test"_s.arg(i);
            DeliveryRequest request;
            request.subject = u"Проверка скорости"_s;
            request.body = body;
            request.html = parser.isSet(html);
            request.recipientAddress = recipient;
            request.recipientName = u"Получатель %1"_s.arg(i);
            request.senderAddress = u"bench@example.test"_s;
            request.senderName = u"Tarnwick"_s;
            request.attachments = parser.values(attach);
            request.useAuthentication = authenticate;
            request.login = parser.value(login);
            request.password = password;
            request.host = parser.value(host);
            request.port = parser.value(port).toInt();
            request.replyWaitMs = parser.value(timeout).toInt();
            request.security = securityChoice;
            request.trustedCertificate = pin;
            request.extraCaFile = parser.value(cafile);
            if (SendToRecipient(request, message, smtp, &outcome)) {
                ++sent;
                continue;
            }
            const std::lock_guard lock(printing);
            std::printf("failed: %s: %s\n", qPrintable(recipient), qPrintable(outcome.text));
            if (outcome.kind == SendOutcome::Kind::UntrustedCertificate)
                std::printf("certificate SHA-256: %s\n", qPrintable(outcome.certificate.fingerprintSha256()));
            // The run stops on a connection failure, as the program does.
            if (outcome.kind == SendOutcome::Kind::ConnectionFailed
                || outcome.kind == SendOutcome::Kind::UntrustedCertificate)
                stop = true;
        }
    };

    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int w = 1; w < workers; ++w)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("connections: %d\n", workers);
    std::printf("sent: %d/%d\n", sent.load(), n);
    std::printf("messages/s: %.1f\n", seconds > 0 ? sent / seconds : 0.0);
    std::printf("peak RSS MB: %.1f\n", double(usage.ru_maxrss) / 1024.0);
    return sent == n ? 0 : 1;
}

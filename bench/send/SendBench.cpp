// SPDX-License-Identifier: GPL-3.0-or-later
// Sends one letter to N recipients (rcptN@example.test), one connection each,
// and reports the rate and the peak memory. The password for --login comes
// from TARNWICK_BENCH_PASSWORD, never from the command line.
// --security picks the connection security (auto|starttls|tls|none);
// --trust-fingerprint accepts a server certificate by its SHA-256.
// --connections N sends over N connections at once, as a run with N
// connections does: N deliveries on one event loop take the recipients in
// turn and share one attachment cache and one connection driver.
#include "CertificatePin.h"
#include "ConnectionSecurity.h"
#include "EncodedAttachmentCache.h"
#include "MailMessage.h"
#include "SmtpDelivery.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// Drives one to 32 SmtpDelivery objects from a single event loop until the recipients run out or a
// connection failure stops the run. After the options are checked, startNext hands a delivery the
// next recipient number, and the finished handler records the outcome and calls startNext again,
// so each delivery keeps itself busy. The counters next, inFlight and stop are shared by these
// lambdas without locks, since they run on one thread. The last delivery to finish quits the loop,
// and the figures are printed after that.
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
    const QCommandLineOption connections(u"connections"_s, u"Connections at once (1-32)."_s, u"N"_s, u"1"_s);
    parser.addOptions(
        { host, port, count, attach, html, login, cafile, timeout, security, fingerprint, connections });
    parser.process(app);

    ConnectionSecurity securityChoice = ConnectionSecurity::Auto;
    if (!parseConnectionSecurity(parser.value(security), &securityChoice)) {
        std::fprintf(stderr, "--security must be auto, starttls, tls or none\n");
        return 2;
    }
    // Stays default-constructed when no fingerprint is given, and goes into the requests either
    // way.
    CertificatePin pin;
    if (parser.isSet(fingerprint)) {
        bool ok = false;
        pin = CertificatePin::fromFingerprint(parser.value(fingerprint), &ok);
        if (!ok) {
            std::fprintf(stderr, "--trust-fingerprint needs 64 hex digits\n");
            return 2;
        }
    }

    // toInt() gives 0 for text that is no number, so this check refuses that as well.
    const int n = parser.value(count).toInt();
    if (n <= 0) {
        std::fprintf(stderr, "--count must be a positive number\n");
        return 2;
    }
    const int workers = parser.value(connections).toInt();
    if (workers < 1 || workers > 32) {
        std::fprintf(stderr, "--connections must be 1 to 32\n");
        return 2;
    }
    const bool authenticate = parser.isSet(login);
    const QString password = qEnvironmentVariable("TARNWICK_BENCH_PASSWORD");
    // Checked before any connection is opened, so a forgotten variable does not show up as a
    // series of failed logins.
    if (authenticate && password.isEmpty()) {
        std::fprintf(stderr, "--login needs the password in TARNWICK_BENCH_PASSWORD\n");
        return 2;
    }

    const QString body = parser.isSet(html)
        ? u"<html><body><p>Здравствуйте!</p><p>Это <b>проверочное</b> письмо.</p></body></html>"_s
        : u"Здравствуйте!\nЭто проверочное письмо.\n"_s;
    const auto cache = std::make_shared<EncodedAttachmentCache>();

    // The program's own deliveries on one event loop, as a run drives them.
    int next = 1;
    int sent = 0;
    // Deliveries started and not yet finished; the loop may end when this is zero and no recipient
    // is left to hand out.
    int inFlight = 0;
    bool stop = false;
    // Held by pointer so that the objects stay in place when the vector grows: the finished
    // handlers refer to them long after the loop that connects them.
    std::vector<std::unique_ptr<SmtpDelivery>> deliveries;
    // Builds a new request per recipient; apart from the recipient's address and name, the fields
    // are the same each time.
    const auto request = [&](int i) {
        DeliveryRequest r;
        r.subject = u"Проверка скорости"_s;
        r.body = body;
        r.html = parser.isSet(html);
        r.recipientAddress = u"rcpt%1@example.test"_s.arg(i);
        r.recipientName = u"Получатель %1"_s.arg(i);
        r.senderAddress = u"bench@example.test"_s;
        r.senderName = u"Tarnwick"_s;
        r.attachments = parser.values(attach);
        r.useAuthentication = authenticate;
        r.login = parser.value(login);
        r.password = password;
        r.host = parser.value(host);
        r.port = parser.value(port).toInt();
        r.replyWaitMs = parser.value(timeout).toInt();
        r.security = securityChoice;
        r.trustedCertificate = pin;
        r.extraCaFile = parser.value(cafile);
        return r;
    };
    const auto startNext = [&](SmtpDelivery &delivery) {
        if (stop || next > n) {
            // With 3 recipients and 2 connections, the first to finish takes number 3. The other
            // then finds next at 4 with one still in flight and goes idle; when number 3 ends, the
            // count is 0 and the loop quits.
            if (inFlight == 0)
                QCoreApplication::quit();
            return;
        }
        // Raised before start(), so the count already covers this delivery whenever its outcome
        // arrives.
        ++inFlight;
        delivery.start(request(next++));
    };
    for (int w = 0; w < workers; ++w) {
        deliveries.push_back(std::make_unique<SmtpDelivery>());
        SmtpDelivery &delivery = *deliveries.back();
        delivery.setAttachmentCache(cache);
        // The first delivery is the one the others share with, so it is left out.
        if (w > 0)
            delivery.shareWith(*deliveries.front());
        QObject::connect(&delivery, &Delivery::finished, &app, [&](const DeliveryOutcome &outcome) {
            // Must come before startNext(), which takes zero to mean that nothing else is running.
            --inFlight;
            if (outcome.result == DeliveryOutcome::Sent) {
                ++sent;
            } else {
                // Other failures leave stop unset: the recipient is not tried again and the
                // delivery moves on to the next.
                std::printf("failed: %s\n", qPrintable(outcome.reason));
                if (outcome.result == DeliveryOutcome::UntrustedCertificate)
                    std::printf("certificate SHA-256: %s\n", qPrintable(outcome.certificate.fingerprintSha256()));
                // The run stops on a connection failure, as the program does.
                if (outcome.result == DeliveryOutcome::ConnectionFailed
                    || outcome.result == DeliveryOutcome::UntrustedCertificate)
                    stop = true;
            }
            // Also called after a stop; it then starts nothing, and deliveries still in flight run
            // to their end before the loop quits.
            startNext(delivery);
        });
    }

    QElapsedTimer timer;
    timer.start();
    for (const std::unique_ptr<SmtpDelivery> &delivery : deliveries)
        startNext(*delivery);
    // A quit() made before exec() has no effect, so entering the loop with nothing in flight would
    // wait forever.
    if (inFlight > 0)
        app.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    rusage usage {};
    // Covers the process since its start, not just the sending; ru_maxrss is in KiB on Linux,
    // hence the division below.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("connections: %d\n", workers);
    std::printf("sent: %d/%d\n", sent, n);
    std::printf("messages/s: %.1f\n", seconds > 0 ? sent / seconds : 0.0);
    std::printf("peak RSS MB: %.1f\n", double(usage.ru_maxrss) / 1024.0);
    // A run cut short by a connection failure exits with 1 too, as recipients never attempted are
    // missing from sent.
    return sent == n ? 0 : 1;
}

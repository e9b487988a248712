// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeliveryVerdict.h"

#include <QTest>

namespace {

// The outcome's flags a row sets, one letter each.
enum Flag {
    // Each flag is a bit of its own, so a row can join several: Temporary | TooMany is 3.
    Temporary = 1,
    TooMany = 2,
    ConnectionLost = 4,
    LoginRefusedFlag = 8,
    TooBigFlag = 16,
};

// The run's facts a row sets.
enum Fact {
    // Facts travel in their own column, so their bits may repeat those of Flag.
    CutOff = 1,
    StopRequested = 2,
    Several = 4,
};

} // namespace

class TestDeliveryVerdict : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
};

// A row gives the outcome (result, replyCode, flags), then the run's side (facts, attempts,
// retries), then the expected action and sign. Enums are stored as int so that one column type
// serves them all.
void TestDeliveryVerdict::verdict_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("replyCode");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("facts");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("sign");

    using V = DeliveryVerdict;
    using O = DeliveryOutcome;
    // clang-format off
    QTest::newRow("sent") << int(O::Sent) << 250 << 0 << 0 << 1 << 2 << int(V::Sent) << int(V::Answered);
    // Being cut off doesn't undo a sent letter; it only takes the sign away. The same holds for an
    // unknown one below.
    QTest::newRow("sent, cut off after the end")
        << int(O::Sent) << 250 << 0 << int(CutOff) << 1 << 2 << int(V::Sent) << int(V::NoSign);
    QTest::newRow("unknown") << int(O::Unknown) << 0 << 0 << 0 << 1 << 2 << int(V::Unknown) << int(V::Unanswered);
    QTest::newRow("unknown, cut off")
        << int(O::Unknown) << 0 << 0 << int(CutOff) << 1 << 2 << int(V::Unknown) << int(V::NoSign);
    QTest::newRow("refused") << int(O::Failed) << 550 << 0 << 0 << 1 << 2 << int(V::Failed) << int(V::Answered);
    // A failure does change when cut off: it becomes Interrupted, whatever the server replied.
    QTest::newRow("refused, cut off")
        << int(O::Failed) << 550 << 0 << int(CutOff) << 1 << 2 << int(V::Interrupted) << int(V::NoSign);
    QTest::newRow("login 535") << int(O::Failed) << 535 << 0 << 0 << 1 << 2 << int(V::LoginRefused) << int(V::NoSign);
    // The login code wins over the temporary flag, so there is no retry although 2 are allowed.
    QTest::newRow("login 530, temporary too")
        << int(O::Failed) << 530 << int(Temporary) << 0 << 1 << 2 << int(V::LoginRefused) << int(V::NoSign);
    QTest::newRow("login 534") << int(O::Failed) << 534 << 0 << 0 << 1 << 2 << int(V::LoginRefused) << int(V::NoSign);
    // The flag alone is enough, with no reply code at all.
    QTest::newRow("no way to sign in")
        << int(O::Failed) << 0 << int(LoginRefusedFlag) << 0 << 1 << 2 << int(V::LoginRefused) << int(V::NoSign);
    QTest::newRow("login refused, cut off")
        << int(O::Failed) << 535 << 0 << int(CutOff) << 1 << 2 << int(V::Interrupted) << int(V::NoSign);
    // A login code counts only with a Failed result; here the failed connection decides.
    QTest::newRow("535 on a connection that failed")
        << int(O::ConnectionFailed) << 535 << 0 << 0 << 1 << 2 << int(V::ConnectionFailed) << int(V::Unanswered);
    QTest::newRow("too big") << int(O::Failed) << 552 << int(TooBigFlag) << 0 << 1 << 2 << int(V::TooBig) << int(V::NoSign);
    QTest::newRow("untrusted certificate")
        << int(O::UntrustedCertificate) << 0 << 0 << 0 << 1 << 2 << int(V::AskTrust) << int(V::NoSign);
    QTest::newRow("untrusted certificate, cut off")
        << int(O::UntrustedCertificate) << 0 << 0 << int(CutOff) << 1 << 2 << int(V::Interrupted) << int(V::NoSign);
    QTest::newRow("no connection")
        << int(O::ConnectionFailed) << 0 << 0 << 0 << 1 << 2 << int(V::ConnectionFailed) << int(V::Unanswered);
    QTest::newRow("no connection, cut off")
        << int(O::ConnectionFailed) << 0 << 0 << int(CutOff) << 1 << 2 << int(V::Interrupted) << int(V::NoSign);
    // With several connections open the answer is to use fewer, ahead of an ordinary retry.
    QTest::newRow("crowd, several connections")
        << int(O::Failed) << 421 << int(Temporary | TooMany) << int(Several) << 1 << 2
        << int(V::FewerConnections) << int(V::NoSign);
    // With a single connection there is none to give up, so the temporary failure is retried. The
    // sign stays NoSign, unlike for a 451.
    QTest::newRow("crowd, one connection: a retry")
        << int(O::Failed) << 421 << int(Temporary | TooMany) << 0 << 1 << 2 << int(V::RetryLater) << int(V::NoSign);
    // Stop rules out both ways of going on, even with several connections and retries left.
    QTest::newRow("crowd after Stop")
        << int(O::Failed) << 421 << int(Temporary | TooMany) << int(Several | StopRequested) << 1 << 2
        << int(V::Failed) << int(V::NoSign);
    QTest::newRow("deferred, retries left")
        << int(O::Failed) << 451 << int(Temporary) << 0 << 1 << 2 << int(V::RetryLater) << int(V::Answered);
    // attempts includes the first try, so 2 attempts with 2 retries leave one more; 3 attempts in
    // the next row leave none.
    QTest::newRow("deferred, the last retry")
        << int(O::Failed) << 451 << int(Temporary) << 0 << 2 << 2 << int(V::RetryLater) << int(V::Answered);
    QTest::newRow("deferred, no retries left")
        << int(O::Failed) << 451 << int(Temporary) << 0 << 3 << 2 << int(V::Failed) << int(V::Answered);
    // The first attempt already exceeds 0 retries, so a temporary failure is final.
    QTest::newRow("deferred, no retries set")
        << int(O::Failed) << 451 << int(Temporary) << 0 << 1 << 0 << int(V::Failed) << int(V::Answered);
    QTest::newRow("deferred after Stop")
        << int(O::Failed) << 451 << int(Temporary) << int(StopRequested) << 1 << 2 << int(V::Failed) << int(V::Answered);
    // The result is Failed as for a refusal, but the lost connection makes the sign Unanswered.
    QTest::newRow("connection lost")
        << int(O::Failed) << 0 << int(Temporary | ConnectionLost) << 0 << 1 << 2 << int(V::RetryLater) << int(V::Unanswered);
    QTest::newRow("connection lost, cut off")
        << int(O::Failed) << 0 << int(Temporary | ConnectionLost) << int(CutOff) << 1 << 2
        << int(V::Interrupted) << int(V::NoSign);
    // clang-format on
}

// Rebuilds the outcome and the circumstances from the row's numbers and compares both halves of
// the verdict.
void TestDeliveryVerdict::verdict()
{
    QFETCH(int, result);
    QFETCH(int, replyCode);
    QFETCH(int, flags);
    QFETCH(int, facts);
    QFETCH(int, attempts);
    QFETCH(int, retries);
    QFETCH(int, action);
    QFETCH(int, sign);

    // The reason text is the same for every row, so no expected value depends on it.
    DeliveryOutcome outcome(DeliveryOutcome::Result(result), QStringLiteral("reason"));
    outcome.replyCode = replyCode;
    // The masked bit turns into a bool: with flags 3, temporary and tooManyConnections become true
    // and the others stay false.
    outcome.temporary = flags & Temporary;
    outcome.tooManyConnections = flags & TooMany;
    outcome.connectionLost = flags & ConnectionLost;
    outcome.loginRefused = flags & LoginRefusedFlag;
    outcome.tooBig = flags & TooBigFlag;
    // attempts and retries are passed as plain counts; the verdict itself works out whether a
    // retry is left.
    DeliveryVerdict::Circumstances run;
    run.cutOff = facts & CutOff;
    run.stopRequested = facts & StopRequested;
    run.severalConnections = facts & Several;
    run.attempts = attempts;
    run.retries = retries;

    const DeliveryVerdict verdict = DeliveryVerdict::of(outcome, run);
    QCOMPARE(int(verdict.action), action);
    QCOMPARE(int(verdict.sign), sign);
}

QTEST_GUILESS_MAIN(TestDeliveryVerdict)
#include "TestDeliveryVerdict.moc"

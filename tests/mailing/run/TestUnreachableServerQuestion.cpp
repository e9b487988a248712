// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnreachableServerQuestion.h"

#include "FakePrompter.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

// Checks the question put to the user when the server leaves several deliveries in a row
// unanswered. feed turns a string of signs into calls of unanswered and answered; the third miss
// in a row marks the question as being asked, and the event loop then shows it through the fake
// prompter. A predicate tells whether the run still goes on, and the user's choice comes back as
// one of two signals. The tests must therefore process events between feeding and looking at what
// was shown.
class TestUnreachableServerQuestion : public QObject
{
    Q_OBJECT

private slots:
    void asksAtTheThirdInARow_data();
    void asksAtTheThirdInARow();
    void answer_data();
    void answer();
    void nothingAskedOnceTheRunStops();
};

namespace {

// U: a delivery the server did not answer; A: one it answered.
void feed(UnreachableServerQuestion &question, const QString &signs)
{
    for (const QChar sign : signs) {
        if (sign == u'U')
            question.unanswered(u"smtp.example.com"_s, 587, u"Connection refused"_s);
        else
            question.answered();
    }
}

// Counts yes-or-no questions only, so other kinds of message in the prompter's list do not matter.
int questionsAsked(const FakePrompter &prompter)
{
    return int(std::count_if(prompter.shown().cbegin(), prompter.shown().cend(),
        [](const FakePrompter::Shown &shown) { return shown.kind == FakePrompter::Shown::YesNo; }));
}

} // namespace

void TestUnreachableServerQuestion::asksAtTheThirdInARow_data()
{
    QTest::addColumn<QString>("signs");
    QTest::addColumn<int>("questions");

    QTest::newRow("two") << u"UU"_s << 0;
    QTest::newRow("three") << u"UUU"_s << 1;
    // Four misses in all, but never more than two in a row, as the answer sets the count back to
    // zero.
    QTest::newRow("an answer between") << u"UUAUU"_s << 0;
    QTest::newRow("three after an answer") << u"UUAUUU"_s << 1;
    // Six misses hold two groups of three, yet the second group adds no question while the first
    // is still open.
    QTest::newRow("more while asking") << u"UUUUUU"_s << 1;
}

void TestUnreachableServerQuestion::asksAtTheThirdInARow()
{
    QFETCH(QString, signs);
    QFETCH(int, questions);

    FakePrompter prompter;
    UnreachableServerQuestion question(prompter, [] { return true; });
    feed(question, signs);
    // The state changes with the third miss itself, before anything has been shown.
    QCOMPARE(question.isAsking(), questions > 0);
    // The question comes from the event loop, never from within the count.
    QCOMPARE(questionsAsked(prompter), 0);
    QCoreApplication::processEvents();
    QCOMPARE(questionsAsked(prompter), questions);
    if (questions > 0) {
        QVERIFY(
            prompter.shown().constLast().text.contains(u"smtp.example.com (порт 587): Connection refused"_s));
    }
}

void TestUnreachableServerQuestion::answer_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("go on") << true;
    QTest::newRow("stop") << false;
}

void TestUnreachableServerQuestion::answer()
{
    QFETCH(bool, yes);

    FakePrompter prompter;
    // Queued beforehand, because the prompter needs the reply at the moment the question is shown.
    prompter.queueYesNo(yes);
    UnreachableServerQuestion question(prompter, [] { return true; });
    QSignalSpy goOn(&question, &UnreachableServerQuestion::goOn);
    QSignalSpy stop(&question, &UnreachableServerQuestion::stopChosen);
    feed(question, u"UUU"_s);
    // Waits for either signal; the sum of one also rules out that both came.
    QTRY_COMPARE(goOn.size() + stop.size(), 1);
    QCOMPARE(goOn.size(), yes ? 1 : 0);
    QCOMPARE(stop.size(), yes ? 0 : 1);
    QVERIFY(!question.isAsking());
    if (!yes)
        return;

    // After going on the count starts again: two more ask nothing.
    feed(question, u"UU"_s);
    QVERIFY(!question.isAsking());
    feed(question, u"U"_s);
    // The count carries over between the two feeds: two misses and one more make three since the
    // user chose to go on.
    QVERIFY(question.isAsking());
}

void TestUnreachableServerQuestion::nothingAskedOnceTheRunStops()
{
    FakePrompter prompter;
    bool goesOn = true;
    // Captured by reference, so that a test can stop the run between two steps of the question.
    UnreachableServerQuestion question(prompter, [&goesOn] { return goesOn; });

    // Stopped before the third: nothing to ask.
    goesOn = false;
    feed(question, u"UUU"_s);
    QVERIFY(!question.isAsking());

    // Stopped between the third and the question's turn.
    goesOn = true;
    // Starts the count afresh, so the misses fed while the run was stopped do not mix with the
    // next three.
    question.reset();
    feed(question, u"UUU"_s);
    QVERIFY(question.isAsking());
    // The question is already due but not yet shown, so the predicate has to be asked again when
    // its turn comes.
    goesOn = false;
    QCoreApplication::processEvents();
    QCOMPARE(questionsAsked(prompter), 0);
    QVERIFY(!question.isAsking());

    // A new run drops the question still to come.
    goesOn = true;
    feed(question, u"UUU"_s);
    // goesOn stays true here, so it is reset alone that keeps the question from being shown.
    question.reset();
    QCoreApplication::processEvents();
    QCOMPARE(questionsAsked(prompter), 0);
}

QTEST_GUILESS_MAIN(TestUnreachableServerQuestion)
#include "TestUnreachableServerQuestion.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#include "WidgetPrompter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// The real prompts, answered by finding the modal dialog once it is up.
class TestWidgetPrompter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests in the order declared here;
    // openedQuestionsReturnAtOnce_data is no test itself but supplies the rows for the slot of the
    // same name.
    void saveAppliesDefaultExtensionAndKeepsFilterIndex();
    void saveStartsWithChosenFilter();
    void openMultipleFiles();
    void cancelledDialogChangesNothing();
    void openGivesBackTheFileChosen();
    void firstDialogOpensInTheHomeFolder();
    void inputBoxAnswerOrDefault();
    void askYesNo();
    void askYesNoCancel();
    void boxesAreTitledAndShowPlainText();
    void openedQuestionsReturnAtOnce_data();
    void openedQuestionsReturnAtOnce();

private:
    // Runs `answer` on the first modal widget of type T once it is shown.
    template <typename T> void whenShown(std::function<void(T *)> answer);
};

// The file dialog reads its folder on a thread of its own: an answer given
// before it has may not close it, so the answer is given again until the
// dialog goes, and a dialog still up after ten seconds is closed, so that a
// test fails rather than hangs.
template <typename T> void TestWidgetPrompter::whenShown(std::function<void(T *)> answer)
{
    // The tick only fires once an event loop runs, which is inside the blocking prompt. So
    // whenShown has to be called before the call that opens the dialog, and it returns at once.
    auto *timer = new QTimer(this);
    // The clocks and the pointer are shared with the lambda because it runs after this function
    // has returned. Each call has its own set, so a finished timer does not answer the next
    // dialog.
    auto deadline = std::make_shared<QElapsedTimer>();
    auto lastAnswer = std::make_shared<QElapsedTimer>();
    auto answered = std::make_shared<QPointer<T>>();
    deadline->start();
    connect(timer, &QTimer::timeout, this, [timer, deadline, lastAnswer, answered, answer] {
        // This runs inside the timer's own signal, so the timer is deleted later, not on the spot:
        // deleting it here would destroy the lambda while it runs.
        const auto finish = [timer] {
            timer->stop();
            timer->deleteLater();
        };
        // An elapsed timer is invalid until started, so this clock also serves as the flag for "a
        // dialog has been answered".
        if (lastAnswer->isValid()) {
            // Done once the dialog answered has gone; otherwise answered again.
            T *dialog = answered->data();
            // The QPointer turns null when the dialog is destroyed; a dialog that is only hidden
            // counts as gone too.
            if (!dialog || !dialog->isVisible())
                return finish();
            // With a tick every 20 ms, the answer is repeated at the first tick past 300 ms. An
            // answer may thus run several times and must give the same outcome when it does.
            if (lastAnswer->elapsed() > 300) {
                lastAnswer->start();
                answer(dialog);
            }
        } else if (auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget())) {
            *answered = dialog;
            // The clock starts before the answer runs, so the 300 ms count from the start of the
            // answer.
            lastAnswer->start();
            answer(dialog);
        }
        // Reached both when no dialog of type T came up and when one was answered but stayed. The
        // widget closed is whichever is modal then, of whatever type, so that the blocked prompt
        // returns and the test's own checks can fail.
        if (deadline->elapsed() > 10000) {
            finish();
            if (QWidget *other = QApplication::activeModalWidget())
                other->close();
        }
    });
    timer->start(20);
}

void TestWidgetPrompter::saveAppliesDefaultExtensionAndKeepsFilterIndex()
{
    QTemporaryDir dir;
    WidgetPrompter prompter;
    FileDialogState state;
    // Labels and patterns alternate between the bars, so these four fields make two filters.
    state.filter = u"Текстовые документы (*.txt)|*.txt|Все файлы (*.*)|*.*"_qs;
    state.defaultExt = u"txt"_qs;
    // The folder of the starting name is the one the dialog is expected to open in: the bare name
    // selected below has to come back inside it.
    state.fileName = dir.filePath(u"start"_qs);
    QStringList shownFilters;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        shownFilters = dialog->nameFilters();
        // The text is taken from the dialog's own list, so it matches however the prompter words
        // its filters. The second pattern, *.*, names no extension, so the .txt expected below is
        // that of defaultExt.
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        dialog->selectFile(u"отчет"_qs);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept is protected
    });
    QVERIFY(prompter.executeSave(state));
    QCOMPARE(shownFilters.size(), 2);
    QCOMPARE(state.fileName, dir.filePath(u"отчет.txt"_qs));
    QCOMPARE(state.files, QStringList { state.fileName });
    // The index counts from 1: at(1) in the dialog's list is filter 2 here.
    QCOMPARE(state.filterIndex, 2);
}

void TestWidgetPrompter::saveStartsWithChosenFilter()
{
    QTemporaryDir dir;
    WidgetPrompter prompter;
    FileDialogState state;
    state.filter = u"A|*.a|B|*.b"_qs;
    // Counted from 1, so 2 means the pair B|*.b.
    state.filterIndex = 2;
    state.fileName = dir.filePath(u"x.b"_qs);
    QString selected;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        selected = dialog->selectedNameFilter();
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept is protected
    });
    QVERIFY(prompter.executeSave(state));
    QCOMPARE(selected, u"B"_qs); // shown without the patterns
    QCOMPARE(state.fileName, dir.filePath(u"x.b"_qs));
}

void TestWidgetPrompter::openMultipleFiles()
{
    QTemporaryDir dir;
    // The mode for existing files accepts only names found on disk, so both files are made first,
    // empty; each is closed as its QFile leaves the loop body.
    for (const QString &name : { u"a.txt"_qs, u"b.txt"_qs }) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    WidgetPrompter prompter;
    FileDialogState state;
    state.filter = u"Все файлы (*.*)|*.*"_qs;
    state.allowMultiple = true;
    state.fileName = dir.filePath(u"a.txt"_qs);
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        // A check that fails in here returns from the lambda alone. The dialog then stays up until
        // whenShown closes it at its deadline.
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        // As the user types two names into the name field.
        auto *nameEdit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_qs);
        QVERIFY(nameEdit);
        // Quotes around each name, with a space between, are how Qt's dialog tells several names
        // apart in one field.
        nameEdit->setText(u"\"a.txt\" \"b.txt\""_qs);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept is protected
    });
    QVERIFY(prompter.executeOpen(state));
    QCOMPARE(state.files.size(), 2);
    // The order of the two files is left open; only fileName is tied to the first of them.
    QVERIFY(state.files.contains(dir.filePath(u"a.txt"_qs)));
    QVERIFY(state.files.contains(dir.filePath(u"b.txt"_qs)));
    QCOMPARE(state.fileName, state.files.first());
}

void TestWidgetPrompter::cancelledDialogChangesNothing()
{
    WidgetPrompter prompter;
    FileDialogState state;
    state.filter = u"A|*.a|B|*.b"_qs;
    state.fileName = u"/tmp/keep.a"_qs;
    whenShown<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    QVERIFY(!prompter.executeOpen(state));
    QCOMPARE(state.fileName, u"/tmp/keep.a"_qs);
    // The index was not set above, so this is the value a fresh FileDialogState starts with: the
    // first filter.
    QCOMPARE(state.filterIndex, 1);
}

// An existing file without an extension comes back as it is: an open
// dialog has nothing to add a default extension to.
void TestWidgetPrompter::openGivesBackTheFileChosen()
{
    QTemporaryDir dir;
    QFile contract(dir.filePath(u"contract"_qs));
    QVERIFY(contract.open(QIODevice::WriteOnly));
    contract.close();
    WidgetPrompter prompter;
    FileDialogState state;
    state.filter = u"Все файлы (*.*)|*.*"_qs;
    // Set so that an added extension would show: the result would then be contract.txt, not
    // contract.
    state.defaultExt = u"txt"_qs;
    state.allowMultiple = true;
    state.fileName = dir.filePath(u"contract"_qs);
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        auto *nameEdit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_qs);
        QVERIFY(nameEdit);
        nameEdit->setText(u"contract"_qs);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept is protected
    });
    QVERIFY(prompter.executeOpen(state));
    QCOMPARE(state.fileName, dir.filePath(u"contract"_qs));
    QCOMPARE(state.files, QStringList { dir.filePath(u"contract"_qs) });
}

// Never the working directory: the home folder first, then the last folder used.
void TestWidgetPrompter::firstDialogOpensInTheHomeFolder()
{
    QTemporaryDir home;
    QTemporaryDir other;
    const QByteArray oldHome = qgetenv("HOME");
    // QDir::homePath() reads HOME on Unix, so the change holds for the whole process until it is
    // put back below.
    qputenv("HOME", QFile::encodeName(home.path()));
    QFile chosen(other.filePath(u"list.txt"_qs));
    QVERIFY(chosen.open(QIODevice::WriteOnly));
    chosen.close();

    WidgetPrompter prompter;
    FileDialogState state;
    state.filter = u"Все файлы (*.*)|*.*"_qs;
    QString firstFolder;
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        // The answer may run again after the path has been typed, so only the first reading
        // counts.
        if (firstFolder.isEmpty())
            firstFolder = dialog->directory().absolutePath();
        // As the user types the whole path into the name field.
        auto *nameEdit = dialog->findChild<QLineEdit *>(u"fileNameEdit"_qs);
        QVERIFY(nameEdit);
        nameEdit->setText(chosen.fileName());
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept is protected
    });
    // Kept for later, not checked here: a failed check would leave the test before HOME is
    // restored.
    const bool accepted = prompter.executeOpen(state);
    QString secondFolder;
    // Without a name in the state, the second dialog can take its folder only from what was
    // remembered of the first.
    state.fileName.clear();
    whenShown<QFileDialog>([&](QFileDialog *dialog) {
        if (secondFolder.isEmpty())
            secondFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    prompter.executeOpen(state);
    // Restored ahead of the checks below, since a failing one returns at once and later tests
    // would run with the temporary home.
    qputenv("HOME", oldHome);

    QVERIFY(accepted);
    QCOMPARE(firstFolder, QDir(home.path()).absolutePath());
    QCOMPARE(secondFolder, QDir(other.path()).absolutePath());
}

void TestWidgetPrompter::inputBoxAnswerOrDefault()
{
    WidgetPrompter prompter;
    whenShown<QInputDialog>([](QInputDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), u" Введите правильный E-Mail"_qs);
        QCOMPARE(dialog->labelText(), u"Образец:"_qs);
        // The brackets and the text in them must come back unchanged.
        dialog->setTextValue(u"a@b.ru[Иван]"_qs);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept is protected
    });
    QCOMPARE(
        prompter.inputBox(u" Введите правильный E-Mail"_qs, u"Образец:"_qs, QString()), u"a@b.ru[Иван]"_qs);

    whenShown<QInputDialog>([](QInputDialog *dialog) {
        // Text is entered before the cancel to show that it is dropped: the result is the default,
        // not "typed".
        dialog->setTextValue(u"typed"_qs);
        dialog->reject();
    });
    QCOMPARE(prompter.inputBox(u"c"_qs, u"p"_qs, u"default"_qs), u"default"_qs);

    // The box is wide enough for its title beside the title bar's buttons.
    const QString title = u"Вставить ссылку в письмо для всех получателей"_qs;
    int width = 0;
    whenShown<QInputDialog>([&](QInputDialog *dialog) {
        width = dialog->width();
        dialog->reject();
    });
    prompter.inputBox(title, u"Адрес:"_qs, QString());
    // The title is measured in the title bar's font and 100 pixels are added: a title 300 pixels
    // wide asks for a box of at least 400. On failure the actual width is printed.
    QVERIFY2(
        width >= QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title) + 100,
        qPrintable(QString::number(width)));
}

void TestWidgetPrompter::askYesNo()
{
    WidgetPrompter prompter;
    whenShown<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    QVERIFY(prompter.askYesNo(u"Вопрос"_qs, u"Да?"_qs));
    whenShown<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
    QVERIFY(!prompter.askYesNo(u"Вопрос"_qs, u"Да?"_qs));
}

// Each of the three buttons gives its answer; Escape is Cancel. The buttons
// are Qt's standard ones, which Qt's translation calls Да / Нет / Отмена
// (TestRussianTranslations).
void TestWidgetPrompter::askYesNoCancel()
{
    WidgetPrompter prompter;
    QMessageBox::StandardButtons buttons;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        buttons = box->standardButtons();
        box->button(QMessageBox::Yes)->click();
    });
    QCOMPARE(prompter.askYesNoCancel(u"Вопрос"_qs, u"Как?"_qs), Prompter::Choice::Yes);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    whenShown<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
    QCOMPARE(prompter.askYesNoCancel(u"Вопрос"_qs, u"Как?"_qs), Prompter::Choice::No);
    // The key goes to the box itself, which maps Escape to its Cancel button.
    whenShown<QMessageBox>([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
    QCOMPARE(prompter.askYesNoCancel(u"Вопрос"_qs, u"Как?"_qs), Prompter::Choice::Cancel);
}

// Entries and file names in a box are never drawn as markup.
void TestWidgetPrompter::boxesAreTitledAndShowPlainText()
{
    WidgetPrompter prompter;
    QString title;
    // Starts as AutoText, under which the <b> below would be drawn as bold, so PlainText can only
    // have come from the box.
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    whenShown<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        format = box->textFormat();
        text = box->text();
        box->accept();
    });
    prompter.showError(u"Не удалось открыть файл \"<b>отчёт</b>.txt\""_qs);
    QCOMPARE(title, u"Tarnwick"_qs);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(text, u"Не удалось открыть файл \"<b>отчёт</b>.txt\""_qs);
}

void TestWidgetPrompter::openedQuestionsReturnAtOnce_data()
{
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer"); // -1: none yet
    // "Yes" and "No" stand for the standard buttons, "Escape" and "Enter" for keys, and other
    // values for the label of a button. The number is 1 for an answer of true and 0 for false.
    QTest::newRow("yes/no: Yes") << u"yes/no"_qs << u"Yes"_qs << 1;
    QTest::newRow("yes/no: No") << u"yes/no"_qs << u"No"_qs << 0;
    QTest::newRow("yes/no: closed") << u"yes/no"_qs << u"Escape"_qs << 0;
    QTest::newRow("certificate: trusted") << u"certificate"_qs << u"Доверять этому сертификату"_qs << 1;
    QTest::newRow("certificate: cancelled") << u"certificate"_qs << u"Отмена"_qs << 0;
    QTest::newRow("certificate: closed") << u"certificate"_qs << u"Escape"_qs << 0;
    QTest::newRow("confirm: sent") << u"confirm"_qs << u"Отправить без темы"_qs << 1;
    QTest::newRow("confirm: cancelled") << u"confirm"_qs << u"Отмена"_qs << 0;
    QTest::newRow("confirm: closed") << u"confirm"_qs << u"Escape"_qs << 0;
    // Enter must not carry out the action, so here it counts as a refusal.
    QTest::newRow("confirm: Enter") << u"confirm"_qs << u"Enter"_qs << 0;
}

// open…() shows the box and returns before any answer; the box's answer
// reaches the callback once, and the box goes away by itself.
void TestWidgetPrompter::openedQuestionsReturnAtOnce()
{
    QFETCH(QString, question);
    QFETCH(QString, button);
    QFETCH(int, answer);
    WidgetPrompter prompter;
    // A list, not a single flag, so that a missing call and a second call both show up.
    QList<bool> answers;
    QString title = u"Подтверждение"_qs;
    if (question == u"certificate"_qs) {
        prompter.openTrustCertificate(u"Сертификат <b>127.0.0.1</b>"_qs, [&](bool yes) { answers << yes; });
        // This call takes no title, so the box is expected to carry the prompter's general one.
        title = WidgetPrompter::boxTitle();
    } else if (question == u"confirm"_qs) {
        title = u"Письмо без темы"_qs;
        prompter.openConfirm(
            title, u"У письма нет темы."_qs, u"Отправить без темы"_qs, [&](bool yes) { answers << yes; });
    } else {
        prompter.openYesNo(title, u"Выйти?"_qs, [&](bool yes) { answers << yes; });
    }
    QVERIFY(answers.isEmpty());
    QPointer<QMessageBox> box;
    // Waiting here runs the event loop until the box is the active modal widget; the assignment
    // inside the condition keeps the pointer for the steps below.
    QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())), 5000);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->windowTitle(), title);
    if (question == u"confirm"_qs) {
        // The action and «Отмена», nothing else.
        QStringList labels;
        for (QAbstractButton *each : box->buttons())
            labels << each->text().remove(u'&');
        // The order of buttons differs between platforms, so the labels are compared sorted.
        labels.sort();
        QCOMPARE(labels, (QStringList { u"Отмена"_qs, u"Отправить без темы"_qs }));
    }
    if (button == u"Enter"_qs) {
        QTest::keyClick(box, Qt::Key_Return);
    } else if (button == u"Escape"_qs) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else {
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *each : box->buttons()) {
            // Standard buttons are matched by their role in the box, whatever their label says in
            // the current language; the others are matched by label, without the & that marks the
            // shortcut letter.
            const QMessageBox::StandardButton standard = box->standardButton(each);
            if (each->text().remove(u'&') == button || (standard == QMessageBox::Yes && button == u"Yes"_qs)
                || (standard == QMessageBox::No && button == u"No"_qs))
                chosen = each;
        }
        QVERIFY(chosen);
        chosen->click();
    }
    // The pointer turns null only when the box is deleted, so a box that is merely hidden does not
    // pass.
    QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 5000);
    // Exactly one answer is expected: an empty list or two entries fail as surely as the wrong
    // value.
    QCOMPARE(answers, QList<bool> { answer == 1 });
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included after
// it because the Q_OBJECT class is defined in a .cpp, not in a header.
QTEST_MAIN(TestWidgetPrompter)
#include "TestWidgetPrompter.moc"

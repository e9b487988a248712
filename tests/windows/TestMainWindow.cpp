// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorDocument.h"
#include "GuiTestMain.h"
#include "ProgramWindows.h"

#include <QAction>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

class TestTForm1 : public QObject, private ProgramWindows
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void startUpState();
    void menuItems_data();
    void menuItems();
    void menuBarOrder();
    void toolButtonsPerformTheirItems_data();
    void toolButtonsPerformTheirItems();
    void popupMenus();
    void popupMenuOfEachList_data();
    void popupMenuOfEachList();
    void attachmentHintIsTheListsTooltip();
    void progressBarLiesOverFirstPanel();
    void documentProgressMovesOnlyAShownBar();

    void addSortsAndCountsSizes();
    void addKeepsDuplicates();
    void cancelledAddRecomputesHint();
    void deleteNeedsSelection();
    void clearEmptiesList();
    void hugeFileAddsItsTrueSize();

    void reportSaveWritesCrLfLines();
    void reportSaveEmptyLogWritesEmptyFile();
    void reportSaveFailureIsShown();
    void reportClear();
    void reportAppendAndScroll();

    void messageMenuRoutesToEditor();
    void aboutShowsTwoLines();
    void settingsShowsDialogModally();

private:
    QString makeFile(const QString &name, qint64 size);

    std::unique_ptr<QTemporaryDir> m_files;
};

void TestTForm1::initTestCase()
{
    QVERIFY(m_home.isValid());
    createForm1();
    QVERIFY(showForm1AndWaitForDocument());
}

void TestTForm1::cleanupTestCase()
{
    m_form1.reset();
}

void TestTForm1::init()
{
    m_prompter.clear();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_form1->filesClearAction()->trigger();
}

QString TestTForm1::makeFile(const QString &name, qint64 size)
{
    const QString path = m_files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return path;
}

void TestTForm1::startUpState()
{
    // A fresh window, as the program shows it first.
    FakePrompter prompter;
    TForm1 form(prompter);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), u"Tarnwick v1.8"_qs);
    // The blank page loads asynchronously; then the log holds its one line.
    QTRY_VERIFY_WITH_TIMEOUT(!form.reportLines().isEmpty(), 20000);
    const QStringList report = form.reportLines();
    QCOMPARE(report.size(), 1);
    QCOMPARE(report.first(), u"> Кодировка: "_qs + form.editorDocument()->charset());
    QVERIFY(!form.editorDocument()->charset().isEmpty());
    QVERIFY(form.editorDocument()->hasDocument());
    QCOMPARE(form.statusText(), u" Готово"_qs);
    QCOMPARE(form.attachmentHint(), u"Всего пунктов: 0 Общий размер: 0 Байт"_qs);
    QVERIFY(form.attachmentFiles().isEmpty());
    QVERIFY(!form.isProgressBarVisible());
    QVERIFY(!form.progressBar()->isVisible());
    QCOMPARE(form.progressBar()->minimum(), 0);
    QCOMPARE(form.progressBar()->maximum(), 100);
    QCOMPARE(form.progressBar()->value(), 50);
    // No warning about the document's charset, nor any other box.
    QVERIFY(prompter.shown().isEmpty());

    QCOMPARE(form.openDialog().filter, u"Все файлы (*.*)|*.*"_qs);
    QCOMPARE(form.openDialog().defaultExt, u"txt"_qs);
    QVERIFY(form.openDialog().allowMultiple);
    QCOMPARE(form.saveDialog().filter, u"Текстовые документы (*.txt)|*.txt|Все файлы (*.*)|*.*"_qs);
    QCOMPARE(form.saveDialog().defaultExt, u"txt"_qs);
    QVERIFY(form.saveDialog().promptOverwrite);
}

void TestTForm1::menuItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::newRow("N8") << u"N8"_qs << u"Загрузить"_qs << QString();
    QTest::newRow("N9") << u"N9"_qs << u"Сохранить"_qs << QString();
    QTest::newRow("N15") << u"N15"_qs << u"Остановить загрузку"_qs << QString();
    QTest::newRow("N17") << u"N17"_qs << u"Обновить"_qs << QString();
    QTest::newRow("N11") << u"N11"_qs << u"Импорт"_qs << QString();
    QTest::newRow("N12") << u"N12"_qs << u"Эспорт"_qs << QString();
    QTest::newRow("N22") << u"N22"_qs << u"Очистить"_qs << QString();
    QTest::newRow("N19") << u"N19"_qs << u"Добавить"_qs << QString();
    QTest::newRow("N20") << u"N20"_qs << u"Удалить"_qs << QString();
    QTest::newRow("N23") << u"N23"_qs << u"Очистить"_qs << QString();
    QTest::newRow("N25") << u"N25"_qs << u"Настройки"_qs << u"Настройки"_qs;
    QTest::newRow("N28") << u"N28"_qs << u"Пуск"_qs << u"Отсылка письма"_qs;
    QTest::newRow("N29") << u"N29"_qs << u"Стоп"_qs << u"Остановка рассылки"_qs;
    QTest::newRow("N6") << u"N6"_qs << u"О программе"_qs << QString();
    QTest::newRow("N1") << u"N1"_qs << u"Сохранить"_qs << QString();
    QTest::newRow("N3") << u"N3"_qs << u"Очистить"_qs << QString();
    QTest::newRow("N13") << u"N13"_qs << u"Добавить"_qs << QString();
    QTest::newRow("N24") << u"N24"_qs << u"Удалить"_qs << QString();
    QTest::newRow("N31") << u"N31"_qs << u"Очистить"_qs << QString();
}

void TestTForm1::menuItems()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    const QAction *item = m_form1->findChild<QAction *>(name);
    QVERIFY(item);
    QCOMPARE(item->text(), caption);
    if (!hint.isEmpty())
        QCOMPARE(item->toolTip(), hint);
    QVERIFY(item->shortcut().isEmpty());
    QVERIFY(!item->text().contains(QLatin1Char('&')));
    QVERIFY(!item->isIconVisibleInMenu() || item->icon().isNull());
}

void TestTForm1::menuBarOrder()
{
    QStringList titles;
    for (const QAction *menu : m_form1->menuBar()->actions())
        titles.append(menu->text());
    QCOMPARE(
        titles, (QStringList { u"Сообщение"_qs, u"Файлы"_qs, u"Сервис"_qs, u"Отсылка"_qs, u"Справка"_qs }));

    const auto captions = [](const QMenu *menu) {
        QStringList items;
        for (const QAction *item : menu->actions())
            items.append(item->isSeparator() ? u"-"_qs : item->text());
        return items;
    };
    const QMenu *message = m_form1->menuBar()->actions().at(0)->menu();
    QCOMPARE(captions(message),
        (QStringList { u"Загрузить"_qs, u"Сохранить"_qs, u"-"_qs, u"Остановить загрузку"_qs, u"-"_qs,
            u"Обновить"_qs, u"-"_qs, u"Импорт"_qs, u"Эспорт"_qs, u"-"_qs, u"Очистить"_qs }));
    const QMenu *files = m_form1->menuBar()->actions().at(1)->menu();
    QCOMPARE(captions(files), (QStringList { u"Добавить"_qs, u"Удалить"_qs, u"-"_qs, u"Очистить"_qs }));
}

void TestTForm1::toolButtonsPerformTheirItems_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("item");
    QTest::newRow("settings") << u"ToolButton1"_qs << u"N25"_qs;
    QTest::newRow("start") << u"ToolButton4"_qs << u"N28"_qs;
    QTest::newRow("stop") << u"ToolButton5"_qs << u"N29"_qs;
}

void TestTForm1::toolButtonsPerformTheirItems()
{
    QFETCH(QString, button);
    QFETCH(QString, item);
    const QToolButton *tool = m_form1->findChild<QToolButton *>(button);
    QAction *action = m_form1->findChild<QAction *>(item);
    QVERIFY(tool && action);
    QCOMPARE(tool->defaultAction(), action);
    QCOMPARE(tool->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QCOMPARE(tool->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!tool->icon().isNull());
    QCOMPARE(tool->toolTip(), action->toolTip());
}

void TestTForm1::popupMenus()
{
    // The popup items perform the Files menu's items.
    const QString a = makeFile(u"a.txt"_qs, 10);
    m_prompter.queueFiles({ a });
    action("N13")->trigger();
    QCOMPARE(m_form1->attachmentFiles(), QStringList { a });

    list("ListBox1")->setCurrentRow(0);
    action("N24")->trigger();
    QVERIFY(m_form1->attachmentFiles().isEmpty());

    m_prompter.queueFiles({ a });
    action("N13")->trigger();
    action("N31")->trigger();
    QVERIFY(m_form1->attachmentFiles().isEmpty());
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 0 Общий размер: 0 Байт"_qs);
}

void TestTForm1::popupMenuOfEachList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("report") << u"ListBox2"_qs << QStringList { u"N1"_qs, QString(), u"N3"_qs };
    QTest::newRow("attachments") << u"ListBox1"_qs
                                 << QStringList { u"N13"_qs, u"N24"_qs, QString(), u"N31"_qs };
}

// A right click on a list opens its own popup menu, items in menu order
// (an empty name for a separator).
void TestTForm1::popupMenuOfEachList()
{
    QFETCH(QString, list);
    QFETCH(QStringList, items);
    QListWidget *target = m_form1->findChild<QListWidget *>(list);
    QVERIFY(target);
    QCOMPARE(target->contextMenuPolicy(), Qt::CustomContextMenu);
    QStringList shown;
    QTimer::singleShot(0, this, [&shown] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (const QAction *item : menu->actions())
                shown.append(item->isSeparator() ? QString() : item->objectName());
            menu->close();
        }
    });
    emit target->customContextMenuRequested(QPoint(5, 5));
    QCOMPARE(shown, items);
}

void TestTForm1::attachmentHintIsTheListsTooltip()
{
    m_prompter.queueFiles({ makeFile(u"a.bin"_qs, 10), makeFile(u"b.bin"_qs, 20) });
    m_form1->N19Click();
    QListWidget *attachments = list("ListBox1");
    // Over an item and over the empty part of the list alike.
    for (const QPoint at : { attachments->visualItemRect(attachments->item(0)).center(),
             QPoint(5, attachments->viewport()->height() - 3) }) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, at, attachments->viewport()->mapToGlobal(at));
        QApplication::sendEvent(attachments->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), u"Всего пунктов: 2 Общий размер: 30 Байт"_qs);
    }
    QToolTip::hideText();
}

// The bar covers the status bar's first panel and leaves the status text
// beside it in view.
void TestTForm1::progressBarLiesOverFirstPanel()
{
    QStatusBar *status = m_form1->statusBar();
    QLabel *text = status->findChild<QLabel *>(u"StatusPanel1"_qs);
    QVERIFY(text);
    m_form1->setProgressBarVisible(true);
    QVERIFY(m_form1->progressBar()->isVisible());
    QTRY_VERIFY(m_form1->progressBar()->width() > 150);
    const QRect bar(m_form1->progressBar()->mapTo(status, QPoint(0, 0)), m_form1->progressBar()->size());
    const QRect textRect(text->mapTo(status, QPoint(0, 0)), text->size());
    QVERIFY2(status->rect().contains(bar), qPrintable(u"bar at %1,%2"_qs.arg(bar.x()).arg(bar.y())));
    QVERIFY2(bar.left() <= 8, qPrintable(QString::number(bar.left())));
    QVERIFY(bar.width() < 200);
    QVERIFY(bar.right() < textRect.left());
    QVERIFY(text->isVisible());
    m_form1->setProgressBarVisible(false);
    QVERIFY(!m_form1->progressBar()->isVisible());
}

void TestTForm1::documentProgressMovesOnlyAShownBar()
{
    QProgressBar *bar = m_form1->progressBar();
    m_form1->setProgressBarVisible(false);
    bar->setRange(0, 100);
    bar->setValue(50);
    emit m_form1->editorDocument()->progressChanged(10, 40);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 50);

    m_form1->setProgressBarVisible(true);
    emit m_form1->editorDocument()->progressChanged(10, 40);
    QCOMPARE(bar->maximum(), 40);
    QCOMPARE(bar->value(), 10);
    m_form1->setProgressBarVisible(false);
}

void TestTForm1::addSortsAndCountsSizes()
{
    const QString b = makeFile(u"b.bin"_qs, 20);
    const QString a = makeFile(u"A.bin"_qs, 10);
    const QString c = makeFile(u"c.bin"_qs, 0);
    m_form1->openDialog().fileName = u"left over"_qs;
    m_form1->openDialog().filter = u"Другой|*.x"_qs;
    m_prompter.queueFiles({ b, a });
    m_form1->N19Click();

    QCOMPARE(m_prompter.shown().size(), 1);
    const FileDialogState shown = m_prompter.shown().first().dialog;
    QVERIFY(shown.fileName.isEmpty());
    QCOMPARE(shown.filter, u"Все файлы (*.*)|*.*"_qs);
    QVERIFY(shown.allowMultiple);

    QCOMPARE(m_form1->attachmentFiles(), (QStringList { a, b }));
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 2 Общий размер: 30 Байт"_qs);

    m_prompter.queueFiles({ c });
    m_form1->N19Click();
    QCOMPARE(m_form1->attachmentFiles(), (QStringList { a, b, c }));
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 3 Общий размер: 30 Байт"_qs);
}

void TestTForm1::addKeepsDuplicates()
{
    const QString a = makeFile(u"a.bin"_qs, 10);
    m_prompter.queueFiles({ a });
    m_form1->N19Click();
    m_prompter.queueFiles({ a });
    m_form1->N19Click();
    QCOMPARE(m_form1->attachmentFiles(), (QStringList { a, a }));
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 2 Общий размер: 20 Байт"_qs);
}

void TestTForm1::cancelledAddRecomputesHint()
{
    const QString a = makeFile(u"a.bin"_qs, 10);
    const QString b = makeFile(u"b.bin"_qs, 20);
    m_prompter.queueFiles({ a, b });
    m_form1->N19Click();
    QVERIFY(QFile::remove(b));
    m_form1->N19Click(); // cancelled
    QCOMPARE(m_form1->attachmentFiles(), (QStringList { a, b }));
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 2 Общий размер: 10 Байт"_qs);
}

void TestTForm1::deleteNeedsSelection()
{
    const QString a = makeFile(u"a.bin"_qs, 10);
    const QString b = makeFile(u"b.bin"_qs, 20);
    m_prompter.queueFiles({ a, b });
    m_form1->N19Click();
    list("ListBox1")->clearSelection();
    m_form1->N20Click();
    QCOMPARE(m_form1->attachmentFiles().size(), 2);

    list("ListBox1")->setCurrentRow(1);
    m_form1->N20Click();
    QCOMPARE(m_form1->attachmentFiles(), QStringList { a });
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 1 Общий размер: 10 Байт"_qs);
}

void TestTForm1::clearEmptiesList()
{
    m_prompter.queueFiles({ makeFile(u"a.bin"_qs, 10) });
    m_form1->N19Click();
    m_form1->N23Click();
    QVERIFY(m_form1->attachmentFiles().isEmpty());
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 0 Общий размер: 0 Байт"_qs);
}

void TestTForm1::hugeFileAddsItsTrueSize()
{
    const QString big = makeFile(u"big.bin"_qs, 3LL * 1024 * 1024 * 1024);
    if (big.isEmpty())
        QSKIP("the file system cannot hold a sparse 3 GiB file");
    m_prompter.queueFiles({ big });
    m_form1->N19Click();
    QCOMPARE(m_form1->attachmentHint(), u"Всего пунктов: 1 Общий размер: 3221225472 Байт"_qs);
}

void TestTForm1::reportSaveWritesCrLfLines()
{
    m_form1->clearReport();
    m_form1->appendReportLine(u"> Отправка на: a@b.ru"_qs);
    m_form1->appendReportLine(u">"_qs);
    const QString path = m_files->filePath(u"report.txt"_qs);
    m_form1->saveDialog().fileName = u"old.txt"_qs;
    m_prompter.queueFiles({ path });
    m_form1->N1Click();

    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::Save);
    QVERIFY(m_prompter.shown().first().dialog.fileName.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), u"> Отправка на: a@b.ru\r\n>\r\n"_qs.toUtf8());
    QCOMPARE(m_form1->reportLines().size(), 2);
}

void TestTForm1::reportSaveEmptyLogWritesEmptyFile()
{
    m_form1->clearReport();
    const QString path = m_files->filePath(u"empty.txt"_qs);
    m_prompter.queueFiles({ path });
    m_form1->N1Click();
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestTForm1::reportSaveFailureIsShown()
{
    m_form1->clearReport();
    m_form1->appendReportLine(u"line"_qs);
    const QString path = m_files->filePath(u"missing/report.txt"_qs);
    m_prompter.queueFiles({ path });
    m_form1->N1Click();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    QVERIFY(m_prompter.shown().last().text.contains(path));
    QCOMPARE(m_form1->reportLines(), QStringList { u"line"_qs });
}

void TestTForm1::reportClear()
{
    m_form1->appendReportLine(u"line"_qs);
    action("N3")->trigger();
    QVERIFY(m_form1->reportLines().isEmpty());
}

void TestTForm1::reportAppendAndScroll()
{
    m_form1->clearReport();
    for (int i = 0; i < 50; ++i)
        m_form1->appendReportLine(QString::number(i));
    m_form1->ScrollReportToEnd();
    QCOMPARE(list("ListBox2")->currentRow(), 49);
    m_form1->ReportCharset();
    QCOMPARE(
        m_form1->reportLines(), QStringList { u"> Кодировка: "_qs + m_form1->editorDocument()->charset() });
}

void TestTForm1::messageMenuRoutesToEditor()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_form1->editorDocument()->hasDocument(), 20000);
    const QString path = m_files->filePath(u"письмо.txt"_qs);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(u"Привет, мир"_qs.toUtf8());
    file.close();
    m_form1->appendReportLine(u"old line"_qs);

    // The bar over the status bar shows while the document loads.
    bool barShownWhileLoading = false;
    const auto watch = connect(m_form1->editorDocument(), &EditorDocument::readyStateChanged, this,
        [this, &barShownWhileLoading](int state) {
            if (state >= EditorDocument::Interactive)
                barShownWhileLoading = m_form1->progressBar()->isVisible();
        });
    m_prompter.queueFiles({ path });
    action("N8")->trigger();
    disconnect(watch);
    QVERIFY(barShownWhileLoading);
    QTRY_VERIFY_WITH_TIMEOUT(m_form1->editorDocument()->bodyText().contains(u"Привет, мир"_qs), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_form1->reportLines().size(), 1, 20000);
    QVERIFY(m_form1->reportLines().first().startsWith(u"> Кодировка: "_qs));
    QCOMPARE(m_form1->statusText(), u" Готово"_qs);
    QVERIFY(!m_form1->isProgressBarVisible());

    action("N22")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(m_form1->editorDocument()->bodyText().trimmed().isEmpty(), 20000);
}

void TestTForm1::aboutShowsTwoLines()
{
    action("N6")->trigger();
    QCOMPARE(m_prompter.messages().size(), 1);
    const QStringList lines = m_prompter.messages().first().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.first().startsWith(u"Tarnwick v1.8"_qs));
    QVERIFY(lines.first().size() > QStringLiteral("Tarnwick v1.8").size());
    QVERIFY(!lines.last().isEmpty());
}

void TestTForm1::settingsShowsDialogModally()
{
    TForm2 form2(*m_form1);
    m_form1->setSettingsDialog(&form2);
    bool wasModal = false;
    QTimer::singleShot(0, &form2, [&] {
        wasModal = form2.isVisible() && form2.isModal();
        form2.close();
    });
    action("N25")->trigger();
    m_form1->setSettingsDialog(nullptr);
    QVERIFY(wasModal);
    QVERIFY(!form2.isVisible());
}

TARNWICK_GUI_TEST_MAIN(TestTForm1)
#include "TestTForm1.moc"

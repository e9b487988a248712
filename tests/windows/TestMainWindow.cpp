// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorDocument.h"
#include "GuiTestMain.h"
#include "LetterToolbar.h"
#include "MailingRun.h"
#include "ProgramFixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

using namespace Qt::StringLiterals;

// The main window: its commands, the attachment list, the report log and the
// status bar, within the whole program.
class TestMainWindow : public QObject, private ProgramFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once before the tests, cleanupTestCase() once after them, and
    // init() before each test function and before each row of a data-driven one. One program
    // instance thus serves the whole class, and state that init() does not reset carries over from
    // test to test.
    void initTestCase();
    void cleanupTestCase();
    void init();

    // Qt Test runs the slots in the order they are declared, so startUpState() has to stay ahead
    // of the others. Its checks on the single report line, the bar at 50 and the dialogs' defaults
    // no longer hold once later tests have worked on the same window.
    void startUpState();
    void menuItems_data();
    void menuItems();
    void menuBarOrder();
    void toolButtonsPerformTheirItems_data();
    void toolButtonsPerformTheirItems();
    void popupMenus();
    void personalAttachmentIsAFolderAndAPattern();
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
    void reportAppendScrollsToLastLine();

    void messageMenuRoutesToEditor();
    void startIsOffWhileTheLetterLoads();
    void aboutShowsTwoLines();
    void settingsOpenWindowModalWithoutWaiting();

private:
    // Returns the full path of a file of the given size in the current test's folder, or an empty
    // string if the file cannot be created or resized.
    QString makeFile(const QString &name, qint64 size);
    QListWidget *attachments() const { return child<QListWidget>("attachmentList"); }
    QListView *reportView() const { return child<QListView>("reportLog"); }

    // Replaced by init() for each test. Destroying the old QTemporaryDir removes its folder, so
    // paths made in one test are not to be used in the next.
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestMainWindow::initTestCase()
{
    // A failing QVERIFY returns from the function, so the program is not started without a valid
    // home folder.
    QVERIFY(m_home.isValid());
    startProgram();
    QVERIFY(showMainWindowAndWaitForDocument());
}

void TestMainWindow::cleanupTestCase()
{
    stopProgram();
}

void TestMainWindow::init()
{
    // Drops the answers left in the queue and the boxes recorded so far. Tests such as
    // addSortsAndCountsSizes() compare the number of shown boxes with 1 and would otherwise count
    // those of earlier tests.
    m_prompter.clear();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    // Only the attachment list is emptied here. The report log and the progress bar keep what the
    // last test left, so tests that depend on them call clearReport() or set the bar's range and
    // value themselves.
    mainWindow().actionClearAttachments()->trigger();
}

QString TestMainWindow::makeFile(const QString &name, qint64 size)
{
    const QString path = m_files->filePath(name);
    QFile file(path);
    // resize() extends the file without writing its content, which lets hugeFileAddsItsTrueSize()
    // ask for 3 GiB without filling the disk where sparse files are supported. It is tried only if
    // the file has opened.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return path;
}

// Runs first: the window as the program shows it at start.
void TestMainWindow::startUpState()
{
    MainWindow &window = mainWindow();
    QCOMPARE(window.windowTitle(), u"Tarnwick v1.8"_s);
    // The blank page loads asynchronously; then the log holds its one line.
    QTRY_VERIFY_WITH_TIMEOUT(!window.reportLines().isEmpty(), documentTimeoutMs);
    const QStringList report = window.reportLines();
    QCOMPARE(report.size(), 1);
    QVERIFY2(report.first().startsWith(u"> Кодировка: "_s), qPrintable(report.first()));
    // Together with the prefix check this demands some charset name after the colon without fixing
    // which one.
    QVERIFY(report.first().size() > u"> Кодировка: "_s.size());
    QCOMPARE(window.statusText(), u" Готово"_s);
    QCOMPARE(window.attachmentTooltip(), u"Всего пунктов: 0 Общий размер: 0 Байт"_s);
    QVERIFY(window.attachmentFiles().isEmpty());
    // The window's own answer and the widget's isVisible() are checked separately, because the
    // latter also depends on the parents being shown.
    QVERIFY(!window.isProgressBarVisible());
    QVERIFY(!window.progressBar()->isVisible());
    QCOMPARE(window.progressBar()->minimum(), 0);
    QCOMPARE(window.progressBar()->maximum(), 100);
    QCOMPARE(window.progressBar()->value(), 50);
    // No warning about the document's charset, nor any other box.
    QVERIFY(m_prompter.shown().isEmpty());
    // Nothing to send yet, nothing loading: Start is on, the run is idle.
    QVERIFY(window.actionStartMailing()->isEnabled());
    // The blank letter's font is named before anything is typed.
    QTRY_VERIFY_WITH_TIMEOUT(!window.letterToolbar()->fontBox()->currentText().isEmpty(), documentTimeoutMs);

    // The window keeps one state for its open dialog and one for its save dialog, and commands
    // reuse them. The defaults are read here before other tests write to them.
    QCOMPARE(window.openDialog().filter, u"Все файлы (*.*)|*.*"_s);
    QCOMPARE(window.openDialog().defaultExt, u"txt"_s);
    QVERIFY(window.openDialog().allowMultiple);
    QCOMPARE(window.saveDialog().filter, u"Текстовые документы (*.txt)|*.txt|Все файлы (*.*)|*.*"_s);
    QCOMPARE(window.saveDialog().defaultExt, u"txt"_s);
    QVERIFY(window.saveDialog().promptOverwrite);
}

void TestMainWindow::menuItems_data()
{
    // The column names must match the QFETCH variables in menuItems(). An empty hint marks an item
    // whose tooltip is not compared.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::newRow("load") << u"actionLoadLetter"_s << u"Загрузить"_s << QString();
    QTest::newRow("save as text") << u"actionSaveLetterAsText"_s << u"Сохранить"_s << QString();
    QTest::newRow("stop loading") << u"actionStopLoading"_s << u"Остановить загрузку"_s << QString();
    QTest::newRow("refresh") << u"actionRefreshLetter"_s << u"Обновить"_s << QString();
    QTest::newRow("import") << u"actionImportLetter"_s << u"Импорт"_s << QString();
    QTest::newRow("export") << u"actionExportLetter"_s << u"Эспорт"_s << QString();
    QTest::newRow("clear letter") << u"actionClearLetter"_s << u"Очистить"_s << QString();
    QTest::newRow("add files") << u"actionAddAttachments"_s << u"Добавить"_s << QString();
    QTest::newRow("add personal")
        << u"actionAddPersonalAttachment"_s << u"Добавить персональное вложение…"_s
        << u"Каждому адресату свой файл из одной папки, например «Счёт {{Номер}}.pdf»"_s;
    QTest::newRow("remove file") << u"actionRemoveAttachment"_s << u"Удалить"_s << QString();
    QTest::newRow("clear files") << u"actionClearAttachments"_s << u"Очистить"_s << QString();
    QTest::newRow("settings") << u"actionShowSettings"_s << u"Настройки"_s << u"Настройки"_s;
    QTest::newRow("start") << u"actionStartMailing"_s << u"Пуск"_s << u"Отсылка письма"_s;
    QTest::newRow("start at") << u"actionStartMailingAt"_s << u"Начать в…"_s
                              << u"Начать рассылку в выбранное время, пока программа открыта"_s;
    QTest::newRow("stop") << u"actionStopMailing"_s << u"Стоп"_s << u"Остановка рассылки"_s;
    QTest::newRow("about") << u"actionShowAbout"_s << u"О программе"_s << QString();
    QTest::newRow("save report") << u"actionSaveReport"_s << u"Сохранить"_s << QString();
    QTest::newRow("clear report") << u"actionClearReport"_s << u"Очистить"_s << QString();
}

void TestMainWindow::menuItems()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    // Looked up by object name, since captions repeat: «Очистить» belongs to the letter, the files
    // and the report alike.
    const QAction *item = mainWindow().findChild<QAction *>(name);
    QVERIFY(item);
    QCOMPARE(item->text(), caption);
    // QAction::toolTip() falls back to the action's text when none is set, so it is not empty for
    // rows without a hint and comparing it with an empty string would fail.
    if (!hint.isEmpty())
        QCOMPARE(item->toolTip(), hint);
    // No item may have a shortcut, nor, by the next check, an ampersand that would mark a mnemonic
    // letter.
    QVERIFY(item->shortcut().isEmpty());
    QVERIFY(!item->text().contains(QLatin1Char('&')));
    // The menus show no pictures.
    QVERIFY(!item->isIconVisibleInMenu() || item->icon().isNull());
}

void TestMainWindow::menuBarOrder()
{
    QStringList titles;
    for (const QAction *menu : mainWindow().menuBar()->actions())
        titles.append(menu->text());
    // The menus below are fetched by position, so this comparison has to come first. If it fails,
    // the function returns before a wrong menu is read.
    QCOMPARE(titles, (QStringList { u"Сообщение"_s, u"Файлы"_s, u"Сервис"_s, u"Отсылка"_s, u"Справка"_s }));

    // Separators become "-" in the result, so the grouping of the items is compared along with
    // their order.
    const auto captions = [](const QMenu *menu) {
        QStringList items;
        for (const QAction *item : menu->actions())
            items.append(item->isSeparator() ? u"-"_s : item->text());
        return items;
    };
    const QMenu *message = mainWindow().menuBar()->actions().at(0)->menu();
    QCOMPARE(captions(message),
        (QStringList { u"Загрузить"_s, u"Сохранить"_s, u"-"_s, u"Остановить загрузку"_s, u"-"_s,
            u"Обновить"_s, u"-"_s, u"Импорт"_s, u"Эспорт"_s, u"-"_s, u"Очистить"_s }));
    const QMenu *files = mainWindow().menuBar()->actions().at(1)->menu();
    QCOMPARE(captions(files),
        (QStringList {
            u"Добавить"_s, u"Добавить персональное вложение…"_s, u"Удалить"_s, u"-"_s, u"Очистить"_s }));
    QCOMPARE(captions(mainWindow().menuBar()->actions().at(3)->menu()),
        (QStringList { u"Пуск"_s, u"Начать в…"_s, u"Стоп"_s, u"-"_s, u"Отметить неудачные"_s, u"-"_s,
            u"Предпросмотр"_s, u"Пробное письмо"_s }));
}

void TestMainWindow::toolButtonsPerformTheirItems_data()
{
    QTest::addColumn<QString>("item");
    QTest::newRow("settings") << u"actionShowSettings"_s;
    QTest::newRow("start") << u"actionStartMailing"_s;
    QTest::newRow("stop") << u"actionStopMailing"_s;
}

void TestMainWindow::toolButtonsPerformTheirItems()
{
    QFETCH(QString, item);
    QAction *action = mainWindow().findChild<QAction *>(item);
    QVERIFY(action);
    const QToolBar *toolBar = mainWindow().findChild<QToolBar *>(u"toolBar"_s);
    QVERIFY(toolBar);
    // widgetForAction() gives the widget the tool bar shows for this action, or null if the action
    // is not on the bar, in which case the cast also gives null and the test stops at the next
    // line.
    const auto *tool = qobject_cast<QToolButton *>(toolBar->widgetForAction(action));
    QVERIFY(tool);
    QVERIFY(tool->isVisible());
    QCOMPARE(tool->defaultAction(), action);
    // The button shows its icon alone, so a missing icon would leave it blank; hence the check for
    // a non-null icon below.
    QCOMPARE(tool->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QCOMPARE(tool->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!tool->icon().isNull());
    QCOMPARE(tool->toolTip(), action->toolTip());
}

void TestMainWindow::popupMenus()
{
    // The popup items are the Files menu's items.
    const QString a = makeFile(u"a.txt"_s, 10);
    // The answer has to be queued before the command is triggered, because the command asks for
    // files while trigger() is running. It serves one dialog, so the next add queues it again.
    m_prompter.queueFiles({ a });
    mainWindow().actionAddAttachments()->trigger();
    QCOMPARE(mainWindow().attachmentFiles(), QStringList { a });

    // Makes the row current and selects it; the remove command acts on the selection, as
    // deleteNeedsSelection() shows.
    attachments()->setCurrentRow(0);
    mainWindow().actionRemoveAttachment()->trigger();
    QVERIFY(mainWindow().attachmentFiles().isEmpty());

    m_prompter.queueFiles({ a });
    mainWindow().actionAddAttachments()->trigger();
    mainWindow().actionClearAttachments()->trigger();
    QVERIFY(mainWindow().attachmentFiles().isEmpty());
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 0 Общий размер: 0 Байт"_s);
}

// «Добавить персональное вложение…»: any file of the folder names it, the
// pattern is typed. It goes to the run as a pattern, never as a file every
// letter carries, and stays after the ordinary files.
void TestMainWindow::personalAttachmentIsAFolderAndAPattern()
{
    const QString invoice = makeFile(u"Счёт 1042.pdf"_s, 10);
    m_prompter.queueFiles({ invoice });
    // Both answers are queued up front, since a single trigger() asks for the file and for the
    // pattern.
    m_prompter.queueInput(u"Счёт {{Номер}}.pdf"_s);
    mainWindow().actionAddPersonalAttachment()->trigger();
    // attachmentFiles() lists ordinary files only. A personal attachment appears in
    // personalAttachments() and as a row of the list widget, so the two counts differ on purpose.
    QVERIFY(mainWindow().attachmentFiles().isEmpty());
    QCOMPARE(mainWindow().personalAttachments().size(), 1);
    QCOMPARE(mainWindow().personalAttachments().first().folder(), m_files->path());
    QCOMPARE(mainWindow().personalAttachments().first().pattern(), u"Счёт {{Номер}}.pdf"_s);

    const QString a = makeFile(u"z.txt"_s, 10);
    m_prompter.queueFiles({ a });
    mainWindow().actionAddAttachments()->trigger();
    QCOMPARE(mainWindow().attachmentFiles(), QStringList { a });
    // The pattern was added first, yet it sits in row 1 after z.txt in row 0. The widget holds 2
    // rows while attachmentFiles() holds 1 entry.
    QCOMPARE(attachments()->count(), 2);
    QVERIFY(attachments()->item(1)->text().contains(u"Счёт {{Номер}}.pdf"_s));

    // A pattern that does not parse is refused with the reason; nothing is added.
    m_prompter.queueFiles({ invoice });
    // The placeholder is opened with {{ but not closed, so the count below stays at the 1 from
    // before.
    m_prompter.queueInput(u"Счёт {{Номер.pdf"_s);
    mainWindow().actionAddPersonalAttachment()->trigger();
    QCOMPARE(mainWindow().personalAttachments().size(), 1);

    // Row 1 is the pattern. Removing it must take the entry out of personalAttachments() and leave
    // the ordinary file in row 0 alone.
    attachments()->setCurrentRow(1);
    mainWindow().actionRemoveAttachment()->trigger();
    QVERIFY(mainWindow().personalAttachments().isEmpty());
    QCOMPARE(mainWindow().attachmentFiles(), QStringList { a });
}

void TestMainWindow::popupMenuOfEachList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("report") << u"reportLog"_s
                            << QStringList { u"actionSaveReport"_s, QString(), u"actionClearReport"_s };
    QTest::newRow("attachments") << u"attachmentList"_s
                                 << QStringList { u"actionAddAttachments"_s, u"actionAddPersonalAttachment"_s,
                                        u"actionRemoveAttachment"_s, QString(), u"actionClearAttachments"_s };
}

// A right click on a list opens its own popup menu, items in menu order (an
// empty name for a separator).
void TestMainWindow::popupMenuOfEachList()
{
    QFETCH(QString, list);
    QFETCH(QStringList, items);
    QAbstractItemView *target = mainWindow().findChild<QAbstractItemView *>(list);
    QVERIFY(target);
    // With this policy Qt answers a right click by emitting customContextMenuRequested, which is
    // why the test can emit that signal itself instead of simulating the mouse.
    QCOMPARE(target->contextMenuPolicy(), Qt::CustomContextMenu);
    QStringList shown;
    // The timer is set before the signal is emitted because the popup menu runs its own event loop
    // inside the emit. The timer fires in that loop, notes the items and closes the menu, which
    // lets the emit return. If no menu is open, the list stays empty and the comparison fails.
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

void TestMainWindow::attachmentHintIsTheListsTooltip()
{
    m_prompter.queueFiles({ makeFile(u"a.bin"_s, 10), makeFile(u"b.bin"_s, 20) });
    mainWindow().actionAddAttachments()->trigger();
    QListWidget *list = attachments();
    // Over an item and over the empty part of the list alike.
    for (const QPoint at :
        { list->visualItemRect(list->item(0)).center(), QPoint(5, list->viewport()->height() - 3) }) {
        // Both passes expect the same text, so the tooltip of the previous pass is dismissed
        // before the next one is asked for.
        QToolTip::hideText();
        // The event goes to the viewport, the widget that lies under the pointer in an item view.
        // It needs the position both in viewport and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), u"Всего пунктов: 2 Общий размер: 30 Байт"_s);
    }
    QToolTip::hideText();
}

// The bar covers the status bar's first panel and leaves the status text
// beside it in view.
void TestMainWindow::progressBarLiesOverFirstPanel()
{
    QStatusBar *status = mainWindow().statusBar();
    QLabel *text = status->findChild<QLabel *>(u"statusLabel"_s);
    QVERIFY(text);
    QProgressBar *bar = mainWindow().progressBar();
    mainWindow().setProgressBarVisible(true);
    QVERIFY(bar->isVisible());
    // The layout may settle only after the bar is shown, so the geometry below is read once the
    // bar has a real width.
    QTRY_VERIFY(bar->width() > 150);
    // Both rectangles are mapped into the status bar's coordinates; positions relative to
    // different parents could not be compared.
    const QRect barRect(bar->mapTo(status, QPoint(0, 0)), bar->size());
    const QRect textRect(text->mapTo(status, QPoint(0, 0)), text->size());
    QVERIFY2(
        status->rect().contains(barRect), qPrintable(u"bar at %1,%2"_s.arg(barRect.x()).arg(barRect.y())));
    QVERIFY2(barRect.left() <= 8, qPrintable(QString::number(barRect.left())));
    // With the wait above this puts the width between 151 and 199 pixels. As QRect::right() is
    // left + width - 1, a bar at 2 with a width of 180 ends at 181, and the text must then start
    // at 182 or later.
    QVERIFY(barRect.width() < 200);
    QVERIFY(barRect.right() < textRect.left());
    QVERIFY(text->isVisible());
    // The window is shared, so the bar is hidden again for the tests that follow.
    mainWindow().setProgressBarVisible(false);
    QVERIFY(!bar->isVisible());
}

void TestMainWindow::documentProgressMovesOnlyAShownBar()
{
    QProgressBar *bar = mainWindow().progressBar();
    mainWindow().setProgressBarVisible(false);
    // Known values are set first, because loading a document or an earlier test may have moved the
    // bar.
    bar->setRange(0, 100);
    bar->setValue(50);
    // Emitting the editor's own signal stands for a loading document. With the bar hidden, 10 of
    // 40 must leave the value at 50 and the maximum at 100.
    emit mainWindow().letter()->progressChanged(10, 40);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 50);

    mainWindow().setProgressBarVisible(true);
    // The same signal now sets both ends: the second argument becomes the maximum, 40, and the
    // first the value, 10.
    emit mainWindow().letter()->progressChanged(10, 40);
    QCOMPARE(bar->maximum(), 40);
    QCOMPARE(bar->value(), 10);
    mainWindow().setProgressBarVisible(false);
}

void TestMainWindow::addSortsAndCountsSizes()
{
    const QString b = makeFile(u"b.bin"_s, 20);
    const QString a = makeFile(u"A.bin"_s, 10);
    const QString c = makeFile(u"c.bin"_s, 0);
    // Leftovers are planted in the dialog state to show that the add command resets the file name
    // and the filter before it opens the dialog.
    mainWindow().openDialog().fileName = u"left over"_s;
    mainWindow().openDialog().filter = u"Другой|*.x"_s;
    // Queued in reverse, so the order a, b found below comes from sorting and not from the order
    // of selection.
    m_prompter.queueFiles({ b, a });
    mainWindow().actionAddAttachments()->trigger();

    QCOMPARE(m_prompter.shown().size(), 1);
    const FileDialogState shown = m_prompter.shown().first().dialog;
    QVERIFY(shown.fileName.isEmpty());
    QCOMPARE(shown.filter, u"Все файлы (*.*)|*.*"_s);
    QVERIFY(shown.allowMultiple);

    QCOMPARE(mainWindow().attachmentFiles(), (QStringList { a, b }));
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 2 Общий размер: 30 Байт"_s);

    m_prompter.queueFiles({ c });
    mainWindow().actionAddAttachments()->trigger();
    QCOMPARE(mainWindow().attachmentFiles(), (QStringList { a, b, c }));
    // The third file is empty: the count rises to 3 while the total stays at 10 + 20 + 0 = 30.
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 3 Общий размер: 30 Байт"_s);
}

void TestMainWindow::addKeepsDuplicates()
{
    const QString a = makeFile(u"a.bin"_s, 10);
    m_prompter.queueFiles({ a });
    mainWindow().actionAddAttachments()->trigger();
    m_prompter.queueFiles({ a });
    mainWindow().actionAddAttachments()->trigger();
    QCOMPARE(mainWindow().attachmentFiles(), (QStringList { a, a }));
    // The same path counts once per row, so 10 + 10 gives 20.
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 2 Общий размер: 20 Байт"_s);
}

void TestMainWindow::cancelledAddRecomputesHint()
{
    const QString a = makeFile(u"a.bin"_s, 10);
    const QString b = makeFile(u"b.bin"_s, 20);
    m_prompter.queueFiles({ a, b });
    mainWindow().actionAddAttachments()->trigger();
    // The file vanishes from the disk but not from the list, which makes a recomputed total differ
    // from the one shown before.
    QVERIFY(QFile::remove(b));
    mainWindow().actionAddAttachments()->trigger(); // cancelled
    QCOMPARE(mainWindow().attachmentFiles(), (QStringList { a, b }));
    // The hint is worked out anew even though nothing was added. The missing file still counts as
    // an item but adds no bytes: 10 + 0 = 10.
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 2 Общий размер: 10 Байт"_s);
}

void TestMainWindow::deleteNeedsSelection()
{
    const QString a = makeFile(u"a.bin"_s, 10);
    const QString b = makeFile(u"b.bin"_s, 20);
    m_prompter.queueFiles({ a, b });
    mainWindow().actionAddAttachments()->trigger();
    // clearSelection() does not change the current row, so a command that went by the current row
    // alone could still delete something here.
    attachments()->clearSelection();
    mainWindow().actionRemoveAttachment()->trigger();
    QCOMPARE(mainWindow().attachmentFiles().size(), 2);

    attachments()->setCurrentRow(1);
    mainWindow().actionRemoveAttachment()->trigger();
    QCOMPARE(mainWindow().attachmentFiles(), QStringList { a });
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 1 Общий размер: 10 Байт"_s);
}

void TestMainWindow::clearEmptiesList()
{
    m_prompter.queueFiles({ makeFile(u"a.bin"_s, 10) });
    mainWindow().actionAddAttachments()->trigger();
    mainWindow().actionClearAttachments()->trigger();
    QVERIFY(mainWindow().attachmentFiles().isEmpty());
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 0 Общий размер: 0 Байт"_s);
}

void TestMainWindow::hugeFileAddsItsTrueSize()
{
    // 3 × 1024³ is 3221225472, above the signed 32-bit limit of 2147483647; a total kept in such
    // an integer would come out as -1073741824. The LL suffix keeps the product itself from
    // overflowing.
    const QString big = makeFile(u"big.bin"_s, 3LL * 1024 * 1024 * 1024);
    if (big.isEmpty())
        QSKIP("the file system cannot hold a sparse 3 GiB file");
    m_prompter.queueFiles({ big });
    mainWindow().actionAddAttachments()->trigger();
    QCOMPARE(mainWindow().attachmentTooltip(), u"Всего пунктов: 1 Общий размер: 3221225472 Байт"_s);
}

void TestMainWindow::reportSaveWritesCrLfLines()
{
    // Lines of earlier tests are still in the log, and the file is compared byte for byte.
    mainWindow().clearReport();
    mainWindow().appendReportLine(u"> Отправка на: a@b.ru"_s);
    mainWindow().appendReportLine(u">"_s);
    const QString path = m_files->filePath(u"report.txt"_s);
    // A name left from an earlier save must not be offered again; the recorded dialog state below
    // has to show an empty one.
    mainWindow().saveDialog().fileName = u"old.txt"_s;
    m_prompter.queueFiles({ path });
    mainWindow().actionSaveReport()->trigger();

    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::Save);
    QVERIFY(m_prompter.shown().first().dialog.fileName.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is opened without QIODevice::Text, so line ends are read untranslated. Each line,
    // the last one included, ends in CR LF, and the text is UTF-8.
    QCOMPARE(file.readAll(), u"> Отправка на: a@b.ru\r\n>\r\n"_s.toUtf8());
    // Saving leaves the lines in the log.
    QCOMPARE(mainWindow().reportLines().size(), 2);
}

void TestMainWindow::reportSaveEmptyLogWritesEmptyFile()
{
    mainWindow().clearReport();
    const QString path = m_files->filePath(u"empty.txt"_s);
    m_prompter.queueFiles({ path });
    mainWindow().actionSaveReport()->trigger();
    QVERIFY(QFile::exists(path));
    // An empty log gives a file of 0 bytes, without a lone line end.
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestMainWindow::reportSaveFailureIsShown()
{
    mainWindow().clearReport();
    mainWindow().appendReportLine(u"line"_s);
    // The folder "missing" does not exist, so the file cannot be created; the command must not
    // create the folder either.
    const QString path = m_files->filePath(u"missing/report.txt"_s);
    m_prompter.queueFiles({ path });
    mainWindow().actionSaveReport()->trigger();
    QVERIFY(!QFile::exists(path));
    // The save dialog is recorded too, so the error box is looked for at the end of the list.
    QCOMPARE(m_prompter.shown().last().kind, FakePrompter::Shown::Error);
    QVERIFY(m_prompter.shown().last().text.contains(path));
    QCOMPARE(mainWindow().reportLines(), QStringList { u"line"_s });
}

void TestMainWindow::reportClear()
{
    mainWindow().appendReportLine(u"line"_s);
    mainWindow().actionClearReport()->trigger();
    QVERIFY(mainWindow().reportLines().isEmpty());
    // The window's own list of lines and the model behind the view must both be empty.
    QCOMPARE(reportView()->model()->rowCount(), 0);
}

// The log is a list view over a model of its lines; a new line is scrolled
// into view, however long the log, and left unselected.
void TestMainWindow::reportAppendScrollsToLastLine()
{
    QListView *view = reportView();
    QVERIFY(view);
    mainWindow().clearReport();
    for (int i = 0; i < 50; ++i)
        mainWindow().appendReportLine(QString::number(i));
    const QAbstractItemModel *model = view->model();
    QCOMPARE(model->rowCount(), 50);
    QCOMPARE(model->index(49, 0).data().toString(), u"49"_s);
    QVERIFY(view->selectionModel()->selectedIndexes().isEmpty());
    // The view may scroll only after events are processed, so this check is repeated until it
    // holds or times out.
    QTRY_VERIFY(view->viewport()->rect().contains(view->visualRect(model->index(49, 0))));
    // Row 0 being out of sight proves that the 50 lines do not all fit; otherwise the last line
    // would be visible without any scrolling.
    QVERIFY(!view->viewport()->rect().intersects(view->visualRect(model->index(0, 0))));

    // Reporting a charset starts the log afresh: the 50 lines give way to one. The model pointer
    // taken above is used again, so the lines have to change within the same model object.
    mainWindow().reportCharset(u"utf-8"_s);
    QCOMPARE(mainWindow().reportLines(), QStringList { u"> Кодировка: utf-8"_s });
    QCOMPARE(model->rowCount(), 1);
}

void TestMainWindow::messageMenuRoutesToEditor()
{
    const QString path = m_files->filePath(u"письмо.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(u"Привет, мир"_s.toUtf8());
    file.close();
    // This line must be gone after the load, which is why exactly 1 report line is expected
    // further down.
    mainWindow().appendReportLine(u"old line"_s);

    // The bar over the status bar shows while the document loads.
    bool barShownWhileLoading = false;
    // The bar may already be hidden when the waiting test next looks, so its visibility is sampled
    // at the moment the document changes state.
    const auto watch = connect(mainWindow().letter(), &EditorDocument::readyStateChanged, this,
        [this, &barShownWhileLoading](int state) {
            if (state >= EditorDocument::Interactive && mainWindow().progressBar()->isVisible())
                barShownWhileLoading = true;
        });
    m_prompter.queueFiles({ path });
    mainWindow().actionLoadLetter()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(letterBody(false).contains(u"Привет, мир"_s), documentTimeoutMs);
    // The handler writes to a local variable through a reference, so it is detached as soon as the
    // load has been seen.
    disconnect(watch);
    QVERIFY(barShownWhileLoading);
    // The text, the charset line, the status and the hidden bar need not arrive together, so each
    // is waited for on its own.
    QTRY_COMPARE_WITH_TIMEOUT(mainWindow().reportLines().size(), 1, documentTimeoutMs);
    QVERIFY(mainWindow().reportLines().first().startsWith(u"> Кодировка: "_s));
    QTRY_COMPARE_WITH_TIMEOUT(mainWindow().statusText(), u" Готово"_s, documentTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isProgressBarVisible(), documentTimeoutMs);

    // Triggering a disabled action does nothing, so the clear command has to be enabled again
    // before it is used.
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().actionClearLetter()->isEnabled(), documentTimeoutMs);
    mainWindow().actionClearLetter()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(letterBody(false).trimmed().isEmpty(), documentTimeoutMs);
}

// A run must not take a letter that is still loading: Start is off from the
// load command until the document is there, and a Start that comes anyway
// does nothing.
void TestMainWindow::startIsOffWhileTheLetterLoads()
{
    // A document left loading by the previous test would keep Start off, and the spy set below
    // would then record its change first.
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().actionStartMailing()->isEnabled(), documentTimeoutMs);
    const QString path = makeFile(u"letter.txt"_s, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a letter");
    file.close();
    // Attached while Start is on, so the first change recorded must be the switch to off.
    QSignalSpy changes(mainWindow().actionStartMailing(), &QAction::enabledChanged);

    m_prompter.queueFiles({ path });
    mainWindow().actionLoadLetter()->trigger();
    QVERIFY(!mainWindow().actionStartMailing()->isEnabled());
    // Removes the record of the load dialog, so that a box found below can only come from the call
    // to startMailing().
    m_prompter.clear();
    // Called directly, because trigger() on the disabled action would not reach the window's own
    // check.
    mainWindow().startMailing();
    // The run's checks would have complained about the empty list.
    QVERIFY(m_prompter.shown().isEmpty());
    QVERIFY(!mailingRun().isActive());

    QTRY_VERIFY_WITH_TIMEOUT(mainWindow().actionStartMailing()->isEnabled(), documentTimeoutMs);
    // More changes than one off and one on are allowed; only the first, off, and the last, on, are
    // fixed.
    QVERIFY(changes.size() >= 2);
    QCOMPARE(changes.first().at(0).toBool(), false);
    QCOMPARE(changes.last().at(0).toBool(), true);
    QVERIFY(letterBody(false).contains(u"a letter"_s));
}

void TestMainWindow::aboutShowsTwoLines()
{
    mainWindow().actionShowAbout()->trigger();
    QCOMPARE(m_prompter.messages().size(), 1);
    const QStringList lines = m_prompter.messages().first().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.first().startsWith(u"Tarnwick v1.8"_s));
    // The first line must carry something more after the name and version.
    QVERIFY(lines.first().size() > u"Tarnwick v1.8"_s.size());
    QVERIFY(!lines.last().isEmpty());
}

// The settings command shows the dialog over the main window and returns at
// once: there is no nested wait that would hold up a run.
void TestMainWindow::settingsOpenWindowModalWithoutWaiting()
{
    // The dialog exists before the command is given, and the same object is checked afterwards, so
    // the command shows this dialog and does not build another.
    SettingsDialog &dialog = settingsDialog();
    QVERIFY(!dialog.isVisible());
    mainWindow().actionShowSettings()->trigger();
    // Reached while the dialog is still open, which a command that waited for it to close would
    // not allow.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QCOMPARE(dialog.parentWidget(), &mainWindow());
    // The key press is sent once the window is really on screen; Escape then closes the dialog, so
    // it does not go on blocking the main window.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTRY_VERIFY(!dialog.isVisible());
}

TARNWICK_GUI_TEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"

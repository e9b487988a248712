// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakePrompter.h"
#include "GuiTestMain.h"
#include "LetterToolbar.h"
#include "ShownDocument.h"

#include <QAction>
#include <QComboBox>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineScript>

using namespace Qt::StringLiterals;

// Drives LetterToolbar against a shown web document and checks the letter's markup after each
// command. A test loads a body with loadLetter, sets the selection or caret with select, and
// starts a command through its button, a box or a key. The page works asynchronously, so evaluate
// and trigger wait for its answer before the markup is read. Questions to the user go to
// m_prompter, which gives the queued answers and records what was shown. The button tests also run
// the other way, from the caret in the letter back to the toolbar.
class TestLetterToolbar : public QObject, private ShownDocument
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tooltipsAndShortcuts();
    void commandsChangeTheSelection_data();
    void commandsChangeTheSelection();
    void fontAndSizeFromTheBoxes();
    void colourFromTheChooser();
    void linkAddresses_data();
    void linkAddresses();
    void linkIsInsertedAsData();
    void refusedLinkLeavesTheLetter();
    void removeLinkAtTheCaret();
    void pictureFromAFile();
    void missingPictureFileIsReported();
    void fileThatIsNoPictureIsRefused();
    void buttonsFollowTheCaret();
    void fontBoxesShowTheLetterAtOnce();
    void shortcutsWorkInTheLetter();

private:
    // Runs a script of the test in the program's script world, waited for.
    QVariant evaluate(const QString &script);
    // Selects the content of the first element matching selector, or puts
    // the caret at offset in its first text when offset >= 0.
    void select(const QString &selector, int offset = -1);
    // Triggers a button and waits until its command has ended.
    bool trigger(LetterToolbar::Command command, QString *error = nullptr);
    void loadLetter(const QString &body);

    FakePrompter m_prompter;
    std::unique_ptr<LetterToolbar> m_toolbar;
};

void TestLetterToolbar::init()
{
    showDocument();
    openAndWait(u"about:blank"_s);
    m_prompter.clear();
    m_toolbar = std::make_unique<LetterToolbar>(*m_document, m_prompter);
}

// The toolbar goes first, as it was built on the document that closeDocument then takes away.
void TestLetterToolbar::cleanup()
{
    m_toolbar.reset();
    closeDocument();
}

QVariant TestLetterToolbar::evaluate(const QString &script)
{
    // The page answers later, through the event loop, so the reply lands in a shared cell. The
    // callback owns a share of it and can still write there after the wait has run out and this
    // function has returned. The optional tells no reply from a reply that is null.
    auto answer = std::make_shared<std::optional<QVariant>>();
    m_document->view()->page()->runJavaScript(
        script, QWebEngineScript::ApplicationWorld, [answer](const QVariant &value) { *answer = value; });
    if (!QTest::qWaitFor([answer] { return answer->has_value(); }, loadTimeoutMs))
        return u"no answer"_s;
    return **answer;
}

void TestLetterToolbar::select(const QString &selector, int offset)
{
    // The selector is put between single quotes as it is, so it must not contain one. An offset
    // counts characters only where the element's first child is text: with "word" and offset 2 the
    // caret stands between "wo" and "rd". The check on the result fails the test but does not stop
    // the caller.
    const QString script = uR"js((function (selector, offset) {
        var node = document.querySelector(selector);
        if (!node)
            return false;
        var range = document.createRange();
        if (offset < 0) {
            range.selectNodeContents(node);
        } else {
            range.setStart(node.firstChild, offset);
            range.collapse(true);
        }
        var selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
        return true;
    })('%1', %2))js"_s.arg(selector)
                               .arg(offset);
    QCOMPARE(evaluate(script), QVariant(true));
}

bool TestLetterToolbar::trigger(LetterToolbar::Command command, QString *error)
{
    QSignalSpy finished(m_toolbar.get(), &LetterToolbar::commandFinished);
    m_toolbar->action(command)->trigger();
    // The wait sees only signals that come while it lasts, so the command has to end from the
    // event loop, after the trigger above has returned. Tests of refused commands trigger the
    // action directly instead of calling this helper.
    if (!finished.wait(loadTimeoutMs))
        return false;
    // The signal's second argument is the success flag and its third the error text. After a
    // timeout error keeps its old value.
    if (error)
        *error = finished.first().at(2).toString();
    return finished.first().at(1).toBool();
}

void TestLetterToolbar::loadLetter(const QString &body)
{
    QString error;
    QVERIFY2(loadHtml(u"<html><body>"_s + body + u"</body></html>"_s, &error), qPrintable(error));
}

void TestLetterToolbar::tooltipsAndShortcuts()
{
    const QList<std::pair<LetterToolbar::Command, QString>> tips {
        { LetterToolbar::Bold, u"Полужирный"_s },
        { LetterToolbar::Italic, u"Курсив"_s },
        { LetterToolbar::Underline, u"Подчёркнутый"_s },
        { LetterToolbar::StrikeThrough, u"Зачёркнутый"_s },
        { LetterToolbar::TextColor, u"Цвет текста"_s },
        { LetterToolbar::HighlightColor, u"Цвет выделения"_s },
        { LetterToolbar::AlignLeft, u"По левому краю"_s },
        { LetterToolbar::AlignCenter, u"По центру"_s },
        { LetterToolbar::AlignRight, u"По правому краю"_s },
        { LetterToolbar::AlignJustify, u"По ширине"_s },
        { LetterToolbar::BulletedList, u"Маркированный список"_s },
        { LetterToolbar::NumberedList, u"Нумерованный список"_s },
        { LetterToolbar::InsertLink, u"Вставить ссылку"_s },
        { LetterToolbar::RemoveLink, u"Убрать ссылку"_s },
        { LetterToolbar::InsertPicture, u"Вставить изображение"_s },
        { LetterToolbar::HorizontalLine, u"Горизонтальная линия"_s },
        { LetterToolbar::ClearFormatting, u"Очистить формат"_s },
        { LetterToolbar::Undo, u"Отменить"_s },
        { LetterToolbar::Redo, u"Повторить"_s },
    };
    for (const auto &[command, tip] : tips)
        QCOMPARE(m_toolbar->action(command)->toolTip(), tip);
    QCOMPARE(m_toolbar->fontBox()->toolTip(), u"Шрифт"_s);
    QCOMPARE(m_toolbar->sizeBox()->toolTip(), u"Размер"_s);

    const QList<std::pair<LetterToolbar::Command, QString>> keys {
        { LetterToolbar::Bold, u"Ctrl+B"_s },
        { LetterToolbar::Italic, u"Ctrl+I"_s },
        { LetterToolbar::Underline, u"Ctrl+U"_s },
        { LetterToolbar::InsertLink, u"Ctrl+K"_s },
        { LetterToolbar::Undo, u"Ctrl+Z"_s },
        { LetterToolbar::Redo, u"Ctrl+Y"_s },
    };
    for (const auto &[command, key] : keys) {
        QAction *action = m_toolbar->action(command);
        QCOMPARE(action->shortcut(), QKeySequence(key));
        // Such a shortcut works while the focus is in a widget that holds the action, or in a
        // child of it. The action must therefore be among the document's own as well: on the
        // toolbar alone, the keys would do nothing while the user types in the letter.
        QCOMPARE(action->shortcutContext(), Qt::WidgetWithChildrenShortcut);
        QVERIFY(m_document->actions().contains(action));
    }
}

void TestLetterToolbar::commandsChangeTheSelection_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<LetterToolbar::Command>("command");
    QTest::addColumn<QString>("expected");
    const QString word = u"<p id=\"t\">word</p>"_s;
    QTest::newRow("bold") << word << LetterToolbar::Bold << u"<p id=\"t\"><b>word</b></p>"_s;
    QTest::newRow("italic") << word << LetterToolbar::Italic << u"<p id=\"t\"><i>word</i></p>"_s;
    QTest::newRow("underline") << word << LetterToolbar::Underline << u"<p id=\"t\"><u>word</u></p>"_s;
    QTest::newRow("strike-through") << word << LetterToolbar::StrikeThrough
                                    << u"<p id=\"t\"><strike>word</strike></p>"_s;
    // The list takes the place of the paragraph, id and all, whereas the alignment commands below
    // keep the paragraph and add a style to it.
    QTest::newRow("bulleted list") << word << LetterToolbar::BulletedList << u"<ul><li>word</li></ul>"_s;
    QTest::newRow("numbered list") << word << LetterToolbar::NumberedList << u"<ol><li>word</li></ol>"_s;
    QTest::newRow("centre") << word << LetterToolbar::AlignCenter
                            << u"<p id=\"t\" style=\"text-align: center;\">word</p>"_s;
    QTest::newRow("right") << word << LetterToolbar::AlignRight
                           << u"<p id=\"t\" style=\"text-align: right;\">word</p>"_s;
    QTest::newRow("justify") << word << LetterToolbar::AlignJustify
                             << u"<p id=\"t\" style=\"text-align: justify;\">word</p>"_s;
    // Left open after the tag name, so that the match does not depend on what attributes follow.
    QTest::newRow("indent") << word << LetterToolbar::Indent << u"<blockquote"_s;
    QTest::newRow("horizontal line") << word << LetterToolbar::HorizontalLine << u"<hr>"_s;
    QTest::newRow("clear formatting") << u"<p id=\"t\"><b><i>word</i></b></p>"_s
                                      << LetterToolbar::ClearFormatting << u"<p id=\"t\">word</p>"_s;
    // Bold over text that is bold already takes the tag off: the command is a toggle.
    QTest::newRow("bold off") << u"<p id=\"t\"><b>word</b></p>"_s << LetterToolbar::Bold
                              << u"<p id=\"t\">word</p>"_s;
}

void TestLetterToolbar::commandsChangeTheSelection()
{
    QFETCH(QString, body);
    QFETCH(LetterToolbar::Command, command);
    QFETCH(QString, expected);
    loadLetter(body);
    select(u"#t"_s);
    QString error;
    QVERIFY2(trigger(command, &error), qPrintable(error));
    const QString html = markup();
    QVERIFY2(html.contains(expected), qPrintable(html));

    // And back: undo restores the letter as it was.
    QVERIFY2(trigger(LetterToolbar::Undo, &error), qPrintable(error));
    // Undo has to give back the exact starting markup of the row, id included, and not just the
    // same look. The markup is polled, so it may still change shortly after the command has
    // reported its end.
    QTRY_VERIFY2(markup().contains(body), qPrintable(markup()));
    QVERIFY2(trigger(LetterToolbar::Redo, &error), qPrintable(error));
    QVERIFY(markup().contains(expected));
}

void TestLetterToolbar::fontAndSizeFromTheBoxes()
{
    loadLetter(u"<p id=\"t\">word</p>"_s);
    select(u"#t"_s);
    QSignalSpy finished(m_toolbar.get(), &LetterToolbar::commandFinished);
    // Setting the box from code would not emit the signals of a user's choice, so the test emits
    // them itself. One spy serves both commands, as each wait looks for a new signal.
    emit m_toolbar->fontBox()->textActivated(u"Courier New"_s);
    QVERIFY(finished.wait(loadTimeoutMs));
    QVERIFY2(markup().contains(u"face=\"Courier New\""_s), qPrintable(markup()));

    select(u"#t"_s);
    // The entry that reads 24 has to be written as size 6, on the scale of 1 to 7 that the HTML
    // font tag uses.
    const int index = m_toolbar->sizeBox()->findText(u"24"_s);
    QVERIFY(index >= 0);
    emit m_toolbar->sizeBox()->activated(index);
    QVERIFY(finished.wait(loadTimeoutMs));
    QVERIFY2(markup().contains(u"size=\"6\""_s), qPrintable(markup()));
}

void TestLetterToolbar::colourFromTheChooser()
{
    loadLetter(u"<p id=\"t\">word</p>"_s);
    QStringList titles;
    // Takes the place of the colour dialog and answers at once. 0x12, 0x34 and 0x56 are 18, 52 and
    // 86, so one colour is expected as #123456 in the font tag and as rgb(18, 52, 86) in the
    // background style.
    m_toolbar->setColorChooser(
        [&titles](const QColor &, const QString &title, std::function<void(const QColor &)> chosen) {
            titles << title;
            chosen(QColor(0x12, 0x34, 0x56));
        });
    select(u"#t"_s);
    QVERIFY(trigger(LetterToolbar::TextColor));
    QVERIFY2(markup().contains(u"color=\"#123456\""_s), qPrintable(markup()));
    select(u"#t"_s);
    QVERIFY(trigger(LetterToolbar::HighlightColor));
    QVERIFY2(markup().contains(u"background-color: rgb(18, 52, 86)"_s), qPrintable(markup()));
    QCOMPARE(titles, (QStringList { u"Цвет текста"_s, u"Цвет выделения"_s }));
}

void TestLetterToolbar::linkAddresses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("address");
    QTest::newRow("https") << u"https://example.com/a?b=1&c=2"_s << u"https://example.com/a?b=1&c=2"_s;
    QTest::newRow("no scheme") << u"  example.com/path "_s << u"http://example.com/path"_s;
    QTest::newRow("mailto") << u"mailto:info@example.com"_s << u"mailto:info@example.com"_s;
    QTest::newRow("capital scheme") << u"HTTP://Example.com/"_s << u"http://example.com/"_s;
    // The quote and the angle brackets are percent-encoded, so the address cannot end the
    // attribute it is written into.
    QTest::newRow("quote encoded") << u"https://example.com/\"><script>"_s
                                   << u"https://example.com/%22%3E%3Cscript%3E"_s;
    // An empty expected address, here and in the rows that follow, is how linkAddress says that it
    // refuses what was typed.
    QTest::newRow("javascript") << u"javascript:alert(1)"_s << QString();
    QTest::newRow("javascript, mixed case") << u" JavaScript:alert(1)"_s << QString();
    // Browsers drop a tab inside an address, so this one would run as javascript: if it were taken
    // for some unknown scheme.
    QTest::newRow("tab inside the scheme") << u"java\tscript:alert(1)"_s << QString();
    QTest::newRow("data") << u"data:text/html,<b>x</b>"_s << QString();
    QTest::newRow("file") << u"file:///etc/passwd"_s << QString();
    QTest::newRow("vbscript") << u"vbscript:msgbox"_s << QString();
    QTest::newRow("http without host") << u"http:///path"_s << QString();
    QTest::newRow("empty mailto") << u"mailto:"_s << QString();
    QTest::newRow("empty") << u"   "_s << QString();
}

void TestLetterToolbar::linkAddresses()
{
    QFETCH(QString, typed);
    QFETCH(QString, address);
    QCOMPARE(LetterToolbar::linkAddress(typed), address);
}

void TestLetterToolbar::linkIsInsertedAsData()
{
    loadLetter(u"<p id=\"t\">word</p>"_s);
    select(u"#t"_s);
    m_prompter.queueInput(u"https://example.com/?a=1&b=\"x\" onclick=\"y"_s);
    // The space inside refuses this one; a clean address goes through.
    m_toolbar->action(LetterToolbar::InsertLink)->trigger();
    QCOMPARE(m_prompter.messages().size(), 1);
    m_prompter.queueInput(u"https://example.com/?a=1&b=\"x\""_s);
    QVERIFY(trigger(LetterToolbar::InsertLink));
    // The quote marks must arrive as %22 and the ampersand as &amp;, with href as the link's one
    // attribute.
    QVERIFY2(
        markup().contains(u"<p id=\"t\"><a href=\"https://example.com/?a=1&amp;b=%22x%22\">word</a></p>"_s),
        qPrintable(markup()));
}

void TestLetterToolbar::refusedLinkLeavesTheLetter()
{
    loadLetter(u"<p id=\"t\">word</p>"_s);
    const QString before = markup();
    select(u"#t"_s);
    m_prompter.queueInput(u"javascript:alert(document.cookie)"_s);
    m_toolbar->action(LetterToolbar::InsertLink)->trigger();
    // The first entry is the prompt for the address and the second the refusal, which has to quote
    // the scheme.
    QCOMPARE(m_prompter.shown().size(), 2);
    QCOMPARE(m_prompter.shown().at(1).kind, FakePrompter::Shown::Error);
    QVERIFY(m_prompter.shown().at(1).text.contains(u"javascript:"_s));
    // Give a command that was wrongly started the time to land.
    QTest::qWait(200);
    QCOMPARE(markup(), before);

    // Cancelling the prompt does nothing and says nothing.
    m_prompter.clear();
    // With no answer queued, the prompter acts as if the user had cancelled.
    m_toolbar->action(LetterToolbar::InsertLink)->trigger();
    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.messages(), QStringList());
}

void TestLetterToolbar::removeLinkAtTheCaret()
{
    loadLetter(u"<p>see <a id=\"a\" href=\"http://example.com/\">the site</a> now</p>"_s);
    // Nothing is selected: the caret alone stands in the link, after "the". The whole link must
    // still go, and its text must stay.
    select(u"#a"_s, 3);
    QString error;
    QVERIFY2(trigger(LetterToolbar::RemoveLink, &error), qPrintable(error));
    const QString html = markup();
    QVERIFY2(!html.contains(u"<a"_s), qPrintable(html));
    QCOMPARE(bodyText(), u"see the site now"_s);
}

void TestLetterToolbar::pictureFromAFile()
{
    loadLetter(u"<p id=\"t\">word</p>"_s);
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0"
        "gAAAABJRU5ErkJggg==");
    const QString picture = writeFile(u"картинка 1.png"_s, png);
    // The caret splits the word, so the picture has to land between "wo" and "rd" without
    // replacing either.
    select(u"#t"_s, 2);
    m_prompter.queueFiles({ picture });
    QString error;
    QVERIFY2(trigger(LetterToolbar::InsertPicture, &error), qPrintable(error));
    // The picture itself goes into the letter, never the file's name.
    const QString url = u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64());
    QVERIFY2(markup().contains(u"<p id=\"t\">wo<img src=\""_s + url + u"\">rd</p>"_s), qPrintable(markup()));
    QVERIFY(!markup().contains(u"file:"_s));
    QVERIFY(m_prompter.shown().first().dialog.filter.contains(u"*.png"_s));
}

void TestLetterToolbar::fileThatIsNoPictureIsRefused()
{
    loadLetter(u"<p id=\"t\">word</p>"_s);
    const QString before = markup();
    // A picture's name, any other content.
    m_prompter.queueFiles({ writeFile(u"shadow.png"_s, "root:$6$secret:19000:0:99999:7:::\n") });
    m_toolbar->action(LetterToolbar::InsertPicture)->trigger();
    QCOMPARE(m_prompter.messages().size(), 1);
    QVERIFY2(
        m_prompter.messages().first().contains(u"shadow.png"_s), qPrintable(m_prompter.messages().first()));
    QTest::qWait(200);
    QCOMPARE(markup(), before);
}

void TestLetterToolbar::missingPictureFileIsReported()
{
    loadLetter(u"<p id=\"t\">word</p>"_s);
    const QString before = markup();
    m_prompter.queueFiles({ m_dir->filePath(u"gone.png"_s) });
    m_toolbar->action(LetterToolbar::InsertPicture)->trigger();
    QCOMPARE(m_prompter.messages().size(), 1);
    QVERIFY(m_prompter.messages().first().contains(u"gone.png"_s));
    QTest::qWait(200);
    QCOMPARE(markup(), before);
}

void TestLetterToolbar::buttonsFollowTheCaret()
{
    loadLetter(u"<p id=\"p\" style=\"text-align: center\">plain <b id=\"b\">bold</b> "
               u"<a id=\"a\" href=\"http://example.com/\">link</a></p>"
               u"<ul><li id=\"li\">item</li></ul>"_s);
    m_document->setFocus();
    // The focus goes to a widget inside the document and not to the document itself, so the check
    // asks for an ancestor.
    QTRY_VERIFY(m_document->isAncestorOf(QApplication::focusWidget()));

    QAction *bold = m_toolbar->action(LetterToolbar::Bold);
    select(u"#b"_s, 2);
    // The caret's formatting reaches the toolbar later, so Bold is polled. The other buttons are
    // then read without a wait, which relies on their being set together with it.
    QTRY_VERIFY_WITH_TIMEOUT(bold->isChecked(), loadTimeoutMs);
    QVERIFY(m_toolbar->action(LetterToolbar::AlignCenter)->isChecked());
    QVERIFY(!m_toolbar->action(LetterToolbar::AlignLeft)->isChecked());
    QVERIFY(!m_toolbar->action(LetterToolbar::BulletedList)->isChecked());

    // The first child of this paragraph is the text "plain ", so offset 2 is outside the bold word
    // but still in the centred paragraph.
    select(u"#p"_s, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!bold->isChecked(), loadTimeoutMs);

    select(u"#li"_s, 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_toolbar->action(LetterToolbar::BulletedList)->isChecked(), loadTimeoutMs);
    // The item has no alignment of its own, so Left has to be on again after the centred
    // paragraph.
    QVERIFY(m_toolbar->action(LetterToolbar::AlignLeft)->isChecked());
    QVERIFY(!bold->isChecked());
}

// Without a click into the letter, the boxes show the font of its start.
void TestLetterToolbar::fontBoxesShowTheLetterAtOnce()
{
    // The letter without the focus: nothing the user does moves a caret.
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    QVERIFY(!m_document->isAncestorOf(QApplication::focusWidget()));
    // The box must show the first family of the list. 24px is 18 points, HTML size 5, so the size
    // box must not settle on the entry that reads 24, which stands for size 6.
    loadLetter(u"<p style=\"font-family: Georgia, serif; font-size: 24px\"> Привет</p><p>мир</p>"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_toolbar->fontBox()->currentText(), u"Georgia"_s, loadTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_toolbar->sizeBox()->currentData().toInt(), 5, loadTimeoutMs);
    QVERIFY(!m_document->isAncestorOf(QApplication::focusWidget()));
}

void TestLetterToolbar::shortcutsWorkInTheLetter()
{
    loadLetter(u"<p id=\"t\">word</p>"_s);
    // The web view passes the focus to an inner widget that takes the keys, so the key events must
    // go to that widget and not to the view.
    QWidget *target = m_document->view()->focusProxy();
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    select(u"#t"_s);
    // Whether the engine or the button takes Ctrl+B, it is bold once.
    QTest::keyClick(target, Qt::Key_B, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(markup().contains(u"<b>word</b>"_s), loadTimeoutMs);

    QTest::keyClick(target, Qt::Key_K, Qt::ControlModifier);
    // The key opens the prompt before keyClick returns, so no wait is needed. With no answer
    // queued, the prompt itself is the one entry.
    QCOMPARE(m_prompter.shown().size(), 1);
    QCOMPARE(m_prompter.shown().first().kind, FakePrompter::Shown::Input);
}

TARNWICK_GUI_TEST_MAIN(TestLetterToolbar)
#include "TestLetterToolbar.moc"

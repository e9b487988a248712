// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterToolbar.h"

#include "FileIo.h"
#include "PictureFormat.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace Qt::StringLiterals;

namespace {

// Families every mail reader has, so the letter looks alike everywhere.
const QStringList commonFamilies { u"Arial"_s, u"Times New Roman"_s, u"Courier New"_s, u"Verdana"_s,
    u"Tahoma"_s, u"Georgia"_s, u"Trebuchet MS"_s };

// A button face drawn from a character, for desktops without the theme icon.
QIcon glyphIcon(const QString &glyph, const QFont &font, const QColor &bar = QColor())
{
    // The face is 24 by 24 pixels. With a bar the character is centred in the upper 19 rows and
    // the bar fills rows 19 to 22, leaving one row free below. Without a valid bar colour the
    // character gets the full height.
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(font);
    painter.setPen(QApplication::palette().color(QPalette::ButtonText));
    painter.drawText(QRect(0, 0, 24, bar.isValid() ? 19 : 24), Qt::AlignCenter, glyph);
    if (bar.isValid())
        painter.fillRect(QRect(3, 19, 18, 4), bar);
    return QIcon(pixmap);
}

QIcon themeIcon(const QString &name, const QString &glyph, const QFont &font)
{
    const QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? glyphIcon(glyph, font) : icon;
}

// The first family of a font-family value, without its quotes.
QString firstFamily(const QString &value)
{
    // For "Times New Roman", serif the part before the comma is taken and its quotes are dropped,
    // giving the bare name that the font box lists. The size check keeps a lone quote character
    // from passing as a pair.
    QString family = value.section(u',', 0, 0).trimmed();
    if (family.size() >= 2 && (family.front() == u'"' || family.front() == u'\'')
        && family.back() == family.front())
        family = family.mid(1, family.size() - 2);
    return family;
}

} // namespace

// Builds the buttons and boxes in the order they appear, then connects them. Nearly all of them
// end in run(), which sends an editing command to the document; followCaret() brings the state at
// the caret back into the buttons. The order matters: an entry of m_actions may be used only after
// addCommand() has made it, and showFamily() needs the font box.
LetterToolbar::LetterToolbar(EditorDocument &document, Prompter &prompter, QWidget *parent)
    : QToolBar(tr("Формат"), parent)
    , m_document(&document)
    , m_prompter(prompter)
{
    setObjectName(u"letterToolbar"_s);
    // The filter is a row of name|patterns pairs. The second pair lets the user pick a file of any
    // name, so insertPicture() judges the contents instead.
    m_pictureDialog.filter
        = tr("Изображения (*.png;*.jpg;*.jpeg;*.gif;*.webp)|*.png;*.jpg;*.jpeg;*.gif;*.webp"
             "|Все файлы|*.*");

    QFont plain = font();
    plain.setPixelSize(15);
    QFont bold = plain;
    bold.setBold(true);
    QFont italic = plain;
    italic.setItalic(true);
    QFont underline = plain;
    underline.setUnderline(true);
    QFont strike = plain;
    strike.setStrikeOut(true);

    addCommand(Undo, tr("Отменить"), u"edit-undo"_s, u"↶"_s)->setShortcut(QKeySequence::Undo);
    // Set as Ctrl+Y outright, while Undo takes the platform's standard key.
    addCommand(Redo, tr("Повторить"), u"edit-redo"_s, u"↷"_s)->setShortcut(Qt::CTRL | Qt::Key_Y);
    addSeparator();

    m_fontBox = new QComboBox(this);
    m_fontBox->setEditable(true);
    m_fontBox->addItems(commonFamilies);
    m_fontBox->setToolTip(tr("Шрифт"));
    // A family typed by hand is not added to the list.
    m_fontBox->setInsertPolicy(QComboBox::NoInsert);
    m_fontBox->setMinimumContentsLength(12);
    // Until the letter tells its font: the one the editor writes unstyled
    // text in, which a blank letter has.
    showFamily(standardFamily());
    addWidget(m_fontBox);
    // textActivated comes from the user's action, not from code that sets the box, so showFamily()
    // can follow the caret without sending a font command back into the letter.
    connect(m_fontBox, &QComboBox::textActivated, this, [this](const QString &family) {
        if (!family.trimmed().isEmpty())
            run(u"fontName"_s, family.trimmed());
    });

    m_sizeBox = new QComboBox(this);
    m_sizeBox->setToolTip(tr("Размер"));
    // The item shows points but carries its place counted from 1, which is what the fontSize
    // command takes: the first entry sends "1", the second "2". showState() finds the entry again
    // by the same number.
    for (int i = 0; i < int(fontSizePoints.size()); ++i)
        m_sizeBox->addItem(QString::number(fontSizePoints[i]), i + 1);
    // No size is shown until the letter has told its own.
    m_sizeBox->setCurrentIndex(-1);
    addWidget(m_sizeBox);
    connect(m_sizeBox, &QComboBox::activated, this,
        [this](int index) { run(u"fontSize"_s, m_sizeBox->itemData(index).toString()); });
    addSeparator();

    addCommand(Bold, tr("Полужирный"), u"format-text-bold"_s, u"Ж"_s)->setShortcut(QKeySequence::Bold);
    // Replaces the icon addCommand() has just set: without a theme icon, the letter on the button
    // is then drawn in the style it stands for. The same goes for the three buttons below.
    m_actions[Bold]->setIcon(themeIcon(u"format-text-bold"_s, u"Ж"_s, bold));
    addCommand(Italic, tr("Курсив"), u"format-text-italic"_s, u"К"_s)->setShortcut(QKeySequence::Italic);
    m_actions[Italic]->setIcon(themeIcon(u"format-text-italic"_s, u"К"_s, italic));
    addCommand(Underline, tr("Подчёркнутый"), u"format-text-underline"_s, u"Ч"_s)
        ->setShortcut(QKeySequence::Underline);
    m_actions[Underline]->setIcon(themeIcon(u"format-text-underline"_s, u"Ч"_s, underline));
    addCommand(StrikeThrough, tr("Зачёркнутый"), u"format-text-strikethrough"_s, u"З"_s);
    m_actions[StrikeThrough]->setIcon(themeIcon(u"format-text-strikethrough"_s, u"З"_s, strike));
    for (Command command : { Bold, Italic, Underline, StrikeThrough })
        m_actions[command]->setCheckable(true);

    // The empty glyph makes addCommand() set no icon. These two buttons are always drawn here,
    // because the bar under the character shows the colour last chosen.
    addCommand(TextColor, tr("Цвет текста"), QString(), QString())
        ->setIcon(glyphIcon(u"А"_s, plain, m_textColor));
    addCommand(HighlightColor, tr("Цвет выделения"), QString(), QString())
        ->setIcon(glyphIcon(u"ab"_s, plain, m_highlightColor));
    addSeparator();

    // The group is exclusive by default: checking one alignment unchecks the one before it, and a
    // click on the checked one leaves it checked.
    auto *alignment = new QActionGroup(this);
    addCommand(AlignLeft, tr("По левому краю"), u"format-justify-left"_s, u"⇤"_s);
    addCommand(AlignCenter, tr("По центру"), u"format-justify-center"_s, u"↔"_s);
    addCommand(AlignRight, tr("По правому краю"), u"format-justify-right"_s, u"⇥"_s);
    addCommand(AlignJustify, tr("По ширине"), u"format-justify-fill"_s, u"☰"_s);
    for (Command command : { AlignLeft, AlignCenter, AlignRight, AlignJustify }) {
        m_actions[command]->setCheckable(true);
        alignment->addAction(m_actions[command]);
    }
    addSeparator();

    addCommand(BulletedList, tr("Маркированный список"), u"format-list-unordered"_s, u"•"_s)
        ->setCheckable(true);
    addCommand(NumberedList, tr("Нумерованный список"), u"format-list-ordered"_s, u"1."_s)
        ->setCheckable(true);
    addCommand(Outdent, tr("Уменьшить отступ"), u"format-indent-less"_s, u"«"_s);
    addCommand(Indent, tr("Увеличить отступ"), u"format-indent-more"_s, u"»"_s);
    addSeparator();

    addCommand(InsertLink, tr("Вставить ссылку"), u"insert-link"_s, u"∞"_s)
        ->setShortcut(Qt::CTRL | Qt::Key_K);
    addCommand(RemoveLink, tr("Убрать ссылку"), u"remove-link"_s, u"⊘"_s);
    addCommand(InsertPicture, tr("Вставить изображение"), u"insert-image"_s, u"▣"_s);
    addCommand(HorizontalLine, tr("Горизонтальная линия"), u"insert-horizontal-rule"_s, u"―"_s);
    addCommand(ClearFormatting, tr("Очистить формат"), u"format-text-clear"_s, u"⌫"_s);

    // triggered, not toggled: showState() calls setChecked(), which emits toggled. Connected to
    // that, a mere move of the caret would run the command again and change the letter.
    connect(m_actions[Bold], &QAction::triggered, this, [this] { run(u"bold"_s); });
    connect(m_actions[Italic], &QAction::triggered, this, [this] { run(u"italic"_s); });
    connect(m_actions[Underline], &QAction::triggered, this, [this] { run(u"underline"_s); });
    connect(m_actions[StrikeThrough], &QAction::triggered, this, [this] { run(u"strikeThrough"_s); });
    connect(m_actions[TextColor], &QAction::triggered, this, [this] { chooseColor(TextColor); });
    connect(m_actions[HighlightColor], &QAction::triggered, this, [this] { chooseColor(HighlightColor); });
    connect(m_actions[AlignLeft], &QAction::triggered, this, [this] { run(u"justifyLeft"_s); });
    connect(m_actions[AlignCenter], &QAction::triggered, this, [this] { run(u"justifyCenter"_s); });
    connect(m_actions[AlignRight], &QAction::triggered, this, [this] { run(u"justifyRight"_s); });
    connect(m_actions[AlignJustify], &QAction::triggered, this, [this] { run(u"justifyFull"_s); });
    connect(m_actions[BulletedList], &QAction::triggered, this, [this] { run(u"insertUnorderedList"_s); });
    connect(m_actions[NumberedList], &QAction::triggered, this, [this] { run(u"insertOrderedList"_s); });
    connect(m_actions[Indent], &QAction::triggered, this, [this] { run(u"indent"_s); });
    connect(m_actions[Outdent], &QAction::triggered, this, [this] { run(u"outdent"_s); });
    connect(m_actions[InsertLink], &QAction::triggered, this, &LetterToolbar::insertLink);
    connect(m_actions[RemoveLink], &QAction::triggered, this, [this] { run(u"unlink"_s); });
    connect(m_actions[InsertPicture], &QAction::triggered, this, &LetterToolbar::insertPicture);
    connect(m_actions[HorizontalLine], &QAction::triggered, this, [this] { run(u"insertHorizontalRule"_s); });
    connect(m_actions[ClearFormatting], &QAction::triggered, this, [this] { run(u"removeFormat"_s); });
    connect(m_actions[Undo], &QAction::triggered, this, [this] { run(u"undo"_s); });
    connect(m_actions[Redo], &QAction::triggered, this, [this] { run(u"redo"_s); });

    // The shortcuts belong to the letter: the main menu keeps its own
    // elsewhere in the window.
    for (QAction *action : m_actions) {
        if (action->shortcut().isEmpty())
            continue;
        // With this context a shortcut works while the focus is in a widget the action was added
        // to or in a child of one. That is the toolbar already, and the document after the next
        // line.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        document.addAction(action);
    }

    // The engine reports a changed selection, but not a caret moved by a
    // click or an arrow key; a short look while the letter has the focus
    // covers both.
    m_follow = new QTimer(this);
    m_follow->setInterval(caretFollowIntervalMs);
    connect(m_follow, &QTimer::timeout, this, [this] {
        // Until the boxes have shown a letter just shown, without the focus too.
        if (letterHasFocus() || !m_stateShown)
            followCaret();
    });
    m_follow->start();
    // Answers a changed selection at once instead of at the next tick of the timer.
    connect(document.view(), &QWebEngineView::selectionChanged, this, &LetterToolbar::followCaret);
    // A letter just shown has no caret and no focus yet: the boxes show the
    // font of its start. Queued: the engine cannot answer from inside its
    // own load callback.
    connect(
        &document, &EditorDocument::readyStateChanged, this,
        [this](int state) {
            if (state == EditorDocument::Complete) {
                // Cleared before the request: if followCaret() returns early or the engine gives
                // no state, the timer goes on asking, focus or not, until showState() sets it
                // again.
                m_stateShown = false;
                followCaret();
            }
        },
        Qt::QueuedConnection);
    connect(&document, &EditorDocument::contentsChanged, this, [this] {
        m_stateShown = false;
        followCaret();
    });

    // chooseColor() gets its colour through this function. On cancel colorSelected is not emitted,
    // so chosen is not called and nothing changes.
    m_colorChooser = [this](const QColor &initial, const QString &title,
                         std::function<void(const QColor &color)> chosen) {
        // Opened, not executed: the program goes on while it is shown.
        auto *dialog = new QColorDialog(initial, window());
        // Nothing here keeps a pointer to the dialog, so it deletes itself once closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(title);
        connect(dialog, &QColorDialog::colorSelected, this, std::move(chosen));
        dialog->open();
    };
}

// Makes the button and files it in m_actions under its command, where the constructor,
// chooseColor() and showState() find it. The action is returned so that the caller can add a
// shortcut, an icon or the checkable state in the same statement.
QAction *LetterToolbar::addCommand(
    Command command, const QString &tip, const QString &iconName, const QString &glyph)
{
    QAction *action = addAction(tip);
    action->setToolTip(tip);
    if (!glyph.isEmpty()) {
        QFont face = font();
        face.setPixelSize(15);
        action->setIcon(themeIcon(iconName, glyph, face));
    }
    m_actions[command] = action;
    return action;
}

bool LetterToolbar::letterHasFocus() const
{
    const QWidget *focus = QApplication::focusWidget();
    // The focus must be in a widget inside the document; isAncestorOf() is false for the document
    // itself. With no focus widget, as when another program is active, the answer is false too.
    return m_document && focus && m_document->isAncestorOf(focus);
}

void LetterToolbar::run(const QString &command, const QString &value)
{
    if (!m_document)
        return;
    // A box or a dialog took the focus; typing goes on in the letter.
    if (!letterHasFocus())
        m_document->setFocus(Qt::OtherFocusReason);
    // The result comes through a callback, and the toolbar may be gone by then; the guarded
    // pointer turns null in that case.
    QPointer<LetterToolbar> self(this);
    m_document->execCommand(command, value, [self, command](bool ok, const QString &error) {
        if (!self)
            return;
        // Asked whether the command worked or not: a click has already toggled a checkable button,
        // and only the engine's state puts it right after a command that failed.
        self->followCaret();
        emit self->commandFinished(command, ok, error);
    });
}

QString LetterToolbar::linkAddress(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return QString();
    // Spaces and control characters inside would hide a scheme from the
    // check below while a reader might still follow it.
    for (const QChar c : text) {
        // The format category takes in characters that are not seen, such as the zero-width space,
        // which isSpace() does not report.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QString();
    }
    static const QRegularExpression schemed(u"^[A-Za-z][A-Za-z0-9+.-]*:"_s);
    const QUrl url(schemed.match(text).hasMatch() ? text : u"http://"_s + text, QUrl::TolerantMode);
    if (!url.isValid())
        return QString();
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http"_s || scheme == u"https"_s) {
        if (url.host().isEmpty())
            return QString();
    } else if (scheme != u"mailto"_s || url.path().isEmpty()) {
        return QString();
    }
    // Fully encoded, the address is plain ASCII: an é in the path becomes %C3%A9.
    return url.toString(QUrl::FullyEncoded);
}

void LetterToolbar::insertLink()
{
    const QString typed = m_prompter.inputBox(
        tr("Вставить ссылку"), tr("Адрес ссылки (http://, https:// или mailto:):"), QString());
    // Cancel and an input of nothing but spaces are treated alike: no message, no link.
    if (typed.trimmed().isEmpty())
        return; // cancelled
    const QString address = linkAddress(typed);
    if (address.isEmpty()) {
        m_prompter.showError(tr("Адрес «%1» не подходит для ссылки. Введите адрес, начинающийся "
                                "с http://, https:// или mailto:, и повторите.")
                                 .arg(typed.trimmed()));
        return;
    }
    // createLink gets the checked and encoded address, not the text as typed.
    run(u"createLink"_s, address);
}

void LetterToolbar::insertPicture()
{
    if (!m_prompter.executeOpen(m_pictureDialog))
        return;
    const QFileInfo file(m_pictureDialog.fileName);
    QByteArray bytes;
    QString reason;
    // isFile() turns away folders and names that lead nowhere before a read is tried.
    if (!file.isFile() || !FileIo::readAll(file.absoluteFilePath(), &bytes, &reason)) {
        m_prompter.showError(
            tr("Файл «%1» не найден или не читается. Выберите другой файл.").arg(m_pictureDialog.fileName));
        return;
    }
    // The type is told from the bytes, so the extension does not count: a text file named .png is
    // refused, and a PNG with another extension goes in under its true type.
    const QByteArray type = PictureFormat::mimeType(bytes);
    if (type.isEmpty()) {
        m_prompter.showError(tr("Файл «%1» — не картинка PNG, JPEG, GIF или WebP. Выберите другой файл.")
                                 .arg(m_pictureDialog.fileName));
        return;
    }
    // The letter holds the picture itself, as a pasted one: what it names
    // on this computer never goes out with it.
    run(u"insertImage"_s,
        u"data:%1;base64,%2"_s.arg(QLatin1StringView(type), QLatin1StringView(bytes.toBase64())));
}

// One path for both colours: text is true for the letters and false for the highlight, and picks
// the stored colour, the icon and the command. The answer comes later, through the callback, so
// the toolbar is guarded as in run().
void LetterToolbar::chooseColor(Command command)
{
    const bool text = command == TextColor;
    QPointer<LetterToolbar> self(this);
    m_colorChooser(text ? m_textColor : m_highlightColor, m_actions[command]->toolTip(),
        [self, text](const QColor &color) {
            if (!self || !color.isValid())
                return;
            QFont face = self->font();
            face.setPixelSize(15);
            (text ? self->m_textColor : self->m_highlightColor) = color;
            self->m_actions[text ? TextColor : HighlightColor]->setIcon(
                glyphIcon(text ? u"А"_s : u"ab"_s, face, color));
            // name() gives the #rrggbb form, for example #ff0000 for pure red.
            self->run(text ? u"foreColor"_s : u"hiliteColor"_s, color.name());
        });
}

// Asks the engine for the format at the caret, with one request on its way at a time. Calls made
// meanwhile are folded into one: three of them during a request lead to a single further request,
// which is enough because it reads the newest state.
void LetterToolbar::followCaret()
{
    if (!m_document || !m_document->hasDocument() || m_document->isLoading())
        return;
    if (m_following) {
        m_followAgain = true;
        return;
    }
    // Set only after the early returns above, because nothing but the callback clears it.
    // requestFormatState() must therefore answer on failure too, or the toolbar would stop
    // following.
    m_following = true;
    QPointer<LetterToolbar> self(this);
    m_document->requestFormatState([self](bool ok, const EditorDocument::FormatState &state) {
        if (!self)
            return;
        self->m_following = false;
        if (ok)
            self->showState(state);
        // The flag is taken and cleared before asking again, so calls during the new request are
        // noted afresh. caretFollowed() is emitted only when no further request was due and the
        // last one succeeded.
        if (std::exchange(self->m_followAgain, false))
            self->followCaret();
        else if (ok)
            emit self->caretFollowed();
    });
}

QString LetterToolbar::standardFamily() const
{
    if (!m_document)
        return {};
    // Read from the view's settings each time, so a changed standard font is picked up.
    return m_document->view()->settings()->fontFamily(QWebEngineSettings::StandardFont);
}

void LetterToolbar::showFamily(const QString &family)
{
    // MatchFixedString ignores case, so "arial" selects Arial. A family not in the list gives -1,
    // which clears the text; that is why the text is set after the index, and it keeps the
    // spelling the letter uses.
    m_fontBox->setCurrentIndex(m_fontBox->findText(family, Qt::MatchFixedString));
    m_fontBox->setEditText(family);
}

void LetterToolbar::showState(const EditorDocument::FormatState &state)
{
    // From here on the timer asks only while the letter has the focus.
    m_stateShown = true;
    m_actions[Bold]->setChecked(state.bold);
    m_actions[Italic]->setChecked(state.italic);
    m_actions[Underline]->setChecked(state.underline);
    m_actions[StrikeThrough]->setChecked(state.strikeThrough);
    // A value other than these four leaves all the alignment buttons unchecked.
    m_actions[AlignCenter]->setChecked(state.alignment == u"center"_s);
    m_actions[AlignRight]->setChecked(state.alignment == u"right"_s);
    m_actions[AlignJustify]->setChecked(state.alignment == u"justify"_s);
    m_actions[AlignLeft]->setChecked(state.alignment == u"left"_s);
    m_actions[BulletedList]->setChecked(state.bulletedList);
    m_actions[NumberedList]->setChecked(state.numberedList);
    // Not while the user types a family or picks a size.
    if (!m_fontBox->hasFocus()) {
        const QString family = firstFamily(state.fontFamily);
        showFamily(family.isEmpty() ? standardFamily() : family);
    }
    if (!m_sizeBox->hasFocus())
        m_sizeBox->setCurrentIndex(m_sizeBox->findData(state.fontSize));
}

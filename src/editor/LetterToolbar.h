// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EditorDocument.h"
#include "Prompter.h"

#include <QColor>
#include <QPointer>
#include <QToolBar>

#include <array>
#include <functional>

class QAction;
class QComboBox;
class QTimer;

// The formatting buttons over the letter: character styles, font and size,
// colours, alignment, lists, indents, links, pictures, a horizontal line,
// clearing the formatting, undo and redo. Every button runs one of the
// engine's editing commands on the letter's selection, and the buttons follow
// the caret: bold shows pressed inside bold text.
//
// The link address and the picture file are asked through the program's
// prompt seam; the colour through a chooser that answers later, so that no
// window of the editor waits in a loop of its own.
class LetterToolbar : public QToolBar
{
    Q_OBJECT
public:
    enum Command {
        Bold,
        Italic,
        Underline,
        StrikeThrough,
        TextColor,
        HighlightColor,
        AlignLeft,
        AlignCenter,
        AlignRight,
        AlignJustify,
        BulletedList,
        NumberedList,
        Indent,
        Outdent,
        InsertLink,
        RemoveLink,
        InsertPicture,
        HorizontalLine,
        ClearFormatting,
        Undo,
        Redo,
        CommandCount
    };
    Q_ENUM(Command)

    // Asks for a colour, starting from initial, and calls chosen with it
    // later; never when the user cancels.
    using ColorChooser = std::function<void(
        const QColor &initial, const QString &title, std::function<void(const QColor &color)> chosen)>;

    // How often the buttons look where the caret stands while the letter
    // has the focus.
    static constexpr int caretFollowIntervalMs = 300;

    // The classic HTML font sizes 1 to 7 in points, as the size box shows them.
    static constexpr std::array<int, 7> fontSizePoints { 8, 10, 12, 14, 18, 24, 36 };

    // Adds the buttons' shortcuts to the document as well, so that they work
    // while the letter has the focus and nowhere else.
    LetterToolbar(EditorDocument &document, Prompter &prompter, QWidget *parent = nullptr);

    QAction *action(Command command) const { return m_actions.at(command); }
    QComboBox *fontBox() const { return m_fontBox; }
    QComboBox *sizeBox() const { return m_sizeBox; }

    // Replaces the colour dialog, e.g. by a test's answer.
    void setColorChooser(ColorChooser chooser) { m_colorChooser = std::move(chooser); }

    // The address a link gets for what the user typed: http, https and
    // mailto only, "http://" added when no scheme is given; empty when the
    // address is refused.
    static QString linkAddress(const QString &typed);

    // Asks the document where the caret stands and updates the buttons.
    void followCaret();

signals:
    // An editing command of a button has ended; error says why it failed.
    void commandFinished(const QString &command, bool ok, const QString &error);
    // The buttons show the state of the caret as just looked up.
    void caretFollowed();

private:
    QAction *addCommand(Command command, const QString &tip, const QString &iconName, const QString &glyph);
    void run(const QString &command, const QString &value = QString());
    void insertLink();
    void insertPicture();
    void chooseColor(Command command);
    void showState(const EditorDocument::FormatState &state);
    // The family the editor shows text without a font of its own in.
    QString standardFamily() const;
    void showFamily(const QString &family);
    bool letterHasFocus() const;

    QPointer<EditorDocument> m_document;
    Prompter &m_prompter;
    std::array<QAction *, CommandCount> m_actions {};
    QComboBox *m_fontBox = nullptr;
    QComboBox *m_sizeBox = nullptr;
    QTimer *m_follow = nullptr;
    ColorChooser m_colorChooser;
    QColor m_textColor = Qt::red;
    QColor m_highlightColor = Qt::yellow;
    FileDialogState m_pictureDialog;
    bool m_following = false;
    // The boxes show the letter as it is since it was last shown or changed.
    bool m_stateShown = false;
    bool m_followAgain = false;
};

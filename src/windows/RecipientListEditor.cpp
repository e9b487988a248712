// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecipientListEditor.h"

#include "FileDialogs.h"
#include "ImageList.h"
#include "Prompter.h"
#include "RecipientList.h"
#include "RecipientTable.h"
#include "SvgPicture.h"
#include "TextLines.h"

#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

// Shows a recipient list that it holds by reference and turns button clicks into changes of that
// list. The commands go to the model, and the view and the count label follow through the model's
// signals, so no command refreshes them itself. Opening, importing and saving ask for a file
// through the prompter and report failures there; a list is replaced only after its file was read
// in full. The list, the prompter and the file dialogs must outlive the editor.
RecipientListEditor::RecipientListEditor(
    RecipientList &recipients, Prompter &prompter, FileDialogs &fileDialogs, QWidget *parent)
    : QGroupBox(tr("Получатели письма"), parent)
    , m_recipients(recipients)
    , m_prompter(prompter)
    , m_fileDialogs(fileDialogs)
{
    setObjectName(QStringLiteral("recipientGroup"));
    auto *picture = new QLabel;
    picture->setPixmap(SvgPicture::pixmap(QStringLiteral("recipients"), 32, devicePixelRatio()));
    m_countLabel = new QLabel;
    m_countLabel->setObjectName(QStringLiteral("recipientCount"));
    m_view = new QListView;
    m_view->setObjectName(QStringLiteral("recipientView"));
    m_view->setModel(&m_recipients);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows of one height let the view measure a single row in place of all of them, which counts
    // in a long list.
    m_view->setUniformItemSizes(true);
    // Neither a double click nor a key opens an editor inside a row.
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_openButton = button("openListButton", tr("Открыть"), &RecipientListEditor::openList);
    m_importButton = button("importTableButton", tr("Таблица…"), &RecipientListEditor::importTable);
    m_importButton->setToolTip(tr("Импорт таблицы .xlsx, .ods, .csv или .tsv: адреса, имена и другие столбцы "
                                  "для подстановки в письмо"));
    m_saveButton = button("saveListButton", tr("Сохранить"), &RecipientListEditor::saveList);
    m_addButton = button("addEntryButton", tr("Добавить"), &RecipientListEditor::addEntry);
    m_removeButton = button("removeEntryButton", tr("Удалить"), &RecipientListEditor::removeEntry);
    m_clearButton = button("clearListButton", tr("Очистить"), &RecipientListEditor::clearList);
    m_checkAllButton = button("checkAllButton", tr("Отметить все"), &RecipientListEditor::checkAll);
    m_uncheckAllButton = button("uncheckAllButton", tr("Снять метки"), &RecipientListEditor::uncheckAll);

    const ImageList icons;
    const QSize pictureSize(ImageList::PictureSize, ImageList::PictureSize);
    const std::pair<QPushButton *, QIcon> pictures[] = {
        { m_addButton, icons.icon(ImageList::CardAdd) },
        { m_removeButton, icons.icon(ImageList::CardRemove) },
        { m_openButton, icons.icon(ImageList::OpenFolder) },
        { m_saveButton, icons.icon(ImageList::Floppy) },
        { m_clearButton, SvgPicture::icon(QStringLiteral("clear")) },
        { m_checkAllButton, SvgPicture::icon(QStringLiteral("check-all")) },
        { m_uncheckAllButton, SvgPicture::icon(QStringLiteral("uncheck-all")) },
    };
    for (const auto &[target, icon] : pictures) {
        target->setIcon(icon);
        // Three quarters of the picture's size: a picture of 32 pixels would be drawn at 24.
        target->setIconSize(pictureSize * 3 / 4);
    }

    auto *layout = new QGridLayout(this);
    layout->addWidget(picture, 0, 0);
    layout->addWidget(m_countLabel, 0, 3, Qt::AlignRight);
    // The list spans columns 0 to 3, over the four entry buttons in row 2. Column 4 holds the file
    // commands and, below them, the button that clears the list.
    layout->addWidget(m_view, 1, 0, 1, 4);
    // The list takes the height there is; the file commands stay at its top.
    auto *fileCommands = new QVBoxLayout;
    fileCommands->addWidget(m_openButton);
    fileCommands->addWidget(m_importButton);
    fileCommands->addWidget(m_saveButton);
    fileCommands->addStretch(1);
    layout->addLayout(fileCommands, 1, 4);
    layout->setRowStretch(1, 1);
    layout->addWidget(m_addButton, 2, 0);
    layout->addWidget(m_removeButton, 2, 1);
    layout->addWidget(m_checkAllButton, 2, 2);
    layout->addWidget(m_uncheckAllButton, 2, 3);
    layout->addWidget(m_clearButton, 2, 4);

    // These three signals cover the ways the number of entries changes: rows added, rows taken
    // out, and the whole list replaced. A check mark set or cleared leaves the count alone.
    connect(&m_recipients, &QAbstractItemModel::rowsInserted, this, &RecipientListEditor::updateCount);
    connect(&m_recipients, &QAbstractItemModel::rowsRemoved, this, &RecipientListEditor::updateCount);
    connect(&m_recipients, &QAbstractItemModel::modelReset, this, &RecipientListEditor::updateCount);
    // The list may hold entries already, and no signal will come for those.
    updateCount();
}

// Makes a button under the given object name and ties its click to a member function of this
// editor. It has no parent yet; the layout it is added to gives it one.
QPushButton *RecipientListEditor::button(
    const char *name, const QString &caption, void (RecipientListEditor::*command)())
{
    auto *result = new QPushButton(caption);
    result->setObjectName(QLatin1String(name));
    result->setCursor(Qt::PointingHandCursor);
    // No button answers Enter on its own.
    result->setAutoDefault(false);
    connect(result, &QPushButton::clicked, this, command);
    return result;
}

QString RecipientListEditor::countText() const
{
    return m_countLabel->text();
}

void RecipientListEditor::updateCount()
{
    m_countLabel->setText(tr("Всего пунктов: %1").arg(m_recipients.count()));
}

// Disabling the buttons also holds back openList(), importTable() and clearList() when they are
// called directly, because each asks its own button first. Saving, adding, removing and checking
// stay available during a run.
void RecipientListEditor::setRunActive(bool active)
{
    m_openButton->setEnabled(!active);
    m_importButton->setEnabled(!active);
    m_clearButton->setEnabled(!active);
}

// A row outside the list is ignored and the current entry stays. With three entries, 0 to 2 are
// taken, while -1 and 3 do nothing.
void RecipientListEditor::selectEntry(int row)
{
    if (row >= 0 && row < m_recipients.count())
        m_view->setCurrentIndex(m_recipients.index(row));
}

int RecipientListEditor::currentEntry() const
{
    const QModelIndex current = m_view->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void RecipientListEditor::openList()
{
    // The slot is public and can be called without a click, so the button's state has to be asked
    // here too.
    if (!m_openButton->isEnabled())
        return;
    // A reference to the shared state: the filter set here and the name chosen stay in it for the
    // next command that opens the dialog.
    FileDialogState &dialog = m_fileDialogs.open;
    dialog.filter = tr("Все файлы (*.*)|*.*");
    if (!m_prompter.executeOpen(dialog))
        return;
    QStringList lines;
    QString error;
    // The lines go into a local list first, so a file that cannot be read leaves the recipients as
    // they were.
    if (!TextLines::readFile(dialog.fileName, &lines, &error)) {
        m_prompter.showError(tr("Не удалось открыть файл \"%1\": %2").arg(dialog.fileName, error));
        return;
    }
    m_recipients.setEntries(lines);
}

void RecipientListEditor::importTable()
{
    if (!m_importButton->isEnabled())
        return;
    // The shared open dialog; like «Открыть», the first file chosen counts.
    FileDialogState &dialog = m_fileDialogs.open;
    dialog.filter
        = tr("Таблицы (*.xlsx *.ods *.csv *.tsv *.txt)|*.xlsx;*.ods;*.csv;*.tsv;*.txt|Все файлы (*.*)|*.*");
    if (!m_prompter.executeOpen(dialog))
        return;
    RecipientTable table;
    QString error;
    // As in openList(), the table is local until it has been read, and a failure changes nothing
    // in the list.
    if (!RecipientTable::readFile(dialog.fileName, &table, &error)) {
        m_prompter.showError(tr("Не удалось импортировать таблицу \"%1\": %2").arg(dialog.fileName, error));
        return;
    }
    // Entries and fields come from the same table and go in together. The notices follow, so they
    // speak of an import that is already in the list.
    m_recipients.setImported(table.entries(), table.fields());
    const QList<int> skipped = table.skippedRows();
    if (!skipped.isEmpty())
        m_prompter.showMessage(skippedRowsText(skipped));
    // Separate from the notice above: a table with both skipped rows and duplicates shows two
    // messages, one after the other.
    if (!table.duplicates().isEmpty())
        m_prompter.showMessage(table.duplicateNotice());
}

QString RecipientListEditor::skippedRowsText(const QList<int> &rows)
{
    // The same words tarnwick-send prints.
    return RecipientTable::skippedRowsText(rows);
}

// Saving only reads the list, so unlike openList() it has no need to ask whether a run is active.
void RecipientListEditor::saveList()
{
    FileDialogState &dialog = m_fileDialogs.save;
    if (!m_prompter.executeSave(dialog))
        return;
    QString error;
    if (!TextLines::writeFile(dialog.fileName, m_recipients.entries(), &error))
        m_prompter.showError(tr("Не удалось сохранить файл \"%1\": %2").arg(dialog.fileName, error));
}

void RecipientListEditor::addEntry()
{
    const QString entry = m_prompter.inputBox(tr(" Введите правильный E-Mail"),
        tr("Образец: ivanov@example.com[YourOrCompanyName] (имя/компанию указывать не обязательно)"),
        QString());
    // An empty answer, or one without an @, is dropped with no message. The rest is taken as
    // typed, so a name in square brackets after the address goes into the list with it.
    if (entry.isEmpty() || !entry.contains(QLatin1Char('@')))
        return;
    m_recipients.append(entry, true);
}

void RecipientListEditor::removeEntry()
{
    const QModelIndex current = m_view->currentIndex();
    // The current index can remain after the selection is gone, so the row must be selected as
    // well; otherwise an entry that is not highlighted would be removed.
    if (current.isValid() && m_view->selectionModel()->isSelected(current))
        m_recipients.remove(current.row());
}

void RecipientListEditor::clearList()
{
    // The settings dialog's reset comes here too, not just the click, so the button's state guards
    // both.
    if (m_clearButton->isEnabled())
        m_recipients.clear();
}

void RecipientListEditor::checkAll()
{
    m_recipients.setAllChecked(true);
}

void RecipientListEditor::uncheckAll()
{
    m_recipients.setAllChecked(false);
}

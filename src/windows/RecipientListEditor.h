// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>

class Prompter;
class QLabel;
class QListView;
class QPushButton;
class RecipientList;
struct FileDialogs;

// The settings dialog's recipient group: the shared recipient list with its
// check marks, the count of entries, and the commands that open, save, add,
// remove, clear, check and uncheck entries.
class RecipientListEditor : public QGroupBox
{
    Q_OBJECT
public:
    RecipientListEditor(
        RecipientList &recipients, Prompter &prompter, FileDialogs &fileDialogs, QWidget *parent = nullptr);

    QListView *view() const { return m_view; }
    QString countText() const;

    // Opening a list or clearing it would pull entries from under a run.
    void setRunActive(bool active);
    void selectEntry(int row);
    // The entry the user selected; -1 without one.
    int currentEntry() const;

public slots:
    void openList();
    // A CSV or TSV table: one checked entry per row with a valid address,
    // its columns as fields; the rows left out are named in a message.
    void importTable();
    void saveList();
    void addEntry();
    void removeEntry();
    void clearList();
    void checkAll();
    void uncheckAll();

public:
    // «3 строки без адреса пропущены: 7, 12, 40».
    static QString skippedRowsText(const QList<int> &rows);

private:
    QPushButton *button(const char *name, const QString &caption, void (RecipientListEditor::*command)());
    void updateCount();

    RecipientList &m_recipients;
    Prompter &m_prompter;
    FileDialogs &m_fileDialogs;

    QLabel *m_countLabel = nullptr;
    QListView *m_view = nullptr;
    QPushButton *m_openButton = nullptr;
    QPushButton *m_importButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_checkAllButton = nullptr;
    QPushButton *m_uncheckAllButton = nullptr;
};

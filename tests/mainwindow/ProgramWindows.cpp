// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramWindows.h"

#include "EditorDocument.h"
#include "LabeledEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

// Builds the two program windows in the order in which they depend on each other and takes them
// down in reverse. The main window comes first, the settings dialog is made from it and announced
// to it, and tests then find child widgets and actions by object name.
ProgramWindows::ProgramWindows() = default;

ProgramWindows::~ProgramWindows()
{
    // The dialog goes first, while the main window it was built on still exists and can drop its
    // pointer to it.
    destroyForm2();
    m_form1.reset();
}

void ProgramWindows::createForm1()
{
    m_form1 = std::make_unique<TForm1>(m_prompter);
}

bool ProgramWindows::showForm1AndWaitForDocument()
{
    m_form1->show();
    // Waits for the document only once the window is exposed; if either wait runs out, the result
    // is false.
    return QTest::qWaitForWindowExposed(m_form1.get())
        && QTest::qWaitFor([this] { return m_form1->editorDocument()->hasDocument(); }, documentTimeoutMs);
}

void ProgramWindows::createForm2()
{
    // Dereferences the main window, so createForm1() must have run before.
    m_form2 = std::make_unique<TForm2>(*m_form1);
    m_form1->setSettingsDialog(m_form2.get());
}

void ProgramWindows::destroyForm2()
{
    // The pointer is cleared before the dialog is destroyed, so the main window is not left with a
    // dangling one. After a test that created no window there is nothing to clear.
    if (m_form1)
        m_form1->setSettingsDialog(nullptr);
    m_form2.reset();
}

// No object name is used in both windows, so the search order is free.
template <typename T> T *ProgramWindows::child(const char *name) const
{
    const QString objectName = QLatin1String(name);
    // Without a dialog, or without a match in it, the main window is searched; with neither window
    // the result is null.
    if (m_form2) {
        if (T *found = m_form2->findChild<T *>(objectName))
            return found;
    }
    return m_form1 ? m_form1->findChild<T *>(objectName) : nullptr;
}

LabeledEdit *ProgramWindows::edit(const char *name) const
{
    return child<LabeledEdit>(name);
}

QCheckBox *ProgramWindows::checkBox(const char *name) const
{
    return child<QCheckBox>(name);
}

QPushButton *ProgramWindows::button(const char *name) const
{
    return child<QPushButton>(name);
}

QListWidget *ProgramWindows::list(const char *name) const
{
    return child<QListWidget>(name);
}

QAction *ProgramWindows::action(const char *name) const
{
    return child<QAction>(name);
}

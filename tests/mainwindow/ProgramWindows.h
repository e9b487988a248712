// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakePrompter.h"
#include "TForm1.h"
#include "TForm2.h"
#include "TemporarySettingsHome.h"

#include <memory>

class LabeledEdit;
class QAction;
class QCheckBox;
class QListWidget;
class QPushButton;

// Test fixture: the program's two windows over a temporary settings home,
// with their prompts answered by a FakePrompter, and finders for their named
// children. Test classes derive from it next to QObject; the settings home
// exists from construction, the windows when a test creates them.
class ProgramWindows
{
public:
    static constexpr int documentTimeoutMs = 20000;

    ProgramWindows();
    ~ProgramWindows();
    Q_DISABLE_COPY_MOVE(ProgramWindows)

protected:
    // The main window, as the program creates it first.
    void createForm1();
    // Shows the main window and waits for its first document.
    bool showForm1AndWaitForDocument();
    // The settings dialog, which loads the settings file, made known to the
    // main window.
    void createForm2();
    // Destroys the settings dialog, which saves the settings file, as at
    // program end.
    void destroyForm2();

    // Named children of the settings dialog.
    LabeledEdit *edit(const char *name) const;
    QCheckBox *checkBox(const char *name) const;
    QPushButton *button(const char *name) const;
    // A named list or action of either window.
    QListWidget *list(const char *name) const;
    QAction *action(const char *name) const;

    // Declared first, so that it outlives the windows that save into it.
    TemporarySettingsHome m_home;
    FakePrompter m_prompter;
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm2> m_form2;

private:
    template <typename T> T *child(const char *name) const;
};

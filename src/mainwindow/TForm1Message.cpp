// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's Message menu: each command belongs to the message editor.
#include "TForm1.h"

#include "MessageEditor.h"

void TForm1::N8Click()
{
    m_messageEditor->load();
}

void TForm1::N9Click()
{
    m_messageEditor->save();
}

void TForm1::N15Click()
{
    m_messageEditor->stopLoading();
}

void TForm1::N17Click()
{
    m_messageEditor->refresh();
}

void TForm1::N11Click()
{
    m_messageEditor->importFile();
}

void TForm1::N12Click()
{
    m_messageEditor->exportDocument();
}

void TForm1::N22Click()
{
    m_messageEditor->clear();
}

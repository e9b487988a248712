// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramFixture.h"

#include "EditorDocument.h"

#include <QTest>

ProgramFixture::ProgramFixture() = default;

ProgramFixture::~ProgramFixture()
{
    stopProgram();
}

void ProgramFixture::startProgram()
{
    m_program = std::make_unique<Application>(m_prompter);
}

void ProgramFixture::stopProgram()
{
    m_program.reset();
}

bool ProgramFixture::showMainWindowAndWaitForDocument()
{
    mainWindow().show();
    return QTest::qWaitForWindowExposed(&mainWindow())
        && QTest::qWaitFor([this] { return mainWindow().letter()->hasDocument(); }, documentTimeoutMs);
}

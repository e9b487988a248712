// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramFixture.h"

#include "EditorDocument.h"
#include "LetterDraft.h"

#include <QFile>

#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

// Runs the whole program for window tests and turns its asynchronous answers into plain return
// values. startProgram() must come first, since the other helpers reach the windows through
// m_program; the letter helpers then spin the event loop until a callback answers or the time
// limit passes.
ProgramFixture::ProgramFixture() = default;

ProgramFixture::~ProgramFixture()
{
    // Does nothing if the test has already stopped the program.
    stopProgram();
}

void ProgramFixture::startProgram(Draft draft)
{
    if (draft == Draft::Discard) {
        // Built only to learn the draft's paths. The files go before the Application is made, and
        // a file that is not there is no error.
        const LetterDraft files;
        QFile::remove(files.htmlPath());
        QFile::remove(files.attachmentsPath());
    }
    // The new Application is built before the pointer lets go of an old one, so call stopProgram()
    // first when restarting.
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

void ProgramFixture::applySettings(const MailSettings &settings)
{
    m_program->showSettings();
    settingsDialog().setSettings(settings);
    settingsDialog().findChild<QPushButton *>(QStringLiteral("applyButton"))->click();
}

bool ProgramFixture::setLetterHtml(const QString &html)
{
    // Shared with the callback, which may come after a wait that gave up.
    auto answer = std::make_shared<std::optional<bool>>();
    mainWindow().letter()->loadHtml(html, [answer](bool ok, const QString &error) {
        if (!ok)
            qWarning("letter not loaded: %s", qPrintable(error));
        *answer = ok;
    });
    // On a timeout && stops before **answer, which would otherwise read an empty optional.
    return QTest::qWaitFor([answer] { return answer->has_value(); }, documentTimeoutMs) && **answer;
}

QString ProgramFixture::letterBody(bool html)
{
    // Shared for the same reason as in setLetterHtml(): a late callback still has somewhere to
    // write.
    auto answer = std::make_shared<std::optional<QString>>();
    mainWindow().letter()->requestBody(html, [answer](const QString &body) { *answer = body; });
    if (!QTest::qWaitFor([answer] { return answer->has_value(); }, documentTimeoutMs))
        return {};
    return **answer;
}

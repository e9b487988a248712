// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EditorDocument.h"
#include "TypeText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <memory>
#include <optional>

// Test fixture: the letter's document shown in an active window of its own,
// so that clicks and key presses reach it, and a temporary folder for the
// files a test writes. Test classes derive from it next to QObject.
class ShownDocument
{
public:
    static constexpr int loadTimeoutMs = 20000;

protected:
    // From init(): a fresh folder and a fresh document, shown and active.
    void showDocument()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_document = std::make_unique<EditorDocument>();
        m_document->resize(500, 300);
        m_document->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_document.get()));
        m_document->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_document.get()));
    }

    void closeDocument()
    {
        m_document.reset();
        m_dir.reset();
    }

    // Starts showing a page or file and waits until it has loaded.
    void openAndWait(const QString &urlOrPath)
    {
        m_document->navigate(urlOrPath);
        QCOMPARE_LT(m_document->readyState(), int(EditorDocument::Interactive));
        QTRY_VERIFY_WITH_TIMEOUT(m_document->readyState() >= EditorDocument::Interactive, loadTimeoutMs);
    }

    // Clicks into the document, which places the caret, types as key
    // presses and waits until the body shows the text.
    void typeIntoDocument(const QString &text)
    {
        QWidget *target = m_document->view()->focusProxy();
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(target->hasFocus());
        typeText(target, text);
        // A space typed last may stand as a no-break space until more follows.
        QTRY_VERIFY_WITH_TIMEOUT(bodyText().contains(text.trimmed()), loadTimeoutMs);
    }

    // The document's answers, waited for. A query that is not answered in
    // time gives noAnswer, which no test expects.
    static inline const QString noAnswer = QStringLiteral("<no answer>");

    QString bodyText() { return body(false); }
    QString markup() { return body(true); }

    QString body(bool html)
    {
        return awaitText([&](EditorDocument::TextCallback done) { m_document->requestBody(html, done); });
    }

    QString documentCharset()
    {
        return awaitText([&](EditorDocument::TextCallback done) { m_document->requestCharset(done); });
    }

    bool loadHtml(const QString &html, QString *error = nullptr)
    {
        return awaitDone([&](EditorDocument::DoneCallback done) { m_document->loadHtml(html, done); }, error);
    }

    bool saveAs(
        const QString &path, QWebEngineDownloadRequest::SavePageFormat format, QString *error = nullptr)
    {
        return awaitDone(
            [&](EditorDocument::DoneCallback done) { m_document->saveAs(path, format, done); }, error);
    }

    // Shared with the callback, which may come after a wait that gave up.
    template <typename Start> static QString awaitText(Start start)
    {
        auto answer = std::make_shared<std::optional<QString>>();
        start([answer](const QString &text) { *answer = text; });
        if (!QTest::qWaitFor([answer] { return answer->has_value(); }, loadTimeoutMs))
            return noAnswer;
        return **answer;
    }

    template <typename Start> static bool awaitDone(Start start, QString *error)
    {
        auto answer = std::make_shared<std::optional<std::pair<bool, QString>>>();
        start([answer](bool ok, const QString &reason) { *answer = std::make_pair(ok, reason); });
        if (!QTest::qWaitFor([answer] { return answer->has_value(); }, EditorDocument::saveTimeoutMs)) {
            if (error)
                *error = noAnswer;
            return false;
        }
        if (error)
            *error = (*answer)->second;
        return (*answer)->first;
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write fixture %s", qPrintable(name));
        return path;
    }

    // A file of tests/editor/data, copied into the folder (under another
    // name when given), so that a command may read or replace it.
    QString fixture(const QString &name, const QString &copyAs = QString())
    {
        const QString source = QFINDTESTDATA(QStringLiteral("data/") + name);
        const QString target = m_dir->filePath(copyAs.isEmpty() ? name : copyAs);
        if (source.isEmpty() || !QFile::copy(source, target))
            qFatal("missing fixture %s", qPrintable(name));
        return target;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EditorDocument> m_document;
};

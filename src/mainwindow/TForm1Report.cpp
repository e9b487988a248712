// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's report log, status text and progress bar.
#include "TForm1.h"

#include "EditorDocument.h"
#include "ListWidgetItems.h"
#include "TextLines.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>

QStringList TForm1::reportLines() const
{
    return ListWidgetItems::texts(ListBox2);
}

void TForm1::appendReportLine(const QString &line)
{
    ListBox2->addItem(line);
}

void TForm1::clearReport()
{
    ListBox2->clear();
}

void TForm1::ScrollReportToEnd()
{
    if (ListBox2->count() == 0)
        return;
    ListBox2->setCurrentRow(ListBox2->count() - 1);
    ListBox2->scrollToBottom();
}

// The log starts over with the one line naming the document's charset.
// Documents are read and sent as UTF-8 faithfully, so a UTF charset needs no
// warning.
void TForm1::ReportCharset()
{
    ListBox2->clear();
    ListBox2->addItem(QStringLiteral("> Кодировка: ") + WebBrowser1->charset());
}

void TForm1::N1Click()
{
    SaveDialog1.fileName.clear();
    if (!m_prompter.executeSave(SaveDialog1))
        return;
    QString error;
    if (!TextLines::writeFile(SaveDialog1.fileName, reportLines(), &error))
        m_prompter.showError(
            QStringLiteral("Не удалось сохранить отчет в файл \"%1\": %2").arg(SaveDialog1.fileName, error));
}

void TForm1::N3Click()
{
    ListBox2->clear();
}

QString TForm1::statusText() const
{
    return statusPanel1->text();
}

void TForm1::setStatusText(const QString &text)
{
    statusPanel1->setText(text);
}

void TForm1::setProgressBarVisible(bool visible)
{
    ProgressBar1->setVisible(visible);
}

bool TForm1::isProgressBarVisible() const
{
    return !ProgressBar1->isHidden();
}

void TForm1::setProgressRange(int maximum)
{
    ProgressBar1->setRange(0, maximum);
}

void TForm1::setProgressPosition(int position)
{
    ProgressBar1->setValue(position);
}

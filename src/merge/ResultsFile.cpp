// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsFile.h"

#include "FileIo.h"
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Turns the results of a run into lines of a semicolon-separated table and writes them to one open
// file. open() prepares the folder and the file and puts the mark and header into an empty one;
// append() then formats one row. Both send their bytes through writeLine(), which writes and
// flushes. append() needs a successful open() first, and failures come back as false, with a
// translated text when the caller passed an error pointer.
QString tr(const char *text)
{
    return QCoreApplication::translate("ResultsFile", text);
}

QString csvValue(QString value)
{
    // This goes before the quoting, so the apostrophe lands inside the quotes: =1;2 becomes '=1;2
    // and then "'=1;2". Plain values are caught too: -5 is stored as '-5.
    if (!value.isEmpty() && QStringView(u"=+-@\t\r").contains(value.front()))
        value.prepend(u'\'');
    if (value.contains(u';') || value.contains(u'"') || value.contains(u'\n') || value.contains(u'\r')) {
        // Inner quotes are doubled before the outer pair is added, or the outer pair would be
        // doubled as well: a"b becomes "a""b".
        value.replace(u'"', u"\"\""_s);
        value = u'"' + value + u'"';
    }
    return value;
}

QStringList headerRow()
{
    // The order must match the list of values in append(), since nothing else ties a value to its
    // column.
    return { tr("Время"), tr("Адрес"), tr("Имя"), tr("Результат"), tr("Попыток"), tr("Причина"),
        tr("Персональное вложение") };
}

} // namespace

QString ResultsFile::defaultPath(const QDateTime &start)
{
    // The same data folder as the password key file.
    return ProgramFolder::dataFolder() + u"/results/"_s + start.toString(u"yyyy-MM-dd_HH-mm-ss"_s)
        + u".csv"_s;
}

QByteArray ResultsFile::formatLine(const QStringList &values)
{
    QStringList quoted;
    for (const QString &value : values)
        quoted.append(csvValue(value));
    return quoted.join(u';').toUtf8() + "\r\n";
}

bool ResultsFile::open(const QString &path, QString *error, bool mustBeNew)
{
    // A second open() lets go of the earlier table first; QFile must be closed before it gets
    // another name.
    close();
    const QString dirPath = QFileInfo(path).absolutePath();
    // Addresses and names are personal data: folders made for the table are
    // the owner's alone; a folder the user chose keeps its permissions.
    if (!FileIo::makePrivatePath(dirPath)) {
        if (error) {
            *error = tr("Не удалось создать папку «%1» для таблицы результатов. Проверьте права на папку.")
                         .arg(dirPath);
        }
        return false;
    }
    m_file.setFileName(path);
    const QIODevice::OpenMode mode
        = QIODevice::WriteOnly | (mustBeNew ? QIODevice::NewOnly : QIODevice::Append);
    if (!m_file.open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error) {
            *error = tr("Не удалось открыть таблицу результатов «%1»: %2. Проверьте права на папку и место "
                        "на диске.")
                         .arg(path, m_file.errorString());
        }
        return false;
    }
    // A file with content is taken to have its header already, so a resumed table gets no second
    // one. With mustBeNew the file starts empty and the header is written.
    if (m_file.size() > 0)
        return true;
    if (!writeLine("\xEF\xBB\xBF" + formatLine(headerRow()), error)) {
        close();
        return false;
    }
    return true;
}

bool ResultsFile::append(const Row &row, QString *error)
{
    if (!m_file.isOpen()) {
        if (error)
            *error = tr("Таблица результатов не открыта. Начните рассылку заново.");
        return false;
    }
    return writeLine(formatLine({ row.time.toString(u"yyyy-MM-dd HH:mm:ss"_s), row.address, row.name,
                         row.outcome, QString::number(row.attempts), row.reason, row.files }),
        error);
}

void ResultsFile::close()
{
    if (m_file.isOpen())
        m_file.close();
}

bool ResultsFile::writeLine(const QByteArray &line, QString *error)
{
    // A short write counts as a failure. The flush empties QFile's own buffer into the system, so
    // a row does not wait in the process for the next one.
    if (m_file.write(line) != line.size() || !m_file.flush()) {
        if (error) {
            *error = tr("Не удалось записать в таблицу результатов «%1»: %2. Освободите место на диске.")
                         .arg(m_file.fileName(), m_file.errorString());
        }
        return false;
    }
    return true;
}

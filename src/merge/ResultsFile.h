// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

// The results table of a run: one CSV row per recipient, written as the run
// goes, so that a crash keeps every row already written. UTF-8 with a
// byte-order mark and ";" between values, which is what spreadsheet programs
// in a Russian locale open directly, Cyrillic included.
class ResultsFile
{
public:
    struct Row
    {
        QDateTime time;
        QString address;
        QString name;
        QString outcome;
        int attempts = 0;
        QString reason;
        // The recipient's own files the letter carried, by name.
        QString files;
    };

    // $XDG_DATA_HOME/tarnwick/results/YYYY-MM-DD_HH-mm-ss.csv (XDG_DATA_HOME
    // unset or relative: ~/.local/share), named after the run's start.
    static QString defaultPath(const QDateTime &start = QDateTime::currentDateTime());

    // One line of the table, CR LF included. Values with ";", quotes or line
    // breaks are quoted; a value a spreadsheet would take for a formula gets
    // a leading apostrophe, so server replies cannot run as formulas.
    static QByteArray formatLine(const QStringList &values);

    ResultsFile() = default;
    ResultsFile(const ResultsFile &) = delete;
    ResultsFile &operator=(const ResultsFile &) = delete;

    // Creates the folders and the file (readable by the owner only) and
    // writes the mark and the header row; an existing file is appended to.
    // On failure gives false and, when asked, a Russian text that says what to do.
    // mustBeNew: fails when the file exists, instead of appending to it.
    bool open(const QString &path, QString *error = nullptr, bool mustBeNew = false);
    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

    // Writes one row and hands it to the system at once.
    bool append(const Row &row, QString *error = nullptr);
    void close();

private:
    bool writeLine(const QByteArray &line, QString *error);

    QFile m_file;
};

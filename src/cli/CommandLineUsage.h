// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

class QCommandLineParser;

// The conventions people expect of a command: --help to standard output and
// --version, both ending the program with success; a usage error said in
// Russian, followed by where to find help, and exit code 2.
class CommandLineUsage
{
public:
    enum class Result { Proceed, Done, Error };

    // The parser has the program's options; help and version are added here.
    CommandLineUsage(QCommandLineParser &parser, std::FILE *out, std::FILE *err);

    // Proceed: the options are parsed and the program runs. Done: help or
    // version was printed. Error: the message was printed.
    Result parse(const QStringList &arguments);

    // Prints a usage error: the message and the line that points to --help.
    void error(const QString &message) const;

    // "tarnwick-send 1.8".
    static QString versionLine();

private:
    QCommandLineParser &m_parser;
    std::FILE *m_out;
    std::FILE *m_err;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineUsage.h"

#include <QCommandLineParser>
#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace {

// Settles what can end a command before its real work starts: bad arguments, a request for help or
// one for the version. Help and version go to one stream and errors to the other, through a shared
// helper that flushes at once. The caller goes on only when parse() returns Proceed.
void print(std::FILE *file, const QString &text)
{
    std::fputs(qUtf8Printable(text), file);
    std::fflush(file);
}

} // namespace

CommandLineUsage::CommandLineUsage(QCommandLineParser &parser, std::FILE *out, std::FILE *err)
    : m_parser(parser)
    , m_out(out)
    , m_err(err)
{
    m_parser.addHelpOption();
    m_parser.addVersionOption();
}

CommandLineUsage::Result CommandLineUsage::parse(const QStringList &arguments)
{
    // Qt's parser words its errors through Qt's translation, Russian here.
    if (!m_parser.parse(arguments)) {
        error(m_parser.errorText());
        return Result::Error;
    }
    // Help is checked before the version, so when both are given only the help is printed.
    if (m_parser.isSet(u"help"_s) || m_parser.isSet(u"help-all"_s)) {
        QString help = m_parser.helpText();
        // The usage line names the command as it is known, not the path it was started by.
        const QString started = QCoreApplication::arguments().value(0);
        // With an empty name the search text would be a single space, and every space in the help
        // would become the command's name.
        if (!started.isEmpty())
            help.replace(started + u' ', u"tarnwick-send "_s);
        print(m_out, help);
        return Result::Done;
    }
    if (m_parser.isSet(u"version"_s)) {
        print(m_out, versionLine() + u'\n');
        return Result::Done;
    }
    return Result::Proceed;
}

void CommandLineUsage::error(const QString &message) const
{
    print(m_err,
        u"tarnwick-send: "_s + message + u'\n'
            + QCoreApplication::translate("CommandLineUsage", "Справка: tarnwick-send --help") + u'\n');
}

QString CommandLineUsage::versionLine()
{
    return u"tarnwick-send " TARNWICK_VERSION ""_s;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConsolePrompter.h"

#include <QCoreApplication>

#include <unistd.h>

using namespace Qt::StringLiterals;

// Puts questions to a person at a terminal and gives fixed answers when nobody can reply.
// Yes-or-no questions, the certificate one included, go through ask(), while the three-way
// question reads its own line. Messages and errors are also kept in m_shown; questions are not.
ConsolePrompter::ConsolePrompter(std::FILE *out, std::FILE *in)
    : m_out(out)
    , m_in(in)
{ }

bool ConsolePrompter::interactive() const
{
    // Both ends must be terminals, since a question sent to a redirected output would go unseen.
    // The null check comes first because fileno() needs a stream.
    return m_in && isatty(fileno(m_in)) && isatty(fileno(m_out));
}

void ConsolePrompter::showMessage(const QString &text)
{
    m_shown.append(text);
    std::fprintf(m_out, "%s\n", qUtf8Printable(text));
    std::fflush(m_out);
}

void ConsolePrompter::showError(const QString &text)
{
    m_shown.append(text);
    std::fprintf(m_out, "tarnwick-send: %s\n", qUtf8Printable(text));
    std::fflush(m_out);
}

bool ConsolePrompter::ask(const QString &question)
{
    if (!interactive())
        return false;
    std::fprintf(m_out, "%s [д/н] ", qUtf8Printable(question));
    std::fflush(m_out);
    char line[64] = {};
    if (!std::fgets(line, sizeof line, m_in))
        return false;
    // fgets keeps the line break, so "Да\n" has to be trimmed and lowered to match "да".
    const QString answer = QString::fromUtf8(line).trimmed().toLower();
    return answer == u"д"_s || answer == u"да"_s || answer == u"y"_s || answer == u"yes"_s;
}

bool ConsolePrompter::askYesNo(const QString &, const QString &text)
{
    return ask(text);
}

Prompter::Choice ConsolePrompter::askYesNoCancel(const QString &, const QString &text)
{
    if (!interactive())
        return Choice::No;
    std::fprintf(m_out, "%s [д/н/о] ", qUtf8Printable(text));
    std::fflush(m_out);
    char line[64] = {};
    // End of input at a terminal is Cancel, unlike the No given without a terminal.
    if (!std::fgets(line, sizeof line, m_in))
        return Choice::Cancel;
    const QString answer = QString::fromUtf8(line).trimmed().toLower();
    if (answer == u"д"_s || answer == u"да"_s || answer == u"y"_s || answer == u"yes"_s)
        return Choice::Yes;
    if (answer == u"н"_s || answer == u"нет"_s || answer == u"n"_s || answer == u"no"_s)
        return Choice::No;
    return Choice::Cancel;
}

bool ConsolePrompter::askTrustCertificate(const QString &text)
{
    // Printed before ask() looks for a terminal, so the text appears even when the answer is an
    // automatic No.
    std::fprintf(m_out, "%s\n", qUtf8Printable(text));
    return ask(QCoreApplication::translate("ConsolePrompter", "Доверять этому сертификату?"));
}

QString ConsolePrompter::inputBox(const QString &, const QString &, const QString &defaultText)
{
    return defaultText;
}

bool ConsolePrompter::executeOpen(FileDialogState &)
{
    return false;
}

bool ConsolePrompter::executeSave(FileDialogState &)
{
    return false;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineSender.h"

#include "AddressUtils.h"
#include "CertificateTrustStore.h"
#include "CommandLineOAuth.h"
#include "CommandLineUsage.h"
#include "FileIo.h"
#include "InterruptedRun.h"
#include "MailingRun.h"
#include "RecipientTable.h"
#include "ReplyCheck.h"
#include "ResultsRecorder.h"
#include "RunComposition.h"
#include "RunJournal.h"
#include "RunReport.h"
#include "SettingsFile.h"
#include "SettingsStore.h"
#include "SuppressionFile.h"
#include "SuppressionList.h"
#include "TextLines.h"
#include "TokenKeeper.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// More entries than this are sent only with --yes or a Yes on the terminal.
constexpr int ConfirmAbove = 10;

// Leaves the target untouched when the option is absent, so callers can pass a field of the stored
// settings and keep its value as the default. Returns false with a ready message when the value
// does not fit; the caller decides how to show it.
bool readNumber(const QCommandLineParser &parser, const QString &name, int minimum, int maximum, int *value,
    QString *error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int number = parser.value(name).toInt(&ok);
    // toInt() clears ok for text, fractions, an empty value and numbers too large for an int, so
    // all of these get the same message as a number out of range. Both ends are allowed: with 1 to
    // 32, 32 passes and 33 fails.
    if (!ok || number < minimum || number > maximum) {
        *error = QCoreApplication::translate(
            "CommandLineSender", "Значение --%1 «%2» должно быть целым числом от %3 до %4.")
                     .arg(name, parser.value(name))
                     .arg(minimum)
                     .arg(maximum);
        return false;
    }
    *value = number;
    return true;
}

} // namespace

// What prepareCheck() works out and startCheck() carries out. The request is complete but for the
// bearer token, which is filled in once it has arrived.
struct CommandLineSender::CheckPlan
{
    ReplyCheck::Request request;
    bool useOAuth = false;
};

// The prompter has to be declared before m_progress and m_oauth in the class: members are
// initialised in the order of their declaration, and both of these take something from it.
CommandLineSender::CommandLineSender(std::FILE *out, std::FILE *in, QObject *parent)
    : QObject(parent)
    , m_errorOutput(out)
    , m_prompter(out, in)
    , m_progress(out, m_prompter.interactive())
    , m_oauth(std::make_unique<CommandLineOAuth>(m_prompter))
{
    // A sign-in ends through finish() like a mailing or a check, so the rule that the command ends
    // just once holds for it too.
    connect(m_oauth.get(), &CommandLineOAuth::finished, this, &CommandLineSender::finish);
}

CommandLineSender::~CommandLineSender()
{
    // The run first: it cancels a delivery still under way.
    m_check.reset();
    m_run.reset();
    // The run was made from the composition, and a check takes its access token from it, so it
    // goes after both.
    m_composition.reset();
}

// prepare() settles what this command is, and then one of three things goes on: a sign-in, a
// mailbox check or a mailing. The exit code comes later through finished(). A refusal is put off
// with a zero timer, so that the caller gets back from start() and into its event loop before the
// signal arrives.
void CommandLineSender::start(const QStringList &arguments)
{
    if (!prepare(arguments)) {
        // A resume with nobody left to write to also makes prepare() return false, but it is no
        // mistake in the command: its own code in m_nothingLeft goes before the early one.
        QTimer::singleShot(0, this, [this] { finish(m_nothingLeft.value_or(m_earlyExitCode)); });
        return;
    }
    // prepare() has already started the sign-in, and m_run is null in this case, so nothing below
    // may be reached.
    if (m_signingIn)
        return;
    if (m_checkPlan)
        return startCheck();
    m_run->start();
    // A run refused at once may also report itself through runFinished. Both ways lead to the same
    // exit code, and finish() ignores the second call.
    if (!m_run->isActive()) {
        // The checks before sending refused; they said why.
        QTimer::singleShot(0, this, [this] { finish(UsageError); });
    }
}

// Turns the arguments into a ready run, a check plan or a started sign-in. On false the user has
// already been told why. The order matters: checks of the command line alone come first, then
// settings with the options over them, then files and recipients, and the questions and the saving
// of trust only after those. The parser lives only in this call, so whatever is needed later is
// copied into members.
bool CommandLineSender::prepare(const QStringList &arguments)
{
    // Kept as given, for resumeCommand() to build the line that continues this mailing.
    m_arguments = arguments;
    QCommandLineParser parser;
    parser.setApplicationDescription(tr("Рассылает письмо каждому адресату списка отдельно, как Tarnwick."));
    // For options that take a value. None gets a default here, so isSet() tells a given option
    // from an absent one, and the stored setting stays in force for the latter.
    const auto value = [&parser](const QString &name, const QString &description, const QString &valueName) {
        parser.addOption(QCommandLineOption(name, description, valueName));
    };
    value(u"letter"_s, tr("Письмо: файл .html/.htm (HTML), .txt (текст) или .rtf."), tr("ФАЙЛ"));
    value(u"list"_s, tr("Список адресатов: текстовый список или таблица .xlsx, .ods, .csv или .tsv."),
        tr("ФАЙЛ"));
    value(u"sheet"_s, tr("Лист таблицы .xlsx или .ods (по умолчанию первый)."), tr("ЛИСТ"));
    value(u"subject"_s, tr("Тема письма."), tr("ТЕКСТ"));
    value(u"attach"_s, tr("Приложить файл (можно несколько раз)."), tr("ФАЙЛ"));
    value(u"attach-each"_s,
        tr("Приложить каждому адресату свой файл: папка и имя файла с полями таблицы, например "
           "'счета/Счёт {{Номер}}.pdf' (можно несколько раз)."),
        tr("ПАПКА/ШАБЛОН"));
    parser.addOption(QCommandLineOption(u"skip-missing-attachments"_s,
        tr("Если для части адресатов нет их файла из --attach-each, отправить остальным (без этой опции "
           "рассылка не начинается).")));
    parser.addOption(QCommandLineOption(u"html"_s, tr("Отправить как HTML.")));
    parser.addOption(QCommandLineOption(u"text"_s, tr("Отправить как простой текст.")));
    value(u"from"_s, tr("Адрес отправителя."), tr("АДРЕС"));
    value(u"from-name"_s, tr("Имя отправителя."), tr("ИМЯ"));
    value(u"host"_s, tr("SMTP-сервер."), tr("СЕРВЕР"));
    value(u"port"_s, tr("Порт SMTP-сервера."), tr("ПОРТ"));
    value(u"security"_s, tr("Защита соединения: auto, starttls, tls или none."), tr("ЗАЩИТА"));
    value(u"login"_s, tr("Логин; пароль берётся из настроек или переменной TARNWICK_PASSWORD."), tr("ЛОГИН"));
    value(u"pause"_s, tr("Пауза между письмами, секунд."), tr("С"));
    value(u"per-hour"_s, tr("Не более писем в час (0 — без ограничения)."), tr("N"));
    value(u"per-day"_s,
        tr("Не более писем в сутки через этот ящик, считая прежние рассылки за последние 24 часа (0 — без "
           "ограничения)."),
        tr("N"));
    parser.addOption(QCommandLineOption(u"wait"_s,
        tr("Когда дневной лимит исчерпан, ждать и продолжить самой, а не завершиться с кодом 75.")));
    value(u"retries"_s, tr("Повторов после временной ошибки."), tr("N"));
    value(u"retry-pause"_s, tr("Первая пауза перед повтором, секунд."), tr("С"));
    value(u"results"_s, tr("Файл результатов (CSV)."), tr("ФАЙЛ"));
    value(u"unsubscribe"_s, tr("Адрес или ссылка https для заголовка List-Unsubscribe."), tr("АДРЕС"));
    value(u"connections"_s, tr("Одновременных соединений, от 1 до 32."), tr("N"));
    value(u"dry-run"_s, tr("Ничего не отправлять: записать каждое письмо в папку файлом .eml."), tr("ПАПКА"));
    value(u"trust-fingerprint"_s,
        tr("Доверять сертификату сервера с этим отпечатком SHA-256, как после ответа «да» на вопрос о "
           "сертификате; доверие сохраняется."),
        tr("SHA256"));
    parser.addOption(QCommandLineOption(u"yes"_s, tr("Не спрашивать подтверждения для больших рассылок.")));
    parser.addOption(QCommandLineOption(u"allow-empty-subject"_s,
        tr("Отправить письмо без темы (без этой опции рассылка с пустой темой не начинается).")));
    parser.addOption(QCommandLineOption(u"resume"_s,
        tr("Продолжить последнюю прерванную рассылку с тем же письмом и списком: письмо уйдёт только "
           "адресатам, которым оно ещё не отправлялось.")));
    parser.addOption(QCommandLineOption(u"resend-unknown"_s,
        tr("С --resume: отправить и тем адресатам, чьи письма были в пути при остановке (сервер мог их "
           "уже принять).")));
    // Has to come before the arguments are parsed, since the parser refuses options it has not
    // been told of.
    CommandLineOAuth::addOptions(parser);
    parser.addOption(QCommandLineOption(u"include-suppressed"_s,
        tr("Отправить и адресам из списка «Не писать на эти адреса» (возвраты и отписки); без этой опции "
           "они пропускаются с указанием причины.")));
    parser.addOption(QCommandLineOption(u"check-replies"_s,
        tr("Ничего не отправлять: прочитать почтовый ящик отправителя по IMAP, внести постоянные возвраты и "
           "отписки в список адресов, на которые не писать, и напечатать отчёт. Письма в ящике не "
           "меняются.")));
    value(u"since"_s,
        tr("С --check-replies: читать письма, пришедшие с этого дня (ГГГГ-ММ-ДД); по умолчанию — с начала "
           "самой старой рассылки в журналах."),
        tr("ДАТА"));
    value(u"imap-host"_s,
        tr("С --check-replies: сервер IMAP (по умолчанию из настроек или имя SMTP-сервера с imap. вместо "
           "smtp.)."),
        tr("СЕРВЕР"));
    value(u"imap-port"_s,
        tr("С --check-replies: порт сервера IMAP (по умолчанию 993 с TLS, 143 со STARTTLS)."), tr("ПОРТ"));
    value(u"imap-security"_s,
        tr("С --check-replies: защита соединения с IMAP: auto, starttls, tls или none."), tr("ЗАЩИТА"));

    // For trouble with files, settings or answers, where the command line itself is well formed.
    // Returning false lets the caller show the message and leave prepare() in one statement;
    // usageError below does the same for mistakes in the options.
    const auto fail = [this](const QString &message) {
        m_prompter.showError(message);
        return false;
    };
    CommandLineUsage usage(parser, m_helpOutput, m_errorOutput);
    const auto usageError = [&usage](const QString &message) {
        usage.error(message);
        return false;
    };
    switch (usage.parse(arguments)) {
    case CommandLineUsage::Result::Proceed:
        break;
    // The command was answered by the parsing itself, so it ends as a success although there is no
    // run. An error leaves m_earlyExitCode as it was.
    case CommandLineUsage::Result::Done:
        m_earlyExitCode = AllDelivered;
        return false;
    case CommandLineUsage::Result::Error:
        return false;
    }
    // This also catches a forgotten quote: with --subject Hello world the subject is only "Hello"
    // and "world" ends up here, so the mailing stops instead of going out with half a subject.
    if (!parser.positionalArguments().isEmpty())
        return usageError(tr("Лишние аргументы: %1").arg(parser.positionalArguments().join(u' ')));
    const bool checking = parser.isSet(u"check-replies"_s);
    // Options that would have no effect are refused rather than ignored, in both directions: IMAP
    // options without a check, and options of a mailing or sign-in with one.
    if (!checking) {
        for (const QString &name : { u"since"_s, u"imap-host"_s, u"imap-port"_s, u"imap-security"_s })
            if (parser.isSet(name))
                return usageError(tr("--%1 действует только вместе с --check-replies.").arg(name));
    } else if (parser.isSet(u"letter"_s) || parser.isSet(u"list"_s) || parser.isSet(u"resume"_s)
        || CommandLineOAuth::signInRequested(parser)) {
        return usageError(tr("--check-replies ничего не отправляет: уберите --letter, --list, --resume и "
                             "--sign-in и запустите проверку отдельной командой."));
    }
    if (!parser.isSet(u"letter"_s) && !CommandLineOAuth::signInRequested(parser) && !checking)
        return usageError(tr("Укажите письмо: --letter ФАЙЛ."));
    if (parser.isSet(u"html"_s) && parser.isSet(u"text"_s))
        return usageError(tr("Укажите что-то одно: --html или --text."));

    // Settings: the user's file, then the options over it.
    // The window program's settings, whatever this executable is called.
    SettingsStore store(SettingsFile::pathFor(u"tarnwick"_s));
    // Stays as read for the rest of prepare(): the OAuth options are applied against it, and its
    // recipients are used when there is no --list.
    SettingsSnapshot stored;
    QString error;
    if (!store.load(&stored, &error))
        return fail(error);
    // A copy, so the options change the settings of this command while the stored ones stay
    // available next to them.
    m_settings = stored.mail;
    if (parser.isSet(u"subject"_s))
        m_settings.subject = parser.value(u"subject"_s);
    if (parser.isSet(u"from"_s))
        m_settings.senderAddress = parser.value(u"from"_s);
    if (parser.isSet(u"from-name"_s))
        m_settings.senderName = parser.value(u"from-name"_s);
    if (parser.isSet(u"host"_s))
        m_settings.smtpHost = parser.value(u"host"_s);
    // Zero lies outside the allowed 1 to 65535, so after the call it can only mean that --port was
    // not given, and the stored port stays.
    int port = 0;
    if (!readNumber(parser, u"port"_s, 1, 65535, &port, &error))
        return usageError(error);
    if (port > 0)
        m_settings.smtpPort = port;
    if (parser.isSet(u"security"_s)
        && !parseConnectionSecurity(parser.value(u"security"_s), &m_settings.security))
        return usageError(tr("Значение --security «%1» неизвестно: укажите auto, starttls, tls или none.")
                              .arg(parser.value(u"security"_s)));
    // Giving a login also switches authentication on, even when the stored settings have it off.
    if (parser.isSet(u"login"_s)) {
        m_settings.useAuthentication = true;
        m_settings.login = parser.value(u"login"_s);
    }
    // A variable that is set but empty counts too: it replaces the stored password with an empty
    // one.
    if (qEnvironmentVariableIsSet("TARNWICK_PASSWORD"))
        m_settings.password = qEnvironmentVariable("TARNWICK_PASSWORD");
    // The password is typed once here; the run's check for a repeated
    // password is the dialog's.
    m_settings.passwordAgain = m_settings.password;
    // Each call writes straight into its setting, or leaves it alone when the option is absent.
    // The chain stops at the first bad value, so error names that option. The upper limit of both
    // pauses, 86400 seconds, is one day.
    if (!readNumber(parser, u"pause"_s, 0, 86400, &m_settings.pauseSeconds, &error)
        || !readNumber(parser, u"per-hour"_s, 0, 1'000'000, &m_settings.perHour, &error)
        || !readNumber(parser, u"per-day"_s, 0, 1'000'000, &m_settings.perDay, &error)
        || !readNumber(parser, u"retries"_s, 0, 100, &m_settings.retries, &error)
        || !readNumber(parser, u"retry-pause"_s, 0, 86400, &m_settings.retryPauseSeconds, &error)
        || !readNumber(parser, u"connections"_s, 1, 32, &m_settings.connections, &error))
        return usageError(error);
    if (parser.isSet(u"unsubscribe"_s))
        m_settings.unsubscribe = parser.value(u"unsubscribe"_s);
    // Runs after the options above, so that it sees the login and the other account settings as
    // this command will use them.
    switch (m_oauth->apply(parser, stored, &m_settings, &error)) {
    case CommandLineOAuth::Applied::Ok:
        break;
    case CommandLineOAuth::Applied::UsageError:
        return usageError(error);
    // The options are right but the stored sign-in is missing, so this is shown as a plain error
    // and not as a usage error.
    case CommandLineOAuth::Applied::NotSignedIn:
        return fail(error);
    }
    // Placed before the letter and the recipients are looked at, so a sign-in needs neither. True
    // is returned without a run; m_signingIn tells start() to leave the rest alone.
    if (CommandLineOAuth::signInRequested(parser)) {
        m_signingIn = true;
        m_oauth->signIn(m_settings, store.path());
        return true;
    }
    // A check shares the steps up to here, since it needs the same account, password and OAuth
    // settings, but no letter and no recipients.
    if (checking)
        return prepareCheck(parser, usage, store.path());
    // A dry run writes the letters to a folder and so can do without a server.
    if (m_settings.smtpHost.trimmed().isEmpty() && !parser.isSet(u"dry-run"_s))
        return fail(tr("Не указан SMTP-сервер: задайте его в настройках программы или опцией --host."));

    // The letter and its attachments.
    FileLetter::Format format = FileLetter::Format::ByExtension;
    if (parser.isSet(u"html"_s))
        format = FileLetter::Format::Html;
    else if (parser.isSet(u"text"_s))
        format = FileLetter::Format::PlainText;
    if (!m_letter.load(parser.value(u"letter"_s), format, &error))
        return fail(error);
    // Taken from the loaded letter, which has settled the format from --html, --text or the file's
    // extension. The stored setting belongs to the window's letter and must not decide here.
    m_settings.sendAsHtml = m_letter.isHtml();
    QStringList attachments;
    // Checked now, so that a missing file stops the mailing before the first letter and not in the
    // middle. Absolute paths keep their meaning if the working folder changes later.
    for (const QString &file : parser.values(u"attach"_s)) {
        const QFileInfo info(file);
        if (!info.isFile() || !info.isReadable())
            return fail(tr("Не удалось прочитать вложение «%1»: файла нет или он недоступен.").arg(file));
        attachments << info.absoluteFilePath();
    }
    m_letter.setAttachments(attachments);
    QList<PersonalAttachment> personal;
    // Only the pattern and its folder are checked here. Whether each recipient's file exists
    // depends on the fields of the table and is left to the run, under the rule given to
    // setMissingFiles() below.
    for (const QString &pattern : parser.values(u"attach-each"_s)) {
        const PersonalAttachment attachment = PersonalAttachment::fromPath(pattern, &error);
        if (!attachment.isValid())
            return usageError(error);
        if (!QFileInfo(attachment.folder()).isDir())
            return fail(
                tr("Папки «%1» для --attach-each нет. Укажите существующую папку с файлами адресатов.")
                    .arg(attachment.folder()));
        personal << attachment;
    }
    if (parser.isSet(u"skip-missing-attachments"_s) && personal.isEmpty())
        return usageError(tr("--skip-missing-attachments действует только вместе с --attach-each."));
    m_letter.setPersonalAttachments(personal);

    // The recipients: a list or table file, or the stored list, all checked.
    if (parser.isSet(u"list"_s)) {
        const QString listPath = parser.value(u"list"_s);
        // Lower case, so that LIST.CSV is taken as a table too. The .csv and .tsv files need the
        // test by name because they are text by content and would otherwise be read as plain
        // lists, one entry a line.
        const QString suffix = QFileInfo(listPath).suffix().toLower();
        // A workbook or a binary file is told by its content, whatever its name.
        if (!RecipientTable::isTextFile(listPath) || suffix == u"csv"_s || suffix == u"tsv"_s) {
            RecipientTable table;
            // Rows left out and duplicates do not fail the read; they are printed below so that
            // the user can see why the count differs from the file.
            if (!RecipientTable::readFile(listPath, &table, &error, parser.value(u"sheet"_s)))
                return fail(error);
            m_recipients.setImported(table.entries(), table.fields());
            // Named as the window names them on import.
            if (!table.skippedRows().isEmpty())
                m_progress.print(table.skippedRowsNotice());
            if (!table.duplicates().isEmpty())
                m_progress.print(table.duplicateNotice());
        } else {
            // A plain text list has no sheets, so the option points to a wrong file or a wrong
            // idea of it and the mailing stops.
            if (parser.isSet(u"sheet"_s))
                return usageError(
                    tr("--sheet выбирает лист таблицы .xlsx или .ods, а «%1» — не такая таблица.")
                        .arg(listPath));
            QStringList lines;
            if (!TextLines::readFile(listPath, &lines, &error))
                return fail(tr("Не удалось прочитать список «%1»: %2").arg(listPath, error));
            // Blank lines are no recipients. They go before the entries are set, so they affect
            // neither the count nor the digest by which prepareResume() recognises the list.
            lines.removeAll(QString());
            m_recipients.setEntries(lines);
            // The count, the question and the run go by the checked entries, and a text file has
            // no marks of its own, so everybody in it is checked.
            m_recipients.setAllChecked(true);
        }
    } else {
        m_recipients.setImported(stored.recipients, stored.recipientFields);
    }

    // Spam filters count a letter without a subject against it: sent so
    // only when asked for.
    if (m_settings.subject.trimmed().isEmpty() && !parser.isSet(u"allow-empty-subject"_s))
        return fail(tr("У письма нет темы: письма без темы спам-фильтры часто считают спамом. Укажите тему "
                       "опцией --subject или в настройках программы; чтобы всё же отправить без темы, "
                       "добавьте --allow-empty-subject."));
    if (parser.isSet(u"resend-unknown"_s) && !parser.isSet(u"resume"_s))
        return fail(tr("--resend-unknown действует только вместе с --resume."));
    // Made once the options are all in the settings, and before the dry-run folder, the trusted
    // fingerprint and the run, which need it.
    m_composition = std::make_unique<RunComposition>(store.path(), m_settings);
    // Has to come before the count below, because it leaves checked only the entries still to be
    // sent. With 200 entries of which 195 are done, 5 remain and no question is asked.
    if (parser.isSet(u"resume"_s) && !prepareResume(parser.isSet(u"resend-unknown"_s)))
        return false;

    const int count = m_recipients.checkedCount();
    // Exactly 10 recipients go without a question, 11 do not. Without a terminal nobody could
    // answer, so the mailing is refused there instead of waiting for input.
    if (count > ConfirmAbove && !parser.isSet(u"yes"_s)) {
        if (!m_prompter.interactive())
            return fail(tr("Адресатов %1: для рассылки больше чем %2 адресатам без вопроса укажите --yes.")
                            .arg(count)
                            .arg(ConfirmAbove));
        if (!m_prompter.askYesNo(QString(), tr("Отправить письмо %1 адресатам?").arg(count)))
            return fail(tr("Рассылка отменена."));
    }

    if (parser.isSet(u"dry-run"_s)) {
        const QString folder = parser.value(u"dry-run"_s);
        if (!FileIo::makePrivatePath(folder))
            return fail(tr("Не удалось создать папку «%1» для писем.").arg(folder));
        m_composition->setDryRunFolder(folder);
    }
    // Comes after the question, so a mailing cancelled there does not leave a newly trusted
    // certificate behind.
    if (parser.isSet(u"trust-fingerprint"_s)
        && !trustFingerprint(
            parser.value(u"trust-fingerprint"_s), m_settings.smtpHost.trimmed(), m_settings.smtpPort, usage))
        return false;
    m_resultsPath = parser.value(u"results"_s);

    // The addresses not to write to (the run reads them as it goes): a list
    // that cannot be read stops the run here, with what to do.
    SuppressionList suppressed;
    // Only whether the file loads matters here; the loaded list is not used further. With
    // --include-suppressed it is not read at all, so a damaged file cannot hold up such a mailing.
    if (!parser.isSet(u"include-suppressed"_s)
        && !SuppressionFile::load(SuppressionFile::defaultPath(), &suppressed, &error))
        return fail(tr("Список адресов, на которые не писать, не прочитан: %1 Чтобы всё же отправить письмо "
                       "всем адресатам, добавьте --include-suppressed.")
                        .arg(error));

    // Here the user signs in again with the same provider and mailbox.
    m_composition->tokens().setSignInPlace(u"tarnwick-send --sign-in --oauth %1 --login %2"_s.arg(
        m_settings.oauthProvider, m_settings.login.trimmed()));
    // Printed among the progress lines: trouble with saving does not by itself end the mailing.
    m_composition->setStoreErrorHandler([this](const QString &error) { m_progress.print(error); });
    // A dry run sends nothing: no journal to go on with.
    m_run
        = m_composition->makeRun(m_settings, m_recipients, m_letter, m_prompter, !parser.isSet(u"dry-run"_s));
    // Made now, so that even a forced end knows which folder to remove.
    if (!attachments.isEmpty() || !personal.isEmpty())
        m_temporaryFolder = m_composition->attachmentFolder();
    if (parser.isSet(u"include-suppressed"_s))
        m_run->setSuppressed({});
    if (parser.isSet(u"skip-missing-attachments"_s))
        m_run->setMissingFiles(RunLetterCheck::MissingFiles::SendOthers);
    else
        m_run->setMissingFiles(RunLetterCheck::MissingFiles::Refuse,
            tr("Положите недостающие файлы в папку или добавьте --skip-missing-attachments, чтобы отправить "
               "остальным."));
    // The same choice about letters of unknown fate that prepareResume() used to check the rows;
    // the two have to agree, or the run would treat the checked rows differently from how they
    // were chosen.
    if (m_continue)
        m_run->continueInterrupted(*m_continue, parser.isSet(u"resend-unknown"_s));
    if (!m_resultsPath.isEmpty())
        m_run->setResultsPath(m_resultsPath);
    // The signals are connected here, before start() sets the run going, so that no line or result
    // of its first moments is lost.
    connect(
        m_run.get(), &MailingRun::reportLine, this, [this](const QString &line) { m_progress.print(line); });
    connect(m_run.get(), &MailingRun::entryFinished, this, [this](const RunEntry &entry, EntryResult result) {
        // An entry of this run whose turn is over.
        if (isFinal(result) && entry.place > 0)
            m_progress.advance();
    });
    if (!parser.isSet(u"wait"_s)) {
        // Nobody may be there for hours: the rest of the mailing waits in
        // its journal for a --resume after the limit frees up (cron can run it).
        connect(m_run.get(), &MailingRun::waiting, this, [this](WaitKind kind, qint64 ms) {
            // Pauses between letters and the hourly limit are simply waited out. The other two
            // conditions keep the advice from being printed for a run that is already stopping or
            // over.
            if (kind != WaitKind::PerDay || m_finished || m_stopExitCode != 0)
                return;
            // The wait is given in milliseconds from now: at 18:00 with 5400000, which is 90
            // minutes, the message says 19:30.
            const QDateTime due = QDateTime::currentDateTime().addMSecs(ms);
            m_progress.print(tr("%1 — продолжите после %2: %3")
                                 .arg(RunReport::dayLimitText(QDateTime::currentDateTime(), ms),
                                     due.toString(u"HH:mm"_s), resumeCommand()));
            // Set before stop(), because stopping may report the entries left at once, and the
            // handler for that has to know that the way to continue was already printed.
            m_dayLimitReached = true;
            stop(DayLimitReached);
        });
    }
    // Says how to go on after any other stop. For the daily limit the full command has been
    // printed, and a second hint would only repeat it.
    connect(m_run.get(), &MailingRun::leftToContinue, this, [this](int left) {
        if (m_dayLimitReached)
            return;
        m_progress.print(tr("Рассылка не закончена: осталось отправить %1. Продолжите её той же командой с "
                            "--resume.")
                             .arg(left));
    });
    connect(m_run.get(), &MailingRun::runFinished, this, [this](const RunSummary &summary) {
        // Worked out now and captured as a number, since the summary is a reference that need not
        // outlive this signal.
        const int code = exitCodeFor(summary);
        // The run's own error box comes right after; then the end.
        QTimer::singleShot(0, this, [this, code] { finish(code); });
    });
    // The total is the number of checked entries after a resume has taken out those done, and
    // matches the finished entries that advance the progress.
    m_progress.start(count);
    return true;
}

// Shared by the mailing and the mailbox check, and needs m_composition to exist. Trust is kept for
// a host together with a port, so a fingerprint accepted for the SMTP server does not cover the
// IMAP one.
bool CommandLineSender::trustFingerprint(
    const QString &fingerprint, const QString &host, int port, const CommandLineUsage &usage)
{
    // The same trust a Yes to the certificate question gives, kept the same way.
    CertificateTrustStore &trust = m_composition->trustStore();
    bool ok = false;
    const CertificatePin pin = CertificatePin::fromFingerprint(fingerprint, &ok);
    if (!ok) {
        usage.error(tr("Значение --trust-fingerprint «%1» — не отпечаток SHA-256: укажите 64 "
                       "шестнадцатеричные цифры, как их печатает openssl x509 -fingerprint -sha256.")
                        .arg(fingerprint));
        return false;
    }
    // A fingerprint already on record is not written again, so a command repeated with the same
    // option, from cron for instance, leaves the file alone.
    if (trust.pinFor(host, port).sha256 != pin.sha256) {
        CertificateDetails accepted;
        accepted.host = host;
        accepted.port = port;
        accepted.pin = pin;
        trust.trust(accepted);
        QString error;
        // The option promises trust that lasts, so the command stops when it cannot be stored,
        // rather than go on with trust for this time only.
        if (!trust.save(&error)) {
            m_prompter.showError(tr("Сертификат сервера не сохранён как доверенный: %1").arg(error));
            return false;
        }
    }
    return true;
}

// The default for --since: the local day on which the oldest mailing still in the journals began.
// An invalid date means that no journal gave a usable moment. Files that cannot be opened or
// understood are passed over, so one of them does not hide the others.
QDate CommandLineSender::oldestJournalDay()
{
    // Each journal's first line is its head, with the moment the run began.
    const QDir folder(RunComposition::journalFolder());
    QDateTime oldest;
    for (const QString &name : folder.entryList({ u"*.journal"_s }, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Each record begins with a line break of its own: the head is
        // the first line that is not empty.
        QByteArray line;
        // For a file that begins with a line break and then the head, the first read gives an
        // empty line and the second the head. Reading at most 64 KiB at a time keeps a damaged
        // file without line breaks from being loaded whole.
        while (line.isEmpty() && !file.atEnd())
            line = file.readLine(64 * 1024).trimmed();
        QJsonObject head;
        if (!RunJournal::readRecordLine(line, &head))
            continue;
        const QDateTime started = QDateTime::fromString(head.value(u"started"_s).toString(), Qt::ISODate);
        // The first valid moment is taken as it is, later ones only when they are earlier.
        if (started.isValid() && (!oldest.isValid() || started < oldest))
            oldest = started;
    }
    // The day is the user's own: a run begun at 22:30 UTC on 1 December counts as 2 December where
    // local time is three hours ahead.
    return oldest.isValid() ? oldest.toLocalTime().date() : QDate();
}

// Fills the request from the settings, which already hold the general options, and finds a
// substitute for each IMAP value not given. Nothing is read from the mailbox yet. Every refusal
// shows its message here, because prepare() passes the result straight on.
bool CommandLineSender::prepareCheck(
    const QCommandLineParser &parser, const CommandLineUsage &usage, const QString &settingsPath)
{
    auto plan = std::make_unique<CheckPlan>();
    ReplyCheck::Request &request = plan->request;
    if (parser.isSet(u"imap-security"_s)) {
        if (!parseConnectionSecurity(parser.value(u"imap-security"_s), &m_settings.imapSecurity)) {
            usage.error(tr("Значение --imap-security «%1» неизвестно: укажите auto, starttls, tls или none.")
                            .arg(parser.value(u"imap-security"_s)));
            return false;
        }
    }
    QString error;
    int port = 0;
    if (!readNumber(parser, u"imap-port"_s, 1, 65535, &port, &error)) {
        usage.error(error);
        return false;
    }
    if (port > 0)
        m_settings.imapPort = port;
    if (parser.isSet(u"imap-host"_s))
        m_settings.imapHost = parser.value(u"imap-host"_s);
    // The order is the option or stored IMAP host, then one derived from the SMTP host:
    // smtp.example.org gives imap.example.org, as the help of --imap-host says. The result can
    // still be empty, hence the test below.
    request.host = m_settings.imapHost.trimmed().isEmpty() ? ReplyCheck::imapHostFor(m_settings.smtpHost)
                                                           : m_settings.imapHost.trimmed();
    if (request.host.isEmpty()) {
        m_prompter.showError(tr("Не указан сервер IMAP: задайте его опцией --imap-host."));
        return false;
    }
    request.security = m_settings.imapSecurity;
    // Needs the security set just above, because the default port follows from it: 993 with TLS,
    // 143 with STARTTLS, as the help says.
    request.port = m_settings.imapPort > 0 ? m_settings.imapPort : ReplyCheck::imapPortFor(request.security);
    // Many mailboxes use the address itself as the login, so the sender's address stands in when
    // no login is set.
    request.login = m_settings.login.trimmed().isEmpty() ? m_settings.senderAddress.trimmed()
                                                         : m_settings.login.trimmed();
    if (request.login.isEmpty()) {
        m_prompter.showError(tr("Не указан логин почтового ящика: задайте его опцией --login."));
        return false;
    }
    request.password = m_settings.password;
    request.extraCaFile = m_settings.extraCaFile;
    // Waits at least 30 seconds for a reply: a setting of 10000 becomes 30000, while 60000 stays.
    request.replyWaitMs = qMax(m_settings.replyWaitMs, 30'000);
    request.listUnsubscribe = m_settings.unsubscribe;
    request.senderAddress = m_settings.senderAddress;
    request.suppressionPath = SuppressionFile::defaultPath();
    if (parser.isSet(u"since"_s)) {
        request.since = QDate::fromString(parser.value(u"since"_s), Qt::ISODate);
        // Days that do not exist, such as 2026-02-30, come out invalid as well as text that is no
        // date.
        if (!request.since.isValid()) {
            usage.error(
                tr("Значение --since «%1» — не дата: укажите день как ГГГГ-ММ-ДД, например 2026-12-01.")
                    .arg(parser.value(u"since"_s)));
            return false;
        }
    } else {
        // Replies to a mailing cannot be older than the mailing, so its day is early enough.
        // Without journals there is no such day, and the user has to name one.
        request.since = oldestJournalDay();
        if (!request.since.isValid()) {
            m_prompter.showError(tr("Рассылок в журналах нет, и неясно, с какого дня читать почту: укажите "
                                    "день опцией --since ГГГГ-ММ-ДД."));
            return false;
        }
    }
    plan->useOAuth = m_settings.useOAuth;
    // With OAuth no password is needed; startCheck() asks for an access token instead.
    if (!plan->useOAuth && request.password.isEmpty()) {
        m_prompter.showError(tr("Не задан пароль почтового ящика: сохраните его в настройках программы или "
                                "передайте в переменной TARNWICK_PASSWORD."));
        return false;
    }
    m_composition = std::make_unique<RunComposition>(settingsPath, m_settings);
    if (parser.isSet(u"trust-fingerprint"_s)
        && !trustFingerprint(parser.value(u"trust-fingerprint"_s), request.host, request.port, usage))
        return false;
    // Read after trustFingerprint(), so that a certificate accepted by this very command already
    // counts for this check.
    request.pin = m_composition->trustStore().pinFor(request.host, request.port);
    m_composition->tokens().setSignInPlace(u"tarnwick-send --sign-in --oauth %1 --login %2"_s.arg(
        m_settings.oauthProvider, m_settings.login.trimmed()));
    m_composition->setStoreErrorHandler([this](const QString &error) { m_progress.print(error); });
    // Handed over last: start() takes a set plan as the sign that a check is ready, so a refusal
    // above must leave it unset.
    m_checkPlan = std::move(plan);
    return true;
}

// Connects the handler for the result first and then starts the check, at once with a password or
// after the token has arrived with OAuth. Either way the command ends through finish().
void CommandLineSender::startCheck()
{
    m_check = std::make_unique<ReplyCheck>();
    connect(m_check.get(), &ReplyCheck::finished, this, [this](const ReplyCheck::Result &result) {
        const ReplyCheckSummary &summary = result.summary;
        // Counts of a check that read nothing would say the mailbox is clean.
        if (result.outcome.kind == ImapOutcome::Kind::Done || !summary.lines.isEmpty())
            m_progress.print(summary.countsLine());
        for (const ReplyCheckSummary::Line &line : summary.lines)
            m_progress.print(ReplyCheckSummary::lineText(line));
        int code = AllDelivered;
        // A failed check may still have lines, which were printed above; the error follows them. A
        // refused login has its own exit code, so that a script can tell it from other failures.
        if (result.outcome.kind != ImapOutcome::Kind::Done) {
            m_prompter.showError(result.outcome.text);
            code = result.outcome.kind == ImapOutcome::Kind::LoginRefused ? LoginRefused : SomeFailed;
            if (result.outcome.kind == ImapOutcome::Kind::UntrustedCertificate)
                m_prompter.showError(tr("Чтобы доверять этому сертификату, запустите проверку ещё раз с "
                                        "--trust-fingerprint %1")
                                         .arg(result.outcome.certificate.fingerprintSha256()));
        }
        // Looked at apart from the outcome: the mail may have been read well and the list still
        // not saved. Then the result is lost for later mailings, so this code replaces any other.
        if (!result.listError.isEmpty()) {
            m_prompter.showError(
                tr("Список адресов, на которые не писать, не сохранён: %1").arg(result.listError));
            code = SomeFailed;
        }
        // Put off until the check has finished emitting, because whoever receives finished() may
        // delete this object and the check with it.
        QTimer::singleShot(0, this, [this, code] { finish(code); });
    });
    if (!m_checkPlan->useOAuth) {
        m_check->start(m_checkPlan->request);
        return;
    }
    // The answer may come much later. Until then the check is not busy, so a stop() in between
    // goes straight to finish(), which is why the answer first looks at m_finished.
    m_composition->tokens().requestToken(this, [this](const AccessTokenSource::Answer &answer) {
        // Stopped while the token was on its way.
        if (m_finished)
            return;
        if (answer.token.isEmpty()) {
            m_prompter.showError(answer.message);
            return finish(LoginRefused);
        }
        m_checkPlan->request.bearerToken = answer.token;
        m_check->start(m_checkPlan->request);
    });
}

// Asks for an early end with this exit code. The code is only remembered while a check or run is
// active, and finish() prefers it to the result of the work; a later call before the end replaces
// it. It must not be 0, which finish() reads as no stop asked for.
void CommandLineSender::stop(int exitCode)
{
    if (m_finished)
        return;
    m_stopExitCode = exitCode;
    if (m_check && m_check->isBusy()) {
        m_check->cancel();
        return;
    }
    // An active run is asked to stop and reports its end through runFinished, so finish() is
    // called here only when nothing is under way.
    if (m_run && m_run->isActive())
        m_run->requestStop();
    else
        finish(exitCode);
}

// Finds the latest interrupted mailing of this same list and checks only the rows it still has to
// send. On success m_continue holds it for the run made later. On false the reason has been shown,
// and m_nothingLeft is set if all entries were already dealt with. The recipients have to be
// loaded before the call.
bool CommandLineSender::prepareResume(bool resendUnknown)
{
    const QString folder = RunComposition::journalFolder();
    const QByteArray listDigest = InterruptedRun::listDigestOf(m_recipients.entries());
    const std::optional<InterruptedRun> interrupted = InterruptedRun::findLatestOfList(folder, listDigest);
    QString error;
    if (!interrupted) {
        // One of another list would go to the wrong people: say so.
        const std::optional<InterruptedRun> other = InterruptedRun::findLatest(folder);
        if (other && !other->matchesList(listDigest, &error))
            m_prompter.showError(error);
        else
            m_prompter.showError(tr("Прерванной рассылки нет: продолжать нечего."));
        return false;
    }
    // The journal belongs to a process that still runs. Continuing it here would send the same
    // letters from two places.
    if (const qint64 pid = interrupted->runningProcess(); pid != 0) {
        m_prompter.showError(RunJournal::stillRunningText(pid));
        return false;
    }
    if (const QString newer = interrupted->newerRunText(); !newer.isEmpty()) {
        const QString moment = QLocale::c().toString(interrupted->started(), u"dd.MM.yyyy HH:mm"_s);
        // A newer mailing may make this one pointless or a repeat, so a person has to decide.
        // --yes is not consulted here; without a terminal the answer is no.
        if (!m_prompter.interactive()) {
            m_prompter.showError(tr("Рассылка от %1 прервана. %2 Чтобы всё же продолжить её, запустите "
                                    "tarnwick-send --resume в терминале и ответьте на вопрос.")
                                     .arg(moment, newer));
            return false;
        }
        const QString question
            = tr("Рассылка от %1 прервана. %2 Всё равно продолжить её?").arg(moment, newer);
        if (!m_prompter.askYesNo(QString(), question)) {
            m_prompter.showError(tr("Рассылка не продолжена."));
            return false;
        }
    }
    // Rows whose letters were on their way at the stop are of unknown fate and are included only
    // with resendUnknown. The count below depends on these marks.
    interrupted->checkRowsToSend(m_recipients, resendUnknown);
    if (m_recipients.checkedCount() == 0) {
        // The run's report says what it goes on with; here there is no run.
        m_prompter.showMessage(tr("Продолжается рассылка от %1: было отправлено %2 из %3.")
                                   .arg(QLocale::c().toString(interrupted->started(), u"dd.MM.yyyy HH:mm"_s))
                                   .arg(interrupted->sentCount())
                                   .arg(interrupted->total()));
        // Every entry is done or of unknown fate: the run is over, and its
        // table gets the rows of the unknown ones.
        const QString unknown = interrupted->unknownText();
        if (!unknown.isEmpty())
            m_prompter.showMessage(unknown);
        ResultsRecorder results;
        if (!interrupted->resultsPath().isEmpty()
            && results.openContinuing(interrupted->resultsPath(), *interrupted)) {
            // The table of the interrupted run lacks these entries, as it ended before their
            // result was known. The journal gives the row and the text, and the address is taken
            // from the text again.
            for (const auto &[row, text] : interrupted->unknownInFlight()) {
                RunEntry entry;
                entry.row = row;
                entry.text = text;
                entry.address = AddressUtils::recipientAddress(text).trimmed();
                results.record(entry, EntryResult::Unknown, {}, 1);
            }
        }
        m_prompter.showMessage(tr("Продолжать нечего: все адресаты прерванной рассылки уже обработаны."));
        interrupted->abandon();
        // Letters of unknown fate keep the result from being a full success. start() passes this
        // code on although false is returned here.
        m_nothingLeft = unknown.isEmpty() ? AllDelivered : SomeFailed;
        return false;
    }
    m_continue = interrupted;
    return true;
}

// The command to paste for going on with this mailing: the original arguments with --resume added
// unless it was there. The first argument, the path of the program, gives way to the plain name.
QString CommandLineSender::resumeCommand() const
{
    // Quoted for a POSIX shell, so that it can be pasted as it is.
    static const QRegularExpression plain(u"^[A-Za-z0-9_./:=@%+,-]+$"_s);
    QStringList words { u"tarnwick-send"_s };
    for (const QString &argument : m_arguments.mid(1)) {
        // Words of harmless characters stay readable as they are. Others go into single quotes,
        // with a quote inside closed, escaped and opened again: it's becomes 'it'\''s'. An empty
        // argument does not match the pattern and so is kept as a pair of quotes instead of
        // vanishing.
        if (plain.match(argument).hasMatch())
            words << argument;
        else
            words << u'\'' + QString(argument).replace(u"'"_s, u"'\\''"_s) + u'\'';
    }
    if (!m_arguments.contains(u"--resume"_s))
        words << u"--resume"_s;
    return words.join(u' ');
}

// The order gives the most telling cause first: a run that was refused or could not log in also
// has unsent letters, and would otherwise look like an ordinary partial failure. One letter of
// unknown fate is enough to deny full success, even with none unsent.
int CommandLineSender::exitCodeFor(const RunSummary &summary)
{
    if (summary.refusedBeforeSending)
        return UsageError;
    if (summary.loginRefused)
        return LoginRefused;
    return summary.notSent == 0 && summary.unknown == 0 ? AllDelivered : SomeFailed;
}

// The one end of each mailing, check, sign-in and refusal. The first call counts and later ones do
// nothing, so the handlers need not agree on who ends the command.
void CommandLineSender::finish(int exitCode)
{
    if (m_finished)
        return;
    // Set before the steps below, so that a call coming back in while they run is ignored.
    m_finished = true;
    // The letters of a dry run reach the disk together, here.
    if (m_composition) {
        QString error;
        if (!m_composition->flushWrittenLetters(&error)) {
            m_prompter.showError(tr("Письма не записаны на диск: %1").arg(error));
            // Only a success is turned into a failure; a code that already names a cause is kept.
            if (exitCode == AllDelivered)
                exitCode = SomeFailed;
        }
    }
    m_progress.finish();
    // A stop goes before the result of the work: after the daily limit with 40 letters left the
    // summary gives SomeFailed, yet DayLimitReached is what the caller gets.
    emit finished(m_stopExitCode != 0 ? m_stopExitCode : exitCode);
}

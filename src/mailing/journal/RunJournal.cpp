// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunJournal.h"

#include "FileIo.h"
#include "JournalWriter.h"
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RunJournal", text);
}

struct ResultName
{
    EntryResult result;
    const char16_t *name;
};

// These names are stored in journal files, so changing one makes journals already written
// unreadable for that result. A new EntryResult needs a line here, or resultName() gives an empty
// name for it.
constexpr ResultName resultNames[] = {
    { EntryResult::Sent, u"sent" },
    { EntryResult::Failed, u"failed" },
    { EntryResult::ConnectionFailed, u"connection-failed" },
    { EntryResult::Skipped, u"skipped" },
    { EntryResult::Repeated, u"repeated" },
    { EntryResult::Interrupted, u"interrupted" },
    { EntryResult::Unknown, u"unknown" },
    { EntryResult::RetryLater, u"retry" },
    { EntryResult::AwaitingTrust, u"certificate" },
    { EntryResult::FewerConnections, u"fewer-connections" },
};

// The folder's own entry for a new file reaches the disk too.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The checksum a record carries, over its compact JSON without the checksum.
QString checksumOf(const QByteArray &compact)
{
    // The first 4 bytes of the SHA-256 make 8 hex digits: enough to notice a torn or damaged line.
    return QString::fromLatin1(QCryptographicHash::hash(compact, QCryptographicHash::Sha256).left(4).toHex());
}

// An exclusive lock on the whole file, held by the open file itself (not by
// the process, so reading the same file elsewhere in the program leaves it).
bool lockExclusively(int fd)
{
    // The empty braces zero the rest: start 0 with length 0 covers the file to its end however far
    // it grows, and the open-file lock commands require a process id of 0.
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_SETLK does not wait: when another open file holds the lock it fails at once and leaves
    // the cause in errno.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

QString RunJournal::defaultFolder()
{
    return ProgramFolder::stateFolder() + u"/runs"_s;
}

QString RunJournal::formerFolder()
{
    // The XDG rules say a relative path in this variable is to be ignored, so it falls back to the
    // default just as an unset one does.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + u"/.local/share"_s;
    return QDir::cleanPath(dataHome) + u"/tarnwick/runs"_s;
}

// Returns the folder to use from now on: the new one when there was nothing to move or everything
// moved, the former one when something could not move. In that case error, if given, holds the
// last failure.
QString RunJournal::moveJournals(const QString &from, const QString &to, QString *error)
{
    const QDir former(from);
    if (!former.exists() || QDir::cleanPath(from) == QDir::cleanPath(to))
        return to;
    QString reason;
    if (!QFileInfo::exists(to)) {
        if (!ProgramFolder::moveOnce(from, to, &reason)) {
            if (error)
                *error = reason;
            return from;
        }
        // The former folder may still be there after a successful move; then its journals are
        // moved one by one below.
        if (!former.exists())
            return to;
    }
    // Both folders are there (an older version ran after a newer one, or the
    // folder could not move whole): each journal on its own.
    bool allMoved = true;
    const QStringList names = former.entryList({ u"*.journal"_s }, QDir::Files);
    for (const QString &name : names) {
        const QString source = former.filePath(name);
        const QString target = QDir(to).filePath(name);
        if (!ProgramFolder::moveOnce(source, target, &reason)) {
            allMoved = false;
            if (error)
                *error = reason;
        }
    }
    // Some journals may be in the new folder already, yet the former one is returned, since it
    // holds those that did not move.
    if (!allMoved)
        return from;
    // Only an empty folder goes; anything else in it is the user's.
    QDir().rmdir(from);
    return to;
}

QString RunJournal::resultName(EntryResult result)
{
    for (const ResultName &each : resultNames) {
        if (each.result == result)
            return QString::fromUtf16(each.name);
    }
    return {};
}

// On an unknown name *result is left as it was, so the caller has to look at the return value.
bool RunJournal::resultFromName(const QString &name, EntryResult *result)
{
    for (const ResultName &each : resultNames) {
        if (name == QStringView(each.name)) {
            *result = each.result;
            return true;
        }
    }
    return false;
}

// Makes a new locked journal and returns true only once its head is on the disk. Any journal this
// object had open is closed first.
bool RunJournal::create(const QString &folder, const Head &head, QString *error)
{
    close();
    // Addresses are personal data: the folders made here are the owner's alone.
    if (!FileIo::makePrivatePath(folder)) {
        if (error)
            *error = tr("Не удалось создать папку «%1» для журнала рассылки. Проверьте права на папку.")
                         .arg(folder);
        return false;
    }
    const QString base = QDir(folder).filePath(head.started.toString(u"yyyy-MM-dd_HH-mm-ss"_s));
    QString path = base + u".journal"_s;
    // Two runs started in the same second get names such as 2026-12-15_12-40-00.journal and
    // 2026-12-15_12-40-00_2.journal. NewOnly in the open below still refuses a name that another
    // process takes after this check.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = base + u"_%1.journal"_s.arg(n);
    if (!openLocked(path, QIODevice::WriteOnly | QIODevice::NewOnly, error))
        return false;
    QJsonArray rows;
    for (const int row : head.rows)
        rows.append(row);
    // The process id is stored because the lock cannot tell who holds it: runningProcess() reads
    // it back from here.
    const QJsonObject record { { u"journal"_s, formatVersion },
        { u"started"_s, head.started.toString(Qt::ISODate) },
        { u"pid"_s, QCoreApplication::applicationPid() },
        { u"settings"_s, QString::fromLatin1(head.settings) },
        { u"letter"_s, QString::fromLatin1(head.letter) }, { u"list"_s, QString::fromLatin1(head.list) },
        { u"results"_s, head.resultsPath }, { u"rows"_s, rows }, { u"from"_s, head.identity.sender },
        { u"server"_s, head.identity.server }, { u"login"_s, head.identity.login },
        { u"signIn"_s, head.identity.signIn } };
    // A journal without a whole head cannot be gone on with, so the file is removed again. close()
    // comes first, as the writer must be done with the descriptor.
    if (!writeNow(record, error)) {
        close();
        QFile::remove(path);
        return false;
    }
    syncFolder(folder);
    return true;
}

// Goes on in an existing journal: ExistingOnly never makes a new one, and Append keeps the earlier
// records. The record written here carries the new process id, which from then on replaces the
// head's in runningProcess().
bool RunJournal::reopen(const QString &path, QString *error)
{
    close();
    if (!openLocked(path, QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly, error))
        return false;
    // A record torn by the interruption ends its own line, so the next one
    // stands on a line of its own.
    return writeNow({ { u"resumed"_s, QDateTime::currentDateTime().toString(Qt::ISODate) },
                        { u"pid"_s, QCoreApplication::applicationPid() } },
        error);
}

bool RunJournal::openLocked(const QString &path, QIODevice::OpenMode mode, QString *error)
{
    m_file.setFileName(path);
    // Unbuffered, because the writer thread writes straight to the descriptor and QFile must keep
    // no bytes of its own.
    if (!m_file.open(mode | QIODevice::Unbuffered, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error) {
            *error = mode.testFlag(QIODevice::NewOnly)
                ? tr(
                    "Не удалось создать журнал рассылки «%1»: %2. Проверьте права на папку и место на диске.")
                      .arg(path, m_file.errorString())
                : tr("Не удалось открыть журнал рассылки «%1»: %2. Проверьте права на папку.")
                      .arg(path, m_file.errorString());
        }
        return false;
    }
    // The lock is taken before the writer exists, so nothing is written to a journal that another
    // run is using. It lasts until the file is closed.
    if (lockExclusively(m_file.handle())) {
        m_writer = std::make_unique<JournalWriter>(m_file.handle());
        // The writer is the connection's context object, so the connection ends with it and a
        // replaced writer cannot release letters of the next journal.
        QObject::connect(m_writer.get(), &JournalWriter::durable, m_writer.get(),
            [this](quint64 sequence) { released(sequence); });
        return true;
    }
    // Kept at once, since closing the file may change errno.
    const int lockError = errno;
    m_file.close();
    if (error) {
        *error = lockError == EAGAIN || lockError == EACCES
            ? stillRunningText(runningProcess(path))
            : tr("Не удалось закрепить журнал рассылки «%1» за этой отправкой (ошибка %2). Проверьте, что "
                 "папка журналов на локальном диске.")
                  .arg(path)
                  .arg(lockError);
    }
    return false;
}

// True means the record was queued, not that it is on the disk; flush() or whenDurable() waits for
// that.
bool RunJournal::entryBegins(const RunEntry &entry)
{
    QJsonObject record { { u"begin"_s, entry.row }, { u"entry"_s, entry.text } };
    // The recipient's own files as this letter carries them: a run that goes
    // on later can tell whether it would send the same ones.
    if (!entry.files.isEmpty()) {
        QJsonArray files;
        // value() gives an empty digest when the digest list is shorter than the name list, where
        // at() would be out of range.
        for (qsizetype i = 0; i < entry.files.size(); ++i)
            files.append(QJsonObject {
                { u"name"_s, entry.files.at(i) }, { u"sha256"_s, entry.fileDigests.value(i) } });
        record.insert(u"files"_s, files);
    }
    return write(record) != 0;
}

// Returns the record's number for whenDurable(), so that the letter's closing "." can be held
// until this record is on the disk. 0 means that it was not queued.
quint64 RunJournal::letterEnding(const RunEntry &entry)
{
    return write({ { u"dot"_s, entry.row } });
}

// Runs then at once when there is nothing to wait for: the record is on the disk, the writer has
// failed or there is no writer. So the call alone does not prove that the record was saved.
// Otherwise released() runs it later, unless context has been destroyed meanwhile.
void RunJournal::whenDurable(quint64 sequence, const QObject *context, std::function<void()> then)
{
    if (!m_writer || m_writer->isDurable(sequence) || m_writer->hasFailed()) {
        then();
        return;
    }
    m_waiting.emplace(sequence, std::pair { QPointer<const QObject>(context), std::move(then) });
}

void RunJournal::released(quint64 sequence)
{
    // After a failure no further record will reach the disk, so all waiters are let go instead of
    // waiting for ever.
    const bool all = m_writer && m_writer->hasFailed();
    // The waiters are sorted by number: with 3, 5 and 8 waiting, sequence 5 releases 3 and 5 and
    // stops at 8.
    while (!m_waiting.empty() && (all || m_waiting.begin()->first <= sequence)) {
        auto [context, then] = std::move(m_waiting.begin()->second);
        // Erased before the call, because then() may itself add waiters or close the journal,
        // which changes m_waiting.
        m_waiting.erase(m_waiting.begin());
        if (context)
            then();
    }
}

bool RunJournal::flush()
{
    return m_writer && m_writer->drain();
}

bool RunJournal::entryEnds(
    const RunEntry &entry, EntryResult result, const QString &reason, int attempts, const QDateTime &time)
{
    QJsonObject record { { u"end"_s, entry.row }, { u"result"_s, resultName(result) } };
    // A result that is not final leaves a short record, such as row 7 with "retry". Only a final
    // one carries what a row of the results table needs.
    if (isFinal(result)) {
        record.insert(u"entry"_s, entry.text);
        record.insert(u"attempts"_s, attempts);
        record.insert(u"time"_s, time.toString(Qt::ISODate));
        if (!reason.isEmpty())
            record.insert(u"reason"_s, reason);
    }
    return write(record) != 0;
}

// Waits for the disk, and as records are written in order, everything queued before the mark is
// there too when this returns true.
bool RunJournal::markFinished()
{
    return writeNow({ { u"finished"_s, true } });
}

RunJournal::RunJournal() = default;

RunJournal::~RunJournal()
{
    close();
}

// The order matters: the writer uses the file's descriptor until its thread has ended, and closing
// the file gives up the lock.
void RunJournal::close()
{
    // What the writer holds reaches the disk before the file closes; the
    // letters still held for their record go on.
    m_writer.reset();
    // Destroying the writer drops its queued durable() signals, so the waiters are released
    // directly. The largest number covers them all.
    released(std::numeric_limits<quint64>::max());
    if (m_file.isOpen())
        m_file.close();
}

// Returns 0 when the file cannot be opened or nobody holds its lock, the process id when a record
// names it, and -1 when the journal is locked but no readable record has one.
qint64 RunJournal::runningProcess(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock lock
    {
    };
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_GETLK takes no lock: it only tells whether a read lock would meet another's write
    // lock, and sets the type to F_UNLCK when the way is free.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    if (!held)
        return 0;
    // The lock does not name its holder: the journal's last head or resumed
    // record does.
    QFile file(path);
    qint64 pid = -1;
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            QJsonObject record;
            // Later records overwrite earlier ones, so the last process to open the journal wins.
            // Empty, torn or damaged lines fail to parse and are passed over.
            if (readRecordLine(line, &record) && record.contains(u"pid"_s))
                pid = record.value(u"pid"_s).toInteger();
        }
    }
    return pid;
}

QString RunJournal::stillRunningText(qint64 pid)
{
    // The -1 of runningProcess(), a holder without a known id, gets the text without a number.
    if (pid > 0) {
        return tr(
            "Эта рассылка ещё идёт (процесс %1): дождитесь её конца или остановите её, затем продолжите.")
            .arg(pid);
    }
    return tr("Эта рассылка ещё идёт: дождитесь её конца или остановите её, затем продолжите.");
}

QByteArray RunJournal::recordLine(QJsonObject record)
{
    // The checksum is taken before it is added to the record. QJsonObject keeps its keys sorted,
    // so a reader that removes "crc" and writes the object again gets the same bytes.
    const QByteArray compact = QJsonDocument(record).toJson(QJsonDocument::Compact);
    record.insert(u"crc"_s, checksumOf(compact));
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// False for a line that is not a whole JSON object or whose checksum differs; *record is then left
// untouched. On success the record comes back without its "crc".
bool RunJournal::readRecordLine(const QByteArray &line, QJsonObject *record)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return false;
    QJsonObject object = document.object();
    // Records of the first format carry no checksum.
    if (object.contains(u"crc"_s)) {
        const QString crc = object.take(u"crc"_s).toString();
        if (crc != checksumOf(QJsonDocument(object).toJson(QJsonDocument::Compact)))
            return false;
    }
    *record = object;
    return true;
}

// Queues a record and returns its number. Numbers start at 1, so 0 is free to mean that nothing
// was queued.
quint64 RunJournal::write(const QJsonObject &record)
{
    if (!m_file.isOpen() || !m_writer || m_writer->hasFailed())
        return 0;
    // A leading line break: a line torn by a crash before this record never
    // swallows it.
    return m_writer->append('\n' + recordLine(record));
}

bool RunJournal::writeNow(const QJsonObject &record, QString *error)
{
    // drain() is reached only when write() queued the record, which also means that m_writer is
    // set.
    if (write(record) != 0 && m_writer->drain())
        return true;
    if (error)
        *error = tr("Не удалось записать журнал рассылки «%1»: %2. Освободите место на диске.")
                     .arg(m_file.fileName(),
                         QString::fromLocal8Bit(std::strerror(m_writer ? m_writer->errorNumber() : EBADF)));
    return false;
}

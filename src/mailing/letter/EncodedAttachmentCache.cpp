// SPDX-License-Identifier: GPL-3.0-or-later
#include "EncodedAttachmentCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Turns attachment files into the base64 bodies that letters carry, and keeps them so that letters
// sharing a file need not encode it again. encoded() answers from the entry kept for a path while
// the file's state still matches, and otherwise runs encode(), which puts a small body in memory
// and a larger one in a temporary file. encodedOnce() uses the same encoder but keeps no entry,
// and fileBytes() keeps raw contents in a table of its own. m_mutex guards both tables and the
// making of the temporary folder.
QString tr(const char *text)
{
    return QCoreApplication::translate("EncodedAttachmentCache", text);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// One number compares more simply than two: 2 s and 5 ns become 2000000005.
qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The values go into State by position, so their order has to match its members. The change time
// is included because it moves on even when a program sets the modification time back after
// writing.
template <typename State> State stateOf(const struct stat &info)
{
    return State { qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size), nanoseconds(info.st_mtim),
        nanoseconds(info.st_ctim) };
}

} // namespace

// A body on disk has no name in the folder, so closing its descriptor frees its space. That
// happens when the last holder of the shared pointer lets go.
EncodedAttachmentCache::Encoded::~Encoded()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 EncodedAttachmentCache::Encoded::read(qint64 offset, char *buffer, qint64 length) const
{
    // Cuts the request at the end of the body: with 100 bytes, 20 asked for at offset 90 become
    // 10, and at offset 100 the result is 0, which means the end.
    length = qMin(length, m_size - offset);
    if (length <= 0)
        return 0;
    if (m_fd < 0) {
        std::memcpy(buffer, m_bytes.constData() + offset, size_t(length));
        return length;
    }
    // pread leaves the file position alone, so readers never disturb each other.
    qint64 done = 0;
    // pread may hand over less than asked, so the loop goes on until the whole range is in the
    // buffer.
    while (done < length) {
        const ssize_t n = ::pread(m_fd, buffer + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // The range lies within m_size, so an end of file here means the body is shorter than
        // recorded. That is reported as -1, like a read error, and not as a short count.
        if (n <= 0)
            return -1;
        done += n;
    }
    return done;
}

EncodedAttachmentCache::EncodedAttachmentCache(qint64 memoryLimit)
    : m_memoryLimit(memoryLimit)
{
    // The flag is shared by every cache in the process, so GMime is set up once, before the first
    // encoding.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

EncodedAttachmentCache::~EncodedAttachmentCache() = default;

std::shared_ptr<const EncodedAttachmentCache::Encoded> EncodedAttachmentCache::encoded(
    const QString &path, QString *error)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        if (error)
            *error = tr("Не удалось открыть вложение %1: %2. Проверьте, что файл на месте.")
                         .arg(path, systemError());
        return nullptr;
    }
    // Encoding holds the lock: deliveries sharing the cache need the same
    // files, and waiting for one encoding beats making it twice.
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.constFind(path);
    // A matching path is not enough: the state from the stat() above must equal the one the body
    // was encoded from, otherwise the file is encoded again.
    if (found != m_entries.cend() && found->state == stateOf<FileState>(info))
        return found->encoded;

    // A file being written meanwhile is read again, a few times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileState state;
        QString reason;
        std::shared_ptr<const Encoded> body = encode(path, &state, &reason);
        if (body) {
            // Replaces an older entry for the path. Letters still holding the former body keep it
            // through their own shared pointer.
            m_entries.insert(path, Entry { state, body });
            return body;
        }
        // A reason means a real failure, such as an unreadable file or a full disk, and ends the
        // attempts at once. Only an empty reason, a file that changed meanwhile, leads to another
        // try.
        if (!reason.isEmpty()) {
            if (error)
                *error = reason;
            return nullptr;
        }
    }
    if (error)
        *error = tr("Вложение %1 меняется, пока его читают. Дождитесь, когда файл будет сохранён, и "
                    "запустите рассылку снова.")
                     .arg(path);
    return nullptr;
}

// Encodes without looking into m_entries or adding to it, so the body lives only as long as the
// caller holds it.
std::shared_ptr<const EncodedAttachmentCache::Encoded> EncodedAttachmentCache::encodedOnce(
    const QString &path, QString *error)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileState state;
        QString reason;
        std::shared_ptr<const Encoded> body;
        {
            // Only the temporary folder is shared; the encoding is this letter's.
            std::lock_guard lock(m_mutex);
            QString folderError;
            // makeFolder() takes no lock itself. Once it has succeeded here, the call to it inside
            // encode() finds m_folder set and changes nothing, which is what lets encode() run
            // below without the lock.
            if (!makeFolder(&folderError)) {
                if (error)
                    *error = folderError;
                return nullptr;
            }
        }
        body = encode(path, &state, &reason);
        if (body)
            return body;
        if (!reason.isEmpty()) {
            if (error)
                *error = reason;
            return nullptr;
        }
    }
    if (error)
        *error = tr("Вложение %1 меняется, пока его читают. Дождитесь, когда файл будет сохранён, и "
                    "запустите рассылку снова.")
                     .arg(path);
    return nullptr;
}

bool EncodedAttachmentCache::fileBytes(const QString &path, QByteArray *bytes, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    std::lock_guard lock(m_mutex);
    // A failed stat() is not reported here: the open below fails in its turn or succeeds, and
    // supplies the error text.
    if (::stat(name.constData(), &info) == 0) {
        const auto found = m_raw.constFind(path);
        if (found != m_raw.cend() && found->state == stateOf<FileState>(info)) {
            *bytes = found->bytes;
            return true;
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    struct stat before
    {
    };
    // The state is taken from the open descriptor, so it belongs to the very file being read even
    // if the path is given to another one.
    const bool statted = ::fstat(file.handle(), &before) == 0;
    *bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    struct stat after
    {
    };
    // Kept only when the file stood still while it was read.
    if (statted && ::fstat(file.handle(), &after) == 0
        && stateOf<FileState>(after) == stateOf<FileState>(before))
        m_raw.insert(path, RawEntry { stateOf<FileState>(before), *bytes });
    return true;
}

// The body of path, with the state the file had while it was read; null with
// an empty reason when the file changed meanwhile.
std::shared_ptr<const EncodedAttachmentCache::Encoded> EncodedAttachmentCache::encode(
    const QString &path, FileState *state, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    const int source = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    struct stat before
    {
    };
    if (source < 0 || ::fstat(source, &before) != 0) {
        *error = tr("Не удалось открыть вложение %1: %2. Проверьте, что файл на месте и его можно "
                    "читать.")
                     .arg(path, systemError());
        if (source >= 0)
            ::close(source);
        return nullptr;
    }

    auto body = std::make_shared<Encoded>();
    // The limit is compared with the size of the source, not of the result: base64 makes 4
    // characters of every 3 bytes, so 3,000,000 bytes give 4,000,000 characters plus line breaks.
    // A file exactly at the limit stays in memory.
    const bool onDisk = before.st_size > m_memoryLimit;
    if (onDisk) {
        // From here body owns the descriptor, so each early return below closes it through the
        // destructor.
        body->m_fd = newTemporaryFile(error);
        if (body->m_fd < 0) {
            ::close(source);
            return nullptr;
        }
    }

    // The part GMime would write into the letter, with the file as content:
    // its content is byte for byte the body the letter carries.
    GMimeStream *in = g_mime_stream_fs_new(source); // owns source
    GMimeDataWrapper *wrapper = g_mime_data_wrapper_new_with_stream(in, GMIME_CONTENT_ENCODING_DEFAULT);
    // The wrapper holds its own reference to the stream, and the part one to the wrapper. Dropping
    // the local references leaves the part as sole owner of the chain down to source.
    g_object_unref(in);
    GMimePart *part = g_mime_part_new();
    g_mime_part_set_content(part, wrapper);
    g_object_unref(wrapper);
    g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);

    GMimeFormatOptions *format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream *out = onDisk ? g_mime_stream_fs_new(body->m_fd) : g_mime_stream_mem_new();
    // Without this, releasing out would close the descriptor that body still reads from and closes
    // itself.
    if (onDisk)
        g_mime_stream_fs_set_owner(GMIME_STREAM_FS(out), FALSE);
    const ssize_t written = g_mime_object_write_content_to_stream(GMIME_OBJECT(part), format, out);
    const bool flushed = g_mime_stream_flush(out) == 0;
    const int readErrno = errno;
    g_mime_format_options_free(format);

    struct stat after
    {
    };
    struct stat now
    {
    };
    // Both states are taken while source is still open, so its inode number cannot pass to a new
    // file and make a replacement look the same.
    const bool statted = ::fstat(source, &after) == 0 && ::stat(name.constData(), &now) == 0;
    g_object_unref(part); // closes source

    if (written < 0 || !flushed) {
        g_object_unref(out);
        // Releasing the streams may have changed errno, and systemError() reads it for the
        // message.
        errno = readErrno;
        *error = tr("Не удалось прочитать вложение %1: %2. Проверьте файл и место на диске.")
                     .arg(path, systemError());
        return nullptr;
    }
    // The count written leaves out what the encoder flushes at the end: the
    // stream itself tells the size.
    if (onDisk) {
        struct stat info
        {
        };
        if (::fstat(body->m_fd, &info) != 0) {
            g_object_unref(out);
            *error = tr("Не удалось записать вложение %1 во временную папку: %2. Освободите место на диске.")
                         .arg(path, systemError());
            return nullptr;
        }
        body->m_size = info.st_size;
    } else {
        const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        // Copies the bytes, since the array belongs to out and goes with it.
        body->m_bytes = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
        body->m_size = body->m_bytes.size();
    }
    g_object_unref(out);

    const FileState first = stateOf<FileState>(before);
    // The descriptor's state shows a file written in place; the path's state shows one replaced by
    // a rename, which the open descriptor would not notice.
    if (!statted || stateOf<FileState>(after) != first || stateOf<FileState>(now) != first)
        return nullptr; // changed while read: read it again
    *state = first;
    return body;
}

QString EncodedAttachmentCache::temporaryFolder(QString *error)
{
    std::lock_guard lock(m_mutex);
    QString reason;
    if (!makeFolder(&reason)) {
        if (error)
            *error = reason;
        return {};
    }
    return m_folder->path();
}

// The caller holds m_mutex, or the folder exists already. The folder is made on first need and
// used from then on.
bool EncodedAttachmentCache::makeFolder(QString *error)
{
    if (m_folder)
        return true;
    // mkdtemp makes the folder owner-only.
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnwick-XXXXXX"));
    if (!folder->isValid()) {
        *error = tr("Не удалось создать временную папку для вложений: %1. Освободите место на диске "
                    "или проверьте права на папку %2.")
                     .arg(folder->errorString(), QDir::tempPath());
        return false;
    }
    // Set only after the folder proved valid, so a failed attempt leaves m_folder empty and the
    // next call tries again.
    m_folder = std::move(folder);
    return true;
}

int EncodedAttachmentCache::newTemporaryFile(QString *error)
{
    if (!makeFolder(error))
        return -1;
    // Unnamed: nothing is left behind, whatever happens to the program.
    const QByteArray folder = QFile::encodeName(m_folder->path());
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Not every file system supports O_TMPFILE. The fallback makes a named file and unlinks it at
    // once, with the same effect as soon as the name is gone.
    if (fd < 0) {
        QByteArray pattern = folder + "/body-XXXXXX";
        // mkostemp writes the chosen name into pattern, which is the name unlink needs.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(pattern.constData());
    }
    if (fd < 0)
        *error = tr("Не удалось создать временный файл для вложения: %1. Освободите место на диске.")
                     .arg(systemError());
    return fd;
}

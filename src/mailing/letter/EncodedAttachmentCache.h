// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

class QTemporaryDir;

// The base64 bodies of attached files, encoded once and shared by every
// letter of a run: the same file goes to thousands of recipients, and encoding
// it for each one costs far more than sending it.
//
// A body is kept in memory when small, otherwise in an unnamed file of a
// private temporary folder (owner-only) that disappears with its last user.
// A body never changes once made; when the file on disk changes (another
// size, modification or change time, or inode), the next request encodes it
// anew, and letters still sending the old body keep it until they are done.
//
// Thread-safe: several deliveries may share one cache and read the same body
// at once.
class EncodedAttachmentCache
{
public:
    // One encoded version of one file: the bytes GMime writes for a base64
    // part's content, CR LF line ends included.
    class Encoded
    {
    public:
        Encoded() = default;
        ~Encoded();
        Q_DISABLE_COPY_MOVE(Encoded)

        qint64 size() const { return m_size; }
        bool onDisk() const { return m_fd >= 0; }
        // Copies up to length bytes from offset into buffer; the count
        // copied, or -1 when the temporary file cannot be read. Any thread.
        qint64 read(qint64 offset, char *buffer, qint64 length) const;

    private:
        friend class EncodedAttachmentCache;
        QByteArray m_bytes; // the body when in memory
        int m_fd = -1; // the unnamed temporary file otherwise
        qint64 m_size = 0;
    };

    // Bodies of files up to this size stay in memory.
    static constexpr qint64 DefaultMemoryLimit = 1024 * 1024;

    explicit EncodedAttachmentCache(qint64 memoryLimit = DefaultMemoryLimit);
    ~EncodedAttachmentCache();
    Q_DISABLE_COPY_MOVE(EncodedAttachmentCache)

    // The body of the file at path as it is now, encoded when first asked for
    // or when the file changed since; null with a reason when the file cannot
    // be read or keeps changing while it is read.
    std::shared_ptr<const Encoded> encoded(const QString &path, QString *error = nullptr);
    // The body of a file only one letter carries (a recipient's own file):
    // encoded for that letter and not kept, so a run of many such files
    // holds no more than the letters under way need.
    std::shared_ptr<const Encoded> encodedOnce(const QString &path, QString *error = nullptr);

    // The bytes of the file at path as they are now (a letter's picture), read
    // once while the file stays as it is; false when it cannot be read, with
    // the system's reason in error.
    bool fileBytes(const QString &path, QByteArray *bytes, QString *error = nullptr);
    // The private temporary folder large bodies are kept in, made now if it
    // is not there yet; empty with the reason when it cannot be made. It
    // goes with the cache.
    QString temporaryFolder(QString *error = nullptr);

private:
    struct FileState
    {
        qint64 device = 0;
        qint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        bool operator==(const FileState &) const = default;
    };
    struct Entry
    {
        FileState state;
        std::shared_ptr<const Encoded> encoded;
    };

    std::shared_ptr<const Encoded> encode(const QString &path, FileState *state, QString *error);
    int newTemporaryFile(QString *error);
    // The caller holds the lock.
    bool makeFolder(QString *error);

    const qint64 m_memoryLimit;
    std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
    struct RawEntry
    {
        FileState state;
        QByteArray bytes;
    };
    QHash<QString, RawEntry> m_raw;
    std::unique_ptr<QTemporaryDir> m_folder;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterDraft.h"

#include "FileIo.h"
#include "InlinePictures.h"
#include "ProgramFolder.h"
#include "TextLines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {

// Both files of the draft are written with these permissions: no access for the group or for
// others.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The draft is written as UTF-8 without NUL; anything else is not ours or
// was damaged on disk.
bool decodeStrictly(const QByteArray &bytes, QString *text)
{
    // NUL is valid UTF-8, so the decoder would let it pass; it has to be looked for separately.
    if (bytes.contains('\0'))
        return false;
    // Stateless, so a character cut off at the end of the bytes counts as an error instead of
    // being kept for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = utf8.decode(bytes);
    // The bytes are decoded as the result is assigned to *text, so the error can be asked for only
    // after that. On false *text may hold replacement characters and must not be used.
    return !utf8.hasError();
}

} // namespace

QString LetterDraft::defaultFolder()
{
    return ProgramFolder::dataFolder();
}

// Single shot: scheduleSave() restarts the timer, and a running timer is the sign that m_pending
// holds a letter not yet written.
LetterDraft::LetterDraft(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(defaultSaveDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &LetterDraft::writePending);
}

LetterDraft::~LetterDraft()
{
    if (m_timer.isActive()) {
        m_timer.stop();
        // No error text is asked for: an object being destroyed has nobody left to report a
        // failure to.
        write(std::exchange(m_pending, {}), nullptr);
    }
}

QString LetterDraft::htmlPath() const
{
    return m_folder + u"/draft.html"_s;
}

QString LetterDraft::attachmentsPath() const
{
    return m_folder + u"/draft-attachments.txt"_s;
}

// Replaces the waiting letter as a whole, its emptyAllowed included, and starts the delay again.
// With 3000 ms and changes at 0, 1 and 2 seconds, one write follows at 5 seconds, with the last
// letter.
void LetterDraft::scheduleSave(
    const QString &html, const QStringList &attachments, const QString &baseFolder, bool emptyAllowed)
{
    m_pending = { html, attachments, baseFolder, emptyAllowed };
    m_timer.start();
}

bool LetterDraft::saveNow(const QString &html, const QStringList &attachments, QString *error)
{
    // The waiting save goes before the write; left running, the timer would later put an older
    // letter over this one.
    m_timer.stop();
    m_pending = {};
    return write({ html, attachments, {}, false }, error);
}

bool LetterDraft::flush(QString *error)
{
    if (!m_timer.isActive())
        return true;
    m_timer.stop();
    // The exchange empties m_pending, so the same letter is not written a second time by the
    // destructor.
    return write(std::exchange(m_pending, {}), error);
}

void LetterDraft::writePending()
{
    QString error;
    if (!write(std::exchange(m_pending, {}), &error))
        emit saveFailed(error);
}

// Strips what does not show and looks at what is left. "<p>&nbsp;<br></p>" leaves nothing and is
// blank; "<p><img src=...></p>" is not, though it has no text.
bool LetterDraft::isBlank(const QString &html)
{
    using Pattern = QRegularExpression;
    static const Pattern comment(u"<!--.*?-->"_s, Pattern::DotMatchesEverythingOption);
    // The \b keeps <header>, which is part of the visible letter, from being taken for <head>.
    static const Pattern head(
        u"<head\\b.*?</head\\s*>"_s, Pattern::CaseInsensitiveOption | Pattern::DotMatchesEverythingOption);
    static const Pattern content(
        u"<(img|table|hr|iframe|object|embed|video|audio|svg|canvas|input|textarea|select|math)\\b"_s,
        Pattern::CaseInsensitiveOption);
    static const Pattern tag(u"<[^>]*>"_s);
    static const Pattern space(u"&nbsp;|&#160;|&#xa0;"_s, Pattern::CaseInsensitiveOption);
    QString text = html;
    // Comments and the head go first: an <img> inside a comment is not content, and a title or
    // style sheet would otherwise remain as text once the tags are gone.
    text.remove(comment).remove(head);
    if (text.contains(content))
        return false;
    text.remove(tag).remove(space).remove(QChar(0xA0));
    return text.trimmed().isEmpty();
}

// A file that is missing, unreadable or damaged counts as holding no letter, so it does not stop
// an empty one from being written.
bool LetterDraft::holdsALetter() const
{
    QByteArray bytes;
    QString text;
    return FileIo::readAll(htmlPath(), &bytes) && decodeStrictly(bytes, &text) && !isBlank(text);
}

bool LetterDraft::write(const Letter &letter, QString *error)
{
    // Nothing the user did empties a letter but Clear: an empty one here
    // came from an editor that did not hold the letter (yet).
    if (!letter.emptyAllowed && isBlank(letter.html) && holdsALetter()) {
        qWarning("An empty letter was not saved over the draft %s, which holds a letter.",
            qUtf8Printable(htmlPath()));
        // Reported as success with error untouched, so writePending() emits no saveFailed().
        return true;
    }
    const QString html = InlinePictures::withFilesAsData(letter.html, letter.baseFolder);
    const QStringList &attachments = letter.attachments;
    QString reason;
    // The letter may hold what others should not read: a folder made for
    // it is the owner's alone.
    if (!FileIo::makePrivatePath(m_folder)) {
        reason = tr("не удалось создать папку");
    } else {
        // The list first: a letter never refers to attachments it was not
        // saved with for longer than the second write takes.
        if (FileIo::writeAtomically(attachmentsPath(), TextLines::join(attachments), &reason, ownerOnly)
            && FileIo::writeAtomically(htmlPath(), html.toUtf8(), &reason, ownerOnly))
            return true;
    }
    if (error)
        *error = tr("Не удалось сохранить черновик письма в папку «%1»: %2. "
                    "Проверьте место на диске и права на папку.")
                     .arg(m_folder, reason);
    return false;
}

// The outputs are cleared first and filled only after both files have passed their checks, so on
// false the caller never gets half a draft.
bool LetterDraft::restore(QString *html, QStringList *attachments, QString *error)
{
    html->clear();
    attachments->clear();
    error->clear();
    if (!QFileInfo::exists(htmlPath()))
        return false;

    QByteArray bytes;
    QString reason;
    QString text;
    if (!FileIo::readAll(htmlPath(), &bytes, &reason)) {
        *error = setAside(reason);
        return false;
    }
    if (!decodeStrictly(bytes, &text)) {
        *error = setAside(tr("файл повреждён"));
        return false;
    }
    // A missing list is no damage: the letter is then restored without attachments.
    QStringList paths;
    if (QFileInfo::exists(attachmentsPath())) {
        QByteArray listBytes;
        QString list;
        if (!FileIo::readAll(attachmentsPath(), &listBytes, &reason)) {
            *error = setAside(reason);
            return false;
        }
        if (!decodeStrictly(listBytes, &list)) {
            *error = setAside(tr("список вложений повреждён"));
            return false;
        }
        paths = TextLines::split(list);
        for (const QString &path : std::as_const(paths)) {
            // A relative path would depend on the folder the program was started in; one such line
            // condemns the whole draft, the letter included.
            if (!QDir::isAbsolutePath(path)) {
                *error = setAside(tr("список вложений повреждён"));
                return false;
            }
        }
    }
    *html = text;
    *attachments = paths;
    return true;
}

// Renames both files aside under one suffix, so they stay together and the
// next run starts without them.
QString LetterDraft::setAside(const QString &reason)
{
    const QString suffix = u".unreadable-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-hhmmss"_s);
    QString moved;
    for (const QString &path : { htmlPath(), attachmentsPath() }) {
        // exists() follows links and is false for one whose target is gone; isSymLink() finds that
        // link as well.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            continue;
        QString target = path + suffix;
        // Looks for a free name: first the plain suffix, then the suffix with -2, -3 and so on,
        // since QFile::rename() does not replace an existing file.
        for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
            target = path + suffix + u'-' + QString::number(n);
        if (!QFile::rename(path, target))
            return tr("Черновик письма «%1» не удалось прочитать (%2) и не удалось отложить. "
                      "Перенесите его из папки вручную, иначе новый черновик его заменит.")
                .arg(path, reason);
        // The message names only where the letter went, as that is the file the user is told to
        // open.
        if (path == htmlPath())
            moved = target;
    }
    return tr("Черновик письма не удалось прочитать (%1). Он сохранён как «%2»; "
              "откройте его в браузере, если в нём нужный текст.")
        .arg(reason, moved);
}

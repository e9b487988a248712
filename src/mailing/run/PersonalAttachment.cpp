// SPDX-License-Identifier: GPL-3.0-or-later
#include "PersonalAttachment.h"

#include "ReportText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A name the folder can hold as one entry of its own.
bool isSingleFileName(const QString &name)
{
    // Trimming is only for this test: a name of blanks alone is refused, but blanks around a real
    // name stay part of it.
    if (name.trimmed().isEmpty() || name == u"."_s || name == u".."_s)
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F
            || c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            return false;
    }
    // NAME_MAX of the usual file systems, in the bytes they count.
    return QFile::encodeName(name).size() <= 255;
}

} // namespace

// The folder is made absolute here, so a later change of the working directory doesn't move it.
// The error text is written only on failure; on success the caller's string stays as it was.
PersonalAttachment::PersonalAttachment(const QString &folder, const QString &pattern, QString *error)
    : m_folder(QDir::cleanPath(QDir(folder).absolutePath()))
{
    QString reason;
    m_pattern = LetterTemplate::parse(pattern, LetterTemplate::Kind::PlainText, &reason);
    // A blank pattern is refused even if it parses. The reason may then be empty, which picks the
    // message asking for a name.
    m_valid = m_pattern.isValid() && !pattern.trimmed().isEmpty();
    if (!m_valid && error)
        *error = reason.isEmpty()
            ? tr("Укажите имя файла персонального вложения, например «Счёт {{Номер}}.pdf».")
            : tr("Имя персонального вложения «%1»: %2").arg(ReportText::oneLine(pattern), reason);
}

PersonalAttachment PersonalAttachment::fromPath(const QString &folderAndPattern, QString *error)
{
    // The last "/" outside the fields parts the folder from the pattern.
    int cut = -1;
    // Inside a field the depth is above 0 and a slash is passed over: "out/{{A/B}}.pdf" is cut at
    // 3, giving "out" and "{{A/B}}.pdf". The extra step of i skips the second brace, so it isn't
    // read again as part of another pair.
    int depth = 0;
    for (qsizetype i = 0; i < folderAndPattern.size(); ++i) {
        if (folderAndPattern.mid(i, 2) == u"{{"_s)
            ++depth, ++i;
        else if (folderAndPattern.mid(i, 2) == u"}}"_s && depth > 0)
            --depth, ++i;
        else if (folderAndPattern.at(i) == u'/' && depth == 0)
            cut = int(i);
    }
    // With no slash cut is -1: the folder is the current one and mid(0) keeps the whole text. For
    // "/a.pdf" cut is 0 and left(0) would be empty, so the root is named outright.
    const QString folder = cut < 0 ? u"."_s : (cut == 0 ? u"/"_s : folderAndPattern.left(cut));
    return PersonalAttachment(folder, folderAndPattern.mid(cut + 1), error);
}

QString PersonalAttachment::displayText() const
{
    return m_folder + u'/' + m_pattern.text();
}

QByteArray PersonalAttachment::digestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads the open file to its end by itself. An empty file still has a digest, so an
    // empty result means that opening or reading failed.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Checks run from the name to the disk, and the first that fails decides the problem. The name is
// judged before it is joined to the folder, so a table value can't steer the path elsewhere.
PersonalAttachment::File PersonalAttachment::resolve(const MergeFields &recipient) const
{
    File file;
    file.name = m_pattern.render(recipient);
    // Shortened for the messages only; the checks and the path use the full name.
    const QString shown = ReportText::oneLine(file.name.left(200));
    const auto fail = [&file](Problem problem, const QString &reason) {
        file.problem = problem;
        file.reason = reason;
        file.path.clear();
        return file;
    };
    if (!m_valid)
        return fail(Problem::BadName,
            tr("Имя персонального вложения не задано. Укажите его, например «Счёт {{Номер}}.pdf»."));
    if (!isSingleFileName(file.name))
        return fail(Problem::BadName,
            tr("Имя персонального вложения «%1» из таблицы — не имя файла в папке «%2»: в нём не может быть "
               "«/», «\\», «..», управляющих символов, и оно не может быть пустым. Исправьте значение в "
               "таблице.")
                .arg(shown, ReportText::oneLine(m_folder)));

    const QString path = m_folder + u'/' + file.name;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat link
    {
    };
    // lstat looks at the entry itself, so a link whose target is gone passes here and is reported
    // below.
    if (::lstat(encoded.constData(), &link) != 0)
        return fail(Problem::Missing,
            tr("Нет файла «%1» в папке «%2». Положите файл в папку или исправьте значение в таблице.")
                .arg(shown, ReportText::oneLine(m_folder)));

    QString target = path;
    if (S_ISLNK(link.st_mode)) {
        // A link may point anywhere: only a file inside the folder is taken.
        const QString canonicalFolder = QFileInfo(m_folder).canonicalFilePath();
        target = QFileInfo(path).canonicalFilePath();
        if (target.isEmpty())
            return fail(Problem::Missing,
                tr("Файл «%1» в папке «%2» — ссылка на файл, которого нет. Положите файл в папку или "
                   "исправьте значение в таблице.")
                    .arg(shown, ReportText::oneLine(m_folder)));
        // Both paths are canonical, as the folder may itself be reached through a link. The added
        // slash keeps "/data/out2/a.pdf" from passing for "/data/out"; a slash in the rest, as in
        // "sub/a.pdf", means a subfolder and is refused too.
        if (canonicalFolder.isEmpty() || !target.startsWith(canonicalFolder + u'/')
            || target.mid(canonicalFolder.size() + 1).contains(u'/'))
            return fail(Problem::Outside,
                tr("Файл «%1» в папке «%2» — ссылка за пределы этой папки; такой файл не отправляется. "
                   "Положите в папку сам файл.")
                    .arg(shown, ReportText::oneLine(m_folder)));
    }
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(target).constData(), &info) != 0)
        return fail(Problem::Missing,
            tr("Нет файла «%1» в папке «%2». Положите файл в папку или исправьте значение в таблице.")
                .arg(shown, ReportText::oneLine(m_folder)));
    if (!S_ISREG(info.st_mode))
        return fail(Problem::NotAFile,
            tr("«%1» в папке «%2» — не обычный файл (папка или устройство). Исправьте значение в таблице.")
                .arg(shown, ReportText::oneLine(m_folder)));
    if (::access(QFile::encodeName(target).constData(), R_OK) != 0)
        return fail(Problem::Unreadable,
            tr("Файл «%1» в папке «%2» нельзя прочитать. Дайте право на чтение или замените файл.")
                .arg(shown, ReportText::oneLine(m_folder)));
    // Set only after every check has passed, with problem still None.
    file.path = target;
    return file;
}

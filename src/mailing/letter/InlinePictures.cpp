// SPDX-License-Identifier: GPL-3.0-or-later
#include "InlinePictures.h"

#include "HtmlDocument.h"

#include "EncodedAttachmentCache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QUuid>

#include "PictureFormat.h"
#include "ReportText.h"

#include <gumbo.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Finds the picture addresses in a parsed letter and swaps the local ones for something that
// travels with it. collect() gathers the bytes and writes cid: addresses, while withFilesAsData()
// puts the files into the markup as data: URIs. Both splice the UTF-8 source by byte offset: the
// references come sorted by position, and a running mark tells how much of the source has been
// taken over, so text between references is carried across untouched. html(), pictures() and the
// member totalSize() describe the last collect() call.
QString tr(const char *text)
{
    return QCoreApplication::translate("InlinePictures", text);
}

// Where a reference in the markup sits in its UTF-8 text: the value between
// the quotes (or the bare value) of one attribute.
struct Reference
{
    // Byte offsets into the UTF-8 source, not QString indexes. The value has its entities decoded
    // and its ends trimmed, so its size may differ: a&amp;b.png spans 11 bytes but reads as
    // a&b.png.
    qsizetype start = 0;
    qsizetype length = 0;
    QString value;
};

// Takes a null attribute, so callers can pass the result of gumbo_get_attribute straight in.
void addReference(const GumboAttribute *attribute, const QByteArray &source, QList<Reference> *found)
{
    if (!attribute)
        return;
    const GumboStringPiece piece = attribute->original_value;
    const char *begin = source.constData();
    // Every attribute the parser read points into the source; anything else
    // (none is known) is not ours to rewrite.
    if (!piece.data || piece.data < begin || piece.data + piece.length > begin + source.size())
        return;
    qsizetype start = piece.data - begin;
    qsizetype length = qsizetype(piece.length);
    // The parser's original value includes the quotes. Leaving them out of the range keeps them in
    // the markup when the value is replaced: "a.png" with its quotes is 7 bytes, and the range
    // becomes the inner 5.
    if (length >= 2 && (piece.data[0] == '"' || piece.data[0] == '\'')
        && piece.data[length - 1] == piece.data[0]) {
        ++start;
        length -= 2;
    }
    found->append({ start, length, QString::fromUtf8(attribute->value).trimmed() });
}

// False when the letter nests too deep to be read.
bool pictureReferences(const HtmlDocument &document, QList<Reference> *references)
{
    QList<Reference> &found = *references;
    // Cleared before anything can fail, so a caller that ignores the result sees an empty list for
    // a letter nested too deep.
    found.clear();
    const QByteArray &source = document.source();
    const GumboOutput *output = document.output();
    if (!output)
        return false;
    // Walked with a stack of its own: a letter may nest deeper than a thread's stack.
    QList<const GumboNode *> stack { output->root };
    while (!stack.isEmpty()) {
        const GumboNode *node = stack.takeLast();
        // Text and comments carry no attributes. A template node stores its data in the same
        // element member, so it is read like any other element.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement &element = node->v.element;
        if (element.tag == GUMBO_TAG_IMG)
            addReference(gumbo_get_attribute(&element.attributes, "src"), source, &found);
        addReference(gumbo_get_attribute(&element.attributes, "background"), source, &found);
        // Pushed last to first, because the stack hands back the latest entry: children are then
        // visited in document order.
        for (unsigned i = element.children.length; i > 0; --i)
            stack.append(static_cast<const GumboNode *>(element.children.data[i - 1]));
    }
    // The splicing needs ascending offsets, and the walk alone does not give them: src is added
    // before background whichever stands first in the tag, and the parser may move elements while
    // repairing markup.
    std::sort(
        found.begin(), found.end(), [](const Reference &a, const Reference &b) { return a.start < b.start; });
    return true;
}

// Writes scheme only when it returns true, in lower case, so FILE: and file: compare alike. A
// character outside the scheme alphabet before the colon means a plain path: img/a:b.png has no
// scheme because of its slash.
bool hasScheme(const QString &reference, QString *scheme)
{
    const qsizetype colon = reference.indexOf(u':');
    if (colon <= 0 || !reference.at(0).isLetter() || reference.at(0).unicode() > 0x7F)
        return false;
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = reference.at(i).unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+'
                || c == u'-' || c == u'.'))
            return false;
    }
    *scheme = reference.left(colon).toLower();
    return true;
}

// The file a relative picture address names in baseFolder, links resolved;
// empty when there is none.
QString canonicalFileIn(const QString &baseFolder, const QString &value)
{
    // The name is tried as written first, so a file really called 50%20off.png is found. Only then
    // is it read as a URL, where my%20pic.png means "my pic.png".
    const QString literal = QDir(baseFolder).filePath(value);
    // The slash after the folder matters: without it, resolving x.png against /a/letters would
    // replace the last segment and give /a/x.png.
    const QString path = QFileInfo::exists(literal)
        ? literal
        : QUrl::fromLocalFile(QDir(baseFolder).absolutePath() + u'/').resolved(QUrl(value)).toLocalFile();
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

bool InlinePictures::collect(
    const QString &html, const QString &baseFolder, QString *error, EncodedAttachmentCache *cache)
{
    return collect(HtmlDocument(html.toUtf8()), html, baseFolder, error, cache);
}

bool InlinePictures::collect(const HtmlDocument &document, const QString &html, const QString &baseFolder,
    QString *error, EncodedAttachmentCache *cache)
{
    // Set before the first return, so html() gives the original markup when there is nothing to
    // rewrite.
    m_html = html;
    m_pictures.clear();
    // Drops the pictures gathered so far: a failed letter leaves an empty list and the original
    // markup, not a half-converted state.
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        m_pictures.clear();
        m_html = html;
        return false;
    };

    const QByteArray &source = document.source();
    QList<Reference> references;
    if (!pictureReferences(document, &references))
        return fail(HtmlDocument::tooDeep());
    if (references.isEmpty())
        return true;

    // Both maps hold indexes into m_pictures, which stay valid as the list grows: one by digest of
    // the bytes, the other by canonical path.
    QHash<QByteArray, qsizetype> byContent;
    QHash<QString, qsizetype> byFile;
    QByteArray rewritten;
    // The source offset up to which rewritten is complete. It moves only when a reference is
    // replaced, so skipped references are carried over with the text around them.
    qsizetype copied = 0;
    qsizetype nameless = 0;

    for (const Reference &reference : references) {
        if (reference.start < copied)
            continue; // the same attribute met twice
        const QString &value = reference.value;
        // A placeholder's address is known only once it is filled in: the
        // check before the run sees to those.
        if (value.isEmpty() || value.startsWith(u"//"_s) || value.contains(u"{{"_s))
            continue;
        QString scheme;
        const bool schemed = hasScheme(value, &scheme);
        if (schemed && scheme != u"file"_s && scheme != u"data"_s)
            continue; // remote, cid: or something the recipient's reader resolves
        // A letter may name any file on this computer; only the pictures the
        // user put into it, or that lie beside the letter's file, go out.
        if (scheme == u"file"_s || value.startsWith(u'/')) {
            // Addresses starting with two slashes were passed over above, so a leading slash here
            // means an absolute path.
            return fail(tr("Картинка письма «%1» указана как файл на этом компьютере. Такие картинки "
                           "не отправляются: вставьте её кнопкой «Вставить изображение» или положите в папку "
                           "файла письма и укажите её имя без пути.")
                            .arg(ReportText::oneLine(value)));
        }

        QByteArray data;
        QString fileName;
        QString canonical;
        QString picturePath;
        if (scheme == u"data"_s) {
            const qsizetype comma = value.indexOf(u',');
            // Starts after the 5 characters of "data:". In data:image/png;base64,AAAA the comma is
            // at 21, so the header is the 16 characters image/png;base64.
            const QByteArray header = value.mid(5, comma < 0 ? 0 : comma - 5).toLatin1();
            const QList<QByteArray> params = header.split(';');
            const QByteArray payload = QByteArray::fromPercentEncoding(value.mid(comma + 1).toUtf8());
            if (comma < 0)
                return fail(tr("Картинка, встроенная в текст письма (data:), повреждена. Вставьте её заново "
                               "или уберите из письма."));
            if (params.contains("base64")) {
                // White space is taken out first because the strict decoding stops at any
                // character outside the alphabet. Strictness makes a damaged picture fail the
                // letter instead of being decoded with pieces left out.
                auto decoded = QByteArray::fromBase64Encoding(
                    QByteArray(payload).replace(' ', "").replace('\n', "").replace('\t', ""),
                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return fail(tr("Картинка, встроенная в текст письма (data:), повреждена. Вставьте её "
                                   "заново или уберите из письма."));
                data = *decoded;
            } else {
                data = payload;
            }
        } else {
            if (baseFolder.isEmpty()) {
                return fail(tr("Картинка письма «%1» указана путём относительно папки письма, а папка "
                               "неизвестна. Вставьте картинку кнопкой «Вставить изображение».")
                                .arg(ReportText::oneLine(value)));
            }
            canonical = canonicalFileIn(baseFolder, value);
            // Made canonical like the file's path, since the two are compared as text. The slash
            // added in the comparison keeps /letters/ab/x.png from passing as a file inside
            // /letters/a.
            const QString folder = QFileInfo(baseFolder).canonicalFilePath();
            // Links resolved: "../" or a link cannot reach past the folder.
            if (!canonical.isEmpty() && (folder.isEmpty() || !canonical.startsWith(folder + u'/'))) {
                return fail(tr("Картинка письма «%1» лежит вне папки файла письма. Положите её в эту папку "
                               "(или вложенную) или вставьте кнопкой «Вставить изображение».")
                                .arg(ReportText::oneLine(value)));
            }
            // A file met before reuses its picture without being read again. The canonical path
            // makes a.png and ./a.png the same file.
            if (const auto known = byFile.constFind(canonical);
                !canonical.isEmpty() && known != byFile.cend()) {
                rewritten += source.mid(copied, reference.start - copied);
                rewritten += "cid:" + m_pictures.at(*known).contentId.toLatin1();
                copied = reference.start + reference.length;
                continue;
            }
            QString reason;
            const bool readable = !canonical.isEmpty() && QFileInfo(canonical).isFile();
            bool read = false;
            if (readable && cache) {
                // Read once per run while the file stays as it is.
                read = cache->fileBytes(canonical, &data, &reason);
            } else if (readable) {
                QFile file(canonical);
                read = file.open(QIODevice::ReadOnly);
                if (read) {
                    data = file.readAll();
                    // readAll() returns what it got even when reading breaks off, so the error
                    // state decides whether the bytes are complete.
                    read = file.error() == QFileDevice::NoError;
                }
                reason = file.errorString();
            }
            if (!read)
                return fail(
                    tr("Не удалось прочитать картинку письма «%1» (%2). Проверьте, что файл на месте, "
                       "или уберите картинку из письма.")
                        .arg(ReportText::oneLine(value), canonical.isEmpty() ? tr("файла нет") : reason));
            picturePath = canonical;
            fileName = QFileInfo(canonical).fileName();
        }
        // Told by the bytes, not by the name or the declared type.
        const QByteArray mimeType = PictureFormat::mimeType(data);
        if (mimeType.isEmpty()) {
            // A data: address holds the whole picture, so the message quotes only its first 40
            // characters.
            return fail(tr("«%1» в письме — не картинка PNG, JPEG, GIF или WebP. Такие файлы в письмо не "
                           "встраиваются: сохраните картинку в одном из этих форматов или уберите её.")
                            .arg(ReportText::oneLine(scheme == u"data"_s ? value.left(40) + u'…' : value)));
        }

        // Equal bytes share one part even when they come from different files, or from a file and
        // a data: URI. The first one met supplies the name and path.
        const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
        qsizetype index = byContent.value(digest, -1);
        if (index < 0) {
            // Only data: pictures arrive without a name. Dropping the 6 characters of "image/"
            // leaves the extension, so the first such JPEG becomes picture1.jpeg.
            if (fileName.isEmpty())
                fileName = u"picture%1.%2"_s.arg(++nameless).arg(QString::fromLatin1(mimeType.mid(6)));
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces) + u"@tarnwick"_s;
            index = m_pictures.size();
            m_pictures.append({ id, fileName, mimeType, data, picturePath });
            byContent.insert(digest, index);
        }
        // Recorded even when the bytes were already known from elsewhere, so the next reference to
        // this path needs no reading.
        if (!canonical.isEmpty())
            byFile.insert(canonical, index);
        // In <img src="a.png"> the value starts at 10 and is 5 long: bytes 0 to 9 are copied, the
        // cid: address is added and copied becomes 15.
        rewritten += source.mid(copied, reference.start - copied);
        rewritten += "cid:" + m_pictures.at(index).contentId.toLatin1();
        copied = reference.start + reference.length;
    }
    // A value cannot start at offset 0, as its tag comes first, so zero means nothing was replaced
    // and the original string stays.
    if (copied > 0) {
        rewritten += source.mid(copied);
        m_html = QString::fromUtf8(rewritten);
    }
    return true;
}

QStringList InlinePictures::references(const QString &html)
{
    QStringList values;
    QList<Reference> found;
    // Nothing is filtered here: remote, cid: and placeholder addresses are listed too. A letter
    // nested too deep gives an empty list.
    pictureReferences(HtmlDocument(html.toUtf8()), &found);
    for (const Reference &reference : std::as_const(found))
        values.append(reference.value);
    return values;
}

qint64 InlinePictures::totalSize() const
{
    qint64 total = 0;
    for (const Picture &picture : m_pictures)
        total += picture.data.size();
    return total;
}

qint64 InlinePictures::totalSize(const QString &html, const QString &baseFolder, QString *error)
{
    InlinePictures pictures;
    // The -1 sets a failure apart from 0, which means a letter without local pictures.
    if (!pictures.collect(html, baseFolder, error))
        return -1;
    return pictures.totalSize();
}

QString InlinePictures::withFilesAsData(const QString &html, const QString &baseFolder)
{
    const QString folder = QFileInfo(baseFolder).canonicalFilePath();
    // With no folder, or one that does not exist, no relative address can be resolved.
    if (baseFolder.isEmpty() || folder.isEmpty())
        return html;
    const HtmlDocument document(html.toUtf8());
    const QByteArray &source = document.source();
    QByteArray rewritten;
    qsizetype copied = 0;
    QList<Reference> found;
    pictureReferences(document, &found);
    for (const Reference &reference : std::as_const(found)) {
        if (reference.start < copied)
            continue; // the same attribute met twice
        const QString &value = reference.value;
        QString scheme;
        // Only what would travel: a picture beside the letter's file.
        if (value.isEmpty() || value.startsWith(u"//"_s) || value.startsWith(u'/') || value.contains(u"{{"_s)
            || hasScheme(value, &scheme))
            continue;
        const QString canonical = canonicalFileIn(baseFolder, value);
        QFile file(canonical);
        // The order matters: the file is opened only once its resolved path is known to lie inside
        // the folder.
        if (canonical.isEmpty() || !canonical.startsWith(folder + u'/') || !QFileInfo(canonical).isFile()
            || !file.open(QIODevice::ReadOnly))
            continue; // left as it is: the check before a run names it
        const QByteArray data = file.readAll();
        const QByteArray type = PictureFormat::mimeType(data);
        if (file.error() != QFileDevice::NoError || type.isEmpty())
            continue;
        rewritten += source.mid(copied, reference.start - copied);
        // The type comes from the bytes, not from the file's extension. Nothing is shared here: a
        // picture named twice is embedded twice.
        rewritten += "data:" + type + ";base64," + data.toBase64();
        copied = reference.start + reference.length;
    }
    if (copied == 0)
        return html;
    rewritten += source.mid(copied);
    return QString::fromUtf8(rewritten);
}

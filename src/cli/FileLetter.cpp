// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileLetter.h"

#include "FileIo.h"
#include "Rtf2Html.h"
#include "TextLines.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

// Reads the letter into memory once and settles whether it counts as HTML; requestBody() later
// hands out that stored text. A failed read leaves the fields as they were.
bool FileLetter::load(const QString &path, Format format, QString *error)
{
    QByteArray bytes;
    QString reason;
    if (!FileIo::readAll(path, &bytes, &reason)) {
        *error = tr("Не удалось прочитать письмо из файла «%1»: %2").arg(path, reason);
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    m_folder = QFileInfo(path).absolutePath();
    // The suffix alone is not enough: an .rtf file without RTF content is decoded as text.
    if (suffix == u"rtf"_s && Rtf2Html::IsRtf(QByteArrayView(bytes))) {
        m_body = Rtf2Html::ConvertRtfBytesToHtml(bytes);
        m_html = true;
    } else {
        m_body = TextLines::decodeBytes(bytes);
        m_html = suffix == u"html"_s || suffix == u"htm"_s;
    }
    if (format != Format::ByExtension)
        m_html = format == Format::Html;
    return true;
}

void FileLetter::requestBody(bool, std::function<void(const QString &)> done)
{
    // Calls done before returning; an empty letter is given as one space.
    done(m_body.isEmpty() ? u" "_s : m_body);
}

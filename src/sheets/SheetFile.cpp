// SPDX-License-Identifier: GPL-3.0-or-later
#include "SheetFile.h"

#include "OdsReader.h"
#include "XlsxReader.h"
#include "ZipArchive.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace SheetFile {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SheetFile", text);
}

bool isZip(const QByteArray &bytes)
{
    return bytes.startsWith("PK\x03\x04") || bytes.startsWith("PK\x05\x06");
}

// Text tables and lists have no NUL bytes (UTF-16 ones start with a mark)
// and hardly any control characters besides tab and line ends.
bool looksBinary(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return false;
    // PDF, PNG, JPEG, GIF, gzip, 7z, RAR, ELF programs, xz.
    static constexpr const char *Signatures[] = { "%PDF-", "\x89PNG", "\xFF\xD8\xFF", "GIF8", "\x1F\x8B",
        "7z\xBC\xAF", "Rar!", "\x7F\x45LF", "\xFD\x37zXZ" };
    for (const char *signature : Signatures) {
        if (bytes.startsWith(signature))
            return true;
    }
    const QByteArrayView head = QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 64 * 1024));
    qsizetype control = 0;
    for (const char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0)
            return true;
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1A)
            ++control;
    }
    return control * 100 > head.size();
}

// Excel keeps a workbook saved with a password in an OLE compound file
// with the streams EncryptionInfo and EncryptedPackage. Their directory
// entries lie on 128-byte steps after the 512-byte header: a name in UTF-16
// of up to 32 characters, its size in bytes with the closing nought, and
// the entry's type (2, a stream).
bool isEncryptedPackage(const QByteArray &bytes)
{
    auto hasStream = [&](QStringView name) {
        const auto nameBytes = qsizetype(name.size() + 1) * 2;
        for (qsizetype at = 512; at + 128 <= bytes.size(); at += 128) {
            const auto *entry = reinterpret_cast<const uchar *>(bytes.constData() + at);
            if (entry[64] != nameBytes || entry[65] != 0 || entry[66] != 2)
                continue;
            bool same = true;
            for (qsizetype i = 0; i < name.size() && same; ++i)
                same = entry[2 * i] == name[i].unicode() && entry[2 * i + 1] == 0;
            if (same)
                return true;
        }
        return false;
    };
    return hasStream(u"EncryptedPackage") && hasStream(u"EncryptionInfo");
}

// An OpenDocument file saved with a password lists how each member was
// encrypted in its manifest.
bool isEncryptedOpenDocument(const ZipArchive &zip)
{
    QByteArray manifest;
    return zip.read(u"META-INF/manifest.xml"_s, &manifest) && manifest.contains("encryption-data");
}

} // namespace

Kind detect(const QByteArray &bytes)
{
    if (bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return isEncryptedPackage(bytes) ? Kind::EncryptedWorkbook : Kind::LegacyWorkbook;
    if (isZip(bytes)) {
        const ZipArchive zip(bytes);
        if (XlsxReader::isWorkbook(zip))
            return Kind::OfficeOpenXml;
        if (OdsReader::isSpreadsheet(zip))
            return isEncryptedOpenDocument(zip) ? Kind::EncryptedWorkbook : Kind::OpenDocument;
        return Kind::OtherBinary;
    }
    return looksBinary(bytes) ? Kind::OtherBinary : Kind::Text;
}

bool readRows(const QByteArray &bytes, const QString &sheetName, QList<QStringList> *rows, QString *error,
    QList<int> *numbers)
{
    const ZipArchive zip(bytes);
    if (XlsxReader::isWorkbook(zip))
        return XlsxReader(zip).readSheet(sheetName, rows, error, numbers);
    if (OdsReader::isSpreadsheet(zip)) {
        if (isEncryptedOpenDocument(zip)) {
            *error = refusal(Kind::EncryptedWorkbook, QString());
            return false;
        }
        return OdsReader(zip).readSheet(sheetName, rows, error, numbers);
    }
    *error = refusal(Kind::OtherBinary, QString());
    return false;
}

QString refusal(Kind kind, const QString &path)
{
    if (kind == Kind::LegacyWorkbook) {
        return tr("Файл «%1» — таблица старого формата .xls, её программа не читает. "
                  "Сохраните таблицу в формате .xlsx, .ods или .csv.")
            .arg(path);
    }
    if (kind == Kind::EncryptedWorkbook) {
        return tr("Файл «%1» — таблица, которая защищена паролем — сохраните без пароля: откройте её в "
                  "программе электронных таблиц, снимите пароль при сохранении и выберите файл снова.")
            .arg(path);
    }
    return tr("Файл «%1» — не таблица и не список адресов. Подходят таблицы .xlsx, .ods, .csv и .tsv и "
              "текстовые списки адресов, по одному в строке.")
        .arg(path);
}

} // namespace SheetFile

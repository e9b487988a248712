// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsFile.h"

#include "AddressUtils.h"
#include "FieldCodec.h"
#include "FileIo.h"
#include "PasswordVault.h"
#include "Windows1251.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringDecoder>

// Values are ASCII, so no character conversion is needed. Debian's SimpleIni
// keeps its template bodies behind SI_IMPLEMENTATION; this is the one place
// that uses them.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cctype>
#include <limits>
#include <string>

namespace {

const char kSection[] = "OPTIONS";

// A sealed password is stored as this marker followed by the sealed bytes
// (PasswordVault: nonce, then ciphertext) in unpadded URL-safe base64. "!" is
// not a field-codec character, so no codec value ever starts with the marker.
// Files in use depend on this form: it may only ever be added to (a new
// marker), never changed.
constexpr QByteArrayView kSealedMarker = "!S1:";
constexpr auto kBase64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Values written by this program hold UTF-8 text; older files may hold
// windows-1251 text, which is not valid UTF-8.
QString decodeText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return Windows1251::decode(bytes);
    return text;
}

// The number rules of the Windows profile reader: optional sign, then decimal
// digits, or hexadecimal ones after "$", "0x" or "0X". Hexadecimal numbers of
// up to eight digits take the full 32 bits, so "$FFFFFFFF" is -1.
int parseInteger(QByteArrayView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';

    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    const QByteArrayView digits = text.sliced(i);
    if (digits.isEmpty())
        return 0;

    if (hex) {
        for (char c : digits) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return 0;
        }
        qsizetype zeros = 0;
        while (zeros < digits.size() && digits[zeros] == '0')
            ++zeros;
        const QByteArrayView significant = digits.sliced(zeros);
        if (significant.size() > 8)
            return 0;
        quint32 value = 0;
        for (char c : significant)
            value = value * 16 + quint32(QByteArrayView("0123456789abcdef").indexOf(char(std::tolower(c))));
        return static_cast<int>(negative ? 0u - value : value);
    }

    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
    }
    bool ok = false;
    const qint64 magnitude = QByteArray(digits.data(), digits.size()).toLongLong(&ok, 10);
    if (!ok)
        return 0;
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(value);
}

} // namespace

struct SettingsFile::Ini
{
    // Keys may repeat in hand-edited files: the first one counts, as for the
    // Windows profile reader, and the first write replaces them all in its place.
    CSimpleIniA data { false, true, false };
};

QString SettingsFile::defaultPath()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("tarnwick");
    return pathFor(name);
}

QString SettingsFile::pathFor(const QString &programName)
{
    return AddressUtils::configDirectory() + QLatin1Char('/') + programName + QStringLiteral(".ini");
}

SettingsFile::SettingsFile(const QString &path, PasswordVault *vault)
    : m_path(path)
    , m_vault(vault)
    , m_ini(std::make_unique<Ini>())
{
    m_ini->data.SetSpaces(false);
}

SettingsFile::~SettingsFile() = default;

bool SettingsFile::exists() const
{
    return QFileInfo(m_path).isFile();
}

bool SettingsFile::load(QString *error)
{
    m_ini->data.Reset();
    m_loaded = false;
    m_writeFailed = false;
    if (!QFileInfo::exists(m_path)) {
        m_loaded = true;
        return true;
    }
    QByteArray bytes;
    QString reason;
    if (!FileIo::readAll(m_path, &bytes, &reason)) {
        if (error)
            *error
                = QCoreApplication::translate("SettingsFile", "Не удалось прочитать файл настроек «%1»: %2")
                      .arg(m_path, reason);
        return false;
    }
    if (m_ini->data.LoadData(bytes.constData(), size_t(bytes.size())) < 0) {
        m_ini->data.Reset();
        if (error)
            *error = QCoreApplication::translate("SettingsFile",
                "Не удалось прочитать файл настроек «%1»: не хватает памяти. Закройте другие программы и "
                "повторите.")
                         .arg(m_path);
        return false;
    }
    m_loaded = true;
    return true;
}

const char *SettingsFile::rawValue(const QString &key) const
{
    const QByteArray name = key.toUtf8();
    return m_ini->data.GetValue(kSection, name.constData(), nullptr);
}

void SettingsFile::setRawValue(const QString &key, const QByteArray &value)
{
    const QByteArray name = key.toUtf8();
    // SimpleIni reports running out of memory only through the result;
    // save() refuses to write a file that lacks a value.
    if (m_ini->data.SetValue(kSection, name.constData(), value.constData(), nullptr, true) < 0)
        m_writeFailed = true;
}

bool SettingsFile::readBool(const QString &key) const
{
    return readInteger(key) != 0;
}

int SettingsFile::readInteger(const QString &key) const
{
    const char *value = rawValue(key);
    return value ? parseInteger(QByteArrayView(value)) : 0;
}

QString SettingsFile::readString(const QString &key) const
{
    const char *value = rawValue(key);
    return value ? decodeText(FieldCodec::decodeField(QByteArrayView(value))) : QString();
}

QString SettingsFile::readPassword(const QString &key, bool *keyMissing) const
{
    if (keyMissing)
        *keyMissing = false;
    const char *raw = rawValue(key);
    const QByteArrayView value(raw ? raw : "");
    if (!value.startsWith(kSealedMarker))
        return readString(key);

    const auto decoded = QByteArray::fromBase64Encoding(value.sliced(kSealedMarker.size()).toByteArray(),
        kBase64Options | QByteArray::AbortOnBase64DecodingErrors);
    QByteArray plain;
    QString keyError;
    if (!decoded || !m_vault || !m_vault->unprotect(*decoded, &plain, &keyError)) {
        if (keyMissing)
            *keyMissing = !keyError.isEmpty();
        return QString();
    }
    return QString::fromUtf8(plain);
}

QList<int> SettingsFile::numberedKeys(QChar prefix) const
{
    CSimpleIniA::TNamesDepend keys;
    m_ini->data.GetAllKeys(kSection, keys);
    keys.sort(CSimpleIniA::Entry::LoadOrder());

    QList<int> numbers;
    for (const CSimpleIniA::Entry &key : keys) {
        const QByteArrayView name(key.pItem);
        if (name.size() < 2 || QChar::fromLatin1(name[0]).toUpper() != prefix.toUpper())
            continue;
        // Only the canonical spelling counts: it is the one a lookup finds.
        const QByteArrayView digits = name.sliced(1);
        bool ok = false;
        const int number = QByteArray(digits.data(), digits.size()).toInt(&ok, 10);
        if (ok && number >= 0 && QByteArray::number(number) == digits)
            numbers.append(number);
    }
    return numbers;
}

void SettingsFile::writeBool(const QString &key, bool value)
{
    setRawValue(key, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

void SettingsFile::writeInteger(const QString &key, int value)
{
    setRawValue(key, QByteArray::number(value));
}

void SettingsFile::writeString(const QString &key, const QString &text)
{
    setRawValue(key, FieldCodec::encodeField(text.toUtf8()));
}

bool SettingsFile::writePassword(const QString &key, const QString &text, QString *error)
{
    if (text.isEmpty()) {
        setRawValue(key, QByteArray());
        return true;
    }
    if (!m_vault) {
        if (error)
            *error = QCoreApplication::translate(
                "SettingsFile", "Защита паролей недоступна. Перезапустите программу.");
        return false;
    }
    QByteArray sealed;
    if (!m_vault->protect(text.toUtf8(), &sealed, error))
        return false;
    setRawValue(key, kSealedMarker.toByteArray() + sealed.toBase64(kBase64Options));
    return true;
}

bool SettingsFile::save(QString *error)
{
    // The whole file is written from memory, so saving over a file that was
    // not read would drop every key this object did not write.
    if (!m_loaded && QFileInfo::exists(m_path)) {
        if (error)
            *error = QCoreApplication::translate("SettingsFile",
                "Файл настроек «%1» не сохранен: его не удалось сначала прочитать, и он оставлен без "
                "изменений. "
                "Проверьте права доступа к файлу и повторите.")
                         .arg(m_path);
        return false;
    }

    std::string text;
    if (m_writeFailed || m_ini->data.Save(text, false) < 0) {
        if (error)
            *error = QCoreApplication::translate("SettingsFile",
                "Не удалось сохранить файл настроек «%1»: не хватает памяти. Закройте другие программы и "
                "повторите.")
                         .arg(m_path);
        return false;
    }

    QString reason;
    if (!FileIo::writeAtomically(m_path, QByteArray::fromStdString(text), &reason,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error
                = QCoreApplication::translate("SettingsFile", "Не удалось сохранить файл настроек «%1»: %2")
                      .arg(m_path, reason);
        return false;
    }
    return true;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <memory>

class PasswordVault;

// The settings file: one INI file whose section "OPTIONS" holds every setting,
// read and written with the Windows profile rules that files of the program
// have always followed.
//
// load() reads the whole file into memory, the read and write calls work on
// that copy, and save() writes it back in one go. A key written for the first
// time goes to the end of the section, a known key keeps its place, no key is
// ever removed, and other sections and keys of the file are kept as they are.
// Every value the program writes is plain ASCII.
class SettingsFile
{
public:
    // The name of the running executable with ".ini" for its extension, in
    // the settings directory (AddressUtils::configDirectory): "tarnwick.ini".
    static QString defaultPath();
    // The settings file of the program of that name, in the same directory;
    // the command-line sender reads the window program's ("tarnwick").
    static QString pathFor(const QString &programName);

    // Opens nothing yet. The vault seals and opens password values; it must
    // outlive this object.
    SettingsFile(const QString &path, PasswordVault *vault);
    ~SettingsFile();
    Q_DISABLE_COPY_MOVE(SettingsFile)

    QString path() const { return m_path; }
    // True only for an existing regular file.
    bool exists() const;

    // Reads the file; a missing file reads as an empty one.
    bool load(QString *error = nullptr);

    // True when the key is in the file, even with an empty value.
    bool contains(const QString &key) const { return rawValue(key) != nullptr; }
    // Reads the value as an integer; any non-zero number is true.
    bool readBool(const QString &key) const;
    // Decimal, or hexadecimal after "$", "0x" or "0X", with an optional sign;
    // an absent, empty, non-numeric or out-of-range value gives 0.
    int readInteger(const QString &key) const;
    // The text back from its field-codec form; an absent key gives an empty text.
    QString readString(const QString &key) const;
    // A sealed value is opened, and gives an empty text when that fails (a
    // file from another account); any other value is read as readString does.
    // keyMissing, when given, tells a value that could not be opened because
    // the key is out of reach just now (a keyring that did not answer) from
    // one that will never open.
    QString readPassword(const QString &key, bool *keyMissing = nullptr) const;

    // The numbers n of the keys named prefix followed by n in decimal (no sign,
    // no leading zero), in file order.
    QList<int> numberedKeys(QChar prefix) const;

    void writeBool(const QString &key, bool value);
    void writeInteger(const QString &key, int value);
    void writeString(const QString &key, const QString &text);
    // An empty password is stored as an empty value. When the password cannot
    // be sealed, the key keeps its old value and the reason is returned: a
    // password is never stored in the clear.
    bool writePassword(const QString &key, const QString &text, QString *error = nullptr);

    // Writes through a temporary file and a rename, so a failed save leaves
    // the old file whole. The file is readable by its owner only. An existing
    // file is only saved over after a successful load(), which keeps its keys.
    bool save(QString *error = nullptr);

private:
    struct Ini;

    // The stored bytes, or null for an absent key.
    const char *rawValue(const QString &key) const;
    void setRawValue(const QString &key, const QByteArray &value);

    QString m_path;
    PasswordVault *m_vault;
    std::unique_ptr<Ini> m_ini;
    bool m_loaded = false;
    bool m_writeFailed = false;
};

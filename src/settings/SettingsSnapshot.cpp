// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsSnapshot.h"

#include "SettingsFile.h"

#include <algorithm>
#include <array>

namespace {

using Key = SettingsSnapshot::Key;
using Kind = SettingsSnapshot::Key::Kind;

// Each helper fills just the member pointer that belongs to its kind and leaves the others null.
// readKey() and writeKey() pick the pointer by kind alone, so a kind paired with the wrong pointer
// would go through a null member pointer.
constexpr Key flag(const char *name, bool MailSettings::*field)
{
    return { name, Kind::Flag, field, nullptr, nullptr };
}

// A password is a text field too; only the kind sends it through readPassword() and
// writePassword() instead of the plain string calls.
constexpr Key text(const char *name, QString MailSettings::*field, Kind kind = Kind::Text)
{
    return { name, kind, nullptr, field, nullptr };
}

constexpr Key number(const char *name, int MailSettings::*field)
{
    return { name, Kind::Number, nullptr, nullptr, field };
}

// Both bounds are inclusive and count on reading only; writeKey() stores the number without
// checking it.
constexpr Key numberAsText(const char *name, int MailSettings::*field, int minimum, int maximum)
{
    return { name, Kind::WholeNumberText, nullptr, nullptr, field, minimum, maximum };
}

// read() takes these keys whether or not the file has them, so an absent key overwrites the
// field's default. A new setting whose default matters belongs in kLaterKeys instead.
const std::array kKeys {
    flag("Auth", &MailSettings::useAuthentication),
    flag("SaveAsHTML", &MailSettings::sendAsHtml),
    text("4", &MailSettings::senderAddress),
    text("5", &MailSettings::senderName),
    text("8", &MailSettings::smtpHost),
    numberAsText("9", &MailSettings::smtpPort, 1, MailSettings::MaxPort),
    numberAsText("10", &MailSettings::replyWaitMs, 0, MailSettings::MaxReplyWaitMs),
    text("11", &MailSettings::subject),
    text("16", &MailSettings::login),
    text("17", &MailSettings::password, Kind::Password),
    text("18", &MailSettings::passwordAgain, Kind::Password),
};

// read() skips an absent key of this table, which leaves the field as MailSettings initialises it.
const std::array kLaterKeys {
    text("CaFile", &MailSettings::extraCaFile),
    number("Pause", &MailSettings::pauseSeconds),
    number("PerHour", &MailSettings::perHour),
    number("Retries", &MailSettings::retries),
    text("Unsubscribe", &MailSettings::unsubscribe),
    number("Connections", &MailSettings::connections),
    number("RetryPause", &MailSettings::retryPauseSeconds),
    flag("OAuth", &MailSettings::useOAuth),
    text("OAuthProvider", &MailSettings::oauthProvider),
    text("OAuthClientId", &MailSettings::oauthClientId),
    text("OAuthClientSecret", &MailSettings::oauthClientSecret, Kind::Password),
    text("OAuthAuthorizeUrl", &MailSettings::oauthAuthorizeUrl),
    text("OAuthTokenUrl", &MailSettings::oauthTokenUrl),
    text("OAuthScope", &MailSettings::oauthScope),
    text("OAuthRefreshToken", &MailSettings::oauthRefreshToken, Kind::Password),
    text("OAuthSignedInProvider", &MailSettings::oauthSignedInProvider),
    text("OAuthSignedInLogin", &MailSettings::oauthSignedInLogin),
    text("OAuthSignedInUntil", &MailSettings::oauthSignedInUntil),
    number("OAuthRedirectPort", &MailSettings::oauthRedirectPort),
    number("PerDay", &MailSettings::perDay),
    text("ImapHost", &MailSettings::imapHost),
    number("ImapPort", &MailSettings::imapPort),
};

const QString CountKey = QStringLiteral("TCOUNT");

// unopened may be null; the names of passwords whose key was missing are then not collected.
void readKey(const SettingsFile &file, const Key &key, MailSettings &mail, QSet<QString> *unopened = nullptr)
{
    const QString name = QLatin1StringView(key.name);
    switch (key.kind) {
    case Kind::Flag:
        mail.*key.flag = file.readBool(name);
        break;
    case Kind::Text:
        mail.*key.text = file.readString(name);
        break;
    case Kind::Password: {
        bool keyMissing = false;
        mail.*key.text = file.readPassword(name, &keyMissing);
        // The name goes into the set that write() checks later, so an empty text caused by a
        // missing key can be told from a password the user cleared.
        if (keyMissing && unopened)
            unopened->insert(name);
        break;
    }
    case Kind::Number:
        mail.*key.number = file.readInteger(name);
        break;
    case Kind::WholeNumberText: {
        bool whole = false;
        // With a minimum of 1, "25" reads as 25, while "25x" and an empty text fail to convert and
        // "0" falls below the range; those three give the default.
        const int value = file.readString(name).trimmed().toInt(&whole);
        // The default comes from a fresh MailSettings, so it is stated in one place and does not
        // depend on what mail held before.
        mail.*key.number
            = whole && value >= key.minimum && value <= key.maximum ? value : MailSettings {}.*key.number;
        break;
    }
    }
}

// False when a password could not be sealed (the reason in *error).
bool writeKey(SettingsFile &file, const Key &key, const MailSettings &mail, QString *error)
{
    const QString name = QLatin1StringView(key.name);
    switch (key.kind) {
    case Kind::Flag:
        file.writeBool(name, mail.*key.flag);
        break;
    case Kind::Text:
        file.writeString(name, mail.*key.text);
        break;
    case Kind::Password:
        // Sealing is the one step here that can fail; the other kinds fall through to the common
        // success below.
        return file.writePassword(name, mail.*key.text, error);
    case Kind::Number:
        file.writeInteger(name, mail.*key.number);
        break;
    case Kind::WholeNumberText:
        file.writeString(name, QString::number(mail.*key.number));
        break;
    }
    return true;
}

// Index 12 gives "T12", without padding; read() and write() both build their entry keys here, so
// the two cannot drift apart.
QString entryKey(int index)
{
    return QLatin1Char('T') + QString::number(index);
}

} // namespace

std::span<const SettingsSnapshot::Key> SettingsSnapshot::keys()
{
    return kKeys;
}

std::span<const SettingsSnapshot::Key> SettingsSnapshot::laterKeys()
{
    return kLaterKeys;
}

SettingsSnapshot SettingsSnapshot::read(const SettingsFile &file)
{
    SettingsSnapshot snapshot;
    MailSettings &mail = snapshot.mail;
    for (const Key &key : kKeys)
        readKey(file, key, mail, &snapshot.unopenedPasswords);
    for (const Key &key : kLaterKeys) {
        if (file.contains(QLatin1StringView(key.name)))
            readKey(file, key, mail, &snapshot.unopenedPasswords);
    }
    const QString security = file.readString(QLatin1StringView(SecurityKey));
    // The field is set outright when the name does not parse, so the result does not rest on what
    // the parser left there.
    if (!parseConnectionSecurity(security, &mail.security))
        mail.security = ConnectionSecurity::Auto;
    const QString imapSecurity = file.readString(QLatin1StringView(ImapSecurityKey));
    if (!parseConnectionSecurity(imapSecurity, &mail.imapSecurity))
        mail.imapSecurity = ConnectionSecurity::Auto;

    // A missing entry key gives an empty entry, so a count of three with only
    // "T0" gives three entries. A damaged count in the billions would fill
    // memory with empty entries and hang the start; for a count that large,
    // which no real list reaches, the list ends at the last entry key present.
    int count = file.readInteger(CountKey);
    // With a count of 2,000,000,000 and only "T0" and "T5" present, highest is 5 and the list gets
    // 6 entries. With no entry key at all, highest stays -1 and the list is empty.
    if (count > kMaxPaddedCount) {
        const QList<int> present = file.numberedKeys(QLatin1Char('T'));
        qint64 highest = -1;
        for (int index : present) {
            // Entries at or past the stored count are not part of the list, even when their keys
            // exist. This also keeps highest + 1 within int.
            if (index < count)
                highest = std::max<qint64>(highest, index);
        }
        // The second bound stops a single stray key with a huge number from bringing the padding
        // back: one key "T1999999999" under a count of 2,000,000,000 gives 1,000,001 entries, not
        // two billion.
        count = int(std::min<qint64>(highest + 1, present.size() + qint64(kMaxPaddedCount)));
    }
    // A negative count reserves nothing and skips the loop, so it reads as an empty list.
    snapshot.recipients.reserve(std::max(count, 0));
    for (int index = 0; index < count; ++index)
        snapshot.recipients.append(file.readString(entryKey(index)));
    return snapshot;
}

bool SettingsSnapshot::write(SettingsFile &file, QString *error) const
{
    bool sealedAll = true;
    // Failures are gathered in sealedAll instead of ending the write, so one password that cannot
    // be sealed does not hold back the keys after it.
    const auto write = [&](const Key &key) {
        // Both conditions are needed: a password typed since is written even if the old one could
        // not be opened, and an empty one that had been opened is written as empty.
        if (key.kind == Kind::Password && (mail.*key.text).isEmpty()
            && unopenedPasswords.contains(QLatin1StringView(key.name)))
            return;
        // After the first failure the later ones get a null error, so the caller sees the first
        // reason and not the last.
        if (!writeKey(file, key, mail, sealedAll ? error : nullptr))
            sealedAll = false;
    };
    for (const Key &key : kKeys)
        write(key);
    // The count decides how much is read back: with three recipients read() looks at "T0" to "T2",
    // and any higher entry key still in the file is ignored.
    file.writeInteger(CountKey, int(recipients.size()));
    for (int index = 0; index < recipients.size(); ++index)
        file.writeString(entryKey(index), recipients.at(index));
    file.writeString(QLatin1StringView(SecurityKey), connectionSecurityName(mail.security));
    for (const Key &key : kLaterKeys)
        write(key);
    file.writeString(QLatin1StringView(ImapSecurityKey), connectionSecurityName(mail.imapSecurity));
    return sealedAll;
}

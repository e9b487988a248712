// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectionSecurity.h"

using namespace Qt::StringLiterals;

namespace {

// Translates between the security choices and the words they are stored as. One table serves both
// directions, so a name written out reads back as the same choice.
struct Named
{
    ConnectionSecurity security;
    QLatin1StringView name;
};

constexpr Named Names[] = {
    { ConnectionSecurity::Auto, "auto"_L1 },
    { ConnectionSecurity::StartTls, "starttls"_L1 },
    { ConnectionSecurity::ImplicitTls, "tls"_L1 },
    { ConnectionSecurity::None, "none"_L1 },
};

} // namespace

QString connectionSecurityName(ConnectionSecurity security)
{
    for (const Named &n : Names)
        if (n.security == security)
            return n.name;
    // Reached only by a value without a row in the table.
    return u"auto"_s;
}

bool parseConnectionSecurity(QStringView text, ConnectionSecurity *security)
{
    const QStringView word = text.trimmed();
    for (const Named &n : Names) {
        if (word.compare(n.name, Qt::CaseInsensitive) == 0) {
            // With a null pointer the call merely checks the word.
            if (security)
                *security = n.security;
            return true;
        }
    }
    return false;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Hides a password in text that is about to be shown or logged: a server's
// reply, an error text, a status line.
namespace PasswordMask {

// Replaces with "***" the password itself and every base64 word that carries
// it (its own base64, the AUTH LOGIN answer, the AUTH PLAIN blob
// "\0login\0password"). A password shorter than four characters is too
// likely to occur by chance ("5" in "535 5.7.8") to be masked in the
// clear; only an AUTH PLAIN blob that ends in it is.
QString apply(const QString &text, const QString &password);

} // namespace PasswordMask

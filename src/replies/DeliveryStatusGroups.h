// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

// The body of a message/delivery-status part (RFC 3464): groups of header
// fields separated by blank lines, the first about the message, each later
// one about a recipient. GMime reads the fields (folded lines, encoded
// words, 8-bit text of the UTF-8 form of RFC 6533).
namespace DeliveryStatusGroups {

// Field names in lower case, values unfolded and cleaned of control
// characters. False when a group holds a line that is no field or names a
// field twice: such a report cannot be read reliably.
bool read(QByteArrayView content, QList<QHash<QString, QString>> *groups);

} // namespace DeliveryStatusGroups

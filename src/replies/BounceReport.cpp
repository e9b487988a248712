// SPDX-License-Identifier: GPL-3.0-or-later
#include "BounceReport.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

QString BounceReport::unrecognisedText()
{
    return QCoreApplication::translate("BounceReport", "не распознано");
}

QString BounceReport::formatName(Format format)
{
    switch (format) {
    case Format::DeliveryStatus:
        return u"RFC 3464"_s;
    case Format::Qmail:
        return u"qmail"_s;
    case Format::Exim:
        return u"Exim"_s;
    // There is no default label, so the compiler can warn when a new Format has no case here. None
    // ends in the empty string.
    case Format::None:
        break;
    }
    return {};
}

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>

// How one section of a cell format shows a value, whichever file format
// described it (an .xlsx format code, an .ods number style), so that a table
// reads the same from either. Written as a Russian sheet shows it: a comma
// before the fraction, a no-break space between thousands; dates as
// dd.MM.yyyy and times as HH:mm or HH:mm:ss, whatever the file's locale.
struct NumberFormat
{
    enum class Kind {
        General, // as many digits as the value needs
        Number, // fixed decimals, grouping, text around the digits
        Scientific, // 1,00E+05
        Date,
        Time,
        DateTime,
        Literal, // the text alone, no digits (a section for nought that shows "-")
    };
    Kind kind = Kind::General;
    // Digits after the comma; trailing zeros are dropped down to
    // minDecimals (both -1: as many as the value needs).
    int decimals = -1;
    int minDecimals = -1;
    int minIntegerDigits = 1;
    bool grouping = false;
    int exponentDigits = 2;
    // 100 for a percent, 0.001 for a format that shows thousands.
    double factor = 1;
    // Literal text and currency symbols before and after the digits.
    QString prefix;
    QString suffix;
    // Text among the integer digits, keyed by how many digits follow it
    // (a phone number's dashes).
    QMap<int, QString> embedded;
    // A time shows its seconds; hours run past a day ([h]:mm).
    bool seconds = false;
    bool elapsed = false;
    // Digits of a second's fraction shown after the seconds (at most 3).
    int secondDecimals = 0;

    bool isDateOrTime() const { return kind == Kind::Date || kind == Kind::Time || kind == Kind::DateTime; }

    // A number; absolute: the sign is left to the section's own text.
    QString number(double value, bool absolute = false) const;
    // Milliseconds rounded to what a time of this format shows: whole
    // seconds, or their fraction where it shows one.
    qint64 shownMilliseconds(double milliseconds) const;
    // A moment: the day's text (dd.MM.yyyy) and its milliseconds since
    // midnight (rounded by shownMilliseconds); total counts from the start
    // of the epoch, for elapsed hours.
    QString dateTime(const QString &day, qint64 millisecondsOfDay, qint64 total) const;
};

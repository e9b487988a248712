// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QString>

// How a sheet's stored values are written as text for the letter: numbers
// in full with the comma a Russian sheet shows (no exponent, no binary
// fraction noise), dates as dd.MM.yyyy.
namespace SheetValue {

// decimals < 0: as many as the value needs, at most 15 significant digits.
// Fixed decimals round half away from zero on the 15 digits a spreadsheet
// keeps, as spreadsheet programs show them (2,675 → 2,68).
QString number(double value, int decimals = -1);
// The value times 100 with "%", as a percent format shows it.
QString percent(double value, int decimals = -1);
QString date(QDate date);
QString boolean(bool value);

// The day of a serial day number as dd.MM.yyyy: days since 30.12.1899 in
// Excel's 1900 system, which counts the 29.02.1900 that never was (serials
// 1 to 59 are 01.01.1900 to 28.02.1900, 60 that day, 0 the "00.01.1900"
// Excel shows), or days since 01.01.1904 in workbooks that use that base.
// Empty when out of range.
QString serialDate(double serial, bool base1904 = false);

// A cell's text without the control characters that have no place in a
// letter (NUL, ESC, the _x0000_ escapes of a workbook, unpaired surrogate
// halves); line breaks are kept and a tab becomes a space.
QString cleanText(const QString &text);

} // namespace SheetValue

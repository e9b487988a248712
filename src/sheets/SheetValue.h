// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QString>

// How a sheet's stored values are written as text for the letter: numbers
// in full with the comma a Russian sheet shows (no exponent, no binary
// fraction noise), dates as dd.MM.yyyy.
namespace SheetValue {

// decimals < 0: as many as the value needs, at most 15 significant digits.
QString number(double value, int decimals = -1);
// The value times 100 with "%", as a percent format shows it.
QString percent(double value, int decimals = -1);
QString date(QDate date);
QString boolean(bool value);

// A serial day number of a spreadsheet (days since 30.12.1899, or since
// 01.01.1904 in workbooks that use that base); invalid when out of range.
QDate dateFromSerial(double serial, bool base1904 = false);

} // namespace SheetValue

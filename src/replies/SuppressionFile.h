// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SuppressionList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The file that keeps the addresses not to write to: the owner's alone
// (0600), replaced whole on every save so a crash leaves the old or the new
// list, never half of one.
//
// The format is CSV in UTF-8 (RFC 4180: "," between values, quotes around a
// value that holds a comma, a quote or a line break, a quote inside doubled),
// with this header row and one row per entry:
//
//   address,reason,date,source
//   anna@example.ru,bounce-permanent,2026-12-18T09:15:02Z,20261218091502.4F2A@mx.example.ru
//   ivan@example.ru,unsubscribe,2026-12-18T10:02:44Z,CAF=x9@mail.example.ru
//   olga@example.ru,manual,2026-12-18T11:00:00Z,вручную
//
// reason is one of bounce-permanent, bounce-temporary (one temporary
// failure, which suppresses nothing by itself), bounce-temporary-repeated,
// unsubscribe, manual; date is ISO 8601 in UTC; source is the Message-ID of
// the report or request (without angle brackets), or «вручную». Columns
// after the fourth are ignored, so a later version may add some.
namespace SuppressionFile {

// <data folder>/suppressed-addresses.csv
QString defaultPath();

// A missing file is an empty list. A file that cannot be read whole (a row
// with an unknown reason, a bad date, a broken quote) is refused with the
// line and what to do, and nothing is read from it: a save after that would
// lose the rest.
bool load(const QString &path, SuppressionList *list, QString *error = nullptr);
bool save(const QString &path, const SuppressionList &list, QString *error = nullptr);

// The file's bytes, and the list from them.
QByteArray format(const SuppressionList &list);
bool parse(QByteArrayView bytes, SuppressionList *list, QString *error = nullptr);

// The suppressed addresses as a table for a spreadsheet: UTF-8 with a
// byte-order mark, ";" between values, Russian headings and reasons, local
// dates, and no value that a spreadsheet would run as a formula. Single
// temporary failures, which suppress nothing, are left out.
QByteArray exportTable(const SuppressionList &list);
bool exportTo(const QString &path, const SuppressionList &list, QString *error = nullptr);

} // namespace SuppressionFile

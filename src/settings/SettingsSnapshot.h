// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>

class SettingsFile;

// Everything the settings dialog keeps in the settings file, and the walks
// that read it from and write it to the file in the file's own key order.
// The dialog copies a snapshot to and from its controls.
struct SettingsSnapshot
{
    // The numbered keys are the places of the dialog's labeled edits among
    // its 33 components, counted in creation order. Every settings file ever
    // written uses these numbers: they must never move.
    enum EditPosition : int {
        AuthorAddress = 4, // LabeledEdit1
        AuthorName = 5, // LabeledEdit2
        SmtpHost = 8, // LabeledEdit3
        SmtpPort = 9, // LabeledEdit7
        WaitTime = 10, // LabeledEdit8
        Subject = 11, // LabeledEdit6
        Login = 16, // LabeledEdit4
        Password = 17, // LabeledEdit5, stored sealed
        PasswordAgain = 18, // LabeledEdit10, stored sealed
    };
    // In the order they are read and written.
    static constexpr std::array<int, 9> kEditPositions { AuthorAddress, AuthorName, SmtpHost, SmtpPort,
        WaitTime, Subject, Login, Password, PasswordAgain };
    static bool isPasswordPosition(int position) { return position == Password || position == PasswordAgain; }

    bool auth = false; // "Auth", CheckBox1
    bool saveAsHtml = false; // "SaveAsHTML", CheckBox2
    // Texts of the labeled edits by position; after read() all nine are there.
    QMap<int, QString> edits;
    // The recipient entries in list order ("T0", "T1", ...).
    QStringList recipients;

    // Reads a loaded file: absent keys give off, empty texts and an empty
    // list; missing "T" keys give empty entries.
    static SettingsSnapshot read(const SettingsFile &file);

    // Writes every value, changed or not, in the order of the file's keys.
    // A password that cannot be sealed keeps its old stored value and the
    // reason comes back; all other values are written all the same. The file
    // still has to be saved.
    bool write(SettingsFile &file, QString *error = nullptr) const;

    // A "TCOUNT" above this is taken only as far as the last "T" key present.
    static constexpr int kMaxPaddedCount = 1'000'000;
};

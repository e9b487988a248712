// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Keeps the letter being written on disk, so that a crash or a power cut
// does not lose it: the letter's HTML in draft.html and its attachments, one
// path a line, in draft-attachments.txt, in the user's data folder. Each
// file is written whole and then renamed into place, readable by the owner
// only.
//
// The window hands over the letter after each change (scheduleSave); the
// draft is written once the changes have stopped for saveDelayMs, so typing
// does not write on every key. saveNow() writes at once, at exit.
//
// Pictures the letter names beside its file go into the draft as data, so a
// restored draft shows and sends them wherever it came from. An empty letter
// never replaces a draft that holds one, unless the user emptied it on
// purpose: such a save is logged as the fault it is, not written.
class LetterDraft : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultSaveDelayMs = 3000;

    // ProgramFolder::dataFolder(): $XDG_DATA_HOME/tarnwick, or ~/.local/share/tarnwick.
    static QString defaultFolder();

    explicit LetterDraft(const QString &folder = defaultFolder(), QObject *parent = nullptr);
    // A save still waiting is written first.
    ~LetterDraft() override;

    QString htmlPath() const;
    QString attachmentsPath() const;

    void setSaveDelay(int ms) { m_timer.setInterval(ms); }
    int saveDelay() const { return m_timer.interval(); }
    bool isSavePending() const { return m_timer.isActive(); }

    // Writes this letter once no newer one came for the save delay.
    // baseFolder: where relative picture paths of html start from.
    // emptyAllowed: the user emptied the letter (Clear), so an empty letter
    // may replace the draft.
    void scheduleSave(const QString &html, const QStringList &attachments, const QString &baseFolder = {},
        bool emptyAllowed = false);
    // Writes this letter now; a save waiting is dropped.
    bool saveNow(const QString &html, const QStringList &attachments, QString *error = nullptr);

    // True when html shows nothing: no text but white space, no picture,
    // table or other content.
    static bool isBlank(const QString &html);
    // Writes the save waiting now, if any: at exit, without asking the
    // engine for the letter again. True when nothing was waiting.
    bool flush(QString *error = nullptr);

    // Reads the draft left by the last run. False when there is none, and
    // also when it cannot be read or is damaged: such a draft is renamed
    // aside (".unreadable-<time>" added), never deleted, and error tells
    // where it went. error stays empty when there simply is no draft.
    bool restore(QString *html, QStringList *attachments, QString *error);

signals:
    // A scheduled save failed; the text says why and what to do.
    void saveFailed(const QString &error);

private:
    struct Letter
    {
        QString html;
        QStringList attachments;
        QString baseFolder;
        bool emptyAllowed = false;
    };
    bool write(const Letter &letter, QString *error);
    void writePending();
    bool holdsALetter() const;
    QString setAside(const QString &reason);

    QString m_folder;
    QTimer m_timer;
    Letter m_pending;
};

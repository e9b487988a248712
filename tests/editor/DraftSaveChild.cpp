// SPDX-License-Identifier: GPL-3.0-or-later
// A program that keeps saving one of two letters as the draft, as the window
// does, for a test to kill at any moment and start again: each start first
// restores the draft and says which letter it found.
#include "DraftLetters.h"
#include "LetterDraft.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2)
        return 2;
    LetterDraft draft(arguments.at(1));
    QString html, error;
    QStringList attachments;
    const bool restored = draft.restore(&html, &attachments, &error);
    std::printf("restored %d %d %s\n", restored ? DraftLetters::indexOf(html) : 0,
        restored ? DraftLetters::indexOfList(attachments) : 0, qPrintable(error));
    std::fflush(stdout);

    // As the window after a start: the restore goes on from the letter found.
    int next = restored && DraftLetters::indexOf(html) == 1 ? 2 : 1;
    for (int round = 0; round < 100000; ++round) {
        if (!draft.saveNow(DraftLetters::html(next), DraftLetters::list(next), &error)) {
            std::printf("failed %s\n", qPrintable(error));
            return 1;
        }
        if (round == 0) {
            std::printf("saving\n");
            std::fflush(stdout);
        }
        next = 3 - next;
    }
    return 0;
}

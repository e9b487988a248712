// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the HTML the message editor would import from a file:
//   tarnwick-rtf2html FILE          the HTML, UTF-8, on standard output
//   tarnwick-rtf2html --bench FILE  converts repeatedly, prints MB/s and peak memory

#include "Rtf2Html.h"
#include "TextLines.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace {

double peakRssMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

int usage()
{
    std::fprintf(stderr, "usage: tarnwick-rtf2html [--bench] FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool bench = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bench") == 0)
            bench = true;
        else if (!path)
            path = argv[i];
        else
            return usage();
    }
    if (!path)
        return usage();

    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tarnwick-rtf2html: %s: %s\n", path, qPrintable(file.errorString()));
        return 1;
    }
    QString text;
    {
        const QByteArray bytes = file.readAll();
        text = TextLines::decodeBytes(bytes);
    }
    const qint64 size = file.size();
    file.close();

    if (!bench) {
        const QByteArray html = Rtf2Html::ConvertToHtml(text).toUtf8();
        if (std::fwrite(html.constData(), 1, static_cast<size_t>(html.size()), stdout)
            != static_cast<size_t>(html.size()))
            return 1;
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // Enough rounds for a steady figure, at least one second or five rounds.
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    qsizetype outputSize = 0;
    while (rounds < 5 || timer.elapsed() < 1000) {
        outputSize = Rtf2Html::ConvertToHtml(text).size();
        ++rounds;
        if (rounds >= 1000)
            break;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const double megabytes = static_cast<double>(size) * rounds / (1024.0 * 1024.0);
    std::printf("rounds: %d\noutput characters: %lld\nMB/s: %.1f\npeak RSS MB: %.1f\n", rounds,
        static_cast<long long>(outputSize), megabytes / seconds, peakRssMegabytes());
    return 0;
}

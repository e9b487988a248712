// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the HTML the message editor would import from a file:
//   tarnwick-rtf2html FILE          the HTML, UTF-8, on standard output, written
//                                   as the conversion hands it over
//   tarnwick-rtf2html --bench FILE  converts repeatedly into one QString, as the
//                                   Import command does; prints MB/s and peak memory
// The file's bytes go to ConvertRtfBytesToHtml, as the Import command hands
// them over; with --text the file is decoded first (UTF-8, else
// windows-1251) and the text goes to ConvertToHtml.

#include "Rtf2Html.h"
#include "TextLines.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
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
    bool asText = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bench") == 0)
            bench = true;
        else if (std::strcmp(argv[i], "--text") == 0)
            asText = true;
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
    QByteArray bytes = file.readAll();
    QString text;
    if (asText) {
        text = TextLines::decodeBytes(bytes);
        bytes = QByteArray();
    }
    const qint64 size = file.size();
    file.close();
    const auto convert
        = [&] { return asText ? Rtf2Html::ConvertToHtml(text) : Rtf2Html::ConvertRtfBytesToHtml(bytes); };

    if (!bench) {
        // Written as it comes, piece by piece, so that neither the HTML nor
        // its UTF-8 copy is held whole.
        bool written = true;
        const auto write = [&written](QStringView html) {
            const QByteArray utf8 = html.toUtf8();
            written = written
                && std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout)
                    == static_cast<size_t>(utf8.size());
        };
        if (asText) {
            const QString html = Rtf2Html::ConvertToHtml(text);
            text = QString();
            constexpr qsizetype Slice = 1 << 20;
            for (qsizetype at = 0; at < html.size(); at += Slice)
                write(QStringView(html).sliced(at, std::min(Slice, html.size() - at)));
        } else
            Rtf2Html::ConvertRtfBytesToHtml(bytes, write);
        return std::fflush(stdout) == 0 && written ? 0 : 1;
    }

    // Enough rounds for a steady figure, at least one second or five rounds.
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    qsizetype outputSize = 0;
    while (rounds < 5 || timer.elapsed() < 1000) {
        outputSize = convert().size();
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

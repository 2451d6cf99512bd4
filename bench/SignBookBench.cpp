// SPDX-License-Identifier: GPL-3.0-or-later

#include "SignBookBench.h"

#include "BenchUtil.h"
#include "SafeRead.h"
#include "SignBook.h"
#include "SignCsv.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTextStream>

#include <stdexcept>

namespace kalvor::bench {

namespace {

// Each figure is the best of this many repetitions.
constexpr int kRounds = 5;

QList<Sign> LineSigns(int count) {
    QList<Sign> signs;
    signs.reserve(count);
    for (int i = 0; i < count; ++i) {
        Sign s;
        s.name = QStringLiteral("Sign %1").arg(i);
        s.link = QStringLiteral("udp:10.0.%1.%2:4001").arg(i / 250 % 250).arg(i % 250 + 1);
        s.address = 48 + i % 80;
        s.groups = {QStringLiteral("line %1").arg(i % 12), QStringLiteral("east")};
        s.labels = {{QStringLiteral("serial"), QStringLiteral("SN-%1").arg(i)},
                    {QStringLiteral("model"), QStringLiteral("M4")}};
        signs << s;
    }
    return signs;
}

struct Timing {
    // The starting values are so large that the first round always replaces them.
    double wallMs = 1e18; // the best of the rounds on the clock
    double cpuMs = 1e18;  // and in CPU time of the thread: what other processes took left out
};

// Runs f kRounds times. The wall and CPU minima are kept independently, so the two figures may
// come from different rounds. ThreadCpuUs is in microseconds, hence the division by 1000.
template <typename F> Timing Best(F&& f) {
    Timing best;
    for (int round = 0; round < kRounds; ++round) {
        const Clock::time_point start = Clock::now();
        const double cpu = ThreadCpuUs();
        f();
        best.cpuMs = std::min(best.cpuMs, (ThreadCpuUs() - cpu) / 1000);
        best.wallMs = std::min(best.wallMs, Ms(Clock::now() - start));
    }
    return best;
}

} // namespace

// For each book size, saving is measured first. The raw read and the open then reuse the file the
// last save round wrote. A failed save, read, open or import throws and ends the benchmark.
QJsonObject RunSignBook() {
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    QJsonArray rows;
    for (const int count : {30'000, kMaxSigns}) {
        Progress("sign book of %d signs", count);
        const QList<Sign> signs = LineSigns(count);
        const QString path = dir.filePath(QStringLiteral("signs-%1.json").arg(count));
        QString why;
        // Every round rewrites the same file, so later rounds replace an existing book.
        const Timing save = Best([&] {
            if (!SaveSignBook(path, signs, why))
                throw std::runtime_error(why.toStdString());
        });
        qint64 bytes = 0;
        const Timing raw = Best([&] {
            // The baseline reads the file's bytes without parsing them, within the same size limit
            // the book uses.
            const SmallFile file = ReadSmallFile(path, kMaxSignBookBytes);
            if (!file.Ok())
                throw std::runtime_error(file.why.toStdString());
            bytes = file.data.size();
        });
        const Timing open = Best([&] {
            const SignBookLoad load = LoadSignBook(path, BookAccess::ReadOnly);
            // The open is counted as failed when the loaded sign count differs from the saved one.
            // The loader's message becomes the error.
            if (load.signs.size() != signs.size())
                throw std::runtime_error(load.message.toStdString());
        });
        // The CSV text is produced once, outside the timing, so only the import is measured.
        const QByteArray csv = SignsToCsv(signs);
        const Timing csvImport = Best([&] {
            if (!SignsFromCsv(csv, why))
                throw std::runtime_error(why.toStdString());
        });
        rows.append(
            QJsonObject{{"signs", count},
                        {"bytes", double(bytes)},
                        {"csv_bytes", double(csv.size())},
                        {"raw_read_ms", raw.wallMs},
                        {"raw_read_cpu_ms", raw.cpuMs},
                        {"open_ms", open.wallMs},
                        {"open_cpu_ms", open.cpuMs},
                        {"save_ms", save.wallMs},
                        {"csv_import_ms", csvImport.wallMs},
                        {"csv_import_cpu_ms", csvImport.cpuMs},
                        {"open_over_raw", raw.wallMs > 0 ? open.wallMs / raw.wallMs : 0.0}});
    }
    return QJsonObject{{"rows", rows}, {"rounds", kRounds}};
}

// File size is shown in MiB to one decimal, e.g. 31,457,280 bytes gives 30.0 MiB. Raw read keeps
// one decimal, the other times are whole milliseconds, and CSV import shows only its CPU time.
QString RenderSignBookTable(const QJsonObject& signBook) {
    QString text;
    QTextStream s(&text);
    s << "\n### Sign book: a production line's book opened, written and imported (best of "
      << signBook.value("rounds").toInt() << ")\n\n";
    s << "| Signs | signs.json | Raw read (baseline) | Open | Open, CPU | Open / raw | Save | CSV "
         "import, CPU |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const auto& v : signBook.value("rows").toArray()) {
        const QJsonObject r = v.toObject();
        s << "| " << r.value("signs").toInt() << " | "
          << QString::number(r.value("bytes").toDouble() / (1024 * 1024), 'f', 1) << " MiB | "
          << QString::number(r.value("raw_read_ms").toDouble(), 'f', 1) << " ms | "
          << QString::number(r.value("open_ms").toDouble(), 'f', 0) << " ms | "
          << QString::number(r.value("open_cpu_ms").toDouble(), 'f', 0) << " ms | "
          << QString::number(r.value("open_over_raw").toDouble(), 'f', 0) << " | "
          << QString::number(r.value("save_ms").toDouble(), 'f', 0) << " ms | "
          << QString::number(r.value("csv_import_cpu_ms").toDouble(), 'f', 0) << " ms |\n";
    }
    return text;
}

} // namespace kalvor::bench

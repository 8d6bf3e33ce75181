#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

namespace kestrow::bench {

// The yardstick of the activity benchmarks: a file read whole and split at every line feed,
// nothing decoded. The number of non-empty lines.
inline qsizetype readAndSplit(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    qsizetype lines = 0;
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line(bytes.constData() + start, end - start);
        benchmark::DoNotOptimize(line.data());
        lines += line.isEmpty() ? 0 : 1;
        start = end + 1;
    }
    return lines;
}

} // namespace kestrow::bench

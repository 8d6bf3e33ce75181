/*
 * Passes a writer's progress through its standard output as "begin N" and "end N" lines, which the
 * parent process parses back to learn which operation a kill interrupted. Also supplies the seed
 * that makes a run's random choices repeatable.
 */
#include "testing/KilledWriter.h"

#include <QElapsedTimer>
#include <QList>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace kestrow::testing {

std::uint32_t testSeed()
{
    std::uint32_t seed = 0;
    // An empty variable counts as unset; text that does not start with a number gives seed 0.
    if (const char* given = std::getenv("KESTROW_TEST_SEED"); given && *given)
        seed = std::uint32_t(std::strtoul(given, nullptr, 10));
    else
        seed = std::random_device{}();
    std::printf("seed %u (KESTROW_TEST_SEED=%u replays this run)\n", seed, seed);
    std::fflush(stdout);
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

void reportOperationBegins(int operation)
{
    std::printf("begin %d\n", operation);
    std::fflush(stdout);
}

void reportOperationEnded(int operation)
{
    std::printf("end %d\n", operation);
    std::fflush(stdout);
}

WriterProgress WriterProgress::read(const QByteArray& output)
{
    WriterProgress progress;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        bool ok = false;
        // value(1) is empty for a one-word line, so the conversion fails and unrelated output is
        // skipped. "begin 3", "end 3", "begin 4" leaves lastBegun 4 and lastEnded 3: operation 4
        // was in flight.
        const int operation = words.value(1).toInt(&ok);
        if (words.size() != 2 || !ok)
            continue;
        if (words[0] == "begin")
            progress.lastBegun = operation;
        else if (words[0] == "end")
            progress.lastEnded = operation;
    }
    return progress;
}

bool waitUntilEnded(QProcess& writer, int operation, QByteArray& output, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Parsed from the start each time, as a chunk may end inside a line.
        const std::optional<int> ended = WriterProgress::read(output).lastEnded;
        if (ended && *ended >= operation)
            return true;
        // The limit covers all reads together: with 5000 ms allowed and 1800 spent, the next read
        // waits at most 3200.
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0 || !writer.waitForReadyRead(int(left)))
            return false;
        output += writer.readAllStandardOutput();
    }
}

} // namespace kestrow::testing

#pragma once

// What the tests that kill a writer in the middle of its work share: a seed for the kill times
// that a failing run prints so it can be replayed, and the writer's account of how far it got,
// so a test can show its kills landed inside an operation and not only between two.
#include <QByteArray>
#include <QProcess>

#include <optional>
#include <random>

namespace kestrow::testing {

// The seed of the calling test's random choices: KESTROW_TEST_SEED when set (a failing run is
// replayed with the seed it printed), otherwise a fresh one. Printed, and recorded as the test's
// "seed" property in its XML result.
std::uint32_t testSeed();

// The writer's side: one line before each operation and one after it, flushed at once, so what a
// kill interrupted can be read from the output the writer left.
void reportOperationBegins(int operation);
void reportOperationEnded(int operation);

// The reader's side: the last operation begun and the last one ended, from all the writer's
// output.
struct WriterProgress {
    std::optional<int> lastBegun;
    std::optional<int> lastEnded;

    // An operation had begun and not ended when the writer died.
    bool inFlight() const { return lastBegun && (!lastEnded || *lastEnded < *lastBegun); }
    static WriterProgress read(const QByteArray& output);
};

// Reads the writer's output until it reports operation `operation` ended (or `timeoutMs`
// passes); everything read so far is appended to `output`.
bool waitUntilEnded(QProcess& writer, int operation, QByteArray& output, int timeoutMs);

} // namespace kestrow::testing

#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <utility>

namespace kestrow::testing {

// What a program run on a pseudo-terminal left: its exit status (-1 when it did not exit) and
// everything it wrote to the terminal, carriage returns removed.
struct TerminalRun {
    int status = -1;
    QString out;
};

// Runs `program` with its argument vector on a fresh pseudo-terminal, as the leader of a new
// session whose controlling terminal it is, in `directory` under `environment`. Each time the
// terminal shows `question`, `answer` is typed. Bounded by `timeout`; the child is killed after.
TerminalRun runOnTerminal(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                          const QString& directory, const QByteArray& answer,
                          const QByteArray& question = QByteArrayLiteral("Approve? [y/N] "),
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The same, with several questions: each time the terminal shows one of them again, its answer
// is typed. A question must not be a part of another.
using TerminalAnswers = QList<std::pair<QByteArray, QByteArray>>; // question, answer
TerminalRun runOnTerminal(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                          const QString& directory, const TerminalAnswers& answers,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace kestrow::testing

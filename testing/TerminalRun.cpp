/*
 * Runs a program on a pseudo-terminal and types answers to the questions it prints. The parent
 * collects the output in one growing buffer, counts after each wait how often each question stands
 * in it, and types an answer while that count is ahead of the answers already given. The loop ends
 * when the terminal closes, a write falls short or the deadline passes; then the child is reaped
 * and its status returned.
 */
#include "testing/TerminalRun.h"

#include <QFile>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace kestrow::testing {

TerminalRun runOnTerminal(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                          const QString& directory, const QByteArray& answer, const QByteArray& question,
                          std::chrono::milliseconds timeout)
{
    return runOnTerminal(program, arguments, environment, directory, TerminalAnswers{{question, answer}}, timeout);
}

namespace {

// How often the terminal showed question `index`, not counting where it is only the tail or a
// part of a longer question that was shown there ("Password: " inside "request.\nPassword: ").
qsizetype timesAsked(const QByteArray& output, const TerminalAnswers& answers, qsizetype index)
{
    const QByteArray& question = answers[index].first;
    qsizetype count = 0;
    // Searching on from at + 1 finds overlapping occurrences as well.
    for (qsizetype at = output.indexOf(question); at >= 0; at = output.indexOf(question, at + 1)) {
        bool partOfLonger = false;
        for (qsizetype other = 0; other < answers.size() && !partOfLonger; ++other) {
            const QByteArray& longer = answers[other].first;
            if (other == index || longer.size() <= question.size())
                continue;
            // Tries each place where the longer question contains this one. "Password: " sits at
            // offset 9 in "request.\nPassword: ", so a match at 20 is discounted when the output
            // from 11 on reads as the whole longer question.
            for (qsizetype offset = longer.indexOf(question); offset >= 0 && !partOfLonger;
                 offset = longer.indexOf(question, offset + 1))
                partOfLonger = at >= offset && output.mid(at - offset, longer.size()) == longer;
        }
        if (!partOfLonger)
            ++count;
    }
    return count;
}

} // namespace

TerminalRun runOnTerminal(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                          const QString& directory, const TerminalAnswers& answers, std::chrono::milliseconds timeout)
{
    // Everything the child needs is prepared before the fork: after it, only exec-safe calls.
    QList<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        storage.append(argument.toUtf8());
    // argv and envp hold bare pointers into storage and entries, so both lists must stay alive and
    // unchanged until execve.
    std::vector<char*> argv;
    for (QByteArray& word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    QList<QByteArray> entries;
    for (const QString& entry : environment.toStringList())
        entries.append(entry.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const QByteArray workingDirectory = QFile::encodeName(directory);

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    // The default result has status -1 and no output, the same status as for a child that a signal
    // ended.
    if (child < 0)
        return {};
    if (child == 0) {
        // _exit skips the exit handlers and stdio buffers copied from the parent. Status 126 means
        // the directory could not be entered, 127 that the program could not be started.
        if (::chdir(workingDirectory.constData()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    QByteArray output;
    QList<qsizetype> answered(answers.size(), 0);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{master, POLLIN, 0};
        // Waits at most 100 ms, so the deadline is checked even while the child is silent.
        if (::poll(&descriptor, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                ended = true; // EIO: the last holder of the terminal's other side is gone
            else
                // Without the terminal's carriage returns, so a question is matched as written.
                output.append(QByteArray(buffer, n).replace('\r', QByteArray()));
        }
        // The whole output is searched again on each pass, so a question split over two reads is
        // still found.
        for (qsizetype i = 0; i < answers.size() && !ended; ++i) {
            const auto& [question, answer] = answers[i];
            // Types one answer per question and pass. If a single read brings the same question
            // twice, the count is 2 against 0: the first answer goes out now and the second on the
            // next pass.
            if (timesAsked(output, answers, i) > answered[i]) {
                ++answered[i];
                if (::write(master, answer.constData(), size_t(answer.size())) != answer.size())
                    ended = true;
            }
        }
    }
    int status = 0;
    // Only the deadline leaves ended false. The child is killed first, as waitpid would otherwise
    // wait for it without limit.
    if (!ended)
        ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ::close(master);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, QString::fromUtf8(output).remove(QLatin1Char('\r'))};
}

} // namespace kestrow::testing

/*
 * Runs one program to its end or to a time limit and returns how it ended together with its capped
 * output. run blocks its caller: it alternates short waits with draining the pipes until the child
 * stops or the bound is used up. The two streams are gathered apart and joined only at the end.
 */
#include "workspace/CommandRunner.h"

#include <QElapsedTimer>
#include <QProcess>

namespace kestrow {

namespace {

// Keeps the start of the output: with 10 bytes of room left, a chunk of 30 adds its first 10.
void appendCapped(QByteArray& output, const QByteArray& chunk)
{
    const qsizetype room = SystemCommandRunner::kOutputCap - output.size();
    if (room > 0) {
        output.append(chunk.left(room));
    }
}

// Reads what both pipes hold now, so neither fills up while the program runs.
struct Drain {
    QByteArray standardOutput;
    QByteArray standardError;

    void from(QProcess& process)
    {
        appendCapped(standardOutput, process.readAllStandardOutput());
        // Merged, standard error arrives on standard output; asking for it only draws a warning.
        if (process.processChannelMode() != QProcess::MergedChannels) {
            appendCapped(standardError, process.readAllStandardError());
        }
    }
};

} // namespace

CommandResult SystemCommandRunner::run(const QString& program, const QStringList& arguments,
                                       std::chrono::milliseconds bound, Channels channels)
{
    CommandResult result;
    QProcess process;
    process.setProcessChannelMode(channels == Channels::merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
    Drain drain;
    const auto finish = [&] {
        drain.from(process);
        result.output = drain.standardOutput;
        // Both streams share one cap, so standard error gets only the room that standard output
        // left.
        appendCapped(result.output, drain.standardError);
    };
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    // Starting may take at most 5 seconds, even under a longer bound, and is not counted against
    // the bound, whose clock starts below.
    if (!process.waitForStarted(static_cast<int>(std::min<qint64>(bound.count(), 5000)))) {
        return result;
    }
    result.launched = true;
    QElapsedTimer elapsed;
    elapsed.start();
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = bound.count() - elapsed.elapsed();
        if (left <= 0) {
            result.timedOut = true;
            process.kill();
            process.waitForFinished(2000);
            finish();
            return result;
        }
        process.waitForFinished(static_cast<int>(std::min<qint64>(left, 50)));
        drain.from(process);
    }
    finish();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    return result;
}

} // namespace kestrow

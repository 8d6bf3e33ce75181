/*
 * Runs an external program with standard output and error merged and no input, and gives up on it
 * after a time bound. A failed start leaves `launched` false, and a run past the bound is killed
 * and returned with `timedOut` set and the output read so far.
 */
#include "app/CommandRunner.h"

#include <QElapsedTimer>
#include <QProcess>

namespace kestrow {

namespace {

void drainInto(QProcess& process, QByteArray& output)
{
    const QByteArray chunk = process.readAll();
    // Output past the cap is still read from the process but dropped, so a chatty program cannot
    // grow the result without limit.
    const qsizetype room = SystemCommandRunner::kOutputCap - output.size();
    if (room > 0) {
        output.append(chunk.left(room));
    }
}

} // namespace

CommandResult SystemCommandRunner::run(const QString& program, const QStringList& arguments,
                                       std::chrono::milliseconds bound)
{
    CommandResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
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
            drainInto(process, result.output);
            return result;
        }
        // Short waits let the loop drain output and recheck the bound about every 50 ms.
        process.waitForFinished(static_cast<int>(std::min<qint64>(left, 50)));
        drainInto(process, result.output);
    }
    drainInto(process, result.output);
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    return result;
}

} // namespace kestrow

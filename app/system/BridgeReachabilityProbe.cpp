/*
 * Asks two sources in turn whether the bridge is up, and one yes is enough. probe() finds an
 * installed tool, runs its status command and looks for one exact line in the output; only if that
 * fails does it call the ping function given to the constructor. The runner is held by reference
 * and must outlive the probe.
 */
#include "app/system/BridgeReachabilityProbe.h"

#include "app/system/CLIInstaller.h"
#include "app/system/InstallTree.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace kestrow {

BridgeReachabilityProbe::BridgeReachabilityProbe(Paths paths, QString installRoot, CommandRunning& runner,
                                                 std::function<bool(std::chrono::milliseconds)> pingBridge)
    : m_paths(std::move(paths)),
      m_installRoot(std::move(installRoot)),
      m_runner(runner),
      m_pingBridge(std::move(pingBridge))
{}

std::optional<QString> BridgeReachabilityProbe::installedCLIPath() const
{
    const QString candidates[] = {
        CLIInstaller::userLinkPath(m_paths.home()),
        QString::fromLatin1(clilink::kSystemLinkPath),
        InstallTree::commandLineToolPath(m_installRoot),
    };
    // The first regular file wins. isFile() follows links, so a dangling link is passed over.
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool BridgeReachabilityProbe::outputConfirmsRegistration(const QByteArray& output)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(output);
    if (decoder.hasError()) {
        return false;
    }
    const QString expected = QString::fromLatin1(kConfirmationLine);
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        // Trimming drops indentation and a trailing carriage return, but the rest must match in
        // full: "OK  Register bridge\r" passes, "OK  Register bridge: old" does not.
        if (line.trimmed() == expected) {
            return true;
        }
    }
    return false;
}

bool BridgeReachabilityProbe::bridgeConfirmedByCLI(std::chrono::milliseconds bound)
{
    const std::optional<QString> tool = installedCLIPath();
    if (!tool) {
        return false;
    }
    const CommandResult result = m_runner.run(*tool, {QStringLiteral("setup"), QStringLiteral("--status")}, bound,
                                              CommandRunning::Channels::stdoutThenStderr);
    return result.succeeded() && outputConfirmsRegistration(result.output);
}

bool BridgeReachabilityProbe::probe(std::chrono::milliseconds pingTimeout)
{
    // The two bounds add up: with a ping limit of 1000 ms this can block for about 4000 ms.
    return bridgeConfirmedByCLI(kCommandBound) || m_pingBridge(pingTimeout);
}

} // namespace kestrow

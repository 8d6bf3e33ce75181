/*
 * Lets a test executable run again as a named helper process. Registration fills a map; the parent
 * passes the peer's name in an environment variable and its arguments behind a marker, and the
 * child looks the name up and hands back the function's result.
 */
#include "testing/PeerProcess.h"

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <string>

namespace kestrow::testing {

namespace {
std::map<std::string, PeerFunction>& registry()
{
    // Built on first use, so static initialisers in other source files can register in whatever
    // order they run.
    static std::map<std::string, PeerFunction> peers;
    return peers;
}
constexpr const char* kArgumentsMarker = "--kestrow-peer-args";
} // namespace

bool registerPeer(const char* name, PeerFunction function)
{
    // A name registered twice keeps the later function.
    registry()[name] = std::move(function);
    return true;
}

std::optional<int> runPeerIfRequested()
{
    const QByteArray name = qgetenv(kPeerVariable);
    if (name.isEmpty())
        return std::nullopt;
    const auto found = registry().find(name.toStdString());
    if (found == registry().end()) {
        std::fprintf(stderr, "unknown test peer %s\n", name.constData());
        return 127;
    }
    // Needs an existing QCoreApplication, which holds the argument list.
    QStringList arguments = QCoreApplication::arguments();
    const qsizetype marker = arguments.indexOf(QString::fromLatin1(kArgumentsMarker));
    // For "--gtest_filter=-* --kestrow-peer-args a b" the peer receives a and b.
    arguments = marker < 0 ? QStringList{} : arguments.mid(marker + 1);
    return found->second(arguments);
}

QString peerProgram()
{
    return QCoreApplication::applicationFilePath();
}

QStringList peerArguments(const QString& /*name*/, const QStringList& arguments)
{
    // gtest_filter keeps a child that ignored the variable from running the whole suite.
    return QStringList{QStringLiteral("--gtest_filter=-*"), QString::fromLatin1(kArgumentsMarker)} + arguments;
}

QProcessEnvironment peerEnvironment(const QString& name, QProcessEnvironment base)
{
    base.insert(QString::fromLatin1(kPeerVariable), name);
    return base;
}

} // namespace kestrow::testing

#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrow::testing {

// A test executable can act as the second process a test needs (a writer racing on a lock, a
// client with a real pid and uid). A peer registers a named entry point at static-init time:
//
//   KESTROW_TEST_PEER("append-lines", [](const QStringList& args) { ...; return 0; });
//
// and a test starts it with startPeer("append-lines", {...}). The child runs only the peer
// function and exits with its result, never the tests.
using PeerFunction = std::function<int(const QStringList& arguments)>;

bool registerPeer(const char* name, PeerFunction function);

// Called by the test main before GoogleTest starts: runs the requested peer, if any.
std::optional<int> runPeerIfRequested();

// The environment variable that names the peer to run.
inline constexpr const char* kPeerVariable = "KESTROW_TEST_PEER";

// Program and arguments that run `name` in a fresh copy of this executable.
QString peerProgram();
QStringList peerArguments(const QString& name, const QStringList& arguments);
QProcessEnvironment peerEnvironment(const QString& name,
                                    QProcessEnvironment base = QProcessEnvironment::systemEnvironment());

} // namespace kestrow::testing

#define KESTROW_TEST_PEER_CONCAT2(a, b) a##b
#define KESTROW_TEST_PEER_CONCAT(a, b) KESTROW_TEST_PEER_CONCAT2(a, b)
#define KESTROW_TEST_PEER(name, ...)                                                                                   \
    static const bool KESTROW_TEST_PEER_CONCAT(kestrowPeerRegistered_, __LINE__) =                                     \
        ::kestrow::testing::registerPeer(name, __VA_ARGS__)

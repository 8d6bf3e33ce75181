#pragma once

#include "bridge/BridgeRequestType.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// The six kinds of item the tool reads, with the words the command line and item references use
// for them and the request that reads one.
enum class CliItemKind { otp, password, apiKey, certificate, note, ssh };

inline constexpr std::array<CliItemKind, 6> kAllCliItemKinds{
    CliItemKind::otp, CliItemKind::password, CliItemKind::apiKey,
    CliItemKind::certificate, CliItemKind::note, CliItemKind::ssh,
};

namespace CliItemKinds {

// The word after get, load and exec, and the type segment of an item reference: "otp",
// "password", "api-key", "cert", "note", "ssh".
QString commandNoun(CliItemKind kind);
// The word after list: "otp", "passwords", "api-keys", "certs", "notes", "ssh".
QString listNoun(CliItemKind kind);
// Either noun, exactly (case matters, as in the commands the application shows).
std::optional<CliItemKind> fromNoun(QStringView noun);
// The request that reads one item of the kind.
BridgeRequestType readRequestType(CliItemKind kind);
// The reply field that holds the item's secret: "code", "password", "key", "certificate",
// "content", "privateKey".
QString secretField(CliItemKind kind);
// Whether load and exec serve the kind (one-time codes and SSH keys are read with get only).
bool servesEnvironment(CliItemKind kind);
// Whether the list's detail of the kind is a user name: a password's, or a one-time code
// account's label (the account the code signs in as).
bool hasUsername(CliItemKind kind);

} // namespace CliItemKinds
} // namespace kestrow

#pragma once

#include "AuthenticatorData/SSHKeyMetadata.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kestrow {

// The agent's checks on key material. A key imported from a file in ~/.ssh whose private key
// still sits there unmanaged is left to that file: the agent neither offers nor uses it. Nothing
// here reports an error: unreadable files or keys give false.
namespace SSHAgentKeyFiles {

inline constexpr const char* kManagedMarkerLine = "# This SSH key is managed by Kestrow.";

// Only an imported key whose name is a bare file name, and whose ~/.ssh/<name> holds a private
// key without the managed marker.
// Strict UTF-8: nothing for ill-formed bytes (the agent's key texts and /proc strings).
std::optional<QString> decodeUtf8(QByteArrayView bytes);

bool hasUnmanagedKeyFile(const SSHKeyMetadata& key, const QString& homeDirectory);
bool isUnmanagedPrivateKeyText(const QString& text);
// A PEM block marked ENCRYPTED, or an OpenSSH key whose cipher is not "none".
bool isEncryptedPrivateKey(QByteArrayView privateKey);
// The cipher name of an OpenSSH private key body (after base64), or nothing.
std::optional<QString> openSSHCipherName(QByteArrayView body);
// The base64 lines between the OpenSSH begin and end markers, joined; nothing when none.
std::optional<QByteArray> openSSHKeyBody(const QString& text);

} // namespace SSHAgentKeyFiles
} // namespace kestrow

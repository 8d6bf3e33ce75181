#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

// What the SSH key form reads from pasted key texts: the public key's wire blob, its fingerprint
// and whether a private key belongs to it. Nothing here keeps or logs key material.
namespace VaultSSHKeyMaterial {

// The blob of an OpenSSH public key line ("ssh-ed25519 AAAA... comment"): the base64 second
// word decoded, when it decodes strictly and names the same key type as the first word.
std::optional<QByteArray> publicKeyBlob(QStringView line);

// "SHA256:" followed by the unpadded base64 of the blob's SHA-256, as ssh-keygen -l prints it.
QString fingerprint(QByteArrayView blob);

enum class PrivateKeyMatch { matches, differs, unreadable };

// Whether the private key text holds the public key `blob`. An OpenSSH key is read by the public
// half it carries in the clear (encrypted or not); an unencrypted PEM or PKCS#8 key (RSA, ECDSA,
// Ed25519) by the public half OpenSSL derives. A key that cannot be read without its passphrase,
// or is in no known format, is `unreadable`: nothing can be said either way.
PrivateKeyMatch matchPrivateKey(QStringView privateKeyText, QByteArrayView blob);

} // namespace VaultSSHKeyMaterial
} // namespace kestrow

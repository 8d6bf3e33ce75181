#pragma once

#include "core/SSHKeyType.h"

#include <QByteArrayView>
#include <QStringView>

namespace kestrow {

// Guesses the type of an OpenSSH one-line public key ("ssh-ed25519 AAAA... comment"), for keys
// that arrive without one.
namespace SSHKeyTypeDetector {

// RSA sizes are told apart by the length of the Base64 key data (372, 544 and 716 characters for
// 2048-, 3072- and 4096-bit moduli with the usual exponent); everything that is not "ssh-rsa ",
// other key types included, is taken as Ed25519.
SSHKeyType detect(QStringView publicKey);

// The same for the key as bytes; bytes that are not UTF-8 give ed25519.
SSHKeyType detect(QByteArrayView publicKey);

} // namespace SSHKeyTypeDetector
} // namespace kestrow

#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// The algorithm and size of a vault SSH key.
enum class SSHKeyType { ed25519, rsa2048, rsa3072, rsa4096 };

inline constexpr std::array<SSHKeyType, 4> kAllSSHKeyTypes{SSHKeyType::ed25519, SSHKeyType::rsa2048,
                                                           SSHKeyType::rsa3072, SSHKeyType::rsa4096};

// "ed25519", "rsa2048", "rsa3072", "rsa4096": also the JSON form.
QString rawValue(SSHKeyType type);
// Exact, case-sensitive: "RSA4096" gives no value.
std::optional<SSHKeyType> sshKeyTypeFromRawValue(QStringView raw);

} // namespace kestrow

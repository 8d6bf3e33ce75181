#pragma once

#include <QHashFunctions>
#include <QtGlobal>

#include <cstdint>
#include <optional>

namespace kestrow {

// Which end of a pairing a party is; the raw value is the byte the associated data carries.
enum class RemoteApprovalRole : std::uint8_t { mac = 1, iPhone = 2 };

inline std::optional<RemoteApprovalRole> remoteApprovalRoleFromRaw(std::uint8_t raw)
{
    if (raw == std::uint8_t(RemoteApprovalRole::mac))
        return RemoteApprovalRole::mac;
    if (raw == std::uint8_t(RemoteApprovalRole::iPhone))
        return RemoteApprovalRole::iPhone;
    return std::nullopt;
}

// The role at the other end: the direction every sealed message must run in.
inline RemoteApprovalRole otherRole(RemoteApprovalRole role)
{
    return role == RemoteApprovalRole::mac ? RemoteApprovalRole::iPhone : RemoteApprovalRole::mac;
}

inline size_t qHash(RemoteApprovalRole role, size_t seed = 0)
{
    return ::qHash(std::uint8_t(role), seed);
}

} // namespace kestrow

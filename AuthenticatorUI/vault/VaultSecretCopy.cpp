#include "AuthenticatorUI/vault/VaultSecretCopy.h"

#include "AuthenticatorUI/design/ClipboardService.h"

#include "core/StrictUtf8.h"

namespace kestrow {

QString invalidSecretMessage(VaultItemType kind)
{
    switch (kind) {
    case VaultItemType::password:
        return QStringLiteral("Invalid password data");
    case VaultItemType::apiKey:
        return QStringLiteral("Invalid API key data");
    case VaultItemType::certificate:
        return QStringLiteral("Invalid certificate data");
    case VaultItemType::secureNote:
        return QStringLiteral("Invalid secure note data");
    case VaultItemType::sshKey:
        return QStringLiteral("Invalid SSH key data");
    }
    return QStringLiteral("Invalid data");
}

bool copyStoredSecret(QByteArrayView bytes, VaultItemType kind)
{
    auto& clipboard = design::ClipboardService::shared();
    const std::optional<QString> text = text::strictDecode(bytes);
    if (!text) {
        Q_EMIT clipboard.copyFailed(invalidSecretMessage(kind));
        return false;
    }
    return clipboard.copySecret(*text, secretClipboardLabel(kind));
}

} // namespace kestrow

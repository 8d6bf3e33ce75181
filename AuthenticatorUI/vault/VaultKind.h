#pragma once

#include "core/VaultItemType.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrow {

// The vault's kinds as the screens name them: `VaultKind.Certificate` in place of a number, and
// `VaultKind.AllKinds` for a list or a menu over every kind. Each value is the kind's place in
// kAllVaultItemTypes, the number the view models take for a kind.
class VaultKind final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("only its values are used")

public:
    enum Kind { AllKinds = -1, Password, APIKey, Certificate, SecureNote, SSHKey };
    Q_ENUM(Kind)

    // Only its values are used: there is never an object of it.
    VaultKind() = delete;

    // The screens' value of a kind (none: every kind).
    static Kind of(std::optional<VaultItemType> type);
};

} // namespace kestrow

#pragma once

#include "AuthenticatorUI/design/DesignSystem.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrow::design {

// The spacing steps in pixels (`DesignSystem.spacing.lg`), the same in every scheme and size.
class ThemeSpacing final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The spacing steps are DesignSystem.spacing")
    Q_PROPERTY(int xs READ xs CONSTANT)
    Q_PROPERTY(int sm READ sm CONSTANT)
    Q_PROPERTY(int md READ md CONSTANT)
    Q_PROPERTY(int lg READ lg CONSTANT)
    Q_PROPERTY(int xl READ xl CONSTANT)
    Q_PROPERTY(int xxl READ xxl CONSTANT)
    Q_PROPERTY(int xxxl READ xxxl CONSTANT)

public:
    // Made by the design system's singleton only, which owns it.
    explicit ThemeSpacing(QObject* parent) : QObject(parent) {}

    static int xs() { return DesignSystem::Spacing::xs; }
    static int sm() { return DesignSystem::Spacing::sm; }
    static int md() { return DesignSystem::Spacing::md; }
    static int lg() { return DesignSystem::Spacing::lg; }
    static int xl() { return DesignSystem::Spacing::xl; }
    static int xxl() { return DesignSystem::Spacing::xxl; }
    static int xxxl() { return DesignSystem::Spacing::xxxl; }
};

} // namespace kestrow::design

#pragma once

#include "AuthenticatorUI/design/DesignSystem.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrow::design {

// The corner radii in pixels (`DesignSystem.radius.md`), the same in every scheme and size.
class ThemeRadius final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The radii are DesignSystem.radius")
    Q_PROPERTY(int xs READ xs CONSTANT)
    Q_PROPERTY(int sm READ sm CONSTANT)
    Q_PROPERTY(int md READ md CONSTANT)
    Q_PROPERTY(int lg READ lg CONSTANT)
    Q_PROPERTY(int xl READ xl CONSTANT)
    Q_PROPERTY(int xxl READ xxl CONSTANT)

public:
    // Made by the design system's singleton only, which owns it.
    explicit ThemeRadius(QObject* parent) : QObject(parent) {}

    static int xs() { return DesignSystem::Radius::xs; }
    static int sm() { return DesignSystem::Radius::sm; }
    static int md() { return DesignSystem::Radius::md; }
    static int lg() { return DesignSystem::Radius::lg; }
    static int xl() { return DesignSystem::Radius::xl; }
    static int xxl() { return DesignSystem::Radius::xxl; }
};

} // namespace kestrow::design

#pragma once

#include "AuthenticatorUI/design/DesignSystem.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kestrow::design {

// The animation durations in milliseconds (`DesignSystem.motion.fast`).
class ThemeMotion final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The durations are DesignSystem.motion")
    Q_PROPERTY(int fast READ fast CONSTANT)
    Q_PROPERTY(int normal READ normal CONSTANT)
    Q_PROPERTY(int slow READ slow CONSTANT)

public:
    // Made by the design system's singleton only, which owns it.
    explicit ThemeMotion(QObject* parent) : QObject(parent) {}

    static int fast() { return DesignSystem::Motion::fast; }
    static int normal() { return DesignSystem::Motion::normal; }
    static int slow() { return DesignSystem::Motion::slow; }
};

} // namespace kestrow::design

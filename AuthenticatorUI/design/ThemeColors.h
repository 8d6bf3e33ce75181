#pragma once

#include "AuthenticatorUI/design/DesignSystem.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrow::design {

// The colour tokens for the scheme in effect, one property each, so a view binds
// `DesignSystem.colors.accent` and a misspelt token is a lint error. Every colour changes at
// once when the scheme switches.
class ThemeColors final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The colours are DesignSystem.colors")
    Q_PROPERTY(QColor accent READ accent NOTIFY schemeChanged)
    Q_PROPERTY(QColor accentText READ accentText NOTIFY schemeChanged)
    // The accent behind white text: a selected tab, a highlighted menu entry or picker choice.
    Q_PROPERTY(QColor accentFill READ accentFill NOTIFY schemeChanged)
    Q_PROPERTY(QColor success READ success NOTIFY schemeChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY schemeChanged)
    Q_PROPERTY(QColor danger READ danger NOTIFY schemeChanged)
    Q_PROPERTY(QColor info READ info NOTIFY schemeChanged)
    Q_PROPERTY(QColor password READ password NOTIFY schemeChanged)
    Q_PROPERTY(QColor apiKey READ apiKey NOTIFY schemeChanged)
    Q_PROPERTY(QColor certificate READ certificate NOTIFY schemeChanged)
    Q_PROPERTY(QColor secureNote READ secureNote NOTIFY schemeChanged)
    Q_PROPERTY(QColor sshKey READ sshKey NOTIFY schemeChanged)
    Q_PROPERTY(QColor favorite READ favorite NOTIFY schemeChanged)
    Q_PROPERTY(QColor background READ background NOTIFY schemeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY schemeChanged)
    // Sheets: lighter than the cards under them in dark.
    Q_PROPERTY(QColor raisedSurface READ raisedSurface NOTIFY schemeChanged)
    // Dialogs and alerts, which may stand over a sheet: lighter again in dark, since a dark
    // surface shows its height by its lightness, not by a shadow.
    Q_PROPERTY(QColor dialogSurface READ dialogSurface NOTIFY schemeChanged)
    Q_PROPERTY(QColor accentSurface READ accentSurface NOTIFY schemeChanged)
    Q_PROPERTY(QColor insetBackground READ insetBackground NOTIFY schemeChanged)
    Q_PROPERTY(QColor surfaceMuted READ surfaceMuted NOTIFY schemeChanged)
    Q_PROPERTY(QColor border READ border NOTIFY schemeChanged)
    Q_PROPERTY(QColor borderStrong READ borderStrong NOTIFY schemeChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY schemeChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY schemeChanged)
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY schemeChanged)

public:
    // Made by the design system's singleton only, which owns it.
    ThemeColors(ColorScheme scheme, QObject* parent);

    void setScheme(ColorScheme scheme);
    // A token by its name; an unknown name is an invalid colour.
    QColor value(const char* token) const;
    QColor value(const QString& token) const;

    QColor accent() const { return value("accent"); }
    QColor accentText() const { return value("accentText"); }
    QColor accentFill() const { return value("accentFill"); }
    QColor success() const { return value("success"); }
    QColor warning() const { return value("warning"); }
    QColor danger() const { return value("danger"); }
    QColor info() const { return value("info"); }
    QColor password() const { return value("password"); }
    QColor apiKey() const { return value("apiKey"); }
    QColor certificate() const { return value("certificate"); }
    QColor secureNote() const { return value("secureNote"); }
    QColor sshKey() const { return value("sshKey"); }
    QColor favorite() const { return value("favorite"); }
    QColor background() const { return value("background"); }
    QColor surface() const { return value("surface"); }
    QColor raisedSurface() const { return value("raisedSurface"); }
    QColor dialogSurface() const { return value("dialogSurface"); }
    QColor accentSurface() const { return value("accentSurface"); }
    QColor insetBackground() const { return value("insetBackground"); }
    QColor surfaceMuted() const { return value("surfaceMuted"); }
    QColor border() const { return value("border"); }
    QColor borderStrong() const { return value("borderStrong"); }
    QColor textPrimary() const { return value("textPrimary"); }
    QColor textSecondary() const { return value("textSecondary"); }
    QColor textTertiary() const { return value("textTertiary"); }

signals:
    void schemeChanged();

private:
    void refresh();

    ColorScheme m_scheme = ColorScheme::light;
    QHash<QString, QColor> m_values;
};

} // namespace kestrow::design

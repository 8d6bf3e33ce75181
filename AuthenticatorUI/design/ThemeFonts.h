/*
 * Declares the QML-facing table of fonts. A getter looks its font up by name in a hash that is
 * filled at construction and again at each change of size, so reading a property builds no font.
 * One signal serves every property, so a size change makes QML reread them together.
 */
#pragma once

#include "AuthenticatorUI/design/DesignSystem.h"

#include <QFont>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrow::design {

// The font tokens for the interface text size in effect, one property each
// (`DesignSystem.fonts.body`); every font changes at once when the size does.
class ThemeFonts final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The fonts are DesignSystem.fonts")
    Q_PROPERTY(QFont largeTitle READ largeTitle NOTIFY textSizeChanged)
    Q_PROPERTY(QFont display READ display NOTIFY textSizeChanged)
    Q_PROPERTY(QFont title READ title NOTIFY textSizeChanged)
    Q_PROPERTY(QFont headline READ headline NOTIFY textSizeChanged)
    Q_PROPERTY(QFont bodySemibold READ bodySemibold NOTIFY textSizeChanged)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium NOTIFY textSizeChanged)
    Q_PROPERTY(QFont body READ body NOTIFY textSizeChanged)
    Q_PROPERTY(QFont calloutSemibold READ calloutSemibold NOTIFY textSizeChanged)
    Q_PROPERTY(QFont caption READ caption NOTIFY textSizeChanged)
    Q_PROPERTY(QFont captionBold READ captionBold NOTIFY textSizeChanged)
    Q_PROPERTY(QFont monogram READ monogram NOTIFY textSizeChanged)
    Q_PROPERTY(QFont mono READ mono NOTIFY textSizeChanged)
    Q_PROPERTY(QFont monoCaption READ monoCaption NOTIFY textSizeChanged)
    Q_PROPERTY(QFont code READ code NOTIFY textSizeChanged)
    Q_PROPERTY(QFont heroCode READ heroCode NOTIFY textSizeChanged)

public:
    // Made by the design system's singleton only, which owns it.
    ThemeFonts(InterfaceTextSize size, QObject* parent);

    // Setting the size already in effect does nothing and emits nothing.
    void setTextSize(InterfaceTextSize size);
    // A token by its name; an unknown name is the default font.
    QFont value(const char* token) const;

    // The string in each getter has to match a token's name exactly: the lookup reports no error,
    // and a mismatch shows up only as the default font.
    QFont largeTitle() const { return value("largeTitle"); }
    QFont display() const { return value("display"); }
    QFont title() const { return value("title"); }
    QFont headline() const { return value("headline"); }
    QFont bodySemibold() const { return value("bodySemibold"); }
    QFont bodyMedium() const { return value("bodyMedium"); }
    QFont body() const { return value("body"); }
    QFont calloutSemibold() const { return value("calloutSemibold"); }
    QFont caption() const { return value("caption"); }
    QFont captionBold() const { return value("captionBold"); }
    QFont monogram() const { return value("monogram"); }
    QFont mono() const { return value("mono"); }
    QFont monoCaption() const { return value("monoCaption"); }
    QFont code() const { return value("code"); }
    QFont heroCode() const { return value("heroCode"); }

signals:
    // Emitted once the fonts are rebuilt, so a handler reads the new ones.
    void textSizeChanged();

private:
    void refresh();

    // The constructor's size replaces this default before the first fill.
    InterfaceTextSize m_textSize = InterfaceTextSize::small;
    // Keyed by token name; a refill overwrites the entries in place, since the names do not depend
    // on the size.
    QHash<QString, QFont> m_values;
};

} // namespace kestrow::design

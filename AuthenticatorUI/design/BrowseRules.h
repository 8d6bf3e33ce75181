#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrow::design {

// The divider between a browser's panes: a drag moves the width from where the drag began,
// clamped to the range; the arrow keys (and assistive increments) step it by kStep, clamped
// only on the side they move towards.
struct ResizableHandleRule {
    static constexpr double kStep = 16;
    static double dragged(double startWidth, double translation, double lower, double upper);
    static double incremented(double width, double upper);
    static double decremented(double width, double lower);
    // "<n> points", n the width truncated to a whole number.
    static QString valueText(double width);
};

// The toolbar search field's width beside a detail pane of `detailPaneWidth`.
double adaptiveSearchFieldWidth(double detailPaneWidth, bool isAppSidebarCollapsed, double additionalTrailingReserve,
                                double expandedReserve = 240, double collapsedReserve = 560, double minWidth = 320);

// The workspaces root "Workspaces" or a folder directly inside it.
bool isWorkspaceFolderPath(const std::optional<QString>& path);

// What an issuer's tile shows: a compiled-in logo, else a symbol or initials on a colour token.
struct IssuerStyle {
    QString colorToken; // empty with a logo (the tile is drawn on the surface colour)
    QString systemName; // a symbol name, or empty
    QString initials;
    bool hasAsset = false;
    QString assetName; // the logo's key, [a-z0-9._-] only

    static IssuerStyle forIssuer(const QString& issuer);
    // The palette token of an issuer outside the known ones, from a hash of its exact text that
    // is the same in every run.
    static QString fallbackColorToken(const QString& issuer);
    // The compiled-in logo of a key, or an empty path; a key with any other character has none.
    static QString assetPath(const QString& name);
};

// The rules above for QML.
class BrowseRules final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static double dragWidth(double startWidth, double translation, double lower, double upper)
    {
        return ResizableHandleRule::dragged(startWidth, translation, lower, upper);
    }
    Q_INVOKABLE static double incrementWidth(double width, double upper)
    {
        return ResizableHandleRule::incremented(width, upper);
    }
    Q_INVOKABLE static double decrementWidth(double width, double lower)
    {
        return ResizableHandleRule::decremented(width, lower);
    }
    Q_INVOKABLE static QString widthValueText(double width) { return ResizableHandleRule::valueText(width); }
    Q_INVOKABLE static double searchFieldWidth(double detailPaneWidth, bool collapsed, double trailingReserve)
    {
        return adaptiveSearchFieldWidth(detailPaneWidth, collapsed, trailingReserve);
    }
    Q_INVOKABLE static bool isWorkspaceFolder(const QString& path) { return isWorkspaceFolderPath(path); }
    // {colorToken, systemName, initials, hasAsset, assetUrl}
    Q_INVOKABLE static QVariantMap issuerStyle(const QString& issuer);
    Q_INVOKABLE static QString formatCode(const QString& code);
    Q_INVOKABLE static QString moreActionsLabel(const QString& title)
    {
        return QStringLiteral("More ") + title.toLower() + QStringLiteral(" actions");
    }
};

} // namespace kestrow::design

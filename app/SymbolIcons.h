#pragma once

#include <QIcon>
#include <QString>

namespace kestrow {

// The one map from the symbol names the screens use to icons: the desktop's icon theme where it
// has a matching icon, else no icon.
class SymbolIcons final {
public:
    static QString themeName(const QString& symbol);
    static QIcon icon(const QString& symbol);
};

} // namespace kestrow

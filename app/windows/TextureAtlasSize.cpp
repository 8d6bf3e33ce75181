/*
 * Caps Qt Quick's atlas through environment variables, which take effect only if set before the
 * scene graph creates its atlas.
 */
#include "app/windows/TextureAtlasSize.h"

#include <QByteArray>
#include <QtGlobal>

namespace kestrow::TextureAtlasSize {

void limitToSmallImages()
{
    // One variable set by the user is enough to leave both alone, so a chosen width is never
    // paired with this height.
    if (qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") || qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT"))
        return;
    const QByteArray edge = QByteArray::number(kEdge);
    qputenv("QSG_ATLAS_WIDTH", edge);
    qputenv("QSG_ATLAS_HEIGHT", edge);
}

} // namespace kestrow::TextureAtlasSize

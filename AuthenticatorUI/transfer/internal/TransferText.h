#pragma once

#include "platform/Crypto.h"

#include <QString>
#include <QUrl>

namespace kestrow::transfer {

// Overwrites a typed password's characters before the text is let go.
inline void wipeText(QString& text)
{
    if (!text.isEmpty())
        crypto::secureWipe(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// A path as the views hand it over: a file URL from a file dialog, or a path typed by hand.
inline QString localPath(const QString& pathOrUrl)
{
    const QUrl url(pathOrUrl);
    return url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
}

} // namespace kestrow::transfer

#pragma once

#include "platform/Crypto.h"

#include <QString>

namespace kestrow::wizards {

// Overwrites a typed secret's characters and empties it. Only a buffer held here alone is
// overwritten: a shared one still belongs to someone else (the field that typed it).
inline void wipeText(QString& text)
{
    if (!text.isEmpty() && text.isDetached())
        crypto::secureWipe(const_cast<QChar*>(text.constData()), std::size_t(text.size()) * sizeof(QChar));
    text = QString();
}

// A copy with a buffer of its own, so it can be wiped without touching the caller's.
inline QString ownTextCopy(const QString& text)
{
    return QString(text.constData(), text.size());
}

} // namespace kestrow::wizards

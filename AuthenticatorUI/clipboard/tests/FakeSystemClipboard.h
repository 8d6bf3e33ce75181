#pragma once

#include "AuthenticatorUI/clipboard/SystemClipboard.h"

#include <QString>

namespace kestrow::testing {

// Holds what the panel copied, as the desktop's clipboard would, without touching it.
class FakeSystemClipboard final : public SystemClipboard {
public:
    void copyText(const QString& copied, const QString& copiedLabel) override
    {
        text = copied;
        label = copiedLabel;
    }

    QString text;
    QString label;
};

} // namespace kestrow::testing

#pragma once

#include <QString>

namespace kestrow {

namespace design {
class ClipboardService;
}

// Where the clipboard import panel places the references it copies. The panel is handed one, so
// a test gives it a fake and reads back what was copied without touching the desktop's clipboard.
class SystemClipboard {
public:
    virtual ~SystemClipboard() = default;
    // `label` names what was copied in the message the product shows.
    virtual void copyText(const QString& text, const QString& label) = 0;
};

// The product's clipboard: the desktop's, through the design system's clipboard service, which
// reports a copy that did not land.
class DesktopSystemClipboard final : public SystemClipboard {
public:
    explicit DesktopSystemClipboard(design::ClipboardService& service) : m_service(service) {}
    void copyText(const QString& text, const QString& label) override;

private:
    design::ClipboardService& m_service;
};

} // namespace kestrow

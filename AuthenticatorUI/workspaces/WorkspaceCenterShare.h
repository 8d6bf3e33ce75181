#pragma once

#include "workspace/WorkspaceCenterSummary.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>

namespace kestrow {

// "Share Workspace Bundle": the workspace's vault folder, secrets included, handed to the
// transfer module's export sheet, which writes it only sealed under a password; or the reason it
// cannot be shared.
class WorkspaceCenterShare final : public QObject {
    Q_OBJECT

public:
    using ExportFolder = std::function<QByteArray(const QString& folder)>;

    explicit WorkspaceCenterShare(ExportFolder exportFolder, QObject* parent = nullptr)
        : QObject(parent), m_exportFolder(std::move(exportFolder))
    {}

    QObject* sheet() const { return m_sheet; }
    QString error() const { return m_error; }

    // The status line when the sheet is ready; none when the error says why not.
    std::optional<QString> prepare(const WorkspaceCenterSummary& summary);
    void clearError();
    // Wipes a bundle not saved: its sheet goes.
    void cancel();

signals:
    void changed();

private:
    void fail(const QString& error);

    ExportFolder m_exportFolder;
    QObject* m_sheet = nullptr;
    QString m_error;
};

} // namespace kestrow

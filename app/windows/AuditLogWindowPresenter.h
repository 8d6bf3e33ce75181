#pragma once

#include "AuthenticatorUI/audit/AuditLogViewModel.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QStringList>

#include <memory>
#include <optional>

class QQmlEngine;

namespace kestrow {

// Opens the audit log viewer in a window of its own, on every entry or on one item's: one window
// at a time, so a second request closes the first and opens a fresh one, read from the log as it
// is now. The log names items and callers, so the window closes when the application locks.
class AuditLogWindowPresenter final : public QObject {
    Q_OBJECT

public:
    // `logPaths` are the candidate log files in order; `verifier` checks the host's chain;
    // `clearing`, when given, is offered as "Clear Log" on the whole log's window (never on one
    // item's, which shows only part of what would go).
    AuditLogWindowPresenter(QQmlEngine& engine, QStringList logPaths, AuditLogViewModel::ChainVerifier verifier,
                            std::optional<AuditLogViewModel::Clearing> clearing = std::nullopt,
                            QObject* parent = nullptr);
    ~AuditLogWindowPresenter() override;

    void present(std::optional<AuditLogViewModel::Filter> filter);
    void closeWindow();

    QQuickWindow* window() const { return m_window; }
    AuditLogViewModel* viewModel() const { return m_model.get(); }

private:
    QQmlEngine& m_engine;
    QStringList m_logPaths;
    AuditLogViewModel::ChainVerifier m_verifier;
    std::optional<AuditLogViewModel::Clearing> m_clearing;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<AuditLogViewModel> m_model;
};

} // namespace kestrow

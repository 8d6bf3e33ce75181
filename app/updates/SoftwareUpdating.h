#pragma once

#include <QObject>

namespace kestrow {

// The updater the application drives: whether a check can run, the automatic-check setting, a
// check, and the outcome of a check as signals.
class SoftwareUpdating : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SoftwareUpdating() override = default;

    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);
    void didFindValidUpdate();
    void didNotFindUpdate();
};

// Kestrow never downloads or runs code of its own fetching: installs and updates belong to the
// system's package manager. This updater can never check and never checks automatically.
class PackageManagedUpdates final : public SoftwareUpdating {
    Q_OBJECT

public:
    using SoftwareUpdating::SoftwareUpdating;

    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void checkForUpdates() override {}
};

} // namespace kestrow

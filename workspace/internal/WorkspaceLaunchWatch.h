#pragma once

#include "workspace/internal/WorkspaceChildProcess.h"

#include <QObject>

#include <functional>

namespace kestrow::internal {

// Watches one started launcher (a terminal emulator, an editor) until it has shown whether it
// opened: it exited, with status 0 meaning opened, or the grace time passed, after which a
// still-running launcher counts as `runningMeansOpened`. Then it goes on watching until the
// launcher ends, only to reap it: it never ends what it started.
class LaunchWatch final : public QObject {
public:
    LaunchWatch(QObject* parent, Child child, int graceMilliseconds, bool runningMeansOpened,
                std::function<void(bool opened)> decided);
    ~LaunchWatch() override;

private:
    void decide(bool opened);

    Child m_child;
    std::function<void(bool)> m_decided;
};

} // namespace kestrow::internal

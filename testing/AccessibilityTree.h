#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kestrow::testing {

// One object of an application's accessibility tree as an assistive tool reads it over AT-SPI.
struct AccessibleNode {
    QString busName;
    QString path;
    quint32 role = 0;
    QString name;
    QString description;
    // What the object's text interface gives for all of its text; empty without one.
    QString text;
    bool hasText = false;
    // The AT-SPI state bits (focused, showing, ...), as the StateType enumeration numbers them.
    quint64 states = 0;

    bool hasState(int bit) const { return bit >= 0 && bit < 64 && (states >> bit) & 1u; }
};

// Reads other processes' accessibility trees from the accessibility bus of the current D-Bus
// session, as any program of the user can: no cooperation of the application is needed beyond
// its toolkit's AT-SPI bridge. Blocking D-Bus calls, so never point it at the calling process.
class AccessibilityTree final {
public:
    static constexpr quint32 kRolePasswordText = 40;
    static constexpr int kStateEnabled = 8;
    static constexpr int kStateFocused = 12;
    static constexpr int kStateShowing = 25;

    // Connects to the session's accessibility bus; nullopt and `error` when there is none.
    static std::optional<AccessibilityTree> connect(QString* error = nullptr);

    // Every object of the application that registered with `pid`; empty until it has.
    QList<AccessibleNode> nodesOf(qint64 pid) const;

private:
    explicit AccessibilityTree(QString connectionName) : m_connectionName(std::move(connectionName)) {}

    QString m_connectionName;
};

// The tree of this very process as another program reads it: a reader process walks it while
// this one keeps its event loop turning, so its toolkit answers. Empty, with `error`, when the
// reader found no accessibility bus or this process in it. Nodes are read once `ready` holds for
// them (at most `timeoutMs`), so a caller can wait for the objects it means to look at.
QList<AccessibleNode> readOwnAccessibilityTree(const std::function<bool(const QList<AccessibleNode>&)>& ready,
                                               QString* error = nullptr, int timeoutMs = 30'000);

} // namespace kestrow::testing

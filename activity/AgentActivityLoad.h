#pragma once

#include <QList>

namespace kestrow {

// What a load of an agent activity history gives: the events, and how many lines could not be
// read (they are left out and kept in the file; the screen says how many there were).
template <typename Event>
struct AgentActivityLoad {
    QList<Event> events;
    qsizetype unreadableLineCount = 0;
};

} // namespace kestrow

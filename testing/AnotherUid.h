#pragma once

#include <QString>
#include <QStringList>

namespace kestrow::testing {

// How to start a program under a uid other than this process's, so that what it connects to
// reads another uid through SO_PEERCRED. A user namespace alone cannot do it: the kernel reports
// a peer's uid as it is outside any namespace, so the peer needs a uid of its own.
//   - as root: setpriv to nobody (65534);
//   - otherwise: a user namespace whose ids are this user's first subordinate ids (/etc/subuid
//     and /etc/subgid, mapped by newuidmap through `unshare --map-auto`), entered as its uid 0,
//     which is that subordinate uid outside.
// `prefix` goes before the program and its arguments; when this machine cannot do either,
// `prefix` is empty and `unavailable` says why, in one line.
struct AnotherUidCommand {
    QStringList prefix;
    QString unavailable;
};

AnotherUidCommand anotherUidCommand();

} // namespace kestrow::testing

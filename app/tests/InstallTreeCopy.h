#pragma once

#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace kestrow::testing {

// An install tree of copies under the home (admission resolves links): bin/Kestrow and
// libexec/kestrow. Returns its root.
inline QString makeInstallTree(const TempHome& home)
{
    const QString root = home.path() + QStringLiteral("/opt/kestrow");
    QDir().mkpath(root + QStringLiteral("/bin"));
    QDir().mkpath(root + QStringLiteral("/libexec"));
    QFile::copy(QStringLiteral(KESTROW_EXECUTABLE_PATH), root + QStringLiteral("/bin/Kestrow"));
    QFile::copy(QStringLiteral(KESTROW_CLI_PATH), root + QStringLiteral("/libexec/kestrow"));
    return root;
}

} // namespace kestrow::testing

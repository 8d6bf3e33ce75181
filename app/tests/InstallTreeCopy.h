#pragma once

#include "testing/InstallTree.h"
#include "testing/TempHome.h"

#include <QString>

namespace kestrow::testing {

// The built roles' install tree under the home: bin/Kestrow and libexec/kestrow. Returns its root.
inline QString makeInstallTree(const TempHome& home)
{
    const QString root = home.path() + QStringLiteral("/opt/kestrow");
    makeInstallTree(root, QStringLiteral(KESTROW_EXECUTABLE_PATH), QStringLiteral(KESTROW_CLI_PATH));
    return root;
}

} // namespace kestrow::testing

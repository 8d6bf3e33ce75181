/*
 * Derives Kestrow's paths from a temporary directory and points a child's environment at them.
 */
#include "testing/TempHome.h"

namespace kestrow::testing {

// m_dir is declared before m_paths, so the directory exists when its path is read.
TempHome::TempHome() : m_paths(Paths::forHome(m_dir.path())) {}

QProcessEnvironment TempHome::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_paths.home());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_paths.dataHome());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_paths.configHome());
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    return environment;
}

} // namespace kestrow::testing

#pragma once

#include "platform/Paths.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrow::testing {

// A fresh, private home directory for one test: every path Kestrow uses resolves inside it.
class TempHome {
public:
    TempHome();

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    const Paths& paths() const { return m_paths; }
    // An environment whose HOME and XDG variables point into this home, for child processes.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
    Paths m_paths;
};

// A fixture that gives each test its own TempHome.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome home;
    const Paths& paths() const { return home.paths(); }
};

} // namespace kestrow::testing

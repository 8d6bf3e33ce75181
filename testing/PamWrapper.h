#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace kestrow::testing {

// A private PAM configuration for tests, served by pam_wrapper: the service "kestrow" checks
// users against a pam_matrix password file that knows one user, kUser, with kPassword;
// "kestrow-nodb" points at a password file that does not exist. A process sees it only when
// started with environment(), which preloads pam_wrapper.
class PamWrapper final {
public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "c0rrect-Horse";
    static constexpr const char* kLibrary = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
    static constexpr const char* kMatrixModule = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

    PamWrapper();

    bool isValid() const { return m_valid; }
    // Lets `user` in through `service` too, with kPassword (for a process that authenticates
    // the user it runs as, through the service it picks itself).
    bool allow(const QString& service, const QString& user);
    QProcessEnvironment environment(QProcessEnvironment base) const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

} // namespace kestrow::testing

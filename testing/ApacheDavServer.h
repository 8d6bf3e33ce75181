#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace kestrow::testing {

// A real Apache httpd with mod_dav, started by a test on a free loopback port with a config of
// its own in a temporary directory, one Basic-auth account, and ended by its pid. The document
// root is a WebDAV tree the test may also read on disk. Stopping keeps the directory and the
// port, so start() brings the same server back (a server that went away mid-call).
class ApacheDavServer final {
public:
    static constexpr const char* kUserName = "kestrow-test";
    static constexpr const char* kPassword = "correct horse battery staple";

    ApacheDavServer();
    ~ApacheDavServer();
    ApacheDavServer(const ApacheDavServer&) = delete;
    ApacheDavServer& operator=(const ApacheDavServer&) = delete;

    // Empty when apache2 and its WebDAV modules are installed; otherwise a one-line reason to
    // skip with.
    static QString unavailableReason();

    // Starts the server and waits (bounded) until it accepts connections. False with `error`
    // set when it would not come up.
    bool start(QString* error = nullptr);
    // Ends the server by its pid: SIGTERM (httpd ends its workers, dropping what is in flight),
    // or SIGKILL to it and its workers when `abruptly`.
    void stop(bool abruptly = false);
    bool isRunning() const;

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port>/ : the root of the WebDAV tree.
    QUrl rootUrl() const;
    // The same tree on disk.
    QString documentRoot() const;
    // What the server logged, for a failing test's message.
    QByteArray errorLog() const;

private:
    bool writeConfig(QString* error);

    QTemporaryDir m_directory;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

} // namespace kestrow::testing

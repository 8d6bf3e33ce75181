#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace kestrow {

// A file the user opened with Kestrow, waiting for the main window's import sheet.
struct OpenedImportFile {
    QUuid id;
    QString path; // absolute local path
};

// Hands files opened with the application (its command line, or a second start over the session
// bus) to the main window. A file that arrives before any window waits here for the first one;
// each new file gets a new id, so a window that shows one already takes the newer at once.
class OpenedImportRouter final : public QObject {
    Q_OBJECT

public:
    explicit OpenedImportRouter(QObject* parent = nullptr) : QObject(parent) {}

    // The first entry that names a local file (a path, relative to `workingDirectory`, or a
    // file URL) becomes the pending file; options and other URLs are ignored. With none, the
    // pending file stays as it was.
    void route(const QStringList& pathsOrUrls, const QString& workingDirectory);
    // Clears and returns the pending file.
    std::optional<OpenedImportFile> takePendingFile();
    const std::optional<OpenedImportFile>& pendingFile() const { return m_pending; }

    // The words of a windowed start that name files to open: every non-option word after the
    // program path, as absolute paths (a second start sends them to the first as they are).
    static QStringList fileArguments(const QStringList& arguments, const QString& workingDirectory);

signals:
    void pendingFileChanged();

private:
    std::optional<OpenedImportFile> m_pending;
};

} // namespace kestrow

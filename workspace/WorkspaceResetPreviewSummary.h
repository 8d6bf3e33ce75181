#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kestrow {

// The design-system colour a reset section's symbol takes.
enum class WorkspaceResetTint { warning, accent, success };

// What `kestrow workspace reset --dry-run` says the reset would do, read from its plain text:
// one section per recognised header, in text order, each with the rows listed under it. Text in
// another shape gives fewer sections, never an error.
struct WorkspaceResetPreviewSummary {
    struct Section {
        QString title;
        QString impact;
        QStringList rows; // never empty
        QString systemImage;
        WorkspaceResetTint tint = WorkspaceResetTint::accent;
        bool operator==(const Section&) const = default;
    };

    QList<Section> sections;
    bool operator==(const WorkspaceResetPreviewSummary&) const = default;

    static WorkspaceResetPreviewSummary parse(QStringView previewText);

    // The section title a trimmed line starts, when it is a header.
    static std::optional<QString> sectionHeader(QStringView line);
    // The row a trimmed line gives inside the section titled `title`, if any.
    static std::optional<QString> sectionRow(const QString& title, QStringView line);
    static QString sectionImpact(const QString& title, const QStringList& rows);
    static QString sectionSystemImage(const QString& title, const QStringList& rows);
    static WorkspaceResetTint sectionTint(const QString& title, const QStringList& rows);
};

// The warning the console shows when a command's output reports an env file that did not get
// its values back.
struct WorkspaceResetRestoreWarning {
    QString title;
    QString message;
    QString advice;
    bool operator==(const WorkspaceResetRestoreWarning&) const = default;
};

// The warning for the first file whose line reports ": restore unavailable", or none.
std::optional<WorkspaceResetRestoreWarning> workspaceResetRestoreWarning(QStringView outputText);

// The lines of a text, split at every line-break character (each one ends a line by itself) and
// trimmed; empty lines are kept, as callers skip them.
QStringList workspaceResetPreviewLines(QStringView text);

} // namespace kestrow

#pragma once

#include "core/SecretTextImportParser.h"

#include <QString>
#include <QStringView>

#include <optional>

// How the clipboard import names a stored item in a workspace: the reference written into a
// `.env` row and into the workspace's bindings, and the test for a usable variable name.
namespace kestrow::WorkspaceItemReference {

// The reference to the stored item's secret field, written by makeVaultItemURI
// (core/KestrowItemReference.h), whose encoding leaves a sourced `.env` row inert.
QString make(SecretTextImportKind kind, QStringView name, const std::optional<QString>& folderPath);

// Whether the text is usable as an environment variable name (shell::isVariableName); the text
// is taken as given.
bool isEnvironmentVariableName(QStringView name);

} // namespace kestrow::WorkspaceItemReference

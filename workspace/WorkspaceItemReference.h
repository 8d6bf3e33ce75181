#pragma once

#include "core/SecretTextImportParser.h"

#include <QString>
#include <QStringView>

#include <optional>

// How the clipboard import names a stored item in a workspace: the reference written into a
// `.env` row and into the workspace's bindings, and the test for a usable variable name.
namespace kestrow::WorkspaceItemReference {

// "kestrow://<type>/<name>/<field>", with "?folder=<folder>" when the normalised folder is not
// empty. Name and folder are percent-encoded except for ASCII letters, digits and "-._~": every
// character a shell treats specially ($ ` ' " ( ) ; & | < > * ? ! : and white space) is encoded,
// so a `.env` row holding the reference is inert when the file is sourced, and "/", "?", "#",
// "&", "=" and "+" cannot change the reference's shape. Readers percent-decode both parts.
QString make(SecretTextImportKind kind, QStringView name, const std::optional<QString>& folderPath);

// Whether the text is usable as an environment variable name: not empty, an ASCII letter or
// "_" first, only ASCII letters, digits and "_" after it. The text is taken as given.
bool isEnvironmentVariableName(QStringView name);

} // namespace kestrow::WorkspaceItemReference

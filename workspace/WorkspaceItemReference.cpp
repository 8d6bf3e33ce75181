/*
 * Forwards to core: the import kind is mapped to a reference kind before the URI is built, and
 * names follow the shell's rule.
 */
#include "workspace/WorkspaceItemReference.h"

#include "core/KestrowItemReference.h"
#include "core/ShellWords.h"

namespace kestrow::WorkspaceItemReference {

QString make(SecretTextImportKind kind, QStringView name, const std::optional<QString>& folderPath)
{
    return makeVaultItemURI(ItemReferenceKinds::of(kind), name, folderPath);
}

bool isEnvironmentVariableName(QStringView name)
{
    return shell::isVariableName(name);
}

} // namespace kestrow::WorkspaceItemReference

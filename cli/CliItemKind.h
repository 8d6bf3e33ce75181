#pragma once

#include "bridge/BridgeRequestType.h"
#include "core/ItemReferenceKind.h"

// What the tool itself knows of each kind of item, beside the words the kinds go by (those are
// core's ItemReferenceKinds, the one table the references and the window read too).
namespace kestrow::CliItemKinds {

// The request that reads one item of the kind.
BridgeRequestType readRequestType(ItemReferenceKind kind);
// Whether load and exec serve the kind (one-time codes and SSH keys are read with get only).
bool servesEnvironment(ItemReferenceKind kind);
// Whether the list's detail of the kind is a user name: a password's, or a one-time code
// account's label (the account the code signs in as).
bool hasUsername(ItemReferenceKind kind);

} // namespace kestrow::CliItemKinds

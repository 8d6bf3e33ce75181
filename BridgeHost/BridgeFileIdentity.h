#pragma once

#include "platform/FileIdentity.h"

namespace kestrow {

// The bridge's kept views of shared files (the snapshot, the session status) trust a file only
// while its identity holds, with the same racy window as every other reader of such files.
using BridgeFileIdentity = FileIdentity;

} // namespace kestrow

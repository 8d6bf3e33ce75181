#pragma once

#include "core/KestrowItemReference.h"

#include <QString>

// The tool's reading of an item reference in the environment of `kestrow exec`: core's reader,
// its refusal turned into the tool's usage error.
namespace kestrow::CliItemReference {

// Throws CliError(usage), "Invalid item reference <text>: <what is wrong>".
KestrowItemReference parse(const QString& text);

} // namespace kestrow::CliItemReference

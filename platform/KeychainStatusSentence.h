#pragma once

#include "platform/Keychain.h"

#include <QString>

namespace kestrow {

// What a keychain status means to the person at the keyboard, and what they can do about it: one
// sentence, never the number. Every status the stores answer has its own; any other gets a
// general one.
QString keychainStatusSentence(OSStatus status);

} // namespace kestrow

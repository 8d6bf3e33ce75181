#pragma once

class QQmlEngine;

namespace kestrow::settings {

// Makes Kestrow.Settings (the lock screen and the app lock singleton `AppLock`) importable by an
// engine, with the design module it builds on.
void prepareSettingsEngine(QQmlEngine& engine);

} // namespace kestrow::settings

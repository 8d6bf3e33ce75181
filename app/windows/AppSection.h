#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrow {

// The four sections of the main window, in sidebar order.
enum class AppSection { authenticator, vault, workspace, accessCenter };

inline constexpr std::array<AppSection, 4> kAllAppSections{AppSection::authenticator, AppSection::vault,
                                                           AppSection::workspace, AppSection::accessCenter};

QString rawValue(AppSection section);
std::optional<AppSection> appSectionFromRawValue(const QString& raw);
QString title(AppSection section);
// The symbol name; the icon map turns it into a bundled icon.
QString systemImage(AppSection section);
// What the section will hold, shown until its screen exists.
QString placeholderText(AppSection section);

} // namespace kestrow

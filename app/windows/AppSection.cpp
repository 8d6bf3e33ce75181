/*
 * Maps each section to its fixed strings: key, title, symbol name and placeholder text. rawValue()
 * is the single table of keys, and the reverse lookup searches it instead of keeping a second
 * list, so the two directions cannot drift apart. The switches have no default, which lets a
 * compiler that checks enum switches point at each one when a section is added.
 */
#include "app/windows/AppSection.h"

namespace kestrow {

QString rawValue(AppSection section)
{
    switch (section) {
    case AppSection::authenticator:
        return QStringLiteral("authenticator");
    case AppSection::vault:
        return QStringLiteral("vault");
    case AppSection::workspace:
        return QStringLiteral("workspace");
    case AppSection::accessCenter:
        return QStringLiteral("accessCenter");
    }
    // Reached only by a value outside the enum, which yields a null string.
    return {};
}

std::optional<AppSection> appSectionFromRawValue(const QString& raw)
{
    // The match is exact and case-sensitive: "vault" is found on the second pass, "Vault" gives
    // nullopt. A section left out of kAllAppSections would never be found here.
    for (AppSection section : kAllAppSections) {
        if (rawValue(section) == raw) {
            return section;
        }
    }
    return std::nullopt;
}

// Display text, not a key: the authenticator section reads "Codes" here but "authenticator" in
// rawValue().
QString title(AppSection section)
{
    switch (section) {
    case AppSection::authenticator:
        return QStringLiteral("Codes");
    case AppSection::vault:
        return QStringLiteral("Vault");
    case AppSection::workspace:
        return QStringLiteral("Workspace");
    case AppSection::accessCenter:
        return QStringLiteral("Access Center");
    }
    return {};
}

QString systemImage(AppSection section)
{
    switch (section) {
    case AppSection::authenticator:
        return QStringLiteral("lock.shield");
    case AppSection::vault:
        return QStringLiteral("vault");
    case AppSection::workspace:
        return QStringLiteral("folder.badge.gearshape");
    case AppSection::accessCenter:
        return QStringLiteral("person.crop.circle.badge.checkmark");
    }
    return {};
}

QString placeholderText(AppSection section)
{
    switch (section) {
    case AppSection::authenticator:
        return QStringLiteral("Your authenticator accounts and their live codes will appear here.");
    case AppSection::vault:
        return QStringLiteral("Your passwords, API keys, certificates, notes and SSH keys will appear here.");
    case AppSection::workspace:
        return QStringLiteral("Your project workspaces and their environment bindings will appear here.");
    case AppSection::accessCenter:
        return QStringLiteral("Agent grants, CLI sessions and recent access will appear here.");
    }
    return {};
}

} // namespace kestrow

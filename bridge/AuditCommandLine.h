#pragma once

#include <QString>

namespace kestrow::AuditCommandLine {

// What stands in for every value masked.
inline constexpr QLatin1String kMask{"********"};

// A command line as a shell shows it (words split at unquoted blanks; single quotes, double
// quotes and backslashes as the shell reads them) with the secrets it may carry replaced by
// kMask: the value after --password, --passwd, --token, --secret, --api-key, --access-token,
// --client-secret and -p (given as the next word or after "="); what follows "Authorization:" or
// "Proxy-Authorization:" in a header, with its scheme kept; the value of NAME=value when the name
// looks like a secret's (PASSWORD, PASSWD, PASSPHRASE, SECRET, TOKEN, CREDENTIAL, API_KEY, APIKEY,
// PRIVATE_KEY, ACCESS_KEY, or ending in _KEY or _PASS); and the user information of a URL
// (scheme://user:password@host). A masked word is written back quoted when it needs it; every
// other word stays as it was.
QString masked(const QString& commandLine);

} // namespace kestrow::AuditCommandLine

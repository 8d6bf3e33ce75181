// The floor under a socket-activated start of the bridge role: a program that links what the
// Kestrow executable links, so it maps and relocates the same libraries, and makes one Secret
// Service lookup, the call a host makes for its master key. With --store it stores the item
// the lookups find.
#include "platform/SystemSecretService.h"

#include <cstring>

int main(int argc, char** argv)
{
    const QString storeId = QStringLiteral("kestrow-bench-floor");
    try {
        kestrow::SystemSecretService service;
        if (argc > 1 && std::strcmp(argv[1], "--store") == 0) {
            service.store(storeId, QByteArrayLiteral("floor-master-key"));
            return 0;
        }
        return service.lookup(storeId) ? 0 : 1;
    } catch (const kestrow::SecretServiceError&) {
        return 1;
    }
}

// The wipe lives apart from the rest of the cryptography, with libc's explicit_bzero, so that a
// program that only wipes buffers (the command-line tool) does not load libcrypto: every shared
// library loaded is start-up time of each run.
#include "platform/Crypto.h"

#include <cstring>

namespace kestrow::crypto {

void secureWipe(QByteArray& bytes) noexcept
{
    // Writing through a shared buffer would corrupt the other holders' copy (and detaching would
    // only make one more copy of the secret), so a shared buffer is just released.
    if (bytes.isDetached())
        ::explicit_bzero(bytes.data(), std::size_t(bytes.size()));
    else
        bytes.clear();
}

void secureWipe(void* data, std::size_t length) noexcept
{
    if (data != nullptr && length > 0)
        ::explicit_bzero(data, length);
}

} // namespace kestrow::crypto

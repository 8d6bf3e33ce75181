#pragma once

#include <functional>

namespace kestrow {

// Asks the device owner, on this computer, before a pairing step that lets a phone approve.
class RemotePairingAuthorizing {
public:
    enum class Result { authorized, refused, failed };
    using Completion = std::function<void(Result)>;

    virtual ~RemotePairingAuthorizing() = default;
    // `completion` runs once, on the main thread.
    virtual void authorizePairing(Completion completion) = 0;
};

} // namespace kestrow

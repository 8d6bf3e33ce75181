/*
 * Asks the device owner through a BiometricAuthenticating object and turns its answer into the
 * authorized, refused or failed result that a pairing step waits for.
 */
#include "app/remote/LocalRemotePairingAuthorizer.h"

#include <QUuid>

namespace kestrow {

LocalRemotePairingAuthorizer::LocalRemotePairingAuthorizer(std::shared_ptr<BiometricAuthenticating> authenticator)
    : m_authenticator(std::move(authenticator))
{}

void LocalRemotePairingAuthorizer::authorizePairing(Completion completion)
{
    // This refusal is delivered before authorizePairing returns, so a caller must have its own
    // state set before the call.
    if (!m_authenticator || !m_authenticator->canAuthenticate()) {
        completion(Result::refused);
        return;
    }
    // Each request carries a fresh UUID. The callback holds a copy of the completion and not this,
    // so it never touches the authorizer.
    m_authenticator->authenticate(QStringLiteral("Pair a phone for remote JIT approvals."),
                                  QStringLiteral("pairing a phone"), QUuid::createUuid(),
                                  [completion](BiometricAuthenticationResult result) {
                                      switch (result) {
                                      case BiometricAuthenticationResult::approved:
                                          completion(Result::authorized);
                                          return;
                                      case BiometricAuthenticationResult::cancelled:
                                      case BiometricAuthenticationResult::failed:
                                          completion(Result::refused);
                                          return;
                                      case BiometricAuthenticationResult::unavailable:
                                          // Unavailable is reported as failed, not refused, which
                                          // lets callers tell a check that could not run from one
                                          // the owner cancelled or did not pass.
                                          break;
                                      }
                                      completion(Result::failed);
                                  });
}

} // namespace kestrow

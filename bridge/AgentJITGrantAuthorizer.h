#pragma once

#include "bridge/AgentJITGrantStore.h"

#include <memory>

namespace kestrow {

// The one place that asks whether a coding agent may act on the strength of a stored grant.
// It holds no state beyond its store, takes no lock of its own and passes every store failure on
// unchanged.
class AgentJITGrantAuthorizer final {
public:
    explicit AgentJITGrantAuthorizer(std::shared_ptr<AgentJITGrantStoring> store);

    // The first grant in file order that authorises the item, marked used at `date` (after the
    // grants of closed sessions are revoked); none when no grant does.
    std::optional<AgentJITGrant> authorizeItemAccess(AgentJITCapability capability,
                                                     const std::optional<QString>& itemFolderPath,
                                                     const QStringList& itemEnvironmentTags,
                                                     const AgentJITCallerFingerprint& caller, const QDateTime& date);

    // The folder scopes of every active grant of the caller holding the capability, each grant
    // marked used.
    QList<AgentJITFolderScope> useGrantsForCaller(AgentJITCapability capability,
                                                  const AgentJITCallerFingerprint& caller, const QDateTime& date);

    // The caller's active grants holding the capability, read only: nothing is marked, revoked
    // or written.
    QList<AgentJITGrant> activeGrantsForCaller(AgentJITCapability capability, const AgentJITCallerFingerprint& caller,
                                               const QDateTime& date);

    AgentJITGrantStoring& store() const { return *m_store; }

private:
    std::shared_ptr<AgentJITGrantStoring> m_store;
};

} // namespace kestrow

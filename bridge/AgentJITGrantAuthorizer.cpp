/*
 * Answers access questions for an agent caller from the grants in a shared store. The two calls
 * that use grants are handed to the store whole, so that finding a grant and marking it are one
 * store operation. The listing call loads the grants and filters them here instead, leaving the
 * store unwritten.
 */
#include "bridge/AgentJITGrantAuthorizer.h"

namespace kestrow {

AgentJITGrantAuthorizer::AgentJITGrantAuthorizer(std::shared_ptr<AgentJITGrantStoring> store)
    : m_store(std::move(store))
{}

std::optional<AgentJITGrant> AgentJITGrantAuthorizer::authorizeItemAccess(AgentJITCapability capability,
                                                                          const std::optional<QString>& itemFolderPath,
                                                                          const QStringList& itemEnvironmentTags,
                                                                          const AgentJITCallerFingerprint& caller,
                                                                          const QDateTime& date)
{
    return m_store->useAuthorizingGrant(capability, itemFolderPath, itemEnvironmentTags, caller, date);
}

QList<AgentJITFolderScope> AgentJITGrantAuthorizer::useGrantsForCaller(AgentJITCapability capability,
                                                                       const AgentJITCallerFingerprint& caller,
                                                                       const QDateTime& date)
{
    return m_store->useGrantsMatchingCaller(capability, caller, date);
}

QList<AgentJITGrant> AgentJITGrantAuthorizer::activeGrantsForCaller(AgentJITCapability capability,
                                                                    const AgentJITCallerFingerprint& caller,
                                                                    const QDateTime& date)
{
    QList<AgentJITGrant> kept;
    for (const AgentJITGrant& grant : m_store->loadGrants()) {
        // These are the conditions useGrantsMatchingCaller applies in AgentJITGrantStore, so a
        // change to one belongs in both. Session liveness is not tested here: a grant whose
        // session has closed is listed until another operation revokes it or it expires.
        if (grant.status(date) == AgentJITGrantStatus::active && grant.capabilities.contains(capability) &&
            grant.callerFingerprint.matches(caller))
            kept.append(grant);
    }
    return kept;
}

} // namespace kestrow

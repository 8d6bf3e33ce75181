#include "BridgeHost/audit/AuditChainHeadKeeper.h"

#include "platform/Log.h"
#include "platform/SystemSecretService.h"

#include <QFileInfo>

#include <condition_variable>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridgehost.audit-head", QStringLiteral("Audit"));
    return logger;
}

} // namespace

AuditChainHeadKeeper::AuditChainHeadKeeper(std::shared_ptr<SecretService> service, const QString& logPath)
    : m_service(std::move(service)), m_storeId(storeIdFor(logPath))
{
}

AuditChainHeadKeeper::~AuditChainHeadKeeper() = default;

std::shared_ptr<AuditChainHeadKeeper> AuditChainHeadKeeper::make(std::shared_ptr<SecretService> service,
                                                                 const QString& logPath)
{
    if (!service)
        service = std::make_shared<SystemSecretService>(kServiceBound);
    return std::make_shared<AuditChainHeadKeeper>(std::move(service), logPath);
}

QString AuditChainHeadKeeper::storeIdFor(const QString& logPath)
{
    return QStringLiteral("audit-chain-head:") + QFileInfo(logPath).absoluteFilePath();
}

void AuditChainHeadKeeper::keep(const QByteArray& slot)
{
    if (!m_service)
        return;
    bool post = false;
    {
        std::lock_guard guard(m_mutex);
        post = !m_pending;
        m_pending = slot;
        m_known = Kept{State::present, slot};
    }
    if (post && !m_worker.post([this] { storePending(); }))
        storePending();
}

void AuditChainHeadKeeper::storePending()
{
    std::optional<QByteArray> slot;
    {
        std::lock_guard guard(m_mutex);
        slot = std::exchange(m_pending, std::nullopt);
    }
    if (!slot)
        return;
    try {
        m_service->store(m_storeId, *slot);
    } catch (const SecretServiceError& error) {
        log().warning(QStringLiteral("The audit chain's head could not be kept in the Secret Service: ") +
                      error.message());
    }
}

AuditChainHeadKeeper::Kept AuditChainHeadKeeper::kept()
{
    if (!m_service)
        return {};
    // Whatever was handed over is stored first, on the keeper's own thread, in order.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    const auto flushed = [&] {
        std::lock_guard guard(doneMutex);
        done = true;
        doneChanged.notify_all();
    };
    if (m_worker.post([this, &flushed] {
            storePending();
            flushed();
        })) {
        std::unique_lock guard(doneMutex);
        doneChanged.wait(guard, [&] { return done; });
    } else {
        storePending();
    }
    try {
        const std::optional<QByteArray> slot = m_service->lookup(m_storeId);
        return slot ? Kept{State::present, *slot} : Kept{};
    } catch (const SecretServiceError& error) {
        if (error.code() == SecretServiceErrorCode::absent)
            return {};
        log().warning(QStringLiteral("The audit chain's head kept in the Secret Service could not be read: ") +
                      error.message());
        return Kept{State::unavailable, {}};
    }
}

AuditChainHeadKeeper::Kept AuditChainHeadKeeper::lastKnown()
{
    {
        std::lock_guard guard(m_mutex);
        if (m_known)
            return *m_known;
    }
    Kept found = kept();
    std::lock_guard guard(m_mutex);
    if (found.state == State::unavailable)
        return found; // asked again next time
    if (!m_known)
        m_known = found;
    return *m_known;
}

} // namespace kestrow

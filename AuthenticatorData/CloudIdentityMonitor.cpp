/*
 * Compares the identity token reported now with the one kept in settings, and calls back when they
 * differ. The source's signal and direct callers share one check, which ends by storing what it
 * saw for the next. A separate flag tells a recorded absence of identity from no record at all.
 */
#include "AuthenticatorData/CloudIdentityMonitor.h"

#include <QVariant>

namespace kestrow {

namespace {
QString key(const char* text)
{
    return QString::fromLatin1(text);
}
} // namespace

CloudIdentityMonitor::CloudIdentityMonitor(std::shared_ptr<SettingsStore> defaults,
                                           std::shared_ptr<ICloudIdentitySource> identity, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)), m_identity(std::move(identity))
{}

CloudIdentityMonitor::~CloudIdentityMonitor()
{
    if (m_notificationObserver)
        QObject::disconnect(m_notificationObserver);
}

void CloudIdentityMonitor::startMonitoring()
{
    // A second connection would run the check twice for each signal.
    if (m_notificationObserver)
        return;
    // The monitor is the connection's context: a change reported from another thread is queued
    // to the monitor's thread, and none arrives once it is gone.
    m_notificationObserver =
        connect(m_identity.get(), &ICloudIdentitySource::identityDidChange, this, [this] { checkForIdentityChange(); });
}

bool CloudIdentityMonitor::checkForIdentityChange()
{
    std::optional<QByteArray> current = m_identity->currentIdentityToken();
    // An empty token counts as no identity, the same as an absent one.
    if (current && current->isEmpty())
        current.reset();

    bool changed = false;
    if (m_defaults->boolValue(key(kHasStoredTokenKey))) {
        std::optional<QByteArray> stored;
        if (const std::optional<QVariant> value = m_defaults->object(key(kLastKnownTokenKey)))
            stored = value->toByteArray();
        // Stored A and current none differ by presence; A and B are both present, so their bytes
        // decide. Once presence matches, a stored token guarantees a current one to dereference.
        changed = stored.has_value() != current.has_value() || (stored && *stored != *current);
    }
    if (changed && onIdentityChange)
        onIdentityChange();

    if (current)
        m_defaults->setValue(key(kLastKnownTokenKey), *current);
    else
        m_defaults->remove(key(kLastKnownTokenKey));
    m_defaults->setValue(key(kHasStoredTokenKey), true);
    return changed;
}

} // namespace kestrow

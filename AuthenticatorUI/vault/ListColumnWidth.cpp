/*
 * Keeps one list column width in the settings store and holds it within 440 to 500 both when
 * writing and when reading. The static functions do the work on a given store; the object adds a
 * shared store, a null check and the change signal. Construction first repairs a stored value that
 * is out of range, and value() asks the store again instead of caching.
 */
#include "AuthenticatorUI/vault/ListColumnWidth.h"

#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {
QString key()
{
    return QString::fromLatin1(ListColumnWidth::kKey);
}
} // namespace

ListColumnWidth::ListColumnWidth(QObject* parent)
    // Re-read before every read: the other browser may have moved the shared width since.
    : ListColumnWidth(std::make_shared<SettingsStore>(Paths::fromSystemEnvironment(),
                                                      SettingsStore::ReadMode::reReadBeforeEveryRead),
                      parent)
{}

ListColumnWidth::ListColumnWidth(std::shared_ptr<SettingsStore> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults))
{
    if (m_defaults)
        clampStored(*m_defaults);
}

ListColumnWidth::~ListColumnWidth() = default;

double ListColumnWidth::clamp(double width)
{
    // Finiteness is tested first because std::clamp would let NaN through: 520 gives 500, 300
    // gives 440, NaN or infinity gives 480.
    return std::isfinite(width) ? std::clamp(width, kMinimum, kMaximum) : kDefault;
}

double ListColumnWidth::read(const SettingsStore& defaults)
{
    return clamp(defaults.optionalDouble(key()).value_or(kDefault));
}

void ListColumnWidth::write(SettingsStore& defaults, double width)
{
    const double clamped = clamp(width);
    if (defaults.optionalDouble(key()) == clamped)
        return;
    defaults.setValue(key(), clamped);
    defaults.sync();
}

void ListColumnWidth::clampStored(SettingsStore& defaults)
{
    const std::optional<double> stored = defaults.optionalDouble(key());
    if (stored && clamp(*stored) != *stored)
        write(defaults, *stored);
}

double ListColumnWidth::value() const
{
    return m_defaults ? read(*m_defaults) : kDefault;
}

void ListColumnWidth::setValue(double width)
{
    if (!m_defaults || !std::isfinite(width))
        return;
    // The shown values are compared, so setting 520 while 500 is stored emits nothing.
    const double before = value();
    write(*m_defaults, width);
    if (value() != before)
        Q_EMIT valueChanged();
}

} // namespace kestrow

/*
 * Loads a stored account into editable fields and, on save, turns them back into an account for
 * the m_onSave callback. The constructor formats the period, hosts and key as text; parsePeriod,
 * parseHosts and Base32::decode reverse that in save. The checks run before anything is handed
 * over, and a failed one goes through fail, which leaves the form open for another try. m_saved
 * lets one save through, and m_locked overrides a request to reveal the key.
 */
#include "AuthenticatorUI/accounts/EditAccountViewModel.h"

#include "AuthenticatorUI/accounts/AccountListViewModel.h"

#include "core/Base32.h"

#include <cmath>
#include <limits>

namespace kestrow::accounts {
namespace {

// A stored period is a finite number of seconds; the field shows its whole part.
QString periodText(double period)
{
    // Ruled out before the cast below, since converting NaN or too large a double to an integer is
    // undefined. The empty text then counts as a period error until a number is typed.
    if (!std::isfinite(period) || std::abs(period) > double(std::numeric_limits<int>::max()))
        return {};
    // 30.9 shows as 30, and 0.5 as 0, which parsePeriod refuses.
    return QString::number(static_cast<long long>(std::trunc(period)));
}

QString trimmedOfSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// m_account is declared before the fields, so it is filled first and they read from it, not from
// the moved-from argument. Hosts are joined with a comma and a space, which parseHosts splits and
// trims again.
EditAccountViewModel::EditAccountViewModel(Account account, OnSave onSave, QObject* parent)
    : QObject(parent),
      m_account(std::move(account)),
      m_onSave(std::move(onSave)),
      m_issuer(m_account.issuer),
      m_label(m_account.label),
      m_folderPath(m_account.folderPath.value_or(QString())),
      m_icon(m_account.icon.value_or(QString())),
      m_hostsText(m_account.hosts ? m_account.hosts->join(QStringLiteral(", ")) : QString()),
      m_secretText(Base32::encode(m_account.secret)),
      m_period(periodText(m_account.period)),
      m_excludedFromWatch(m_account.isExcludedFromWatch),
      m_cliEnabled(m_account.isCliEnabled)
{
    m_notifier.reset();
}

EditAccountViewModel::~EditAccountViewModel() = default;

void EditAccountViewModel::setIssuer(const QString& value)
{
    m_issuer = value;
    m_notifier.notify();
}

void EditAccountViewModel::setLabel(const QString& value)
{
    m_label = value;
    m_notifier.notify();
}

void EditAccountViewModel::setFolderPath(const QString& value)
{
    m_folderPath = value;
    m_notifier.notify();
}

void EditAccountViewModel::setIcon(const QString& value)
{
    m_icon = value;
    m_notifier.notify();
}

void EditAccountViewModel::setHostsText(const QString& value)
{
    m_hostsText = value;
    m_notifier.notify();
}

void EditAccountViewModel::setSecretText(const QString& value)
{
    m_secretText = value;
    m_notifier.notify();
}

void EditAccountViewModel::setPeriod(const QString& value)
{
    m_period = value;
    m_notifier.notify();
}

void EditAccountViewModel::setExcludedFromWatch(bool value)
{
    m_excludedFromWatch = value;
    m_notifier.notify();
}

void EditAccountViewModel::setCliEnabled(bool value)
{
    m_cliEnabled = value;
    m_notifier.notify();
}

void EditAccountViewModel::setSecretRevealed(bool revealed)
{
    if (revealed && m_locked)
        return;
    if (m_secretRevealed == revealed)
        return;
    m_secretRevealed = revealed;
    m_notifier.notify();
}

void EditAccountViewModel::setLocked(bool locked)
{
    if (m_locked == locked)
        return;
    m_locked = locked;
    // Unlocking again does not bring the key back into view by itself.
    if (locked)
        m_secretRevealed = false;
    // One call after both flags are settled, because locked, canReveal and secretRevealed all
    // depend on them.
    m_notifier.notify();
}

void EditAccountViewModel::fail(const QString& message)
{
    m_errorMessage = message;
    m_notifier.notify();
}

void EditAccountViewModel::dismissError()
{
    if (m_errorMessage.isEmpty())
        return;
    m_errorMessage.clear();
    m_notifier.notify();
}

std::optional<int> EditAccountViewModel::parsePeriod(const QString& text)
{
    qsizetype at = 0;
    bool negative = false;
    // "+45" gives 45. "-5" is read to its end and then refused by the sign test, a lone sign by
    // the length test.
    if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-'))) {
        negative = text[at] == QLatin1Char('-');
        ++at;
    }
    if (at == text.size())
        return std::nullopt;
    long long value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Tested after each digit, so value stays within int before the next multiplication and
        // cannot overflow: 2147483647 passes, 2147483648 is refused at its last digit.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    if (negative || value <= 0)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<QStringList> EditAccountViewModel::parseHosts(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QStringList hosts;
    for (const QString& part : text.split(QLatin1Char(','))) {
        // "a, ,b" gives two hosts, and "," alone gives a list with none.
        const QString host = trimmedOfSpacesAndTabs(part);
        if (!host.isEmpty())
            hosts.append(host);
    }
    return hosts;
}

bool EditAccountViewModel::save()
{
    if (!canSave() || m_saved)
        return false;
    QByteArray secret;
    try {
        secret = Base32::decode(m_secretText);
    } catch (const Base32Error&) {
        fail(QStringLiteral("Invalid Base32 secret key. Please check the format."));
        return false;
    }
    // A key of only blanks, dashes or padding decodes to nothing, and no code could come from it:
    // saving it would lose the account's working key.
    if (secret.isEmpty()) {
        fail(QStringLiteral("The secret key is empty. Please enter the key the service gave you."));
        return false;
    }
    const std::optional<int> period = parsePeriod(m_period);
    if (!period) {
        fail(periodError());
        return false;
    }
    // Starting from the stored account keeps what the form does not edit, such as its id and
    // creation time.
    Account edited = m_account;
    edited.issuer = m_issuer;
    edited.label = m_label;
    edited.folderPath = AccountListViewModel::normalizeFolderPath(m_folderPath);
    // An empty field means no icon, the reverse of the constructor's value_or.
    edited.icon = m_icon.isEmpty() ? std::nullopt : std::optional<QString>(m_icon);
    edited.secret = secret;
    edited.period = double(*period);
    edited.isExcludedFromWatch = m_excludedFromWatch;
    edited.hosts = parseHosts(m_hostsText);
    edited.isCliEnabled = m_cliEnabled;
    // Set before the callback, so a save called from within it is refused and cannot hand the
    // account over twice.
    m_saved = true;
    if (m_onSave)
        m_onSave(edited);
    emit closeRequested();
    return true;
}

void EditAccountViewModel::cancel()
{
    emit closeRequested();
}

} // namespace kestrow::accounts

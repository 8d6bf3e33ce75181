#include "AuthenticatorUI/audit/AuditLogViewModel.h"

#include "AuthenticatorUI/audit/AuditPresentation.h"
#include "platform/Error.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace kestrow {

namespace {

QVariantMap row(const QString& label, const QString& value, bool mono)
{
    return {{QStringLiteral("kind"), QStringLiteral("row")},
            {QStringLiteral("label"), label},
            {QStringLiteral("value"), value},
            {QStringLiteral("mono"), mono}};
}

QVariantMap divider() { return {{QStringLiteral("kind"), QStringLiteral("divider")}}; }

QVariantMap section(const QString& title, const QVariantList& parts)
{
    return {{QStringLiteral("title"), title.toUpper()}, {QStringLiteral("parts"), parts}};
}

template <typename Process>
QVariantList processRows(const Process& process)
{
    QVariantList parts{row(QStringLiteral("Process"), process.processName, false), divider(),
                       row(QStringLiteral("PID"), QString::number(process.pid), false)};
    if (process.bundleIdentifier)
        parts << divider() << row(QStringLiteral("Bundle ID"), *process.bundleIdentifier, true);
    return parts;
}

QString mediumDate(const QDate& date) { return QLocale().toString(date, QStringLiteral("MMM d, yyyy")); }

QString plural(qint64 count, const char* one, const char* many)
{
    return QString::fromLatin1(count == 1 ? one : many).arg(count);
}

} // namespace

AuditLogViewModel::AuditLogViewModel(QStringList paths, std::optional<Filter> filter, ChainVerifier verifier,
                                     Clock clock, QObject* parent)
    : QObject(parent), m_paths(std::move(paths)), m_filter(std::move(filter)), m_verifier(std::move(verifier)),
      m_clock(std::move(clock))
{
}

QString AuditLogViewModel::state() const
{
    if (m_loading)
        return QStringLiteral("loading");
    if (m_loadError)
        return QStringLiteral("error");
    return m_entries.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QString AuditLogViewModel::filterLabel() const
{
    if (!m_filter)
        return {};
    if (m_filter->itemName && !m_filter->itemName->isEmpty())
        return *m_filter->itemName;
    return m_filter->itemId.left(8).toUpper();
}

QString AuditLogViewModel::filterCaption() const
{
    return m_filter ? QStringLiteral("Filtered to ") + filterLabel() : QString();
}

QString AuditLogViewModel::summaryTitle() const
{
    return QString::number(m_entries.size())
        + (m_filter ? QStringLiteral(" Events for This Item") : QStringLiteral(" Recorded Events"));
}

QString AuditLogViewModel::dateRangeText() const
{
    if (m_entries.isEmpty())
        return {};
    const QDate oldest = m_entries.first().record.timestamp.toLocalTime().date();
    const QDate newest = m_entries.last().record.timestamp.toLocalTime().date();
    if (oldest == newest)
        return mediumDate(oldest);
    return mediumDate(oldest) + QStringLiteral(" \u2013 ") + mediumDate(newest);
}

QString AuditLogViewModel::chainSymbol() const
{
    return m_chainIntact ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("exclamationmark.triangle.fill");
}

QString AuditLogViewModel::chainColor() const
{
    if (m_chainIntact)
        return QStringLiteral("success");
    return m_chainChecked ? QStringLiteral("danger") : QStringLiteral("warning");
}

QString AuditLogViewModel::undecodedText() const
{
    if (m_undecoded == 0)
        return {};
    return plural(m_undecoded, "%1 line of the log could not be read", "%1 lines of the log could not be read");
}

QString AuditLogViewModel::emptyStateMessage() const
{
    if (!m_filter)
        return QStringLiteral("CLI access events will appear here once\nyou use the command line interface.");
    return QStringLiteral("No CLI or bridge events are recorded for\n") + filterLabel() + QStringLiteral(".");
}

int AuditLogViewModel::visibleCount() const
{
    const int n = static_cast<int>(m_entries.size());
    return m_visibleCount < 1 ? 0 : std::min(m_visibleCount, n);
}

int AuditLogViewModel::remainingCount() const
{
    return std::max(0, static_cast<int>(m_entries.size()) - m_visibleCount);
}

QVariantList AuditLogViewModel::rows() const
{
    QVariantList out;
    const int n = static_cast<int>(m_entries.size());
    const int shown = visibleCount();
    out.reserve(shown);
    for (int index = n - 1; index >= n - shown; --index) {
        const AuditRecordInfo& record = m_entries.at(index).record;
        QVariantMap map = originLine(record);
        const QString title = audit::commandTitle(record.command);
        const QString when = relativeTimeText(record.timestamp, m_builtAt);
        const QString approval = audit::approvalText(record.approvedBy);
        map.insert(QStringLiteral("index"), index);
        map.insert(QStringLiteral("title"), title);
        map.insert(QStringLiteral("symbol"), audit::commandSymbol(record.command));
        map.insert(QStringLiteral("color"), audit::commandColor(record.command));
        map.insert(QStringLiteral("relativeTime"), when);
        map.insert(QStringLiteral("approvalText"), approval);
        map.insert(QStringLiteral("approvalColor"), audit::approvalColor(record.approvedBy));
        QStringList spoken{title};
        for (const char* key : {"source", "item"}) {
            const QString part = map.value(QLatin1String(key)).toString();
            if (!part.isEmpty())
                spoken << part;
        }
        spoken << when << approval;
        map.insert(QStringLiteral("accessibleName"), spoken.join(QStringLiteral(", ")));
        out.append(map);
    }
    return out;
}

void AuditLogViewModel::reload()
{
    m_loading = true;
    m_loadError.reset();
    emit changed();
    try {
        AuditLogRead read = AuditLogReader::loadEntries(m_paths);
        m_entries = m_filter ? AuditLogReader::filterEntries(read.entries, m_filter->itemId) : std::move(read.entries);
        m_undecoded = read.undecodedLines;
        m_visibleCount = std::min(kPageSize, static_cast<int>(m_entries.size()));
    } catch (const Error& error) {
        m_loadError = error.message();
    } catch (const std::exception& error) {
        m_loadError = QString::fromUtf8(error.what());
    }
    checkChain();
    m_builtAt = m_clock();
    m_loading = false;
    emit changed();
}

void AuditLogViewModel::checkChain()
{
    // The reader skips what does not decode, so only the host's verifier may call the log intact.
    m_chainChecked = false;
    m_chainIntact = false;
    if (!m_verifier) {
        m_chainText = QStringLiteral("Hash chain not checked");
    } else {
        try {
            const AuditChainCheck check = m_verifier();
            m_chainChecked = true;
            m_chainIntact = check.valid;
            if (check.valid)
                m_chainText = plural(check.entriesChecked, "Hash chain intact: %1 entry checked",
                                     "Hash chain intact: %1 entries checked");
            else if (check.firstBrokenLine)
                m_chainText = QStringLiteral("Hash chain broken at line %1").arg(*check.firstBrokenLine);
            else if (check.tailMissing)
                m_chainText = QStringLiteral("Hash chain broken: entries recorded as written are missing from the log");
            else
                m_chainText = QStringLiteral("Hash chain broken");
        } catch (const Error& error) {
            m_chainText = QStringLiteral("Hash chain not checked: ") + error.message();
        } catch (const std::exception& error) {
            m_chainText = QStringLiteral("Hash chain not checked: ") + QString::fromUtf8(error.what());
        }
    }
}

bool AuditLogViewModel::canClear() const
{
    return m_clearing && !m_filter && !m_loading && !m_clearingRuns && !m_entries.isEmpty();
}

QString AuditLogViewModel::clearConfirmationMessage() const
{
    return QStringLiteral("This will permanently delete all ") + QString::number(m_entries.size())
        + QStringLiteral(" audit log entries. This action cannot be undone.");
}

void AuditLogViewModel::clearLog()
{
    if (!canClear())
        return;
    m_clearingRuns = true;
    m_clearError.clear();
    emit changed();
    QPointer<AuditLogViewModel> self(this);
    m_clearing->authenticate(QStringLiteral("clear the audit log"), [self](bool allowed) {
        if (!self)
            return;
        self->m_clearingRuns = false;
        if (allowed) {
            try {
                self->m_clearing->clear();
                self->m_entries.clear();
                self->m_visibleCount = 0;
                self->m_undecoded = 0;
                self->m_loadError.reset();
                self->checkChain();
            } catch (const Error& error) {
                self->m_clearError = error.message();
            } catch (const std::exception& error) {
                self->m_clearError = QString::fromUtf8(error.what());
            }
        }
        emit self->changed();
    });
}

void AuditLogViewModel::loadOlderEntries()
{
    const int n = static_cast<int>(m_entries.size());
    const int widened = std::min(m_visibleCount + kPageSize, n);
    if (widened == m_visibleCount)
        return;
    m_visibleCount = widened;
    emit changed();
}

void AuditLogViewModel::openEntry(int index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    m_detail = entryDetail(m_entries.at(index));
    emit detailChanged();
}

void AuditLogViewModel::closeEntry()
{
    if (m_detail.isEmpty())
        return;
    m_detail.clear();
    emit detailChanged();
}

QVariantMap AuditLogViewModel::originLine(const AuditRecordInfo& record)
{
    QString source;
    if (record.caller)
        source = record.caller->parentProcess ? record.caller->parentProcess->processName : record.caller->processName;
    else if (record.sshAgent && record.sshAgent->instigator)
        source = record.sshAgent->instigator->name;
    else if (record.sshAgent && record.sshAgent->peer)
        source = record.sshAgent->peer->name;
    QString item;
    bool mono = false;
    if (record.itemName && !record.itemName->isEmpty()) {
        item = *record.itemName;
    } else if (!record.itemId.isEmpty()) {
        item = record.itemId.size() > 8 ? record.itemId.left(8) + QChar(0x2026) : record.itemId;
        mono = true;
    }
    return {{QStringLiteral("source"), source}, {QStringLiteral("item"), item}, {QStringLiteral("itemMono"), mono}};
}

QString AuditLogViewModel::relativeTimeText(const QDateTime& when, const QDateTime& now)
{
    const qint64 seconds = when.secsTo(now);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    QString amount;
    if (magnitude < 1)
        return QStringLiteral("now");
    if (magnitude < 60)
        amount = QStringLiteral("%1 sec.").arg(magnitude);
    else if (magnitude < 3600)
        amount = QStringLiteral("%1 min.").arg(magnitude / 60);
    else if (magnitude < 86400)
        amount = QStringLiteral("%1 hr.").arg(magnitude / 3600);
    else if (magnitude < 7 * 86400)
        amount = plural(magnitude / 86400, "%1 day", "%1 days");
    else if (magnitude < 30 * 86400)
        amount = QStringLiteral("%1 wk.").arg(magnitude / (7 * 86400));
    else if (magnitude < 365 * 86400)
        amount = QStringLiteral("%1 mo.").arg(magnitude / (30 * 86400));
    else
        amount = QStringLiteral("%1 yr.").arg(magnitude / (365 * 86400));
    return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

QString AuditLogViewModel::processReferenceText(const AuditProcessRef& ref)
{
    QString text = ref.name + QStringLiteral(" (PID ") + QString::number(ref.pid);
    if (ref.path)
        text += QStringLiteral(", ") + *ref.path;
    return text + QStringLiteral(")");
}

QVariantMap AuditLogViewModel::entryDetail(const AuditEntryInfo& entry)
{
    const AuditRecordInfo& record = entry.record;
    QVariantList sections;

    QVariantList event{row(QStringLiteral("Command"), audit::commandTitle(record.command), false)};
    if (record.itemName && !record.itemName->isEmpty())
        event << divider() << row(QStringLiteral("Item"), *record.itemName, false);
    event << divider() << row(QStringLiteral("Item ID"), record.itemId, true) << divider()
          << row(QStringLiteral("Approved By"), audit::approvalText(record.approvedBy), false);
    sections << section(QStringLiteral("Event"), event);

    if (record.caller) {
        sections << section(QStringLiteral("Caller"), processRows(*record.caller));
        if (record.caller->parentProcess)
            sections << section(QStringLiteral("Invoked By"), processRows(*record.caller->parentProcess));
    }

    if (record.sshAgent) {
        const AuditSSHAgentInfo& agent = *record.sshAgent;
        QVariantList parts;
        if (agent.targetHost)
            parts << row(QStringLiteral("Target Host"), *agent.targetHost, false) << divider();
        if (agent.peer)
            parts << row(QStringLiteral("Requested By"), processReferenceText(*agent.peer), false);
        if (agent.instigator)
            parts << divider() << row(QStringLiteral("Instigator"), processReferenceText(*agent.instigator), false);
        if (!agent.ancestry.isEmpty()) {
            QStringList names;
            for (auto it = agent.ancestry.crbegin(); it != agent.ancestry.crend(); ++it)
                names << it->name;
            parts << divider() << row(QStringLiteral("Parent Chain"), names.join(QStringLiteral(" -> ")), false);
        }
        sections << section(QStringLiteral("SSH Agent"), parts);
    }

    QVariantList chain{row(QStringLiteral("Entry Hash"), entry.entryHash, true)};
    if (entry.previousHash)
        chain << divider() << row(QStringLiteral("Previous Hash"), *entry.previousHash, true);
    chain << divider() << row(QStringLiteral("Version"), QString::number(entry.version), false);
    sections << section(QStringLiteral("Chain"), chain);

    return {{QStringLiteral("title"), audit::commandTitle(record.command)},
            {QStringLiteral("symbol"), audit::commandSymbol(record.command)},
            {QStringLiteral("color"), audit::commandColor(record.command)},
            {QStringLiteral("timestamp"), QLocale().toString(record.timestamp.toLocalTime(), QLocale::LongFormat)},
            {QStringLiteral("sections"), sections}};
}

} // namespace kestrow

/*
 * Turns the audit log files into the values the audit screen binds to. A load runs in two stages:
 * reload() reads the files on the calling thread and decodes just enough for a provisional page,
 * then a worker decodes everything, runs the verifier and queues settle() to replace the
 * provisional values. A generation number ties each result to its load. Row indexes count over all
 * entries, so rows() and openEntry() subtract m_firstIndex to reach the part that is held. State
 * is changed first and published afterwards by one notify() call.
 */
#include "AuthenticatorUI/audit/AuditLogViewModel.h"

#include "AuthenticatorUI/audit/AuditPresentation.h"
#include "AuthenticatorUI/design/RelativeTime.h"
#include "platform/Error.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace kestrow {

namespace {

// The kind key tells the view which sort of part it has; a divider carries nothing else.
QVariantMap row(const QString& label, const QString& value, bool mono)
{
    return {{QStringLiteral("kind"), QStringLiteral("row")},
            {QStringLiteral("label"), label},
            {QStringLiteral("value"), value},
            {QStringLiteral("mono"), mono}};
}

QVariantMap divider()
{
    return {{QStringLiteral("kind"), QStringLiteral("divider")}};
}

// Titles are upper-cased here, so "Event" reaches the view as "EVENT".
QVariantMap section(const QString& title, const QVariantList& parts)
{
    return {{QStringLiteral("title"), title.toUpper()}, {QStringLiteral("parts"), parts}};
}

// A template because it serves both a caller and that caller's parent process; it needs only
// processName, pid and an optional bundleIdentifier.
template <typename Process>
QVariantList processRows(const Process& process)
{
    QVariantList parts{row(QStringLiteral("Process"), process.processName, false), divider(),
                       row(QStringLiteral("PID"), QString::number(process.pid), false)};
    if (process.bundleIdentifier)
        parts << divider() << row(QStringLiteral("App ID"), *process.bundleIdentifier, true);
    return parts;
}

// The locale supplies the month name, while the order of month, day and year is fixed by the
// pattern.
QString mediumDate(const QDate& date)
{
    return QLocale().toString(date, QStringLiteral("MMM d, yyyy"));
}

// Both texts must contain %1. Only a count of exactly 1 takes the first form, so 0 reads as a
// plural.
QString plural(qint64 count, const char* one, const char* many)
{
    return QString::fromLatin1(count == 1 ? one : many).arg(count);
}

} // namespace

// Nothing is read here. m_loading starts as true, so the state is "loading" until the first
// reload() has run.
AuditLogViewModel::AuditLogViewModel(QStringList paths, std::optional<Filter> filter, ChainVerifier verifier,
                                     Clock clock, QObject* parent)
    : QObject(parent),
      m_paths(std::move(paths)),
      m_filter(std::move(filter)),
      m_verifier(std::move(verifier)),
      m_clock(std::move(clock))
{
    m_notifier.reset();
}

AuditLogViewModel::~AuditLogViewModel()
{
    // Destroying a joinable std::thread ends the program, and the worker still uses this object to
    // post its result. A settle() call already queued is dropped by Qt together with its receiver.
    joinWorker();
}

// Blocks the calling thread until the worker is done, including a verifier run that is still going
// on.
void AuditLogViewModel::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

QString AuditLogViewModel::state() const
{
    // The order matters: a load in progress hides an earlier error, and an error hides entries
    // still held from an earlier load.
    if (m_loading)
        return QStringLiteral("loading");
    if (m_loadError)
        return QStringLiteral("error");
    return m_count == 0 ? QStringLiteral("empty") : QStringLiteral("list");
}

QString AuditLogViewModel::filterLabel() const
{
    if (!m_filter)
        return {};
    if (m_filter->itemName && !m_filter->itemName->isEmpty())
        return *m_filter->itemName;
    // Without a name the start of the id stands in: "a1b2c3d4-e5f6" gives "A1B2C3D4".
    return m_filter->itemId.left(8).toUpper();
}

QString AuditLogViewModel::filterCaption() const
{
    return m_filter ? QStringLiteral("Filtered to ") + filterLabel() : QString();
}

QString AuditLogViewModel::summaryTitle() const
{
    return QString::number(m_count) +
           (m_filter ? QStringLiteral(" Events for This Item") : QStringLiteral(" Recorded Events"));
}

QString AuditLogViewModel::dateRangeText() const
{
    if (m_entries.isEmpty())
        return {};
    // While the log is being checked m_entries holds only the newest page, so its first entry
    // would make the range too short; m_oldest carries the start of the whole log.
    const QDate oldest = (m_oldest.isValid() ? m_oldest : m_entries.first().record.timestamp).toLocalTime().date();
    const QDate newest = m_entries.last().record.timestamp.toLocalTime().date();
    // The comparison uses local days, so two times on one local day give a single date even if
    // their UTC dates differ.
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
    // Three outcomes share two symbols: intact is success, a check that found a break is danger,
    // and a check that has not finished or could not run is warning.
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
    const int n = static_cast<int>(m_count);
    // m_visibleCount is held within the count, so rows() never starts its walk below the first
    // entry.
    return m_visibleCount < 1 ? 0 : std::min(m_visibleCount, n);
}

int AuditLogViewModel::remainingCount() const
{
    // With 250 entries and 100 shown this gives 150.
    return std::max(0, static_cast<int>(m_count) - m_visibleCount);
}

// Builds the visible rows newest first, walking down from the last index. With 250 entries and a
// held page of 100, m_firstIndex is 150: index 249 maps to held position 99 and index 150 to
// position 0.
QVariantList AuditLogViewModel::rows() const
{
    QVariantList out;
    const int n = static_cast<int>(m_count);
    const int shown = visibleCount();
    out.reserve(shown);
    for (int index = n - 1; index >= n - shown; --index) {
        // Before the whole log is decoded only the newest page is held; the rest follows.
        const qint64 held = index - m_firstIndex;
        // If older entries are requested while the check runs, index 149 maps to -1 and the list
        // ends there. The rows then stay fewer than visibleCount() until settle() brings in the
        // rest.
        if (held < 0 || held >= m_entries.size())
            break;
        const AuditRecordInfo& record = m_entries.at(held).record;
        QVariantMap map = originLine(record);
        const QString title = audit::commandTitle(record.command);
        // Ages are measured from the time of the load, not from now, so repeated calls give the
        // same text until the next reload().
        const QString when = relativeTimeText(record.timestamp, m_builtAt);
        const QString approval = audit::approvalText(record.approvedBy);
        // This is the index among all entries, the form openEntry() expects.
        map.insert(QStringLiteral("index"), index);
        map.insert(QStringLiteral("title"), title);
        map.insert(QStringLiteral("symbol"), audit::commandSymbol(record.command));
        map.insert(QStringLiteral("color"), audit::commandColor(record.command));
        map.insert(QStringLiteral("relativeTime"), when);
        map.insert(QStringLiteral("approvalText"), approval);
        map.insert(QStringLiteral("approvalColor"), audit::approvalColor(record.approvedBy));
        QStringList spoken{title};
        // Both keys come from originLine(); empty parts are left out so the spoken name has no
        // stray commas.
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

bool AuditLogViewModel::matches(const AuditEntryInfo& entry) const
{
    // Compares the whole id without regard to case; without a filter every entry matches.
    return !m_filter || entry.record.itemId.compare(m_filter->itemId, Qt::CaseInsensitive) == 0;
}

void AuditLogViewModel::reload()
{
    // The old worker has to end before m_worker is assigned below, since assigning to a joinable
    // std::thread ends the program.
    joinWorker();
    // The joined worker may have queued its settle() already; the new number makes that late
    // result void.
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_loadError.reset();
    m_readFailure.reset();
    // Publishes the loading state before the files are read on this thread.
    m_notifier.notify();

    QList<AuditLogLines> files;
    qint64 lineCount = 0;
    for (const QString& path : m_paths) {
        try {
            files.append(AuditLogReader::readLogLines(path));
            lineCount += files.last().lines.size();
        } catch (const Error& error) {
            // value_or keeps the first failure, so a later bad file does not replace its message.
            m_readFailure = m_readFailure.value_or(error.message());
        } catch (const std::exception& error) {
            m_readFailure = m_readFailure.value_or(QString::fromUtf8(error.what()));
        }
    }
    // Nothing read and a file that could not be: the error, and the entries of an earlier load
    // stay held for when a later load succeeds.
    const bool failed = m_readFailure && lineCount == 0;
    if (failed) {
        m_loadError = m_readFailure;
        files.clear();
    } else {
        // A cheap look for the item's id before any JSON is parsed; the whole pass decides.
        const QByteArray needle = m_filter ? m_filter->itemId.toLatin1() : QByteArray();
        // An empty needle lets every line through. With a filter, a line that has the id in some
        // other field passes too, which is why matches() decides again after parsing.
        const auto mayMatch = [&needle](QByteArrayView line) {
            return needle.isEmpty() ||
                   QLatin1String(line.data(), line.size()).contains(QLatin1String(needle), Qt::CaseInsensitive);
        };
        // Until every line is decoded: the lines that may hold an entry are counted, the newest page
        // of each file is decoded from its end and the oldest entry from its start.
        qint64 count = 0;
        QDateTime oldest;
        QList<AuditLogRead> tails;
        for (const AuditLogLines& file : files) {
            AuditLogRead tail;
            // Walks backwards and prepends, so the tail stays oldest first and parsing stops once
            // a page is full, however long the file is.
            for (qsizetype index = file.lines.size() - 1; index >= 0 && tail.entries.size() < kPageSize; --index) {
                const QByteArrayView line = file.lines.at(index);
                if (!mayMatch(line))
                    continue;
                if (std::optional<AuditEntryInfo> entry = AuditLogReader::parseEntry(line); entry && matches(*entry))
                    tail.entries.prepend(std::move(*entry));
            }
            for (const QByteArrayView line : file.lines) {
                if (!mayMatch(line))
                    continue;
                // Every candidate line is counted, but lines are parsed only until one entry has
                // supplied a time; after that the pass is a plain text search.
                ++count;
                if (oldest.isValid())
                    continue;
                if (std::optional<AuditEntryInfo> entry = AuditLogReader::parseEntry(line); entry && matches(*entry))
                    oldest = entry->record.timestamp;
            }
            // The held tail can lower the date without any further parsing.
            if (!tail.entries.isEmpty() && (!oldest.isValid() || tail.entries.first().record.timestamp < oldest))
                oldest = tail.entries.first().record.timestamp;
            tails.append(std::move(tail));
        }
        QList<AuditEntryInfo> page = AuditLogReader::mergeReads(std::move(tails)).entries;
        // Each file may add a full page: tails of 100 and 60 merge to 160, and the 60 at the front
        // are removed to leave the newest 100.
        if (page.size() > kPageSize)
            page.remove(0, page.size() - kPageSize);
        m_entries = std::move(page);
        // The larger of the two values keeps m_firstIndex from going negative. With 250 candidate
        // lines and a page of 100 the held part starts at 150.
        m_count = std::max<qint64>(count, m_entries.size());
        m_firstIndex = m_count - m_entries.size();
        m_oldest = oldest;
        m_undecoded = 0;
        m_visibleCount = static_cast<int>(std::min<qint64>(kPageSize, m_count));
    }
    m_checking = true;
    // Replaces the verdict of an earlier load, which says nothing about the lines just read.
    applyChain({false, false, QStringLiteral("Checking hash chain\u2026")});
    m_builtAt = m_clock();
    m_loading = false;

    // The whole log decoded and its chain checked off the GUI thread, then handed back to it.
    m_worker = std::thread(
        [this, generation, decode = !failed, files = std::move(files), filter = m_filter, verifier = m_verifier] {
            // The worker uses only its captured copies, so it needs no lock on the members. It
            // touches this object solely as the target of the queued call, and joinWorker() keeps
            // the object alive for that long.
            Settled settled;
            // After a failed read there is nothing to decode, but the chain is still checked.
            if (decode) {
                QList<AuditLogRead> reads;
                for (const AuditLogLines& file : files)
                    reads.append(AuditLogReader::decodeLines(file));
                AuditLogRead merged = AuditLogReader::mergeReads(std::move(reads));
                settled.entries =
                    filter ? AuditLogReader::filterEntries(merged.entries, filter->itemId) : std::move(merged.entries);
                settled.undecoded = merged.undecodedLines;
            }
            settled.chain = chainState(verifier);
            // The queued call makes settle() run on this object's own thread, where the members
            // may be changed.
            QMetaObject::invokeMethod(
                this, [this, generation, settled] { settle(generation, settled); }, Qt::QueuedConnection);
        });
    m_notifier.notify();
}

// Replaces the provisional page and count with the decoded result. A result from an earlier load
// is ignored, because the newer load has its own worker and will settle by itself.
void AuditLogViewModel::settle(quint64 generation, const Settled& settled)
{
    if (generation != m_generation)
        return;
    m_checking = false;
    applyChain(settled.chain);
    // With a load error the worker decoded nothing, so copying its empty list would throw away the
    // entries kept from an earlier load.
    if (!m_loadError) {
        m_entries = settled.entries;
        m_firstIndex = 0;
        m_count = m_entries.size();
        m_oldest = m_entries.isEmpty() ? QDateTime() : m_entries.first().record.timestamp;
        m_undecoded = settled.undecoded;
        // Keeps pages opened during the check and then fits them to the real count: 200 visible
        // with 150 decoded entries becomes 150, and 30 entries give 30.
        m_visibleCount = static_cast<int>(std::min<qint64>(std::max(m_visibleCount, kPageSize), m_count));
        // Nothing decoded and a file that could not be read is reported as an error rather than as
        // an empty log.
        if (m_entries.isEmpty() && m_readFailure)
            m_loadError = m_readFailure;
    }
    m_notifier.notify();
}

// Sets the three values together and does not notify; the callers do that once their other changes
// are made.
void AuditLogViewModel::applyChain(const ChainState& chain)
{
    m_chainChecked = chain.checked;
    m_chainIntact = chain.intact;
    m_chainText = chain.text;
}

// Turns the verifier's result or failure into a text and two flags. It is static and touches no
// members, because reload() runs it on the worker while clearLog() runs it directly.
AuditLogViewModel::ChainState AuditLogViewModel::chainState(const ChainVerifier& verifier)
{
    // The reader skips what does not decode, so only the host's verifier may call the log intact.
    if (!verifier)
        return {false, false, QStringLiteral("Hash chain not checked")};
    try {
        const AuditChainCheck check = verifier();
        if (check.valid)
            return {true, true,
                    plural(check.entriesChecked, "Hash chain intact: %1 entry checked",
                           "Hash chain intact: %1 entries checked")};
        // A known line is the more exact finding, so it is reported ahead of a missing tail.
        if (check.firstBrokenLine)
            return {true, false, QStringLiteral("Hash chain broken at line %1").arg(*check.firstBrokenLine)};
        if (check.tailMissing)
            return {true, false,
                    QStringLiteral("Hash chain broken: entries recorded as written are missing from the log")};
        return {true, false, QStringLiteral("Hash chain broken")};
    } catch (const Error& error) {
        // A verifier that throws leaves the log unchecked, not broken. Catching here also matters
        // on the worker, where an exception leaving the thread function would end the program.
        return {false, false, QStringLiteral("Hash chain not checked: ") + error.message()};
    } catch (const std::exception& error) {
        return {false, false, QStringLiteral("Hash chain not checked: ") + QString::fromUtf8(error.what())};
    }
}

bool AuditLogViewModel::canClear() const
{
    // Clearing waits for the check to end, because a settle() arriving afterwards would put the
    // decoded entries back. A filtered view offers no clearing, as the action covers the whole
    // log.
    return m_clearing && !m_filter && !m_loading && !m_checking && !m_clearingRuns && m_count > 0;
}

QString AuditLogViewModel::clearConfirmationMessage() const
{
    return QStringLiteral("This will permanently delete all ") + QString::number(m_count) +
           QStringLiteral(" audit log entries. This action cannot be undone.");
}

void AuditLogViewModel::clearLog()
{
    if (!canClear())
        return;
    // Makes canClear() false, so a second call cannot start while the confirmation is open.
    m_clearingRuns = true;
    m_clearError.clear();
    m_notifier.notify();
    // The confirmation may be answered after this object is gone; the guarded pointer then reads
    // as null and the callback does nothing.
    QPointer<AuditLogViewModel> self(this);
    m_clearing->authenticate(QStringLiteral("clear the audit log"), [self](bool allowed) {
        if (!self)
            return;
        // Reset for a refusal as well, otherwise clearing would stay blocked.
        self->m_clearingRuns = false;
        if (allowed) {
            try {
                // Comes before the members are emptied: if it throws, the lines below are skipped
                // and the list stays as it was.
                self->m_clearing->clear();
                self->m_entries.clear();
                self->m_firstIndex = 0;
                self->m_count = 0;
                self->m_oldest = QDateTime();
                self->m_visibleCount = 0;
                self->m_undecoded = 0;
                self->m_loadError.reset();
                // Runs the verifier again on the thread that delivers the answer, so the chain
                // text describes the log after clearing.
                self->applyChain(chainState(self->m_verifier));
            } catch (const Error& error) {
                self->m_clearError = error.message();
            } catch (const std::exception& error) {
                self->m_clearError = QString::fromUtf8(error.what());
            }
        }
        self->m_notifier.notify();
    });
}

void AuditLogViewModel::loadOlderEntries()
{
    const int n = static_cast<int>(m_count);
    // With 250 entries successive calls show 100, 200 and then 250; a further call changes nothing
    // and sends no notification.
    const int widened = std::min(m_visibleCount + kPageSize, n);
    if (widened == m_visibleCount)
        return;
    m_visibleCount = widened;
    m_notifier.notify();
}

void AuditLogViewModel::openEntry(int index)
{
    const qint64 held = index - m_firstIndex;
    // An index outside the held part is ignored, for example an older entry while only the newest
    // page is decoded.
    if (held < 0 || held >= m_entries.size())
        return;
    // The detail is a finished map, so an open one stays unchanged when a reload replaces the
    // entries.
    m_detail = entryDetail(m_entries.at(held));
    m_notifier.notify();
}

void AuditLogViewModel::closeEntry()
{
    if (m_detail.isEmpty())
        return;
    m_detail.clear();
    m_notifier.notify();
}

QVariantMap AuditLogViewModel::originLine(const AuditRecordInfo& record)
{
    QString source;
    // Prefers the process that started the caller: a tool run from a terminal shows the terminal's
    // name. SSH agent records use the instigator and then the peer, and only when there is no
    // caller.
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
        // An id longer than 8 characters is cut and marked: "a1b2c3d4e5" becomes "a1b2c3d4" plus
        // an ellipsis, while one of exactly 8 is shown whole.
        item = record.itemId.size() > 8 ? record.itemId.left(8) + QChar(0x2026) : record.itemId;
        mono = true;
    }
    return {{QStringLiteral("source"), source}, {QStringLiteral("item"), item}, {QStringLiteral("itemMono"), mono}};
}

QString AuditLogViewModel::relativeTimeText(const QDateTime& when, const QDateTime& now)
{
    return design::relativeTimeText(when, now);
}

// Gives "git (PID 42, /usr/bin/git)", or "git (PID 42)" when no path was recorded.
QString AuditLogViewModel::processReferenceText(const AuditProcessRef& ref)
{
    QString text = ref.name + QStringLiteral(" (PID ") + QString::number(ref.pid);
    if (ref.path)
        text += QStringLiteral(", ") + *ref.path;
    return text + QStringLiteral(")");
}

// Builds the sections in display order. The event and chain sections are present for every entry;
// those for the caller, its parent and the SSH agent appear only when the record has that data.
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
        // The host row brings its divider after it, while the later optional rows put theirs in
        // front.
        if (agent.targetHost)
            parts << row(QStringLiteral("Target Host"), *agent.targetHost, false) << divider();
        if (agent.peer)
            parts << row(QStringLiteral("Requested By"), processReferenceText(*agent.peer), false);
        if (agent.instigator)
            parts << divider() << row(QStringLiteral("Instigator"), processReferenceText(*agent.instigator), false);
        if (!agent.ancestry.isEmpty()) {
            QStringList names;
            // Joined from the last element to the first: a list of ssh, zsh, Terminal reads
            // "Terminal -> zsh -> ssh".
            for (auto it = agent.ancestry.crbegin(); it != agent.ancestry.crend(); ++it)
                names << it->name;
            parts << divider() << row(QStringLiteral("Parent Chain"), names.join(QStringLiteral(" -> ")), false);
        }
        sections << section(QStringLiteral("SSH Agent"), parts);
    }

    QVariantList chain{row(QStringLiteral("Entry Hash"), entry.entryHash, true)};
    // The previous hash is optional in a record, so its row and divider are added together or not
    // at all.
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

#pragma once

#include "AuthenticatorData/AuditLogReader.h"
#include "AuthenticatorUI/design/PropertyNotifier.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <thread>

namespace kestrow {

// What the host's verifier found for the log the host writes.
struct AuditChainCheck {
    bool valid = false;
    qint64 entriesChecked = 0;
    std::optional<qint64> firstBrokenLine;
    bool tailMissing = false;
};

// The audit log screen's state: the log read whole on every load, oldest first, the newest 100
// shown and older pages added on request, the summary with the chain check and the count of lines
// that did not decode, and the detail of a pressed entry. Reading is lenient (a bad line is
// skipped), so the summary never calls a log intact that the verifier did not check.
//
// A load decodes only the newest page at once, so a long log shows without waiting for the rest;
// every line is then decoded and the chain checked on a worker thread (`checking` meanwhile, when
// the count is that of the lines and the chain reads as being checked, with no success mark).
class AuditLogViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged) // "loading", "error", "list" or "empty"
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(bool filtered READ filtered CONSTANT)
    Q_PROPERTY(QString filterCaption READ filterCaption CONSTANT)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY summaryTitleChanged)
    Q_PROPERTY(QString dateRangeText READ dateRangeText NOTIFY dateRangeTextChanged)
    Q_PROPERTY(QString chainText READ chainText NOTIFY chainTextChanged)
    Q_PROPERTY(bool chainIntact READ chainIntact NOTIFY chainIntactChanged)
    Q_PROPERTY(QString chainSymbol READ chainSymbol NOTIFY chainSymbolChanged)
    Q_PROPERTY(QString chainColor READ chainColor NOTIFY chainColorChanged)
    Q_PROPERTY(QString undecodedText READ undecodedText NOTIFY undecodedTextChanged)
    Q_PROPERTY(QString emptyStateMessage READ emptyStateMessage CONSTANT)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY visibleCountChanged)
    Q_PROPERTY(int remainingCount READ remainingCount NOTIFY remainingCountChanged)
    Q_PROPERTY(bool canClear READ canClear NOTIFY canClearChanged)
    Q_PROPERTY(QString clearConfirmationMessage READ clearConfirmationMessage NOTIFY clearConfirmationMessageChanged)
    Q_PROPERTY(QString clearError READ clearError NOTIFY clearErrorChanged)
    Q_PROPERTY(bool clearing READ clearing NOTIFY clearingChanged)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(bool detailOpen READ detailOpen NOTIFY detailOpenChanged)

public:
    static constexpr int kPageSize = 100;

    struct Filter {
        QString itemId;
        std::optional<QString> itemName;
    };
    using ChainVerifier = std::function<AuditChainCheck()>;
    using Clock = std::function<QDateTime()>;
    // Clearing the log: the owner of the device confirms first (`done(true)` when they did), then
    // the host's clear removes the log and keeps the chain's head, so a later verification
    // reports the clearing. The clear throws when the log cannot be removed.
    struct Clearing {
        std::function<void(const QString& reason, std::function<void(bool)> done)> authenticate;
        std::function<void()> clear;
    };

    // `paths` are the candidate log files in order; `verifier` checks the chain of the host's log
    // and throws when it cannot (the summary then says the chain was not checked).
    // `verifier` is called on a worker thread.
    AuditLogViewModel(QStringList paths, std::optional<Filter> filter, ChainVerifier verifier,
                      Clock clock = &QDateTime::currentDateTimeUtc, QObject* parent = nullptr);
    ~AuditLogViewModel() override;

    bool loading() const { return m_loading; }
    // Whether the whole log is still being decoded and its chain checked.
    bool checking() const { return m_checking; }
    QString state() const;
    QString loadError() const { return m_loadError.value_or(QString()); }
    bool filtered() const { return m_filter.has_value(); }
    QString filterCaption() const;
    QString summaryTitle() const;
    QString dateRangeText() const;
    QString chainText() const { return m_chainText; }
    bool chainIntact() const { return m_chainIntact; }
    QString chainSymbol() const;
    QString chainColor() const;
    QString undecodedText() const;
    QString emptyStateMessage() const;
    QVariantList rows() const;
    int visibleCount() const;
    int remainingCount() const;
    QVariantMap detail() const { return m_detail; }
    bool detailOpen() const { return !m_detail.isEmpty(); }

    // The entries held: all of them once `checking` is over, the newest page before.
    const QList<AuditEntryInfo>& entries() const { return m_entries; }
    // How many entries the summary counts (the lines that may hold one while `checking`).
    int entryCount() const { return static_cast<int>(m_count); }

    // Offers "Clear Log" on the whole log's view; without it the view offers no clearing.
    void setClearing(Clearing clearing)
    {
        m_clearing = std::move(clearing);
        m_notifier.notify();
    }
    bool canClear() const;
    QString clearConfirmationMessage() const;
    QString clearError() const { return m_clearError; }
    bool clearing() const { return m_clearingRuns; }

    // After "Clear" in the confirmation: asks the device owner, then clears. A refusal changes
    // nothing; a failed removal is shown and the entries stay.
    Q_INVOKABLE void clearLog();

    // Reads every candidate file and checks the chain; the list starts again at its first page.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void loadOlderEntries();
    // Opens the detail of the row at `index` of `entries` (the rows carry it).
    Q_INVOKABLE void openEntry(int index);
    Q_INVOKABLE void closeEntry();

    // One entry's detail: command title, symbol, colour, timestamp text and its sections, each
    // {title, parts: [{kind: "row", label, value, mono} | {kind: "divider"}]}.
    static QVariantMap entryDetail(const AuditEntryInfo& entry);
    // The row's origin: {source (empty when none), item, itemMono}.
    static QVariantMap originLine(const AuditRecordInfo& record);
    static QString relativeTimeText(const QDateTime& when, const QDateTime& now);
    static QString processReferenceText(const AuditProcessRef& ref);

signals:
    // One signal per property, sent only when its value changed.
    void loadingChanged();
    void checkingChanged();
    void stateChanged();
    void loadErrorChanged();
    void summaryTitleChanged();
    void dateRangeTextChanged();
    void chainTextChanged();
    void chainIntactChanged();
    void chainSymbolChanged();
    void chainColorChanged();
    void undecodedTextChanged();
    void rowsChanged();
    void visibleCountChanged();
    void remainingCountChanged();
    void canClearChanged();
    void clearConfirmationMessageChanged();
    void clearErrorChanged();
    void clearingChanged();
    void detailChanged();
    void detailOpenChanged();

private:
    struct ChainState {
        bool checked = false;
        bool intact = false;
        QString text;
    };
    struct Settled {
        QList<AuditEntryInfo> entries;
        qint64 undecoded = 0;
        ChainState chain;
    };

    QString filterLabel() const;
    bool matches(const AuditEntryInfo& entry) const;
    static ChainState chainState(const ChainVerifier& verifier);
    void applyChain(const ChainState& chain);
    void settle(quint64 generation, const Settled& settled);
    void joinWorker();

    QStringList m_paths;
    std::optional<Filter> m_filter;
    ChainVerifier m_verifier;
    Clock m_clock;

    QList<AuditEntryInfo> m_entries;
    qint64 m_firstIndex = 0; // the index of m_entries' first among all the entries
    qint64 m_count = 0;
    QDateTime m_oldest;
    qint64 m_undecoded = 0;
    bool m_loading = true;
    bool m_checking = false;
    std::optional<QString> m_readFailure; // shown when the whole pass finds no entry at all
    quint64 m_generation = 0;
    std::thread m_worker;
    std::optional<QString> m_loadError;
    int m_visibleCount = 0;
    QString m_chainText;
    bool m_chainIntact = false;
    bool m_chainChecked = false;
    QVariantMap m_detail;
    QDateTime m_builtAt;
    std::optional<Clearing> m_clearing;
    QString m_clearError;
    bool m_clearingRuns = false;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow

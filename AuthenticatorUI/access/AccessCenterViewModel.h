#pragma once

#include "activity/AccessCenterSnapshotLoader.h"
#include "activity/AccessInsightSummary.h"

#include "AuthenticatorUI/design/PropertyNotifier.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// The Access Center section's state and rules: what the last refresh loaded, the insight figures
// over it, the grant and session lists, the findings the user has not put away, one grant's
// activity sheet, and the revocations. Every rule and text lives here; the QML only lays it out.
//
// A refresh runs the loader on a worker thread, one at a time: requests made meanwhile collapse
// into one follow-up (reading the vault's items again if any of them asked), and the 5-second
// timer's ticks are dropped, so the GUI thread only starts and applies refreshes.
class AccessCenterViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application for its Access Center section")
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString insightLoadError READ insightLoadError NOTIFY insightLoadErrorChanged)
    Q_PROPERTY(QString warning READ warning NOTIFY warningChanged)
    Q_PROPERTY(QString unreadableLinesText READ unreadableLinesText NOTIFY unreadableLinesTextChanged)
    Q_PROPERTY(bool canRevokeAll READ canRevokeAll NOTIFY canRevokeAllChanged)
    Q_PROPERTY(bool includeHumanSessions READ includeHumanSessions WRITE setIncludeHumanSessions NOTIFY
                   includeHumanSessionsChanged)
    Q_PROPERTY(QVariantMap insights READ insights NOTIFY insightsChanged)
    Q_PROPERTY(QVariantList findings READ findings NOTIFY findingsChanged)
    Q_PROPERTY(QVariantList activeGrants READ activeGrantRows NOTIFY activeGrantsChanged)
    Q_PROPERTY(QVariantList inactiveGrants READ inactiveGrantRows NOTIFY inactiveGrantsChanged)
    Q_PROPERTY(int inactiveGrantCount READ inactiveGrantCount NOTIFY inactiveGrantCountChanged)
    // The expired and revoked grants' fold: its label, whether it is a button, whether they show.
    Q_PROPERTY(QString inactiveGrantsText READ inactiveGrantsText NOTIFY inactiveGrantsTextChanged)
    Q_PROPERTY(bool inactiveGrantsToggle READ inactiveGrantsToggle NOTIFY inactiveGrantsToggleChanged)
    Q_PROPERTY(
        bool showInactiveGrants READ showInactiveGrants WRITE setShowInactiveGrants NOTIFY showInactiveGrantsChanged)
    Q_PROPERTY(QVariantList humanSessions READ humanSessionRows NOTIFY humanSessionsChanged)
    Q_PROPERTY(QVariantList humanActivity READ humanActivityRows NOTIFY humanActivityChanged)
    // Whether a list holds more than it shows ("Show 20 more").
    Q_PROPERTY(bool moreActiveGrants READ moreActiveGrants NOTIFY moreActiveGrantsChanged)
    Q_PROPERTY(bool moreInactiveGrants READ moreInactiveGrants NOTIFY moreInactiveGrantsChanged)
    Q_PROPERTY(bool moreHumanActivity READ moreHumanActivity NOTIFY moreHumanActivityChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(QString emptyDetail READ emptyDetail CONSTANT)
    Q_PROPERTY(bool showsEmptyState READ showsEmptyState NOTIFY showsEmptyStateChanged)
    Q_PROPERTY(QString focusBanner READ focusBanner NOTIFY focusBannerChanged)
    // The "View all" sheet: "folders", "items" or empty (closed), with the rows it captured.
    Q_PROPERTY(QString insightList READ insightList WRITE setInsightList NOTIFY insightListChanged)
    Q_PROPERTY(QString insightListTitle READ insightListTitle NOTIFY insightListTitleChanged)
    Q_PROPERTY(QVariantList insightListRows READ insightListRows NOTIFY insightListRowsChanged)
    Q_PROPERTY(QVariantMap activitySheet READ activitySheet NOTIFY activitySheetChanged)
    Q_PROPERTY(bool activitySheetOpen READ activitySheetOpen NOTIFY activitySheetOpenChanged)
    // The width the section has, told by the view; the arrangement below follows from it and
    // from what there is to list.
    Q_PROPERTY(double layoutWidth READ layoutWidth WRITE setLayoutWidth NOTIFY layoutWidthChanged)
    Q_PROPERTY(ListLayout listLayout READ listLayout NOTIFY listLayoutChanged)
    Q_PROPERTY(bool headerStacked READ headerStacked NOTIFY headerStackedChanged)
    Q_PROPERTY(double directColumnMaxWidth READ directColumnMaxWidth CONSTANT)

public:
    // How the grant and direct-CLI lists are arranged under the insights card.
    enum class ListLayout {
        None,       // nothing to list
        GrantsOnly, // the grants column alone, full width
        TwoColumns, // grants beside the direct CLI sessions and human activity
        Stacked,    // both, one above the other: too narrow for two readable columns
        DirectOnly, // no grant to list: the direct-CLI column alone, kept narrow
    };
    Q_ENUM(ListLayout)

    // Below this width two columns of cards would squeeze their buttons and texts.
    static constexpr double kTwoColumnMinWidth = 720;
    // Below this width the header's switch and "Revoke all" no longer fit on one line.
    static constexpr double kHeaderStackWidth = 480;
    static constexpr double kDirectColumnMaxWidth = 420;
    static constexpr int kRefreshIntervalMs = 5000;
    static constexpr int kTrendDays = 14;
    static constexpr int kPageSize = 20;

    // What the section acts through; the application binds them to the grant store, the audit
    // log, the session files and the settings.
    struct Services {
        std::shared_ptr<AccessCenterSnapshotLoader> loader;
        // Revokes the grant and returns it; throws the store's error.
        std::function<AgentJITGrant(const QUuid& grantID, const QDateTime& now)> revokeGrant;
        // Appends one audit record; throws when it cannot.
        std::function<void(const BridgeAuditRecord& record)> recordAudit;
        // Ends the direct CLI session of the scope (none: the unscoped one) wherever it is held.
        std::function<void(const std::optional<QString>& scope)> endHumanSession;
        // The stored dismissed finding ids (a JSON array), and storing them.
        std::function<QString()> loadDismissedFindingIDs;
        std::function<void(const QString& json)> storeDismissedFindingIDs;
        // Writes an export file where the user chose; throws FileError.
        std::function<void(const QString& path, const QByteArray& bytes)> writeExport;
        std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc;
        QTimeZone zone = QTimeZone::systemTimeZone();
        QLocale locale;
    };

    explicit AccessCenterViewModel(Services services, QObject* parent = nullptr);
    ~AccessCenterViewModel() override;

    // Shown: the timer runs and the section refreshes at once (first showing the last snapshot any
    // screen of the process loaded). Hidden: the timer stops.
    bool active() const { return m_active; }
    void setActive(bool active);

    bool refreshing() const { return m_refreshing; }
    bool loaded() const { return m_loaded; }
    QString loadError() const { return m_loadError.value_or(QString()); }
    QString insightLoadError() const { return m_insightLoadError.value_or(QString()); }
    QString warning() const { return m_warning.value_or(QString()); }
    QString unreadableLinesText() const;
    bool canRevokeAll() const;
    bool includeHumanSessions() const { return m_includeHumanSessions; }
    void setIncludeHumanSessions(bool include);
    bool showInactiveGrants() const { return m_showInactiveGrants; }
    void setShowInactiveGrants(bool show);

    QVariantMap insights() const;
    QVariantList findings() const;
    QVariantList activeGrantRows() const;
    QVariantList inactiveGrantRows() const;
    int inactiveGrantCount() const;
    int activeGrantCount() const;
    bool inactiveGrantsShown() const;
    bool inactiveGrantsToggle() const;
    QString inactiveGrantsText() const;
    QVariantList humanSessionRows() const;
    QVariantList humanActivityRows() const;
    bool moreActiveGrants() const;
    bool moreInactiveGrants() const;
    bool moreHumanActivity() const { return m_summary.humanActivityRecords.size() > m_humanActivityLimit; }
    static QString emptyTitle() { return QStringLiteral("No agent grants"); }
    static QString emptyDetail() { return QStringLiteral("Approved JIT access will appear here."); }
    // No grant of the focus, no session shown and no direct CLI activity.
    bool showsEmptyState() const;
    // "Showing focused grants for " and the focus, or empty without a focus.
    QString focusBanner() const;
    // The focus as the card and the banner name it: the item's name, "Root", or the folder path.
    QString focusLabel() const;
    QVariantMap activitySheet() const;
    QString insightList() const { return m_insightList; }
    void setInsightList(const QString& list);
    QString insightListTitle() const;
    QVariantList insightListRows() const { return m_insightListRows; }
    // A row of the sheet: its focus toggled, the sheet closed.
    Q_INVOKABLE void chooseFromInsightList(const QString& key);
    bool activitySheetOpen() const { return m_sheetGrant.has_value(); }
    double layoutWidth() const { return m_layoutWidth; }
    void setLayoutWidth(double width);
    ListLayout listLayout() const;
    bool headerStacked() const { return m_layoutWidth < kHeaderStackWidth; }
    static double directColumnMaxWidth() { return kDirectColumnMaxWidth; }

    // The request behind every refresh; see the class comment.
    Q_INVOKABLE void refresh(bool refreshVaultMetadata);
    // A vault list changed here or in another process.
    Q_INVOKABLE void vaultChanged() { refresh(true); }
    void timerTick();

    Q_INVOKABLE void revokeGrant(const QString& grantID);
    // Every active grant and every direct CLI session; a failure does not stop the rest, and each
    // one is named afterwards.
    Q_INVOKABLE void revokeAll();
    Q_INVOKABLE void revokeHumanSession(const QString& identifier);

    // The focus of the insights: a folder row's key, an item row's key, or none.
    Q_INVOKABLE void toggleFolderFocus(const QString& key);
    Q_INVOKABLE void toggleItemFocus(const QString& key);
    Q_INVOKABLE void clearFocus();
    Q_INVOKABLE void showMoreActiveGrants() { growLimit(m_activeGrantLimit); }
    Q_INVOKABLE void showMoreInactiveGrants() { growLimit(m_inactiveGrantLimit); }
    Q_INVOKABLE void showMoreHumanActivity();

    // Puts every review and warning finding away, for good; info findings stay.
    Q_INVOKABLE void dismissAllFindings();

    Q_INVOKABLE void openActivity(const QString& grantID);
    Q_INVOKABLE void closeActivity();
    Q_INVOKABLE void setActivityView(const QString& view);    // "commands" or "files"
    Q_INVOKABLE void setCommandFilter(const QString& filter); // "all" or "flagged"
    Q_INVOKABLE void toggleCommandExpanded(const QString& eventID);
    Q_INVOKABLE void showMoreCommands();
    // A command card's text onto the clipboard, as plain text.
    Q_INVOKABLE bool copyCommand(const QString& text);
    // The open grant's activity as JSON at a path or file URL the user picked.
    Q_INVOKABLE void exportActivity(const QUrl& file);
    Q_INVOKABLE QString suggestedExportName() const;

    static QSet<QString> decodeDismissedFindingIDs(const QString& json);
    static QString encodeDismissedFindingIDs(const QSet<QString>& ids);
    // The audit line a revocation writes.
    static BridgeAuditRecord revocationRecord(const AgentJITGrant& grant, const QDateTime& now);

    // The state as loaded, for tests.
    const QList<AgentJITGrant>& grants() const { return m_snapshot.grants; }
    const AccessInsightSummary& summary() const { return m_summary; }

signals:
    // One signal per property, sent only when its value changed.
    void activeChanged();
    void refreshingChanged();
    void loadedChanged();
    void loadErrorChanged();
    void insightLoadErrorChanged();
    void warningChanged();
    void unreadableLinesTextChanged();
    void canRevokeAllChanged();
    void includeHumanSessionsChanged();
    void insightsChanged();
    void findingsChanged();
    void activeGrantsChanged();
    void inactiveGrantsChanged();
    void inactiveGrantCountChanged();
    void inactiveGrantsTextChanged();
    void inactiveGrantsToggleChanged();
    void showInactiveGrantsChanged();
    void humanSessionsChanged();
    void humanActivityChanged();
    void moreActiveGrantsChanged();
    void moreInactiveGrantsChanged();
    void moreHumanActivityChanged();
    void showsEmptyStateChanged();
    void focusBannerChanged();
    void insightListChanged();
    void insightListTitleChanged();
    void insightListRowsChanged();
    void activitySheetChanged();
    void activitySheetOpenChanged();
    void layoutWidthChanged();
    void listLayoutChanged();
    void headerStackedChanged();
    // One refresh was applied (or failed); for tests and the gallery.
    void refreshFinished();

private:
    // What a change may move, as the view reads it: the properties of each group are read again
    // and told only when it concerns them, so a text that follows the clock does not rebuild a
    // list on its own.
    enum Group : unsigned {
        ActiveGroup = 1,
        RefreshingGroup = 2,
        ContentGroup = 4,
        MessagesGroup = 8,
        InsightsGroup = 16,
        ActivitySheetGroup = 32,
        InsightListGroup = 64,
        LayoutGroup = 128,
    };
    void tell(unsigned groups);
    void startRefresh(bool refreshVaultMetadata);
    void finishRefresh(const AccessCenterRefreshOutcome& outcome);
    void applySnapshot(const AccessCenterRefreshSnapshot& snapshot);
    void recomputeInsightSummary();
    // A new focus starts every list at its first page again.
    void setFocus(std::optional<AccessInsightFocus> focus);
    // Revokes and records; returns the failure's message, or none.
    std::optional<QString> revokeOne(const QUuid& grantID);
    void setMessages(std::optional<QString> loadError, std::optional<QString> warning);
    void growLimit(int& limit);
    QVariantMap grantRow(const AgentJITGrant& grant, const QDateTime& now) const;
    QVariantMap recordRow(const BridgeAuditRecord& record, const QDateTime& now) const;
    QString relative(const std::optional<QDateTime>& date, const QDateTime& now) const;
    QList<AgentCommandFinding> visibleFindingsOf(const QList<AgentCommandFinding>& findings) const;

    Services m_services;
    QTimer m_timer;
    bool m_active = false;
    bool m_loaded = false;
    bool m_refreshing = false;
    std::optional<bool> m_pendingVaultMetadata;
    AccessCenterRefreshSnapshot m_snapshot;
    // Commands per grant of this snapshot, filled as rows ask (rows are built on the GUI thread).
    mutable QHash<QUuid, qsizetype> m_commandCounts;
    AccessInsightSummary m_summary;
    std::optional<AccessInsightFocus> m_focus;
    bool m_includeHumanSessions = false;
    bool m_showInactiveGrants = false;
    int m_activeGrantLimit = kPageSize;
    int m_inactiveGrantLimit = kPageSize;
    int m_humanActivityLimit = kPageSize;
    QSet<QString> m_dismissed;
    std::optional<QString> m_loadError;
    std::optional<QString> m_insightLoadError;
    std::optional<QString> m_warning;

    QString m_insightList;
    QVariantList m_insightListRows;
    std::optional<QUuid> m_sheetGrant;
    QString m_sheetView = QStringLiteral("commands");
    QString m_commandFilter = QStringLiteral("all");
    QSet<QUuid> m_expandedCommands;
    int m_commandLimit = kPageSize;
    // Wide until the view says otherwise: a model without a view lays out as on a full window.
    double m_layoutWidth = kTwoColumnMinWidth;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow

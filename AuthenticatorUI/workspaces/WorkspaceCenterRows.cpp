// Each row's map with its details and environment card, every text made here.
#include "AuthenticatorUI/workspaces/WorkspaceCenterRows.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"

#include <QVariantList>

namespace kestrow::WorkspaceCenterRows {

namespace Texts = WorkspaceCenterTexts;

namespace {

// The colour token a state label is drawn in.
QString environmentToneName(WorkspaceCenterTexts::EnvironmentTone tone)
{
    // There is no default label, so a compiler that checks enum switches can point out a tone
    // added later. The return after the switch covers a value outside the listed tones.
    switch (tone) {
    case WorkspaceCenterTexts::EnvironmentTone::success:
        return QStringLiteral("success");
    case WorkspaceCenterTexts::EnvironmentTone::info:
        return QStringLiteral("info");
    case WorkspaceCenterTexts::EnvironmentTone::secondary:
        // This token differs from its enumerator's name, unlike the other three, so the token
        // cannot be derived from the enumerator.
        return QStringLiteral("textSecondary");
    case WorkspaceCenterTexts::EnvironmentTone::warning:
        return QStringLiteral("warning");
    }
    return QStringLiteral("warning");
}

// Works on the number from the summary's `healthState()`: 0 gives the check mark and 1 the warning
// triangle. Whatever else comes in gets the arrow, so a new state would show the arrow until it
// has a case here.
QString healthSymbol(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("checkmark.circle.fill");
    case 1:
        return QStringLiteral("exclamationmark.triangle.fill");
    default:
        return QStringLiteral("arrow.down.circle");
    }
}

} // namespace

// Turns the card struct from the text layer into nested maps. Choosing, paging and grouping the
// entries happens in `Texts::environmentCard`; nothing is filtered or reordered here. The map has
// the same keys even when there is nothing to list, so a reader goes by `shown` and not by a
// missing key.
QVariantMap environmentCard(const WorkspaceCenterSummary& s, int visibleEntries)
{
    const Texts::EnvironmentCard card = Texts::environmentCard(s.environmentPreview, visibleEntries);
    QVariantList sections;
    for (const Texts::EnvironmentSection& section : card.sections) {
        QVariantList entries;
        // The accessible name joins variable, state and environments with commas; the item line
        // and the issue detail stay out of it and have to be read from their own keys.
        for (const Texts::EnvironmentEntryRow& entry : section.entries)
            entries.append(QVariantMap{
                {QStringLiteral("id"), entry.id},
                {QStringLiteral("variableName"), entry.variableName},
                {QStringLiteral("itemLine"), entry.itemLine},
                {QStringLiteral("issueDetail"), entry.issueDetail},
                {QStringLiteral("stateLabel"), entry.stateLabel},
                {QStringLiteral("tone"), environmentToneName(entry.tone)},
                {QStringLiteral("environments"), entry.environments},
                {QStringLiteral("accessibleName"),
                 QStringList{entry.variableName, entry.stateLabel, entry.environments}.join(QStringLiteral(", "))}});
        // A file section's subtitle is its path, so `app/.env` is announced as "Environment file
        // app/.env". The bindings section has an empty subtitle and uses its title alone, which
        // avoids a trailing space.
        sections.append(QVariantMap{
            {QStringLiteral("title"), section.title},
            {QStringLiteral("symbol"), section.symbol},
            {QStringLiteral("subtitle"), section.subtitle},
            {QStringLiteral("entries"), entries},
            {QStringLiteral("accessibleName"),
             section.subtitle.isEmpty() ? section.title : section.title + QLatin1Char(' ') + section.subtitle}});
    }
    // The 10 in the show-more text is fixed here, while the number of listed entries arrives
    // through `visibleEntries`. A caller that grows the list by another step makes this text
    // wrong.
    return {
        {QStringLiteral("shown"), card.shown},
        {QStringLiteral("chip"), card.chip},
        {QStringLiteral("summaryLine"), card.summaryLine},
        {QStringLiteral("issues"), card.issues},
        {QStringLiteral("sections"), sections},
        {QStringLiteral("total"), card.total},
        {QStringLiteral("showsPaging"), card.showsPaging},
        {QStringLiteral("pagingText"), card.pagingText},
        {QStringLiteral("accessibleName"), card.accessibleName},
        {QStringLiteral("heading"), QStringLiteral("Effective environment")},
        {QStringLiteral("showMoreLabel"), QStringLiteral("Show more")},
        {QStringLiteral("showMoreAccessibleName"), QStringLiteral("Show 10 more environment entries")},
        {QStringLiteral("showAllLabel"), QStringLiteral("Show all")},
        {QStringLiteral("showAllAccessibleName"), QStringLiteral("Show all environment entries")},
    };
}

// Merges the workspace's summary with the section's state for it into a single map of values. The
// map is a snapshot: a later change to the summary, an open menu or the console shows up only
// after the row is built again.
QVariantMap row(const WorkspaceCenterSummary& s, const RowState& state)
{
    const bool expanded = state.expanded;
    const bool pinned = state.pinned;
    const WorkspaceAgenticStatus& agentic = state.agentic;
    // Read once, so the number and the symbol in the map come from the same value.
    const int health = s.healthState();
    const bool running = state.commandRunning;
    QVariantList environments;
    // The default environment comes first and is identified by an empty name; its title is for
    // display. It is current exactly when no environment is active.
    environments.append(QVariantMap{{QStringLiteral("name"), QString()},
                                    {QStringLiteral("title"), Texts::kDefaultEnvironment},
                                    {QStringLiteral("isCurrent"), !s.activeEnvironment.has_value()}});
    // Comparing the optional with a name is false when it is empty, so with no active environment
    // none of these is current. With `dev` and `staging` available and `staging` active, the list
    // has three entries and the last is current. An active name absent from the list marks no
    // entry, though `environmentLabel` still shows it.
    for (const QString& name : s.availableEnvironments)
        environments.append(QVariantMap{{QStringLiteral("name"), name},
                                        {QStringLiteral("title"), name},
                                        {QStringLiteral("isCurrent"), s.activeEnvironment == name}});
    QVariantList bindings;
    // One missing reference is enough for the warning; the count itself is not passed on.
    for (const WorkspaceCenterSummary::EnvBinding& binding : s.envBindings)
        bindings.append(QVariantMap{{QStringLiteral("name"), binding.name},
                                    {QStringLiteral("warning"), binding.missingKestrowReferenceCount >= 1}});
    // The More actions, top to bottom: a title, a symbol, what it does, whether it waits for the
    // console to be idle.
    QVariantList more;
    // Appends to `more` by reference, so the order of the calls below is the order of the menu.
    // `destructive` defaults to false, and the delete action is the one that sets it.
    const auto item = [&more](const QString& action, const QString& title, const QString& symbol, bool enabled,
                              bool destructive = false) {
        more.append(QVariantMap{{QStringLiteral("action"), action},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("symbol"), symbol},
                                {QStringLiteral("enabled"), enabled},
                                {QStringLiteral("destructive"), destructive}});
    };
    // Stays enabled during a command, as do share and pin; the other actions pass `!running`.
    item(QStringLiteral("status"), Texts::kViewStatusTitle, QStringLiteral("list.bullet"), true);
    // Both branches use the action id `setup`, so whoever handles it sees no difference between a
    // first setup and an update; title and symbol alone tell them apart.
    if (s.isSetupMissing)
        item(QStringLiteral("setup"), QStringLiteral("Setup"), QStringLiteral("checklist"), !running);
    else
        item(QStringLiteral("setup"), QStringLiteral("Update env files & agent rules"),
             QStringLiteral("arrow.triangle.2.circlepath"), !running);
    // Sync and reset need an existing setup. The menu therefore has seven entries for a set-up
    // workspace and five for one without setup, so an entry's position does not identify its
    // action.
    if (!s.isSetupMissing) {
        item(QStringLiteral("sync"), QStringLiteral("Sync secrets with vault"),
             QStringLiteral("arrow.triangle.2.circlepath.icloud"), !running);
        item(QStringLiteral("reset"), QStringLiteral("Reset setup"), QStringLiteral("clock.arrow.circlepath"),
             !running);
    }
    item(QStringLiteral("delete"), Texts::kDeleteTitle, QStringLiteral("trash"), !running, true);
    item(QStringLiteral("share"), QStringLiteral("Share Workspace Bundle"), QStringLiteral("square.and.arrow.up.fill"),
         true);
    // One action id serves both directions; the title and symbol follow the current pin state.
    item(QStringLiteral("pin"), pinned ? QStringLiteral("Unpin workspace") : QStringLiteral("Pin workspace"),
         pinned ? QStringLiteral("star.slash") : QStringLiteral("star.fill"), true);

    // A missing folder still gets its card when something points at it, or when there are env
    // files without a single reference. With the folder missing, no folder-scoped reference and
    // two env files, a total of 0 shows the card and a total of 3 hides it.
    const bool showsFolderCard = !s.isWorkspaceFolderMissing || s.hasWorkspaceFolderScopedReference() ||
                                 (!s.envFiles.isEmpty() && s.totalReferenceCount() == 0);
    // Optional texts become empty strings, so each key is present: `agentBadge` is empty without
    // an active grant and `guidance` when the summary offers none. The environment picker also
    // shows when the list of environments is empty but one is active, so the active name stays
    // visible.
    return {
        {QStringLiteral("rootPath"), s.rootPath},
        {QStringLiteral("name"), s.name},
        {QStringLiteral("folder"), s.folder},
        {QStringLiteral("healthState"), health},
        {QStringLiteral("healthSymbol"), healthSymbol(health)},
        {QStringLiteral("healthLabel"), s.healthLabel()},
        {QStringLiteral("detailLine"), Texts::rowDetailLine(s)},
        {QStringLiteral("accessibleValue"), Texts::rowAccessibleValue(s, expanded)},
        {QStringLiteral("isPinned"), pinned},
        {QStringLiteral("isExpanded"), expanded},
        {QStringLiteral("isProjectLinkMissing"), s.isProjectLinkMissing},
        {QStringLiteral("isSetupMissing"), s.isSetupMissing},
        {QStringLiteral("showsEnvironmentPicker"),
         !s.availableEnvironments.isEmpty() || s.activeEnvironment.has_value()},
        {QStringLiteral("environmentLabel"), s.activeEnvironment.value_or(Texts::kDefaultEnvironment)},
        {QStringLiteral("environments"), environments},
        {QStringLiteral("agentBadge"), agentic.activeGrantCount >= 1 ? agentic.summaryText() : QString()},
        {QStringLiteral("agentBadgeDetail"), agentic.detailText()},
        {QStringLiteral("openMenuOpen"), state.openMenuOpen},
        {QStringLiteral("environmentMenuOpen"), state.environmentMenuOpen},
        {QStringLiteral("moreMenuOpen"), state.moreMenuOpen},
        {QStringLiteral("moreActions"), more},
        {QStringLiteral("linkError"), state.linkError},
        {QStringLiteral("autoGuard"), state.autoGuard},
        {QStringLiteral("showsAutoGuard"), !s.isProjectLinkMissing && !s.isSetupMissing},
        {QStringLiteral("guidance"), s.attentionGuidance().value_or(QString())},
        {QStringLiteral("showsLinkedProjectCard"), !s.isProjectLinkMissing},
        {QStringLiteral("showsFolderCard"), showsFolderCard},
        {QStringLiteral("folderCardTitle"),
         s.isWorkspaceFolderMissing ? QStringLiteral("Missing Kestrow folder") : QStringLiteral("Kestrow folder")},
        {QStringLiteral("agentRulesValue"), Texts::agentRulesCardValue(s)},
        {QStringLiteral("grantsValue"), Texts::activeGrantsCardValue(agentic)},
        {QStringLiteral("grantsMuted"), agentic.grantDetails.isEmpty()},
        {QStringLiteral("envFilesValue"), Texts::managedEnvFilesCardValue(s)},
        {QStringLiteral("bindings"), bindings},
        {QStringLiteral("bindingsSummary"), s.statusSummary().envBindingsText},
        {QStringLiteral("environment"), environmentCard(s, state.visibleEnvironmentEntries)},
        {QStringLiteral("console"), state.console},
    };
}

} // namespace kestrow::WorkspaceCenterRows

/*
 * Registers named scenes that show the design components in fixed states. A scene is a small QML
 * document built as text: a body is wrapped in a root Rectangle of a given size, and the name is
 * listed with a function that makes the scene when called. States that need an action, such as
 * focus or an open popup, are put in a ready() function on the root, which the QML itself does not
 * call. The debug log scene also carries live C++ objects, which it hands to the QML as a
 * property.
 */
#include "AuthenticatorUI/design/gallery/DesignScenes.h"

#include "AuthenticatorUI/design/UILogger.h"
#include "core/CoreLogger.h"

#include <QCoreApplication>
#include <QDateTime>

namespace kestrow::gallery {

namespace {

// A component on the window background, at the size it asks for.
QByteArray component(int width, int height, const char* body)
{
    // The body lands inside the root Rectangle, so its ids, anchors to parent and ready() belong
    // to that root. For component(400, 68, body) the text reads "width: 400; height: 68". The body
    // is not checked here: a mistake in it shows only when the QML is compiled. The imports above
    // it are the only ones a body gets.
    return QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Kestrow.Design\n"
                             "Rectangle {\n    width: ") +
           QByteArray::number(width) + "; height: " + QByteArray::number(height) +
           "\n    color: DesignSystem.colors.background\n" + body + "\n}\n";
}

// Sets the QML text alone; the scene's other members keep their defaults, and debugLog() adds to
// them afterwards.
Scene inlineScene(QByteArray qml)
{
    Scene scene;
    scene.qml = std::move(qml);
    return scene;
}

// Logs through a real core logger and its mirror, so the view shows entries that took the usual
// path. Newest first, the CLI entry is row 0 and "Vault loaded" row 3, and the three log types
// give the three message colours.
Scene debugLog()
{
    // A fixed clock gives the entries the same time in each run. The text shown can still differ
    // between machines, as the mirror turns 09:41 UTC into local time and formats it for the
    // default locale.
    auto core = std::make_shared<CoreLogger>([] { return QDateTime(QDate(2026, 3, 1), QTime(9, 41), Qt::UTC); });
    // Made before anything is logged: the mirror receives only what is sent after its constructor
    // has connected, and does not fetch earlier entries.
    auto log = std::make_shared<design::UILogger>(*core);
    core->info(QStringLiteral("Vault loaded: 42 items in 7 folders"));
    core->success(QStringLiteral("Exported 12 items to authenticator-backup.json"));
    core->error(QStringLiteral("Failed to export SSH key item 7C1E…: Keychain item not found"));
    core->info(QStringLiteral("CLI access enabled for Work/API"));
    // The mirror's connection is queued, so its list is still empty here. Running the event loop
    // once delivers the four entries before the scene is handed over.
    QCoreApplication::processEvents();
    Scene scene = inlineScene(component(560, 200, R"(
    DebugLogView { anchors.fill: parent; anchors.margins: DesignSystem.spacing.lg; logger: fixtureLogger })"));
    // The local pointer ends with this function; the scene's share keeps the core logger alive
    // after it.
    scene.owned.push_back(core);
    // The key has to be the same name as the property declared in the QML text below and used by
    // the view's logger binding.
    scene.properties.insert(QStringLiteral("fixtureLogger"), QVariant::fromValue(keep(scene, log)));
    // Declares the property on the root, which component() has no parameter for. The replacement
    // applies to every match in the text; here the root is the only Rectangle, but one added to
    // this body in the same form would get the required property too, and nothing would set it
    // there.
    scene.qml.replace("Rectangle {\n", "Rectangle {\n    required property var fixtureLogger\n");
    return scene;
}

} // namespace

// Appends to the list and leaves what is already in it. Names are not compared, so a second call
// would add the same scenes again.
void addDesignScenes(GallerySceneList& scenes)
{
    // The entries hold functions, not scenes: no QML text is put together, and no logger made,
    // until an entry's function is called. That is why debugLog stands in the list without
    // parentheses.
    scenes.insert(scenes.end(),
                  {
                      {"design-buttons-states",
                       [] {
                           // The Tab reason matters: Qt Quick Controls set visualFocus for focus
                           // that came by keyboard, while forceActiveFocus() without a reason
                           // counts as neither Tab nor shortcut and leaves it false.
                           return inlineScene(component(560, 80, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        AppButton { kind: "primary"; text: "Save"; symbol: "checkmark" }
        AppButton { text: "Copy"; symbol: "doc.on.doc" }
        AppButton { kind: "destructive"; text: "Delete"; symbol: "trash" }
        AppButton { id: focused; text: "Focused" }
        AppButton { kind: "primary"; text: "Disabled"; enabled: false }
    }
    function ready() { focused.forceActiveFocus(Qt.TabFocusReason) })"));
                       }},
                      {"design-controls-states",
                       [] {
                           // The grid fills row by row, three to a row. The 1 by 1 Item holds the
                           // ninth cell, so that the focused switch, the tenth child, starts the
                           // fourth row; without it the switch would move up beside the disabled
                           // check box. It has a size because a Grid skips children of zero width
                           // or height.
                           return inlineScene(component(560, 220, R"(
    // On a card, where a faint off state would vanish.
    Rectangle {
        anchors.fill: parent
        anchors.margins: DesignSystem.spacing.md
        radius: DesignSystem.radius.md
        color: DesignSystem.colors.surface
        border.color: DesignSystem.colors.border
    }
    Grid {
        anchors.centerIn: parent
        columns: 3
        columnSpacing: DesignSystem.spacing.xl
        rowSpacing: DesignSystem.spacing.md
        AppSwitch { text: "On"; checked: true }
        AppCheckBox { text: "Ticked"; checked: true }
        AppPicker { model: ["15 minutes", "1 hour"]; current: 0 }
        AppSwitch { text: "Off" }
        AppCheckBox { text: "Clear" }
        AppPicker { model: ["Never"]; current: 0; enabled: false }
        AppSwitch { text: "Disabled"; checked: true; enabled: false }
        AppCheckBox { text: "Disabled"; enabled: false }
        Item { width: 1; height: 1 }
        AppSwitch { id: focusedSwitch; text: "Focused" }
    }
    function ready() { focusedSwitch.forceActiveFocus(Qt.TabFocusReason) })"));
                       }},
                      {"design-controls-pickeropen",
                       [] {
                           // The picker sits near the top left, leaving the rest of the 200 pixels
                           // of height for its open list. The index counts from 0, so current: 2
                           // is "15 minutes".
                           return inlineScene(component(320, 200, R"(
    AppPicker {
        id: picker
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg; width: 160
        model: ["1 minute", "5 minutes", "15 minutes", "1 hour", "Never"]
        current: 2
    }
    function ready() { picker.popup.open() })"));
                       }},
                      {"design-searchfield-empty",
                       [] {
                           // The field is 360 wide in a root of 400, which leaves 20 on either
                           // side. No text is set, so this is the state in which the prompt
                           // applies.
                           return inlineScene(component(400, 68, R"(
    SearchField { anchors.centerIn: parent; width: 360; prompt: "Search vault" })"));
                       }},
                      {"design-searchfield-filled",
                       [] {
                           // The same size and prompt as the empty scene, so the two differ only
                           // by the text and the keyboard focus.
                           return inlineScene(component(400, 68, R"(
    SearchField { id: field; anchors.centerIn: parent; width: 360; prompt: "Search vault"; text: "github" }
    function ready() { field.forceActiveFocus(Qt.TabFocusReason) })"));
                       }},
                      {"design-sync-statuses",
                       [] {
                           // Both rows go through the four statuses in the same order, so the nth
                           // entry of one can be compared with the nth of the other. A status
                           // added to BrowseValues has to be added to both by hand.
                           return inlineScene(component(400, 110, R"(
    Column {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        Row {
            spacing: DesignSystem.spacing.md
            SyncControl { status: BrowseValues.Synced }
            SyncControl { status: BrowseValues.Syncing }
            SyncControl { status: BrowseValues.Offline }
            SyncControl { status: BrowseValues.Error }
        }
        Row {
            spacing: DesignSystem.spacing.xl + 2
            leftPadding: DesignSystem.spacing.sm
            SyncStatusView { status: BrowseValues.Synced }
            SyncStatusView { status: BrowseValues.Syncing }
            SyncStatusView { status: BrowseValues.Offline }
            SyncStatusView { status: BrowseValues.Error }
        }
    })"));
                       }},
                      {"design-createcontrol-open",
                       [] {
                           // Opens the control by emitting clicked() on the third child of its
                           // second child. This depends on the order of the items inside
                           // CreateControl: putting one in front of either, or wrapping them,
                           // makes the path reach something else or fail.
                           return inlineScene(component(320, 140, R"(
    CreateControl {
        id: create
        x: DesignSystem.spacing.xl; y: DesignSystem.spacing.lg
        title: "New Item"; secondaryTitle: "New Folder"
    }
    function ready() { create.children[1].children[2].clicked() })"));
                       }},
                      {"design-badges-all",
                       [] {
                           // The tones are bindings to the theme's colours, so the badges follow a
                           // change of scheme without being made again.
                           return inlineScene(component(420, 60, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.sm
        StatBadge { text: "CLI"; tone: DesignSystem.colors.accentText }
        StatBadge { text: "12 items"; tone: DesignSystem.colors.info }
        StatBadge { text: "Expires soon"; tone: DesignSystem.colors.warning }
        StatBadge { text: "Revoked"; tone: DesignSystem.colors.danger }
        StatBadge { text: "Ready"; tone: DesignSystem.colors.success }
    })"));
                       }},
                      {"design-form-card",
                       [] {
                           // The last Item takes the height the two cards leave over, which keeps
                           // them at the top; a ColumnLayout with nothing to fill it would spread
                           // the spare height between its cells. The second card's rows set their
                           // four insets to 0 one by one, so a row added there needs the same.
                           return inlineScene(component(520, 420, R"(
    ColumnLayout {
        anchors { fill: parent; margins: DesignSystem.spacing.xl }
        spacing: DesignSystem.spacing.xl
        FormCard {
            title: "Details"
            FormRow { label: "Name"; InputField { text: "GitHub deploy key" } }
            FormRow { label: "Website"; InputField { placeholderText: "https://example.com" } }
        }
        FormCard {
            ValueFieldRow {
                label: "Username"; value: "octocat"
                insetTop: 0; insetLeading: 0; insetBottom: 0; insetTrailing: 0
                ValueActionIconButton { symbol: "doc.on.doc"; accessibleLabel: "Copy Username"; accessibleHint: "Double-click to copy to clipboard" }
            }
            ValueFieldRow { label: "Notes"; value: ""; insetTop: 0; insetLeading: 0; insetBottom: 0; insetTrailing: 0 }
            ValueFieldRow { label: "Issuer"; value: "GitHub"; layout: "inline"; insetTop: 0; insetLeading: 0; insetBottom: 0; insetTrailing: 0 }
        }
        Item { Layout.fillHeight: true }
    })"));
                       }},
                      {"design-sidebar-rows",
                       [] {
                           // The active row and the focused row are different ones, so each mark
                           // can be seen without the other. The widths are bound by hand because a
                           // Column places its children but does not stretch them.
                           return inlineScene(component(300, 200, R"(
    Column {
        anchors { fill: parent; margins: DesignSystem.spacing.lg }
        spacing: DesignSystem.spacing.xs
        SidebarRow { width: parent.width; text: "Codes"; symbol: "lock.shield"; active: true }
        SidebarRow { width: parent.width; text: "Vault"; symbol: "key.viewfinder" }
        SidebarRow { id: focused; width: parent.width; text: "Workspace"; symbol: "folder.badge.gearshape" }
    }
    function ready() { focused.forceActiveFocus(Qt.TabFocusReason) })"));
                       }},
                      {"design-issuericons-all",
                       [] {
                           // The delegate has to declare modelData as required to receive its
                           // entry from the string list; issuer is then bound to it. Seven icons
                           // of 40 take 280 of the 440 pixels, leaving 160 for the six gaps and
                           // the margins, which is the limit to mind when adding a name.
                           return inlineScene(component(440, 80, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        Repeater {
            model: ["Google", "Microsoft", "iCloud", "GitHub", "AWS", "Example Corp", "acme"]
            IssuerIcon { required property string modelData; issuer: modelData; width: 40; height: 40 }
        }
    })"));
                       }},
                      {"design-tiles-kinds",
                       [] {
                           // Five tiles take the colour token of their own kind of item, the same
                           // tokens ThemeColors offers as properties. The two folder tiles are
                           // given no tone and differ only by the workspace flag.
                           return inlineScene(component(440, 80, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        VaultItemIconTile { symbol: "lock"; tone: DesignSystem.colors.password }
        VaultItemIconTile { symbol: "key"; tone: DesignSystem.colors.apiKey }
        VaultItemIconTile { symbol: "checkmark.seal"; tone: DesignSystem.colors.certificate }
        VaultItemIconTile { symbol: "note.text"; tone: DesignSystem.colors.secureNote }
        VaultItemIconTile { symbol: "terminal"; tone: DesignSystem.colors.sshKey }
        FolderIconView { size: 40 }
        FolderIconView { size: 40; workspace: true }
    })"));
                       }},
                      {"design-emptystate-action",
                       [] {
                           // The view gets the whole 480 by 340, so where its icon, texts and
                           // button stand is its own layout's doing, not the scene's.
                           return inlineScene(component(480, 340, R"(
    EmptyStateView {
        anchors.fill: parent
        icon: "magnifyingglass"; title: "No Results"
        description: "No accounts match your search. Try another issuer or account name."
        actionTitle: "Add Account"; hasAction: true
    })"));
                       }},
                      {"design-detailplaceholder-default",
                       [] {
                           // Filled like the empty state above, but with a hint and no action.
                           return inlineScene(component(480, 300, R"(
    DetailPanePlaceholder {
        anchors.fill: parent
        icon: "key.viewfinder"; title: "No Item Selected"; hint: "Choose an item in the list to see its details."
    })"));
                       }},
                      {"design-listheader-default",
                       [] {
                           // Anchored left and right but only centred vertically: the width
                           // follows the root's 420, while the height stays the header's own.
                           return inlineScene(component(420, 64, R"(
    SplitBrowseListHeader {
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        title: "Vault"
        SyncControl { status: BrowseValues.Synced }
    })"));
                       }},
                      {"design-resizablehandle-focused",
                       [] {
                           // The handle takes its height from the root and its place from x: 145,
                           // a little left of the middle at 150, so the focus mark has free space
                           // on both sides.
                           return inlineScene(component(300, 120, R"(
    ResizableHandle { id: handle; height: parent.height; x: 145 }
    function ready() { handle.forceActiveFocus(Qt.TabFocusReason) })"));
                       }},
                      {"design-createfoldersheet-new",
                       [] {
                           // The folder path is given beforehand, so the sheet opens with a path
                           // rather than in its initial state.
                           return inlineScene(component(520, 300, R"(
    CreateFolderSheet {
        id: sheet
        title: "New OTP Folder"; placeholder: "e.g. Team/Infra"; submitButtonTitle: "Create"
        folderPath: "Team/Infra"
    }
    function ready() { sheet.open() })"));
                       }},
                      {"design-createfoldersheet-subfolder",
                       [] {
                           // The parent is described by two properties, a flag and a path, which
                           // this scene sets together. No folderPath is given here, unlike in the
                           // scene before.
                           return inlineScene(component(520, 300, R"(
    CreateFolderSheet {
        id: sheet
        title: "New Subfolder"; placeholder: "e.g. API"; submitButtonTitle: "Create"
        hasParent: true; parentPath: "Work/Backend"
    }
    function ready() { sheet.open() })"));
                       }},
                      {"design-movetofoldermenu-nested",
                       [] {
                           // The paths are deliberately varied input: two share the parent "Work",
                           // they are not in alphabetical order, and one starts in lower case. The
                           // current folder, "Work/API", is one of them and has to be spelled the
                           // same as its entry.
                           return inlineScene(component(520, 320, R"(
    MoveToFolderMenu {
        id: menu
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg
        folderPaths: ["Work/Backend", "Work/API", "personal", "Team/Infra"]
        currentFolderPath: "Work/API"
    }
    function ready() { menu.open() })"));
                       }},
                      {"design-debuglog-entries", debugLog},
                      {"design-copyfeedback-failed",
                       [] {
                           // The message is an argument of show(), not a property, so the note has
                           // no text until ready() is called.
                           return inlineScene(component(420, 100, R"(
    CopyFeedback { id: note }
    function ready() { note.show("Password could not be copied to the clipboard.", true) })"));
                       }},
                      // The grouped choices: radio buttons, the tab bar, the slider and the busy indicator.
                      {"design-choices-states",
                       [] {
                           // The glass comes first because later siblings are drawn over earlier
                           // ones. The slider's value of 20 lies 12 into a range of 56, so its
                           // handle stands about a fifth of the way along. In the focused bar the
                           // current tab is index 0 and the mark goes to index 1, so the two can
                           // be told apart.
                           return inlineScene(component(560, 300, R"(
    GlassSurface { anchors.fill: parent; anchors.margins: DesignSystem.spacing.md }
    Column {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        Row {
            spacing: DesignSystem.spacing.xl
            ButtonGroup { id: group }
            AppRadioButton { ButtonGroup.group: group; text: "Chosen"; checked: true }
            AppRadioButton { ButtonGroup.group: group; text: "Other" }
            AppRadioButton { ButtonGroup.group: group; text: "Disabled"; enabled: false }
        }
        AppTabBar {
            width: 480
            model: [{ title: "Password", symbol: "key.fill" }, { title: "API Key", symbol: "key.horizontal.fill" },
                    { title: "SSH Key", symbol: "terminal" }]
            current: 0
        }
        AppTabBar {
            id: focusedTabs
            width: 480
            model: [{ title: "Scan Screen", symbol: "qrcode.viewfinder" }, { title: "Manual Entry", symbol: "keyboard" }]
            current: 0
        }
        AppTabBar {
            width: 480
            enabled: false
            model: [{ title: "Disabled" }, { title: "Tabs" }]
            current: 1
        }
        AppSlider { width: 480; from: 8; to: 64; stepSize: 1; value: 20 }
        Row {
            spacing: DesignSystem.spacing.sm
            AppBusyIndicator { running: true }
            Text { text: "Loading..."; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary }
        }
    }
    // The keyboard mark on the second tab of the focused bar.
    function ready() {
        focusedTabs.forceActiveFocus(Qt.TabFocusReason)
        focusedTabs.mark(1)
    })"));
                       }},
                      {"design-controls-pickersymbols",
                       [] {
                           // The model holds objects here instead of strings, so textRole and
                           // symbolRole name the keys to read from them; a key renamed in the
                           // model has to be renamed there too. The current entry, index 1, is
                           // "API Keys".
                           return inlineScene(component(320, 260, R"(
    AppPicker {
        id: picker
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg; width: 200
        textRole: "title"
        symbolRole: "symbol"
        model: [{ title: "Passwords", symbol: "key.fill" }, { title: "API Keys", symbol: "key.horizontal.fill" },
                { title: "Certificates", symbol: "checkmark.seal.fill" }, { title: "Notes", symbol: "note.text" },
                { title: "SSH Keys", symbol: "terminal" }]
        current: 1
    }
    function ready() { picker.popup.open() })"));
                       }},
                      // The menus: every kind of entry, the keyboard on one of them; then a submenu open.
                      {"design-menu-open",
                       [] {
                           // The menu is opened first, since an entry of a closed menu cannot take
                           // the active focus. Entries are found by position, with separators and
                           // submenus counted: "Edit" is 0, "Copy Password" 1, and "Delete" 7. An
                           // entry put before "Copy Password" would move the focus to another one.
                           return inlineScene(component(320, 300, R"(
    AppMenu {
        id: menu
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg
        AppMenuItem { text: "Edit"; symbol: "pencil" }
        AppMenuItem { text: "Copy Password"; symbol: "doc.on.doc"; shortcut: "Ctrl+C" }
        AppMenuItem { text: "Copy Code"; enabled: false }
        AppMenuSeparator {}
        AppMenuItem { text: "Favorite"; checkable: true; checked: true }
        AppMenu { title: "Copy Path"; AppMenuItem { text: "Kestrow URI" } }
        AppMenuSeparator {}
        AppMenuItem { text: "Delete"; symbol: "trash"; destructive: true }
    }
    // The keyboard on "Copy Password", its focus mark over the highlight.
    function ready() {
        menu.open()
        menu.itemAt(1).forceActiveFocus(Qt.TabFocusReason)
    })"));
                       }},
                      {"design-menu-submenu",
                       [] {
                           // The order matters: the outer menu opens, its entry 1, which stands
                           // for the submenu, is made current and triggered, and only then can an
                           // entry of the submenu take the focus. paths.itemAt(1) is "Shell
                           // Export", counted within the submenu. The root is wider than in the
                           // scene before, 460 against 320, which gives the submenu room beside
                           // its menu.
                           return inlineScene(component(460, 260, R"(
    AppMenu {
        id: menu
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg
        AppMenuItem { text: "Edit"; symbol: "pencil" }
        AppMenu {
            id: paths
            title: "Copy Path"
            AppMenuItem { text: "Kestrow URI" }
            AppMenuItem { text: "Shell Export"; symbol: "terminal" }
        }
        AppMenuItem { text: "Delete"; symbol: "trash"; destructive: true }
    }
    // Opened as a choice of its entry opens it, then the keyboard on its second entry.
    function ready() {
        menu.open()
        menu.currentIndex = 1
        menu.itemAt(1).triggered()
        paths.itemAt(1).forceActiveFocus(Qt.TabFocusReason)
    })"));
                       }},
                      // The tool buttons: glass under the pointer, always, or none on the accent.
                      {"design-toolbuttons-states",
                       [] {
                           // The first button leaves glass at its default, the second sets
                           // "always" and the others "none". Buttons with only a symbol set
                           // Accessible.name, as they have no text to be announced by; the one
                           // showing a code has its text.
                           return inlineScene(component(420, 80, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        AppToolButton { symbol: "doc.on.doc"; implicitWidth: 28; implicitHeight: 28; Accessible.name: "Copy" }
        AppToolButton { symbol: "arrow.clockwise"; glass: "always"; implicitWidth: 36; implicitHeight: 34; Accessible.name: "Sync" }
        AppToolButton { symbol: "star.fill"; symbolSize: 20; ink: DesignSystem.colors.favorite; glass: "none"; Accessible.name: "Favorite" }
        AppToolButton { id: focused; text: "123 456"; font: DesignSystem.fonts.code; ink: DesignSystem.colors.accent; glass: "none" }
        AppToolButton { symbol: "xmark.circle.fill"; ink: DesignSystem.colors.textTertiary; glass: "none"; enabled: false; Accessible.name: "Clear" }
    }
    function ready() { focused.forceActiveFocus(Qt.TabFocusReason) })"));
                       }},
                  });
}

} // namespace kestrow::gallery

import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A labelled field: the label above whatever the row holds.
ColumnLayout {
    property alias label: fieldLabel.text

    spacing: 6
    Layout.fillWidth: true

    // One line: a wrapped label measured before the row had its width kept that height.
    FieldLabel { id: fieldLabel; Layout.fillWidth: true; wrapMode: Text.NoWrap; elide: Text.ElideRight }
}

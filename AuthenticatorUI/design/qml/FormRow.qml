import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A labelled field: the label above whatever the row holds.
ColumnLayout {
    property alias label: fieldLabel.text

    spacing: 6
    Layout.fillWidth: true

    FieldLabel { id: fieldLabel; Layout.fillWidth: true }
}

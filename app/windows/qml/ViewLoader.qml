import QtQuick

// A Loader of a view by its file: the view's type, and all it uses, are read the first time it
// is shown instead of with the window that holds it. Each time the loader becomes active the
// view is made with what `viewProperties()` returns then, its required properties included.
Loader {
    id: root

    required property url view

    function viewProperties() {
        return ({})
    }

    onActiveChanged: active ? setSource(view, viewProperties()) : setSource("")
    Component.onCompleted: if (active && status === Loader.Null) setSource(view, viewProperties())
}

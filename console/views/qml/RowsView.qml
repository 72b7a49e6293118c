import QtQuick

// A list view that takes its rows once it has a height: a list view without one yet makes a
// row for every item (a thousand servers' rows, thrown away a moment later).
ListView {
    id: view

    // What the list shows; `model` follows it once the view has a height.
    property var rows: null

    // For a list in a layout that is as tall as its rows up to `limit`: its full height until the
    // rows come (so that they can come), then theirs.
    function heightUpTo(limit) {
        return view.model ? Math.min(view.contentHeight, limit) : limit
    }

    model: height > 0 ? rows : null
}

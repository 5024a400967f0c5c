// The viewer's tool-bar and menu icons. Each is drawn with QPainter at the
// size and device pixel ratio it is asked for, so it stays sharp at any
// screen scale; a disabled icon is the same drawing in the disabled text
// colour of the palette.
#pragma once

#include <QIcon>

enum class IconKind {
    Back,
    Forward,
    WholePage,
    Flowed,
    Zoom,
    Hand,
    ZoomTool,
    SelectText,
    Highlighter,
    PrevPage,
    NextPage,
    FirstPage,
    LastPage,
    Advanced,
    Find,
    FindNext,
    Bookmarks,
    AddBookmark,
    Comments,
    AddNote,
    Rotated,
    FullScreen,
    Open,
    Help,
    App,
};

QIcon PaintedIcon(IconKind kind);

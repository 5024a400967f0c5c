// Command, string and resource ids of the viewer. Command ids route through
// the framework (framework.h); string ids name texts of the string table
// (strings.cpp).
#pragma once

// ---- resources -------------------------------------------------------------
constexpr int IDR_MAINFRAME = 128;       // document menu, icon, template string
constexpr int IDR_DOCLIST_MENU = 108;    // the document list's menu
constexpr int IDW_DOCLIST = 58378;       // child id of the shown document list

// ---- framework commands ----------------------------------------------------
constexpr int ID_TITLE_OK = 1;           // the title bar's OK: close after a file error
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_CLOSE = 57602;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_FIND = 57636;
constexpr int ID_EDIT_SELECT_ALL = 57642;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_HELP = 57670;

// ---- viewer commands -------------------------------------------------------
constexpr int ID_ZOOM_FIRST = 1025;      // 1025..1039: the zoom levels
constexpr int ID_ZOOM_LAST = 1039;
constexpr int ID_GOTO_FIRST = 1040;      // 1040..2040: go to page (id - 1040)
constexpr int ID_GOTO_LAST = 2040;
constexpr int ID_VIEW_FLOWED = 32772;
constexpr int ID_VIEW_ZOOM = 32773;
constexpr int ID_VIEW_BACK = 32798;
constexpr int ID_VIEW_FORWARD = 32799;
constexpr int ID_VIEW_PREV_PAGE = 32819;
constexpr int ID_VIEW_NEXT_PAGE = 32820;
constexpr int ID_VIEW_GOTO_PAGE = 32829;
constexpr int ID_FLOWED_SMALLEST = 32836;  // 32836..32840: the five text sizes
constexpr int ID_FLOWED_SMALLER = 32837;
constexpr int ID_FLOWED_MEDIUM = 32838;
constexpr int ID_FLOWED_LARGER = 32839;
constexpr int ID_FLOWED_LARGEST = 32840;
constexpr int ID_VIEW_FULL_SCREEN = 32844;
constexpr int ID_VIEW_WHOLE_PAGE = 32846;
constexpr int ID_VIEW_ROTATED = 32855;
constexpr int ID_EDIT_FIND_NEXT = 32862;
constexpr int ID_EDIT_ADD_BOOKMARK = 32863;
constexpr int ID_EDIT_ADD_NOTE = 32864;
constexpr int ID_VIEW_BOOKMARKS = 32866;
constexpr int ID_VIEW_COMMENTS = 32867;
constexpr int ID_TOOL_HAND = 32878;
constexpr int ID_TOOL_ZOOM = 32879;
constexpr int ID_TOOL_SELECT = 32880;
constexpr int ID_TOOL_HIGHLIGHTER = 32881;
constexpr int ID_TOOL_HIGHLIGHTER_COLOR = 32882;
constexpr int ID_PANEL_GOTO = 32884;       // the Bookmarks and Comments panels' "Go To"
constexpr int ID_PANEL_ADD = 32888;
constexpr int ID_BOOKMARK_RENAME = 32889;
constexpr int ID_COMMENT_DELETE = 32890;   // also the bookmarks panel's "Delete"
constexpr int ID_COMMENT_EDIT = 32891;
constexpr int ID_COMMENT_COLOR = 32892;
constexpr int ID_TOOLS_OPTIONS = 32900;
constexpr int ID_DOCLIST_REFRESH = 32910;
constexpr int ID_HELP_SHORTCUTS = 32920;
constexpr int ID_EDIT_FIND_BAR = 32925;  // the find bar above the page
constexpr int ID_TOOLBAR_MENU = 35000;
constexpr int ID_TOOLBAR_ZOOM = 35001;
constexpr int ID_TOOLBAR_PAGE = 35002;
constexpr int ID_TOOLBAR_TOOL = 35003;
constexpr int ID_TOOLBAR_ADVANCED = 35004;

// ---- strings ---------------------------------------------------------------
// The string table's ids (strings.cpp); LoadStringRes takes them as numbers.
enum StringId : unsigned {
    IDS_APP_ERROR = 1000,
    IDS_FILE_ACCESS = 1100,
    IDS_FILE_INVALID = 1101,
    IDS_FILE_NEWER = 1102,
    IDS_FILE_SECURED = 1103,
    IDS_FILE_WRITE = 1104,
    IDS_FILE_NOT_FOUND = 1105,
    IDS_PAGE_DAMAGED = 1106,
    IDS_FILE_NOT_OPENED = 1107,  // a file being opened failed: nothing closes
    IDS_COMM_ERROR = 1200,
    IDS_COMM_WINSOCK = 1201,
    IDS_MEMORY_ERROR = 1300,
    IDS_PRINTER_ERROR = 1400,
    IDS_PRINTER_CONNECT = 1401,
    IDS_PRINTER_UNSUPPORTED = 1402,
    IDS_WELCOME_TEXT = 1602,
    IDS_NO_BOOKMARKS = 1700,
    IDS_NO_NOTES = 1701,
    IDS_NO_HIGHLIGHTING = 1702,
    IDS_NO_COMMENTS = 1703,
    IDS_NO_SELECTING = 1704,
    IDS_NO_FINDING = 1705,
    IDS_NO_SAVE_SUPPORT = 1706,
    IDS_READ_ONLY = 1707,
    IDS_NO_PAGE_TEXT = 1708,
    IDS_DELETE_BOOKMARK = 1709,
    IDS_SELECT_COMMENT = 1710,
    IDS_DELETE_COMMENT = 1711,
    IDS_SELECT_BOOKMARK = 1712,
    IDS_COMMENTS_FULL = 1713,
    IDS_BOOKMARKS_FULL = 1714,
    IDS_PERSONAL = 1800,
    IDS_DOCUMENT = 1801,
    IDS_UNTITLED = 1802,
    IDS_PAGE_N = 1803,
    IDS_FOLLOW_LINK = 1805,
    IDS_PAGE_OF = 1807,            // "%d of %d"
    IDS_LINK_NOT_OPENED = 1808,
    IDS_BAD_PAGE_NUMBER = 2100,
    IDS_BAD_ZOOM = 2101,
    IDS_NOT_FOUND = 2200,
    IDS_WRAP_DOWN = 2201,
    IDS_WRAP_UP = 2202,
    IDS_SEARCHING_PAGE = 2203,
    IDS_SEARCH_TEXT = 2204,
    IDS_TAP_TO_CANCEL = 2205,
    IDS_TIP_BACK = 2500,           // 2500..2516: tool-bar tooltips
    IDS_TIP_FORWARD = 2501,
    IDS_TIP_WHOLE_PAGE = 2502,
    IDS_TIP_FLOWED = 2503,
    IDS_TIP_ZOOM = 2504,
    IDS_TIP_PREV_PAGE = 2506,
    IDS_TIP_PAGE = 2507,
    IDS_TIP_NEXT_PAGE = 2508,
    IDS_TIP_ADVANCED = 2509,
    IDS_TIP_FIND = 2510,
    IDS_TIP_FIND_NEXT = 2511,
    IDS_TIP_BOOKMARKS = 2512,
    IDS_TIP_ADD_BOOKMARK = 2513,
    IDS_TIP_COMMENTS = 2514,
    IDS_TIP_ADD_NOTE = 2515,
    IDS_TIP_ROTATED = 2516,
    IDS_NO_FLOWED_TEXT = 3000,     // 3000..: the lines of the no-flowed-text notice
    IDS_OPTIONS = 32827,
    IDS_GO_TO = 32885,
    IDS_TOOLS = 32899,
    IDS_APP_NAME = 57344,
};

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
constexpr unsigned IDS_APP_ERROR = 1000;
constexpr unsigned IDS_FILE_ACCESS = 1100;
constexpr unsigned IDS_FILE_INVALID = 1101;
constexpr unsigned IDS_FILE_NEWER = 1102;
constexpr unsigned IDS_FILE_SECURED = 1103;
constexpr unsigned IDS_FILE_WRITE = 1104;
constexpr unsigned IDS_FILE_NOT_FOUND = 1105;
constexpr unsigned IDS_PAGE_DAMAGED = 1106;
constexpr unsigned IDS_COMM_ERROR = 1200;
constexpr unsigned IDS_COMM_WINSOCK = 1201;
constexpr unsigned IDS_MEMORY_ERROR = 1300;
constexpr unsigned IDS_PRINTER_ERROR = 1400;
constexpr unsigned IDS_PRINTER_CONNECT = 1401;
constexpr unsigned IDS_PRINTER_UNSUPPORTED = 1402;
constexpr unsigned IDS_WELCOME_TEXT = 1602;
constexpr unsigned IDS_NO_BOOKMARKS = 1700;
constexpr unsigned IDS_NO_NOTES = 1701;
constexpr unsigned IDS_NO_HIGHLIGHTING = 1702;
constexpr unsigned IDS_NO_COMMENTS = 1703;
constexpr unsigned IDS_NO_SAVE_SUPPORT = 1706;
constexpr unsigned IDS_READ_ONLY = 1707;
constexpr unsigned IDS_NO_PAGE_TEXT = 1708;
constexpr unsigned IDS_DELETE_BOOKMARK = 1709;
constexpr unsigned IDS_SELECT_COMMENT = 1710;
constexpr unsigned IDS_DELETE_COMMENT = 1711;
constexpr unsigned IDS_SELECT_BOOKMARK = 1712;
constexpr unsigned IDS_COMMENTS_FULL = 1713;
constexpr unsigned IDS_BOOKMARKS_FULL = 1714;
constexpr unsigned IDS_PERSONAL = 1800;
constexpr unsigned IDS_DOCUMENT = 1801;
constexpr unsigned IDS_UNTITLED = 1802;
constexpr unsigned IDS_PAGE_N = 1803;
constexpr unsigned IDS_FOLLOW_LINK = 1805;
constexpr unsigned IDS_LINK_NOT_OPENED = 1808;
constexpr unsigned IDS_TOOLS = 32899;
constexpr unsigned IDS_APP_NAME = 57344;

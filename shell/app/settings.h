// The process-wide settings record: every persistent setting with its
// default, read once at start and written once at exit. Values are kept in
// the profile section "Settings" (QSettings, organisation "Morvanta",
// application "Tavinel"). A settings file is outside input: every value read
// is brought into its valid range.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class CWinApp;

constexpr int kFindHistoryMax = 10;
// Margins are thousandths of an inch; negative margins are allowed. The bound
// keeps the print arithmetic (margin times 300 dpi, signed 16-bit results)
// well inside its range.
constexpr int kMarginLimit = 20000;
// A colour reference is 0x00BBGGRR: the top byte is always 0.
constexpr uint32_t kColorRefMask = 0x00FFFFFF;
// The last printer connection index: 0 infrared, 1..8 serial, 9 vendor software.
constexpr int kPrintPortMax = 9;

extern const QString kSettingsSection;   // "Settings"
extern const QString kAllFolders;        // "All Folders"

struct AppSettingsRecord {
    int FullScreenNotice = 1;
    int ShowSplash = 1;
    int ShowWelcome = 1;
    QString Folder = QStringLiteral("All Folders");
    int AdvancedBar = 1;
    QStringList FindHistory;            // most recent first, at most 10
    int FindMatchCase = 0;
    int FindWholeWords = 0;
    int FindDirection = 1;              // 1 down, 0 up
    uint32_t HighlighterColor = 0x0000FFFF;  // yellow, 0x00BBGGRR
    int Tool = 0;                       // 0 hand, 1 zoom, 2 select text, 3 highlighter
    int PrintPort = 0;
    int PrintColorGray = 0;             // 0 black and white, 1 grayscale, 2 colour
    int PrintImages = 1;
    int PrintReverse = 0;
    int PrintLeftMargin = 500;
    int PrintTopMargin = 500;
    int PrintRightMargin = 500;
    int PrintBottomMargin = 500;

    // Reads every value (missing ones take their default) and clamps it.
    void Load(CWinApp& app);
    // Writes every value back.
    void Save(CWinApp& app) const;
    // Brings every field into its valid range.
    void Clamp();
};

// The one settings record of the process.
extern AppSettingsRecord AppSettings;

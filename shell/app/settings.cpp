// Loading, saving and clamping of the settings record.
#include "app/settings.h"

#include "app/framework.h"

#include <algorithm>

// Section that holds every key this record reads and writes.
const QString kSettingsSection = QStringLiteral("Settings");
// Folder value used when the stored one is empty or unusable.
const QString kAllFolders = QStringLiteral("All Folders");

AppSettingsRecord AppSettings;

namespace {

// A flag read from the file: any non-zero value means on.
int Flag(int v) { return v != 0 ? 1 : 0; }

// Longest find string kept from the file; the find dialog takes no more.
constexpr int kFindStringMax = 1024;

}  // namespace

// Brings every value into the range the rest of the program accepts: flags become 0 or 1, so a
// stored 5 turns into 1. Tool is held to 0..3, so 7 becomes 3 and -1 becomes 0.
void AppSettingsRecord::Clamp() {
    FullScreenNotice = Flag(FullScreenNotice);
    ShowSplash = Flag(ShowSplash);
    ShowWelcome = Flag(ShowWelcome);
    AdvancedBar = Flag(AdvancedBar);
    FindMatchCase = Flag(FindMatchCase);
    FindWholeWords = Flag(FindWholeWords);
    FindDirection = Flag(FindDirection);
    PrintImages = Flag(PrintImages);
    PrintReverse = Flag(PrintReverse);
    // Only the bits in kColorRefMask are kept.
    HighlighterColor &= kColorRefMask;
    Tool = std::clamp(Tool, 0, 3);
    PrintPort = std::clamp(PrintPort, 0, kPrintPortMax);
    PrintColorGray = std::clamp(PrintColorGray, 0, 2);
    PrintLeftMargin = std::clamp(PrintLeftMargin, -kMarginLimit, kMarginLimit);
    PrintTopMargin = std::clamp(PrintTopMargin, -kMarginLimit, kMarginLimit);
    PrintRightMargin = std::clamp(PrintRightMargin, -kMarginLimit, kMarginLimit);
    PrintBottomMargin = std::clamp(PrintBottomMargin, -kMarginLimit, kMarginLimit);
    // An empty folder, or one that contains a NUL character, falls back to kAllFolders.
    if (Folder.isEmpty() || Folder.contains(QChar(0)))
        Folder = kAllFolders;
    // Extra history entries are dropped from the end, and each string is then cut to
    // kFindStringMax characters.
    while (FindHistory.size() > kFindHistoryMax)
        FindHistory.removeLast();
    for (QString& s : FindHistory)
        if (s.size() > kFindStringMax)
            s.truncate(kFindStringMax);
}

// Each key falls back to its default when it is missing, and Clamp runs last, so out-of-range
// values in the file never reach the record.
void AppSettingsRecord::Load(CWinApp& app) {
    const QString& S = kSettingsSection;
    FullScreenNotice = app.GetProfileInt(S, QStringLiteral("FullScreenNotice"), 1);
    ShowSplash = app.GetProfileInt(S, QStringLiteral("ShowSplash"), 1);
    ShowWelcome = app.GetProfileInt(S, QStringLiteral("ShowWelcome"), 1);
    Folder = app.GetProfileString(S, QStringLiteral("Folder"), kAllFolders);
    AdvancedBar = app.GetProfileInt(S, QStringLiteral("AdvancedBar"), 1);
    // The history ends at the first missing or empty value.
    FindHistory.clear();
    // Keys are numbered from 1: with FindString1, FindString2 and FindString4 present, only the
    // first two are read.
    for (int i = 1; i <= kFindHistoryMax; ++i) {
        QString s = app.GetProfileString(S, QStringLiteral("FindString%1").arg(i));
        if (s.isEmpty())
            break;
        FindHistory.append(s);
    }
    FindMatchCase = app.GetProfileInt(S, QStringLiteral("FindMatchCase"), 0);
    FindWholeWords = app.GetProfileInt(S, QStringLiteral("FindWholeWords"), 0);
    FindDirection = app.GetProfileInt(S, QStringLiteral("FindDirection"), 1);
    // The colour is stored as an int and read back as uint32_t; Save makes the opposite cast.
    HighlighterColor = uint32_t(app.GetProfileInt(S, QStringLiteral("HighlighterColor"), 0x0000FFFF));
    Tool = app.GetProfileInt(S, QStringLiteral("Tool"), 0);
    PrintPort = app.GetProfileInt(S, QStringLiteral("PrintPort"), 0);
    PrintColorGray = app.GetProfileInt(S, QStringLiteral("PrintColorGray"), 0);
    PrintImages = app.GetProfileInt(S, QStringLiteral("PrintImages"), 1);
    PrintReverse = app.GetProfileInt(S, QStringLiteral("PrintReverse"), 0);
    PrintLeftMargin = app.GetProfileInt(S, QStringLiteral("PrintLeftMargin"), 500);
    PrintTopMargin = app.GetProfileInt(S, QStringLiteral("PrintTopMargin"), 500);
    PrintRightMargin = app.GetProfileInt(S, QStringLiteral("PrintRightMargin"), 500);
    PrintBottomMargin = app.GetProfileInt(S, QStringLiteral("PrintBottomMargin"), 500);
    Clamp();
}

// Writes the values exactly as the record holds them; Clamp is not run here.
void AppSettingsRecord::Save(CWinApp& app) const {
    const QString& S = kSettingsSection;
    app.WriteProfileInt(S, QStringLiteral("FullScreenNotice"), FullScreenNotice);
    app.WriteProfileInt(S, QStringLiteral("ShowSplash"), ShowSplash);
    app.WriteProfileInt(S, QStringLiteral("ShowWelcome"), ShowWelcome);
    app.WriteProfileString(S, QStringLiteral("Folder"), Folder);
    app.WriteProfileInt(S, QStringLiteral("AdvancedBar"), AdvancedBar);
    // Older values beyond the history's length go: left in place they would
    // come back as entries at the next start.
    for (int i = 0; i < kFindHistoryMax; ++i) {
        // The history is written through Profile() with the full key path, section and name joined
        // by a slash, and numbered from 1 as Load reads it.
        QString key = S + QStringLiteral("/FindString%1").arg(i + 1);
        if (i < FindHistory.size())
            app.Profile().setValue(key, FindHistory[i]);
        else
            app.Profile().remove(key);
    }
    app.WriteProfileInt(S, QStringLiteral("FindMatchCase"), FindMatchCase);
    app.WriteProfileInt(S, QStringLiteral("FindWholeWords"), FindWholeWords);
    app.WriteProfileInt(S, QStringLiteral("FindDirection"), FindDirection);
    app.WriteProfileInt(S, QStringLiteral("HighlighterColor"), int(HighlighterColor));
    app.WriteProfileInt(S, QStringLiteral("Tool"), Tool);
    app.WriteProfileInt(S, QStringLiteral("PrintPort"), PrintPort);
    app.WriteProfileInt(S, QStringLiteral("PrintColorGray"), PrintColorGray);
    app.WriteProfileInt(S, QStringLiteral("PrintImages"), PrintImages);
    app.WriteProfileInt(S, QStringLiteral("PrintReverse"), PrintReverse);
    app.WriteProfileInt(S, QStringLiteral("PrintLeftMargin"), PrintLeftMargin);
    app.WriteProfileInt(S, QStringLiteral("PrintTopMargin"), PrintTopMargin);
    app.WriteProfileInt(S, QStringLiteral("PrintRightMargin"), PrintRightMargin);
    app.WriteProfileInt(S, QStringLiteral("PrintBottomMargin"), PrintBottomMargin);
}

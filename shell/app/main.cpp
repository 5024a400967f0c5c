// Entry point of the viewer `tavinel`: command line, then the application.
#include "app/appmain.h"
#include "app/cmdline.h"
#include "app/docmain.h"
#include "view/viewmain.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // --help and --version answer without a display.
    CommandLine cmd = ParseCommandLine(argc, argv);
    // Help and version print to stdout and exit with 0 before any QApplication exists.
    if (cmd.help) {
        std::fputs(UsageText().toUtf8().constData(), stdout);
        return 0;
    }
    if (cmd.version) {
        std::printf("tavinel %s\n", TVL_VERSION);
        return 0;
    }
    // A parse error prints the message followed by the usage text to stderr and exits with status
    // 2.
    if (!cmd.error.isEmpty()) {
        std::fprintf(stderr, "tavinel: %s\n%s", cmd.error.toUtf8().constData(), UsageText().toUtf8().constData());
        return 2;
    }
    // The application is built only once the command line is known to be usable.
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Morvanta"));
    QApplication::setApplicationName(QStringLiteral("Tavinel"));
    QApplication::setApplicationVersion(QStringLiteral(TVL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tavinel"));
    CAppMain theApp;
    theApp.greeting = true;
    // The factories return the framework base types; theApp builds the viewer's document and view
    // classes through them.
    theApp.documentFactory = [] { return static_cast<CDocument*>(new CDocMain); };
    theApp.viewFactory = [] { return static_cast<CScrollView*>(new CViewMain); };
    return theApp.Run(cmd.file);
}

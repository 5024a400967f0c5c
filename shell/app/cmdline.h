// The viewer's command line: an optional document path, --help, --version.
#pragma once

#include <QString>
#include <QStringList>

struct CommandLine {
    QString file;
    bool help = false;
    bool version = false;
    QString error;  // a usage error, empty when none
};

CommandLine ParseCommandLine(const QStringList& args);  // args without the program name
CommandLine ParseCommandLine(int argc, char** argv);
QString UsageText();

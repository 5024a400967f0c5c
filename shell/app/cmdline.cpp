// Command-line parsing; see cmdline.h. Done by hand so that --help and
// --version work before (and without) a display connection.
#include "app/cmdline.h"

// Arguments are tested in order. A later usage error overwrites an earlier one, and help or
// version stay set even when an error is found. After "--", every argument, even one starting with
// '-', is taken as the file.
CommandLine ParseCommandLine(const QStringList& args) {
    CommandLine cmd;
    bool optionsEnd = false;
    for (const QString& a : args) {
        if (!optionsEnd && a == QLatin1String("--")) {
            optionsEnd = true;
        } else if (!optionsEnd && (a == QLatin1String("-h") || a == QLatin1String("--help"))) {
            cmd.help = true;
        } else if (!optionsEnd && (a == QLatin1String("-v") || a == QLatin1String("--version"))) {
            cmd.version = true;
        } else if (!optionsEnd && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            cmd.error = QStringLiteral("unknown option %1").arg(a);
        } else if (cmd.file.isEmpty()) {
            cmd.file = a;
        } else {
            cmd.error = QStringLiteral("only one document can be opened");
        }
    }
    return cmd;
}

// Skips argv[0], the program name, and decodes each argument with the local 8-bit encoding.
CommandLine ParseCommandLine(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return ParseCommandLine(args);
}

QString UsageText() {
    return QStringLiteral(
        "Usage: tavinel [OPTION]... [FILE.tvl]\n"
        "Read Tavinel documents. Without FILE, show the documents of the remembered folder.\n"
        "A running viewer of the same user opens FILE instead.\n"
        "\n"
        "  -h, --help     show this help and exit\n"
        "  -v, --version  show the version and exit\n");
}

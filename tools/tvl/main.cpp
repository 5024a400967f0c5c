// `tvl`: the command-line tool. Dispatches to the registered subcommands.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"

#ifndef TVL_VERSION
// The version printed by `tvl --version` when the build does not define TVL_VERSION.
#define TVL_VERSION "0.0.0"
#endif

namespace tvl::cli {

// A function-local static is built on its first call, so an object at namespace scope in another
// file can add to it during static initialization, whatever order the files are initialized in.
std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

// Writes "tvl: FILE: MESSAGE (error CODE)" to stderr and returns the failure exit status, so a
// caller can end with `return Fail(...)`.
int Fail(const std::string& file, const std::string& message, int code) {
    std::fprintf(stderr, "tvl: %s: %s (error %d)\n", file.c_str(), message.c_str(), code);
    return kExitFailure;
}

// Exact codes are tested before the ranges that contain them, so the order matters: -409 gets the
// write message while -450 gets "Could not access", and -801 is taken out of -899..-802. A code
// that matches nothing, including zero or any positive code, gets the generic application message.
std::string ErrorText(int code, const std::string& file) {
    auto with = [&](const char* before, const char* after) { return std::string(before) + file + after; };
    if (code == -2000) return with("File error. \"", "\" has been secured by the publisher and cannot be viewed.");
    if (code == -902) return "Printer error. The device is not supported.";
    if (code == -901)
        return "Printer error. Could not establish a connection to the printer. Please check your connection or "
               "wireless link and try again.";
    // -902 and -901 were handled above, so this covers -900 and -903 down to -999.
    if (code == -900 || (code >= -999 && code <= -903)) return "Printer error. Please try again.";
    if (code == -801) return "Communication error. The WinSock DLL was not found or is older than version 1.1.";
    if (code == -800 || (code >= -899 && code <= -802))
        return "Communication error. Please try again. If unsuccessful, it may be necessary to reset your device.";
    if (code >= -699 && code <= -600) return "Memory error. Not enough memory to complete the operation.";
    if (code == -409) return with("File error. Could not write to \"", "\". Make sure you storage card is not locked.");
    if (code >= -499 && code <= -400) return with("File error. Could not access \"", "\". The document will be closed.");
    if (code == -183) return with("File error. \"", "\" requires a newer version of Tavinel in order to be viewed.");
    if (code == -163) return with("File error. Could not open \"", "\". The file is not a valid Tavinel file.");
    return "Application error. Unable to complete the last operation.";
}

// Prints the problem and a pointer to the command's help, then returns the usage exit status (2,
// as the overview states).
int UsageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "tvl %s: %s\nTry 'tvl %s --help'.\n", command, message.c_str(), command);
    return kExitUsage;
}

// A linear search; ParseArgs refuses a repeated name, so each name is stored at most once.
bool Args::Has(const std::string& name) const {
    for (const auto& o : options)
        if (o.first == name) return true;
    return false;
}

// An absent option and a flag (stored with an empty value) both give an empty string, so use Has
// to tell whether it was given.
std::string Args::Value(const std::string& name) const {
    for (const auto& o : options)
        if (o.first == name) return o.second;
    return {};
}

// Names in withValue take their value inline ("--output=a.tvl") or from the next argument. Names
// in flags take none. One or two leading dashes are accepted for any name, so "-output" equals
// "--output". Returns false with a message on an unknown option, a missing value, a flag given
// "=VALUE", or a repeated name.
bool ParseArgs(const std::vector<std::string>& in, const std::vector<std::string>& withValue,
               const std::vector<std::string>& flags, Args* out, std::string* error) {
    auto contains = [](const std::vector<std::string>& v, const std::string& s) {
        for (const auto& x : v)
            if (x == s) return true;
        return false;
    };
    bool onlyPositional = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& a = in[i];
        // A lone "-", any argument not starting with '-', and everything after "--" are
        // positional.
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            out->positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        // Drops one or two dashes: "--o=x.tvl" gives name "o" and value "x.tvl".
        std::string name = a.substr(a[1] == '-' ? 2 : 1), value;
        size_t eq = name.find('=');
        bool inlineValue = eq != std::string::npos;
        if (inlineValue) value = name.substr(eq + 1), name.resize(eq);
        if (contains(withValue, name)) {
            if (!inlineValue) {
                if (i + 1 >= in.size()) {
                    *error = "option " + a + " needs a value";
                    return false;
                }
                // The next argument is taken as the value even when it starts with '-'.
                value = in[++i];
            }
        } else if (contains(flags, name) && !inlineValue) {
        } else {
            *error = "unknown option " + a;
            return false;
        }
        // The check uses the name as typed, so "-o" and "--output" do not count as a repeat.
        if (out->Has(name)) {
            *error = "option --" + name + " given twice";
            return false;
        }
        out->options.emplace_back(name, value);
    }
    return true;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += char(c);
    }
    return out + "\"";
}

}  // namespace tvl::cli

using namespace tvl::cli;

static void PrintOverview(FILE* to) {
    std::fprintf(to, "Usage: tvl COMMAND [ARGS...]\n\nTavinel document tool.\n\nCommands:\n");
    // Commands are listed in their registration order, with each synopsis padded to 44 columns.
    for (const Command& c : Commands()) std::fprintf(to, "  %-44s %s\n", c.synopsis, c.summary);
    std::fprintf(to, "\n'tvl COMMAND --help' describes a command. Pages are numbered from 1.\n"
                     "Exit status: 0 success, 1 failure, 2 usage error.\n");
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A bare `tvl` is a usage error, so the overview goes to stderr. Asked-for help goes to stdout
    // with success.
    if (args.empty()) {
        PrintOverview(stderr);
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintOverview(stdout);
        return kExitOk;
    }
    if (args[0] == "--version") {
        std::printf("tvl %s\n", TVL_VERSION);
        return kExitOk;
    }
    for (const Command& c : Commands()) {
        if (args[0] != c.name) continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // "--help" or "-h" anywhere before "--" shows the command's help instead of running it
        // ("tvl make x.json --help" prints help). After "--" it is passed on as a positional.
        for (const std::string& a : rest) {
            if (a == "--") break;
            if (a == "--help" || a == "-h") {
                std::printf("Usage: tvl %s\n\n%s", c.synopsis, c.help);
                return kExitOk;
            }
        }
        // The first registered command with a matching name runs, with the command name removed
        // from its arguments.
        return c.run(rest);
    }
    std::fprintf(stderr, "tvl: unknown command '%s'\n\n", args[0].c_str());
    PrintOverview(stderr);
    return kExitUsage;
}

// The `tvl` tool's subcommands. Each subcommand lives in its own file and
// registers itself with a static TvlCommandRegistration, so adding one never
// touches main.cpp.
//
// Output rules: results go to standard output (JSON with --json: one object,
// camelCase keys); a failure is one line on standard error,
// "tvl: FILE: MESSAGE (error CODE)", exit 1; a usage error exits 2.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Command {
    const char* name;
    const char* synopsis;  // "info FILE [--json]"
    const char* summary;   // one line for the command list
    const char* help;      // the rest of `tvl NAME --help`
    int (*run)(const std::vector<std::string>& args);  // arguments after the name; --help handled already
};

std::vector<Command>& Commands();

struct TvlCommandRegistration {
    explicit TvlCommandRegistration(const Command& c) { Commands().push_back(c); }
};

// Runs `tvl COMMAND ARGS...` in the full tool (tvl-full beside this program,
// which also links the PDF exporter and cairo); returns only if it cannot be
// started. Only the commands that need those libraries go there, so every
// other command starts without loading them.
int RunFullTool(const char* command, const std::vector<std::string>& args);

// "tvl: FILE: MESSAGE (error CODE)" on standard error; returns kExitFailure.
int Fail(const std::string& file, const std::string& message, int code);
// The viewer's message for an engine error code, with the file name filled in.
std::string ErrorText(int code, const std::string& file);
// "tvl NAME: MESSAGE" and a pointer to --help on standard error; returns kExitUsage.
int UsageError(const char* command, const std::string& message);

// A small argument scanner: options (--name, --name VALUE) and positionals.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name without dashes, value ("" for flags)
    bool Has(const std::string& name) const;
    std::string Value(const std::string& name) const;
};
// `withValue` lists the options that take a value, `flags` the ones that do
// not; anything else is a usage error (message in *error).
bool ParseArgs(const std::vector<std::string>& in, const std::vector<std::string>& withValue,
               const std::vector<std::string>& flags, Args* out, std::string* error);

// JSON string literal with escapes.
std::string JsonString(const std::string& s);

}  // namespace tvl::cli

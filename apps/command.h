// Sub-commands of the hev program register themselves here; main builds the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace hevapp {

// Adds options to `sub` and returns the function that runs the sub-command (its result is
// the exit status).
using CommandSetup = std::function<std::function<int()>(CLI::App& sub)>;

struct Command {
  std::string name;
  std::string description;
  CommandSetup setup;
  int order;  // position in --help
};

std::vector<Command>& commands();

struct Registrar {
  Registrar(const char* name, const char* description, int order, CommandSetup setup) {
    commands().push_back(Command{name, description, std::move(setup), order});
  }
};

// Exit statuses of every sub-command (listed in `hev --help` and the README).
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;      // the module cannot be loaded, an output cannot be written
constexpr int kExitBadInput = 2;     // a command line, scene or input file that cannot be used
constexpr int kExitReported = 3;     // the module or the host reported an error (e.g. a light
                                     // went dark); with --keep-going the output is written
constexpr int kExitOutOfMemory = 4;  // memory ran out, or the job cannot fit in memory
constexpr const char* kExitStatusHelp =
    "Exit status: 0 success; 1 the module cannot be loaded or an output cannot be written; "
    "2 a command line, scene or input file that cannot be used; 3 the module or host "
    "reported an error (render --keep-going still writes the image); 4 out of memory, or "
    "the job cannot fit in memory";

// Path of the light module: --module (after or before the sub-command), else the API's
// (hevapi::module_path).
std::string module_path(const std::string& option);

}  // namespace hevapp

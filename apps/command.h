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

// Path of the light module: --module, else $HEV_MODULE, else the build's default.
std::string module_path(const std::string& option);

}  // namespace hevapp

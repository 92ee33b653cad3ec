// The hev program: render scenes with the light module and inspect its lights.
//
// Global options (--module, --quiet, --json) may come before or after the sub-command;
// `hev --version` names the module and the libraries the program was built with.
// Exit statuses: 0 success; 1 a failure (the module cannot be loaded, an output cannot be
// written, a file the light cannot read); 2 a scene, argument or sub-command that cannot be
// used; other non-zero values are the command-line parser's (an option it does not know).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <system_error>

#include <nlohmann/json.hpp>

#include "apps/command.h"
#include "render/api/hev_api.h"
#include "render/services/host_scene.h"
#include "render/services/messages.h"

namespace hevapp {

std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

namespace {

constexpr int kExitUsage = kExitBadInput;  // an unknown or missing sub-command

std::string g_global_module;  // --module given before the sub-command

// Options that belong to the program rather than to one sub-command.
struct GlobalOptions {
  bool json = false;
  bool quiet = false;
  bool version = false;
  size_t command_at = 0;  // index of the sub-command in argv (0: none)
  std::vector<std::string> rest;  // the other arguments before the sub-command (--help, ...)
};

// Takes the global options in front of the sub-command out of argv. Returns false with
// `error` when --module has no value.
bool read_global_options(int argc, char** argv, GlobalOptions& g, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--module") {
      if (i + 1 >= argc) {
        error = "--module needs a path";
        return false;
      }
      g_global_module = argv[++i];
    } else if (a.rfind("--module=", 0) == 0) {
      g_global_module = a.substr(9);
    } else if (a == "--json") {
      g.json = true;
    } else if (a == "--quiet" || a == "-q") {
      g.quiet = true;
    } else if (a == "--version" || a == "-V") {
      g.version = true;
    } else if (!a.empty() && a[0] == '-') {
      g.rest.push_back(a);
    } else {
      g.command_at = size_t(i);
      return true;
    }
  }
  return true;
}

// Levenshtein distance, for suggesting the nearest sub-command.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

int unknown_command(const std::string& name) {
  std::string valid, nearest;
  size_t best = std::string::npos;
  for (const Command& c : commands()) {
    valid += (valid.empty() ? "" : ", ") + c.name;
    const size_t d = c.name.rfind(name, 0) == 0 ? 0 : edit_distance(name, c.name);
    if (d < best) {
      best = d;
      nearest = c.name;
    }
  }
  std::cerr << "hev: unknown sub-command \"" << name << "\"; the sub-commands are: " << valid
            << "\n";
  if (best <= std::max<size_t>(2, name.size() / 3))
    std::cerr << "hev: did you mean \"" << nearest << "\"?\n";
  return kExitUsage;
}

int print_version(bool json) {
  const std::string module = module_path("");
  hevr::HostScene scene;
  std::string error;
  const bool loaded = scene.load_module(module, &error);
  const nlohmann::json doc = {
      {"version", HEV_VERSION},
      {"module", module},
      {"module_loaded", loaded},
      {"module_signature", loaded ? nlohmann::json(scene.module_signature) : nlohmann::json(nullptr)},
      {"module_shaders", scene.registrations().size()},
      {"host_interface_version", hevAPI_VERSION},
      {"embree", HEV_EMBREE_VERSION},
      {"tbb", HEV_TBB_VERSION},
      {"openexr", HEV_OPENEXR_VERSION}};
  if (json) {
    std::cout << doc.dump(2) << "\n";
  } else {
    std::cout << "hev " << HEV_VERSION << "\n"
              << "module " << module << "\n";
    if (loaded)
      std::cout << "  build signature: " << scene.module_signature << "\n"
                << "  shaders: " << scene.registrations().size() << "\n";
    else
      std::cout << "  cannot be loaded: " << error << "\n";
    std::cout << "host interface version " << hevAPI_VERSION << "\n"
              << "Embree " << HEV_EMBREE_VERSION << ", TBB " << HEV_TBB_VERSION << ", OpenEXR "
              << HEV_OPENEXR_VERSION << "\n";
  }
  return loaded ? 0 : 1;
}

}  // namespace

std::string module_path(const std::string& option) {
  if (!option.empty()) return option;
  if (!g_global_module.empty()) return g_global_module;
  return hevapi::module_path();  // $HEV_MODULE, beside the host library, the build tree's
}

namespace {

// True for the failures that mean the machine ran out of something (memory, threads), not
// that the program is wrong.
bool out_of_resources(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return true;
  if (auto* s = dynamic_cast<const std::system_error*>(&e))
    return s->code() == std::errc::resource_unavailable_try_again ||
           s->code() == std::errc::not_enough_memory;
  // The thread pool reports a thread it cannot start as a runtime_error with the system's
  // reason (EAGAIN).
  return std::strstr(e.what(), "Resource temporarily unavailable") != nullptr;
}

// An exception that escapes a library's own thread cannot reach main's handler: running
// out of memory or threads there ends the program with the same one line and status;
// anything else is a fault and aborts as before.
[[noreturn]] void on_terminate() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      if (out_of_resources(e)) {
        std::fprintf(stderr, "hev: out of memory or threads (%s)\n", e.what());
        std::_Exit(hevapp::kExitOutOfMemory);
      }
      std::fprintf(stderr, "hev: internal error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "hev: internal error: an unknown exception\n");
    }
  } else {
    std::fprintf(stderr, "hev: internal error: terminated\n");
  }
  std::abort();
}

}  // namespace

}  // namespace hevapp

int main(int argc, char** argv) {
  std::set_terminate(hevapp::on_terminate);
  CLI::App app{"hev: render scenes with the hevlights light module and inspect its lights", "hev"};
  app.require_subcommand(0, 1);
  auto& list = hevapp::commands();
  std::sort(list.begin(), list.end(),
            [](const hevapp::Command& a, const hevapp::Command& b) { return a.order < b.order; });
  std::function<int()> run;
  for (auto& c : list) {
    CLI::App* sub = app.add_subcommand(c.name, c.description);
    auto runner = c.setup(*sub);
    sub->callback([&run, runner] { run = runner; });
  }
  // Set after the sub-commands are added, so that only the program's own help shows it.
  app.footer(
      "Global options, before or after the sub-command:\n"
      "  --module PATH   light module (default: $HEV_MODULE, else the one installed beside hev)\n"
      "  --json          print one JSON document\n"
      "  -q,--quiet      no progress output\n"
      "  -V,--version    version, module and libraries\n" +
      std::string(hevapp::kExitStatusHelp));

  // Global options in front of the sub-command move behind it, where the sub-command's own
  // flags read them; --module is kept by module_path for every sub-command.
  hevapp::GlobalOptions global;
  std::string error;
  if (!hevapp::read_global_options(argc, argv, global, error)) {
    std::cerr << "hev: " << error << "\n";
    return hevapp::kExitUsage;
  }
  const bool wants_help = std::find_if(global.rest.begin(), global.rest.end(), [](const std::string& a) {
                            return a == "-h" || a == "--help" || a == "--help-all";
                          }) != global.rest.end();
  if (global.version && !wants_help) return hevapp::print_version(global.json);
  std::vector<std::string> args{argv[0]};
  args.insert(args.end(), global.rest.begin(), global.rest.end());
  if (global.command_at) {
    const std::string name = argv[global.command_at];
    CLI::App* sub = nullptr;
    try {
      sub = app.get_subcommand(name);
    } catch (const CLI::OptionNotFound&) {
      return hevapp::unknown_command(name);
    }
    args.push_back(name);
    if (global.json && sub->get_option_no_throw("--json")) args.push_back("--json");
    if (global.quiet && sub->get_option_no_throw("--quiet")) args.push_back("--quiet");
    for (int i = int(global.command_at) + 1; i < argc; ++i) args.push_back(argv[i]);
  } else if (!wants_help) {
    std::cerr << app.help() << "hev: a sub-command is required\n";
    return hevapp::kExitUsage;
  }

  std::vector<char*> new_argv;
  for (auto& a : args) new_argv.push_back(a.data());
  try {
    app.parse(int(new_argv.size()), new_argv.data());
  } catch (const CLI::ParseError& e) {
    // --help answers 0; every refused command line gives the one status of unusable input.
    return app.exit(e) == 0 ? hevapp::kExitSuccess : hevapp::kExitBadInput;
  }
  // Repeated messages of the module and host are printed once with a count.
  hevr::set_message_folding(true);
  int status = hevapp::kExitSuccess;
  try {
    status = run ? run() : hevapp::kExitSuccess;
  } catch (const std::exception& e) {
    if (!hevapp::out_of_resources(e)) throw;
    hevr::flush_messages();
    if (dynamic_cast<const std::bad_alloc*>(&e))
      std::cerr << "hev: out of memory\n";
    else
      std::cerr << "hev: out of memory or threads (" << e.what() << ")\n";
    return hevapp::kExitOutOfMemory;
  }
  hevr::set_message_folding(false);
  // An error the module or host reported is never taken for success.
  if (status == hevapp::kExitSuccess && hevr::error_message_count() > 0)
    status = hevapp::kExitReported;
  return status;
}

// The hev program: render scenes with the light module and inspect its lights.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <system_error>

#include "apps/command.h"
#include "render/services/messages.h"

namespace hevapp {

std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

namespace {

// The module installed beside the program (bin/../lib), if there is one.
std::string module_beside_program() {
#ifdef HEV_MODULE_FROM_BINDIR
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return {};
  std::string dir(exe, size_t(n));
  dir.erase(dir.find_last_of('/') + 1);
  const std::string candidate = dir + HEV_MODULE_FROM_BINDIR;
  if (access(candidate.c_str(), R_OK) == 0) return candidate;
#endif
  return {};
}

}  // namespace

std::string module_path(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("HEV_MODULE")) return env;
  const std::string beside = module_beside_program();
  if (!beside.empty()) return beside;
#ifdef HEV_DEFAULT_MODULE
  return HEV_DEFAULT_MODULE;
#else
  return "hevlights.so";
#endif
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
  CLI::App app{"hev: render scenes with the hevlights light module and inspect its lights"};
  app.footer(hevapp::kExitStatusHelp);
  app.require_subcommand(1);
  auto& list = hevapp::commands();
  std::sort(list.begin(), list.end(),
            [](const hevapp::Command& a, const hevapp::Command& b) { return a.order < b.order; });
  std::function<int()> run;
  for (auto& c : list) {
    CLI::App* sub = app.add_subcommand(c.name, c.description);
    auto runner = c.setup(*sub);
    sub->callback([&run, runner] { run = runner; });
  }
  try {
    app.parse(argc, argv);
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

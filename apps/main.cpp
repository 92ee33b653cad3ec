// The hev program: render scenes with the light module and inspect its lights.
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "apps/command.h"

namespace hevapp {

std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

std::string module_path(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("HEV_MODULE")) return env;
#ifdef HEV_DEFAULT_MODULE
  return HEV_DEFAULT_MODULE;
#else
  return "hevlights.so";
#endif
}

}  // namespace hevapp

int main(int argc, char** argv) {
  CLI::App app{"hev: render scenes with the hevlights light module and inspect its lights"};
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
    return app.exit(e);
  }
  return run ? run() : 0;
}

// hev study: runs a lighting study (scene, calculation surfaces with targets, observers,
// luminance view, daylight factor) and writes its report as one self-contained HTML page.
#include <iostream>

#include "apps/scene_command.h"
#include "render/output/atomic_file.h"

namespace {

struct StudyArgs {
  std::string study;
  std::string output = "report.html";
  std::string module;
};

int run_study(const StudyArgs& a) {
  std::string page;
  try {
    page = hevapi::study_report_html(a.study, hevapp::module_path(a.module));
  } catch (const hevapi::Error& e) {
    hevr::flush_messages();
    std::cerr << "hev study: " << hevapp::without_prefix(e) << "\n";
    return hevapp::exit_status_of(e);
  }
  hevr::flush_messages();
  std::string error;
  if (!hevr::write_file_atomic(a.output, page, &error)) {
    std::cerr << "hev study: cannot write " << a.output << ": " << error << "\n";
    return 1;
  }
  std::cout << "hev study: wrote " << a.output << "\n";
  return 0;
}

hevapp::Registrar study_command(
    "study",
    "Run a lighting study (JSON: scene, calculation surfaces and targets, observers, "
    "luminance view, daylight factor) and write its report as one HTML page",
    55, [](CLI::App& sub) -> std::function<int()> {
      auto a = std::make_shared<StudyArgs>();
      sub.add_option("study", a->study, "Study file (JSON)")->required();
      sub.add_option("-o,--output", a->output, "HTML report to write (default report.html)");
      sub.add_option("--module", a->module, "Path of the light module (default: the build's)");
      sub.footer(hevapp::kExitStatusHelp);
      return [a] { return run_study(*a); };
    });

}  // namespace

#include "render/output/output_plan.h"

#include "render/output/atomic_file.h"

namespace hevr {

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The outputs the plan names, with the option that names each (for messages).
std::vector<std::pair<std::string, std::string>> outputs_of(const OutputPlan& plan) {
  std::vector<std::pair<std::string, std::string>> out = {{"the image", plan.image}};
  if (!plan.preview.empty()) out.push_back({"the preview", plan.preview});
  if (!plan.luminance.empty()) out.push_back({"--luminance", plan.luminance});
  if (!plan.false_colour.empty()) out.push_back({"--false-colour", plan.false_colour});
  return out;
}

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::string preview_path(const std::string& image) {
  return (ends_with(image, ".exr") ? image.substr(0, image.size() - 4) : image) + ".png";
}

bool check_output_plan(const OutputPlan& plan, const std::vector<std::string>& inputs,
                       std::string* error) {
  if (!ends_with(plan.image, ".exr"))
    return fail(error, "the output must be an .exr file (the PNG preview is written beside it): " +
                           plan.image);
  if (plan.piece && (!plan.luminance.empty() || !plan.false_colour.empty()))
    return fail(error, std::string(plan.luminance.empty() ? "--false-colour" : "--luminance") +
                           " cannot be used with --tile, --crop or --pass: a piece holds its "
                           "region's radiance only; make that image from the merged render");
  const auto outputs = outputs_of(plan);
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (outputs[i].second == outputs[j].second || same_file(outputs[i].second, outputs[j].second))
        return fail(error, outputs[i].first + " and " + outputs[j].first + " name the same file: " +
                               outputs[j].second);
  for (const auto& [what, path] : outputs)
    for (const std::string& in : inputs)
      if (path == in || same_file(path, in))
        return fail(error, what + " " + path + " is one of the inputs (" + in +
                               "): it would be replaced while it is read");
  return true;
}

bool prepare_output_folders(const OutputPlan& plan, std::string* error) {
  for (const auto& output : outputs_of(plan))
    if (!prepare_output_folder(output.second, error)) return false;
  return true;
}

}  // namespace hevr

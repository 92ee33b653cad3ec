// The UGR table of `hev ies --ugr-table` as datasheets print it, in text and JSON; the
// figures come from render/integrate/ugr_table.h.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/api/hev_api.h"

namespace hevapp {

std::string ugr_table_text(const std::vector<hevapi::UgrRow>& rows);
nlohmann::json ugr_table_json(const std::vector<hevapi::UgrRow>& rows);

}  // namespace hevapp

// Internal to the models library: what its storage and download halves both need.
#pragma once

#include <string_view>

#include "src/models/models.h"

namespace wendro::models::detail {

inline constexpr std::string_view kTarget = "wendro_lib::models";
// The suffix of a file still being downloaded, swept by cleanup_temp_files.
inline constexpr std::string_view kTempSuffix = ".downloading";

// The directory of a catalog entry: the family word, then the id with every "<family>-" removed.
fs::path dir_of(const ModelDefinition& entry);

}  // namespace wendro::models::detail

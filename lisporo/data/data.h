// The G2P engine's embedded data files: "us_gold.json", "us_silver.json", "gb_gold.json",
// "gb_silver.json" (pronouncing dictionaries), "weights.json", "classes.txt" and "tags.json"
// (tagger tables). Built from free sources at build time and compiled into the program.
#pragma once

#include <string_view>

namespace lisporo::data {

// The text of the named file; an empty view for any other name.
std::string_view file(std::string_view name);

}  // namespace lisporo::data

/*
 * Puts seven data files into the program's read-only section through the assembler and hands each
 * out by name as a view. A pair of labels marks the start and end of a file; the C++ declarations
 * refer to those labels, and the table ties them to the names that the lookup compares. Nothing is
 * copied or freed, so a view stays valid for as long as the binary is loaded.
 */
#include "lisporo/data/data.h"

#include "data_key.h"  // changes with the data, so a compiler cache rebuilds this object

// Alignment padding goes before the start label, so it never counts as file bytes; no NUL is
// added, so the length comes from the end label.
#define LISPORO_EMBED(sym, file)           \
  ".balign 16\n" #sym ":\n"                \
  ".incbin \"" LISPORO_DATA_DIR "/" file "\"\n" #sym "_end:\n"

// The closing .previous puts the assembler back in the section it was in before this block.
__asm__(".section .rodata\n"
        LISPORO_EMBED(lisporo_data_us_gold, "us_gold.json")
        LISPORO_EMBED(lisporo_data_us_silver, "us_silver.json")
        LISPORO_EMBED(lisporo_data_gb_gold, "gb_gold.json")
        LISPORO_EMBED(lisporo_data_gb_silver, "gb_silver.json")
        LISPORO_EMBED(lisporo_data_weights, "weights.json")
        LISPORO_EMBED(lisporo_data_classes, "classes.txt")
        LISPORO_EMBED(lisporo_data_tags, "tags.json")
        ".previous\n");

extern "C" {
extern const char lisporo_data_us_gold[], lisporo_data_us_gold_end[];
extern const char lisporo_data_us_silver[], lisporo_data_us_silver_end[];
extern const char lisporo_data_gb_gold[], lisporo_data_gb_gold_end[];
extern const char lisporo_data_gb_silver[], lisporo_data_gb_silver_end[];
extern const char lisporo_data_weights[], lisporo_data_weights_end[];
extern const char lisporo_data_classes[], lisporo_data_classes_end[];
extern const char lisporo_data_tags[], lisporo_data_tags_end[];
}

namespace lisporo::data {
namespace {

struct File {
  std::string_view name;
  const char* begin;
  const char* end;
};

const File kFiles[] = {
    {"us_gold.json", lisporo_data_us_gold, lisporo_data_us_gold_end},
    {"us_silver.json", lisporo_data_us_silver, lisporo_data_us_silver_end},
    {"gb_gold.json", lisporo_data_gb_gold, lisporo_data_gb_gold_end},
    {"gb_silver.json", lisporo_data_gb_silver, lisporo_data_gb_silver_end},
    {"weights.json", lisporo_data_weights, lisporo_data_weights_end},
    {"classes.txt", lisporo_data_classes, lisporo_data_classes_end},
    {"tags.json", lisporo_data_tags, lisporo_data_tags_end},
};

}  // namespace

std::string_view file(std::string_view name) {
  for (const File& f : kFiles)
    if (f.name == name) return {f.begin, static_cast<std::size_t>(f.end - f.begin)};
  return {};
}

}  // namespace lisporo::data

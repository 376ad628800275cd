// The part-of-speech tagger: an averaged perceptron over fourteen text features, with a
// dictionary of unambiguous words that answers first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lisporo/flat_map.h"

namespace lisporo {

struct Tag {
  std::string tag;
  std::string word;
  float score;
};

class AveragedPerceptron {
 public:
  // Parses the weights (feature → class → weight) and the class list (one class per line); the
  // texts must outlive the model. False when the weights do not parse.
  bool load(std::string_view weights_json, std::string_view class_list);

  // The best class for the features (each counted once) and its score; the last of equal best
  // scores in class-list order wins.
  std::pair<std::string_view, float> predict(const std::vector<std::string>& features) const;

  const std::vector<std::string_view>& classes() const { return classes_; }
  // Adds the weights of one feature to `scores` (one slot per class).
  void add_feature(std::string_view feature, std::vector<float>& scores) const;
  std::pair<std::string_view, float> best(const std::vector<float>& scores) const;

  // A feature's weights: a run of the weights array, each a class's index and its weight.
  struct Span {
    uint32_t begin;
    uint32_t count;
  };
  struct Weight {
    uint32_t cls;
    float value;
  };

 private:
  FlatMap<Span> features_;
  std::vector<Weight, LargeAllocator<Weight>> weights_;
  std::vector<std::string_view> classes_;
  Arena arena_;
  std::vector<Arena> part_arenas_;  // of the weights' halves, when read at once
};

class PerceptronTagger {
 public:
  // Nullptr and `error` ("Failed to parse tags.json" or "Failed to parse weights.json") when a
  // table does not parse; the texts must outlive the tagger.
  static std::unique_ptr<PerceptronTagger> create(std::string_view weights_json,
                                                  std::string_view class_list,
                                                  std::string_view tags_json, std::string& error);

  std::vector<Tag> tag(const std::vector<std::string_view>& words) const;

  // The word as the context list holds it: "!HYPHEN", "!YEAR", "!DIGITS" or itself.
  static std::string_view normalize(std::string_view word);
  // The fourteen features of the word at index k (context as built by `tag`).
  static std::vector<std::string> features(std::string_view word, size_t k,
                                           const std::vector<std::string_view>& context,
                                           std::string_view prev, std::string_view prev2);

  const AveragedPerceptron& model() const { return model_; }

 private:
  PerceptronTagger() = default;
  AveragedPerceptron model_;
  FlatMap<std::string_view> tag_dictionary_;
  Arena arena_;
};

// Reads the tag dictionary (a JSON object from word to tag) into `out`.
bool parse_tag_dictionary(std::string_view json_text, Arena& arena, FlatMap<std::string_view>& out);

}  // namespace lisporo

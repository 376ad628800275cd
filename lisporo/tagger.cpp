/*
 * Assigns a tag to each word of a sentence, from a fixed dictionary where the word is listed and
 * otherwise from a linear model. The model sums the weights of text features built from the word,
 * its neighbours and the two previous tags, and the class with the highest sum wins. Words are
 * tagged strictly left to right, because each result feeds the features of the next two.
 * PerceptronTagger::create must load both tables before tag can be used.
 */
#include "lisporo/tagger.h"

#include <charconv>

#include "lisporo/text.h"

namespace lisporo {

// A feature's weights are one run in weights_, given by its span, and each is added to its class's
// slot; scores therefore needs a slot per class. A feature without an entry adds nothing.
void AveragedPerceptron::add_feature(std::string_view feature, std::vector<float>& scores) const {
  const Span* span = features_.find(feature);
  if (span == nullptr) return;
  for (uint32_t i = span->begin; i < span->begin + span->count; ++i) {
    scores[weights_[i].cls] += weights_[i].value;
  }
}

std::pair<std::string_view, float> AveragedPerceptron::best(const std::vector<float>& scores) const {
  if (classes_.empty()) return {std::string_view(), 0.0f};
  size_t winner = 0;
  for (size_t i = 1; i < classes_.size(); ++i) {
    // With >= a tie goes to the later class in the list, so scores that are all zero select the
    // last class.
    if (scores[i] >= scores[winner]) winner = i;
  }
  return {classes_[winner], scores[winner]};
}

std::pair<std::string_view, float> AveragedPerceptron::predict(
    const std::vector<std::string>& features) const {
  std::vector<float> scores(classes_.size(), 0.0f);
  for (const std::string& f : features) add_feature(f, scores);
  return best(scores);
}

// Returns null with error set if either table fails to parse; on success error is left alone.
// Class names and dictionary tags can be views into the texts passed in, so those texts must
// outlive the tagger.
std::unique_ptr<PerceptronTagger> PerceptronTagger::create(std::string_view weights_json,
                                                           std::string_view class_list,
                                                           std::string_view tags_json,
                                                           std::string& error) {
  std::unique_ptr<PerceptronTagger> tagger(new PerceptronTagger());
  if (!parse_tag_dictionary(tags_json, tagger->arena_, tagger->tag_dictionary_)) {
    error = "Failed to parse tags.json";
    return nullptr;
  }
  if (!tagger->model_.load(weights_json, class_list)) {
    error = "Failed to parse weights.json";
    return nullptr;
  }
  return tagger;
}

// Replaces whole kinds of words by one marker for the context features. The order matters: "1999"
// is "!YEAR" before the digit test sees it, while "1990s" becomes "!DIGITS". A leading hyphen does
// not count, so "-5" stays as it is. The result may be a view into word.
std::string_view PerceptronTagger::normalize(std::string_view word) {
  if (word.find('-') != std::string_view::npos && word.front() != '-') return "!HYPHEN";
  std::string_view digits = word.substr(!word.empty() && word.front() == '+' ? 1 : 0);
  if (word.size() == 4 && !digits.empty()) {
    uint64_t value;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return "!YEAR";
  }
  if (!word.empty() && text::is_ascii_digit(static_cast<unsigned char>(word.front()))) {
    return "!DIGITS";
  }
  return word;
}

namespace {

// Builds the features one after another in one buffer and hands each to `use`.
template <typename Use>
void each_feature(std::string_view word, size_t k, const std::vector<std::string_view>& context,
                  std::string_view prev, std::string_view prev2, std::string& buf, Use&& use) {
  // buf is overwritten for every feature, so use must copy the string if it keeps it.
  auto emit = [&](std::initializer_list<std::string_view> parts) {
    buf.clear();
    for (std::string_view p : parts) buf.append(p);
    use(buf);
  };
  // The feature texts are lookup keys into the weights and must match them byte for byte; a
  // changed space or prefix would just find nothing.
  emit({"bias"});
  emit({"i suffix ", text::last_chars(word, 3)});
  emit({"i pref1 ", text::first_char(word)});
  emit({"i-1 tag ", prev});
  emit({"i-2 tag ", prev2});
  emit({"i tag+i-2 tag ", prev, " ", prev2});
  // Two start markers precede the words, so word k is at k + 2. This entry is normalized, while
  // the suffix and prefix above use the raw word: "1999" gives "i word !YEAR" but "i suffix 999".
  emit({"i word ", context[k + 2]});
  emit({"i-1 tag+i word ", prev, " ", context[k + 2]});
  emit({"i-1 word ", context[k + 1]});
  emit({"i-2 word ", context[k]});
  emit({"i+1 word ", context[k + 3]});
  emit({"i+2 word ", context[k + 4]});
  emit({"i+1 suffix ", text::last_chars(context[k + 3], 3)});
  emit({"i-1 suffix ", text::last_chars(context[k + 1], 3)});
}

}  // namespace

std::vector<std::string> PerceptronTagger::features(std::string_view word, size_t k,
                                                    const std::vector<std::string_view>& context,
                                                    std::string_view prev,
                                                    std::string_view prev2) {
  std::vector<std::string> out;
  std::string buf;
  each_feature(word, k, context, prev, prev2, buf, [&](const std::string& f) { out.push_back(f); });
  return out;
}

std::vector<Tag> PerceptronTagger::tag(const std::vector<std::string_view>& words) const {
  std::vector<Tag> out;
  out.reserve(words.size());
  std::vector<std::string_view> context;
  context.reserve(words.size() + 4);
  // Two markers at each end keep context[k] to context[k + 4] in range for the first and last
  // words too.
  context.push_back("-START-");
  context.push_back("-START2-");
  for (std::string_view w : words) context.push_back(normalize(w));
  context.push_back("-END-");
  context.push_back("-END2-");

  std::string prev = "-START-", prev2 = "-START2-";
  std::string buf;
  std::vector<float> scores(model_.classes().size());
  for (size_t k = 0; k < words.size(); ++k) {
    std::string_view word = words[k];
    Tag t{std::string(), std::string(word), 1.0f};
    // The lookup uses the word as written, not its normalized form; a hit skips the model and
    // keeps the score of 1.
    if (const std::string_view* known = tag_dictionary_.find(word)) {
      t.tag = *known;
    } else {
      // The buffer is reused between words, so the previous word's sums must be cleared.
      std::fill(scores.begin(), scores.end(), 0.0f);
      each_feature(word, k, context, prev, prev2, buf,
                   [&](const std::string& f) { model_.add_feature(f, scores); });
      auto [cls, score] = model_.best(scores);
      t.tag = cls;
      t.score = score;
    }
    // prev moves to prev2 before it is overwritten, and t.tag is copied before t is moved into the
    // result.
    prev2 = std::move(prev);
    prev = t.tag;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace lisporo

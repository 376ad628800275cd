#include "lisporo/lisporo.h"

namespace lisporo {

struct G2P::Impl {
  bool british = false;
};

Result<G2P, std::string> G2P::create(bool british) {
  auto impl = std::make_unique<Impl>();
  impl->british = british;
  return G2P(std::move(impl));
}

G2P::G2P(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
G2P::G2P(G2P&&) noexcept = default;
G2P& G2P::operator=(G2P&&) noexcept = default;
G2P::~G2P() = default;

bool G2P::british() const { return impl_->british; }

std::string G2P::preprocess(std::string_view text) const { return std::string(text); }

std::vector<MToken> G2P::tokenize(std::string_view text) const {
  std::vector<MToken> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) tokens.push_back(MToken{std::string(text.substr(start, i - start))});
  }
  return tokens;
}

Result<G2POutput, G2PError> G2P::g2p(std::string_view text) const {
  G2POutput out;
  out.tokens = tokenize(preprocess(text));
  for (auto& t : out.tokens) {
    t.phonemes = "❓";
    out.phonemes += *t.phonemes + t.whitespace;
  }
  return out;
}

std::string FallbackError::display() const { return "no phonemes matched for '" + word_ + "'"; }
std::string FallbackError::debug() const { return "NoPhonemes { word: \"" + word_ + "\" }"; }
FallbackError FallbackError::no_phonemes(std::string word) {
  return FallbackError(Kind::NoPhonemes, std::move(word), "");
}
FallbackError FallbackError::espeak(std::string word, std::string error) {
  return FallbackError(Kind::Espeak, std::move(word), std::move(error));
}
FallbackError FallbackError::mutex_poisoned(std::string text) {
  return FallbackError(Kind::MutexPoisoned, "", std::move(text));
}

void set_log_sink(LogSink, LogLevel) {}

}  // namespace lisporo

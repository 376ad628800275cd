// Grouping of the decoder's timed sub-word pieces into words or sentences.
#pragma once

#include <string>
#include <vector>

#include "corvane/decoder.h"

namespace corvane {

// Tokens: a copy; Words: group_by_words; Sentences: words joined up to each word holding
// ".", "?" or "!".
std::vector<TimedToken> process_timestamps(const std::vector<TimedToken>& tokens,
                                           TimestampMode mode);

// Pieces that begin with a space (or "▁") start a word; others continue it. A word equal to
// the one just emitted, ignoring letter case, is dropped.
std::vector<TimedToken> group_by_words(const std::vector<TimedToken>& tokens);

// Word texts joined by single spaces, with ". , ! ? ; : )" attached to the word before.
std::string format_sentence(const std::vector<TimedToken>& words);

}  // namespace corvane

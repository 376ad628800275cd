// Limits every reader of JSON from outside shares: the bridge's messages and the store files.
#pragma once

namespace wendro {

// Deepest nesting of arrays and objects accepted in any JSON read from outside. Copying, dumping
// and converting a parsed tree recurse, so a text nested 100,000 deep would overflow the stack of
// whichever thread touched it next; no real message or store comes near this.
inline constexpr int kMaxJsonDepth = 128;

}  // namespace wendro

// The Fn/Globe key, which cannot be registered as a global shortcut: a listen-only tap on the
// modifier flags, on a thread of its own, turns every press and release of Fn into calls of the
// handlers of the roles (main dictation, read-aloud, command) whose slots are set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace wendro {

class AppHandle;

namespace fn_key {

// Set by hotkey registration (cleared at its start) when Fn stands in for that shortcut. Several
// may be set at once; one Fn press then serves each of them in turn.
inline std::atomic<bool> FN_SLOT_MAIN{false};
inline std::atomic<bool> FN_SLOT_TTS{false};
inline std::atomic<bool> FN_SLOT_COMMAND{false};

// "fn" or "globe" in any ASCII letter case, white space around it ignored.
bool is_fn_shortcut(std::string_view text);

// Makes sure one listener runs; the first handle given is the one the edges use.
void start(const AppHandle& app);

// The tap's callback: detects the edges of the Fn flag.
void on_flags(std::uint64_t flags);
// Each starts one dispatch thread for the edge. Edges are dispatched in the order they happened:
// a short tap's release never overtakes its press and leaves a hold-mode recording running.
void on_fn_pressed();
void on_fn_released();

// Waits until every edge seen so far has been dispatched; false after `timeout`.
bool wait_dispatched(std::chrono::milliseconds timeout);

// Whether a listener thread exists.
bool running();

// Stops the listener, waits for it and for the dispatch threads, and forgets the application
// handle: for an application that ends (tests make and end several in one process).
void shutdown();

}  // namespace fn_key
}  // namespace wendro

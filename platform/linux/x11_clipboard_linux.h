// The clipboard on X11: the program owns the CLIPBOARD selection with the text it was given and
// answers other clients' requests for it from a thread of its own; reading another owner's text
// asks that owner for UTF-8 (then Latin-1) text and gives up after a timeout.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"
#include "platform/linux/x11_display_linux.h"

namespace wendro::platform {

class X11Clipboard : public Clipboard {
 public:
  static Result<std::unique_ptr<X11Clipboard>> open(
      std::chrono::milliseconds read_timeout = std::chrono::milliseconds(1000));
  ~X11Clipboard() override;

  Result<std::optional<std::string>> get_text() override;
  Status set_text(const std::string& text) override;
  Status clear() override;

 private:
  struct Atoms;
  struct Transfer;
  X11Clipboard(std::unique_ptr<x11::EventThread> thread, std::chrono::milliseconds timeout);
  void on_event(void* xevent);
  void answer_request(void* xevent);
  Result<std::optional<std::string>> read_selection(unsigned long target);

  std::unique_ptr<x11::EventThread> thread_;
  std::chrono::milliseconds timeout_;
  unsigned long window_ = 0;
  std::unique_ptr<Atoms> atoms_;
  std::unique_ptr<Transfer> transfer_;  // the read in progress (clipboard thread only)
  std::mutex mutex_;  // guards owned_
  std::optional<std::string> owned_;  // our text while we own the selection
};

}  // namespace wendro::platform

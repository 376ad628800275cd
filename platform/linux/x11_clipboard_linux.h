// The clipboard on X11: the program owns the CLIPBOARD selection with the text it was given and
// answers other clients' requests for it from a thread of its own (a text larger than one request
// in pieces, by INCR); reading another owner's text asks that owner for UTF-8 (then Latin-1) text
// and gives up once the owner has sent nothing for the timeout. A paste owns the PRIMARY selection
// too (terminals paste it with Shift+Insert) and gives it back afterwards as it was: no owner
// again, or its earlier text. X11 cannot hand a selection back to the client that held it, so an
// earlier text comes back with Wendro as its owner. The selection of the application in front is
// PRIMARY, when the program owning it is the one whose window is active.
#pragma once

#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  Status set_paste_text(const std::string& text) override;
  void restore_after_paste(const std::optional<std::string>& previous) override;
  bool offers_selection() const override { return true; }
  Result<std::optional<std::string>> selection_text() override;

 private:
  struct Atoms;
  struct Transfer;
  struct Outgoing;
  X11Clipboard(std::unique_ptr<x11::EventThread> thread, std::chrono::milliseconds timeout);
  void on_event(void* xevent);
  void answer_request(void* xevent);
  // A requestor took the last piece of an incremental transfer of ours: the next one goes.
  void send_next_piece(unsigned long requestor, unsigned long property);
  // The program (process id, else the X client) that created a window.
  std::optional<long> program_of(unsigned long window);
  // Index into owned_ of a selection atom (-1: neither).
  int index_of(unsigned long selection) const;
  // On the clipboard thread: the text of a selection, ours or another owner's.
  Result<std::optional<std::string>> read_text(int index);
  Result<std::optional<std::string>> read_selection(unsigned long selection, unsigned long target);
  // On the clipboard thread: owns the selection with `text`; false when the server refused.
  bool own(int index, const std::string& text);
  void disown(int index);

  std::unique_ptr<x11::EventThread> thread_;
  std::chrono::milliseconds timeout_;
  unsigned long window_ = 0;
  std::unique_ptr<Atoms> atoms_;
  std::unique_ptr<Transfer> transfer_;  // the read in progress (clipboard thread only)
  std::vector<Outgoing> outgoing_;      // incremental transfers to requestors (clipboard thread)
  std::mutex mutex_;  // guards owned_
  // Our text of CLIPBOARD (0) and PRIMARY (1) while we own that selection.
  std::optional<std::string> owned_[2];
  // What PRIMARY held before the paste in progress (clipboard thread only): no owner at all, or
  // its text (none: an owner whose content was not text).
  bool primary_had_owner_ = false;
  std::optional<std::string> primary_before_;
  // The program whose selection PRIMARY holds while we own it with that selection's text after a
  // paste (clipboard thread only).
  std::optional<long> primary_program_;
  // Between set_paste_text and restore_after_paste: whether an application has asked for the
  // paste's text yet.
  std::atomic<bool> paste_pending_{false};
  std::atomic<bool> paste_read_{false};
};

}  // namespace wendro::platform

#include "platform/linux/x11_clipboard_linux.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#undef Status

namespace wendro::platform {

struct X11Clipboard::Atoms {
  Atom selections[2];  // CLIPBOARD, PRIMARY: the indices of owned_
  Atom clipboard, targets, utf8, text, plain_utf8, timestamp, incr, property;
};

// One conversion of the selection into our window's property, filled by the event handler.
struct X11Clipboard::Transfer {
  Atom selection = None;
  Atom target = None;
  bool notified = false;  // SelectionNotify came
  bool refused = false;   // the owner could not convert
  bool incremental = false;
  bool done = false;
  std::size_t pieces = 0;  // pieces of an incremental transfer so far: the owner is still sending
  std::string data;
};

// A text going to a requestor piece by piece: each piece once the requestor has deleted the last.
struct X11Clipboard::Outgoing {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  std::shared_ptr<const std::string> data;
  std::size_t offset = 0;
  bool ended = false;  // the empty piece that ends the transfer went
  std::chrono::steady_clock::time_point last;
};

namespace {

// Reads and deletes the whole property; `type` receives its type.
bool take_property(Display* d, Window w, Atom property, Atom* type, std::string* out) {
  long offset = 0;
  for (;;) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, offset, 1 << 16, False, AnyPropertyType, &actual,
                           &format, &items, &after, &data) != Success)
      return false;
    *type = actual;
    if (data) {
      std::size_t unit = format == 16 ? sizeof(short) : format == 32 ? sizeof(long) : 1;
      out->append(reinterpret_cast<char*>(data), items * unit);
      offset += static_cast<long>(items * (format == 32 ? 4 : unit) / 4);
      XFree(data);
    }
    if (after == 0) break;
  }
  XDeleteProperty(d, w, property);
  return true;
}

// How long a paste's text stays on offer for an application that has not read it yet.
constexpr std::chrono::seconds kPasteReadTime{5};

// A piece of an incremental transfer fits in a request of the core protocol.
std::size_t piece_size(Display* d) {
  return static_cast<std::size_t>(XMaxRequestSize(d)) * 4 - 1024;
}

// ICCCM's STRING is Latin-1: the text as Latin-1, none when a character is outside it.
std::optional<std::string> to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = utf8::next(text, i);
    if (c > 0xFF) return std::nullopt;  // U+FFFD stands for invalid bytes too
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// A requestor that stopped taking the pieces of an incremental transfer (gone, or stalled).
constexpr std::chrono::seconds kOutgoingIdle{30};

}  // namespace

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(std::chrono::milliseconds timeout) {
  auto self = std::make_shared<std::atomic<X11Clipboard*>>(nullptr);
  auto thread = x11::EventThread::start([self](void* ev) {
    if (auto* s = self->load()) s->on_event(ev);
  });
  if (!thread) return Error{thread.error()};
  std::unique_ptr<X11Clipboard> made(new X11Clipboard(std::move(*thread), timeout));
  self->store(made.get());
  return made;
}

X11Clipboard::X11Clipboard(std::unique_ptr<x11::EventThread> thread,
                           std::chrono::milliseconds timeout)
    : thread_(std::move(thread)), timeout_(timeout), atoms_(std::make_unique<Atoms>()) {
  thread_->run([this] {
    Display* d = thread_->display();
    atoms_->clipboard = XInternAtom(d, "CLIPBOARD", False);
    atoms_->selections[0] = atoms_->clipboard;
    atoms_->selections[1] = XA_PRIMARY;
    atoms_->targets = XInternAtom(d, "TARGETS", False);
    atoms_->utf8 = XInternAtom(d, "UTF8_STRING", False);
    atoms_->text = XInternAtom(d, "TEXT", False);
    atoms_->plain_utf8 = XInternAtom(d, "text/plain;charset=utf-8", False);
    atoms_->timestamp = XInternAtom(d, "TIMESTAMP", False);
    atoms_->incr = XInternAtom(d, "INCR", False);
    atoms_->property = XInternAtom(d, "WENDRO_CLIPBOARD", False);
    // An unmapped window of our own: selections need one, and property changes of incremental
    // transfers arrive on it.
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attrs);
    XStoreName(d, window_, "Wendro clipboard");
    XFlush(d);
  });
}

X11Clipboard::~X11Clipboard() {
  thread_->run([this] { XDestroyWindow(thread_->display(), window_); });
  thread_.reset();
}

void X11Clipboard::on_event(void* xevent) {
  auto* ev = static_cast<XEvent*>(xevent);
  switch (ev->type) {
    case SelectionRequest:
      answer_request(ev);
      break;
    case SelectionClear:
      // Another client took the selection; a notice that comes after we took it back is stale.
      if (int i = index_of(ev->xselectionclear.selection);
          i >= 0 &&
          XGetSelectionOwner(thread_->display(), ev->xselectionclear.selection) != window_) {
        std::lock_guard lock(mutex_);
        owned_[i].reset();
      }
      break;
    case SelectionNotify:
      if (transfer_ && ev->xselection.selection == transfer_->selection) {
        transfer_->notified = true;
        if (ev->xselection.property == None) {
          transfer_->refused = true;
          transfer_->done = true;
          break;
        }
        Atom type = None;
        std::string data;
        take_property(thread_->display(), window_, atoms_->property, &type, &data);
        if (type == atoms_->incr) {
          transfer_->incremental = true;  // the chunks follow as property changes
        } else {
          transfer_->data = std::move(data);
          transfer_->done = true;
        }
      }
      break;
    case PropertyNotify:
      if (ev->xproperty.window != window_) {
        if (ev->xproperty.state == PropertyDelete)
          send_next_piece(ev->xproperty.window, ev->xproperty.atom);
        break;
      }
      if (transfer_ && transfer_->incremental && !transfer_->done &&
          ev->xproperty.atom == atoms_->property && ev->xproperty.state == PropertyNewValue) {
        Atom type = None;
        std::string chunk;
        take_property(thread_->display(), window_, atoms_->property, &type, &chunk);
        ++transfer_->pieces;
        if (chunk.empty())
          transfer_->done = true;
        else
          transfer_->data += chunk;
      }
      break;
    default:
      break;
  }
}

void X11Clipboard::answer_request(void* xevent) {
  const XSelectionRequestEvent& req = static_cast<XEvent*>(xevent)->xselectionrequest;
  Display* d = thread_->display();
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = d;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  // Old clients name no property; the target then serves as one.
  Atom property = req.property == None ? req.target : req.property;
  reply.property = None;

  std::optional<std::string> text;
  if (int i = index_of(req.selection); i >= 0) {
    std::lock_guard lock(mutex_);
    text = owned_[i];
  }
  if (text) {
    // Latin-1 only where every character is in it.
    std::optional<std::string> latin1 = to_latin1(*text);
    if (req.target == atoms_->targets) {
      std::vector<Atom> offered{atoms_->targets, atoms_->utf8, atoms_->text, atoms_->plain_utf8,
                                atoms_->timestamp};
      if (latin1) offered.push_back(XA_STRING);
      XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered.data()),
                      static_cast<int>(offered.size()));
      reply.property = property;
    } else if (req.target == atoms_->utf8 || req.target == atoms_->text ||
               req.target == atoms_->plain_utf8 || (req.target == XA_STRING && latin1)) {
      if (paste_pending_) paste_read_ = true;
      Atom type = req.target == XA_STRING ? XA_STRING : atoms_->utf8;
      auto data = std::make_shared<const std::string>(req.target == XA_STRING ? std::move(*latin1)
                                                                              : std::move(*text));
      if (data->size() <= piece_size(d)) {
        XChangeProperty(d, req.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data->data()),
                        static_cast<int>(data->size()));
      } else {
        // Larger than a request: INCR with the size, then the pieces as the requestor deletes
        // each one.
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(outgoing_, [&](const Outgoing& o) {
          return (o.requestor == req.requestor && o.property == property) ||
                 now - o.last > kOutgoingIdle;
        });
        XSelectInput(d, req.requestor, PropertyChangeMask);
        long size = static_cast<long>(std::min<std::size_t>(data->size(), 0x7fffffff));
        XChangeProperty(d, req.requestor, property, atoms_->incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        outgoing_.push_back(Outgoing{req.requestor, property, type, std::move(data), 0, false, now});
      }
      reply.property = property;
    }
  }
  XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

void X11Clipboard::send_next_piece(unsigned long requestor, unsigned long property) {
  auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
    return o.requestor == requestor && o.property == property;
  });
  if (it == outgoing_.end()) return;
  Display* d = thread_->display();
  if (it->ended) {
    // The requestor deleted the empty piece: the transfer is over.
    outgoing_.erase(it);
    if (std::none_of(outgoing_.begin(), outgoing_.end(),
                     [&](const Outgoing& o) { return o.requestor == requestor; }))
      XSelectInput(d, requestor, NoEventMask);
    XFlush(d);
    return;
  }
  const std::size_t n = std::min(piece_size(d), it->data->size() - it->offset);
  XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                  static_cast<int>(n));
  it->offset += n;
  it->ended = n == 0;
  it->last = std::chrono::steady_clock::now();
  XFlush(d);
}

int X11Clipboard::index_of(unsigned long selection) const {
  for (int i = 0; i < 2; ++i)
    if (atoms_->selections[i] == selection) return i;
  return -1;
}

Result<std::optional<std::string>> X11Clipboard::read_selection(unsigned long selection,
                                                                unsigned long target) {
  Display* d = thread_->display();
  transfer_ = std::make_unique<Transfer>();
  transfer_->selection = selection;
  transfer_->target = target;
  XDeleteProperty(d, window_, atoms_->property);
  XConvertSelection(d, selection, target, atoms_->property, window_, CurrentTime);
  XFlush(d);
  // The timeout runs from the owner's last sign of life: a large text comes in many pieces.
  bool finished = false;
  for (std::size_t pieces = 0;;) {
    finished = thread_->pump_until(
        [&] { return transfer_->done || transfer_->pieces != pieces; }, timeout_);
    if (!finished || transfer_->done) break;
    pieces = transfer_->pieces;
  }
  auto t = std::move(transfer_);
  if (!finished)
    return err(fmt::format("the application holding the clipboard did not answer within {} ms",
                           timeout_.count()));
  if (t->refused) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(t->data));
}

Result<std::optional<std::string>> X11Clipboard::read_text(int index) {
  {
    std::lock_guard lock(mutex_);
    if (owned_[index]) return owned_[index];
  }
  Display* d = thread_->display();
  const Atom selection = atoms_->selections[index];
  if (XGetSelectionOwner(d, selection) == None) return std::optional<std::string>{};  // empty
  auto result = read_selection(selection, atoms_->utf8);
  if (!result || *result) return result;
  auto latin1 = read_selection(selection, XA_STRING);
  if (!latin1 || !*latin1) return latin1;
  std::string text;  // Latin-1 is the first 256 code points
  for (unsigned char c : **latin1) utf8::append(text, c);
  return std::optional<std::string>(std::move(text));
}

bool X11Clipboard::own(int index, const std::string& text) {
  Display* d = thread_->display();
  const Atom selection = atoms_->selections[index];
  {
    std::lock_guard lock(mutex_);
    owned_[index] = text;
  }
  XSetSelectionOwner(d, selection, window_, CurrentTime);
  if (XGetSelectionOwner(d, selection) == window_) return true;
  std::lock_guard lock(mutex_);
  owned_[index].reset();
  return false;
}

void X11Clipboard::disown(int index) {
  Display* d = thread_->display();
  {
    std::lock_guard lock(mutex_);
    owned_[index].reset();
  }
  if (XGetSelectionOwner(d, atoms_->selections[index]) == window_)
    XSetSelectionOwner(d, atoms_->selections[index], None, CurrentTime);
  XFlush(d);
}

std::optional<long> X11Clipboard::program_of(unsigned long window) {
  Display* d = thread_->display();
  int event = 0, error = 0;
  if (!XResQueryExtension(d, &event, &error)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK | XRES_CLIENT_ID_XID_MASK};
  long n = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &n, &ids) != Success) return std::nullopt;
  std::optional<long> pid, client;
  for (long i = 0; i < n; ++i) {
    if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) {
      if (pid_t p = XResGetClientPid(&ids[i]); p > 0) pid = p;
    } else if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_XID) {
      client = -static_cast<long>(ids[i].spec.client);  // apart from the process ids
    }
  }
  XResClientIdsDestroy(n, ids);
  return pid ? pid : client;
}

Result<std::optional<std::string>> X11Clipboard::selection_text() {
  Result<std::optional<std::string>> result = std::optional<std::string>{};
  thread_->run([&] {
    Display* d = thread_->display();
    const Window owner = XGetSelectionOwner(d, XA_PRIMARY);
    if (owner == None) return;
    // The active window is the application in front; without a window manager that says, the
    // window with the keyboard focus.
    Window front = x11::active_window(d);
    if (front == None) {
      int revert = 0;
      XGetInputFocus(d, &front, &revert);
    }
    std::optional<long> owner_program =
        owner == window_ ? primary_program_ : program_of(owner);
    std::optional<long> front_program =
        front > PointerRoot ? program_of(front) : std::nullopt;
    // Another program's selection is not the one in front, however recent. A server without
    // X-Resource cannot tell: PRIMARY then counts as the selection.
    if (owner_program && front_program && *owner_program != *front_program) return;
    if (owner == window_ && !owner_program) return;  // only the text of our own paste
    result = read_text(1);
  });
  return result;
}

Result<std::optional<std::string>> X11Clipboard::get_text() {
  {
    std::lock_guard lock(mutex_);
    if (owned_[0]) return owned_[0];
  }
  Result<std::optional<std::string>> result = std::optional<std::string>{};
  thread_->run([&] { result = read_text(0); });
  return result;
}

Status X11Clipboard::set_text(const std::string& text) {
  Status result;
  thread_->run([&] {
    if (!own(0, text)) result = err("the X server did not give the clipboard to Wendro");
  });
  return result;
}

Status X11Clipboard::clear() {
  thread_->run([&] { disown(0); });
  return {};
}

Status X11Clipboard::set_paste_text(const std::string& text) {
  Status result;
  thread_->run([&] {
    Display* d = thread_->display();
    const Window primary_owner = XGetSelectionOwner(d, XA_PRIMARY);
    primary_had_owner_ = primary_owner != None;
    primary_before_.reset();
    // The selection of that program still, once its text comes back with us as the owner.
    if (primary_owner != window_) primary_program_ = primary_had_owner_ ? program_of(primary_owner)
                                                                         : std::nullopt;
    if (primary_had_owner_) {
      // A selection that cannot be read as text is given up after the paste rather than kept.
      if (auto before = read_text(1)) primary_before_ = std::move(*before);
    }
    paste_read_ = false;
    paste_pending_ = true;
    if (!own(0, text)) {
      paste_pending_ = false;
      result = err("the X server did not give the clipboard to Wendro");
      return;
    }
    (void)own(1, text);  // what Shift+Insert pastes in some; a refusal leaves the user's selection
  });
  return result;
}

void X11Clipboard::restore_after_paste(const std::optional<std::string>& previous) {
  // The application in front reads the selection when it gets to the paste keys, which a busy
  // one (a Java program on a loaded machine) does well after the keys were sent: the user's text
  // goes back once the paste's text was read, or once it was not read for this long.
  const auto until = std::chrono::steady_clock::now() + kPasteReadTime;
  while (paste_pending_ && !paste_read_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  paste_pending_ = false;
  thread_->run([&] {
    Display* d = thread_->display();
    // A selection that is no longer ours was taken by the user meanwhile (a copy, a new
    // selection): theirs stays.
    if (previous && XGetSelectionOwner(d, atoms_->clipboard) == window_) (void)own(0, *previous);
    if (XGetSelectionOwner(d, XA_PRIMARY) == window_) {
      if (primary_had_owner_ && primary_before_)
        (void)own(1, *primary_before_);
      else
        disown(1);
    }
    primary_had_owner_ = false;
    primary_before_.reset();
  });
}

}  // namespace wendro::platform

#include "platform/linux/x11_clipboard_linux.h"

#include <atomic>
#include <vector>

#include <fmt/format.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace wendro::platform {

struct X11Clipboard::Atoms {
  Atom clipboard, targets, utf8, text, plain_utf8, timestamp, incr, property;
};

// One conversion of the selection into our window's property, filled by the event handler.
struct X11Clipboard::Transfer {
  Atom target = None;
  bool notified = false;  // SelectionNotify came
  bool refused = false;   // the owner could not convert
  bool incremental = false;
  bool done = false;
  std::string data;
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
      if (ev->xselectionclear.selection == atoms_->clipboard) {
        std::lock_guard lock(mutex_);
        owned_.reset();  // another client took the clipboard
      }
      break;
    case SelectionNotify:
      if (transfer_ && ev->xselection.selection == atoms_->clipboard) {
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
      if (transfer_ && transfer_->incremental && !transfer_->done &&
          ev->xproperty.atom == atoms_->property && ev->xproperty.state == PropertyNewValue) {
        Atom type = None;
        std::string chunk;
        take_property(thread_->display(), window_, atoms_->property, &type, &chunk);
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
  {
    std::lock_guard lock(mutex_);
    text = owned_;
  }
  if (text && req.selection == atoms_->clipboard) {
    if (req.target == atoms_->targets) {
      Atom offered[] = {atoms_->targets, atoms_->utf8,       XA_STRING,
                        atoms_->text,    atoms_->plain_utf8, atoms_->timestamp};
      XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 6);
      reply.property = property;
    } else if (req.target == atoms_->utf8 || req.target == atoms_->text ||
               req.target == atoms_->plain_utf8 || req.target == XA_STRING) {
      // Text beyond one request would need an incremental transfer; such clipboards are refused
      // rather than cut short.
      long max = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
      if (static_cast<long>(text->size()) < max * 4 - 1024) {
        Atom type = req.target == XA_STRING ? XA_STRING : atoms_->utf8;
        XChangeProperty(d, req.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()),
                        static_cast<int>(text->size()));
        reply.property = property;
      }
    }
  }
  XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(d);
}

Result<std::optional<std::string>> X11Clipboard::read_selection(unsigned long target) {
  Display* d = thread_->display();
  transfer_ = std::make_unique<Transfer>();
  transfer_->target = target;
  XDeleteProperty(d, window_, atoms_->property);
  XConvertSelection(d, atoms_->clipboard, target, atoms_->property, window_, CurrentTime);
  XFlush(d);
  bool finished = thread_->pump_until([&] { return transfer_->done; }, timeout_);
  auto t = std::move(transfer_);
  if (!finished)
    return err(fmt::format("the application holding the clipboard did not answer within {} ms",
                           timeout_.count()));
  if (t->refused) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(t->data));
}

Result<std::optional<std::string>> X11Clipboard::get_text() {
  {
    std::lock_guard lock(mutex_);
    if (owned_) return owned_;
  }
  Result<std::optional<std::string>> result = std::optional<std::string>{};
  thread_->run([&] {
    Display* d = thread_->display();
    if (XGetSelectionOwner(d, atoms_->clipboard) == None) return;  // an empty clipboard
    result = read_selection(atoms_->utf8);
    if (result && !*result) {
      auto latin1 = read_selection(XA_STRING);
      if (!latin1 || !*latin1) {
        result = latin1;
        return;
      }
      std::string utf8;  // Latin-1 is the first 256 code points
      for (unsigned char c : **latin1) {
        if (c < 0x80) {
          utf8 += static_cast<char>(c);
        } else {
          utf8 += static_cast<char>(0xc0 | (c >> 6));
          utf8 += static_cast<char>(0x80 | (c & 0x3f));
        }
      }
      result = std::optional<std::string>(std::move(utf8));
    }
  });
  return result;
}

Status X11Clipboard::set_text(const std::string& text) {
  Status result;
  thread_->run([&] {
    Display* d = thread_->display();
    {
      std::lock_guard lock(mutex_);
      owned_ = text;
    }
    XSetSelectionOwner(d, atoms_->clipboard, window_, CurrentTime);
    if (XGetSelectionOwner(d, atoms_->clipboard) != window_) {
      std::lock_guard lock(mutex_);
      owned_.reset();
      result = err("the X server did not give the clipboard to Wendro");
    }
  });
  return result;
}

Status X11Clipboard::clear() {
  thread_->run([&] {
    Display* d = thread_->display();
    {
      std::lock_guard lock(mutex_);
      owned_.reset();
    }
    if (XGetSelectionOwner(d, atoms_->clipboard) == window_)
      XSetSelectionOwner(d, atoms_->clipboard, None, CurrentTime);
    XFlush(d);
  });
  return {};
}

}  // namespace wendro::platform

/*
 * Finds another process's window and asks it to close, using Xlib alone. FindTopLevelWindow walks
 * the window tree from the root and compares title and process id, both read from window
 * properties. The id it returns is what RequestClose expects. Each of the two opens a display
 * connection and closes it again, so no X state is kept between calls.
 */
#include "x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Gives "" when the property is missing or of another type. The length 1024 counts 32-bit units,
// so up to 4096 bytes are read.
std::string TitleOf(Display *display, Window window) {
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<const char *>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

long PidOf(Display *display, Window window) {
  const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  // Stays -1 for a window without the property, which matches no real process.
  long pid = -1;
  if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    pid = *reinterpret_cast<const long *>(data);  // format 32 arrives as long
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// Without a window manager the frames are children of the root window.
Window Search(Display *display, Window parent, const std::string &title, long pid, int depth) {
  // The root's children are examined at depth 0, so three levels below the root are covered.
  if (depth > 2) return 0;
  Window root = 0;
  Window parentOut = 0;
  Window *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    // A window is compared before its descendants, and the first match ends the search.
    if (TitleOf(display, children[i]) == title && PidOf(display, children[i]) == pid) {
      found = children[i];
    } else {
      found = Search(display, children[i], title, pid, depth + 1);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

unsigned long FindTopLevelWindow(const std::string &title, long pid) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  const Window found = Search(display, DefaultRootWindow(display), title, pid, 0);
  XCloseDisplay(display);
  return found;
}

bool RequestClose(unsigned long window) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // A true result means the request was sent, not that the window has closed.
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

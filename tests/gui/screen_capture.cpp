/*
 * Copies a rectangle of the root window into a wxImage, pixel by pixel, scaling red, green and
 * blue to 8 bits through the masks that come with the X image.
 */
#include "screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The position of a colour mask's lowest bit and its width, for 8-bit scaling.
unsigned Channel(unsigned long pixel, unsigned long mask) {
  // Without this the search below would never find a set bit.
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long max = mask >> shift;
  // Mask 0xF800 gives shift 11 and max 31, so a field value of 16 becomes 16 * 255 / 31 = 131.
  return unsigned(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

wxImage CaptureScreenRect(const wxRect &rect) {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) return wxImage();
  XImage *shot = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y,
                           unsigned(rect.width), unsigned(rect.height), AllPlanes, ZPixmap);
  // Stays invalid when XGetImage returns nothing.
  wxImage picture;
  if (shot != nullptr) {
    picture.Create(rect.width, rect.height);
    for (int y = 0; y < rect.height; ++y) {
      for (int x = 0; x < rect.width; ++x) {
        const unsigned long pixel = XGetPixel(shot, x, y);
        picture.SetRGB(x, y, static_cast<unsigned char>(Channel(pixel, shot->red_mask)),
                       static_cast<unsigned char>(Channel(pixel, shot->green_mask)),
                       static_cast<unsigned char>(Channel(pixel, shot->blue_mask)));
      }
    }
    XDestroyImage(shot);
  }
  XCloseDisplay(display);
  return picture;
}

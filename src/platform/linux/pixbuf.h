#pragma once
// PNG bytes to a GdkPixbuf, for window and tray icons. Main thread.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

namespace lark::platform {

/// A new pixbuf, or nullptr when the bytes are not an image.
inline GdkPixbuf* pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pb = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pb = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pb != nullptr) g_object_ref(pb);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pb;
}

}  // namespace lark::platform

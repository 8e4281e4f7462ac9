// The floor of this design: a GTK3 window with a WebKitGTK view that serves
// the same embedded document from memory over a custom scheme, with the same
// web view settings as the shell, and does nothing else.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets.h"

static void serve(WebKitURISchemeRequest* req, gpointer) {
  static const lark::shell::AssetTable table = lark::shell::embedded_assets();
  auto a = lark::shell::serve_asset(table, webkit_uri_scheme_request_get_path(req), "");
  auto* body = new std::string(std::move(a.body));
  GInputStream* s = g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr);
  g_object_set_data_full(G_OBJECT(s), "body", body, +[](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish(req, s, static_cast<gint64>(body->size()), a.content_type.c_str());
  g_object_unref(s);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "lark");
  webkit_web_context_register_uri_scheme(ctx, "lark", serve, nullptr, nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "lark://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

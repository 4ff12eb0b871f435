#include "shell/main_loop.hpp"

#include <glib.h>

namespace qv {

namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_loop(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

}  // namespace qv

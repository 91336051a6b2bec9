#pragma once

#include <glib.h>

#include <memory>

namespace varno::desktop {

// A shared value whose last owner may be any thread but whose destructor must run on the main loop's thread: the
// GObjects of a bridge reply (the reply, its JavaScript context) are not to be released elsewhere. Dropped on the
// thread that owns the default main context it goes at once; elsewhere its deletion is queued to that context.
template <class T> std::shared_ptr<T> owned_by_main_thread(T *value) {
  return std::shared_ptr<T>(value, [](T *doomed) {
    if (g_main_context_is_owner(g_main_context_default())) {
      delete doomed;
      return;
    }
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          delete static_cast<T *>(data);
          return G_SOURCE_REMOVE;
        },
        doomed);
  });
}

} // namespace varno::desktop

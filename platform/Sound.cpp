#include "platform/Sound.h"

#include <canberra.h>
#include <sys/stat.h>

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
ca_context* g_context = nullptr;  // guarded by g_mutex; lives until the process ends
bool g_failed = false;            // the context could not be made: do not try again

ca_context* Context() {
  if (g_context || g_failed) return g_context;
  if (ca_context_create(&g_context) != CA_SUCCESS) {
    g_context = nullptr;
    g_failed = true;
    return nullptr;
  }
  ca_context_change_props(g_context, CA_PROP_APPLICATION_NAME, "Zembo Stats", nullptr);
  return g_context;
}

}  // namespace

bool PlaySoundFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::lock_guard lock(g_mutex);
  ca_context* c = Context();
  if (!c) return false;
  // The file is read anew each time (a changed file plays as it is now).
  return ca_context_play(c, 0, CA_PROP_MEDIA_FILENAME, path.c_str(), CA_PROP_CANBERRA_CACHE_CONTROL,
                         "never", nullptr) == CA_SUCCESS;
}

}  // namespace platform

// Leak checks of the sanitizer build: GTK, GLib, fontconfig and friends keep caches
// for the life of the process, which are not leaks of the program.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libglib-2\nleak:libgobject-2\nleak:libfontconfig\n"
         "leak:libpango\nleak:libcairo\nleak:libX11\nleak:libatk\nleak:libgio-2\nleak:libharfbuzz\n"
         "leak:libwx_gtk3u\nleak:libdbus\nleak:libatspi\nleak:libgdk_pixbuf\n";
}
#endif

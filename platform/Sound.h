#pragma once
// The notification sound: a sound file played through libcanberra (the desktop's sound
// server or ALSA), asynchronously. One context for the process, made on first use.
// Failures (no sound device, a missing or unreadable file) are only reported back; the
// caller decides whether anyone cares.
#include <string>

namespace platform {

// Starts playing the file and returns at once; false when nothing will play (empty
// path, no such file, no sound output). Thread-safe.
bool PlaySoundFile(const std::string& path);

}  // namespace platform

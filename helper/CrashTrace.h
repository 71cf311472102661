#pragma once
// The crash trace of a helper: the programs and lines it ran last ("\r\nP<id>" per
// program run, ",<line>" per line), kept in a fixed buffer of the last few KiB so the
// crash handler can write it without allocating. Written on the helper's one thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace helper {

inline constexpr std::size_t kCrashTraceBytes = 4096;

void CrashTraceProgram(std::int64_t programId);
void CrashTraceLine(int line);
// The trace, oldest first (for tests and the crash text).
std::string CrashTraceText();
void ClearCrashTrace();

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that write
// "Helper crash (signal N)" and the trace to `path` (created 0600, not following a
// link) with write(2), then end the process with the signal. An empty path: no file.
void InstallCrashHandler(const std::string& path);

}  // namespace helper

#pragma once
// The crash text of a download-window process ("zblog_<id>_err.txt" in the private job
// folder), which the main program shows and deletes. An exception that escapes the
// start-up is written as "What: <message>"; a fatal signal (SEGV, BUS, ILL, FPE, ABRT)
// writes "Signal <n>" and a backtrace from the handler, with async-signal-safe calls
// only, and ends the process. No dump is written.
#include <filesystem>
#include <string_view>

namespace dlwin {

// Remembers the path (empty: no crash text) and installs the signal handlers.
void InstallCrashHandlers(const std::filesystem::path& textPath);

// Writes "What: <message>" (at most 4096 bytes of it) to the crash text.
void WriteCrashWhat(std::string_view message);

}  // namespace dlwin

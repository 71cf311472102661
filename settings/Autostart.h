#pragma once
// "Auto start after reboot": an XDG autostart entry, zembostats.desktop in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart). The entry
// exists = autostart is on.
#include <filesystem>
#include <string>
#include <string_view>

// The entry's path for the current environment.
std::filesystem::path AutostartFile();

bool IsAutostartEnabled(const std::filesystem::path& file);
// Writes the entry (through a temporary file renamed over it) so that the desktop
// starts `program`; creates the folder. False when it cannot be written.
bool EnableAutostart(const std::filesystem::path& file, const std::filesystem::path& program);
// Removes the entry; true when it is gone afterwards.
bool DisableAutostart(const std::filesystem::path& file);

// The entry's text for a program path.
std::string AutostartDesktopEntry(const std::filesystem::path& program);
// One Exec argument: in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash, then every backslash doubled for the string value and '%' written "%%".
std::string QuoteDesktopExecArgument(std::string_view arg);

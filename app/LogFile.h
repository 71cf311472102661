#pragma once
// "log.txt" in the data folder: events the user does not see (a failed rekey, mail and
// notification lines). UTF-16LE with the signature FF FE; each entry is the local time
// "%H:%M:%S| ", the text and CR LF, written with one write(2) on an O_APPEND fd so
// the lines of the UI thread and of workers never interleave. Files are 0600 and
// opened with O_NOFOLLOW. Never log passwords or tokens. Failures are ignored: the log
// never stops the program.
#include <ctime>
#include <string>
#include <string_view>

// Where WriteLog and AppendToLogFile write (empty: nowhere). Set once at start-up.
void SetLogFilePath(const std::string& path);
std::string LogFilePath();

// Creates or empties the file and writes FF FE; false when it cannot be written.
bool CreateLogFile(const std::string& path);
// One entry stamped with the local time of CurrentTime(). True when it was written.
bool WriteLog(std::string_view text);
// Appends the UTF-8 text as UTF-16LE in one write; a file created here starts with FF FE.
// A write the disk has no room for leaves the file as it was. True when written.
bool AppendToLogFile(std::string_view text);
// The entry's UTF-8 text for a local time: "%H:%M:%S| " + text + "\r\n".
std::string FormatLogEntry(const std::tm& local, std::string_view text);

// Creates or replaces the file (O_NOFOLLOW, 0600) with the bytes. True only when every
// byte was written and the file closed without error.
bool SaveBufferToFile(const std::string& path, std::string_view bytes);

// The default text of a numbered setting of the main program; empty when it has none.
std::string GetSettingDefault(int id);

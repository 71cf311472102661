#pragma once
// The program's string tables: one UTF-8 text file per language, <language id>.txt
// (1033 = English), in the "strings" folder of the resources (platform::ResourceDir()).
// Each line is "<id><TAB><text>"; in the text "\r", "\n", "\t" and "\\" stand for CR,
// LF, TAB and a backslash. Lines starting with '#' and blank lines are ignored; a later
// line with the same id replaces an earlier one. Texts keep "\r\n" as stored.
//
// The tables of the current and the fallback language are loaded once, on first use;
// lookups are thread-safe.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

// The text in the current language, else in the fallback language; empty when neither
// has it.
std::string LoadResString(int id);
// LoadResString(id) with each "%s" replaced by the next argument. A text missing from
// the tables still gives a message ("#<id>" and the arguments), never an empty text.
std::string FormatResString(int id, std::initializer_list<std::string_view> args);
// text = LoadResString(id).
void SetResString(std::string& text, int id);
// True when the string table of the language is installed (its file exists).
bool IsStringTableInstalled(int language);

// Chooses the languages (defaults 1033 and 1033); the tables load again on next use.
void SetResStringLanguages(int current, int fallback);
// Takes the tables from `folder` from now on (tests; the default is the resources').
void SetResStringFolder(const std::filesystem::path& folder);

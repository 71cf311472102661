#pragma once
// The stored form of a download program ([engine].code in zembo.edf) and the pieces
// of the program text that the definitions builder writes and the loaders read.
//
// Stored form: 2 marker bytes (zbconst::kEngineCodeMarker), then the UTF-8 program
// text with byte i XORed with MD5(EngineCodeKeyText(engine_id))[i mod 16]. Loaders
// drop the 2 leading bytes whatever they hold.
//
// Program text: records separated by kRecordSeparator; a record is five fields
// separated by kFieldSeparator: line number, opcode, argument, success step, failure
// step. Inside an argument kArgFieldSeparator separates fields and kArgGroupSeparator
// groups.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char kRecordSeparator = '\x06';
inline constexpr char kFieldSeparator = '\x05';
inline constexpr char kArgFieldSeparator = '\x04';
inline constexpr char kArgGroupSeparator = '\x03';

// The MD5 input of an engine's key: the low 32 bits of engine_id as a signed decimal,
// a blank and the constant ("-2147483648 Zq" for 2147483648).
std::string EngineCodeKeyText(std::int64_t engineId);

// XORs bytes in place with the engine's key stream; the same call scrambles and
// unscrambles.
void ScrambleEngineCode(std::string& bytes, std::int64_t engineId);

// Program text -> stored form (marker + scrambled text).
std::string EncodeEngineCode(std::string_view text, std::int64_t engineId);
// Stored form -> program text bytes; fewer than 2 bytes give an empty text.
std::string DecodeEngineCode(std::string_view stored, std::int64_t engineId);

// Opcodes 0..41 of the download-program format; 17 has no name ("").
inline constexpr int kOpcodeCount = 42;
std::string_view OpcodeName(int opcode);  // "" outside 0..41 and for 17
int FindOpcode(std::string_view name);    // -1 when no opcode has the name

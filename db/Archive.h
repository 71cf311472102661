#pragma once
// The byte stream of the helper job blocks, written and read field by field (never a
// struct copied as memory): little-endian integers, and the archive forms of strings
// and counts.
//   archive string: FF, FE FF, then the length in UTF-16 units - one byte when below
//     255; else FF and a u16 when below 0xFFFE; else FF, FF FF and a u32 - then the
//     UTF-16LE units, no terminator. Text is UTF-8 on both sides of the codec.
//   archive count: a u16 when below 0xFFFF, else FF FF and a u32.
// The reader never trusts a length or count beyond the bytes left: a string or a
// count that the rest of the block cannot hold fails before anything is allocated.
// A failure sticks: every later read fails too, so a decoder may check ok() once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ArchiveWriter {
 public:
  void WriteByte(std::uint8_t value);
  void WriteInt32(std::int32_t value);
  void WriteInt64(std::int64_t value);
  void WriteZeros(std::size_t count);
  void WriteString(std::string_view utf8);
  void WriteCount(std::uint32_t count);

  const std::string& bytes() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void WriteLe(std::uint64_t value, int width);
  std::string out_;
};

class ArchiveReader {
 public:
  // The bytes are not copied: they must outlive the reader.
  explicit ArchiveReader(std::string_view bytes) : in_(bytes) {}
  explicit ArchiveReader(std::string&&) = delete;

  // Each sets value (0 or empty on failure) and returns ok().
  bool ReadByte(std::uint8_t& value);
  bool ReadInt32(std::int32_t& value);
  bool ReadInt64(std::int64_t& value);
  bool Skip(std::size_t count);
  bool ReadString(std::string& utf8);
  // An archive count of elements of at least elementSize bytes each.
  bool ReadCount(std::uint32_t& count, std::size_t elementSize);
  // Fails the reader unless count elements of elementSize bytes fit in what is left
  // (for counts stored as plain integers).
  bool CheckFits(std::uint64_t count, std::size_t elementSize);

  bool ok() const { return ok_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  bool AtEnd() const { return ok_ && pos_ == in_.size(); }

 private:
  bool ReadLe(std::uint64_t& value, int width);
  bool Fail();

  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

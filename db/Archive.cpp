/*
 * Encodes values into a growing byte buffer and decodes them from a borrowed view. Integers and
 * length prefixes pass through WriteLe and ReadLe, which fix the byte order whatever the host's
 * is. The reader's methods share one position and one ok flag, and check the bytes left before
 * moving on. Plain fields carry no tag, so reads must follow the order and widths of the writes.
 */
#include "db/Archive.h"

#include <stdexcept>

#include "db/TextUtil.h"

void ArchiveWriter::WriteLe(std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void ArchiveWriter::WriteByte(std::uint8_t value) { WriteLe(value, 1); }
void ArchiveWriter::WriteInt32(std::int32_t value) { WriteLe(static_cast<std::uint32_t>(value), 4); }
void ArchiveWriter::WriteInt64(std::int64_t value) { WriteLe(static_cast<std::uint64_t>(value), 8); }
void ArchiveWriter::WriteZeros(std::size_t count) { out_.append(count, '\0'); }

void ArchiveWriter::WriteString(std::string_view utf8) {
  const std::string units = Utf8ToUtf16Le(utf8);
  const std::uint64_t length = units.size() / 2;
  if (length >= 0xFFFFFFFFu) throw std::length_error("archive string too long");
  WriteLe(0xFF, 1);
  WriteLe(0xFFFE, 2);  // the UTF-16 marker
  // The escape values 0xFF, 0xFFFE and 0xFFFF are never written as lengths, so the reader can tell
  // the forms apart. 300 units give FF FE FF, then FF 2C 01.
  if (length < 0xFF) {
    WriteLe(length, 1);
  } else if (length < 0xFFFE) {
    WriteLe(0xFF, 1);
    WriteLe(length, 2);
  } else {
    WriteLe(0xFF, 1);
    WriteLe(0xFFFF, 2);
    WriteLe(length, 4);
  }
  out_ += units;
}

void ArchiveWriter::WriteCount(std::uint32_t count) {
  if (count < 0xFFFF) {
    WriteLe(count, 2);
  } else {
    WriteLe(0xFFFF, 2);
    WriteLe(count, 4);
  }
}

// Moving to the end makes remaining() 0; returning false lets callers fail and return in one
// statement.
bool ArchiveReader::Fail() {
  ok_ = false;
  pos_ = in_.size();
  return false;
}

bool ArchiveReader::ReadLe(std::uint64_t& value, int width) {
  // Cleared before the checks, because the callers pass an uninitialised variable and copy it out
  // even on failure.
  value = 0;
  if (!ok_) return false;
  if (remaining() < static_cast<std::size_t>(width)) return Fail();
  for (int i = 0; i < width; ++i)
    value |= std::uint64_t(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
  pos_ += static_cast<std::size_t>(width);
  return true;
}

bool ArchiveReader::ReadByte(std::uint8_t& value) {
  std::uint64_t v;
  const bool good = ReadLe(v, 1);
  value = static_cast<std::uint8_t>(v);
  return good;
}

bool ArchiveReader::ReadInt32(std::int32_t& value) {
  std::uint64_t v;
  const bool good = ReadLe(v, 4);
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return good;
}

bool ArchiveReader::ReadInt64(std::int64_t& value) {
  std::uint64_t v;
  const bool good = ReadLe(v, 8);
  value = static_cast<std::int64_t>(v);
  return good;
}

bool ArchiveReader::Skip(std::size_t count) {
  if (!ok_) return false;
  if (remaining() < count) return Fail();
  pos_ += count;
  return true;
}

bool ArchiveReader::CheckFits(std::uint64_t count, std::size_t elementSize) {
  if (!ok_) return false;
  // Dividing avoids the overflow that count * elementSize could have. With 10 bytes left and
  // 4-byte elements, 2 fit and 3 fail. An elementSize of 0 turns the check off.
  if (elementSize != 0 && count > remaining() / elementSize) return Fail();
  return true;
}

bool ArchiveReader::ReadString(std::string& utf8) {
  utf8.clear();
  std::uint64_t marker = 0, unicode = 0, length = 0;
  if (!ReadLe(marker, 1) || !ReadLe(unicode, 2)) return false;
  if (marker != 0xFF || unicode != 0xFFFE) return Fail();
  if (!ReadLe(length, 1)) return false;
  if (length == 0xFF) {
    if (!ReadLe(length, 2)) return false;
    if (length == 0xFFFF) {
      if (!ReadLe(length, 4)) return false;
    } else if (length == 0xFFFE) {
      return Fail();  // a second marker: not a form the writer produces
    }
  }
  // Must come before the doubling and substr, which would otherwise silently shorten the text.
  if (!CheckFits(length, 2)) return false;
  const std::size_t bytes = static_cast<std::size_t>(length) * 2;
  utf8 = Utf16LeToUtf8(in_.substr(pos_, bytes));
  pos_ += bytes;
  return true;
}

bool ArchiveReader::ReadCount(std::uint32_t& count, std::size_t elementSize) {
  std::uint64_t v = 0;
  count = 0;
  if (!ReadLe(v, 2)) return false;
  // 0xFFFF is only the escape; the u32 after it replaces v.
  if (v == 0xFFFF && !ReadLe(v, 4)) return false;
  if (!CheckFits(v, elementSize)) return false;
  count = static_cast<std::uint32_t>(v);
  return true;
}

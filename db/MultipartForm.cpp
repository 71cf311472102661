/*
 * Builds a form body as text while keeping each part, so that the body can be written again under
 * another boundary. Parts go through Append, which either renders the new one at the end or, on a
 * clash, has NewBoundary redraw and render them all. The boundary can therefore change with any
 * added part: read the header and the body after Finish.
 */
#include "db/MultipartForm.h"

#include <charconv>
#include <stdexcept>

#include "platform/Random.h"

namespace {

constexpr std::string_view kDashes = "---------------------------";  // 27
constexpr int kDigits = 11;
// A boundary that collides with a part is redrawn; a digit source that keeps giving
// colliding digits (only a test's could) ends here instead of looping.
constexpr int kMaxDraws = 100;

std::string RandomDigits() {
  std::string digits;
  while (digits.size() < kDigits) {
    unsigned char bytes[16];
    platform::GetRandomBytes(bytes, sizeof bytes);
    // Byte 137 gives the digit 7, while 253 is skipped: with 250 to 255 allowed, 0 to 5 would come
    // up 26 times in 256 and the others 25 times.
    for (unsigned char b : bytes) {
      if (b >= 250) continue;  // 250 = 25 * 10: keeps the digits uniform
      digits += static_cast<char>('0' + b % 10);
      if (digits.size() == kDigits) break;
    }
  }
  return digits;
}

std::string SafeFileName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // A quote would end the filename parameter and a line break would start a new header line.
  for (char& c : name)
    if (c == '"' || c == '\r' || c == '\n') c = '_';
  return name;
}

}  // namespace

CMultipartForm::CMultipartForm() : CMultipartForm(&RandomDigits) {}

CMultipartForm::CMultipartForm(DigitSource digits) : digits_(std::move(digits)) {
  // The digit source is called here already, so it must be usable at construction.
  NewBoundary();
}

void CMultipartForm::NewBoundary() {
  for (int draw = 0;; ++draw) {
    if (draw == kMaxDraws) throw std::runtime_error("no usable multipart boundary");
    boundary_ = std::string(kDashes) + digits_();
    std::string delimiter = "--" + boundary_;
    bool clash = false;
    for (const Entry& p : entries_) clash = clash || Contains(p, delimiter);
    if (!clash) break;
  }
  // The old body holds the former boundary throughout, so it is rendered anew from the entries.
  body_.clear();
  for (const Entry& p : entries_) Render(p);
}

void CMultipartForm::Reset() {
  entries_.clear();
  NewBoundary();
}

void CMultipartForm::AddField(std::string_view name, std::string_view value) {
  Append(Entry{Entry::kField, std::string(name), {}, std::string(value)});
}

void CMultipartForm::AddFieldInt64(std::string_view name, std::int64_t value) {
  // The longest value, the lowest 64-bit number, takes 20 characters, so to_chars cannot run out
  // of room.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  AddField(name, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void CMultipartForm::AddFile(std::string_view bytes, std::string_view fileName) {
  Append(Entry{Entry::kFile, "erf", SafeFileName(fileName), std::string(bytes)});
}

void CMultipartForm::Finish() { Append(Entry{Entry::kClose, {}, {}, {}}); }

std::string CMultipartForm::GetContentTypeHeader() const {
  return "Content-Type: multipart/form-data; boundary=" + boundary_ + "\r\n";
}

void CMultipartForm::Append(Entry entry) {
  entries_.push_back(std::move(entry));
  // Only the new entry needs the test; the earlier ones were checked against this boundary when
  // they were added or when it was drawn.
  if (Contains(entries_.back(), "--" + boundary_)) {
    NewBoundary();  // rebuilds the whole body, the new entry included
  } else {
    Render(entries_.back());
  }
}

bool CMultipartForm::Contains(const Entry& p, std::string_view delimiter) const {
  return p.name.find(delimiter) != std::string::npos ||
         p.fileName.find(delimiter) != std::string::npos ||
         p.content.find(delimiter) != std::string::npos;
}

void CMultipartForm::Render(const Entry& p) {
  body_ += "--";
  body_ += boundary_;
  switch (p.kind) {
    case Entry::kClose:
      // The closing delimiter has no headers or content, so it returns before the common ending.
      body_ += "--\r\n";
      return;
    case Entry::kField:
      body_ += "\r\nContent-Disposition: form-data; name=\"";
      body_ += p.name;
      body_ += "\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
      break;
    case Entry::kFile:
      body_ += "\r\nContent-Disposition: form-data; name=\"";
      body_ += p.name;
      body_ += '"';
      if (!p.fileName.empty()) {
        body_ += "; filename=\"";
        body_ += p.fileName;
        body_ += '"';
      }
      body_ += "\r\nContent-Type: application/octet-stream\r\n\r\n";
      break;
  }
  body_ += p.content;
  body_ += "\r\n";
}

#pragma once
// CMultipartForm: a multipart/form-data body built part by part. The boundary is 27
// "-" and 11 random decimal digits; when a part contains "--" + boundary, a new boundary
// is drawn and the body is rebuilt, so no part can end the body early or inject a part.
// Every line ends in CR LF.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CMultipartForm {
 public:
  // Gives the boundary's 11 decimal digits; the default draws them from getrandom().
  using DigitSource = std::function<std::string()>;

  CMultipartForm();
  explicit CMultipartForm(DigitSource digits);

  void NewBoundary();
  // Empties the body and draws a new boundary.
  void Reset();

  // A text part: name="<name>", Content-Type text/plain; charset=utf-8.
  void AddField(std::string_view name, std::string_view value);
  void AddFieldInt64(std::string_view name, std::int64_t value);
  // The file part "erf" (application/octet-stream). A non-empty file name is sent as
  // filename="<base name>", its '"', CR and LF replaced by '_'.
  void AddFile(std::string_view bytes, std::string_view fileName = {});
  // Appends the closing delimiter "--" + boundary + "--".
  void Finish();

  // "Content-Type: multipart/form-data; boundary=<boundary>\r\n"
  std::string GetContentTypeHeader() const;
  const std::string& GetBoundary() const { return boundary_; }
  const std::string& GetBody() const { return body_; }

 private:
  struct Entry {
    enum Kind { kField, kFile, kClose } kind;
    std::string name, fileName, content;
  };

  void Append(Entry entry);
  bool Contains(const Entry& entry, std::string_view delimiter) const;
  void Render(const Entry& entry);

  DigitSource digits_;
  std::string boundary_;
  std::vector<Entry> entries_;  // kept to rebuild the body under a new boundary
  std::string body_;
};

#pragma once
// The certificate authorities an NSS database (the one Chromium reads, $HOME/.pki/nssdb)
// trusts for TLS servers, for the program's own clients to trust what the browser
// trusts. Read-only; the database is never changed.
#include <filesystem>
#include <string>

namespace platform {

// PEM text of every certificate the database at `dir` (sql: format) marks as a trusted
// authority for TLS servers ("C" or "T" in its SSL trust); empty when there is no
// database there or it cannot be opened. Kept per folder while the database's files
// stay unchanged. Thread-safe.
std::string NssTrustedAuthoritiesPem(const std::filesystem::path& dir);

}  // namespace platform

/*
 * Collects the certificates an NSS database trusts for TLS as one PEM text.
 * NssTrustedAuthoritiesPem answers from a cache guarded by a mutex and calls ReadDatabase only
 * when the write time of cert9.db differs from the cached one; ReadDatabase filters by trust and
 * encodes with Pem.
 */
#include "platform/NssTrust.h"

#include <base64.h>
#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>

#include <map>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

std::string Pem(const unsigned char* der, unsigned length) {
  char* base64 = BTOA_DataToAscii(der, length);  // in lines of 64
  if (!base64) return {};
  std::string out = "-----BEGIN CERTIFICATE-----\n" + std::string(base64) + "\n-----END CERTIFICATE-----\n";
  PORT_Free(base64);
  return out;
}

std::string ReadDatabase(const std::filesystem::path& dir) {
  const std::string config = "sql:" + dir.string();
  NSSInitContext* context =
      NSS_InitContext(config.c_str(), "", "", "", nullptr,
                      NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE | NSS_INIT_NOMODDB);
  if (!context) return {};
  std::string out;
  if (CERTCertList* list = PK11_ListCerts(PK11CertListAll, nullptr)) {
    for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list); node = CERT_LIST_NEXT(node)) {
      CERTCertTrust trust;
      if (CERT_GetCertTrust(node->cert, &trust) != SECSuccess) continue;
      // Only the SSL flags count, so trust for mail alone does not bring a certificate in.
      if (!(trust.sslFlags & (CERTDB_TRUSTED_CA | CERTDB_TRUSTED_CLIENT_CA))) continue;
      out += Pem(node->cert->derCert.data, node->cert->derCert.len);
    }
    // The list holds references to certificates, which must be gone before the context shuts down.
    CERT_DestroyCertList(list);
  }
  NSS_ShutdownContext(context);
  return out;
}

}  // namespace

std::string NssTrustedAuthoritiesPem(const std::filesystem::path& dir) {
  static std::mutex mutex;
  struct Read {
    std::filesystem::file_time_type stamp;
    std::string pem;
  };
  static std::map<std::filesystem::path, Read> cache;
  std::error_code ec;
  // Taken before the read, so a change during it leaves an older stamp and the next call reads
  // again.
  const std::filesystem::file_time_type stamp = std::filesystem::last_write_time(dir / "cert9.db", ec);
  if (ec) return {};
  // Held through ReadDatabase, so threads that arrive together wait for one read.
  std::lock_guard lock(mutex);
  const auto it = cache.find(dir);
  if (it != cache.end() && it->second.stamp == stamp) return it->second.pem;
  std::string pem = ReadDatabase(dir);
  cache[dir] = Read{stamp, pem};
  return pem;
}

}  // namespace platform

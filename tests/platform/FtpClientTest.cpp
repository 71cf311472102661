// The FTP upload against a real server (pyftpdlib): folders made on the way, bytes
// kept exactly, refused logins, FTPS with verified certificates, and no silent fall
// back to plain FTP when TLS was asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/FtpClient.h"
#include "tests/platform/FtpPeer.h"
#include "tests/platform/HttpTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using platform::FtpFile;
using platform::FtpTarget;
using platform::NetError;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bytes a text-mode transfer would change.
constexpr char kBinaryBytes[] = "line 1\r\nline 2\n\0\xff\xfe end";
const std::string kBinary(kBinaryBytes, sizeof kBinaryBytes - 1);

class FtpUploadTest : public ::testing::Test {
 protected:
  ~FtpUploadTest() override { platform::SetCaBundleOverride({}); }
  FtpTarget Target(int port, const std::string& folder) {
    FtpTarget t;
    t.host = "127.0.0.1";
    t.port = port;
    t.user = ftptest::FtpPeer::kUser;
    t.password = ftptest::FtpPeer::kPassword;
    t.folder = folder;
    return t;
  }
  testsupport::TempDir dir_;
  std::filesystem::path root_ = dir_ / "root";
};

TEST(FtpFileUrl, FoldersAndNames) {
  const struct {
    std::string host;
    int port;
    bool tls;
    std::string folder, name, url;
  } cases[] = {
      {"ftp.example", 21, false, "", "zbdata.dat", "ftp://ftp.example:21/zbdata.dat"},
      {"ftp.example", 21, false, "stats/All", "index.html", "ftp://ftp.example:21/stats/All/index.html"},
      {"ftp.example", 2121, false, "/www//m/", "a b.txt", "ftp://ftp.example:2121/%2Fwww/m/a%20b.txt"},
      {"ftp.example", 21, false, "a#b?c", "x", "ftp://ftp.example:21/a%23b%3Fc/x"},
      {"::1", 21, false, "", "x", "ftp://[::1]:21/x"},
      {"ftp.example", 990, true, "", "x", "ftps://ftp.example:990/x"},
      {"ftp.example", 21, true, "", "x", "ftp://ftp.example:21/x"},  // AUTH TLS on the same URL
      {"ftp.example", 21, false, "a\r\nDELE x", "x", ""},
      {"ftp.example", 21, false, "", "x\ny", ""},
      {"ftp.example", 21, false, "", "../x", ""},
      {"", 21, false, "", "x", ""},
  };
  for (const auto& c : cases) {
    FtpTarget t;
    t.host = c.host;
    t.port = c.port;
    t.tls = c.tls;
    t.folder = c.folder;
    EXPECT_EQ(platform::FtpFileUrl(t, c.name), c.url) << c.folder << " " << c.name;
  }
}

TEST_F(FtpUploadTest, MakesTheFolderAndKeepsTheBytes) {
  ftptest::FtpPeer peer(root_, dir_.path());
  FtpTarget t = Target(peer.port(), "mobile/group one");
  const platform::FtpResult r = platform::FtpUpload(t, {{"zbdata.dat", kBinary}, {"index.html", "<html>"}});
  ASSERT_TRUE(r.ok()) << r.errorText;
  EXPECT_EQ(ReadFile(root_ / "mobile/group one/zbdata.dat"), kBinary);
  EXPECT_EQ(ReadFile(root_ / "mobile/group one/index.html"), "<html>");

  // The folder exists now; a second upload replaces the file.
  ASSERT_TRUE(platform::FtpUpload(t, {{"zbdata.dat", "new"}}).ok());
  EXPECT_EQ(ReadFile(root_ / "mobile/group one/zbdata.dat"), "new");

  // An absolute folder starts at the top of the server's tree.
  ASSERT_TRUE(platform::FtpUpload(Target(peer.port(), "/abs/dir"), {{"x.dat", "x"}}).ok());
  EXPECT_EQ(ReadFile(root_ / "abs/dir/x.dat"), "x");
}

TEST_F(FtpUploadTest, FailuresStopTheUpload) {
  ftptest::FtpPeer peer(root_, dir_.path());

  FtpTarget wrong = Target(peer.port(), "w");
  wrong.password = "wrong";
  platform::FtpResult r = platform::FtpUpload(wrong, {{"zbdata.dat", "x"}});
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.errorText.empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "w"));

  // A file where the folder should be: it can be neither entered nor made.
  std::ofstream(root_ / "blocked") << "a file";
  r = platform::FtpUpload(Target(peer.port(), "blocked"), {{"zbdata.dat", "x"}});
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.errorText.empty());

  // The first file went up; the second one's name is refused and nothing follows it.
  r = platform::FtpUpload(Target(peer.port(), "s"), {{"a.txt", "a"}, {"../b.txt", "b"}, {"c.txt", "c"}});
  EXPECT_EQ(r.error, NetError::kBadUrl);
  EXPECT_EQ(ReadFile(root_ / "s/a.txt"), "a");
  EXPECT_FALSE(std::filesystem::exists(root_ / "b.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "s/c.txt"));
}

TEST_F(FtpUploadTest, TlsVerifiesTheServer) {
  std::filesystem::create_directories(dir_ / "certs");
  httptest::TestCertificates certs(dir_ / "certs");
  platform::SetCaBundleOverride(certs.ca());
  {
    ftptest::FtpPeer peer(root_, dir_.path(), &certs, "server");
    FtpTarget t = Target(peer.port(), "secure");
    t.tls = true;
    const platform::FtpResult r = platform::FtpUpload(t, {{"zbdata.dat", kBinary}});
    ASSERT_TRUE(r.ok()) << r.errorText;
    EXPECT_EQ(ReadFile(root_ / "secure/zbdata.dat"), kBinary);
  }
  {
    // A certificate for another host name is refused before the login.
    ftptest::FtpPeer peer(root_, dir_.path(), &certs, "otherhost");
    FtpTarget t = Target(peer.port(), "other");
    t.tls = true;
    const platform::FtpResult r = platform::FtpUpload(t, {{"zbdata.dat", "x"}});
    EXPECT_EQ(r.error, NetError::kCertificate) << r.errorText;
    EXPECT_FALSE(std::filesystem::exists(root_ / "other"));
  }
  {
    // TLS asked for and a server without it: no plain session instead.
    ftptest::FtpPeer peer(root_, dir_.path());
    FtpTarget t = Target(peer.port(), "plain");
    t.tls = true;
    const platform::FtpResult r = platform::FtpUpload(t, {{"zbdata.dat", "x"}});
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(std::filesystem::exists(root_ / "plain"));
  }
}

}  // namespace

// What the numbered settings allow, the proxy texts, the mobile key, the time-zone
// labels, and the autostart entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "settings/Autostart.h"
#include "settings/SettingsCatalog.h"
#include "tests/support/TempDir.h"

namespace {

struct ProxyCase {
  const char* text;
  bool valid;
};

TEST(settings_catalog, ProxyTexts) {
  const ProxyCase cases[] = {
      {"direct", true},
      {"DIRECT", true},
      {"Direct", true},
      {"http://proxy.example.com:8080", true},
      {"https://proxy.example.com", true},
      {"http://proxy.example.com:3128/", true},
      {"HTTP://10.0.0.1:80", true},
      {"http://user:secret@proxy:3128", true},
      {"http://[::1]:8080", true},
      {"http://proxy.example.com:8080/path", false},
      {"http://proxy:8080/?x=1", false},
      {"http://proxy:8080#top", false},
      {"ftp://proxy.example.com:21", false},
      {"socks5://proxy:1080", false},
      {"proxy.example.com:8080", false},
      {"http://", false},
      {"http://:8080", false},
      {"http://proxy:", false},
      {"http://proxy:0", false},
      {"http://proxy:65536", false},
      {"http://proxy:80a", false},
      {"http://pro xy:80", false},
      {"directly", false},
      {"", false},
  };
  for (const ProxyCase& c : cases) EXPECT_EQ(IsValidProxySetting(c.text), c.valid) << c.text;
}

struct ValueCase {
  int id;
  const char* text;
  bool allowed;
};

TEST(settings_catalog, AllowedValues) {
  const ValueCase cases[] = {
      {101, "30", true},      {101, "1440", true},   {101, "90", false},    {101, "", false},
      {102, "1", true},       {102, "20", true},     {102, "0", false},     {102, "21", false},
      {103, "1", true},       {103, "2", false},     {104, "100", true},    {104, "-1", false},
      {108, "-12", true},     {108, "13", false},    {109, "-1", true},     {109, "3", false},
      {127, "86399", true},   {127, "86400", false}, {130, "2", true},      {130, "0", false},
      {149, "2", true},       {149, "3", false},     {150, "0", true},      {150, "-100", false},
      {150, "1.5", false},    {163, "60", true},     {163, "61", false},    {138, "", true},
      {121, "65535", true},   {121, "0", false},     {140, "1", true},      {140, "99999", false},
      {138, "-1;3;7", true},  {138, "3;x", false},   {138, "3;", false},    {123, "any", true},
      {158, "-1\tdirect\r\n5\thttp://p:8080\r\n", true},
      {158, "5\tftp://p\r\n", false},
      {999, "1", false},      {1, "16", false},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(IsAllowedSettingValue(c.id, c.text), c.allowed) << c.id << " " << c.text;
}

TEST(settings_catalog, MobileKeyIsSixteenRandomLetters) {
  const std::string a = GenerateMobileKey(), b = GenerateMobileKey();
  ASSERT_EQ(a.size(), 16u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << a;
  EXPECT_NE(a, b);
}

TEST(settings_catalog, TimeZoneLabelsAndMandatoryLabels) {
  EXPECT_EQ(TimeZoneLabel(-12), "GMT-12");
  EXPECT_EQ(TimeZoneLabel(-8), "GMT-08");
  EXPECT_EQ(TimeZoneLabel(0), "GMT+00");
  EXPECT_EQ(TimeZoneLabel(12), "GMT+12");
  EXPECT_EQ(LabelBeforeParenthesis("Encryption Key (Recommended!)"), "Encryption Key");
  EXPECT_EQ(LabelBeforeParenthesis("FTP Address"), "FTP Address");
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(settings_autostart, EntryIsWrittenQuotedAndRemoved) {
  testsupport::TempDir dir;
  const auto file = dir / "autostart" / "zembostats.desktop";
  EXPECT_FALSE(IsAutostartEnabled(file));
  ASSERT_TRUE(EnableAutostart(file, "/opt/zembo stats/bin/stats"));
  EXPECT_TRUE(IsAutostartEnabled(file));
  const std::string text = ReadAll(file);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Exec=\"/opt/zembo stats/bin/stats\"\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  ASSERT_TRUE(DisableAutostart(file));
  EXPECT_FALSE(IsAutostartEnabled(file));
  EXPECT_TRUE(DisableAutostart(file));  // already gone
}

TEST(settings_autostart, ExecArgumentQuoting) {
  EXPECT_EQ(QuoteDesktopExecArgument("/usr/bin/stats"), "\"/usr/bin/stats\"");
  EXPECT_EQ(QuoteDesktopExecArgument("/a b/$x`y\"z"), "\"/a b/\\\\$x\\\\`y\\\\\"z\"");
  EXPECT_EQ(QuoteDesktopExecArgument("/p/100%/s"), "\"/p/100%%/s\"");
  EXPECT_EQ(QuoteDesktopExecArgument("/back\\slash"), "\"/back\\\\\\\\slash\"");
}

}  // namespace

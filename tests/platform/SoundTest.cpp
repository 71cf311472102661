// The notification sound: nothing to play is reported, never thrown or waited for.
#include "platform/Sound.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

TEST(sound, NothingToPlayIsReported) {
  testsupport::TempDir dir;
  EXPECT_FALSE(platform::PlaySoundFile(""));
  EXPECT_FALSE(platform::PlaySoundFile((dir / "missing.wav").string()));
  EXPECT_FALSE(platform::PlaySoundFile(dir.path().string())) << "a folder is not a sound";
}

}  // namespace

#include "public/kyui/KyPlatformFunctions.h"

#include <gtest/gtest.h>

namespace {

// Callers branch on these answers: the desktop build's are fixed, the memory budget too.
TEST(KyPlatform, DesktopAnswersAreFixed) {
  EXPECT_TRUE(KyUI::isDesktopPlatform());
  EXPECT_FALSE(KyUI::isMacPlatform());
  EXPECT_FALSE(KyUI::isWindowsPlatform());
  EXPECT_FALSE(KyUI::isIOSPlatform());
  EXPECT_FALSE(KyUI::isAndroidPlatform());
  EXPECT_FALSE(KyUI::isTabletDevice());
  EXPECT_FALSE(KyUI::isMobileDevice());
  EXPECT_FALSE(KyUI::emulatesPhoneWindow());
  EXPECT_FALSE(KyUI::emulatesPortraitWindow());
  EXPECT_EQ(4, KyUI::getDeviceType());
  EXPECT_EQ(99999000000ull, KyUI::getAvailableMemory());
}

}  // namespace

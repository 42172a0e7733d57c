/*
 * Checks how the user's directories are derived from the environment, the user-dirs.dirs file and
 * built-in defaults. Each test that changes variables first creates a temporary home. Changes made
 * between calls show in the next result, so the functions must look the values up afresh.
 */
#include "engine/platform/PlatformPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/TempDir.h"

namespace {

using namespace ge::PlatformPaths;

TEST(PlatformPaths, FollowTheXdgVariables) {
  zxtest::TempHome home;
  EXPECT_EQ(home.path(), homeDirectory());
  EXPECT_EQ(home.path() + "/Documents", documentsDirectory());
  EXPECT_EQ(home.path() + "/.cache/zerbanix", cachesDirectory());
  EXPECT_EQ(home.path() + "/.config/zerbanix", configDirectory());
  ::setenv("XDG_CONFIG_HOME", "/elsewhere/conf/", 1);
  // The trailing slash of the variable is not doubled.
  EXPECT_EQ("/elsewhere/conf/zerbanix", configDirectory());
}

TEST(PlatformPaths, FallBacksWithoutXdgVariables) {
  zxtest::TempHome home;
  ::unsetenv("XDG_DOCUMENTS_DIR");
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);  // not absolute: ignored
  // No user-dirs.dirs has been written yet, so this is the built-in default.
  EXPECT_EQ(home.path() + "/Documents", documentsDirectory());
  EXPECT_EQ(home.path() + "/.cache/zerbanix", cachesDirectory());
  EXPECT_EQ(home.path() + "/.config/zerbanix", configDirectory());
  // user-dirs.dirs names a localised Documents folder.
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(zxtest::writeFile(home.path() + "/.config/user-dirs.dirs",
                                "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
  EXPECT_EQ(home.path() + "/Dokumente", documentsDirectory());
  // The file's entry wins over the fallback name, and $HOME in it is expanded.
  EXPECT_EQ(home.path() + "/Desktop", userDirectory("DESKTOP", "Schreibtisch"));
  EXPECT_EQ(home.path() + "/Downloads", userDirectory("DOWNLOAD", "Downloads")) << "not listed";
  ::setenv("XDG_DOWNLOAD_DIR", "/mnt/down/", 1);
  // The variable comes before file and fallback, and loses its trailing slash.
  EXPECT_EQ("/mnt/down", userDirectory("DOWNLOAD", "Downloads"));
  ::unsetenv("XDG_DOWNLOAD_DIR");
}

TEST(PlatformPaths, ExecutableDirectoryIsAbsolute) {
  const std::string dir = executableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ('/', dir[0]);
}

}  // namespace

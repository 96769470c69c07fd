// started_library.h: a test fixture that starts the library in a private
// directory on SDL's dummy video and audio drivers.
#pragma once

#include "gamelib.h"
#include "state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

class StartedLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/gamelib-library-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    home = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // A lock directory of its own, so that tests running side by side do not refuse one another's start.
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR")) saved_runtime = runtime;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // No screen or speakers needed, however the tests are run.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(StartLibrary(), 0);
  }

  void TearDown() override {
    EXPECT_EQ(EndLibrary(), 0);
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
    if (saved_runtime)
      setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

  std::filesystem::path dir, home;
  std::optional<std::string> saved_runtime;
};

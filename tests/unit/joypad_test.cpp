// Joypads end the wait for a key: buttons, hat directions and axes moved
// from where they rest, on SDL's virtual joysticks.
#include "started_library.h"

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Joypad : public StartedLibrary {
protected:
  void SetUp() override {
    // The dummy video driver's window never has the keyboard focus, without
    // which SDL drops joypad presses.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    StartedLibrary::SetUp();
    index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 2, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    // The layer opens the pad when the pump reports it; this test opens it too, to set its inputs.
    pad = SDL_JoystickOpen(index);
    ASSERT_NE(pad, nullptr);
  }

  void TearDown() override {
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(index);
    StartedLibrary::TearDown();
    SDL_ResetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS);
  }

  // Sets the pad's inputs, then waits for a key; the result, or nothing if it is still waiting.
  std::optional<int> wait_with(const std::function<void()> &before, const std::function<void()> &meanwhile = {}) {
    before();
    auto waiting = std::async(std::launch::async, [] { return WaitForKey(); });
    if (waiting.wait_for(300ms) == std::future_status::ready) return waiting.get();
    if (meanwhile) meanwhile();
    if (waiting.wait_for(5s) == std::future_status::ready) return waiting.get();
    // Let the wait end so the fixture can finish.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    waiting.get();
    return std::nullopt;
  }

  int index = -1;
  SDL_Joystick *pad = nullptr;
};

TEST_F(Joypad, AButtonAHatDirectionOrAnAxisPastItsDeadZoneEndsTheWait) {
  const struct {
    const char *what;
    std::function<void(SDL_Joystick *)> press;
  } cases[] = {
      {"button", [](SDL_Joystick *p) { SDL_JoystickSetVirtualButton(p, 1, SDL_PRESSED); }},
      {"hat", [](SDL_Joystick *p) { SDL_JoystickSetVirtualHat(p, 0, SDL_HAT_LEFT); }},
      {"axis", [](SDL_Joystick *p) { SDL_JoystickSetVirtualAxis(p, 0, 30000); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto release = [this] {
      SDL_JoystickSetVirtualButton(pad, 1, SDL_RELEASED);
      SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_CENTERED);
      SDL_JoystickSetVirtualAxis(pad, 0, 0);
    };
    EXPECT_EQ(wait_with(release, [&] { c.press(pad); }), -1);
    release();
  }
}

TEST_F(Joypad, ATriggerRestingAtOneEndIsNotHeld) {
  // Were it held, the wait would never leave its first phase to see the press.
  const auto trigger_at_rest = [this] { SDL_JoystickSetVirtualAxis(pad, 1, -32768); };
  const auto press = [this] { SDL_JoystickSetVirtualButton(pad, 0, SDL_PRESSED); };
  EXPECT_EQ(wait_with(trigger_at_rest, press), -1);
}

TEST_F(Joypad, SmallAxisMovesDoNotCount) {
  const auto nudge = [this] { SDL_JoystickSetVirtualAxis(pad, 0, 6000); };
  EXPECT_EQ(wait_with([] {}, nudge), std::nullopt);
}

TEST_F(Joypad, AButtonHeldWhenTheWaitBeginsMustBeReleasedFirst) {
  SDL_JoystickSetVirtualButton(pad, 0, SDL_PRESSED);
  auto waiting = std::async(std::launch::async, [] { return WaitForKey(); });
  // Held throughout: the wait is still in its first phase.
  EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout);
  SDL_JoystickSetVirtualButton(pad, 0, SDL_RELEASED);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout) << "a release is not a press";
  SDL_JoystickSetVirtualButton(pad, 0, SDL_PRESSED);
  if (waiting.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "a new press did not end the wait";
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
  EXPECT_EQ(waiting.get(), -1);
}

} // namespace

// fuzz-sound-file: arbitrary bytes as a sound file. Each input goes through
// the decoder in memory, a mixer of its own, and then the public calls a
// program makes: load from a file, play, change the volume, play as music,
// with the library started once on dummy drivers and its device mixing.
#include "decode.h"
#include "gamelib.h"
#include "mixer.h"
#include "state.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kBlockFrames = 512;

std::string work_dir;
std::string input_path;

void remove_work_dir() {
  EndLibrary();
  std::error_code ignored;
  std::filesystem::remove_all(work_dir, ignored);
}

// A mixer of its own, so the decoded samples are mixed without the device's
// timing: one-shot, looping and resumed voices, a ramped level change.
void mix_some(gamelib::Pcm &&pcm) {
  static gamelib::Mixer mixer(220);
  static std::array<int16_t, kBlockFrames * gamelib::kOutputChannels> out;
  using Start = gamelib::Mixer::Start;
  const std::size_t frames = pcm.frames();
  mixer.add(0, std::make_shared<const gamelib::Pcm>(std::move(pcm)), 3);
  const uint64_t once = mixer.start(0, 0, false, Start::FromBeginning);
  mixer.start(0, 1, true, Start::FromBeginning);
  mixer.mix(out.data(), kBlockFrames);
  // Whatever the samples, a one-shot start shorter than a block ends in it.
  if (frames < kBlockFrames && !mixer.finished(0, 0, once)) std::abort();
  if (!mixer.playing(0, 1) || mixer.voices_playing(0) > 2) std::abort();
  mixer.set_attenuation(0, -600);
  mixer.start(0, 0, false, Start::Resume);
  mixer.start(0, 2, false, Start::Resume);
  mixer.mix(out.data(), kBlockFrames);
  mixer.set_attenuation(0, -10000);
  mixer.mix(out.data(), kBlockFrames);
  mixer.remove(0);
}

bool write_input(const uint8_t *data, size_t size) {
  FILE *file = std::fopen(input_path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  char dir[] = "/tmp/fuzz-sound-file-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  work_dir = dir;
  input_path = work_dir + "/input.snd";
  // The instance lock lives there too, so parallel fuzzing jobs each start.
  setenv("XDG_RUNTIME_DIR", dir, 1);

  // The log is written to the working directory at start-up. Going back
  // afterwards keeps libFuzzer's relative corpus and artifact paths valid.
  char *previous = getcwd(nullptr, 0);
  if (!previous || chdir(dir) != 0) std::abort();
  const int started = StartLibrary();
  if (chdir(previous) != 0) std::abort();
  std::free(previous);
  if (started != 0 || !gamelib::lib().sound.running) {
    std::fprintf(stderr, "fuzz-sound-file: the library or its sound device did not start\n");
    std::abort();
  }
  // A failed load logs a line; millions of them would fill the disk.
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, gamelib::lib().log.fd) < 0) std::abort();
  close(null_fd);
  std::atexit(remove_work_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  gamelib::Decoded decoded = gamelib::decode_sound(bytes, kRate);
  const bool decodable = decoded.status == gamelib::DecodeStatus::Ok;
  if (decodable) mix_some(std::move(decoded.pcm));

  if (!write_input(data, size)) std::abort();
  const int handle = LoadSoundFile(input_path.c_str(), 3, -1);
  // The file holds the same bytes: both paths must agree on them.
  if ((handle > 0) != decodable) {
    std::fprintf(stderr, "fuzz-sound-file: decode_sound says %d, LoadSoundFile says %d\n", decodable, handle);
    std::abort();
  }
  if (handle <= 0) return 0;
  for (int restart : {1, 1, 0, 1}) PlaySoundHandle(handle, PLAYTYPE_BACK, restart);
  PlaySoundHandle(handle, PLAYTYPE_LOOP, 1);
  for (int volume : {-5, 0, 100, 255, 300}) SetSoundVolume(volume, handle);
  {
    gamelib::Guard guard;
    gamelib::delete_sound_handle(handle);
  }
  // Music replaces the last music; an empty name then frees it.
  PlayMusicFile(input_path.c_str(), PLAYTYPE_LOOP);
  PlayMusicFile("", PLAYTYPE_BACK);
  return 0;
}

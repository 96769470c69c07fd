// sound.cpp: the sound device, sound handles and the music player.
//
// SDL_mixer opens the device and decodes Ogg Vorbis; the layer's own mixer
// (mixer.h) runs as its music hook, so each sound keeps one decoded copy of
// its samples however many playback buffers it has, and its gain is exact.
#include "decode.h"
#include "gamelib.h"
#include "sjis.h"
#include "state.h"

#include <SDL_mixer.h>

#include <algorithm>
#include <thread>

namespace gamelib {

namespace {

constexpr int kDeviceRate = 44100;
constexpr int kDeviceFrames = 512; // about 12 ms a block
constexpr int kRampFrames = 220;   // 5 ms: long enough not to click, short enough to feel at once
// The largest decoded sound the mixer takes, as playback buffers are
// addressed with 32-bit byte offsets.
constexpr std::size_t kMaxSoundBytes = 0x7FFFFFFF;

void SDLCALL mix_hook(void *user, Uint8 *stream, int length) {
  auto *mixer = static_cast<Mixer *>(user);
  mixer->mix(reinterpret_cast<int16_t *>(stream), length / static_cast<int>(sizeof(int16_t) * kOutputChannels));
}

// The slot of a live sound, or -1.
int slot_for(int handle) {
  SoundState &s = lib().sound;
  return s.running ? s.handles.slot_of(handle) : -1;
}

void delete_sound(int handle) {
  SoundState &s = lib().sound;
  const int slot = s.handles.slot_of(handle);
  if (slot < 0) return;
  s.mixer->remove(slot);
  s.slots[slot] = SoundSlot{};
  s.handles.release(handle);
}

int load_sound(const char *file_name, int buffers) {
  SoundState &s = lib().sound;
  if (!s.running || !file_name) return -1;
  const std::string shown_name = sjis_to_utf8_lossy(file_name);
  const std::optional<std::string> path = sjis_to_utf8(file_name);
  Decoded decoded;
  if (path) decoded = decode_sound_file(*path, s.rate);
  if (decoded.status == DecodeStatus::NotRead) {
    log_line("右記の音声ファイルのロードに失敗しました_1：" + shown_name);
    return -1;
  }
  if (decoded.status != DecodeStatus::Ok) {
    log_line("右記の音声ファイルのロードに失敗しました_2：" + shown_name);
    return -1;
  }
  if (decoded.pcm.samples.size() * sizeof(int16_t) > kMaxSoundBytes)
    fatal_exit("DirectSoundBuffer の作成に失敗しました");
  const int handle = s.handles.allocate();
  if (handle < 0) {
    log_line("右記の音声ファイルのロードに失敗しました_2：" + shown_name);
    return -1;
  }
  const int slot = s.handles.slot_of(handle);
  const int voices = std::clamp(buffers, 1, kPlaybackBuffersMax);
  s.slots[slot] = SoundSlot{voices, 0};
  s.mixer->add(slot, std::make_shared<const Pcm>(std::move(decoded.pcm)), voices);
  return handle;
}

int play_sound(int handle, int play_type, int restart) {
  Library &l = lib();
  SoundState &s = l.sound;
  const int slot = slot_for(handle);
  if (slot < 0) return -1;
  SoundSlot &sound = s.slots[slot];
  const int voice = sound.next_voice;
  sound.next_voice = (voice + 1) % sound.voices;
  const auto how = restart ? Mixer::Start::FromBeginning : Mixer::Start::Resume;
  const uint64_t sequence = s.mixer->start(slot, voice, play_type == PLAYTYPE_LOOP, how);
  if (play_type == PLAYTYPE_NORMAL) {
    // Plays to its end here, the window answering meanwhile.
    while (!s.mixer->finished(slot, voice, sequence)) {
      if (process_message() != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return 0;
}

} // namespace

void open_sound() {
  SoundState &s = lib().sound;
  s.running = false;
  s.music_handle = -1;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log_line(std::string("The sound device cannot be started: ") + SDL_GetError());
    return;
  }
  // The device takes our format; SDL converts where the hardware differs.
  if (Mix_OpenAudioDevice(kDeviceRate, AUDIO_S16SYS, kOutputChannels, kDeviceFrames, nullptr, 0) != 0) {
    log_line(std::string("The sound device cannot be started: ") + Mix_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  Mix_AllocateChannels(0);
  s.rate = kDeviceRate;
  s.mixer = std::make_unique<Mixer>(kRampFrames);
  Mix_HookMusic(mix_hook, s.mixer.get());
  s.running = true;
  log_line(std::string("Sound device: ") + SDL_GetCurrentAudioDriver());
}

void delete_sound_handle(int handle) {
  if (lib().sound.running) delete_sound(handle);
}

void close_sound() {
  SoundState &s = lib().sound;
  if (!s.running) return;
  Mix_HookMusic(nullptr, nullptr);
  Mix_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  s.mixer.reset();
  s.handles = HandleTable<kMaxSounds>{};
  s.slots = {};
  s.music_handle = -1;
  s.running = false;
}

} // namespace gamelib

using namespace gamelib;

int LoadSoundFile(const char *file_name, int buffers, int /*target_handle: unused by whole-file loads*/) {
  Guard guard;
  return load_sound(file_name, buffers);
}

int PlaySoundHandle(int sound_handle, int play_type, int restart) {
  Guard guard;
  return play_sound(sound_handle, play_type, restart);
}

int SetSoundVolume(int volume, int sound_handle) {
  Guard guard;
  const int slot = slot_for(sound_handle);
  if (slot < 0) return -1;
  lib().sound.mixer->set_attenuation(slot, attenuation_for_volume(volume));
  return 0;
}

int PlayMusicFile(const char *file_name, int play_type) {
  Guard guard;
  SoundState &s = lib().sound;
  if (!s.running) return -1;
  // The old music goes before the new file is tried.
  if (s.music_handle != -1) delete_sound(s.music_handle);
  s.music_handle = load_sound(file_name, 1);
  if (s.music_handle == -1) return -1;
  play_sound(s.music_handle, play_type, 1);
  return 0;
}

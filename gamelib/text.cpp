// text.cpp: the default font and lines of text on the draw target.
//
// The font is a Japanese fixed-pitch face found through fontconfig, drawn
// bold, 1-bit (every pixel drawn in the colour or left as it was), in cells
// 16 pixels high. A rendered line is kept by text and colour, so drawing it
// again costs a blit, and drawing it again on an unchanged screen costs
// nothing at all.
#include "gamelib.h"
#include "sjis.h"
#include "state.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <strings.h>

namespace gamelib {

namespace {

constexpr int kCellHeight = 16;
constexpr std::size_t kGlyphRunsKept = 256;
constexpr std::size_t kFormatBuffer = 1024;

struct FontFile {
  std::string path;
  int index = 0;
};

// The face asked for first, then Japanese fixed-pitch faces this platform has.
FontFile find_font_file() {
  static const char *const kWanted[] = {"ＭＳ ゴシック", "MS Gothic", "IPAGothic"};
  FontFile found;
  if (!FcInit()) return found;
  const auto match = [&found](const char *pattern_text, const char *family_wanted) {
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(pattern_text));
    if (!pattern) return false;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *font = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!font) return false;
    bool ok = family_wanted == nullptr;
    FcChar8 *family = nullptr;
    for (int i = 0; !ok && FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i)
      ok = strcasecmp(reinterpret_cast<const char *>(family), family_wanted) == 0;
    FcChar8 *file = nullptr;
    if (ok && FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch) {
      found.path = reinterpret_cast<const char *>(file);
      FcPatternGetInteger(font, FC_INDEX, 0, &found.index);
    }
    FcPatternDestroy(font);
    return !found.path.empty();
  };
  for (const char *family : kWanted)
    if (match(family, family)) return found;
  if (match(":lang=ja:spacing=mono", nullptr)) log_line("No wanted face is installed; using " + found.path);
  return found;
}

SDL_Surface *render_line(const std::string &sjis_text, unsigned int colour) {
  ScreenState &s = lib().screens;
  if (!s.font) return nullptr;
  const std::string utf8 = sjis_to_utf8_lossy(sjis_text);
  const SDL_Color c{static_cast<Uint8>(colour >> 16), static_cast<Uint8>(colour >> 8), static_cast<Uint8>(colour), 255};
  return TTF_RenderUTF8_Solid(s.font, utf8.c_str(), c);
}

SDL_Surface *glyph_run(const char *sjis_text, unsigned int colour) {
  ScreenState &s = lib().screens;
  std::string key(sjis_text);
  key.append(reinterpret_cast<const char *>(&colour), sizeof colour);
  if (auto it = s.glyph_index.find(key); it != s.glyph_index.end()) {
    s.glyph_runs.splice(s.glyph_runs.begin(), s.glyph_runs, it->second);
    return it->second->surface;
  }
  SDL_Surface *surface = render_line(sjis_text, colour);
  if (!surface) return nullptr;
  s.glyph_runs.push_front(GlyphRun{key, surface});
  s.glyph_index[key] = s.glyph_runs.begin();
  if (s.glyph_runs.size() > kGlyphRunsKept) {
    s.glyph_index.erase(s.glyph_runs.back().key);
    SDL_FreeSurface(s.glyph_runs.back().surface);
    s.glyph_runs.pop_back();
  }
  return surface;
}

} // namespace

TTF_Font *open_default_font() {
  const FontFile file = find_font_file();
  if (file.path.empty()) {
    log_line("No Japanese font was found: text will not be drawn");
    return nullptr;
  }
  // The largest size whose line fits a 16-pixel cell.
  for (int points = kCellHeight + 4; points >= 8; --points) {
    TTF_Font *font = TTF_OpenFontIndex(file.path.c_str(), points, file.index);
    if (!font) break;
    TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    TTF_SetFontHinting(font, TTF_HINTING_MONO);
    if (TTF_FontHeight(font) <= kCellHeight) {
      log_line("Default font: " + file.path + " at " + std::to_string(points) + " points");
      return font;
    }
    TTF_CloseFont(font);
  }
  log_line("The font " + file.path + " cannot be opened: text will not be drawn");
  return nullptr;
}

void forget_glyph_runs() {
  ScreenState &s = lib().screens;
  for (GlyphRun &run : s.glyph_runs) SDL_FreeSurface(run.surface);
  s.glyph_runs.clear();
  s.glyph_index.clear();
}

int draw_text(int x, int y, const char *sjis_text, unsigned int colour) {
  Library &l = lib();
  if (!l.running || !l.screens.target || !sjis_text) return -1;
  wait_while_inactive();
  Screen &target = *l.screens.target;
  TextMemo &memo = target.last_text;
  if (memo.changes == target.changes && memo.x == x && memo.y == y && memo.colour == colour && memo.text == sjis_text)
    return 0;
  if (*sjis_text == '\0') return 0;
  SDL_Surface *run = glyph_run(sjis_text, colour);
  if (!run) return -1;
  // A glyph may reach a row below its font's cell (a bold comma's tail);
  // the line keeps to its 16-pixel cells.
  SDL_Rect cell{0, 0, run->w, std::min(run->h, kCellHeight)};
  SDL_Rect where{x, y, 0, 0};
  SDL_BlitSurface(run, &cell, target.pixels, &where);
  mark_changed(target);
  memo.text = sjis_text;
  memo.x = x;
  memo.y = y;
  memo.colour = colour;
  memo.changes = target.changes;
  return 0;
}

} // namespace gamelib

using namespace gamelib;

int DrawStringAt(int x, int y, const char *text, unsigned int colour, unsigned int /*edge_colour: no outline*/) {
  Guard guard;
  return draw_text(x, y, text, colour);
}

int DrawFormattedStringAt(int x, int y, unsigned int colour, const char *format, ...) {
  Guard guard;
  if (!format) return -1;
  char line[kFormatBuffer];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) return -1;
  // A line cut to the buffer never ends in half a character.
  if (static_cast<std::size_t>(length) >= sizeof line) line[sjis_prefix_length(line, sizeof line - 1)] = '\0';
  return draw_text(x, y, line, colour);
}

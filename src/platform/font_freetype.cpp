// FontCells over FreeType, with the font file found through fontconfig.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/font.h"

namespace tolbex::platform {

namespace {

constexpr const char* kFontName = "DejaVu Sans Mono";
constexpr int kMaxHeight = 256;

// FreeType's library object and every face serve one caller at a time.
std::mutex& FontMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Under FontMutex(): the library, made once and kept for the process.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library made = nullptr;
    return FT_Init_FreeType(&made) == 0 ? made : nullptr;
  }();
  return library;
}

std::string FindFontFile() {
  std::string path;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return path;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFontName));
  if (pattern) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      path = reinterpret_cast<const char*>(file);
    }
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return path;
}

// Sizes the face so that its ascent and descent fill height pixels; gives the
// advance of a character and the baseline's row in a cell.
bool SizeFace(FT_Face face, int height, int* advance, int* baseline) {
  const int64_t extent = static_cast<int64_t>(face->ascender) - face->descender;
  if (extent <= 0 || face->units_per_EM == 0) return false;
  const int pixels = std::max(1, static_cast<int>(height * int64_t{face->units_per_EM} / extent));
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) return false;
  *baseline = static_cast<int>(std::lround(static_cast<double>(face->ascender) * pixels / face->units_per_EM));
  if (FT_Load_Char(face, 'M', FT_LOAD_DEFAULT) != 0) return false;
  *advance = std::max(1, static_cast<int>((face->glyph->advance.x + 32) >> 6));
  return true;
}

// Lives as long as the process (it is cached), so its face is never freed.
class FreeTypeCells : public FontCells {
 public:
  FreeTypeCells(FT_Face face, int height, int width, int baseline)
      : m_face(face), m_nHeight(height), m_nWidth(width), m_nBaseline(baseline) {}

  int CellWidth() const override { return m_nWidth; }
  int CellHeight() const override { return m_nHeight; }

  bool Render(uint32_t codepoint, int width, int height, std::vector<uint8_t>* coverage) override {
    if (!coverage || width <= 0 || height <= 0) return false;
    const Key key{codepoint, width, height};
    std::lock_guard<std::mutex> guard(FontMutex());
    auto found = m_rendered.find(key);
    if (found == m_rendered.end()) found = m_rendered.emplace(key, RenderLocked(codepoint, width, height)).first;
    if (found->second.empty()) {
      coverage->assign(static_cast<size_t>(width) * height, 0);
      return false;
    }
    *coverage = found->second;
    return true;
  }

 private:
  struct Key {
    uint32_t codepoint;
    int width;
    int height;
    bool operator<(const Key& o) const {
      return std::tie(codepoint, width, height) < std::tie(o.codepoint, o.width, o.height);
    }
  };

  // Empty when the character cannot be rendered.
  std::vector<uint8_t> RenderLocked(uint32_t codepoint, int width, int height) {
    std::vector<uint8_t> cell;
    if (FT_Get_Char_Index(m_face, codepoint) == 0 && codepoint != ' ') return cell;
    if (FT_Load_Char(m_face, codepoint, FT_LOAD_RENDER) != 0) return cell;
    const FT_GlyphSlot slot = m_face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows > 0) return cell;
    cell.assign(static_cast<size_t>(width) * height, 0);
    // A character narrower than the cell is centred in it, as monospaced
    // fonts place theirs; a wide cell holds a centred character too.
    const int advance = static_cast<int>((slot->advance.x + 32) >> 6);
    const int left = slot->bitmap_left + std::max(0, (width - advance) / 2);
    const int top = m_nBaseline - slot->bitmap_top;
    for (int row = 0; row < static_cast<int>(bitmap.rows); ++row) {
      const int y = top + row;
      if (y < 0 || y >= height) continue;
      const uint8_t* in = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
      for (int column = 0; column < static_cast<int>(bitmap.width); ++column) {
        const int x = left + column;
        if (x < 0 || x >= width) continue;
        cell[static_cast<size_t>(y) * width + x] = in[column];
      }
    }
    return cell;
  }

  FT_Face m_face;
  int m_nHeight;
  int m_nWidth;
  int m_nBaseline;
  std::map<Key, std::vector<uint8_t>> m_rendered;
};

}  // namespace

std::shared_ptr<FontCells> FontCells::ForHeight(int height) {
  if (height < 1 || height > kMaxHeight) return nullptr;
  // Kept past static destruction: drawing threads may still use the font.
  static auto* cache = new std::map<int, std::shared_ptr<FontCells>>;
  static const std::string file = FindFontFile();
  std::lock_guard<std::mutex> guard(FontMutex());
  auto found = cache->find(height);
  if (found != cache->end()) return found->second;
  FT_Library library = Library();
  FT_Face face = nullptr;
  if (!library || file.empty() || FT_New_Face(library, file.c_str(), 0, &face) != 0) return nullptr;
  int advance = 0, baseline = 0;
  if (!SizeFace(face, height, &advance, &baseline)) {
    FT_Done_Face(face);
    return nullptr;
  }
  auto cells = std::make_shared<FreeTypeCells>(face, height, advance, baseline);
  cache->emplace(height, cells);
  return cells;
}

}  // namespace tolbex::platform

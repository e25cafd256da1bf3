// Text on the window: the printable ASCII characters and the degree sign,
// rendered once into one texture (with SDL2_ttf from a DejaVu font, or from
// the viewers' 8 x 8 font when no font file is found), so that drawing a
// line of text is one texture copy per character.
#pragma once

#include <array>
#include <string_view>

struct SDL_Renderer;
struct SDL_Texture;

namespace tavview {

class TextAtlas {
public:
    TextAtlas() = default;
    ~TextAtlas();
    TextAtlas(const TextAtlas&) = delete;
    TextAtlas& operator=(const TextAtlas&) = delete;

    // Builds the glyphs for `renderer` at `pixelSize`. False when not even
    // the built-in font could be made into a texture.
    bool build(SDL_Renderer* renderer, int pixelSize);

    // Draws UTF-8 `text` (ASCII and U+00B0; anything else shows as '?') with
    // its top left corner at (x, y); returns the x after the last character.
    int draw(int x, int y, std::string_view text, uint32_t argb) const;
    int width(std::string_view text) const;
    int lineHeight() const { return lineHeight_; }
    bool fromFontFile() const { return fromFontFile_; }

private:
    struct Glyph {
        int x = 0, y = 0, w = 0, h = 0, advance = 0;
    };
    // Glyph index of the character at text[i], moving i past it.
    static int next(std::string_view text, size_t& i);

    static constexpr int kDegree = 95;  // after the 95 printable ASCII characters
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::array<Glyph, 96> glyphs_{};
    int lineHeight_ = 0;
    bool fromFontFile_ = false;
};

}  // namespace tavview

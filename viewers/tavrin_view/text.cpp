/*
 * Draws text by copying cells out of one texture of white glyphs, tinted at drawing time. build
 * has to succeed before draw shows anything: it fills glyphs_ with the cell and advance of each
 * character, from a font file if one opens and else from the 8 x 8 font, then uploads the surface
 * as the texture. width and draw both walk a string through next, so a measured width equals the
 * distance draw moves.
 */
#include "text.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include "common/picture.h"

namespace tavview {
namespace {

const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
};

// The inverse of next: index 33 is code 65, 'A', and index 95 is U+00B0. Both must change
// together, or cells show the wrong characters.
uint32_t codeOfGlyph(int index) { return index < 95 ? static_cast<uint32_t>(32 + index) : 0xB0u; }

}  // namespace

TextAtlas::~TextAtlas() {
    if (texture_) SDL_DestroyTexture(texture_);
}

bool TextAtlas::build(SDL_Renderer* renderer, int pixelSize) {
    renderer_ = renderer;
    constexpr int kAtlasWidth = 512;
    SDL_Surface* atlas = nullptr;
    // A failure to start SDL_ttf, open a font or create the surface is no error here; atlas stays
    // null and the 8 x 8 font takes over.
    if (TTF_WasInit() || TTF_Init() == 0) {
        TTF_Font* font = nullptr;
        for (const char* file : kFontFiles)
            if (!font) font = TTF_OpenFont(file, pixelSize);
        if (font) {
            lineHeight_ = TTF_FontHeight(font);
            atlas = SDL_CreateRGBSurfaceWithFormat(0, kAtlasWidth, 8 * (lineHeight_ + 2), 32, SDL_PIXELFORMAT_ARGB8888);
            int x = 0, y = 0;
            const SDL_Color white = {255, 255, 255, 255};
            for (int i = 0; atlas && i < 96; ++i) {
                int minX = 0, maxX = 0, minY = 0, maxY = 0, advance = 0;
                TTF_GlyphMetrics32(font, codeOfGlyph(i), &minX, &maxX, &minY, &maxY, &advance);
                SDL_Surface* glyph = TTF_RenderGlyph32_Blended(font, codeOfGlyph(i), white);
                if (!glyph) continue;
                // A glyph that would cross the right edge starts the next row instead, so no cell
                // is split.
                if (x + glyph->w > kAtlasWidth) {
                    x = 0;
                    y += lineHeight_ + 2;
                }
                // Copies colour and alpha unchanged. Blending onto the empty atlas would darken
                // the colour of the soft edges.
                SDL_SetSurfaceBlendMode(glyph, SDL_BLENDMODE_NONE);
                SDL_Rect to = {x, y, glyph->w, glyph->h};
                SDL_BlitSurface(glyph, nullptr, atlas, &to);
                glyphs_[static_cast<size_t>(i)] = {x, y, glyph->w, glyph->h, advance};
                x += glyph->w + 1;
                SDL_FreeSurface(glyph);
            }
            TTF_CloseFont(font);
            fromFontFile_ = atlas != nullptr;
        }
    }
    if (!atlas) {
        // The 8 x 8 font, one glyph per cell, code page 437's degree sign.
        lineHeight_ = 10;
        atlas = SDL_CreateRGBSurfaceWithFormat(0, 96 * 8, 8, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!atlas) return false;
        auto* pixels = static_cast<uint32_t*>(atlas->pixels);
        const int pitch = atlas->pitch / 4;
        for (int i = 0; i < 96; ++i) {
            const uint8_t* rows = viewer::glyph8x8(i < 95 ? static_cast<unsigned char>(32 + i) : 0xF8);
            // The high bit is the leftmost pixel. Clear bits become transparent, so the background
            // shows through them.
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    pixels[r * pitch + i * 8 + c] = (rows[r] & (0x80 >> c)) ? 0xFFFFFFFFu : 0x00FFFFFFu;
            glyphs_[static_cast<size_t>(i)] = {i * 8, 0, 8, 8, 8};
        }
    }
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTextureFromSurface(renderer, atlas);
    SDL_FreeSurface(atlas);
    if (!texture_) return false;
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_BLEND);
    return true;
}

// Needs i < text.size() and moves i by at least one byte, so the callers' loops end. The two bytes
// of an accented letter give a single '?', because continuation bytes are skipped with their lead
// byte.
int TextAtlas::next(std::string_view text, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c >= 32 && c < 127) return c - 32;
    if (c == 0xC2 && i < text.size() && static_cast<unsigned char>(text[i]) == 0xB0) {
        ++i;
        return kDegree;
    }
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return '?' - 32;
}

int TextAtlas::width(std::string_view text) const {
    int w = 0;
    for (size_t i = 0; i < text.size();) w += glyphs_[static_cast<size_t>(next(text, i))].advance;
    return w;
}

int TextAtlas::draw(int x, int y, std::string_view text, uint32_t argb) const {
    if (!texture_) return x;
    // White times the tint gives the tint itself; the alpha byte of argb is not used.
    SDL_SetTextureColorMod(texture_, static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8),
                           static_cast<Uint8>(argb));
    for (size_t i = 0; i < text.size();) {
        const Glyph& g = glyphs_[static_cast<size_t>(next(text, i))];
        if (g.w > 0) {
            const SDL_Rect from = {g.x, g.y, g.w, g.h};
            const SDL_Rect to = {x, y, g.w, g.h};
            SDL_RenderCopy(renderer_, texture_, &from, &to);
        }
        x += g.advance;
    }
    return x;
}

}  // namespace tavview

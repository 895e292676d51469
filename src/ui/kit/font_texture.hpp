#pragma once

struct ImFontAtlas;

// The font atlas as a texture of one byte per pixel, drawn as white with the glyph's coverage
// as its alpha: a quarter of the memory of the four-channel texture the OpenGL backend makes.
namespace font_texture {

// Whether the current OpenGL context can draw such a texture (it needs texture swizzling).
bool possible();

// Uploads the atlas's pixels as the new font texture and deletes the one made by an earlier
// call. The backend's own font texture must have been destroyed before the first call.
void replace(ImFontAtlas& atlas);

}  // namespace font_texture

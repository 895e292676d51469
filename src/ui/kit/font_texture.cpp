/*
 * Uploads Dear ImGui's font atlas as a one-channel OpenGL texture and gives the atlas its name as
 * texture ID. `possible` tells whether the current context can do this; `replace` does not ask
 * again, so it must follow a yes. One variable holds the latest texture's name for the whole
 * program, which lets the next upload delete it.
 */
#include "ui/kit/font_texture.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstdint>

// OpenGL 3.3 names, absent from older headers.
#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_TEXTURE_SWIZZLE_RGBA
#define GL_TEXTURE_SWIZZLE_RGBA 0x8E46
#endif

namespace font_texture {
namespace {

GLuint current = 0;

}  // namespace

bool possible() {
    GLFWwindow* window = glfwGetCurrentContext();
    // The extension query below needs a current context.
    if (window == nullptr) {
        return false;
    }
    const int major = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MAJOR);
    const int minor = glfwGetWindowAttrib(window, GLFW_CONTEXT_VERSION_MINOR);
    return major > 3 || (major == 3 && minor >= 3) ||
           glfwExtensionSupported("GL_ARB_texture_swizzle") == GLFW_TRUE;
}

void replace(ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);

    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Red holds the coverage and is read as alpha, the colours as one: a byte of 255 samples as
    // opaque white, 0 as transparent white.
    const GLint white_with_coverage[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_coverage);
    // With an alignment of 4, rows of width 5 would be read 8 bytes apart.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows of one byte per pixel, of any width
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));

    if (current != 0) {
        glDeleteTextures(1, &current);
    }
    current = texture;
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)));
}

}  // namespace font_texture

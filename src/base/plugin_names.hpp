// The plug-in's own names at the top of a Plugins folder: its folder and the entry file SketchUp
// loads. Detection reads the version from them and the installation writes and replaces them.
#pragma once

namespace plugin_names {

inline constexpr const char* kFolder = "Korva";
inline constexpr const char* kEntryFile = "Korva.rb";

}  // namespace plugin_names

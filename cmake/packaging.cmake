# The application's icon, drawn once as assets/icon/korva.svg and rendered at build time, and the
# shape each system expects the program in: an application bundle on macOS, a desktop entry with
# the icon under the freedesktop names on Linux.

set(KORVA_BUNDLE_IDENTIFIER "com.korva.installer" CACHE STRING
    "Bundle identifier of the macOS application")
set(KORVA_MACOS_MINIMUM_VERSION "11.0" CACHE STRING
    "Oldest macOS the application bundle declares it runs on")

find_program(KORVA_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(korva_icon_svg ${CMAKE_SOURCE_DIR}/assets/icon/korva.svg)
set(korva_icon_dir ${CMAKE_BINARY_DIR}/icon)

# One PNG per size, for the window and for the freedesktop icon theme.
set(korva_icon_sizes 16 32 48 64 128 256 512)
set(korva_icon_pngs)
foreach(size IN LISTS korva_icon_sizes)
  set(png ${korva_icon_dir}/korva-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${korva_icon_dir}
    COMMAND ${KORVA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${korva_icon_svg}
    DEPENDS ${korva_icon_svg} VERBATIM)
  list(APPEND korva_icon_pngs ${png})
endforeach()
add_custom_target(korva_icon_images ALL DEPENDS ${korva_icon_pngs})

# The window's icon: the small sizes as pixels in the program, which then decodes no image.
set(korva_window_icon_pngs)
foreach(size IN ITEMS 16 32 48 64 128)
  list(APPEND korva_window_icon_pngs ${korva_icon_dir}/korva-${size}.png)
endforeach()
set(korva_window_icon_cpp ${CMAKE_BINARY_DIR}/generated/window_icon_pixels.cpp)
add_custom_command(OUTPUT ${korva_window_icon_cpp}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/png_to_pixels.py
          ${korva_window_icon_cpp} ${korva_window_icon_pngs}
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/png_to_pixels.py ${korva_window_icon_pngs} VERBATIM)
# Made here, compiled in the window's library in its own folder: a target of this folder runs the
# command first.
add_custom_target(korva_window_icon_source DEPENDS ${korva_window_icon_cpp})
target_sources(korva_gui PRIVATE ${korva_window_icon_cpp})
add_dependencies(korva_gui korva_window_icon_source)

# macOS: the values of Info.plist. Configured into the build folder on every system, so that the
# property list is checked where the tests run; the bundle itself is made only on macOS.
set(MACOSX_BUNDLE_EXECUTABLE_NAME korva-installer)
set(MACOSX_BUNDLE_GUI_IDENTIFIER ${KORVA_BUNDLE_IDENTIFIER})
set(MACOSX_BUNDLE_ICON_FILE korva.icns)
set(MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})
set(MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/packaging/macos/Info.plist.in
               ${CMAKE_BINARY_DIR}/packaging/Info.plist)

if(APPLE)
  # korva.icns from the same drawing: an iconset of every size and its double, packed by iconutil.
  set(iconset ${korva_icon_dir}/korva.iconset)
  set(icns ${korva_icon_dir}/korva.icns)
  set(iconset_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${iconset})
  foreach(size IN ITEMS 16 32 128 256 512)
    math(EXPR double "${size} * 2")
    list(APPEND iconset_commands
      COMMAND ${KORVA_RSVG_CONVERT} -w ${size} -h ${size}
              -o ${iconset}/icon_${size}x${size}.png ${korva_icon_svg}
      COMMAND ${KORVA_RSVG_CONVERT} -w ${double} -h ${double}
              -o ${iconset}/icon_${size}x${size}@2x.png ${korva_icon_svg})
  endforeach()
  add_custom_command(OUTPUT ${icns} ${iconset_commands}
    COMMAND iconutil -c icns -o ${icns} ${iconset}
    DEPENDS ${korva_icon_svg} VERBATIM)
  foreach(program IN ITEMS korva-installer korva-installer-dev)
    target_sources(${program} PRIVATE ${icns})
    set_source_files_properties(${icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
    set_target_properties(${program} PROPERTIES
      MACOSX_BUNDLE TRUE
      MACOSX_BUNDLE_INFO_PLIST ${CMAKE_SOURCE_DIR}/packaging/macos/Info.plist.in
      MACOSX_BUNDLE_GUI_IDENTIFIER ${KORVA_BUNDLE_IDENTIFIER}
      MACOSX_BUNDLE_ICON_FILE korva.icns
      MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION}
      MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION})
  endforeach()
  install(TARGETS korva-installer BUNDLE DESTINATION .)
else()
  # The program with its folder-dialog program, its release-query program and its accessibility
  # module beside it (where they are looked for), the desktop entry, and the icon under the
  # freedesktop names.
  install(TARGETS korva-installer RUNTIME DESTINATION bin)
  install(TARGETS korva-release-query RUNTIME DESTINATION bin)
  install(TARGETS korva_folder_dialog RUNTIME DESTINATION bin)
  install(TARGETS korva_accessibility LIBRARY DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/korva-installer.desktop
          DESTINATION share/applications)
  foreach(size IN LISTS korva_icon_sizes)
    install(FILES ${korva_icon_dir}/korva-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME korva-installer.png)
  endforeach()
  install(FILES ${korva_icon_svg} DESTINATION share/icons/hicolor/scalable/apps
          RENAME korva-installer.svg)
endif()

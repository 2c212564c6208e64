# Finds every Debian-packaged dependency of the build, in one place (subfolders only link the targets).

# find_package without its status lines, for lookups whose status lines only alarm: Debian's Imath package
# names its Python module's library (shipped by python3-imath, which nothing here uses) among its targets,
# and Qt's Gui package looks for XKB (libxkbcommon-dev), which only its private targets use. Errors and
# warnings still show; `cmake --log-level=STATUS` shows the hidden lines.
macro(tintara_find_package_quietly)
  set(_tintara_saved_log_level "${CMAKE_MESSAGE_LOG_LEVEL}")
  set(CMAKE_MESSAGE_LOG_LEVEL NOTICE)
  find_package(${ARGN})
  set(CMAKE_MESSAGE_LOG_LEVEL "${_tintara_saved_log_level}")
endmacro()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Transport, interface, Metal stand-in (image files, the window module), OpenCL.
# libzmq by its header and library: its pkg-config file adds the flags of libzmq's own dependencies
# (Kerberos, PGM, libxml2), which a second configure orders differently, rebuilding half the tree.
find_path(TINTARA_ZMQ_INCLUDE_DIR zmq.h REQUIRED)
find_library(TINTARA_ZMQ_LIBRARY zmq REQUIRED)
add_library(tintara_libzmq UNKNOWN IMPORTED)
set_target_properties(tintara_libzmq PROPERTIES IMPORTED_LOCATION ${TINTARA_ZMQ_LIBRARY}
                                                INTERFACE_INCLUDE_DIRECTORIES ${TINTARA_ZMQ_INCLUDE_DIR})
pkg_check_modules(TINTARA_IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(TINTARA_STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(TINTARA_GLFW REQUIRED IMPORTED_TARGET glfw3)
find_package(OpenGL REQUIRED)
pkg_check_modules(OpenCL REQUIRED IMPORTED_TARGET OpenCL)
# The typeface the burn-in font atlas is rendered from at build time.
find_file(TINTARA_BURN_IN_FONT DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu REQUIRED NO_DEFAULT_PATH)
# The interface fonts embedded into the application shell.
find_file(TINTARA_FONT_SANS DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu REQUIRED NO_DEFAULT_PATH)
find_file(TINTARA_FONT_SANS_BOLD DejaVuSans-Bold.ttf PATHS /usr/share/fonts/truetype/dejavu REQUIRED NO_DEFAULT_PATH)
find_file(TINTARA_FONT_SANS_CONDENSED DejaVuSansCondensed.ttf PATHS /usr/share/fonts/truetype/dejavu REQUIRED
  NO_DEFAULT_PATH)
find_file(TINTARA_FONT_ICONS fontawesome-webfont.ttf PATHS /usr/share/fonts/truetype/font-awesome REQUIRED
  NO_DEFAULT_PATH)
# Independent checks run with the system interpreter (python3-zmq, python3-numpy).
set(TINTARA_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter for the independent reference checks")

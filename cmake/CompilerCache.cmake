# Compiles through ccache when it is installed, in every tree: a fresh clone in another folder (CI) hits
# the objects that the developer's own builds stored, and a rebuild of the same sources costs little.
# A launcher given on the command line is kept.
find_program(TINTARA_CCACHE ccache)
if(TINTARA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Paths under the checkout are hashed relative to the build folder, and the working folder is not
  # hashed, so the same commit in another folder gives the same keys. The size holds all three trees.
  set(launcher /usr/bin/env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=20G
               ${TINTARA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

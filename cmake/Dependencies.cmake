# Finds the Debian-packaged dependencies that every part of the build may use.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Independent checks run with the system interpreter (python3-zmq, python3-numpy).
set(TINTARA_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter for the independent reference checks")

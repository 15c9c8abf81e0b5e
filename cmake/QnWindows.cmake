# The 32-bit Windows cross build: the arithmetic every target is compiled with, a
# runtime that loads on a bare system, and GoogleTest built from Debian's sources.
#
# Compile options come after CMAKE_CXX_FLAGS on every command line, so a flag given there
# (-mfpmath=387, -mno-sse2, -ffp-contract=fast) cannot take SSE2 away; the frameworks'
# headers refuse to compile without SSE2 arithmetic in any case.
add_compile_options(-msse2 -mfpmath=sse -ffp-contract=off)
add_link_options(-static -static-libgcc -static-libstdc++)

if(QN_BUILD_TESTS)
  set(QN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build the Windows tests with")
  if(NOT EXISTS ${QN_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${QN_GTEST_SOURCE_DIR}: install Debian's "
                        "googletest package or set QN_GTEST_SOURCE_DIR")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Windows threads inside GoogleTest; no winpthreads dependency.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(${QN_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  # Tests run under Wine in the build folder's own prefix (scripts/test makes it once).
  # Discovery runs when ctest starts, so building needs no Wine.
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
            wine)
  endif()
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# What the Windows build adds: system headers set up once, the Wine prefix the
# tests run in when cross-building, and GoogleTest built from source (Debian
# ships its source for every target; its binaries are for Linux only).

# The system headers as of Windows 7; platform/win32/address_wait.cpp asks for
# Windows 8, which the library needs (WaitOnAddress).
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KORVAN_WINE NAMES wine wine64)
  find_program(KORVAN_WINE_BOOT NAMES wineboot)
  find_program(KORVAN_WINESERVER NAMES wineserver)
  if(KORVAN_WINE AND KORVAN_WINE_BOOT AND KORVAN_WINESERVER)
    # Programs built here (the tests, discovery of their test cases) run under
    # Wine, in a prefix of this build's own, without a display.
    set(KORVAN_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    # Wine's drive Z: is the root of the Linux tree.
    string(REPLACE "/" "\\" KORVAN_WINE_DLL_DIR "Z:${CMAKE_BINARY_DIR}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  endif()
endif()

# korvan_windows_gtest(): GTest::gtest, GTest::gmock and GTest::gtest_main from
# Debian's googletest source package.
function(korvan_windows_gtest)
  set(_source /usr/src/googletest)
  if(NOT EXISTS ${_source}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest source not found in ${_source} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_lib gtest gmock gtest_main)
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
endfunction()

# Test directories: every directory below tests/unit, tests/e2e and
# tests/interop becomes one GoogleTest program named after its path
# (tests/unit/link -> unit_link). A directory with its own CMakeLists.txt
# builds itself instead (extra libraries, several programs).
function(korvan_add_test_dir dir label)
  get_filename_component(_name ${dir} NAME)
  get_filename_component(_parent ${dir} DIRECTORY)
  get_filename_component(_group ${_parent} NAME)
  set(_target ${_group}_${_name})
  if(EXISTS ${dir}/CMakeLists.txt)
    add_subdirectory(${dir} ${CMAKE_CURRENT_BINARY_DIR}/${_group}/${_name})
    return()
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _src)
    return()
  endif()
  korvan_gtest(${_target} ${label} ${_src})
endfunction()

# korvan_gtest(target label sources...): a GoogleTest program on the core
# library (internal APIs) with the common test helpers. label may be a list
# ("e2e;slow").
function(korvan_gtest target label)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE korvan_core korvan_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # End-to-end tests use the public C interface of the shared library and
  # talk to the controller simulator.
  if("e2e" IN_LIST label)
    target_link_libraries(${target} PRIVATE korvan)
    if(TARGET korvan_sim)
      target_link_libraries(${target} PRIVATE korvan_sim)
    endif()
  endif()
  # Test names carry the program name, so that `ctest -R unit_connection` picks
  # one program.
  list(GET label 0 _first)
  gtest_discover_tests(${target} TEST_PREFIX "${target}." PROPERTIES LABELS ${_first} DISCOVERY_TIMEOUT 60)
  # Discovery passes one value per property; further labels are set on the
  # discovered tests once CTest has read them.
  list(LENGTH label _count)
  if(_count GREATER 1)
    set(_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${_script} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${label}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
  endif()
endfunction()

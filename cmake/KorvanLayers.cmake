# The library's layers, one static library each (korvan_<layer>).
#
#   korvan_layer(NAME [BELOW layer...] [PUBLIC_HEADER] [LIBS lib...] SOURCES file...)
#
# A layer may include its own headers and those of the layers it names in
# BELOW and, transitively, theirs; nothing else. Two things hold it to that:
#
# - Its sources compile against an include tree of its own
#   (<build>/layers/<NAME>/) that holds links to just those directories, so an
#   include of a layer above is "file not found".
# - korvan_layer_check reads every header and source of every layer before
#   anything compiles and fails the build on an include of a layer outside
#   the set, or one spelled with "..". That covers headers too, which the
#   compiler only meets from above.
#
# PUBLIC_HEADER: the layer may include the C interface "korvan.h" (its types;
# the exported functions themselves live in api/).
#
# Dependencies are PRIVATE: a layer's users get its archive to link, never
# its include paths or its external libraries' headers.
set(KORVAN_LAYERS_TREE ${CMAKE_BINARY_DIR}/layers)
set(KORVAN_LAYERS_MATRIX ${CMAKE_BINARY_DIR}/layers/matrix.cmake)
file(WRITE ${KORVAN_LAYERS_MATRIX} "# Written by korvan_layer(): which layer may include which.\n")
set_property(GLOBAL PROPERTY KORVAN_LAYERS "")

function(korvan_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PUBLIC_HEADER" "" "BELOW;LIBS;SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korvan_layer(${name}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(_dir ${PROJECT_SOURCE_DIR}/${name})

  # Everything below, transitively.
  set(_reach ${name})
  foreach(below IN LISTS arg_BELOW)
    get_property(_known GLOBAL PROPERTY KORVAN_LAYER_REACH_${below} SET)
    if(NOT _known)
      message(FATAL_ERROR "korvan_layer(${name}): layer '${below}' must be declared first")
    endif()
    get_property(_below_reach GLOBAL PROPERTY KORVAN_LAYER_REACH_${below})
    list(APPEND _reach ${_below_reach})
  endforeach()
  list(REMOVE_DUPLICATES _reach)
  set_property(GLOBAL PROPERTY KORVAN_LAYER_REACH_${name} ${_reach})
  set_property(GLOBAL APPEND PROPERTY KORVAN_LAYERS ${name})

  # The include tree.
  set(_tree ${KORVAN_LAYERS_TREE}/${name})
  file(REMOVE_RECURSE ${_tree})
  file(MAKE_DIRECTORY ${_tree})
  foreach(layer IN LISTS _reach)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${_tree}/${layer} SYMBOLIC)
  endforeach()
  if(arg_PUBLIC_HEADER)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/api/korvan.h ${_tree}/korvan.h SYMBOLIC)
  endif()

  list(TRANSFORM arg_SOURCES PREPEND ${_dir}/)
  add_library(korvan_${name} STATIC ${arg_SOURCES})
  target_include_directories(korvan_${name} PRIVATE ${_tree})
  target_compile_definitions(korvan_${name} PRIVATE ${KORVAN_LIBRARY_DEFINITIONS})
  foreach(below IN LISTS arg_BELOW)
    target_link_libraries(korvan_${name} PRIVATE korvan_${below})
  endforeach()
  if(arg_LIBS)
    target_link_libraries(korvan_${name} PRIVATE ${arg_LIBS})
  endif()
  add_dependencies(korvan_${name} korvan_layer_check)

  file(APPEND ${KORVAN_LAYERS_MATRIX} "set(KORVAN_LAYER_REACH_${name} \"${_reach}\")\n")
  file(APPEND ${KORVAN_LAYERS_MATRIX} "set(KORVAN_LAYER_PUBLIC_HEADER_${name} ${arg_PUBLIC_HEADER})\n")
  file(APPEND ${KORVAN_LAYERS_MATRIX} "list(APPEND KORVAN_LAYERS ${name})\n")
  # The check reruns whenever a file of the layer changes or appears.
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_dir}/*.h ${_dir}/*.cpp)
  set_property(GLOBAL APPEND PROPERTY KORVAN_LAYER_FILES ${_files})
endfunction()

# After the last korvan_layer(): the check every layer library waits for.
function(korvan_layer_check_target)
  get_property(_files GLOBAL PROPERTY KORVAN_LAYER_FILES)
  set(_stamp ${KORVAN_LAYERS_TREE}/check.stamp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DMATRIX=${KORVAN_LAYERS_MATRIX}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_files} ${KORVAN_LAYERS_MATRIX} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking that no layer includes one above it"
    VERBATIM)
  add_custom_target(korvan_layer_check DEPENDS ${_stamp})
endfunction()

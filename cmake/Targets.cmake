# talvoryn_add_folders(<pattern>...)
# Adds every folder that matches a pattern and has a CMakeLists.txt, in the patterns' order.
function(talvoryn_add_folders)
  set(lists "")
  foreach(pattern IN LISTS ARGN)
    file(GLOB matches CONFIGURE_DEPENDS ${pattern}/CMakeLists.txt)
    list(APPEND lists ${matches})
  endforeach()
  list(REMOVE_DUPLICATES lists)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    add_subdirectory(${folder})
  endforeach()
endfunction()

# talvoryn_module([SOURCES <file>...] [USES <module>...] [LIBS <library>...])
# Makes the current folder of src/ a target, named after it: framework/base is framework_base.
#
# src/ itself is on no include path. Each module gets a root that holds a link to its own folder
# and nothing else, so an include of a folder that it does not use fails to compile.
function(talvoryn_module)
  cmake_parse_arguments(arg "" "" "SOURCES;USES;LIBS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE / _ name ${folder})

  set(root ${PROJECT_BINARY_DIR}/include/${name})
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)

  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    set_property(GLOBAL APPEND PROPERTY TALVORYN_MODULES ${name})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${root})
  target_link_libraries(${name} ${scope} ${arg_USES} ${arg_LIBS})
endfunction()

# talvoryn_host_library(<name> SOURCES <file>... [LIBS <library>...])
# A stand-in for a phone's system library: host/lib<name>.so in the build folder.
function(talvoryn_host_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_LIBS})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/host)
  add_dependencies(host ${name})
endfunction()

# The folders of src/, lowest first. Each one is a static library named
# tarnek_<folder with / as _>; libraries link only downwards. The writers of
# authoring/ sit each just above the layer whose formats they write, so that
# a test kit builds on them without linking a layer above its own.
set(TARNEK_FOLDERS
  data
  authoring
  assets/video
  assets
  authoring/assets
  vm
  authoring/script
  vm/compiler
  game
  authoring/game
  game/record
  game/net
  render
  render/particles
  audio/music
  audio
  ui
  ui/pages
  app)

function(tarnek_target_name folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} "tarnek_${name}" PARENT_SCOPE)
endfunction()

# tarnek_library(<folder> [DEPS lib...] [SYSTEM lib...])
# Builds every .cpp directly in src/<folder> (not in its subfolders, which are
# libraries of their own) into one static library.
function(tarnek_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  tarnek_target_name(${folder} target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TARNEK_LIBRARIES ${target})
endfunction()

# tarnek_tests(<name> LIBS lib... [ENV NAME=VALUE...])
# One test program per folder of tests/, made of every *_test.cpp in it; each
# test case becomes its own ctest entry, so ctest -j spreads them. DISABLED_
# cases are the helpers that tests run in a child process: they are not
# tests of their own, so ctest does not list them. ENV adds variables to
# every case's environment.
function(tarnek_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;ENV" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set(environment "TARNEK_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_ENV})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-*.DISABLED_*:DISABLED_*"
                       PROPERTIES ENVIRONMENT "${environment}")
endfunction()

# Build helpers shared by every component.

foreach(c IN LISTS ZAV_LIBS ZAV_ENGINE)
  if(ZAV_COMPONENTS STREQUAL "")
    set(zav_want_${c} ON)
  elseif(c IN_LIST ZAV_COMPONENTS)
    set(zav_want_${c} ON)
  else()
    set(zav_want_${c} OFF)
  endif()
endforeach()

set(ZAV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# zav_library(<component> [DEPS targets...] [EXTRA_SOURCES files...])
# A static library `zav_<component>` from every .cpp/.c file in the calling folder
# (recursively). Libraries under lib/ see lib/ as their include root; engine
# components see both lib/ and src/.
function(zav_library comp)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  if(NOT srcs AND NOT ARG_EXTRA_SOURCES)
    message(STATUS "zav: component ${comp} has no sources yet, skipped")
    return()
  endif()
  add_library(zav_${comp} STATIC ${srcs} ${ARG_EXTRA_SOURCES})
  target_include_directories(zav_${comp} PUBLIC "${CMAKE_SOURCE_DIR}/lib")
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/src/")
    target_include_directories(zav_${comp} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  endif()
  target_compile_options(zav_${comp} PRIVATE ${ZAV_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(zav_${comp} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# zav_gtest(<name> SOURCES files... DEPS targets...)
# One GoogleTest binary; its tests are listed to ctest when ctest runs.
function(zav_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZAV_WARNINGS})
  target_compile_definitions(${name} PRIVATE ZAV_SHARED_DIR="${ZAV_SHARED_DIR}"
                             ZAV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ZAV_SHARED_DIR=${ZAV_SHARED_DIR}")
endfunction()

# zav_benchmark(<name> SOURCES files... DEPS targets...)
function(zav_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE ZAV_SHARED_DIR="${ZAV_SHARED_DIR}"
                             ZAV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

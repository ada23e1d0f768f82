# Project-wide compiler settings: warnings for our own targets, sanitizers for everything.

add_library(plumora_warnings INTERFACE)
target_compile_options(plumora_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Woverloaded-virtual
  $<$<BOOL:${PLUMORA_WERROR}>:-Werror>)

if(PLUMORA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(PLUMORA_SANITIZER_BUILD=1)
elseif(PLUMORA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(PLUMORA_SANITIZER_BUILD=1)
elseif(NOT PLUMORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PLUMORA_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Adds a static library made of the .cpp files directly in the calling folder (not its subfolders).
# A folder without sources yet becomes an interface library, so dependants can link it already.
function(plumora_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES_FROM;LINK" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_SOURCES_FROM})
  set(sources "")
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE plumora_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# Adds one GoogleTest executable from every .cpp in the calling folder and registers its tests.
function(plumora_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} plumora_test_support GTest::gtest_main GTest::gmock plumora_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

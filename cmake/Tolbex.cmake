# tolbex_module(NAME DEPS...): one static library per folder of src/, made of
# every .cpp of that folder (the platform folder adds its backends itself).
function(tolbex_module name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_sources)
    add_library(tolbex_${name} STATIC ${_sources})
    target_include_directories(tolbex_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    if(ARGN)
      target_link_libraries(tolbex_${name} PUBLIC ${ARGN})
    endif()
  else()
    # A folder without code yet still carries its dependencies for the folders above it.
    add_library(tolbex_${name} INTERFACE)
    target_include_directories(tolbex_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    if(ARGN)
      target_link_libraries(tolbex_${name} INTERFACE ${ARGN})
    endif()
  endif()
endfunction()

# tolbex_test(FOLDER LIBS...): one GoogleTest binary per folder of tests/, made
# of every *_test.cpp there.
# Where the shared libraries land: DLLs sit beside the programs.
if(WIN32)
  set(TOLBEX_LIBRARY_DIR ${CMAKE_BINARY_DIR}/bin)
else()
  set(TOLBEX_LIBRARY_DIR ${CMAKE_BINARY_DIR}/lib)
endif()

function(tolbex_test name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  # A folder names in TOLBEX_LINUX_ONLY_TESTS the files whose oracles exist
  # only on Linux (the ffmpeg and ffprobe commands, djpeg); the Windows build
  # leaves them out.
  if(WIN32)
    foreach(f ${TOLBEX_LINUX_ONLY_TESTS})
      list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
  endif()
  if(NOT _sources)
    return()
  endif()
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  add_executable(${name}_tests ${_sources} ${_support})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name}_tests PRIVATE TOLBEX_TEST_DATA_DIR="${CMAKE_CURRENT_BINARY_DIR}/data"
                                                   TOLBEX_LIB_DIR="${TOLBEX_LIBRARY_DIR}"
                                                   TOLBEX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator every start is costly: a few shards of each binary
    # instead of one start per test.
    # A folder names in TOLBEX_WINE_EXCLUDED_TESTS (with its reason there) the
    # GoogleTest cases that do not run under the emulator.
    set(_environment "")
    if(TOLBEX_WINE_EXCLUDED_TESTS)
      list(JOIN TOLBEX_WINE_EXCLUDED_TESTS ":" _excluded)
      set(_environment "GTEST_FILTER=-${_excluded}")
    endif()
    foreach(shard RANGE 3)
      add_test(NAME ${name}_${shard} COMMAND ${name}_tests)
      set_tests_properties(${name}_${shard} PROPERTIES TIMEOUT 600
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=4;GTEST_SHARD_INDEX=${shard};${_environment}")
    endforeach()
  else()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# Fuzz targets: fuzz/NAME_fuzz.cpp is the program fuzz_NAME, seeded from fuzz/corpus/NAME/.
#
# In the ordinary and sanitizer builds each target links the small driver of fuzz/driver and is a
# ctest test (fuzz.NAME): its corpus, then a bounded series of mutations from a fixed seed. With
# TALVSAS_FUZZ (a clang build, `make fuzz`) the same targets link libFuzzer instead.
file(GLOB TALV_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
add_library(talvfuzz_support STATIC ${PROJECT_SOURCE_DIR}/fuzz/support/fuzz_support.cpp)
target_include_directories(talvfuzz_support PUBLIC ${PROJECT_SOURCE_DIR}/fuzz/support)
target_link_libraries(talvfuzz_support PRIVATE talv_warnings)
if(NOT TALVSAS_FUZZ)
  add_library(talvfuzz_driver STATIC ${PROJECT_SOURCE_DIR}/fuzz/driver/driver.cpp)
  target_link_libraries(talvfuzz_driver PRIVATE talv_warnings)
endif()

set(TALV_FUZZ_TARGETS)
foreach(src ${TALV_FUZZ_SOURCES})
  get_filename_component(stem ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${stem})
  add_executable(fuzz_${name} ${src})
  # The device state files' reader is header-only, beside the stand-ins.
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/state)
  target_link_libraries(fuzz_${name} PRIVATE talvfuzz_support talvsim talvsas_static talv_warnings)
  if(TALVSAS_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(fuzz_${name} PRIVATE talvfuzz_driver)
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    if(NOT IS_DIRECTORY ${corpus})
      message(FATAL_ERROR "fuzz target ${name} has no corpus folder fuzz/corpus/${name}")
    endif()
    # A few seconds each: the topology's layout is slow in the unoptimised sanitizer build.
    set(rounds 5000)
    if(name STREQUAL "topology")
      set(rounds 2000)
      if(TALVSAS_SANITIZE)
        set(rounds 200)
      endif()
    endif()
    add_test(NAME fuzz.${name} COMMAND fuzz_${name} ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES
      ENVIRONMENT "TALVSAS_FUZZ_ARTIFACTS=${PROJECT_BINARY_DIR};TALVSAS_FUZZ_ROUNDS=${rounds}")
  endif()
  list(APPEND TALV_FUZZ_TARGETS fuzz_${name})
endforeach()
add_custom_target(fuzz_targets DEPENDS ${TALV_FUZZ_TARGETS})

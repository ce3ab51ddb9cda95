# What every driver package's CMakeLists includes first. Configured on its own (cmake -S packages/<name>),
# a package gets here the language level, warnings, Asio and the test framework that the application's
# tree sets up otherwise; in either case it gets the function that adds its tests.
include_guard(GLOBAL)

if(PROJECT_IS_TOP_LEVEL)
  set(CMAKE_CXX_STANDARD 20)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_CXX_EXTENSIONS OFF)
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  option(QM_BUILD_TESTS "Build the native tests" ON)
  find_package(Threads REQUIRED)
  find_package(Boost 1.81 REQUIRED)
  if(QM_BUILD_TESTS)
    enable_testing()
    find_package(GTest REQUIRED)
    include(GoogleTest)
  endif()
endif()

# Adds a GoogleTest program of a driver package and registers its tests with CTest. It links the package's
# own code and the serial line's test kit only, never the application's shared test code, so that the
# package's tests build where the package stands alone.
function(driver_add_gtest name)
  if(NOT QM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} serial_line_testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

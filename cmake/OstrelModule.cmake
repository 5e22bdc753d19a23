# ostrel_module(NAME [DEPS target...] [PKG pkgconfig-module...])
# Builds every .cpp of src/NAME into the static library ostrel_NAME. Headers are included as
# "NAME/header.h" from src/.
function(ostrel_module name)
  cmake_parse_arguments(M "" "" "DEPS;PKG" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(ostrel_${name} STATIC ${srcs})
  target_include_directories(ostrel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(ostrel_${name} PUBLIC Threads::Threads ${M_DEPS})
  foreach(p IN LISTS M_PKG)
    string(MAKE_C_IDENTIFIER "pc_${p}" var)
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${p})
    target_link_libraries(ostrel_${name} PUBLIC PkgConfig::${var})
  endforeach()
endfunction()

# ostrel_tests(NAME [DEPS target...]) : one GoogleTest binary test_NAME from tests/NAME/*.cpp.
# Tests find their fixtures through OSTREL_SOURCE_DIR and built programs through OSTREL_BINARY_DIR.
function(ostrel_tests name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    OSTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" OSTREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

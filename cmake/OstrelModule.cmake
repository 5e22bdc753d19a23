# ostrel_module(NAME [DIRS folder...] [EXCLUDE file...] [DEPS target...] [PKG pkgconfig-module...])
# Builds every .cpp of src/NAME (or of each src/<folder> of DIRS), except the EXCLUDE file names,
# into the static library ostrel_NAME. Headers are included as "NAME/header.h" (or
# "<folder>/header.h") from src/.
function(ostrel_module name)
  cmake_parse_arguments(M "" "" "DIRS;EXCLUDE;DEPS;PKG" ${ARGN})
  if(NOT M_DIRS)
    set(M_DIRS ${name})
  endif()
  set(srcs)
  foreach(dir IN LISTS M_DIRS)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  add_library(ostrel_${name} STATIC ${srcs})
  target_include_directories(ostrel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(ostrel_${name} PUBLIC Threads::Threads ${M_DEPS})
  foreach(p IN LISTS M_PKG)
    string(MAKE_C_IDENTIFIER "pc_${p}" var)
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${p})
    target_link_libraries(ostrel_${name} PUBLIC PkgConfig::${var})
  endforeach()
endfunction()

# ostrel_tests(NAME [DIRS folder...] [INCLUDES dir...] [DEPS target...]) : one GoogleTest binary
# test_NAME from tests/NAME/*.cpp (or from each tests/<folder> of DIRS); INCLUDES are further
# include folders. Tests find their fixtures through OSTREL_SOURCE_DIR and built programs
# through OSTREL_BINARY_DIR.
function(ostrel_tests name)
  cmake_parse_arguments(T "" "" "DIRS;INCLUDES;DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  if(NOT T_DIRS)
    set(T_DIRS ${name})
  endif()
  set(srcs)
  foreach(dir IN LISTS T_DIRS)
    file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
    list(APPEND srcs ${dir_srcs})
  endforeach()
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests ${T_INCLUDES})
  target_compile_definitions(test_${name} PRIVATE
    OSTREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" OSTREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

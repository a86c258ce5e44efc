# Settings shared by every target of the project.

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# "address" builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# "thread" with ThreadSanitizer (the two cannot be combined).
set(TESSARY_SANITIZE "" CACHE STRING "Sanitizers: empty, address or thread")
set_property(CACHE TESSARY_SANITIZE PROPERTY STRINGS "" address thread)
set(TESSARY_SANITIZER_DIR "${CMAKE_CURRENT_LIST_DIR}/../testing/sanitizers")

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# CI builds with warnings as errors, so that the build stays free of them. The warnings that
# GCC's optimiser draws from inlined code stay warnings: whether they appear moves with inlining
# decisions, and their false positives are silenced where they show (base/gcc_warnings.hpp).
option(TESSARY_WERROR "Treat compiler warnings as errors (but the optimiser's)" OFF)
if(TESSARY_WERROR)
  add_compile_options(-Werror
    -Wno-error=mismatched-new-delete -Wno-error=free-nonheap-object -Wno-error=maybe-uninitialized
    -Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow
    -Wno-error=stringop-overread -Wno-error=use-after-free -Wno-error=dangling-pointer)
endif()
# asio decides between aligned_alloc and operator new by a library macro that only some
# translation units have seen when asio's configuration is read; pin one choice everywhere.
add_compile_definitions(ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
# The sanitizer builds are the tests' builds: their code is optimised at -Og and carries line
# tables with inlined frames (-g1), all that a sanitizer's report and a backtrace need, without
# locals. -Og is -O1 without the optimisations that get in a debugger's way; under
# AddressSanitizer a source compiles in about two thirds of the time it takes at -O1 (the asio
# coroutines' sources, the heaviest, in 28-31 s in place of 40-47), under ThreadSanitizer in about
# four fifths, and the suites take the same wall time. The sanitizers check the same and warnings
# stay errors. TESSARY_SANITIZE_CODEGEN= (empty) keeps the build type's own options
# (scripts/fuzz does, for its own, at -O1: a fuzzing run's speed is what it finds).
set(TESSARY_SANITIZE_CODEGEN "-Og;-g1" CACHE STRING
  "Optimisation and debug-information options of the sanitizer builds, after the build type's")
if(TESSARY_SANITIZE)
  add_compile_options(${TESSARY_SANITIZE_CODEGEN})
endif()
# The suites' own sources (the *_test.cpp files) are compiled without optimisation in the
# AddressSanitizer build: about a quarter less compiler time for the half of that build that they
# are, at no cost a test run notices, since the code under test keeps the options above. Every
# sanitizer check holds at -O0. (Under ThreadSanitizer -O0 saves nothing: every memory access
# is then instrumented.) TESSARY_SANITIZE_TEST_CODEGEN= (empty) compiles them as the rest.
set(TESSARY_SANITIZE_TEST_CODEGEN "-O0" CACHE STRING
  "Options that the AddressSanitizer build adds for the test suites' own sources")
# What the compiler writes (debug information, __FILE__) holds no path of the checkout, only
# paths relative to it (or to the build folder, through the compiler cache): a build in another
# checkout compiles the same objects, and the compiler cache serves them.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
if(TESSARY_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:--version-script=${TESSARY_SANITIZER_DIR}/ubsan-exports.map>")
elseif(TESSARY_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT TESSARY_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TESSARY_SANITIZE must be empty, address or thread")
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
include(GoogleTest)

# tessary_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [ENV <VAR=value...>])
# A GoogleTest executable whose cases each become one CTest test.
function(tessary_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # In the AddressSanitizer build the suites' own sources take TESSARY_SANITIZE_TEST_CODEGEN, and
  # the suite links at a fixed address: CTest starts a suite's executable once per case, and a
  # position-independent one spends most of an empty start relocating itself (millions of
  # relative relocations, the sanitizer's descriptions of globals among them); linked at a fixed
  # address it starts in about three quarters of the time.
  if(TESSARY_SANITIZE STREQUAL "address")
    target_compile_options(${name} PRIVATE ${TESSARY_SANITIZE_TEST_CODEGEN})
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  set(env
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
    "LSAN_OPTIONS=suppressions=${TESSARY_SANITIZER_DIR}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
    ${T_ENV})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  # gtest_discover_tests flattens list-valued properties, so labels and the environment are
  # set by a script of our own that runs after the discovered tests are read.
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props}"
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\" ENVIRONMENT \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

# tessary_library(<target> [FOLDERS <sub-folders...>] [LIBS <targets...>] [TEST_LIBS <targets...>]
#                  [TEST_LABELS <labels...>])
# A static library of every *.cpp in the calling folder (and in each of FOLDERS) but *_test.cpp
# and *_bench.cpp. Headers sit beside their sources and are included by folder:
# "base/semver.hpp", "base/posix/fd.hpp". The *_test.cpp files become <target>_tests.
function(tessary_library target)
  cmake_parse_arguments(L "" "" "FOLDERS;LIBS;TEST_LIBS;TEST_LABELS;TEST_ENV" ${ARGN})
  set(globs "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(folder IN LISTS L_FOLDERS)
    list(APPEND globs "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  list(FILTER sources EXCLUDE REGEX "(_test|_bench)\\.cpp$")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/libs")
  target_link_libraries(${target} PUBLIC ${L_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${globs})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(tests)
    tessary_test(${target}_tests SOURCES ${tests} LIBS ${target} ${L_TEST_LIBS}
      LABELS ${L_TEST_LABELS} ENV ${L_TEST_ENV})
  endif()
endfunction()

# Suites labelled "tsan" are also built and run under ThreadSanitizer by scripts/test.
if(NOT TARGET tsan-tests)
  add_custom_target(tsan-tests)
endif()
function(tessary_tsan_suite test_target)
  add_dependencies(tsan-tests ${test_target})
endfunction()

# tessary_embed_page(<target> PAGE_DIR <folder> NAMESPACE <ns> FUNCTION <name> [DEPENDS <files...>])
# A static library holding the built page of <folder>, compressed by the generator in
# generators/embed-page: `const tessary::framework::EmbeddedAssets& <ns>::<name>()`. The page is
# embedded again whenever one of DEPENDS changes.
function(tessary_embed_page target)
  cmake_parse_arguments(E "" "PAGE_DIR;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND tessary_embed_page "${E_PAGE_DIR}" "${out}" "${E_NAMESPACE}" "${E_FUNCTION}"
    DEPENDS tessary_embed_page ${E_DEPENDS}
    COMMENT "Embedding the page of ${E_PAGE_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC tessary_framework_core)
endfunction()

# Shared helpers for the project's targets.

# Our own code builds with every warning as an error; third-party headers come in as SYSTEM.
# The Qt defines turn implicit conversions that hide an encoding or a parse (QString to char *,
# QByteArray to char *, QString to QUrl) and Q_FOREACH's copies into build errors.
function(ph_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Werror
    -Wno-error=deprecated-declarations)
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING QT_NO_FOREACH)
endfunction()

# ph_library(NAME SOURCES ... [LIBS ...]): one static library per folder, headers public from
# the folder itself so callers include "protocol/Message.h" style paths through console/.
function(ph_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/console ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  ph_warnings(${name})
endfunction()

# ph_test(NAME SOURCES ... [LIBS ...] [ENV ...]): one Qt Test executable registered with CTest.
# Tests that draw use the offscreen platform so they never need a display.
function(ph_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  ph_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The test's folder is its label; the headless libraries' tests are also labelled "headless"
  # and built together by the target headless_tests (the sanitizer leg of .ci/run).
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(labels ${folder})
  if(folder IN_LIST PH_HEADLESS_TEST_FOLDERS)
    list(APPEND labels headless)
    set_property(GLOBAL APPEND PROPERTY PH_HEADLESS_TESTS ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PH_BIN_DIR=${PROJECT_BINARY_DIR}/bin;PH_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
endfunction()

# Test folders whose libraries run without a display or a process of their own.
set(PH_HEADLESS_TEST_FOLDERS protocol security fleet insights core)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# ph_generated_qml_code(TARGET): Qt's ahead-of-time compiled QML declares names that shadow its
# own parameters; its generated sources are exempt from -Wshadow, ours are not.
function(ph_generated_qml_code target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/")
  if(sources)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-shadow)
  endif()
endfunction()


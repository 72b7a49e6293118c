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

# ph_library(NAME SOURCES ... [LIBS ...] [FOLDER dir] [ALSO_OWNS folder ...]): one static library
# per folder (FOLDER when its sources sit in a subfolder of the CMakeLists' own),
# headers public from the folder itself so callers include "protocol/Message.h" style paths
# through console/. ALSO_OWNS names header-only folders beside it that belong to this library
# (the platform interfaces belong to the lowest library that calls them).
function(ph_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;LIBS;ALSO_OWNS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/console ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  ph_warnings(${name})
  # What the layering check needs: the prefixes this library's headers are included by and its
  # files.
  set(home ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_FOLDER)
    set(home ${home}/${ARG_FOLDER})
  endif()
  set(folders ${home})
  foreach(extra IN LISTS ARG_ALSO_OWNS)
    list(APPEND folders ${home}/../${extra})
  endforeach()
  set(prefixes "")
  set(files "")
  foreach(folder IN LISTS folders)
    get_filename_component(folder ${folder} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/console ${folder})
    if(rel MATCHES "^\\.\\.")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
    endif()
    list(APPEND prefixes "${rel}/")
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set_target_properties(${name} PROPERTIES PH_PREFIXES "${prefixes}" PH_FILES "${files}")
  set_property(GLOBAL APPEND PROPERTY PH_LIBRARIES ${name})
endfunction()

function(ph_prefixes_below name out)
  set(result "")
  get_target_property(links ${name} LINK_LIBRARIES)
  list(FILTER links INCLUDE REGEX "^ph_")
  foreach(lib IN LISTS links)
    get_target_property(own ${lib} PH_PREFIXES)
    ph_prefixes_below(${lib} below)
    list(APPEND result ${own} ${below})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The layering check: each library may include its own headers and those of the libraries it
# links (protocol <- security <- fleet <- insights <- core <- views <- shell, updates beside
# them). A file that includes a header from above or beside fails the build of its library,
# with the file and the include named. Call once, after every library is defined.
function(ph_check_layers)
  get_property(libraries GLOBAL PROPERTY PH_LIBRARIES)
  set(known "")
  foreach(lib IN LISTS libraries)
    get_target_property(own ${lib} PH_PREFIXES)
    list(APPEND known ${own})
  endforeach()
  foreach(lib IN LISTS libraries)
    get_target_property(own ${lib} PH_PREFIXES)
    get_target_property(files ${lib} PH_FILES)
    ph_prefixes_below(${lib} allowed)
    set(config ${PROJECT_BINARY_DIR}/layers/${lib}.cmake)
    set(stamp ${PROJECT_BINARY_DIR}/layers/${lib}.checked)
    file(CONFIGURE OUTPUT ${config} CONTENT "set(LIBRARY ${lib})\nset(FILES \"${files}\")\nset(OWN \"${own}\")\nset(ALLOWED \"${allowed}\")\nset(KNOWN \"${known}\")\nset(STAMP ${stamp})\n")
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DCONFIG=${config} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
      DEPENDS ${files} ${config} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
      COMMENT "Checking what ${lib} includes" VERBATIM)
    add_custom_target(${lib}_layers DEPENDS ${stamp})
    add_dependencies(${lib} ${lib}_layers)
  endforeach()
endfunction()

# ph_test(NAME SOURCES ... [LIBS ...] [ENV ...]): one Qt Test executable registered with CTest.
# Tests that draw use the offscreen platform so they never need a display.
function(ph_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ph_testsupport ${ARG_LIBS})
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


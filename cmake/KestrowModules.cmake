# Helpers that every module uses, so warnings, hardening and test registration live in one place.
include_guard(GLOBAL)

set(KESTROW_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)

add_library(kestrow_options INTERFACE)
target_compile_options(kestrow_options INTERFACE
  ${KESTROW_WARNINGS}
  -fstack-protector-strong
  $<$<BOOL:${KESTROW_WERROR}>:-Werror>)
target_compile_definitions(kestrow_options INTERFACE
  KESTROW_KEYCHAIN_ACCESS_GROUP="${KESTROW_KEYCHAIN_ACCESS_GROUP}"
  KESTROW_VERSION="${PROJECT_VERSION}"
  $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
target_link_options(kestrow_options INTERFACE -Wl,-z,relro -Wl,-z,now)
if(KESTROW_SANITIZE)
  target_compile_options(kestrow_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(kestrow_options INTERFACE -fsanitize=address,undefined)
endif()
if(KESTROW_FUZZ)
  # Every library in the fuzz build carries coverage so libFuzzer can steer into it.
  target_compile_options(kestrow_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(kestrow_options INTERFACE -fsanitize=address,undefined)
endif()

# kestrow_exempt_qml_cache(<target>): the views of a QML module are compiled ahead of time; the
# C++ qmlcachegen writes for them is not ours and trips the strict warnings, so only those
# generated sources build without warnings. Call it after qt_add_qml_module.
function(kestrow_exempt_qml_cache target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "/\\.rcc/qmlcache/")
  if(sources)
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-w")
  endif()
endfunction()

# kestrow_add_module(<name> [SUBDIRS <folders>...] [LIBS <targets>...] [PRIVATE_LIBS <targets>...])
# One library per module folder. Sources are the folder's .cpp files, those of internal/ and those
# of each folder SUBDIRS names (relative to the module, "requests/list" for a nested one, each with
# its own internal/); tests, benchmarks and fuzzers live in their own sub-folders. The repository
# root is the include root, so other modules include "<module>/Header.h" or
# "<module>/<folder>/Header.h". A module that names SUBDIRS must name every folder of its own that
# holds sources, so a new folder is never left out of the build unnoticed.
function(kestrow_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SUBDIRS;LIBS;PRIVATE_LIBS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestrow_add_module: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(folders "." "internal")
  foreach(subdir IN LISTS ARG_SUBDIRS)
    if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${subdir}")
      message(FATAL_ERROR "kestrow_add_module(${name}): SUBDIRS names ${subdir}, which is no folder")
    endif()
    list(APPEND folders "${subdir}" "${subdir}/internal")
  endforeach()
  if(ARG_SUBDIRS)
    file(GLOB_RECURSE all_files RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    foreach(file IN LISTS all_files)
      get_filename_component(folder "${file}" DIRECTORY)
      if(folder STREQUAL "")
        set(folder ".")
      endif()
      if(NOT folder IN_LIST folders AND NOT folder MATCHES "(^|/)(tests|bench|gallery)(/|$)")
        message(FATAL_ERROR "kestrow_add_module(${name}): ${folder} holds sources but SUBDIRS does not name it")
      endif()
    endforeach()
  endif()
  set(source_globs "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(header_globs "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(folder IN LISTS folders)
    if(NOT folder STREQUAL ".")
      list(APPEND source_globs "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
      list(APPEND header_globs "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${source_globs})
  file(GLOB headers CONFIGURE_DEPENDS ${header_globs})
  if(NOT sources)
    message(STATUS "module ${name} has no sources yet; no target")
    return()
  endif()
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE kestrow_options ${ARG_PRIVATE_LIBS})
  # Whatever links a module compiles its headers as C++20 too, in this tree or outside it.
  target_compile_features(${name} PUBLIC cxx_std_20)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  kestrow_precompile_qt(${name})
endfunction()

# The Qt and standard headers nearly every file includes, compiled once per target instead of
# once per file (KESTROW_PCH, on by default). Clang's precompiled header carries the paths of the
# tree it was made in and the time it was made, so every object compiled against it would miss
# the shared compiler cache in a fresh clone: with clang (the fuzz build) the same headers are
# included as they are, which every checkout's objects share.
function(kestrow_precompile_qt name)
  if(NOT KESTROW_PCH)
    return()
  endif()
  set(headers QByteArray QDateTime QHash QJsonArray QJsonDocument QJsonObject QJsonValue
              QList QObject QString QStringList QUuid functional memory optional)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(header IN LISTS headers)
      target_compile_options(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${header}>")
    endforeach()
  else()
    list(TRANSFORM headers PREPEND "<")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
endfunction()

# kestrow_path_definitions(<target> <NAME>="<value>"...)
# Compile definitions that hold a path of this checkout or build tree (a data directory, a built
# executable), put only on the target's sources that use them. A path differs from one checkout to
# the next, so on every compile line it would make the compiler cache miss for each of the
# target's sources in a fresh clone, although their text is the same. A source uses a name when it
# mentions it, or includes (by file name, transitively) one of the target's files that does. The
# target's sources are configure dependencies, so a file that starts to use a name gets it.
function(kestrow_path_definitions target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE file)
    if(EXISTS "${file}")
      list(APPEND files "${file}")
    endif()
  endforeach()
  set_property(DIRECTORY "${source_dir}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  foreach(file IN LISTS files)
    file(READ "${file}" text)
    string(MD5 key "${file}")
    set(text_${key} "${text}")
  endforeach()
  foreach(definition IN LISTS ARGN)
    string(REGEX REPLACE "=.*$" "" name "${definition}")
    set(users "")
    foreach(file IN LISTS files)
      string(MD5 key "${file}")
      string(FIND "${text_${key}}" "${name}" at)
      if(NOT at EQUAL -1)
        list(APPEND users "${file}")
      endif()
    endforeach()
    # Sources that reach a user through the target's own headers.
    set(grown TRUE)
    while(grown)
      set(grown FALSE)
      foreach(file IN LISTS files)
        if(file IN_LIST users)
          continue()
        endif()
        string(MD5 key "${file}")
        foreach(user IN LISTS users)
          cmake_path(GET user FILENAME header)
          string(FIND "${text_${key}}" "${header}\"" at)
          if(NOT at EQUAL -1)
            list(APPEND users "${file}")
            set(grown TRUE)
            break()
          endif()
        endforeach()
      endforeach()
    endwhile()
    foreach(user IN LISTS users)
      if(user MATCHES "\\.(cpp|cc|cxx)$")
        set_property(SOURCE "${user}" DIRECTORY "${source_dir}" APPEND PROPERTY COMPILE_DEFINITIONS
                     "${definition}")
      endif()
    endforeach()
  endforeach()
endfunction()

# kestrow_add_test(<name> LIBS <targets>...)
# The module's GoogleTest executable from tests/*.cpp, registered with CTest test by test.
function(kestrow_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "LIBS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestrow_add_test: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT KESTROW_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp"
                                      "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h")
  if(NOT sources)
    return()
  endif()
  foreach(lib IN LISTS ARG_LIBS)
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrow_test_support kestrow_options
                                        GTest::gmock)
  kestrow_path_definitions(${name} KESTROW_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  # CTest starts the executable once per test. Linked position-dependent, it needs none of the
  # millions of load-time relocations a sanitizer build's PIE carries, which made up over half of
  # each start. Only test executables: what is installed stays position-independent.
  target_link_options(${name} PRIVATE -no-pie)
  kestrow_precompile_qt(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# kestrow_add_benchmark(<name> LIBS <targets>...)
# The module's Google Benchmark executable from bench/*.cpp, built when benchmarks are on.
function(kestrow_add_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "LIBS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestrow_add_benchmark: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT KESTROW_BENCHMARKS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} "${PROJECT_SOURCE_DIR}/testing/bench/ProductProcess.cpp")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrow_options benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY KESTROW_BENCHMARK_TARGETS ${name})
endfunction()

# kestrow_add_fuzzer(<name> SOURCE <file> LIBS <targets>...)
# One libFuzzer executable per parser of outside input; its seeds are fuzz/corpus/<name>/.
function(kestrow_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "SOURCE" "LIBS")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCE)
    message(FATAL_ERROR "kestrow_add_fuzzer: bad arguments for ${name}")
  endif()
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrow_options)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KESTROW_FUZZ_TARGETS ${name})
endfunction()

# kestrow_add_xvfb_test(<name> <test target> <gtest filter> [RUN_SERIAL] [TIMEOUT <seconds>])
# The named cases of a test executable once more on a real X server (xvfb-run, xcb), where real
# windows take real pointer and key events. RUN_SERIAL for timing-sensitive paths (held drags,
# spring loading), so a loaded machine's other tests cannot stretch them. Nothing without xvfb-run.
function(kestrow_add_xvfb_test name target filter)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "RUN_SERIAL" "TIMEOUT" "")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  find_program(KESTROW_XVFB_RUN xvfb-run)
  if(NOT TARGET ${target} OR NOT KESTROW_XVFB_RUN)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${KESTROW_XVFB_RUN} -a env QT_QPA_PLATFORM=xcb
                   # libxkbcommon reads a bounded string with strndup, which the strict check flags.
                   ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=0
                   $<TARGET_FILE:${target}> --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# kestrow_write_module_links(<file>)
# Writes every library target's direct links, one line each: the target, its module (the first
# folder of where it is defined), the linked target and its module. Links to imported targets
# (Qt, OpenSSL) and to anything that is not a target are left out, as are generator expressions
# other than $<LINK_ONLY:...>. scripts/internal/check-module-order judges the lines against the
# module order. Call it at the end of the top CMakeLists.txt, once every target exists.
function(kestrow_write_module_links file)
  kestrow_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "_LIBRARY$")
      continue()
    endif()
    kestrow_target_module(${target} from_module)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(private_links ${target} LINK_LIBRARIES)
      if(private_links)
        list(APPEND links ${private_links})
      endif()
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    if(interface_links)
      list(APPEND links ${interface_links})
    endif()
    list(REMOVE_DUPLICATES links)
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^::@" OR link MATCHES "\\$<" OR NOT TARGET "${link}")
        continue()
      endif()
      get_target_property(aliased "${link}" ALIASED_TARGET)
      if(aliased)
        set(link "${aliased}")
      endif()
      get_target_property(imported "${link}" IMPORTED)
      if(imported)
        continue()
      endif()
      kestrow_target_module(${link} to_module)
      string(APPEND lines "${target}\t${from_module}\t${link}\t${to_module}\n")
    endforeach()
  endforeach()
  file(WRITE "${file}" "${lines}")
endfunction()

# Every target defined in <dir> and the folders below it.
function(kestrow_collect_targets dir out)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kestrow_collect_targets("${subdir}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The module of a target: the first folder, under the source root, of the directory defining it
# ("." for the root itself).
function(kestrow_target_module target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${dir}")
  if(relative STREQUAL "")
    set(relative ".")
  endif()
  string(REGEX REPLACE "/.*" "" module "${relative}")
  set(${out} "${module}" PARENT_SCOPE)
endfunction()

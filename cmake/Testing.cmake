# Tests and benchmarks. They include their support from the project's root, as
# "tests/support/audio.h".

enable_testing()
include(GoogleTest)
find_package(GTest CONFIG REQUIRED)
find_package(benchmark CONFIG REQUIRED)

set(JUNIT_JARS junit-jupiter-api junit-jupiter-engine junit-jupiter-params junit-platform-commons
    junit-platform-console junit-platform-engine junit-platform-launcher junit-platform-reporting
    apiguardian-api opentest4j picocli univocity-parsers)
list(TRANSFORM JUNIT_JARS REPLACE "(.+)" "/usr/share/java/\\1.jar")

set(TEST_TIMEOUT_SECONDS 400)

# talvoryn_native_tests(<name> SOURCES <file>... [LIBS <library>...])
# The GoogleTest program <name>_tests. Each test runs in its own process, as <name>.<Suite>.<Test>.
function(talvoryn_native_tests name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_tests ${arg_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${arg_LIBS} test_main)
  talvoryn_finds_host_libraries(${name}_tests)
  gtest_discover_tests(${name}_tests TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT ${TEST_TIMEOUT_SECONDS})
endfunction()

# talvoryn_java_tests(<name> [JARS <jar target>...] [DEPENDS <target>...])
# Compiles the folder's Java files as <name>_tests_jar. Each *Test class runs in its own JVM, as
# <name>.<Class>, and any complaint of the JNI checker fails it.
function(talvoryn_java_tests name)
  cmake_parse_arguments(arg "" "" "JARS;DEPENDS" ${ARGN})
  if(TALVORYN_SANITIZE MATCHES thread)
    return() # TSan cannot follow the JVM's own synchronisation
  endif()
  talvoryn_jar(${name}_tests_jar ${CMAKE_CURRENT_SOURCE_DIR} JARS test_support_jar ${arg_JARS})
  add_dependencies(${name}_tests_jar talvoryn host speech ${arg_DEPENDS})
  get_target_property(class_path ${name}_tests_jar CLASS_PATH)
  string(JOIN : class_path ${class_path})

  file(GLOB sources CONFIGURE_DEPENDS *Test.java)
  foreach(source IN LISTS sources)
    cmake_path(GET source STEM class)
    add_test(NAME ${name}.${class}
             COMMAND ${PROJECT_BINARY_DIR}/jvm -Xcheck:jni -cp ${class_path}
                     org.junit.platform.console.ConsoleLauncher --disable-banner
                     --disable-ansi-colors --fail-if-no-tests -c com.talvoryn.test.${class})
    set_tests_properties(${name}.${class} PROPERTIES TIMEOUT ${TEST_TIMEOUT_SECONDS}
                         FAIL_REGULAR_EXPRESSION "in native method;WARNING: JNI;Calling other JNI")
  endforeach()
endfunction()

# talvoryn_test_library(<name> SOURCES <file>... [LIBS <library>...])
# A JNI library that Java tests load with System.loadLibrary("<name>").
function(talvoryn_test_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE jni ${arg_LIBS})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/lib)
endfunction()

# talvoryn_benchmark(<name> SOURCES <file>... [LIBS <library>...])
# The program <name>_bench; scripts/bench runs all that lies in bench/bin of the build folder.
function(talvoryn_benchmark name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_bench ${arg_SOURCES})
  target_link_libraries(${name}_bench PRIVATE ${arg_LIBS} bench_main)
  talvoryn_finds_host_libraries(${name}_bench)
  set_target_properties(${name}_bench PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench/bin)
  talvoryn_is_benchmark(${name}_bench)
endfunction()

# talvoryn_java_benchmark(<name> MAIN <class> [JARS <jar target>...] [DEPENDS <target>...])
# Compiles the folder's Java files, and puts a launcher for com.talvoryn.test.<class> in bench/bin.
function(talvoryn_java_benchmark name)
  cmake_parse_arguments(arg "" "MAIN" "JARS;DEPENDS" ${ARGN})
  if(TALVORYN_SANITIZE OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  talvoryn_jar(${name}_bench_jar ${CMAKE_CURRENT_SOURCE_DIR} JARS bench_support_jar ${arg_JARS})
  add_dependencies(${name}_bench_jar talvoryn host speech ${arg_DEPENDS})
  get_target_property(class_path ${name}_bench_jar CLASS_PATH)
  string(JOIN : class_path ${class_path})
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/bench/bin/${name}_java_bench
       CONTENT "#!/bin/sh\nexec '${PROJECT_BINARY_DIR}/jvm' -cp '${class_path}' com.talvoryn.test.${arg_MAIN}\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  talvoryn_is_benchmark(${name}_bench_jar)
endfunction()

add_custom_target(benchmarks)

# Figures mean nothing under a sanitizer or an emulator, so those builds leave benchmarks out.
function(talvoryn_is_benchmark target)
  add_dependencies(benchmarks ${target})
  if(TALVORYN_SANITIZE OR CMAKE_CROSSCOMPILING)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# Lets a program load the stand-ins by name. RPATH, unlike RUNPATH, also serves a dlopen that a
# sanitizer makes on the program's behalf.
function(talvoryn_finds_host_libraries target)
  add_dependencies(${target} host)
  target_link_options(${target} PRIVATE LINKER:--disable-new-dtags)
  set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH ${PROJECT_BINARY_DIR}/host)
endfunction()

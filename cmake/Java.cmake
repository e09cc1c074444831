# Compiling Java, and the launcher of a JVM that can load the library.

# talvoryn_jar(<name>_jar <folder> [RELEASE <java version>] [JARS <jar target or file>...])
# Compiles every Java file below the folder into java/<name>.jar in the build folder. The target's
# CLASS_PATH property lists that jar and all it needs.
function(talvoryn_jar target folder)
  cmake_parse_arguments(arg "" "RELEASE" "JARS" ${ARGN})
  if(NOT arg_RELEASE)
    set(arg_RELEASE 17)
  endif()
  string(REGEX REPLACE "_jar$" "" name ${target})
  set(classes ${PROJECT_BINARY_DIR}/java/${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.java)

  set(class_path "")
  set(jar_targets "")
  foreach(jar IN LISTS arg_JARS)
    if(TARGET ${jar})
      list(APPEND jar_targets ${jar})
      get_target_property(jar ${jar} CLASS_PATH)
    endif()
    list(APPEND class_path ${jar})
  endforeach()
  list(REMOVE_DUPLICATES class_path)
  string(JOIN : joined ${classes} ${class_path})

  add_custom_command(
    OUTPUT ${classes}.jar
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
    COMMAND ${TALVORYN_JDK}/bin/javac -J-XX:TieredStopAtLevel=1 --release ${arg_RELEASE}
            -encoding UTF-8 -Xlint:all,-path,-try -Werror -cp ${joined} -d ${classes} ${sources}
    COMMAND ${TALVORYN_JDK}/bin/jar cf ${classes}.jar -C ${classes} .
    DEPENDS ${sources} ${class_path} ${jar_targets}
    COMMENT "Compiling ${name}.jar"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${classes}.jar)
  set_property(TARGET ${target} PROPERTY CLASS_PATH ${classes}.jar ${class_path})
endfunction()

if(CMAKE_CROSSCOMPILING)
  # The preload is for the emulated program, not for the emulator. Child processes are native, so
  # the JVM must start them without its own helper program. Nor can it list a folder on a disk,
  # whose 64-bit directory offsets the emulator passes on; those of a folder in memory are small.
  string(JOIN "' '" emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(JVM_COMMAND "'${emulator}' -E LD_PRELOAD='${TALVORYN_TARGET_JRE}/lib/libjsig.so' \
'${TALVORYN_TARGET_JRE}/bin/java' -Xmx256m -Djdk.lang.Process.launchMechanism=FORK \
-Djava.io.tmpdir=/dev/shm")
else()
  set(preload ${TALVORYN_JDK}/lib/libjsig.so)
  if(TALVORYN_SANITIZE MATCHES address)
    # The JVM is not built with ASan, so its runtime has to come first. It intercepts C++ throws,
    # and for that needs the C++ library to be there at start-up too.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(preload "${asan_runtime}:libstdc++.so.6:${preload}")
  endif()
  set(JVM_COMMAND "env LD_PRELOAD='${preload}' '${TALVORYN_JDK}/bin/java'")
endif()
configure_file(cmake/jvm.in ${PROJECT_BINARY_DIR}/jvm @ONLY)

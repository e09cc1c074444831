# The libraries that src/ calls. None is vendored.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(nettle REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(ogg REQUIRED IMPORTED_TARGET ogg)
pkg_check_modules(opus REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(opusfile REQUIRED IMPORTED_TARGET opusfile)
pkg_check_modules(speexdsp REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(srtp2 REQUIRED IMPORTED_TARGET libsrtp2)
pkg_check_modules(webrtc REQUIRED IMPORTED_TARGET webrtc-audio-processing)

find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
add_library(yuv INTERFACE IMPORTED)
target_include_directories(yuv INTERFACE ${YUV_INCLUDE_DIR})
target_link_libraries(yuv INTERFACE ${YUV_LIBRARY})

add_library(jni INTERFACE IMPORTED)
if(NOT ANDROID)
  # Headers, tools and libjsig.so must all come from one JDK, and a machine may have several.
  file(GLOB installed_jdks /usr/lib/jvm/java-17-openjdk*)
  find_path(TALVORYN_JDK include/jni.h HINTS ${installed_jdks} ENV JAVA_HOME
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED DOC "The root of a JDK 17")
  target_include_directories(jni INTERFACE ${TALVORYN_JDK}/include ${TALVORYN_JDK}/include/linux)
endif()

# Language level, warnings and sanitizers, the same for every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(
  -Wall -Wextra -Werror -Wformat -Wformat-security -Wvla
  -Wno-missing-field-initializers # designated initializers leave the rest zero on purpose
  -ffunction-sections -fdata-sections
  -funwind-tables) # the crash report's frames
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports overlapping copies inside std::string that cannot happen.
  add_compile_options(-Wno-restrict -Wno-psabi)
endif()

set(TALVORYN_SANITIZE "" CACHE STRING "Sanitizers to build with, as -fsanitize= takes them")
if(TALVORYN_SANITIZE)
  add_compile_options(-fsanitize=${TALVORYN_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${TALVORYN_SANITIZE})
endif()

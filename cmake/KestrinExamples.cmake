# The C++ examples of the README, written out as sources at configure time so that the test build
# compiles them (tests/CMakeLists.txt) and the API reference's main page shows them
# (doc/mainpage.md, `@include NAME.cpp`): an example that no longer compiles fails the build
# instead of misleading a reader.
#
# An example is a ```cpp block of README.md. A line `<!-- example: NAME -->` before it names its
# file NAME.cpp; an unnamed one is readme_N.cpp, N counting the README's blocks from 1. A block
# without `int main(` is a fragment: it is compiled as the body of a function that has a
# `std::shared_ptr<kestrin::TKestrinSrv> server`.
set(KESTRIN_EXAMPLES_DIR ${PROJECT_BINARY_DIR}/examples)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
# CMake lists split at semicolons, except inside square brackets, and C++ is full of both: the
# lines are walked with them put aside.
string(REPLACE ";" "<semicolon>" readme "${readme}")
string(REPLACE "[" "<open>" readme "${readme}")
string(REPLACE "]" "<close>" readme "${readme}")
string(REPLACE "\n" ";" readme_lines "${readme}")

set(KESTRIN_EXAMPLES "")
set(in_block FALSE)
set(block_count 0)
set(pending_name "")
foreach(line IN LISTS readme_lines)
  if(NOT in_block)
    if(line MATCHES "^ *<!-- example: ([a-z0-9_]+) -->$")
      set(pending_name ${CMAKE_MATCH_1})
    elseif(line MATCHES "^( *)```cpp$")
      set(in_block TRUE)
      string(LENGTH "${CMAKE_MATCH_1}" block_indent)
      math(EXPR block_count "${block_count} + 1")
      if(pending_name STREQUAL "")
        set(example_name readme_${block_count})
      else()
        set(example_name ${pending_name})
      endif()
      set(pending_name "")
      set(example_text "")
    elseif(NOT line STREQUAL "")
      set(pending_name "")
    endif()
  elseif(line MATCHES "^ *```$")
    set(in_block FALSE)
    string(REPLACE "<semicolon>" ";" example_text "${example_text}")
    string(REPLACE "<open>" "[" example_text "${example_text}")
    string(REPLACE "<close>" "]" example_text "${example_text}")
    if(NOT example_text MATCHES "int main\\(")
      string(CONCAT example_text "#include <kestrin/kestrin.hpp>\n\nusing namespace kestrin;\n\n"
             "[[maybe_unused]] static void Fragment(const std::shared_ptr<TKestrinSrv>& server) {\n"
             "${example_text}}\n\nint main() {}\n")
    endif()
    file(CONFIGURE OUTPUT ${KESTRIN_EXAMPLES_DIR}/${example_name}.cpp CONTENT "${example_text}"
         @ONLY NEWLINE_STYLE UNIX)
    list(APPEND KESTRIN_EXAMPLES ${example_name})
  else()
    if(block_indent GREATER 0)
      string(REGEX REPLACE "^ {0,${block_indent}}" "" line "${line}")
    endif()
    string(APPEND example_text "${line}\n")
  endif()
endforeach()
if(in_block)
  message(FATAL_ERROR "README.md: the example ${example_name} has no closing ```")
endif()

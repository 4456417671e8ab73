# Reads Doxygen's XML of the API reference (XML_DIR) and reports every documentation comment that
# renders as a list although it writes none: a brief ends at its first period, and when the text
# after it starts with "*", "-" or "+" (as in "ON db.* FROM ...") the rest becomes a bullet list.
# A comment that means a list writes its items on lines of their own ("/// - item"). Fails when
# FAIL is true, else warns.
#
#   cmake -DXML_DIR=DIR -DHEADER_DIRS="DIR|DIR..." -DFAIL=ON|OFF -P KestrinDocsCheck.cmake
#
# HEADER_DIRS are the directories Doxygen strips from the headers' paths, joined by "|".

cmake_minimum_required(VERSION 3.25)  # empty lines are list elements too (CMP0007)

# CMake lists split at semicolons, except inside square brackets: both are put aside.
function(kestrin_guard_list_characters text out)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The "///" lines of the list variable `lines_var` from `index` on (from 0), walking by `step`
# (1 down, -1 up) until a line that is not one, in `out`.
function(kestrin_comment_block lines_var index step out)
  list(LENGTH ${lines_var} count)
  set(block "")
  while(index GREATER_EQUAL 0 AND index LESS count)
    list(GET ${lines_var} ${index} text)
    if(NOT text MATCHES "^ *///")
      break()
    endif()
    list(APPEND block "${text}")
    math(EXPR index "${index} + ${step}")
  endwhile()
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# True in `out` when the comment that documents the declaration on `line` (from 1; 0 for a file's
# opening comment) writes a list item.
function(kestrin_comment_writes_list file line out)
  file(READ ${file} source)
  kestrin_guard_list_characters("${source}" source)
  string(REPLACE "\n" ";" lines "${source}")
  if(line EQUAL 0)
    # A file's opening comment: the "///" lines at its top.
    kestrin_comment_block(lines 0 1 comment)
  else()
    math(EXPR index "${line} - 1")
    list(GET lines ${index} text)
    if(text MATCHES "///<")
      # A comment after a declaration documents it alone.
      string(REGEX REPLACE "^.*///<" "///<" comment "${text}")
    else()
      # Else the "///" lines right above it.
      math(EXPR index "${index} - 1")
      kestrin_comment_block(lines ${index} -1 comment)
    endif()
  endif()
  list(FILTER comment INCLUDE REGEX "^ *///<? *([-+*]|[0-9]+\\.) ")
  list(LENGTH comment items)
  if(items GREATER 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

string(REPLACE "|" ";" header_dirs "${HEADER_DIRS}")
file(GLOB xml_files ${XML_DIR}/*.xml)
set(faults "")
foreach(xml IN LISTS xml_files)
  file(READ ${xml} text)
  if(NOT text MATCHES "<(itemized|ordered)list>" OR text MATCHES "<compounddef [^>]*kind=\"page\"")
    continue()
  endif()
  kestrin_guard_list_characters("${text}" text)
  # A member's description and location lie inside its memberdef; the compound's own lie after
  # the last one.
  string(REPLACE "<memberdef " ";<memberdef " text "${text}")
  string(REPLACE "</memberdef>" "</memberdef>;" parts "${text}")
  foreach(part IN LISTS parts)
    if(NOT part MATCHES "<(itemized|ordered)list>")
      continue()
    endif()
    if(part MATCHES "<location file=\"([^\"]*)\" line=\"([0-9]+)\"")
      set(file ${CMAKE_MATCH_1})
      set(line ${CMAKE_MATCH_2})
    elseif(part MATCHES "<location file=\"([^\"]*)\"")
      set(file ${CMAKE_MATCH_1})
      set(line 0)
    else()
      continue()
    endif()
    foreach(directory IN LISTS header_dirs)
      if(EXISTS ${directory}/${file})
        set(file ${directory}/${file})
        break()
      endif()
    endforeach()
    kestrin_comment_writes_list(${file} ${line} writes_list)
    if(NOT writes_list)
      list(APPEND faults "${file}:${line}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES faults)

if(faults)
  list(JOIN faults "\n  " where)
  set(message "comments that render as a list they do not write (see cmake/KestrinDocsCheck.cmake):\n  ${where}")
  if(FAIL)
    message(FATAL_ERROR "${message}")
  else()
    message(WARNING "${message}")
  endif()
endif()

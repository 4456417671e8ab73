# The API reference, made by Doxygen from the public headers and doc/mainpage.md into B/docs/html
# (`cmake --build B --target docs`), built with the library and installed under the share
# directory (share/doc/kestrin/html) unless KESTRIN_INSTALL_DOCS is OFF. With KESTRIN_WERROR, a
# public member without a documentation comment, a comment Doxygen cannot read, or a comment that
# renders as a list it does not write (cmake/KestrinDocsCheck.cmake) fails the target, so the
# reference stays complete and readable; otherwise they are warnings, as compiler warnings are.
option(KESTRIN_INSTALL_DOCS "Build the API reference with the library and install it" ${KESTRIN_TOP_LEVEL})
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  message(STATUS "Doxygen not found: the docs target is not available")
  return()
endif()

set(DOXYGEN_PROJECT_NAME Kestrin)
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
set(DOXYGEN_FILE_PATTERNS *.hpp *.md)
set(DOXYGEN_USE_MDFILE_AS_MAINPAGE ${PROJECT_SOURCE_DIR}/doc/mainpage.md)
set(DOXYGEN_EXAMPLE_PATH ${KESTRIN_EXAMPLES_DIR})
# Members in the order of their header, where they stand in their groups (`@name`).
set(DOXYGEN_SORT_MEMBER_DOCS NO)
set(DOXYGEN_SORT_BRIEF_DOCS NO)
set(DOXYGEN_EXTRACT_ALL NO)
set(DOXYGEN_EXTRACT_PRIVATE NO)
set(DOXYGEN_WARN_IF_UNDOCUMENTED YES)
set(DOXYGEN_WARN_IF_DOC_ERROR YES)
set(DOXYGEN_WARN_NO_PARAMDOC NO)
if(KESTRIN_WERROR)
  set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(DOXYGEN_WARN_AS_ERROR NO)
endif()
set(DOXYGEN_HAVE_DOT NO)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_GENERATE_XML YES)  # read by the rendering check only
set(DOXYGEN_QUIET YES)
set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
set(DOXYGEN_FULL_PATH_NAMES YES)
set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR}/include ${PROJECT_BINARY_DIR}/include)
if(KESTRIN_INSTALL_DOCS)
  set(kestrin_docs_all ALL)
endif()
doxygen_add_docs(docs ${PROJECT_SOURCE_DIR}/doc/mainpage.md ${PROJECT_SOURCE_DIR}/include/kestrin
                 ${PROJECT_BINARY_DIR}/include/kestrin ${kestrin_docs_all}
                 COMMENT "API reference in ${PROJECT_BINARY_DIR}/docs/html")
add_custom_command(TARGET docs POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -DXML_DIR=${PROJECT_BINARY_DIR}/docs/xml
                           "-DHEADER_DIRS=${PROJECT_SOURCE_DIR}/include|${PROJECT_BINARY_DIR}/include"
                           -DFAIL=${KESTRIN_WERROR} -P ${PROJECT_SOURCE_DIR}/cmake/KestrinDocsCheck.cmake
                   VERBATIM)
if(KESTRIN_INSTALL_DOCS)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html)
endif()

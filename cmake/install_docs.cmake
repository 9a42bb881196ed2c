# What is installed beside the program: the manual page, gzipped as Debian
# wants it (where gzip is found; as it is otherwise), and in the doc folder
# the copyright file and a changelog, which a Debian package must have.
find_program(PLENZOR_GZIP gzip)
set(PLENZOR_DOC_BUILD ${PROJECT_BINARY_DIR}/doc)
set(PLENZOR_CHANGELOG_DATE "" CACHE STRING
    "The changelog entry's date (RFC 2822); empty: the build's (UTC, or SOURCE_DATE_EPOCH)")
if(PLENZOR_CHANGELOG_DATE)
  set(PLENZOR_RELEASE_DATE "${PLENZOR_CHANGELOG_DATE}")
else()
  string(TIMESTAMP PLENZOR_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in
               ${PLENZOR_DOC_BUILD}/changelog @ONLY)
if(PLENZOR_GZIP)
  # -n: no name or time in the header, so the same page gives the same
  # bytes.
  add_custom_command(
    OUTPUT ${PLENZOR_DOC_BUILD}/plenzor.1.gz ${PLENZOR_DOC_BUILD}/changelog.gz
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\" && \"$0\" -9n -c \"$3\" > \"$4\""
            ${PLENZOR_GZIP}
            ${PROJECT_SOURCE_DIR}/docs/plenzor.1 ${PLENZOR_DOC_BUILD}/plenzor.1.gz
            ${PLENZOR_DOC_BUILD}/changelog ${PLENZOR_DOC_BUILD}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/plenzor.1 ${PLENZOR_DOC_BUILD}/changelog
    VERBATIM)
  add_custom_target(plenzor_docs ALL
    DEPENDS ${PLENZOR_DOC_BUILD}/plenzor.1.gz ${PLENZOR_DOC_BUILD}/changelog.gz)
  install(FILES ${PLENZOR_DOC_BUILD}/plenzor.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PLENZOR_DOC_BUILD}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES docs/plenzor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PLENZOR_DOC_BUILD}/changelog
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

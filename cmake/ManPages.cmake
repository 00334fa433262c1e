# Manual pages are installed compressed, as Debian's policy asks (gzip -9n: no name or time in
# the header, so the same page always gives the same bytes).
find_program(KV_GZIP gzip REQUIRED)

function(kv_install_man_page page)
  set(source ${PROJECT_SOURCE_DIR}/resources/man/${page})
  set(packed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${KV_GZIP} -9nc ${source} > ${packed}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "man_${page}" target)
  add_custom_target(${target} ALL DEPENDS ${packed})
  install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# Installation (make install, make uninstall) and the Debian package (make package).
# Included last, so that every program target exists when its rule is written.
include(GNUInstallDirs)

# Manual pages go in compressed, as Debian wants them; man reads them either way.
function(vurida_manpage page)
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
  string(REPLACE "." "_" target manpage_${page})
  add_custom_target(${target} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

install(TARGETS vurida RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
vurida_manpage(vurida.1)
if(TARGET vurida-dec)
  install(TARGETS vurida-dec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  vurida_manpage(vurida-dec.1)
endif()
# The README and the changelog go in compressed too, as Debian wants them in the doc
# folder; the changelog is that of a native package, for this version.
function(vurida_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
  get_filename_component(name ${output} NAME)
  string(REPLACE "." "_" target gzip_${name})
  add_custom_target(${target} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endfunction()
vurida_gzip(${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/doc/README.md.gz)
configure_file(${CMAKE_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
vurida_gzip(${CMAKE_BINARY_DIR}/doc/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vurida)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vurida maintainers <maintainers@users.noreply.c-seed-4271ea48.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator's console of a DCC model-railway command station")
set(CPACK_PACKAGE_DESCRIPTION
  "vurida drives up to 128 locomotives from eight hand throttles and a keyboard\n"
  "throttle in an 80x25 terminal, throws switches and accessories, runs route\n"
  "scripts and programs decoders on the programming track. It works with a\n"
  "simulated command station, with a DCC-EX station on a serial line or the\n"
  "network, with a Z21-protocol station over UDP, and with a LocoNet station\n"
  "through a PR3, PR4 or LocoBuffer or a LocoNet-over-TCP server. Phones that\n"
  "speak WiThrottle and a browser page can drive trains beside the console,\n"
  "with the names and labels of a JMRI roster, and vurida-dec turns a JMRI\n"
  "decoder library into the console's decoder type files.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library packages that the binary links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Phones find the console through mDNS only where avahi-daemon runs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS avahi-daemon)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

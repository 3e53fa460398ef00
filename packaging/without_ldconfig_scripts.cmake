# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# CPack gives a package that holds a shared library a postinst and a postrm
# that call ldconfig. The library's package has the ldconfig trigger
# instead, as Debian's packages do, so the two scripts are taken out of it
# and the package is put together again from the same files.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/liblayercode[0-9]+_[^/]*\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()

# Run by CPack after it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# - CPack gives a package that holds a shared library a postinst and a
#   postrm that call ldconfig. The library's package has the ldconfig
#   trigger instead, as Debian's packages do, so the two scripts are taken
#   out of it.
# - The library's two packages keep their files under the architecture's
#   own folders, so that those of several architectures can be installed
#   side by side; the CPack of CMake 3.25 cannot say so, and their control
#   files get "Multi-Arch: same" here.
# Each such package is put together again from the same files.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/liblayercode([0-9]+|-dev)_[^/]*\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  file(READ ${tree}/DEBIAN/control control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control
                         "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()

# What `cmake --install` puts where, and the .deb and .tar.gz that CPack makes
# of it (`scripts/package`, or `cmake --workflow --preset package`).
include(GNUInstallDirs)

# What is installed without a component of its own goes with the programs
# (the package file-scanner); the C library is split as Debian splits one:
# `library`, the shared library alone (liblayercode1), and `development`,
# what a program is built with (liblayercode-dev).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME programs)

# Windows: one folder with the two programs, the README, the changelog, the
# licence and docs/, and a .zip of it (`cmake --workflow --preset windows-package`).
if(WIN32)
  install(TARGETS file_scanner layercode RUNTIME DESTINATION .)
  # The C library: layercode.dll beside the programs, its import library
  # and its header.
  install(TARGETS layercode_shared RUNTIME DESTINATION . ARCHIVE DESTINATION lib)
  install(FILES include/layercode.h DESTINATION include)
  install(FILES README.md CHANGELOG.md LICENSE DESTINATION .)
  install(DIRECTORY docs/ DESTINATION docs FILES_MATCHING PATTERN "*.md")
  if(PROJECT_IS_TOP_LEVEL)
    set(CPACK_PACKAGE_NAME file-scanner)
    set(CPACK_PACKAGE_VENDOR "The file_scanner developers")
    set(CPACK_SYSTEM_NAME windows-x86_64)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_STRIP_FILES ON)
    include(CPack)
  endif()
  return()
endif()

option(FILE_SCANNER_DEBIAN
       "Install the documentation as the Debian package has it: copyright and changelog" OFF)
# The environment may name the maintainer too, for scripts/package, whose
# fresh configure takes no -D options.
if(DEFINED ENV{FILE_SCANNER_MAINTAINER})
  set(file_scanner_maintainer_default $ENV{FILE_SCANNER_MAINTAINER})
else()
  set(file_scanner_maintainer_default "The file_scanner developers <file-scanner@users.noreply.example>")
endif()
set(FILE_SCANNER_MAINTAINER ${file_scanner_maintainer_default}
    CACHE STRING "Maintainer of the packages: a name and a mail address")

install(TARGETS file_scanner layercode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped as Debian strips its programs: the compilers' notes (.comment,
# .note) go too, since nothing reads them at run time.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program $<TARGET_FILE_NAME:file_scanner> $<TARGET_FILE_NAME:layercode>)
        execute_process(
          COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()

install(TARGETS layercode_shared EXPORT layercode-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development)
install(TARGETS layercode_static EXPORT layercode-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/layercode.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
set(layercode_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/layercode)
install(EXPORT layercode-targets NAMESPACE layercode:: DESTINATION ${layercode_cmake_dir}
        COMPONENT development)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/layercode-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES packaging/layercode-config.cmake.in DESTINATION ${layercode_cmake_dir}
        RENAME layercode-config.cmake COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/layercode-config-version.cmake
        DESTINATION ${layercode_cmake_dir} COMPONENT development)
# layercode.pc names the prefix it is installed under, which
# `cmake --install --prefix` may change: it is written at install time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(layercode_pc_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(layercode_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(packaging/layercode.pc.in ${PROJECT_BINARY_DIR}/layercode.pc.in @ONLY)
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/layercode.pc.in\" pc)
  string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/layercode.pc\")
  message(STATUS \"Installing: \${pc_file}\")
  file(WRITE \"\${pc_file}\" \"\${pc}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc_file}\")" COMPONENT development)
if(CMAKE_STRIP)
  # The libraries lose the compilers' notes (.comment) as the programs do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(
        COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:layercode_shared>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT library)
  # The static one keeps its symbols (strip with no other option would take
  # them all, and the archive's index with them): only its debugging
  # sections go.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(
        COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:layercode_static>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT development)
endif()

# Manual pages and the Debian changelog are installed compressed with
# `gzip -9n`: the best compression, and no name or time in the header, so the
# same text always gives the same bytes.
find_program(FILE_SCANNER_GZIP gzip)
set(file_scanner_gzipped)
function(file_scanner_gzip source name)
  set(output ${PROJECT_BINARY_DIR}/compressed/${name})
  add_custom_command(
    OUTPUT ${output}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
    COMMAND ${FILE_SCANNER_GZIP} -9nf ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  set(file_scanner_gzipped ${file_scanner_gzipped} ${output}.gz PARENT_SCOPE)
endfunction()

set(file_scanner_man_pages ${PROJECT_SOURCE_DIR}/man/file_scanner.1
                           ${PROJECT_SOURCE_DIR}/man/layercode.1)
if(FILE_SCANNER_GZIP)
  foreach(page IN LISTS file_scanner_man_pages)
    get_filename_component(name ${page} NAME)
    file_scanner_gzip(${page} ${name})
    install(FILES ${PROJECT_BINARY_DIR}/compressed/${name}.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  install(FILES ${file_scanner_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The library's page, with what programs are built with.
if(FILE_SCANNER_GZIP)
  file_scanner_gzip(${PROJECT_SOURCE_DIR}/man/layercode.3 layercode.3)
  install(FILES ${PROJECT_BINARY_DIR}/compressed/layercode.3.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
else()
  install(FILES man/layercode.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
endif()

install(FILES completions/layercode DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's links into docs/ hold in the installed copy too.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md")

# The web page's site, built for WebAssembly by the web-package preset, in
# share/file-scanner/web, ready to be served. scripts/package builds it and
# names its folder in the environment, as its fresh configure takes no -D
# options.
if(DEFINED ENV{FILE_SCANNER_WEB_SITE})
  set(file_scanner_web_site_default $ENV{FILE_SCANNER_WEB_SITE})
else()
  set(file_scanner_web_site_default "")
endif()
set(FILE_SCANNER_WEB_SITE "${file_scanner_web_site_default}"
    CACHE PATH "The web page's site folder to install (empty: none)")
if(FILE_SCANNER_WEB_SITE)
  if(NOT EXISTS ${FILE_SCANNER_WEB_SITE}/index.html)
    message(FATAL_ERROR "FILE_SCANNER_WEB_SITE: no index.html in ${FILE_SCANNER_WEB_SITE}")
  endif()
  install(DIRECTORY ${FILE_SCANNER_WEB_SITE}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/file-scanner/web
          FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # The site's one-file page opens from disk, and the desktop entry "Layer
  # code" opens it in the user's browser.
  if(NOT EXISTS ${FILE_SCANNER_WEB_SITE}/file-scanner.html)
    message(FATAL_ERROR "FILE_SCANNER_WEB_SITE: no file-scanner.html in ${FILE_SCANNER_WEB_SITE}")
  endif()
  set(FILE_SCANNER_PAGE ${CMAKE_INSTALL_FULL_DATADIR}/file-scanner/web/file-scanner.html)
  configure_file(packaging/file-scanner.desktop.in ${PROJECT_BINARY_DIR}/file-scanner.desktop @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/file-scanner.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_RECOMMENDS xdg-utils)
endif()

set(CPACK_PACKAGE_NAME file-scanner)
set(CPACK_DEBIAN_PACKAGE_NAME ${CPACK_PACKAGE_NAME})

if(FILE_SCANNER_DEBIAN)
  # The licence in the machine-readable copyright format, made from LICENSE:
  # its text from the permission notice on, each line indented by one blank
  # and an empty line written as " .".
  file(READ LICENSE licence)
  string(FIND "${licence}" "Permission is hereby granted" start)
  string(SUBSTRING "${licence}" ${start} -1 body)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" notice "${licence}")
  set(FILE_SCANNER_COPYRIGHT ${CMAKE_MATCH_1})
  string(STRIP "${body}" body)
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  set(FILE_SCANNER_LICENSE_BODY " ${body}")
  configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
  # A native package: this source is its own upstream, so the Debian changelog
  # is changelog.gz (changelog.Debian.gz is the name for a package of someone
  # else's source).
  configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  if(NOT FILE_SCANNER_GZIP)
    message(FATAL_ERROR "The Debian documentation needs gzip")
  endif()
  file_scanner_gzip(${PROJECT_BINARY_DIR}/debian/changelog changelog)
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/compressed/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Each package of the library carries them too, in its own folder.
  foreach(component_package library:liblayercode1 development:liblayercode-dev)
    string(REPLACE ":" ";" component_package ${component_package})
    list(GET component_package 0 component)
    list(GET component_package 1 package)
    install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
                  ${PROJECT_BINARY_DIR}/compressed/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

add_custom_target(compressed_docs ALL DEPENDS ${file_scanner_gzipped})

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_VENDOR "The file_scanner developers")
set(CPACK_PACKAGE_CONTACT ${FILE_SCANNER_MAINTAINER})
# Each package's description is its summary line and the text below it;
# CPack would put one summary above every package's, so there is none of
# its own.
set(file_scanner_summary "encode text files into a layered digit code and back")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description.txt)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# SPDX identifier, for the generators that carry a licence field.
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's packages are for the processor it builds for, in Debian's
# name of it; its .tar.gz names that processor too.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  configure_file(packaging/cross_build.cmake.in ${PROJECT_BINARY_DIR}/cross_build.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cross_build.cmake)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FILE_SCANNER_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from dpkg-shlibdeps, on the libraries that the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Three packages of one source, as Debian splits a library: the programs,
# the shared library, and what programs are built against it with. The
# .tar.gz holds all of it, one tree.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME liblayercode${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liblayercode-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} (= ${PROJECT_VERSION})")
file(READ packaging/description.txt file_scanner_description)
string(STRIP "${file_scanner_description}" file_scanner_description)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "${file_scanner_summary}\n${file_scanner_description}")
file(READ packaging/library_description.txt layercode_description)
string(STRIP "${layercode_description}" layercode_description)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "layered digit code of file_scanner, shared library\n${layercode_description}\n\nThis package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "layered digit code of file_scanner, development files\n${layercode_description}\n\nThis package holds the header, the static library, the pkg-config and\nCMake files and the manual page layercode(3).")
# The shared library's symbols (tests/library/exports_test.sh holds them to
# the header), and the trigger that runs ldconfig after it is installed or
# removed.
configure_file(packaging/liblayercode1.symbols ${PROJECT_BINARY_DIR}/debian/library/symbols COPYONLY)
file(WRITE ${PROJECT_BINARY_DIR}/debian/library/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/library_packages.cmake)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/debian/library/symbols ${PROJECT_BINARY_DIR}/debian/library/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

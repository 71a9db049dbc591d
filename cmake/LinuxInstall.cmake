# What `cmake --install` puts on a Linux system, and the two Debian packages that CPack makes
# of it: tarvo-cli (the command line, the virtual board, their manual pages; nothing
# graphical, for build servers) and tarvo (the window, its menu entry, icons, metainfo and
# manual page). Included from the top-level CMakeLists.txt for native Linux builds only.
include(GNUInstallDirs)

# The name under which the desktop, the icon theme and software centres know the window.
set(TARVO_APP_ID "org.tarvo.Tarvo")
set(TARVO_PACKAGE_MAINTAINER "The Tarvo developers <tarvo@example.org>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(data ${PROJECT_BINARY_DIR}/linux)
file(MAKE_DIRECTORY ${data}/man)
set(generated)

# Manual pages, made by help2man from each program's --help and --version, so the options are
# written once, in the program; tarvo-cli's subcommands have a page each (tarvo-cli-flash(1),
# ...), named by what the program's --help lists. gzip -n: Debian's form, reproducible.
find_program(TARVO_HELP2MAN help2man)
set(man_programs tarvo-cli tarvo-board)
if(TARGET tarvo)
  list(APPEND man_programs tarvo)
endif()
if(TARVO_HELP2MAN)
  foreach(program ${man_programs})
    set(page ${data}/man/${program}.1)
    set(include ${PROJECT_SOURCE_DIR}/resources/linux/${program}.h2m)
    set(subcommands OFF)
    if(program STREQUAL "tarvo-cli")
      set(subcommands ON)
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${TARVO_HELP2MAN} -DDIR=$<TARGET_FILE_DIR:${program}>
              -DPROGRAM=${program} -DINCLUDE=${include} -DOUT=${page} -DSUBCOMMANDS=${subcommands}
              -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
      DEPENDS ${program} ${include} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
      COMMENT "Manual page ${program}(1)" VERBATIM)
    list(APPEND generated ${page}.gz)
  endforeach()
else()
  message(STATUS "help2man not found: `cmake --install` will carry no manual pages")
endif()

# The menu's icons: the hicolor theme's usual sizes, rendered from the one SVG.
find_program(TARVO_RSVG_CONVERT rsvg-convert)
set(icon_svg ${PROJECT_SOURCE_DIR}/resources/icons/tarvo.svg)
set(icon_sizes 16 22 24 32 48 64 128 256)
if(TARGET tarvo)
  if(TARVO_RSVG_CONVERT)
    foreach(size ${icon_sizes})
      set(png ${data}/icons/${size}x${size}/${TARVO_APP_ID}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${data}/icons/${size}x${size}
        COMMAND ${TARVO_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${icon_svg}
        DEPENDS ${icon_svg} VERBATIM)
      list(APPEND generated ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              COMPONENT gui)
    endforeach()
  else()
    message(STATUS "rsvg-convert not found: `cmake --install` will carry only the scalable icon")
  endif()
endif()
add_custom_target(tarvo_linux_data ALL DEPENDS ${generated})

configure_file(${PROJECT_SOURCE_DIR}/resources/linux/tarvo.desktop.in
               ${data}/${TARVO_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/tarvo.metainfo.xml.in
               ${data}/${TARVO_APP_ID}.metainfo.xml @ONLY)

# Debian wants the licence beside each package's files, in its machine-readable form; the
# text is LICENSE's, indented as the format asks.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\n" "" license "${license}")
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" license "${license}")
file(WRITE ${data}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tarvo

Files: *
Copyright: 2026 The Tarvo developers
License: MIT

License: MIT
 ${license}")

install(TARGETS tarvo-cli tarvo-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
set(pages_cli tarvo-cli tarvo-board)
set(components cli)
if(TARGET tarvo)
  install(TARGETS tarvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
  install(FILES ${data}/${TARVO_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  install(FILES ${data}/${TARVO_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
  install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${TARVO_APP_ID}.svg COMPONENT gui)
  set(pages_gui tarvo)
  list(APPEND components gui)
endif()

# Each package's documents: the licence, and the changelog Debian asks every package for.
string(TIMESTAMP changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
set(TARVO_DEBIAN_RELEASE 1)
foreach(component ${components})
  if(component STREQUAL "cli")
    set(package tarvo-cli)
  else()
    set(package tarvo)
  endif()
  if(TARVO_HELP2MAN)
    foreach(program ${pages_${component}})
      install(FILES ${data}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
              COMPONENT ${component})
    endforeach()
    if(component STREQUAL "cli")  # the subcommands' pages, whichever the build made
      install(DIRECTORY ${data}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
              COMPONENT cli FILES_MATCHING PATTERN "tarvo-cli-*.1.gz")
    endif()
  endif()
  # Written only when it changes (the date is the day's), so the build stays quiet.
  file(CONFIGURE OUTPUT ${data}/${package}/changelog.Debian CONTENT
"${package} (${PROJECT_VERSION}-${TARVO_DEBIAN_RELEASE}) unstable; urgency=medium

  * Tarvo ${PROJECT_VERSION}.

 -- ${TARVO_PACKAGE_MAINTAINER}  ${changelog_date}
" @ONLY)
  add_custom_command(OUTPUT ${data}/${package}/changelog.Debian.gz
    COMMAND gzip -9nfk ${data}/${package}/changelog.Debian
    DEPENDS ${data}/${package}/changelog.Debian VERBATIM)
  add_custom_target(tarvo_changelog_${component} ALL DEPENDS ${data}/${package}/changelog.Debian.gz)
  install(FILES ${data}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  # What only a Debian package carries comes with a component's install (as CPack makes one),
  # not with a plain `cmake --install`. The packages are not uploaded to Debian, so there is no
  # bug for the first one to close.
  install(FILES ${data}/${package}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
  file(WRITE ${data}/${package}/lintian-overrides
       "${package}: initial-upload-closes-no-bugs\n")
  install(FILES ${data}/${package}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VENDOR "The Tarvo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARVO_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries each package needs come from its binaries (dpkg-shlibdeps), not from a list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tarvo depends on tarvo-cli of the very same version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_GUI_DEPENDS cli)
# The window's text is Chinese: without a CJK font it shows as boxes. No binary names a font,
# so this one is said by hand, as a recommendation.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME tarvo-cli)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME tarvo)
set(CPACK_COMPONENT_CLI_DESCRIPTION
"firmware download over a serial bootloader, from the command line
tarvo-cli updates a microcontroller board's firmware through its resident
serial bootloader: it switches the board into the bootloader, sends the
image (raw, Intel HEX or Motorola S-record) as acknowledged packets and
starts the new application. It also sends the bootloader's single commands
and watches a serial port. Exit statuses tell each kind of failure apart.
.
tarvo-board is a virtual board on a pseudo-terminal, for trying a download
without hardware. Nothing graphical is needed: fit for build servers.")
set(CPACK_COMPONENT_GUI_DESCRIPTION
"firmware downloader and serial terminal for microcontroller boards
Tarvo is a window in which one downloads firmware to a board through its
serial bootloader, each stage shown in a log and on a progress bar, and
which serves as a serial terminal: it shows what arrives, sends text or a
file, and saves what was received. Its interface is Simplified Chinese.")
include(CPack)

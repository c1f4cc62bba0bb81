# Installation extras and the Debian package (cpack -G DEB, see scripts/package).
#
# The programs install themselves (app/, cli/, sim/); this adds the man pages
# (gzipped at build time, without timestamps, as Debian wants them), the icon
# and AppStream metainfo for the window, the example udev rule, the copyright
# file and the changelog, and sets up CPack's DEB generator.
set(BATTERY_AGE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(BATTERY_AGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
set(BATTERY_AGE_METAINFO_ID invalid.example.battery_age)

find_program(BATTERY_AGE_GZIP gzip REQUIRED)

# gzip -9n: best compression, no name or timestamp, so the package is reproducible.
function(battery_age_gzip source output)
  get_filename_component(name ${output} NAME_WLE)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${BATTERY_AGE_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
endfunction()

set(man_pages battery-age-cli.1 battery-age-sim.1)
if(BATTERY_AGE_BUILD_APP)
  list(APPEND man_pages battery-age.1)
endif()
set(compressed)
foreach(page IN LISTS man_pages)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.gz)
  battery_age_gzip(${BATTERY_AGE_PACKAGING_DIR}/man/${page} ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  list(APPEND compressed ${output})
endforeach()
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
battery_age_gzip(${BATTERY_AGE_PACKAGING_DIR}/changelog ${changelog})
add_custom_target(battery_age_compressed_docs ALL DEPENDS ${compressed} ${changelog})

install(FILES ${BATTERY_AGE_PACKAGING_DIR}/copyright ${changelog} DESTINATION ${BATTERY_AGE_DOC_DIR})
install(FILES ${BATTERY_AGE_PACKAGING_DIR}/udev/99-battery-age.rules DESTINATION ${BATTERY_AGE_DOC_DIR}/examples)
install(FILES ${BATTERY_AGE_PACKAGING_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
if(BATTERY_AGE_BUILD_APP)
  install(FILES ${BATTERY_AGE_PACKAGING_DIR}/battery-age.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${BATTERY_AGE_PACKAGING_DIR}/${BATTERY_AGE_METAINFO_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# ---- CPack: one binary package, battery-age ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "battery-age developers")
set(CPACK_PACKAGE_CONTACT "battery-age developers <battery-age@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service tool for battery-age counters on a serial line")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "battery-age developers <battery-age@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Below the synopsis (CPACK_PACKAGE_DESCRIPTION_SUMMARY), which CPack puts first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Technicians use it on devices that keep a battery-age counter and answer
ASCII commands on a serial line (2400 baud, addresses 00 to 31 on a shared
line): read the battery age as a day count and a time part, and set the
counter back to zero with a confirming read-back.
.
The package holds the window (battery-age), a command-line companion for
scripts (battery-age-cli: list ports, read, reset, scan a line) and a
simulated device on a pseudo-terminal (battery-age-sim).")

include(CPack)

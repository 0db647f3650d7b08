# Where `cmake --install` (and the .deb) put the program and the board's
# commands:
#   bin/devkit-installer, bin/swallow           the program and its byte counter
#   bin/devkit-write                            the card writer ending its pipeline
#   share/devkit-installer/BUILD_TARGET-IMAGE_SET/   its pictures
#   bin/devkit-launcher                         starts it, reboots on status 0
#   bin/devkit-announcer                        writes /tmp/latest.txt
#   libexec/devkit-installer/launcher, xwait    the launcher proper, its wait for X
#   /home/root/xzsize/getxzsize.sh, xzindex     the size probe, by absolute path
#   /home/qc, /var/volatile/tmp                 where the probe mounts its tmpfs
#   lib/systemd/system/devkit-installer.service, devkit-announcer.service
#   lib/tmpfiles.d/devkit-installer.conf        the probe's mount points at boot
# The program reads its pictures relative to its working directory, so
# devkit-launcher passes their directory to the launcher, which runs the
# program from that directory's parent.

set(DEVKIT_PICTURE_SET ${BUILD_TARGET}-${IMAGE_SET})
set(DEVKIT_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/devkit-installer)
set(DEVKIT_LIBEXEC_SUBDIR ${CMAKE_INSTALL_LIBEXECDIR}/devkit-installer)
# The installer starts the size probe by this path whatever the prefix is;
# the probe finds xzindex beside itself.
set(DEVKIT_XZSIZE_DIR /home/root/xzsize)
set(DEVKIT_SYSTEMD_SUBDIR lib/systemd/system)
set(DEVKIT_TMPFILES_SUBDIR lib/tmpfiles.d)
# Where the announcer's unit fetches the published version from (the orvel
# board's directory on the download server; other boards set their own).
set(DEVKIT_ANNOUNCE_URL "http://${SERVER_HOST}/software/ysp2_lb_qrk4w/${BUILD_TARGET}-${IMAGE_SET}/latest.txt"
  CACHE STRING "URL of the newest version text, for the announcer's unit")

install(TARGETS swallow devkit-write RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/${DEVKIT_PICTURE_SET}/
  DESTINATION ${DEVKIT_DATA_SUBDIR}/${DEVKIT_PICTURE_SET}
  FILES_MATCHING PATTERN "*.png")

install(PROGRAMS ${CMAKE_SOURCE_DIR}/board/getxzsize.sh DESTINATION ${DEVKIT_XZSIZE_DIR})
install(TARGETS xzindex RUNTIME DESTINATION ${DEVKIT_XZSIZE_DIR})

install(PROGRAMS ${CMAKE_SOURCE_DIR}/board/announcer
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME devkit-announcer)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/board/launcher DESTINATION ${DEVKIT_LIBEXEC_SUBDIR})
install(TARGETS xwait RUNTIME DESTINATION ${DEVKIT_LIBEXEC_SUBDIR})
# The probe runs "mount -t tmpfs tmpfs /home/qc" and the same on
# /var/volatile/tmp; a plain Debian image has neither.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/devkit-installer.tmpfiles
  DESTINATION ${DEVKIT_TMPFILES_SUBDIR} RENAME devkit-installer.conf)

# The wrapper and the units name absolute paths, and the prefix is only known
# when installing (`cmake --install --prefix`, or /usr for the .deb), so they
# are written then, from the prefix in force.
install(CODE "
  set(DEVKIT_TEMPLATES \"${CMAKE_SOURCE_DIR}/packaging\")
  set(DEVKIT_STAGE \"${CMAKE_BINARY_DIR}/packaging/stage\")
  set(DEVKIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(DEVKIT_DATA_SUBDIR \"${DEVKIT_DATA_SUBDIR}\")
  set(DEVKIT_LIBEXEC_SUBDIR \"${DEVKIT_LIBEXEC_SUBDIR}\")
  set(DEVKIT_PICTURE_SET \"${DEVKIT_PICTURE_SET}\")
  set(DEVKIT_SYSTEMD_SUBDIR \"${DEVKIT_SYSTEMD_SUBDIR}\")
  set(DEVKIT_ANNOUNCE_URL \"${DEVKIT_ANNOUNCE_URL}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install-wrappers.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

# Where `cmake --install` (and the .deb) put the program and the board's
# commands:
#   bin/devkit-installer, bin/swallow           the program and its byte counter
#   bin/devkit-write                            the card writer ending its pipeline
#   bin/devkit-digest                           the archive's digest on its way to xzcat
#   bin/xzblocks                                the decoder of a resumed download
#   share/devkit-installer/BUILD_TARGET-IMAGE_SET/   its pictures
#   bin/devkit-launcher                         starts it, reboots on status 0
#   bin/devkit-announcer                        writes /tmp/latest.txt
#   libexec/devkit-installer/launcher, xwait    the launcher proper, its wait for X
#   libexec/devkit-installer/xserver            X without a display manager (devkit-xserver.service)
#   /home/root/xzsize/getxzsize.sh, xzindex     the size probe, by absolute path
#   /home/qc, /var/volatile/tmp                 where the probe mounts its tmpfs
#   lib/systemd/system/devkit-installer.service, devkit-announcer.service,
#     devkit-xserver.service
#   lib/tmpfiles.d/devkit-installer.conf        the probe's mount points at boot
#   share/man/man1/*.1.gz                       a page for each program in bin/
#   share/doc/devkit-installer/copyright, changelog.gz
#   share/lintian/overrides/devkit-installer    the board's paths, each with its reason
# The program reads its pictures relative to its working directory, so
# devkit-launcher passes their directory to the launcher, which runs the
# program from that directory's parent.

set(DEVKIT_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/devkit-installer)
set(DEVKIT_LIBEXEC_SUBDIR ${CMAKE_INSTALL_LIBEXECDIR}/devkit-installer)
# The installer starts the size probe by this path whatever the prefix is;
# the probe finds xzindex beside itself.
set(DEVKIT_XZSIZE_DIR /home/root/xzsize)
set(DEVKIT_SYSTEMD_SUBDIR lib/systemd/system)
set(DEVKIT_TMPFILES_SUBDIR lib/tmpfiles.d)

install(TARGETS swallow devkit-write devkit-digest xzblocks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/${DEVKIT_PICTURE_SET}/
  DESTINATION ${DEVKIT_DATA_SUBDIR}/${DEVKIT_PICTURE_SET}
  FILES_MATCHING PATTERN "*.png")

install(PROGRAMS ${CMAKE_SOURCE_DIR}/board/getxzsize.sh DESTINATION ${DEVKIT_XZSIZE_DIR})
install(TARGETS xzindex RUNTIME DESTINATION ${DEVKIT_XZSIZE_DIR})

install(PROGRAMS ${CMAKE_BINARY_DIR}/board/announcer
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME devkit-announcer)
install(PROGRAMS ${CMAKE_BINARY_DIR}/board/launcher DESTINATION ${DEVKIT_LIBEXEC_SUBDIR})
install(TARGETS xwait RUNTIME DESTINATION ${DEVKIT_LIBEXEC_SUBDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/xserver DESTINATION ${DEVKIT_LIBEXEC_SUBDIR})
# The probe runs "mount -t tmpfs tmpfs /home/qc" and the same on
# /var/volatile/tmp; a plain Debian image has neither.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/devkit-installer.tmpfiles
  DESTINATION ${DEVKIT_TMPFILES_SUBDIR} RENAME devkit-installer.conf)

# A manual page for every program in bin/; the package stage refuses a
# program without one. A board program of ours that comes later (the card
# writer) adds its page to packaging/man/ and its name here.
set(DEVKIT_MAN_PAGES devkit-installer devkit-launcher devkit-announcer swallow devkit-write devkit-digest xzblocks)
set(DEVKIT_DOC_STAGE ${CMAKE_BINARY_DIR}/packaging/doc)
# Debian wants the pages compressed, without a time stamp (gzip -n) so that
# two builds give the same bytes. A page names the build's card (@CARD_DEVICE@).
set(DEVKIT_COMPRESSED)
foreach(page ${DEVKIT_MAN_PAGES})
  set(gz ${DEVKIT_DOC_STAGE}/${page}.1.gz)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page}.1 ${DEVKIT_DOC_STAGE}/${page}.1.in @ONLY)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E copy ${DEVKIT_DOC_STAGE}/${page}.1.in ${DEVKIT_DOC_STAGE}/${page}.1
    COMMAND gzip -9nf ${DEVKIT_DOC_STAGE}/${page}.1
    DEPENDS ${DEVKIT_DOC_STAGE}/${page}.1.in
    VERBATIM)
  list(APPEND DEVKIT_COMPRESSED ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(package-man ALL DEPENDS ${DEVKIT_COMPRESSED})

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

# The install tree as one Debian package, for the architecture being built:
#   cmake --build BUILD --target package     (or: cd BUILD && cpack -G DEB)
# leaves BUILD/devkit-installer_VERSION_ARCH.deb. A build for another card
# than the default one says so in its version (1.05+mmcblk1), so that its
# file and its package are never taken for the SD card's.

# Debian's name for the target architecture: the toolchain's, not the host's.
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm-linux-gnueabihf$")
  set(DEVKIT_DEB_ARCH armhf)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^aarch64-linux-gnu$")
  set(DEVKIT_DEB_ARCH arm64)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^x86_64-linux-gnu$")
  set(DEVKIT_DEB_ARCH amd64)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^i386-linux-gnu$")
  set(DEVKIT_DEB_ARCH i386)
elseif(NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE DEVKIT_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT DEVKIT_DEB_ARCH)
  message(WARNING "No Debian architecture known for ${CMAKE_LIBRARY_ARCHITECTURE}; the .deb says 'unknown'")
  set(DEVKIT_DEB_ARCH unknown)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME devkit-installer)
set(DEVKIT_DEB_VERSION ${BUILT_IN_VERSION})
if(NOT CARD_DEVICE STREQUAL "/dev/mmcblk0")
  string(REGEX REPLACE "^/dev/" "" DEVKIT_CARD_NAME "${CARD_DEVICE}")
  string(REGEX REPLACE "[^A-Za-z0-9.~]+" "." DEVKIT_CARD_NAME "${DEVKIT_CARD_NAME}")
  string(APPEND DEVKIT_DEB_VERSION "+${DEVKIT_CARD_NAME}")
endif()
set(CPACK_PACKAGE_VERSION ${DEVKIT_DEB_VERSION})
# Who builds this package for the boards: the Maintainer field and the
# changelog's signature. The default is a placeholder of a reserved domain;
# a board integrator's build names its own (-DDEVKIT_MAINTAINER="Name <mail>").
set(DEVKIT_MAINTAINER "devkit-installer maintainers <devkit-installer@example.com>" CACHE STRING
  "Maintainer of the .deb, as Name <address>")
# A host without a dot (localhost) is no mail host.
if(NOT DEVKIT_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "DEVKIT_MAINTAINER '${DEVKIT_MAINTAINER}' is not 'Name <user@domain.tld>'")
endif()
set(CPACK_PACKAGE_CONTACT "${DEVKIT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DEVKIT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Full-screen installer of OS images onto the devkit board's card")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Shows a catalogue of OS images, streams the chosen one from the download\n\
server onto the card ${CARD_DEVICE} and asks to reboot. Includes the board\n\
commands it drives (swallow, getxzsize.sh with xzindex, the card writer\n\
devkit-write, devkit-digest, xzblocks), the version announcer, the launcher\n\
that reboots on the installer's exit status 0, and systemd units.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DEVKIT_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# The .deb installs under /usr; the size probe goes to its absolute place
# outside the prefix, which the DEB generator takes only through DESTDIR.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)

# Libraries come from dpkg-shlibdeps; the commands the installer and the board
# scripts start are named here, except those of essential packages (coreutils'
# sync, mv, ...; tar; sh and sed), which every Debian system has and which
# Debian forbids naming without a version. A cross build needs the target's
# objdump and the :armhf packages' shlibs (multiarch) for dpkg-shlibdeps;
# where those are missing, DEVKIT_DEB_SHLIBDEPS=OFF states the libraries by
# hand. The package stage checks the hand list against the computed one.
set(DEVKIT_DEB_COMMANDS "wget, xz-utils, mount")
# libssl3: the libcrypto of the writer's and the read-back's SHA-256;
# libsodium23: the signature checks (the list's and the update's), which the
# job takes its key for at run time; liblzma5: the block decoder of a resumed
# download (xzblocks); libexpat1: the block maps' reader (the installer's job
# and devkit-write).
set(DEVKIT_DEB_LIBRARIES "libc6, libstdc++6, libgcc-s1, libx11-6, libpng16-16, libssl3, libsodium23, liblzma5, libexpat1")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/depends-by-hand.txt
  "libraries: ${DEVKIT_DEB_LIBRARIES}\ncommands: ${DEVKIT_DEB_COMMANDS}\n")
option(DEVKIT_DEB_SHLIBDEPS "Compute the .deb's library dependencies with dpkg-shlibdeps" ON)
if(DEVKIT_DEB_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${DEVKIT_DEB_COMMANDS}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${DEVKIT_DEB_LIBRARIES}, ${DEVKIT_DEB_COMMANDS}")
endif()
# What packaging/xserver runs, for a board without a display manager: an X
# server (Xorg by default) and xauth for its cookie. A board with a display
# manager has both already.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xserver-xorg-core | xserver, xauth")

# The maintainer scripts enable the units and make the probe's mount points.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What Debian wants of every package: its copyright and changelog, and the
# lintian overrides for the board's own paths.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${DEVKIT_DOC_STAGE}/changelog.in @ONLY)
add_custom_command(OUTPUT ${DEVKIT_DOC_STAGE}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${DEVKIT_DOC_STAGE}/changelog.in ${DEVKIT_DOC_STAGE}/changelog
  COMMAND gzip -9nf ${DEVKIT_DOC_STAGE}/changelog
  DEPENDS ${DEVKIT_DOC_STAGE}/changelog.in
  VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${DEVKIT_DOC_STAGE}/changelog.gz)
install(FILES ${DEVKIT_DOC_STAGE}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/devkit-installer)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME devkit-installer)

# A package goes to boards, and one built with a loopback SERVER_HOST (the
# default) would download from the board itself. That is known when the
# build is configured, so the package target of such a build refuses at
# once, before anything is compiled, and CPack is left out; the simulator's
# tests, whose server is on loopback, say so with the option. A port after
# the host (10.0.2.100:8080, [::1]:8080) counts for nothing here.
option(DEVKIT_ALLOW_LOOPBACK_PACKAGE "Allow a .deb whose download server SERVER_HOST is loopback" OFF)
string(TOLOWER "${SERVER_HOST}" DEVKIT_HOST_LOWER)
if(DEVKIT_HOST_LOWER MATCHES "^\\[(.*)\\](:[0-9]*)?$")
  set(DEVKIT_HOST_LOWER "${CMAKE_MATCH_1}")
elseif(DEVKIT_HOST_LOWER MATCHES "^([^:]*):[0-9]*$")
  set(DEVKIT_HOST_LOWER "${CMAKE_MATCH_1}")
endif()
if(DEVKIT_HOST_LOWER MATCHES "^(127\\.[0-9.]*|0\\.0\\.0\\.0|0|localhost|.*\\.localhost|localhost\\..*|ip6-localhost|ip6-loopback|::1|::ffff:127\\..*)\\.?$"
   AND NOT DEVKIT_ALLOW_LOOPBACK_PACKAGE)
  set(DEVKIT_LOOPBACK_REFUSAL "SERVER_HOST is ${SERVER_HOST}: this package would download its images from the board itself. Configure with -DSERVER_HOST=<download server>, or -DDEVKIT_ALLOW_LOOPBACK_PACKAGE=ON for a package meant for the simulator.")
  message(STATUS "No package from this build: ${DEVKIT_LOOPBACK_REFUSAL}")
  # a package configuration left by an earlier configure would make one anyway
  file(REMOVE ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
  add_custom_target(package
    COMMAND ${CMAKE_COMMAND} -E echo "${DEVKIT_LOOPBACK_REFUSAL}"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
else()
  include(CPack)
endif()

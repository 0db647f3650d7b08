# Runs at install time (install(SCRIPT) from install.cmake): writes the
# launcher wrapper and the systemd units with the prefix now in force, then
# installs them like any other file (DESTDIR honoured, listed in the manifest).

function(devkit_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

devkit_full_path(DEVKIT_FULL_BINDIR "${DEVKIT_BINDIR}")
devkit_full_path(DEVKIT_FULL_DATADIR "${DEVKIT_DATA_SUBDIR}")
devkit_full_path(DEVKIT_FULL_LIBEXECDIR "${DEVKIT_LIBEXEC_SUBDIR}")
devkit_full_path(DEVKIT_FULL_SYSTEMDDIR "${DEVKIT_SYSTEMD_SUBDIR}")
set(DEVKIT_INSTALLER "${DEVKIT_FULL_BINDIR}/devkit-installer")
set(DEVKIT_PICTURES "${DEVKIT_FULL_DATADIR}/${DEVKIT_PICTURE_SET}")
set(DEVKIT_LAUNCHER "${DEVKIT_FULL_LIBEXECDIR}/launcher")
set(DEVKIT_ANNOUNCER "${DEVKIT_FULL_BINDIR}/devkit-announcer")

foreach(name devkit-launcher devkit-installer.service devkit-announcer.service devkit-xserver.service)
  configure_file("${DEVKIT_TEMPLATES}/${name}.in" "${DEVKIT_STAGE}/${name}" @ONLY)
endforeach()

file(INSTALL DESTINATION "${DEVKIT_FULL_BINDIR}" TYPE PROGRAM FILES "${DEVKIT_STAGE}/devkit-launcher")
file(INSTALL DESTINATION "${DEVKIT_FULL_SYSTEMDDIR}" TYPE FILE
  FILES "${DEVKIT_STAGE}/devkit-installer.service" "${DEVKIT_STAGE}/devkit-announcer.service"
        "${DEVKIT_STAGE}/devkit-xserver.service")

# The size probe's mount points, outside the prefix like the probe itself.
# Made here because install() cannot give a directory the sticky bit that a
# tmp directory needs.
foreach(dir /home/qc /var/volatile/tmp)
  if(NOT IS_DIRECTORY "$ENV{DESTDIR}${dir}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${dir}")
    if(dir STREQUAL "/var/volatile/tmp")
      execute_process(COMMAND chmod 1777 "$ENV{DESTDIR}${dir}")
    endif()
  endif()
endforeach()

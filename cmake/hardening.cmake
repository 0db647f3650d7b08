# Debian's hardening for what goes into the package: the flags dpkg-buildflags
# gives with every hardening feature (stack protector, fortified functions,
# relro and bind-now), so that lintian finds each binary hardened. Only in an
# optimised build without the sanitizers: fortify needs optimisation, and the
# sanitizers bring checks of their own. The optimisation and debug levels
# stay the build type's. The tests and benchmarks are no part of the package
# and are built without them (devkit_hardening_end, called before their
# directories): they link the same hardened libraries.
option(DEVKIT_HARDENING "Build with dpkg-buildflags' hardening flags" ON)
find_program(DEVKIT_DPKG_BUILDFLAGS dpkg-buildflags)
if(DEVKIT_HARDENING AND DEVKIT_DPKG_BUILDFLAGS AND NOT DEVKIT_SANITIZE
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  # The target's flags, not the host's: a cross build names its architecture
  # (an amd64 host's -fcf-protection means nothing to an ARM compiler).
  set(DEVKIT_HARDENING_ENV "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all")
  if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(arch)
      list(APPEND DEVKIT_HARDENING_ENV "DEB_HOST_ARCH=${arch}")
    endif()
  endif()
  function(devkit_buildflags out name)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${DEVKIT_HARDENING_ENV}
                            ${DEVKIT_DPKG_BUILDFLAGS} --get ${name}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g[0-9]*|O[0-9sz]?)$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  devkit_buildflags(DEVKIT_HARDENING_CPPFLAGS CPPFLAGS)
  devkit_buildflags(DEVKIT_HARDENING_CXXFLAGS CXXFLAGS)
  devkit_buildflags(DEVKIT_HARDENING_LDFLAGS LDFLAGS)
  add_compile_options(${DEVKIT_HARDENING_CPPFLAGS} ${DEVKIT_HARDENING_CXXFLAGS})
  add_link_options(${DEVKIT_HARDENING_LDFLAGS})
endif()

# Takes the hardening flags off the directories added from here on.
function(devkit_hardening_end)
  if(DEVKIT_HARDENING_CPPFLAGS OR DEVKIT_HARDENING_CXXFLAGS OR DEVKIT_HARDENING_LDFLAGS)
    get_directory_property(options COMPILE_OPTIONS)
    list(REMOVE_ITEM options ${DEVKIT_HARDENING_CPPFLAGS} ${DEVKIT_HARDENING_CXXFLAGS})
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
    get_directory_property(options LINK_OPTIONS)
    list(REMOVE_ITEM options ${DEVKIT_HARDENING_LDFLAGS})
    set_directory_properties(PROPERTIES LINK_OPTIONS "${options}")
  endif()
endfunction()

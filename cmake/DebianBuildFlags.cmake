# Compiles and links with the flags Debian builds its packages with, as
# dpkg-buildflags gives them with every hardening feature on: stack
# protector, _FORTIFY_SOURCE, format checks, full RELRO with immediate
# binding (BIND_NOW). The package is made from this build, so its
# executables carry the same hardening as a distribution's.
#
# Optimisation and debug information stay with CMAKE_BUILD_TYPE. Off when
# the caller passes the flags itself (debian/rules: dpkg-buildpackage puts
# them in CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS) and for the fuzz build,
# whose sanitizers bring their own checks.
option(TARNWICK_DEBIAN_BUILD_FLAGS "Build with dpkg-buildflags' flags and full hardening" ON)

function(tarnwick_debian_build_flag_list kind out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed; install dpkg-dev "
                            "or configure with -DTARNWICK_DEBIAN_BUILD_FLAGS=OFF")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-O[0-9sgz]?$|^-g[0-9]?$")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(TARNWICK_DEBIAN_BUILD_FLAGS AND NOT TARNWICK_LIBFUZZER)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
    tarnwick_debian_build_flag_list(CPPFLAGS cppflags)
    tarnwick_debian_build_flag_list(CFLAGS cflags)
    tarnwick_debian_build_flag_list(CXXFLAGS cxxflags)
    tarnwick_debian_build_flag_list(LDFLAGS ldflags)
    # _FORTIFY_SOURCE needs the optimiser; an unoptimised debug build would
    # warn about it in every file.
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        add_compile_options(${cppflags})
    endif()
    add_compile_options("$<$<COMPILE_LANGUAGE:C>:${cflags}>" "$<$<COMPILE_LANGUAGE:CXX>:${cxxflags}>")
    add_link_options(${ldflags})
    message(STATUS "Debian build flags: ${cppflags} ${cxxflags} ${ldflags}")
endif()

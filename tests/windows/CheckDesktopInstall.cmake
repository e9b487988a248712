# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the built program into a fresh prefix and checks that desktop
# menus and the shell find it: the executables, the menu entry, the icons,
# the AppStream data, the manual pages and the bash completion.
# Run with -DBUILD_DIR=<build folder> -DPREFIX=<scratch folder>.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed: ${result}")
endif()

set(entry "${PREFIX}/share/applications/tarnwick.desktop")
foreach(installed "${PREFIX}/bin/tarnwick" "${PREFIX}/bin/tarnwick-send" "${entry}"
        "${PREFIX}/share/icons/hicolor/scalable/apps/tarnwick.svg"
        "${PREFIX}/share/icons/hicolor/16x16/apps/tarnwick.png"
        "${PREFIX}/share/icons/hicolor/128x128/apps/tarnwick.png"
        "${PREFIX}/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml"
        "${PREFIX}/share/man/man1/tarnwick.1.gz" "${PREFIX}/share/man/man1/tarnwick-send.1.gz"
        "${PREFIX}/share/bash-completion/completions/tarnwick-send")
    if(NOT EXISTS "${installed}")
        message(FATAL_ERROR "not installed: ${installed}")
    endif()
endforeach()

# Whole lines are matched: the text starts with a line break, as every line does.
file(READ "${entry}" text)
set(text "\n${text}")
foreach(pattern "\nExec=tarnwick\n" "\nIcon=tarnwick\n" "\nType=Application\n" "\nName=[^\n]"
        "\nName\\[ru\\]=[^\n]" "\nGenericName\\[ru\\]=[^\n]" "\nCategories=([^\n]*;)?Network;([^\n]*;)?Email;")
    if(NOT text MATCHES "${pattern}")
        message(FATAL_ERROR "${entry} has no line matching ${pattern}")
    endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "desktop-file-validate: ${out}")
    endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")

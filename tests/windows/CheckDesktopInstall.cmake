# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the built program into a fresh prefix and checks that desktop
# menus find it: the executable, its menu entry and its scalable icon.
# Run with -DBUILD_DIR=<build folder> -DPREFIX=<scratch folder>.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install failed: ${result}")
endif()

set(entry "${PREFIX}/share/applications/tarnwick.desktop")
foreach(installed "${PREFIX}/bin/tarnwick" "${entry}"
        "${PREFIX}/share/icons/hicolor/scalable/apps/tarnwick.svg")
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

# Fails when a source file includes a project header from a floor above its own, and when a file
# lies in a folder that has no floor. The floors, lowest first:
#   0  core/base/                                   errors, UTF-8, clock, console, ASCII, records,
#                                                   names on disk
#   1  core/net/ core/archive/ core/json/ core/platform/ core/fs/    adapters over libraries and the OS
#   2  core/config/ core/release/ core/download/ core/install/ core/files/ core/minimap/ core/play/
#      core/players/ core/self_update/              the launcher's features
#      core/launcher_core.* core/github_downloader.* core/file_manager.*    the facades over them
#   3  gui/ cli/                                    the programs over the core
# A file may include headers of its own floor and of those below it. A new folder under core/, or a
# new file directly in core/, gets its floor here first.

set(adapter_folders net archive json platform fs)
set(feature_folders config release download install files minimap play players self_update)
set(facades launcher_core github_downloader file_manager)

function(floor_of path out)
    list(JOIN adapter_folders "|" adapters)
    list(JOIN feature_folders "|" features)
    list(JOIN facades "|" facade_names)
    if(path MATCHES "^core/base/")
        set(${out} 0 PARENT_SCOPE)
    elseif(path MATCHES "^core/(${adapters})/")
        set(${out} 1 PARENT_SCOPE)
    elseif(path MATCHES "^core/(${features})/" OR path MATCHES "^core/(${facade_names})\\.[a-z]+$")
        set(${out} 2 PARENT_SCOPE)
    elseif(path MATCHES "^(gui|cli)/")
        set(${out} 3 PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/core/*.cpp" "${SOURCE_DIR}/core/*.h" "${SOURCE_DIR}/core/*.inl"
    "${SOURCE_DIR}/gui/*.cpp" "${SOURCE_DIR}/gui/*.h"
    "${SOURCE_DIR}/cli/*.cpp" "${SOURCE_DIR}/cli/*.h")
list(FILTER sources EXCLUDE REGEX "^build")

set(violations "")
set(unplaced "")
foreach(source IN LISTS sources)
    floor_of("${source}" own_floor)
    if(own_floor STREQUAL "")
        string(APPEND unplaced "  ${source}\n")
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
        # Headers are named from core/ (the include root), or from the including file's folder.
        get_filename_component(folder "${source}" DIRECTORY)
        if(EXISTS "${SOURCE_DIR}/core/${header}")
            set(target "core/${header}")
        elseif(EXISTS "${SOURCE_DIR}/${folder}/${header}")
            set(target "${folder}/${header}")
        else()
            continue() # generated or outside the project
        endif()
        floor_of("${target}" target_floor)
        if(target_floor STREQUAL "")
            continue() # reported as unplaced with its own file
        endif()
        if(target_floor GREATER own_floor)
            string(APPEND violations "  ${source} (floor ${own_floor}) includes ${target} (floor ${target_floor})\n")
        endif()
    endforeach()
endforeach()

if(unplaced)
    message(FATAL_ERROR "Files in a folder without a floor (give the folder one in ${CMAKE_CURRENT_LIST_FILE}):\n"
                        "${unplaced}")
endif()
if(violations)
    message(FATAL_ERROR "Files include headers from a floor above their own:\n${violations}")
endif()
message(STATUS "Every include goes to the same floor or one below")

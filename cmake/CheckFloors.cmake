# Fails when a source file includes a project header from a floor above its own. The floors, lowest
# first:
#   0  core/base/                                   errors, UTF-8, clock, console, ASCII, shared names
#   1  core/net/ core/archive/ core/json/ core/platform/ core/fs/    adapters over libraries and the OS
#   2  core/ (the rest)                             the launcher's services and the LauncherCore facade
#   3  gui/ cli/                                    the programs over the core
# A file may include headers of its own floor and of those below it.

function(floor_of path out)
    if(path MATCHES "^core/base/")
        set(${out} 0 PARENT_SCOPE)
    elseif(path MATCHES "^core/(net|archive|json|platform|fs)/")
        set(${out} 1 PARENT_SCOPE)
    elseif(path MATCHES "^core/")
        set(${out} 2 PARENT_SCOPE)
    else()
        set(${out} 3 PARENT_SCOPE)
    endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/core/*.cpp" "${SOURCE_DIR}/core/*.h" "${SOURCE_DIR}/core/*.inl"
    "${SOURCE_DIR}/gui/*.cpp" "${SOURCE_DIR}/gui/*.h"
    "${SOURCE_DIR}/cli/*.cpp" "${SOURCE_DIR}/cli/*.h")
list(FILTER sources EXCLUDE REGEX "^build")

set(violations "")
foreach(source IN LISTS sources)
    floor_of("${source}" own_floor)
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
        if(target_floor GREATER own_floor)
            string(APPEND violations "  ${source} (floor ${own_floor}) includes ${target} (floor ${target_floor})\n")
        endif()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "Files include headers from a floor above their own:\n${violations}")
endif()
message(STATUS "Every include goes to the same floor or one below")

# Fails when clang-tidy (the checks of .clang-tidy at the top) warns about a source of the
# project's own core/, gui/, cli/ or tools/, compiled as the build's compile_commands.json says. Two
# files are checked at a time. The static analyser runs in its shallow mode, which follows fewer
# calls into other functions: the deep one takes several times as long here.
#   cmake -DRUN_CLANG_TIDY=<run-clang-tidy> -DCLANG_TIDY=<clang-tidy> -DSOURCE_DIR=<source tree>
#         -DBUILD_DIR=<build folder> -P CheckTidy.cmake
foreach(variable RUN_CLANG_TIDY CLANG_TIDY SOURCE_DIR BUILD_DIR)
    if(NOT ${variable})
        message(FATAL_ERROR "CheckTidy.cmake needs -D${variable}=...")
    endif()
endforeach()
if(NOT EXISTS "${BUILD_DIR}/compile_commands.json")
    message(FATAL_ERROR "No ${BUILD_DIR}/compile_commands.json: configure with CMAKE_EXPORT_COMPILE_COMMANDS")
endif()

string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" source_pattern "${SOURCE_DIR}")
set(own_sources "^${source_pattern}/(core|gui|cli|tools)/")

execute_process(
    COMMAND "${RUN_CLANG_TIDY}" -clang-tidy-binary "${CLANG_TIDY}" -p "${BUILD_DIR}" -j 2 -quiet
            "-header-filter=${own_sources}"
            -extra-arg=-Xclang -extra-arg=-analyzer-config -extra-arg=-Xclang -extra-arg=mode=shallow
            "${own_sources}"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)

# run-clang-tidy colours its output and names every command it runs: only the findings are kept.
string(ASCII 27 escape)
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" command_pattern "${CLANG_TIDY}")
foreach(stream output errors)
    string(REGEX REPLACE "${escape}\\[[0-9;]*m" "" ${stream} "${${stream}}")
    string(REGEX REPLACE "(^|\n)${command_pattern} [^\n]*" "" ${stream} "${${stream}}")
    string(REGEX REPLACE "(^|\n)[0-9]+ warnings? generated\\." "" ${stream} "${${stream}}")
    string(STRIP "${${stream}}" ${stream})
endforeach()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "clang-tidy found problems (fix them, or give a reason in .clang-tidy):\n${output}\n${errors}")
endif()
message(STATUS "clang-tidy: no findings")

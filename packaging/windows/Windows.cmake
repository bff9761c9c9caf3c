# The Windows packages of zididoreradezuv.exe, made by `cpack -G "NSIS;ZIP"` in the Windows build:
#   kelmora-launcher-VERSION-setup.exe     an installer for the current user (NSIS.template.in)
#   kelmora-launcher-VERSION-portable.zip  the executable with portable.flag beside it, so that it
#                                          keeps its game installation in a folder beside itself
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kelmora Launcher")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "KelmoraLauncher")
set(CPACK_NSIS_DISPLAY_NAME "Kelmora Launcher")
set(CPACK_NSIS_PACKAGE_NAME "Kelmora Launcher")
set(CPACK_NSIS_URL_INFO_ABOUT "${KELMORA_GAME_WEBSITE_URL}")
# CPack takes NSIS.template.in from its module path before its own.
set(CPACK_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/windows")
set(CPACK_NSIS_MUI_ICON "${PROJECT_BINARY_DIR}/gui/zididoreradezuv.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_BINARY_DIR}/gui/zididoreradezuv.ico")

# The portable ZIP's one extra file: an empty portable.flag.
set(portable_extra "${CMAKE_CURRENT_BINARY_DIR}/portable")
file(MAKE_DIRECTORY "${portable_extra}")
file(TOUCH "${portable_extra}/portable.flag")
set(KELMORA_PORTABLE_EXTRA "${portable_extra}")
set(KELMORA_PACKAGE_BASE "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}")
configure_file(windows/CPackOptions.cmake.in "${CMAKE_CURRENT_BINARY_DIR}/CPackOptions.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/CPackOptions.cmake")

# `windows_packages`: both packages into packages/ of the build, the installer signed when a
# certificate is given (tools/sign-windows.sh; the executable was signed when it was linked). Made
# again only when the executable or a packaging file changed.
set(packages_dir "${PROJECT_BINARY_DIR}/packages")
set(KELMORA_SETUP "${packages_dir}/${KELMORA_PACKAGE_BASE}-setup.exe")
set(KELMORA_PORTABLE_ZIP "${packages_dir}/${KELMORA_PACKAGE_BASE}-portable.zip")
add_custom_command(OUTPUT "${KELMORA_SETUP}" "${KELMORA_PORTABLE_ZIP}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${packages_dir}"
    COMMAND "${CMAKE_CPACK_COMMAND}" -G "NSIS;ZIP" -B "${packages_dir}" --config "${PROJECT_BINARY_DIR}/CPackConfig.cmake"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${packages_dir}/_CPack_Packages"
    COMMAND "${PROJECT_SOURCE_DIR}/tools/sign-windows.sh" "${KELMORA_SETUP}"
    DEPENDS kelmora_launcher
            "${CMAKE_CURRENT_SOURCE_DIR}/windows/NSIS.template.in"
            "${CMAKE_CURRENT_SOURCE_DIR}/windows/CPackOptions.cmake.in"
            "${CMAKE_CURRENT_SOURCE_DIR}/windows/Windows.cmake"
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
    VERBATIM)
add_custom_target(windows_packages DEPENDS "${KELMORA_SETUP}" "${KELMORA_PORTABLE_ZIP}")

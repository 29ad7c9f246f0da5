# What an operator unzips: both programs and, on Windows, every DLL and plugin they load.
install(TARGETS advrestore-cli RUNTIME DESTINATION .)
if(ADVRESTORE_BUILD_GUI)
    install(TARGETS advrestore advrestore-history RUNTIME DESTINATION .)
endif()

if(WIN32)
    set(ADVRESTORE_QT_DLLS $<TARGET_FILE:Qt6::Core>)
    if(ADVRESTORE_BUILD_GUI)
        list(APPEND ADVRESTORE_QT_DLLS $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
        # Qt looks for its plugins in these folders beside the program.
        install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
        install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
    endif()
    install(FILES ${ADVRESTORE_QT_DLLS} DESTINATION .)
    # The compiler's runtime, which the programs and Qt link dynamically.
    foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                        OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT EXISTS "${runtime_path}")
            message(FATAL_ERROR "The compiler's ${runtime} was not found")
        endif()
        install(FILES ${runtime_path} DESTINATION .)
    endforeach()
    # The DLLs come with their debug sections (libstdc++ alone is 23.7 MB, 2 MB without): stripped
    # in the package as the programs are.
    if(NOT CMAKE_STRIP)
        message(FATAL_ERROR "No strip program was found for the DLLs of the package")
    endif()
    install(CODE "
        file(GLOB_RECURSE advrestore_dlls \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
        foreach(dll IN LISTS advrestore_dlls)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\" RESULT_VARIABLE stripped)
            if(NOT stripped EQUAL 0)
                message(FATAL_ERROR \"\${dll} could not be stripped\")
            endif()
        endforeach()")
    set(CPACK_SYSTEM_NAME win64)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME advrestore)
# The publisher, as the README names it; the licence the setup program shows, which the package
# carries too.
set(CPACK_PACKAGE_VENDOR "The advrestore developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
if(WIN32)
    # The setup program (NSIS, from Debian's nsis): into the folder of the office part by default,
    # a Start-menu entry named as each window, an uninstaller Windows lists; /S installs and
    # uninstalls silently, /D=folder installs elsewhere.
    list(APPEND CPACK_GENERATOR NSIS)
    set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/makensis-amd64.sh)
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "Kvorstal\\\\advrestore")
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY advrestore)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    # The product as the operator knows it, by its window's name.
    set(CPACK_NSIS_PACKAGE_NAME "Восстановление рекламы (advrestore)")
    set(CPACK_NSIS_DISPLAY_NAME "Восстановление рекламы (advrestore)")
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/src/windows/advrestore.ico)
    set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/src/windows/advrestore.ico)
    set(CPACK_NSIS_INSTALLED_ICON_NAME advrestore.exe)
    # The wizard's own pictures: the program's icon on its colour beside the first and last pages,
    # and in the corner of the others (NSIS's 164 x 314 and 150 x 57, 24-bit BMP).
    set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${PROJECT_SOURCE_DIR}/src/windows/setup-welcome.bmp)
    set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP ${PROJECT_SOURCE_DIR}/src/windows/setup-welcome.bmp)
    set(CPACK_PACKAGE_ICON ${PROJECT_SOURCE_DIR}/src/windows/setup-header.bmp)
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
    set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
    set(CPACK_PACKAGE_EXECUTABLES advrestore "Восстановление рекламы" advrestore-history "Журнал восстановлений")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
    set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
    # Settings → Apps shows the installed size; the flags are DWORDs, as Windows reads them (CPack
    # writes them as strings first). The backslashes are read twice, here and in CPackConfig.cmake,
    # which passes double quotes on unescaped: NSIS's single quotes instead.
    set(ADVRESTORE_UNINSTALL_KEY
        "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\advrestore")
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
        SectionGetSize 0 $0
        WriteRegDWORD SHCTX '${ADVRESTORE_UNINSTALL_KEY}' 'EstimatedSize' $0
        WriteRegDWORD SHCTX '${ADVRESTORE_UNINSTALL_KEY}' 'NoModify' 1
        WriteRegDWORD SHCTX '${ADVRESTORE_UNINSTALL_KEY}' 'NoRepair' 1")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Repairs the advertising database of a broadcasting installation")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageOptions.cmake)
set(CPACK_STRIP_FILES ON)
include(CPack)

# What an operator unzips: both programs and, on Windows, every DLL and plugin they load.
install(TARGETS advrestore-cli RUNTIME DESTINATION .)
if(ADVRESTORE_BUILD_GUI)
    install(TARGETS advrestore RUNTIME DESTINATION .)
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
    set(CPACK_SYSTEM_NAME win64)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME advrestore)
set(CPACK_PACKAGE_VENDOR advrestore)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Repairs the advertising database of a broadcasting installation")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

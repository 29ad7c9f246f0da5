# Read by cpack for each of its generators: the setup program installs into a folder of its own
# choosing, with no top-level folder inside it.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()

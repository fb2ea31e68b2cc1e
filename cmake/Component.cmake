# tembry_component(NAME SOURCES ... [DEPENDS ...] [PRIVATE_DEPENDS ...])
# One library per component: target tembry_NAME (alias tembry::NAME), public headers under
# src/NAME/include/tembry/NAME/.
function(tembry_component name)
    cmake_parse_arguments(arg "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    string(REPLACE "-" "_" target "tembry_${name}")
    if(arg_SOURCES)
        add_library(${target} STATIC ${arg_SOURCES})
        target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
        target_link_libraries(${target} PUBLIC ${arg_DEPENDS} PRIVATE ${arg_PRIVATE_DEPENDS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
        target_link_libraries(${target} INTERFACE ${arg_DEPENDS})
    endif()
    add_library(tembry::${name} ALIAS ${target})
endfunction()

# tembry_program(NAME OUTPUT_NAME SOURCES ... DEPENDS ... [DESCRIPTION text]): a program whose file
# name is kept the same on every platform (tembry.exe, tembry-gui.exe), so releases and messages
# match everywhere. On Windows it carries the icon, version information and manifest.
function(tembry_program target)
    cmake_parse_arguments(arg "" "OUTPUT_NAME;DESCRIPTION" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${target} ${arg_SOURCES})
    if(WIN32)
        tembry_windows_resources(${target} "${arg_OUTPUT_NAME}" "${arg_DESCRIPTION}")
    endif()
    target_link_libraries(${target} PRIVATE ${arg_DEPENDS})
    if(arg_OUTPUT_NAME)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME "${arg_OUTPUT_NAME}" SUFFIX "")
    endif()
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
    # The linker's own account of what went into the program, from which its third-party notices
    # are made and checked (scripts/notices); the program's bytes do not change.
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/link-maps")
    target_link_options(${target} PRIVATE
        "LINKER:-Map=${CMAKE_BINARY_DIR}/link-maps/$<TARGET_FILE_NAME:${target}>.map")
    if(TEMBRY_SPLIT_DEBUG)
        tembry_split_debug(${target})
    endif()
endfunction()

# TEMBRY_SPLIT_DEBUG (the Windows release): each program's debug information moves into a file of
# its own beside it, {program}.debug, kept for crash analysis; the program keeps only its name and
# checksum (a GNU debug link), which debuggers follow. The size of what ships is printed.
option(TEMBRY_SPLIT_DEBUG "Strip the programs, keeping their debug information beside them" OFF)
function(tembry_split_debug target)
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "TEMBRY_SPLIT_DEBUG needs objcopy")
    endif()
    # The debug link holds the file name alone, so both steps run beside the program. objcopy
    # writes the time into the PE header of what it writes, unless SOURCE_DATE_EPOCH gives one:
    # zero, as the linker leaves it.
    set(objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE_NAME:${target}>"
                "$<TARGET_FILE_NAME:${target}>.debug"
        COMMAND ${objcopy} --strip-all
                "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug" "$<TARGET_FILE_NAME:${target}>"
        COMMAND "${CMAKE_COMMAND}" -DFILE=$<TARGET_FILE:${target}>
                -P "${PROJECT_SOURCE_DIR}/cmake/report_size.cmake"
        WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
        VERBATIM)
endfunction()

# Windows resources: the icon (TEMBRY_ICON, or the theme's application icon with 16, 24, 32, 48 and
# 256 px images, drawn at build time by src/theme), the version information (TEMBRY_FILE_VERSION,
# four numbers up to 65535) and the application manifest.
set(TEMBRY_ICON "" CACHE FILEPATH "Icon of the programs (.ico); the theme's icon when empty")
set(TEMBRY_APPLICATION_ICON "${CMAKE_BINARY_DIR}/generated/windows/tembry.ico")
set(TEMBRY_FILE_VERSION "0.0.0.0" CACHE STRING "Version information of the Windows programs: a.b.c.d")
function(tembry_windows_resources target output_name description)
    if(NOT TEMBRY_FILE_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
        message(FATAL_ERROR "TEMBRY_FILE_VERSION must be four numbers a.b.c.d: ${TEMBRY_FILE_VERSION}")
    endif()
    set(dir "${CMAKE_SOURCE_DIR}/cmake/windows")
    set(icon "${TEMBRY_ICON}")
    if(icon STREQUAL "")
        set(icon "${TEMBRY_APPLICATION_ICON}")
        add_dependencies(${target} tembry_application_icon)
    endif()
    if(description STREQUAL "")
        set(description "Tembry Developer")
    endif()
    set(TEMBRY_RC_OUTPUT_NAME "${output_name}")
    set(TEMBRY_RC_DESCRIPTION "${description}")
    set(TEMBRY_RC_ICON "${icon}")
    set(TEMBRY_RC_MANIFEST "${dir}/program.manifest")
    string(REPLACE "." "," TEMBRY_RC_VERSION_COMMAS "${TEMBRY_FILE_VERSION}")
    set(rc "${CMAKE_BINARY_DIR}/generated/windows/${target}.rc")
    configure_file("${dir}/program.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${icon}" "${dir}/program.manifest")
endfunction()

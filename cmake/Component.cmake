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

# tembry_program(NAME OUTPUT_NAME SOURCES ... DEPENDS ...): a program whose file name is kept the
# same on every platform (tembry.exe, tembry-gui.exe), so releases and messages match everywhere.
function(tembry_program target)
    cmake_parse_arguments(arg "" "OUTPUT_NAME" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${target} ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_DEPENDS})
    if(arg_OUTPUT_NAME)
        set_target_properties(${target} PROPERTIES OUTPUT_NAME "${arg_OUTPUT_NAME}" SUFFIX "")
    endif()
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endfunction()

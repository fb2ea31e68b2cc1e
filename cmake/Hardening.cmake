# The compiler's and the linker's hardening, on every program and library of the build.
# scripts/check-hardening reads the built programs and fails when one of these is missing.
#
# _FORTIFY_SOURCE checks the sizes of the C library's copies and writes where the compiler knows
# them; it needs an optimised build (the C libraries' headers ignore it, and glibc warns, without
# one). So it is on in the optimised builds (the releases, the benchmarks), off in the Debug builds
# (dev, windows), and off under the sanitizers, which check those calls themselves and would lose
# sight of the writes that the fortified copies stop first.
set(_tembry_optimised "$<NOT:$<CONFIG:Debug>>")
if(TEMBRY_SANITIZE)
    set(_tembry_fortify OFF)
else()
    set(_tembry_fortify ON)
endif()

if(WIN32)
    # A stack canary in every function with an array or an address taken (libssp, linked
    # statically by the compiler's driver); ASLR with 64-bit entropy and DEP. (GNU ld 2.40 sets the
    # three flags by default; they are given so that no linker default can drop them.)
    # Control Flow Guard is not there: GCC 12 (and 13) has no option for it ("-mguard=cf" is
    # unrecognised), only clang with lld can emit its tables.
    # The option goes to the link as well: there the compiler's driver adds libssp, which holds
    # the canary's check and the fortified copies (mingw-w64's C library has neither).
    add_compile_options(-fstack-protector-strong)
    add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
    if(_tembry_fortify)
        add_compile_definitions("$<${_tembry_optimised}:_FORTIFY_SOURCE=2>")
    endif()
else()
    # The distribution's hardening: a position-independent program (ASLR), read-only relocations
    # bound at start (full RELRO: no writable GOT), stack canaries, stack clash probes, CET's
    # indirect-branch and return checks, and libstdc++'s bounds checks (operator[], front, back).
    add_compile_options(-fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
    if(_tembry_fortify)
        add_compile_definitions("$<${_tembry_optimised}:_FORTIFY_SOURCE=2>")
    endif()
endif()

# tembry_harden_program(TARGET): a program that a user may start from a folder that others can
# write into (tembry.exe from the Downloads folder, tembry-release.exe from wherever a publisher
# saved it). On Windows:
#  - the start mitigations (src/platform/windows/start_mitigations.cpp) are linked in and run
#    before anything else: the DLL search limited to the system folder, and so on;
#  - every DLL it imports but kernel32.dll and msvcrt.dll is delay-loaded. The loader binds the
#    imports of the program before any of its code runs, searching the program's own folder first
#    for any DLL that is not one of Windows' known DLLs; GNU ld cannot write the load
#    configuration's dependent-load flag that would limit that search. A delay-loaded DLL is loaded
#    by its bare name on first use, when the DLL search is already limited to the system folder.
#    kernel32.dll and msvcrt.dll are needed before the program's first instruction and are known
#    DLLs on every Windows: the loader takes them from the system folder alone.
set(TEMBRY_DIRECT_IMPORTS kernel32 msvcrt CACHE INTERNAL
    "DLLs imported directly by the hardened programs (known DLLs); every other import is delay-loaded")
function(tembry_harden_program target)
    if(NOT WIN32)
        return()
    endif()
    _tembry_delay_import_libraries(delay_dir)
    _tembry_name_system_libraries()
    target_link_options(${target} PRIVATE "-Wl,--undefined=tembry_start_mitigations_callback")
    # The delay-import libraries carry the system's import libraries' names and come first on the
    # library path, so that every -lNAME of the link (the libraries', the compiler's defaults)
    # takes them. The path is relative to the build folder, where Ninja links: the linker orders
    # the import tables' pieces by the names of the files they come from, so an absolute path
    # would place them by the folder's name (before or after the compiler's /usr/... libraries)
    # and the program would change with the folder it was built in.
    file(RELATIVE_PATH relative "${CMAKE_BINARY_DIR}" "${delay_dir}")
    target_link_options(${target} BEFORE PRIVATE "-L${relative}")
endfunction()

# Makes, once per build folder, a delay-import library for every import library of the
# cross-compiler's that names a system DLL, except the direct imports: lib{name}.a, whose
# functions load {name}.dll on first use through the C run time's delay-load helper.
function(_tembry_delay_import_libraries out_dir)
    set(dir "${CMAKE_BINARY_DIR}/delay-import")
    set(${out_dir} "${dir}" PARENT_SCOPE)
    if(EXISTS "${dir}/done")
        return()
    endif()
    find_program(TEMBRY_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
    find_program(TEMBRY_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
    set(system_libs /usr/x86_64-w64-mingw32/lib)
    file(MAKE_DIRECTORY "${dir}")
    # The imports that the programs' libraries and the compiler's driver name.
    set(names advapi32 bcrypt comdlg32 crypt32 dinput8 dwmapi gdi32 imm32 ole32 oleaut32 opengl32
              secur32 setupapi shell32 shlwapi user32 uxtheme version winhttp winmm winspool ws2_32
              wldap32 iphlpapi normaliz userenv)
    foreach(name IN LISTS names)
        set(lib "${system_libs}/lib${name}.a")
        if(NOT EXISTS "${lib}")
            continue()
        endif()
        execute_process(COMMAND "${TEMBRY_DLLTOOL}" --identify "${lib}" OUTPUT_VARIABLE dll
                        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0 OR dll MATCHES "\n")
            message(FATAL_ERROR "${lib} is not the import library of one DLL")
        endif()
        # Functions have a thunk (T) beside their import pointer (I); data cannot be delay-loaded.
        execute_process(COMMAND "${TEMBRY_NM}" --defined-only "${lib}"
                        COMMAND awk [[$2 == "T" { t[$3] = 1 }
                                      $2 == "I" { sub(/^__imp_/, "", $3); i[$3] = 1 }
                                      END { for (n in t) if (n in i) print n }]]
                        COMMAND sort
                        OUTPUT_VARIABLE functions COMMAND_ERROR_IS_FATAL ANY)
        set(def "LIBRARY \"${dll}\"\nEXPORTS\n${functions}")
        file(WRITE "${dir}/${name}.def" "${def}")
        # Names relative to the folder and a fixed prefix for dlltool's members (its default holds
        # the process id): the symbols it makes from them reach the program's debug information,
        # which a reproducible release keeps the same whatever the folder and the run.
        execute_process(COMMAND "${TEMBRY_DLLTOOL}" --input-def "${name}.def" --dllname "${dll}"
                                --temp-prefix "tembry_${name}" --output-delaylib "lib${name}.a"
                        WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "cannot make the delay-import library of ${dll}: ${err}")
        endif()
    endforeach()
    file(WRITE "${dir}/done" "")
endfunction()

# pkg-config's targets name the system's import libraries by their paths
# (/usr/x86_64-w64-mingw32/lib/libuser32.a), which no library path can redirect: they are named
# by their short names instead (-luser32), which every program resolves as before and the
# hardened programs to their delay-import libraries.
function(_tembry_name_system_libraries)
    get_directory_property(targets DIRECTORY "${CMAKE_SOURCE_DIR}" IMPORTED_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(libraries ${target} INTERFACE_LINK_LIBRARIES)
        if(NOT libraries)
            continue()
        endif()
        set(named "")
        foreach(library IN LISTS libraries)
            # (Two ifs: the match's group is read only after the match.)
            if(library MATCHES "^/usr/x86_64-w64-mingw32/lib/lib([A-Za-z0-9_]+)\\.a$")
                if(EXISTS "${CMAKE_BINARY_DIR}/delay-import/lib${CMAKE_MATCH_1}.a")
                    set(library "${CMAKE_MATCH_1}")
                endif()
            endif()
            list(APPEND named "${library}")
        endforeach()
        set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${named}")
    endforeach()
endfunction()

# Build settings: the values the product is built with. Every one is a cache variable of the same
# name, checked here and compiled into one generated header.
#
# The development profile (presets dev, asan) points at the local stand-in service on 127.0.0.1 and
# at release keys, a crash-report key and a local certificate authority that are generated on the
# first configure into the build tree. Their private halves never leave the build tree.
# The release profile refuses to configure unless every setting is given explicitly.

set(TEMBRY_PROFILE "development" CACHE STRING "development or release")
set_property(CACHE TEMBRY_PROFILE PROPERTY STRINGS development release)

set(_tembry_settings
    TEMBRY_PRODUCTION_BASE_URL
    TEMBRY_PRODUCTION_DISCORD_CLIENT_ID
    TEMBRY_STAGING_BASE_URL
    TEMBRY_STAGING_DISCORD_CLIENT_ID
    TEMBRY_DISCORD_ORIGIN
    TEMBRY_RELEASE_KEY_ONLINE
    TEMBRY_RELEASE_KEY_BACKUP
    TEMBRY_CRASH_REPORT_HOST
    TEMBRY_CRASH_REPORT_PROJECT_ID
    TEMBRY_CRASH_REPORT_PUBLIC_KEY
    TEMBRY_EXTRA_CA_FILE)

set(TEMBRY_DEV_PROFILE_DIR "${CMAKE_BINARY_DIR}/dev-profile")
set(TEMBRY_DEV_SERVICE_PORT 47613)

if(TEMBRY_PROFILE STREQUAL "release")
    foreach(name IN LISTS _tembry_settings)
        if(NOT DEFINED ${name})
            message(FATAL_ERROR "release profile: ${name} must be given explicitly (-D${name}=...)")
        endif()
    endforeach()
elseif(TEMBRY_PROFILE STREQUAL "development")
    find_program(TEMBRY_OPENSSL openssl REQUIRED)
    file(MAKE_DIRECTORY "${TEMBRY_DEV_PROFILE_DIR}")

    # An Ed25519 key pair per release key; the public half is the raw 32-byte point.
    foreach(key online backup)
        set(pem "${TEMBRY_DEV_PROFILE_DIR}/release-key-${key}.pem")
        if(NOT EXISTS "${pem}")
            execute_process(COMMAND "${TEMBRY_OPENSSL}" genpkey -algorithm ED25519 -out "${pem}"
                            RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "could not generate the development ${key} release key")
            endif()
            file(CHMOD "${pem}" PERMISSIONS OWNER_READ OWNER_WRITE)
        endif()
        execute_process(COMMAND "${TEMBRY_OPENSSL}" pkey -in "${pem}" -pubout -outform DER
                        OUTPUT_FILE "${TEMBRY_DEV_PROFILE_DIR}/release-key-${key}.pub.der"
                        RESULT_VARIABLE rc ERROR_QUIET)
        file(READ "${TEMBRY_DEV_PROFILE_DIR}/release-key-${key}.pub.der" der HEX)
        string(LENGTH "${der}" len)
        if(NOT rc EQUAL 0 OR NOT len EQUAL 88)
            message(FATAL_ERROR "could not read the development ${key} release public key")
        endif()
        string(SUBSTRING "${der}" 24 64 _tembry_dev_key_${key})
    endforeach()

    set(secret_file "${TEMBRY_DEV_PROFILE_DIR}/crash-report-public-key")
    if(NOT EXISTS "${secret_file}")
        execute_process(COMMAND "${TEMBRY_OPENSSL}" rand -hex 16 OUTPUT_FILE "${secret_file}"
                        RESULT_VARIABLE rc)
    endif()
    file(STRINGS "${secret_file}" _tembry_dev_crash_key LIMIT_COUNT 1)

    # A local certificate authority and a server certificate for 127.0.0.1 and localhost, used by
    # the stand-in service and the tests' HTTPS servers; the client trusts it through the extra CA.
    # RSA rather than ECDSA: Wine's certificate check refuses some valid ECDSA signatures (one CA
    # in about ten made here), which would make the Windows build's HTTPS tests fail at random.
    set(ca_key "${TEMBRY_DEV_PROFILE_DIR}/ca.key")
    set(ca_pem "${TEMBRY_DEV_PROFILE_DIR}/ca.pem")
    set(server_key "${TEMBRY_DEV_PROFILE_DIR}/server.key")
    set(server_pem "${TEMBRY_DEV_PROFILE_DIR}/server.pem")
    if(NOT EXISTS "${server_pem}")
        set(ext "${TEMBRY_DEV_PROFILE_DIR}/server.ext")
        # 127.0.0.1 is a DNS name as well: curl's Schannel backend (Windows) checks a server
        # against a given CA file by DNS names only, and would refuse the address otherwise.
        file(WRITE "${ext}" "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        execute_process(
            COMMAND "${TEMBRY_OPENSSL}" req -x509 -newkey rsa:2048 -nodes
                    -keyout "${ca_key}" -out "${ca_pem}" -days 3650 -subj "/CN=Tembry development CA"
                    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
            COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
        execute_process(
            COMMAND "${TEMBRY_OPENSSL}" req -newkey rsa:2048 -nodes
                    -keyout "${server_key}" -out "${TEMBRY_DEV_PROFILE_DIR}/server.csr" -subj "/CN=127.0.0.1"
            COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
        execute_process(
            COMMAND "${TEMBRY_OPENSSL}" x509 -req -in "${TEMBRY_DEV_PROFILE_DIR}/server.csr" -CA "${ca_pem}"
                    -CAkey "${ca_key}" -CAcreateserial -out "${server_pem}" -days 3650 -extfile "${ext}"
            COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET ERROR_QUIET)
    endif()

    set(dev_url "https://127.0.0.1:${TEMBRY_DEV_SERVICE_PORT}")
    set(TEMBRY_PRODUCTION_BASE_URL "${dev_url}" CACHE STRING "")
    set(TEMBRY_PRODUCTION_DISCORD_CLIENT_ID "1000000000000000001" CACHE STRING "")
    set(TEMBRY_STAGING_BASE_URL "https://127.0.0.1:47614" CACHE STRING "")
    set(TEMBRY_STAGING_DISCORD_CLIENT_ID "1000000000000000002" CACHE STRING "")
    set(TEMBRY_DISCORD_ORIGIN "${dev_url}" CACHE STRING "")
    set(TEMBRY_RELEASE_KEY_ONLINE "${_tembry_dev_key_online}" CACHE STRING "")
    set(TEMBRY_RELEASE_KEY_BACKUP "${_tembry_dev_key_backup}" CACHE STRING "")
    set(TEMBRY_CRASH_REPORT_HOST "127.0.0.1:${TEMBRY_DEV_SERVICE_PORT}" CACHE STRING "")
    set(TEMBRY_CRASH_REPORT_PROJECT_ID "1" CACHE STRING "")
    set(TEMBRY_CRASH_REPORT_PUBLIC_KEY "${_tembry_dev_crash_key}" CACHE STRING "")
    set(TEMBRY_EXTRA_CA_FILE "${ca_pem}" CACHE STRING "")
else()
    message(FATAL_ERROR "TEMBRY_PROFILE must be development or release, not ${TEMBRY_PROFILE}")
endif()

function(_tembry_check_url name)
    if(NOT "${${name}}" MATCHES "^https://[^/]" OR "${${name}}" MATCHES "/$")
        message(FATAL_ERROR "${name} must begin with https:// and must not end with /: ${${name}}")
    endif()
endfunction()
function(_tembry_check_hex name digits)
    if(NOT "${${name}}" MATCHES "^[0-9a-fA-F]+$")
        message(FATAL_ERROR "${name} must be ${digits} hex digits: ${${name}}")
    endif()
    string(LENGTH "${${name}}" len)
    if(NOT len EQUAL ${digits})
        message(FATAL_ERROR "${name} must be ${digits} hex digits, not ${len}")
    endif()
endfunction()
function(_tembry_check_nonempty name)
    if("${${name}}" STREQUAL "")
        message(FATAL_ERROR "${name} must not be empty")
    endif()
endfunction()

_tembry_check_url(TEMBRY_PRODUCTION_BASE_URL)
_tembry_check_url(TEMBRY_STAGING_BASE_URL)
_tembry_check_url(TEMBRY_DISCORD_ORIGIN)
# A Discord application id is a decimal number of 19 digits.
function(_tembry_check_discord_id name)
    if(NOT "${${name}}" MATCHES "^[1-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
        message(FATAL_ERROR "${name} must be a Discord application id, a decimal number of 19 digits: ${${name}}")
    endif()
endfunction()
_tembry_check_discord_id(TEMBRY_PRODUCTION_DISCORD_CLIENT_ID)
_tembry_check_discord_id(TEMBRY_STAGING_DISCORD_CLIENT_ID)
_tembry_check_hex(TEMBRY_RELEASE_KEY_ONLINE 64)
_tembry_check_hex(TEMBRY_RELEASE_KEY_BACKUP 64)
_tembry_check_hex(TEMBRY_CRASH_REPORT_PUBLIC_KEY 32)
_tembry_check_nonempty(TEMBRY_CRASH_REPORT_PROJECT_ID)
if(NOT TEMBRY_CRASH_REPORT_HOST MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "TEMBRY_CRASH_REPORT_HOST must be host[:port]: ${TEMBRY_CRASH_REPORT_HOST}")
endif()
if(NOT TEMBRY_EXTRA_CA_FILE STREQUAL "" AND NOT EXISTS "${TEMBRY_EXTRA_CA_FILE}")
    message(FATAL_ERROR "TEMBRY_EXTRA_CA_FILE names a missing file: ${TEMBRY_EXTRA_CA_FILE}")
endif()
if(TEMBRY_PROFILE STREQUAL "release")
    # A release trusts the system's roots alone: an extra CA built into every installed copy could
    # never be withdrawn, and would vouch for any server its holder cared to name.
    if(NOT TEMBRY_EXTRA_CA_FILE STREQUAL "")
        message(FATAL_ERROR "release profile: TEMBRY_EXTRA_CA_FILE must be empty, not ${TEMBRY_EXTRA_CA_FILE}")
    endif()
    # The crash-report service's project id is a number; a release key that stands twice leaves
    # no second key to fall back on when one is lost.
    if(NOT TEMBRY_CRASH_REPORT_PROJECT_ID MATCHES "^[0-9]+$")
        message(FATAL_ERROR "release profile: TEMBRY_CRASH_REPORT_PROJECT_ID must be a number: ${TEMBRY_CRASH_REPORT_PROJECT_ID}")
    endif()
    string(TOLOWER "${TEMBRY_RELEASE_KEY_ONLINE}" _tembry_online)
    string(TOLOWER "${TEMBRY_RELEASE_KEY_BACKUP}" _tembry_backup)
    if(_tembry_online STREQUAL _tembry_backup)
        message(FATAL_ERROR "release profile: TEMBRY_RELEASE_KEY_ONLINE and TEMBRY_RELEASE_KEY_BACKUP must be two different keys")
    endif()
endif()

function(_tembry_hex_to_bytes hex out)
    string(TOLOWER "${hex}" hex)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
    string(REGEX REPLACE ", $" "" bytes "${bytes}")
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
_tembry_hex_to_bytes("${TEMBRY_RELEASE_KEY_ONLINE}" TEMBRY_RELEASE_KEY_ONLINE_BYTES)
_tembry_hex_to_bytes("${TEMBRY_RELEASE_KEY_BACKUP}" TEMBRY_RELEASE_KEY_BACKUP_BYTES)
string(TOLOWER "${TEMBRY_CRASH_REPORT_PUBLIC_KEY}" TEMBRY_CRASH_REPORT_PUBLIC_KEY_LOWER)

set(TEMBRY_GENERATED_INCLUDE_DIR "${CMAKE_BINARY_DIR}/generated/include")
configure_file("${CMAKE_CURRENT_LIST_DIR}/settings.hpp.in"
               "${TEMBRY_GENERATED_INCLUDE_DIR}/tembry/settings.hpp" @ONLY)
if(TEMBRY_PROFILE STREQUAL "development")
    configure_file("${CMAKE_CURRENT_LIST_DIR}/dev_profile.hpp.in"
                   "${CMAKE_BINARY_DIR}/generated/dev/tembry/dev_profile.hpp" @ONLY)
endif()

# The record of the settings compiled into the launcher program, one NAME=value line each: the
# profile, then every setting (release keys and the crash-report key in lower case).
set(TEMBRY_SETTINGS_RECORD_LINES "    \"TEMBRY_PROFILE=${TEMBRY_PROFILE}\\n\"\n")
foreach(name IN LISTS _tembry_settings)
    set(value "${${name}}")
    if(name MATCHES "_KEY_|PUBLIC_KEY$")
        string(TOLOWER "${value}" value)
    endif()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND TEMBRY_SETTINGS_RECORD_LINES "    \"${name}=${value}\\n\"\n")
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings_record.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/build_settings_record.cpp" @ONLY)
set(TEMBRY_SETTINGS_RECORD_SOURCE "${CMAKE_BINARY_DIR}/generated/build_settings_record.cpp")

add_library(tembry_settings INTERFACE)
target_include_directories(tembry_settings INTERFACE "${TEMBRY_GENERATED_INCLUDE_DIR}")
add_library(tembry::settings ALIAS tembry_settings)
if(TEMBRY_PROFILE STREQUAL "development")
    add_library(tembry_dev_profile INTERFACE)
    target_include_directories(tembry_dev_profile INTERFACE "${CMAKE_BINARY_DIR}/generated/dev")
    add_library(tembry::dev-profile ALIAS tembry_dev_profile)
endif()

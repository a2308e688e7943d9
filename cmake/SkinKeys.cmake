# The skin bundle's keys, build settings shared by the program and the skin tool:
#   VORLAN_SKIN_KEY           32 printable ASCII characters, the AES-256 key as it stands
#   VORLAN_SKIN_SIGNING_KEY   PEM private RSA-4096 key the skin tool signs with
#   VORLAN_SKIN_PUBLIC_KEY    PEM public key the program verifies with (from the signing key
#                             when not given)
# Left empty, a tree makes its own once at configure time with openssl and keeps them in
# skin-keys/ of the build folder, so tests and the shipped skin of that tree match its program.
set(VORLAN_SKIN_KEY "" CACHE STRING "AES-256 key of the skin bundle: 32 printable ASCII characters")
set(VORLAN_SKIN_SIGNING_KEY "" CACHE FILEPATH "PEM RSA-4096 private key that signs the skin bundle")
set(VORLAN_SKIN_PUBLIC_KEY "" CACHE FILEPATH "PEM public key the program checks the skin signature with")

set(_skin_dir ${PROJECT_BINARY_DIR}/skin-keys)
file(MAKE_DIRECTORY ${_skin_dir})
find_program(VORLAN_OPENSSL_PROGRAM openssl)

if(VORLAN_SKIN_KEY STREQUAL "")
  if(NOT EXISTS ${_skin_dir}/skin.key)
    if(NOT VORLAN_OPENSSL_PROGRAM)
      message(FATAL_ERROR "Vorlan5: openssl is needed to make the skin key; set VORLAN_SKIN_KEY")
    endif()
    execute_process(COMMAND ${VORLAN_OPENSSL_PROGRAM} rand -hex 16 OUTPUT_FILE ${_skin_dir}/skin.key
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Vorlan5: openssl rand failed (${_rc})")
    endif()
  endif()
  file(READ ${_skin_dir}/skin.key _key)
  string(STRIP "${_key}" VORLAN_SKIN_KEY_VALUE)
else()
  set(VORLAN_SKIN_KEY_VALUE "${VORLAN_SKIN_KEY}")
endif()
string(LENGTH "${VORLAN_SKIN_KEY_VALUE}" _len)
if(NOT _len EQUAL 32 OR NOT VORLAN_SKIN_KEY_VALUE MATCHES "^[!-~]+$")
  message(FATAL_ERROR "Vorlan5: VORLAN_SKIN_KEY must be 32 printable ASCII characters without blanks")
endif()

if(VORLAN_SKIN_SIGNING_KEY STREQUAL "")
  set(VORLAN_SKIN_SIGNING_KEY_FILE ${_skin_dir}/signing.pem)
  if(NOT EXISTS ${VORLAN_SKIN_SIGNING_KEY_FILE})
    execute_process(COMMAND ${VORLAN_OPENSSL_PROGRAM} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096
                            -out ${VORLAN_SKIN_SIGNING_KEY_FILE}
                    RESULT_VARIABLE _rc ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Vorlan5: openssl genpkey failed (${_rc})")
    endif()
  endif()
else()
  set(VORLAN_SKIN_SIGNING_KEY_FILE ${VORLAN_SKIN_SIGNING_KEY})
endif()

if(VORLAN_SKIN_PUBLIC_KEY STREQUAL "")
  set(VORLAN_SKIN_PUBLIC_KEY_FILE ${_skin_dir}/public.pem)
  execute_process(COMMAND ${VORLAN_OPENSSL_PROGRAM} pkey -in ${VORLAN_SKIN_SIGNING_KEY_FILE} -pubout
                          -out ${VORLAN_SKIN_PUBLIC_KEY_FILE}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Vorlan5: openssl pkey failed (${_rc})")
  endif()
else()
  set(VORLAN_SKIN_PUBLIC_KEY_FILE ${VORLAN_SKIN_PUBLIC_KEY})
endif()
file(READ ${VORLAN_SKIN_PUBLIC_KEY_FILE} VORLAN_SKIN_PUBLIC_KEY_PEM)
string(LENGTH "${VORLAN_SKIN_PUBLIC_KEY_PEM}" _len)
if(NOT _len EQUAL 800)
  message(FATAL_ERROR "Vorlan5: the skin's public key must be the 800-character PEM of an RSA-4096 key")
endif()

# The skin key in a file of its own, for the skin tool's command lines.
file(WRITE ${_skin_dir}/skin-key.txt "${VORLAN_SKIN_KEY_VALUE}")
set(VORLAN_SKIN_KEY_FILE ${_skin_dir}/skin-key.txt)
configure_file(${PROJECT_SOURCE_DIR}/cmake/SkinKeys.h.in ${_skin_dir}/include/SkinKeys.h @ONLY)
set(VORLAN_SKIN_KEYS_INCLUDE ${_skin_dir}/include)

# A test that packs skins of its own with the skin tool and this tree's keys (tests/app/browser/TestSkin.h).
function(vorlan_uses_skin_tool target)
  if(NOT TARGET ${target})
    return()
  endif()
  add_dependencies(${target} skintool)
  target_compile_definitions(${target} PRIVATE VORLAN_SKINTOOL="$<TARGET_FILE:skintool>"
                             VORLAN_SKIN_KEY_FILE="${VORLAN_SKIN_KEY_FILE}"
                             VORLAN_SKIN_SIGNING_KEY_FILE="${VORLAN_SKIN_SIGNING_KEY_FILE}")
endfunction()

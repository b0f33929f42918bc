# Makes a fresh key pair with glaro-sign for the handover test: the secret key stays in
# SECRET_FILE for the test to sign with, the public key goes into HEADER for the test build of
# the updater. Run with cmake -DSIGN_TOOL=... -DSECRET_FILE=... -DHEADER=... -P MakeTestKey.cmake
file(REMOVE "${SECRET_FILE}")  # keygen never overwrites a key
execute_process(
    COMMAND "${SIGN_TOOL}" keygen "${SECRET_FILE}"
    OUTPUT_VARIABLE public_key
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result)
string(LENGTH "${public_key}" length)
if(NOT result EQUAL 0 OR NOT public_key MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 64)
    message(FATAL_ERROR "glaro-sign keygen failed: ${result}")
endif()
file(WRITE "${HEADER}.new"
    "#pragma once\n"
    "// The public half of the key pair made for this build tree's handover test. Generated.\n"
    "inline constexpr const char* kHandoverPublicKey = \"${public_key}\";\n")
file(RENAME "${HEADER}.new" "${HEADER}")
